/* A libcurl that says it was built on GnuTLS: the version information of
 * such a build, and every other function quillctl looks up (symbols.c).
 * quillctl must refuse it when it opens it, before asking anything more of
 * it. */
#include <curl/curl.h>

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
