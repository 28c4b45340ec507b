/* Where libcurl comes from: on Linux it is opened on first use
 * (curl_library.c); the Windows build links it in. */
#ifndef QM_HTTP_CURL_LIBRARY_H
#define QM_HTTP_CURL_LIBRARY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Why libcurl could not be opened; empty when it was (always on Windows). */
const char* qm_curl_library_error(void);

#ifdef __cplusplus
}
#endif

#endif
