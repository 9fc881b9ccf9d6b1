// libcurl's entry points, taken from the library when a camera first needs
// them rather than by the program's link: a program that shows no camera
// (the desktop with most projects open) never maps libcurl and the TLS,
// Kerberos, LDAP and SSH libraries it brings, which cost their pages
// whether they are used or not.
//
// Threads: Curl() may be called from any thread; the first call loads the
// library and runs its process-wide set-up, once.
#pragma once

#include <curl/curl.h>

namespace camera {

// The functions the camera's stream reader calls, by their libcurl names
// without the "curl_" prefix.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_free) free;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The library, loaded and set up on the first call; null when it cannot be
// loaded or lacks one of the functions (then no camera can be opened, and
// each call answers null again without a new try).
const CurlLibrary* Curl();

}  // namespace camera
