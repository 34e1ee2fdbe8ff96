// The HTTP client of one account-service call, over libcurl: one easy handle driven through a
// multi handle, so a transfer can be watched between reads (the silence limit, a stop request)
// without blocking on the socket. Retries of one call reuse the client and its connection.
// Always: TLS peer and host verification, no redirects followed (a bearer must never be
// forwarded), http and https only, and no environment proxy for loopback hosts.
// Not thread-safe: a client belongs to the one thread that makes its call.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "service/curl_easy.h"
#include "service/endpoint.h"
#include "service/service_options.h"

namespace bml::service {

// How one attempt ended.
struct Attempt {
  // True when a final status line and its headers arrived; false is a transport failure
  // (resolution, connection, TLS, a time limit before the headers, the whole-request limit).
  bool responded = false;
  int status = 0;
  // Transport failure: its text. Response: why reading the body failed (broken connection,
  // silence limit); empty when the body arrived whole or the transfer was stopped on purpose.
  std::string error;
  // The body sink or the stop check ended the transfer.
  bool stopped = false;
  // The cancel check ended the transfer (it counts as stopped too).
  bool cancelled = false;
};

class HttpClient final {
 public:
  // Receives the body bytes of a response once its headers are in; false stops the transfer.
  using BodySink = std::function<bool(int status, std::string_view bytes)>;
  // Asked between reads once the headers are in; false stops the transfer.
  using KeepGoing = std::function<bool(int status)>;

  HttpClient(Endpoint endpoint, const ClientLimits& limits, milliseconds watch_interval);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One POST of `body` with `headers` ("Name: value", sent in this order after the ones libcurl
  // writes itself: Host and Content-Length). Blocks until the transfer ends.
  Attempt post(std::span<const std::string> headers, const std::string& body, const BodySink& sink,
               const KeepGoing& keep_going = {});

  const Endpoint& endpoint() const { return endpoint_; }
  // Asked before the transfer and between reads, from the connection on (also before any
  // header): true abandons the transfer and closes its connection.
  void set_cancel(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }
  // Bytes libcurl hands over per write; the stream reader's buffer.
  void set_buffer_size(long bytes);

 private:
  Endpoint endpoint_;
  ClientLimits limits_;
  milliseconds watch_interval_;
  std::function<bool()> cancelled_;
  CurlEasy easy_;
  CURLM* multi_ = nullptr;  // owned; holds the connection between attempts
};

// The outcome classes of one attempt whose body is read whole as text.
struct HttpOutcome {
  enum class Kind { Success, HttpError, Transport };
  Kind kind = Kind::Transport;
  int status = 0;
  std::string transport_error;      // Transport
  std::optional<std::string> text;  // the body as UTF-8, invalid sequences replaced;
                                    // nullopt when unreadable (broken off, over 10 MiB)
  std::string read_error;           // why `text` is nullopt
  bool cancelled = false;           // the client's cancel check ended it (Transport)
};

// One POST whose response body is read whole (at most 10 MiB) as text.
HttpOutcome post_reading_text(HttpClient& client, std::span<const std::string> headers,
                              const std::string& body);

}  // namespace bml::service
