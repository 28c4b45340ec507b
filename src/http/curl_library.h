/* Where libcurl comes from: on Linux it is opened on first use
 * (curl_library.c); the Windows build links it in. */
#ifndef QM_HTTP_CURL_LIBRARY_H
#define QM_HTTP_CURL_LIBRARY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Why libcurl could not be opened; empty when it was (always on Windows). */
const char* qm_curl_library_error(void);

/* Whether a libcurl whose curl_version_info() gives `ssl_version` does its
 * TLS with OpenSSL 3, the library the program's TLS set-up is written for.
 * `library` receives the name of the TLS library in use, "no TLS library"
 * for none. */
int qm_curl_tls_is_openssl3(const char* ssl_version, char* library, size_t size);

#ifdef __cplusplus
}
#endif

#endif
