// libcurl is loaded when the first transfer or URL needs it, not when the program starts: it
// and the libraries it pulls in (TLS, LDAP, SSH, RTMP, ...) cost the dynamic linker 5-10 ms
// before main runs, on the way to the first window. The program does not link libcurl; these
// definitions of the libcurl functions it calls forward to the real ones, resolved once.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_free) free;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_set) url_set;
};

[[noreturn]] void cannot_load(const char* what) {
  // Only a broken installation gets here (the package depends on libcurl), and without it
  // the dynamic linker would not have started the program at all.
  std::fprintf(stderr, "Brindlemark Lab: cannot load libcurl: %s\n", what);
  std::abort();
}

template <typename F>
void resolve(void* lib, const char* name, F& out) {
  void* p = dlsym(lib, name);
  if (p == nullptr) cannot_load(name);
  out = reinterpret_cast<F>(p);
}

const CurlApi& api() {
  static const CurlApi loaded = [] {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) cannot_load(dlerror());
    CurlApi a{};
    resolve(lib, "curl_global_init", a.global_init);
    resolve(lib, "curl_easy_init", a.easy_init);
    resolve(lib, "curl_easy_cleanup", a.easy_cleanup);
    resolve(lib, "curl_easy_perform", a.easy_perform);
    resolve(lib, "curl_easy_setopt", a.easy_setopt);
    resolve(lib, "curl_easy_getinfo", a.easy_getinfo);
    resolve(lib, "curl_easy_strerror", a.easy_strerror);
    resolve(lib, "curl_free", a.free);
    resolve(lib, "curl_slist_append", a.slist_append);
    resolve(lib, "curl_slist_free_all", a.slist_free_all);
    resolve(lib, "curl_multi_init", a.multi_init);
    resolve(lib, "curl_multi_cleanup", a.multi_cleanup);
    resolve(lib, "curl_multi_add_handle", a.multi_add_handle);
    resolve(lib, "curl_multi_remove_handle", a.multi_remove_handle);
    resolve(lib, "curl_multi_perform", a.multi_perform);
    resolve(lib, "curl_multi_poll", a.multi_poll);
    resolve(lib, "curl_multi_info_read", a.multi_info_read);
    resolve(lib, "curl_multi_strerror", a.multi_strerror);
    resolve(lib, "curl_url", a.url);
    resolve(lib, "curl_url_cleanup", a.url_cleanup);
    resolve(lib, "curl_url_get", a.url_get);
    resolve(lib, "curl_url_set", a.url_set);
    return a;
  }();
  return loaded;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  return api().global_init(flags);
}
CURL* curl_easy_init(void) {
  return api().easy_init();
}
void curl_easy_cleanup(CURL* curl) {
  api().easy_cleanup(curl);
}
CURLcode curl_easy_perform(CURL* curl) {
  return api().easy_perform(curl);
}

// The one argument after the option has the type the option's number range names, as
// libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = api().easy_setopt(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = api().easy_setopt(curl, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = api().easy_setopt(curl, option, va_arg(ap, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = api().easy_setopt(curl, option, va_arg(ap, curl_off_t));
  } else {
    rc = api().easy_setopt(curl, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

// Every information item is written through one pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return api().easy_getinfo(curl, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
  return api().easy_strerror(code);
}
void curl_free(void* p) {
  api().free(p);
}
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return api().slist_append(list, text);
}
void curl_slist_free_all(curl_slist* list) {
  api().slist_free_all(list);
}

CURLM* curl_multi_init(void) {
  return api().multi_init();
}
CURLMcode curl_multi_cleanup(CURLM* multi) {
  return api().multi_cleanup(multi);
}
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
  return api().multi_add_handle(multi, curl);
}
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
  return api().multi_remove_handle(multi, curl);
}
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return api().multi_perform(multi, running);
}
CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeout_ms,
                          int* numfds) {
  return api().multi_poll(multi, extra, count, timeout_ms, numfds);
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  return api().multi_info_read(multi, queued);
}
const char* curl_multi_strerror(CURLMcode code) {
  return api().multi_strerror(code);
}

CURLU* curl_url(void) {
  return api().url();
}
void curl_url_cleanup(CURLU* url) {
  api().url_cleanup(url);
}
CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
  return api().url_get(url, part, out, flags);
}
CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  return api().url_set(url, part, text, flags);
}

}  // extern "C"
