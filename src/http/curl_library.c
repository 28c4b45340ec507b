/* libcurl is opened when the first HTTP client is made, not when the
 * program starts: with the libraries it needs in turn (some thirty on a
 * Debian system) it took three quarters of the start-up time of every
 * command, those that never reach a server included.
 *
 * The functions below carry libcurl's own names, so the code calling them is
 * written as for a linked libcurl; each forwards to the function of the same
 * name in the library opened with dlopen. The program does not export them,
 * so libcurl's calls of its own functions stay inside libcurl. This file is
 * C, as libcurl is: the forwarders take an option's argument exactly as
 * libcurl's own functions do.
 *
 * The Windows build links libcurl statically and has none of this. */
#ifndef _WIN32
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* dladdr */
#endif
#endif

#include "http/curl_library.h"

#include <stdio.h>
#include <string.h>

int qm_curl_tls_is_openssl3(const char* ssl_version, char* library, size_t size) {
  const char* text = ssl_version ? ssl_version : "";
  /* A build with several TLS libraries names each, the ones not in use in
   * parentheses. */
  for (const char* at = text; *at;) {
    while (*at == ' ') ++at;
    const char* name = at;
    while (*at && *at != ' ') ++at;
    if (at == name || *name == '(') continue;
    const size_t length = (size_t)(at - name);
    snprintf(library, size, "%.*s", (int)length, name);
    static const char kOpenSsl3[] = "OpenSSL/3";
    const size_t prefix = sizeof kOpenSsl3 - 1;
    return length >= prefix && memcmp(name, kOpenSsl3, prefix) == 0 && (length == prefix || name[prefix] == '.');
  }
  snprintf(library, size, "%s", *text ? text : "no TLS library");
  return 0;
}

#ifdef _WIN32

const char* qm_curl_library_error(void) { return ""; }

#else

#include <dlfcn.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>

#define CURL_DISABLE_TYPECHECK /* the forwarders are the functions themselves */
#include <curl/curl.h>

struct curl_functions {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)(void);
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)(void);
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd[], unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  const char* (*multi_strerror)(CURLMcode);
  struct curl_slist* (*slist_append)(struct curl_slist*, const char*);
  void (*slist_free_all)(struct curl_slist*);
  curl_version_info_data* (*version_info)(CURLversion);
};

/* All null until libcurl was opened and had every function. */
static struct curl_functions curl;
static char load_error[1024];
static pthread_once_t load_once = PTHREAD_ONCE_INIT;

static void open_library(void) {
  /* Never closed: handles live until the program ends. */
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    snprintf(load_error, sizeof load_error, "%s", why ? why : "libcurl.so.4 cannot be opened");
    return;
  }
  struct curl_functions found = {0};
  const char* missing = NULL;
#define FIND(field, name)                                                            \
  if (!missing && !(found.field = (__typeof__(found.field))dlsym(handle, name))) \
    missing = name;
  FIND(global_init, "curl_global_init")
  FIND(easy_init, "curl_easy_init")
  FIND(easy_cleanup, "curl_easy_cleanup")
  FIND(easy_setopt, "curl_easy_setopt")
  FIND(easy_getinfo, "curl_easy_getinfo")
  FIND(easy_perform, "curl_easy_perform")
  FIND(easy_strerror, "curl_easy_strerror")
  FIND(multi_init, "curl_multi_init")
  FIND(multi_cleanup, "curl_multi_cleanup")
  FIND(multi_add_handle, "curl_multi_add_handle")
  FIND(multi_remove_handle, "curl_multi_remove_handle")
  FIND(multi_perform, "curl_multi_perform")
  FIND(multi_poll, "curl_multi_poll")
  FIND(multi_info_read, "curl_multi_info_read")
  FIND(multi_strerror, "curl_multi_strerror")
  FIND(slist_append, "curl_slist_append")
  FIND(slist_free_all, "curl_slist_free_all")
  FIND(version_info, "curl_version_info")
#undef FIND
  if (missing) {
    snprintf(load_error, sizeof load_error, "libcurl.so.4 has no %s", missing);
    return;
  }
  /* The TLS set-up hands libcurl OpenSSL objects (a certificate store, the
   * SSL_CTX of its callback): a libcurl on any other TLS library would take
   * them for its own. */
  const curl_version_info_data* about = found.version_info(CURLVERSION_NOW);
  char tls[128];
  if (!qm_curl_tls_is_openssl3(about ? about->ssl_version : NULL, tls, sizeof tls)) {
    Dl_info where;
    const char* path = "libcurl.so.4";
    if (dladdr((void*)found.version_info, &where) && where.dli_fname && *where.dli_fname) path = where.dli_fname;
    snprintf(load_error, sizeof load_error, "%s uses %s; quillctl needs libcurl built on OpenSSL 3", path, tls);
    return;
  }
  curl = found;
}

static const struct curl_functions* library(void) {
  pthread_once(&load_once, open_library);
  return &curl;
}

const char* qm_curl_library_error(void) {
  library();
  return load_error;
}

/* Without the library, the calls that make something fail (no handle, a
 * failure code); the others are reached only with a handle made by it. */

CURLcode curl_global_init(long flags) {
  const struct curl_functions* f = library();
  return f->global_init ? f->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  const struct curl_functions* f = library();
  return f->easy_init ? f->easy_init() : NULL;
}

void curl_easy_cleanup(CURL* handle) { library()->easy_cleanup(handle); }

typedef void (*any_function)(void);

/* The one argument after the option is read as the type the option's number
 * says, as libcurl itself reads it, and passed on as that type. */
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  CURLcode (*set)(CURL*, CURLoption, ...) = library()->easy_setopt;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    result = set(handle, option, va_arg(args, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    result = set(handle, option, va_arg(args, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    result = set(handle, option, va_arg(args, any_function));
  else if (option < CURLOPTTYPE_BLOB)
    result = set(handle, option, va_arg(args, curl_off_t));
  else
    result = set(handle, option, va_arg(args, void*));
  va_end(args);
  return result;
}

/* Every piece of information is written through a pointer. */
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  void* into = va_arg(args, void*);
  va_end(args);
  return library()->easy_getinfo(handle, info, into);
}

CURLcode curl_easy_perform(CURL* handle) { return library()->easy_perform(handle); }

const char* curl_easy_strerror(CURLcode code) {
  const struct curl_functions* f = library();
  return f->easy_strerror ? f->easy_strerror(code) : "libcurl is not available";
}

CURLM* curl_multi_init(void) {
  const struct curl_functions* f = library();
  return f->multi_init ? f->multi_init() : NULL;
}

CURLMcode curl_multi_cleanup(CURLM* multi) { return library()->multi_cleanup(multi); }

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  return library()->multi_add_handle(multi, handle);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return library()->multi_remove_handle(multi, handle);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return library()->multi_perform(multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds,
                          int timeout_ms, int* ret) {
  return library()->multi_poll(multi, extra_fds, extra_nfds, timeout_ms, ret);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* msgs_in_queue) {
  return library()->multi_info_read(multi, msgs_in_queue);
}

const char* curl_multi_strerror(CURLMcode code) {
  const struct curl_functions* f = library();
  return f->multi_strerror ? f->multi_strerror(code) : "libcurl is not available";
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  const struct curl_functions* f = library();
  return f->slist_append ? f->slist_append(list, text) : NULL;
}

void curl_slist_free_all(struct curl_slist* list) {
  if (list) library()->slist_free_all(list);
}

#endif
