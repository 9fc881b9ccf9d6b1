#include "camera/curl_library.h"

#include "platform/kernel/system_library.h"

namespace camera {

namespace {

// libcurl's binary interface has kept this name since version 7.16.
constexpr char kCurlSoname[] = "libcurl.so.4";

const CurlLibrary* Load() {
  static const platform::SystemLibrary library(kCurlSoname, "Camera");
  static CurlLibrary curl;
#define LV_TAKE(name) library.Take("curl_" #name, &curl.name)
  const bool complete = LV_TAKE(global_init) && LV_TAKE(free) && LV_TAKE(url) && LV_TAKE(url_set) &&
                        LV_TAKE(url_get) && LV_TAKE(url_cleanup) && LV_TAKE(easy_init) &&
                        LV_TAKE(easy_setopt) && LV_TAKE(easy_getinfo) && LV_TAKE(easy_cleanup) &&
                        LV_TAKE(multi_init) && LV_TAKE(multi_add_handle) && LV_TAKE(multi_remove_handle) &&
                        LV_TAKE(multi_perform) && LV_TAKE(multi_poll) && LV_TAKE(multi_wakeup) &&
                        LV_TAKE(multi_cleanup) && LV_TAKE(slist_append) && LV_TAKE(slist_free_all);
#undef LV_TAKE
  if (!library.Complete(complete)) return nullptr;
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
