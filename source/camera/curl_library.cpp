#include "camera/curl_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace camera {

namespace {

// libcurl's binary interface has kept this name since version 7.16.
constexpr char kCurlSoname[] = "libcurl.so.4";

template <typename Function>
bool Take(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

const CurlLibrary* Load() {
  // Kept loaded to the end of the process: streams may run until then.
  void* library = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    std::fprintf(stderr, "Camera: %s could not be loaded: %s\n", kCurlSoname, why ? why : "");
    return nullptr;
  }
  static CurlLibrary curl;
  const bool complete =
      Take(library, "curl_global_init", &curl.global_init) && Take(library, "curl_free", &curl.free) &&
      Take(library, "curl_url", &curl.url) && Take(library, "curl_url_set", &curl.url_set) &&
      Take(library, "curl_url_get", &curl.url_get) && Take(library, "curl_url_cleanup", &curl.url_cleanup) &&
      Take(library, "curl_easy_init", &curl.easy_init) &&
      Take(library, "curl_easy_setopt", &curl.easy_setopt) &&
      Take(library, "curl_easy_getinfo", &curl.easy_getinfo) &&
      Take(library, "curl_easy_cleanup", &curl.easy_cleanup) &&
      Take(library, "curl_multi_init", &curl.multi_init) &&
      Take(library, "curl_multi_add_handle", &curl.multi_add_handle) &&
      Take(library, "curl_multi_remove_handle", &curl.multi_remove_handle) &&
      Take(library, "curl_multi_perform", &curl.multi_perform) &&
      Take(library, "curl_multi_poll", &curl.multi_poll) &&
      Take(library, "curl_multi_wakeup", &curl.multi_wakeup) &&
      Take(library, "curl_multi_cleanup", &curl.multi_cleanup) &&
      Take(library, "curl_slist_append", &curl.slist_append) &&
      Take(library, "curl_slist_free_all", &curl.slist_free_all);
  if (!complete) {
    std::fprintf(stderr, "Camera: %s lacks a function the camera needs\n", kCurlSoname);
    return nullptr;
  }
  // The process-wide set-up, before the first handle (should it fail, the
  // first handle tries it again).
  curl.global_init(CURL_GLOBAL_DEFAULT);
  return &curl;
}

}  // namespace

const CurlLibrary* Curl() {
  static const CurlLibrary* const curl = Load();
  return curl;
}

}  // namespace camera
