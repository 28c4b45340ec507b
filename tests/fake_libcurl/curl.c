/* A libcurl that says it was built on GnuTLS: every function quillctl looks
 * up, none doing anything, and the version information of such a build.
 * quillctl must refuse it when it opens it, before asking anything of it. */
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <stddef.h>

static curl_version_info_data about = {
    .age = CURLVERSION_NOW,
    .version = "7.88.1",
    .version_num = 0x075801,
    .host = "x86_64-pc-linux-gnu",
    .features = CURL_VERSION_SSL,
    .ssl_version = "GnuTLS/3.7.9",
};

curl_version_info_data* curl_version_info(CURLversion age) {
  (void)age;
  return &about;
}

CURLcode curl_global_init(long flags) {
  (void)flags;
  return CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) { return NULL; }
void curl_easy_cleanup(CURL* handle) { (void)handle; }

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  (void)handle;
  (void)option;
  return CURLE_FAILED_INIT;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  (void)handle;
  (void)info;
  return CURLE_FAILED_INIT;
}

CURLcode curl_easy_perform(CURL* handle) {
  (void)handle;
  return CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  (void)code;
  return "fake";
}

CURLM* curl_multi_init(void) { return NULL; }

CURLMcode curl_multi_cleanup(CURLM* multi) {
  (void)multi;
  return CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  (void)multi;
  (void)handle;
  return CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  (void)multi;
  (void)handle;
  return CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  (void)multi;
  (void)running;
  return CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
  (void)multi;
  (void)extra_fds;
  (void)extra_nfds;
  (void)timeout_ms;
  (void)ret;
  return CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* msgs_in_queue) {
  (void)multi;
  (void)msgs_in_queue;
  return NULL;
}

const char* curl_multi_strerror(CURLMcode code) {
  (void)code;
  return "fake";
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  (void)list;
  (void)text;
  return NULL;
}

void curl_slist_free_all(struct curl_slist* list) { (void)list; }
