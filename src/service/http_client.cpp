/*
 * Sends blocking POST requests through a libcurl multi handle and sorts each ending into an
 * Attempt. The constructor sets what holds for the client's life; post sets headers, body and
 * callback pointers for one attempt, then alternates between letting libcurl work and waiting,
 * with the cancel, stop and silence checks in between. The libcurl callbacks run inside that loop
 * on the same thread and report through a Transfer on post's stack. post_reading_text builds on
 * post, collecting the body under a size cap and mapping the Attempt to an HttpOutcome.
 */
#include "service/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "service/curl_easy.h"
#include "service/curl_error.h"
#include "service/response_text.h"
#include "util/utf8.h"

namespace bml::service {

namespace {

using Clock = std::chrono::steady_clock;

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Per-attempt state shared with libcurl's callbacks.
struct Transfer {
  CURL* easy;
  const HttpClient::BodySink* sink;
  // Starts at the beginning of post and is renewed by each header line or body chunk, so the
  // silence limit also covers connecting and waiting for the first header.
  Clock::time_point last_data;
  bool headers_done = false;
  int status = 0;
  // Set when the sink or the keep-going check ends the transfer; a cancel is tracked separately in
  // post.
  bool stopped = false;
};

// libcurl passes one header line per call, and a blank line closes a block. Returning anything
// other than n would make libcurl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_data = Clock::now();
  const std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // Informational answers (100 Continue) end a header block too; only a final status counts.
    if (code >= 200) {
      t->headers_done = true;
      t->status = static_cast<int>(code);
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_data = Clock::now();
  // Body bytes prove that the headers are over, so the status is taken here if on_header has not
  // recorded it; the sink needs it with its first chunk.
  if (!t->headers_done) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    t->headers_done = true;
    t->status = static_cast<int>(code);
  }
  if (!(*t->sink)(t->status, std::string_view(data, n))) {
    t->stopped = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  return n;
}

// The floor of 1 matters because libcurl reads a timeout of 0 as "use the default" or "no limit",
// and a poll of 0 ms would return at once and spin.
long as_ms(milliseconds d) {
  return static_cast<long>(std::max<milliseconds::rep>(d.count(), 1));
}

}  // namespace

HttpClient::HttpClient(Endpoint endpoint, const ClientLimits& limits, milliseconds watch_interval)
    : endpoint_(std::move(endpoint)),
      limits_(limits),
      watch_interval_(watch_interval),
      easy_(new_curl_easy()),
      multi_(curl_multi_init()) {
  if (easy_ == nullptr || multi_ == nullptr) std::abort();  // out of memory
  curl_easy_setopt(easy_.get(), CURLOPT_URL, endpoint_.url.c_str());
  // An environment proxy must never see traffic meant for this computer.
  if (endpoint_.loopback) curl_easy_setopt(easy_.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy_.get(), CURLOPT_CONNECTTIMEOUT_MS, as_ms(limits_.connect));
  if (limits_.whole_request) {
    curl_easy_setopt(easy_.get(), CURLOPT_TIMEOUT_MS, as_ms(*limits_.whole_request));
  }
  curl_easy_setopt(easy_.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, on_body);
}

// The easy handle (a member) goes after the multi handle that may still hold it.
HttpClient::~HttpClient() {
  curl_multi_cleanup(multi_);
}

void HttpClient::set_buffer_size(long bytes) {
  curl_easy_setopt(easy_.get(), CURLOPT_BUFFERSIZE, bytes);
}

Attempt HttpClient::post(std::span<const std::string> headers, const std::string& body,
                         const BodySink& sink, const KeepGoing& keep_going) {
  curl_slist* raw = nullptr;
  for (const auto& h : headers) raw = curl_slist_append(raw, h.c_str());
  // A large body would otherwise wait for "100 Continue" first.
  raw = curl_slist_append(raw, "Expect:");
  // libcurl keeps only a pointer to this list, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, SlistFree> list(raw);

  Transfer t{easy_.get(), &sink, Clock::now()};
  curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(easy_.get(), CURLOPT_POST, 1L);
  // The body is not copied either; the caller's string must stay unchanged until post returns. The
  // explicit size on the next line lets it contain NUL bytes.
  curl_easy_setopt(easy_.get(), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy_.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy_.get(), CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, &t);

  Attempt a;
  bool silent_too_long = false;
  CURLMcode mc = curl_multi_add_handle(multi_, easy_.get());
  int running = 1;
  bool cancelled = false;
  while (mc == CURLM_OK) {
    // Asked before the first perform, so a call that is already cancelled opens no connection.
    if (cancelled_ && cancelled_()) {
      cancelled = true;
      break;
    }
    mc = curl_multi_perform(multi_, &running);
    // Leaving here first means a transfer that has just completed is not marked as stopped by the
    // checks below.
    if (mc != CURLM_OK || running == 0) break;
    if (t.headers_done && keep_going && !keep_going(t.status)) {
      t.stopped = true;
      break;
    }
    milliseconds wait = watch_interval_;
    if (limits_.each_read) {
      const auto silent = std::chrono::duration_cast<milliseconds>(Clock::now() - t.last_data);
      if (silent >= *limits_.each_read) {
        silent_too_long = true;
        break;
      }
      // Shortens the sleep so that the limit is noticed on time: with a limit of 120 s, 119.9 s of
      // silence and a watch interval of 200 ms, the wait is 100 ms.
      wait = std::min(wait, *limits_.each_read - silent);
    }
    mc = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(as_ms(wait)), nullptr);
  }
  CURLcode result = CURLE_OK;
  bool finished = false;
  int left = 0;
  // The result has to be read before the handle is removed, because libcurl's message does not
  // survive the removal.
  while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
    if (m->msg == CURLMSG_DONE && m->easy_handle == easy_.get()) {
      result = m->data.result;
      finished = true;
    }
  }
  curl_multi_remove_handle(multi_, easy_.get());
  // The list is freed when this function returns, and the easy handle lives on for the next
  // attempt, so the pointer must not stay behind.
  curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, nullptr);

  a.status = t.status;
  a.stopped = t.stopped || cancelled;
  a.cancelled = cancelled;
  // The order of these cases matters. A sink that returned false also leaves CURLE_WRITE_ERROR in
  // `result`, so t.stopped is tested before `result` to keep a deliberate stop from being reported
  // as an error.
  if (cancelled) {
    a.responded = false;
    a.error = "the request was cancelled";
  } else if (mc != CURLM_OK) {
    a.responded = false;
    a.error = curl_multi_error_text(mc, endpoint_.host);
  } else if (t.stopped) {
    a.responded = true;
  } else if (silent_too_long) {
    // Silence after the headers is a response whose body could not be read; silence before them is
    // a transport failure.
    a.responded = t.headers_done;
    a.error = curl_error_text(CURLE_OPERATION_TIMEDOUT, endpoint_.host);
  } else if (!finished) {
    a.responded = false;
    a.error = curl_error_text(CURLE_RECV_ERROR, endpoint_.host);
  } else if (result == CURLE_OK) {
    a.responded = t.headers_done;
    if (!a.responded) a.error = curl_error_text(CURLE_GOT_NOTHING, endpoint_.host);
  } else {
    // The whole-request limit covers reading the body too: running out is a transport failure
    // even when the headers had arrived.
    a.responded = t.headers_done && result != CURLE_OPERATION_TIMEDOUT;
    a.error = curl_error_text(result, endpoint_.host);
  }
  return a;
}

HttpOutcome post_reading_text(HttpClient& client, std::span<const std::string> headers,
                              const std::string& body) {
  std::string bytes;
  bool too_long = false;
  const HttpClient::BodySink sink = [&](int, std::string_view chunk) {
    // Tested before appending, so `bytes` never grows past the cap; a body of exactly the cap is
    // accepted.
    if (bytes.size() + chunk.size() > kMaxResponseBytes) {
      too_long = true;
      return false;
    }
    bytes.append(chunk);
    return true;
  };
  const Attempt a = client.post(headers, body, sink);
  HttpOutcome out;
  if (!a.responded) {
    out.kind = HttpOutcome::Kind::Transport;
    out.transport_error = a.error;
    out.cancelled = a.cancelled;
    return out;
  }
  // Anything below 400 is Success, so a 302 lands here with its own body as the text.
  out.kind = a.status < 400 ? HttpOutcome::Kind::Success : HttpOutcome::Kind::HttpError;
  out.status = a.status;
  // Refusing a chunk counts as a deliberate stop and leaves a.error empty, so this flag is the
  // only sign that the text is incomplete.
  if (too_long) {
    out.read_error = "response body exceeds 10 MiB";
  } else if (!a.error.empty()) {
    out.read_error = a.error;
  } else {
    out.text = utf8_lossy(bytes);
  }
  return out;
}

}  // namespace bml::service
