/* The functions quillctl looks up in a libcurl beside curl_version_info.
 * They only have to be there: a library on another TLS library is refused
 * before any of them is called, so none does anything. Kept apart from
 * <curl/curl.h>, whose declarations these do not follow. */
#define PRESENT(name) \
  void name(void) {}

PRESENT(curl_global_init)
PRESENT(curl_easy_init)
PRESENT(curl_easy_cleanup)
PRESENT(curl_easy_setopt)
PRESENT(curl_easy_getinfo)
PRESENT(curl_easy_perform)
PRESENT(curl_easy_strerror)
PRESENT(curl_multi_init)
PRESENT(curl_multi_cleanup)
PRESENT(curl_multi_add_handle)
PRESENT(curl_multi_remove_handle)
PRESENT(curl_multi_perform)
PRESENT(curl_multi_poll)
PRESENT(curl_multi_info_read)
PRESENT(curl_multi_strerror)
PRESENT(curl_slist_append)
PRESENT(curl_slist_free_all)
