#include "service/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "config/app_identity.h"
#include "platform/replacement_file.h"
#include "service/curl_easy.h"
#include "service/curl_error.h"
#include "service/endpoint.h"
#include "util/claim_set.h"

namespace bml::service {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One read of the body; large files stream through it.
constexpr long kBufferBytes = 256 * 1024;
// How often a running transfer looks at its stop request and its stall clock.
constexpr milliseconds kWatchInterval{50};

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStrFree {
  void operator()(char* s) const { curl_free(s); }
};
struct CurlMultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

struct Target {
  std::string url;   // as libcurl normalised it, so the checked text is the one requested
  std::string host;  // the only part of the URL error texts name
  bool loopback = false;
};

std::unique_ptr<char, CurlStrFree> url_part(CURLU* url, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(url, part, &out, 0) != CURLUE_OK) return nullptr;
  return std::unique_ptr<char, CurlStrFree>(out);
}

Result<Target> parse_target(std::string_view url, bool loopback_http) {
  const AppError not_a_url = AppError::invalid("the download address is not an http or https URL");
  // An embedded NUL would cut the text libcurl sees short of the text checked here.
  if (url.find('\0') != std::string_view::npos) return not_a_url;
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  if (!u) std::abort();  // out of memory
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return not_a_url;
  }
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto full = url_part(u.get(), CURLUPART_URL);
  if (!scheme || !host || !full || *host.get() == '\0') return not_a_url;
  const std::string_view s = scheme.get();
  if (s != "http" && s != "https") return not_a_url;
  Target t{full.get(), host.get(), is_loopback_host(host.get())};
  if (s == "http" && !(t.loopback && loopback_http)) {
    // What arrives in clear could be changed on the way.
    return AppError::invalid(loopback_http ? "downloads from another computer must use https"
                                           : "downloads must use https");
  }
  return t;
}

// A Location value (absolute, or relative to `base`) as an absolute URL.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  if (location.empty() || location.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  if (!u) std::abort();  // out of memory
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto full = url_part(u.get(), CURLUPART_URL);
  if (!full) return std::nullopt;
  return std::string(full.get());
}

std::string duration_text(milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

AppError failed(std::string_view host, std::string_view why) {
  std::string text = "download failed: ";
  text.append(host);
  text += ": ";
  text.append(why);
  return AppError::io(std::move(text));
}

AppError wrong_size(std::string_view host, std::uint64_t size, std::uint64_t expected) {
  return failed(host, "received " + std::to_string(size) + " bytes where " +
                          std::to_string(expected) + " were expected");
}

// One request of a download (a redirect makes another), shared with libcurl's callbacks.
struct Hop {
  CURL* easy = nullptr;
  const DownloadSink* sink = nullptr;
  const DownloadProgressFn* progress = nullptr;
  std::string host;
  std::uint64_t progress_step = 0;
  std::optional<std::uint64_t> expected_size;
  Clock::time_point last_byte;
  bool headers_done = false;
  long status = 0;
  bool not_a_body = false;  // stopped at the headers: the status is not 2xx
  std::string location;     // the Location header of the current header block
  bool started = false;     // the body's first byte (or its empty end) was reached
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  std::uint64_t reported = 0;
  std::optional<AppError> sink_error;

  void report(DownloadProgress::Stage stage) {
    if (*progress) (*progress)(DownloadProgress{stage, received, total});
  }
  void start() {
    started = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      total = static_cast<std::uint64_t>(length);
    }
    report(DownloadProgress::Stage::Started);
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* h = static_cast<Hop*>(user);
  const std::size_t n = size * count;
  h->last_byte = Clock::now();
  std::string_view line(data, n);
  if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    line.remove_prefix(9);
    const auto first = line.find_first_not_of(" \t");
    const auto last = line.find_last_not_of(" \t\r\n");
    h->location = first == std::string_view::npos
                      ? std::string()
                      : std::string(line.substr(first, last - first + 1));
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(h->easy, CURLINFO_RESPONSE_CODE, &code);
    // An informational answer (100 Continue) ends a header block too; only a final one counts.
    if (code < 200) h->location.clear();
    if (code >= 200) {
      h->headers_done = true;
      h->status = code;
      if (code >= 300) {
        // Neither an error page nor a redirect's body belongs in the sink.
        h->not_a_body = true;
        return 0;
      }
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* h = static_cast<Hop*>(user);
  const std::size_t n = size * count;
  h->last_byte = Clock::now();
  // No exception may unwind through libcurl.
  try {
    if (!h->started) {
      h->start();
      // A body announced at another length than the one asked for is refused before any of
      // it is kept: it would be refused at its end anyway.
      if (h->total && h->expected_size && *h->total != *h->expected_size) {
        h->sink_error =
            failed(h->host, "the server announced " + std::to_string(*h->total) + " bytes where " +
                                std::to_string(*h->expected_size) + " were expected");
        return 0;
      }
    }
    if (Status st = (*h->sink)(std::string_view(data, n)); !st.ok()) {
      h->sink_error = st.error();
      return 0;
    }
    h->received += n;
    if (h->received - h->reported >= h->progress_step) {
      h->reported = h->received;
      h->report(DownloadProgress::Stage::Receiving);
    }
  } catch (const std::exception& e) {
    h->sink_error = AppError::io(std::string("download failed: ") + e.what());
    return 0;
  }
  return n;
}

long as_ms(milliseconds d) {
  return static_cast<long>(std::max<milliseconds::rep>(d.count(), 1));
}

struct Transfer {
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
};

// Runs the request chain of one download; on success the body went whole into `sink`.
Result<Transfer> transfer(std::string_view url, const DownloadOptions& options,
                          const DownloadSink& sink, const DownloadProgressFn& progress,
                          const std::stop_token& stop) {
  auto target = parse_target(url, options.loopback_http);
  if (!target.ok()) return target.error();
  CurlEasy easy = new_curl_easy();
  std::unique_ptr<CURLM, CurlMultiFree> multi(curl_multi_init());
  if (!easy || !multi) std::abort();  // out of memory
  CURL* c = easy.get();
  static const std::string agent = std::string(kProductName) + "/" + std::string(kVersion);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, as_ms(options.connect_timeout));
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBufferBytes);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);

  const auto deadline =
      options.whole_timeout ? Clock::now() + *options.whole_timeout : Clock::time_point::max();
  // libcurl follows no redirect on its own: it is followed here, so every target passes
  // parse_target before it is contacted.
  for (int redirects = 0;; ++redirects) {
    Hop hop;
    hop.easy = c;
    hop.sink = &sink;
    hop.progress = &progress;
    hop.progress_step = options.progress_step;
    hop.expected_size = options.expected_size;
    hop.host = target->host;
    hop.last_byte = Clock::now();
    curl_easy_setopt(c, CURLOPT_URL, target->url.c_str());
    // An environment proxy must never see traffic meant for this computer.
    curl_easy_setopt(c, CURLOPT_NOPROXY, target->loopback ? "*" : nullptr);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);

    enum class Cut { None, Stopped, Stalled, TimedOut } cut = Cut::None;
    CURLMcode mc = curl_multi_add_handle(multi.get(), c);
    int running = 1;
    while (mc == CURLM_OK) {
      mc = curl_multi_perform(multi.get(), &running);
      if (mc != CURLM_OK || running == 0) break;
      const auto now = Clock::now();
      if (stop.stop_requested()) {
        cut = Cut::Stopped;
        break;
      }
      const auto silent = std::chrono::duration_cast<milliseconds>(now - hop.last_byte);
      if (silent >= options.stall_timeout) {
        cut = Cut::Stalled;
        break;
      }
      if (now >= deadline) {
        cut = Cut::TimedOut;
        break;
      }
      milliseconds wait = std::min(kWatchInterval, options.stall_timeout - silent);
      wait = std::min(wait, std::chrono::duration_cast<milliseconds>(deadline - now));
      mc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(as_ms(wait)), nullptr);
    }
    CURLcode result = CURLE_OK;
    bool finished = false;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi.get(), &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == c) {
        result = m->data.result;
        finished = true;
      }
    }
    curl_multi_remove_handle(multi.get(), c);

    const std::string& host = target->host;
    if (hop.sink_error) return *hop.sink_error;
    if (mc != CURLM_OK) return failed(host, curl_multi_strerror(mc));
    switch (cut) {
      case Cut::None:
        break;
      case Cut::Stopped:
        return failed(host, "cancelled");
      case Cut::Stalled:
        return failed(host, "nothing arrived for " + duration_text(options.stall_timeout));
      case Cut::TimedOut:
        return failed(host, "not finished within " + duration_text(*options.whole_timeout));
    }
    if (hop.not_a_body) {
      const std::string status = "the server answered HTTP " + std::to_string(hop.status);
      if (hop.status >= 400) return failed(host, status);
      auto location = resolve(target->url, hop.location);
      if (!location) return failed(host, status + " without a usable location");
      if (redirects >= options.max_redirects) {
        return failed(host, "more than " + std::to_string(options.max_redirects) + " redirects");
      }
      auto next = parse_target(*location, options.loopback_http);
      if (!next.ok()) return failed(host, "refused redirect: " + next.error().inner());
      target = std::move(next);
      continue;
    }
    if (!finished) return failed(host, curl_easy_strerror(CURLE_RECV_ERROR));
    if (result != CURLE_OK) return failed(host, curl_easy_strerror(result));
    if (!hop.headers_done) return failed(host, curl_easy_strerror(CURLE_GOT_NOTHING));
    if (!hop.started) hop.start();  // an empty body still reports its start
    if (hop.received == 0 && !options.allow_empty_body) {
      return failed(host, "the server sent an empty body");
    }
    // Whatever the server announced: a shorter announced length sent whole is a body of the
    // wrong size all the same.
    if (options.expected_size && hop.received != *options.expected_size) {
      return wrong_size(host, hop.received, *options.expected_size);
    }
    return Transfer{hop.total, hop.received};
  }
}

// Destinations with a download under way in this process.
ClaimSet& destinations_in_use() {
  static ClaimSet set;
  return set;
}

// One name for a destination however it is spelled.
std::string claim_name(const fs::path& destination) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(destination, ec).lexically_normal();
  return ec ? destination.string() : absolute.string();
}

// "<destination>.part": removed on destruction unless it was renamed into place. Its owner
// holds the destination's claim, so a file already there is a leftover of an earlier run.
class PartFile final {
 public:
  explicit PartFile(const fs::path& destination)
      : file_(destination), path_(destination.string() + ".part") {
    ::unlink(path_.c_str());
  }

  // Opened on the first body byte, so a refused answer never creates it.
  Status write(std::string_view bytes) {
    if (!file_.created()) {
      if (auto st = file_.create(path_); !st.ok()) return st;
    }
    return file_.write(bytes);
  }

  // Syncs the file and renames it over the destination, syncing the directory after.
  Status commit() {
    if (auto st = write({}); !st.ok()) return st;  // an empty body still makes a file
    return file_.commit();
  }

 private:
  platform::ReplacementFile file_;
  std::string path_;
};

}  // namespace

Status check_download_url(std::string_view url, bool loopback_http) {
  auto target = parse_target(url, loopback_http);
  if (!target.ok()) return target.error();
  return ok_status();
}

Status download_stream(std::string_view url, const DownloadOptions& options,
                       const DownloadSink& sink, const DownloadProgressFn& progress,
                       std::stop_token stop) {
  auto done = transfer(url, options, sink, progress, stop);
  if (!done.ok()) return done.error();
  if (progress) progress({DownloadProgress::Stage::Finished, done->received, done->total});
  return ok_status();
}

void remove_unowned_part_files(const fs::path& dir) {
  constexpr std::string_view suffix = ".part";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
    std::error_code e;
    if (it->symlink_status(e).type() == fs::file_type::directory || e) continue;
    const fs::path destination = path.parent_path() / name.substr(0, name.size() - suffix.size());
    // Only while no download holds the destination, and none can take it meanwhile.
    destinations_in_use().run_unclaimed(claim_name(destination), [&] { ::unlink(path.c_str()); });
  }
}

Status download_to_file(std::string_view url, const fs::path& destination,
                        const DownloadOptions& options, const DownloadProgressFn& progress,
                        std::stop_token stop) {
  auto claim = destinations_in_use().try_claim(claim_name(destination));
  if (!claim) {
    return AppError::io("download failed: " + destination.filename().string() +
                        " is already being downloaded");
  }
  PartFile part(destination);
  const DownloadSink sink = [&part](std::string_view bytes) { return part.write(bytes); };
  auto done = transfer(url, options, sink, progress, stop);
  if (!done.ok()) return done.error();
  if (auto st = part.commit(); !st.ok()) return st;
  if (progress) progress({DownloadProgress::Stage::Finished, done->received, done->total});
  return ok_status();
}

}  // namespace bml::service
