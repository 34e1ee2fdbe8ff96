/*
 * Runs a scripted HTTP server on loopback sockets with blocking I/O. The accept thread gives each
 * connection its own thread in serve(), which parses a request with Beast, has pick() log it and
 * choose a response, and lets write_response() send the raw bytes, faults included, until the
 * connection may not be reused. Routes, log, open descriptors and counters share one mutex, and
 * one condition variable serves both the waiting tests and the scripted delays. stop() sets a
 * flag, shuts the sockets down to wake blocked threads, then joins the accept thread before the
 * connection threads.
 */
#include "peers/stub_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace bml::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Setup errors end the whole process with the errno text, so a constructed server is always one
// that is listening.
[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::abort();
}

// send may take only part of the data, so the loop drops what was sent and goes on. MSG_NOSIGNAL
// turns a write to a departed client into a false return instead of a SIGPIPE that would kill the
// process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Chunk sizes go on the wire in hexadecimal without a prefix: 26 bytes give "1a".
std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

std::optional<std::string> StubRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Lengths are compared first, so "content" does not match "content-length"; the bounded
    // comparison is needed because a string_view need not end in a null.
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

StubResponse StubResponse::json(int status, const Json& body) {
  StubResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body.dump();
  return r;
}

StubResponse StubResponse::text(int status, std::string body, std::string content_type) {
  StubResponse r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

// With an empty chunks list the response is not chunked at all: write_response() then sends the
// empty body with a Content-Length.
StubResponse StubResponse::sse(std::vector<StubChunk> chunks, End end) {
  StubResponse r;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  r.chunks = std::move(chunks);
  r.end = end;
  return r;
}

StubResponse StubResponse::drop() {
  StubResponse r;
  r.end = End::Drop;
  return r;
}

StubHttpServer::StubHttpServer(std::uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("stub server socket");
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fail("stub server bind");
  }
  if (::listen(listen_fd_, 64) != 0) fail("stub server listen");
  // With port 0 the kernel picks the port at bind, so the real number is read back for port() and
  // base_url().
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket already listens and port_ is set. A client connecting as soon as
  // the constructor returns is queued by the kernel even if the thread has not reached accept yet.
  accept_thread_ = std::thread([this] { accept_loop(); });
}

StubHttpServer::~StubHttpServer() {
  stop();
}

std::string StubHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void StubHttpServer::route(const std::string& method, const std::string& path,
                           std::vector<StubResponse> responses) {
  std::lock_guard lock(mu_);
  // Replacing the whole entry also resets its position, so a route set again starts from its first
  // response.
  routes_[{method, path}] = Route{std::move(responses), 0, nullptr};
}

void StubHttpServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  routes_[{method, path}] = Route{{}, 0, std::move(handler)};
}

void StubHttpServer::clear_routes() {
  std::lock_guard lock(mu_);
  routes_.clear();
}

std::vector<StubRequest> StubHttpServer::requests() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so the caller can walk it while connections go on logging.
  return log_;
}

std::size_t StubHttpServer::request_count(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& r : log_) n += r.path == path ? 1 : 0;
  return n;
}

void StubHttpServer::clear_requests() {
  std::lock_guard lock(mu_);
  log_.clear();
}

bool StubHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Counts what is in the log now, so clear_requests() starts the count afresh; closed_count_
  // below is never reset and runs from construction.
  return cv_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

bool StubHttpServer::wait_for_closed_connections(std::size_t n,
                                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return closed_count_ >= n; });
}

// Must not be called from a handler: handlers run on connection threads, which this joins. The
// lock is released before joining because those threads need it to finish.
void StubHttpServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    // Wakes the blocked accept (Linux returns EINVAL) and every blocked read.
    ::shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  accept_thread_.join();
  {
    std::lock_guard lock(mu_);
    // Taken only after the accept thread has ended, so no connection thread can be added behind
    // this list.
    threads = std::move(connections_);
  }
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
}

void StubHttpServer::accept_loop() {
  while (true) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mu_);
    // Checked under the lock that stop() sets it with: a connection is either in open_fds_ in time
    // to be shut down, or closed here without being served.
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    open_fds_.insert(fd);
    const int id = ++connection_count_;
    connections_.emplace_back([this, fd, id] { serve(fd, id); });
  }
}

// Sleeps on the condition variable rather than the clock so stop() can cut a delay short. A zero
// delay skips the wait but still reports stopping.
bool StubHttpServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  if (d.count() > 0) cv_.wait_for(lock, d, [&] { return stopping_; });
  return !stopping_;
}

StubResponse StubHttpServer::pick(const StubRequest& request) {
  Handler handler;
  {
    // Logged and given its place in the route's list under one lock: requests that arrive
    // together on two connections get the responses in the order the log shows them.
    std::lock_guard lock(mu_);
    // Logged before the route lookup, so unrouted requests count too, and a waiting test wakes
    // before the response is written.
    log_.push_back(request);
    cv_.notify_all();
    auto it = routes_.find({request.method, request.path});
    if (it == routes_.end()) return StubResponse::json(404, Json{{"error", "no route"}});
    Route& r = it->second;
    if (!r.handler) {
      if (r.responses.empty()) return StubResponse::json(404, Json{{"error", "no route"}});
      // With two responses, next values 0, 1, 2, 3 give indexes 0, 1, 1, 1.
      const std::size_t i = std::min(r.next, r.responses.size() - 1);
      ++r.next;
      return r.responses[i];
    }
    // Copied so that the handler stays alive while it runs, even if it replaces its own route.
    handler = r.handler;
  }
  // Outside the lock: a handler may call back into the server (its request log).
  return handler(request);
}

void StubHttpServer::serve(int fd, int connection) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  // The socket owns fd from here and its close() at the end releases it; write_response() only
  // borrows the number.
  socket.assign(asio::ip::tcp::v4(), fd, ec);
  // Kept across requests, since a read may already hold the start of the next one. The parser
  // handles one message and is made anew each time.
  beast::flat_buffer buffer;
  while (!ec) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    const auto& req = parser.get();
    StubRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    // "/echo?x=1" becomes "/echo"; with no '?' find gives npos and the whole target is kept.
    r.path = r.target.substr(0, r.target.find('?'));
    for (const auto& field : req) {
      r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    r.body = req.body();
    r.connection = connection;
    if (!write_response(fd, pick(r), req.keep_alive())) break;
  }
  {
    // Deregistered before closing, so stop() never shuts down a reused descriptor number.
    std::lock_guard lock(mu_);
    open_fds_.erase(fd);
    ++closed_count_;
  }
  cv_.notify_all();
  socket.close(ec);
}

// Returns whether the connection may carry another request; false makes serve() close it.
bool StubHttpServer::write_response(int fd, const StubResponse& r, bool keep_alive) {
  if (!pause(r.delay_before_status)) return false;
  if (r.end == StubResponse::End::Drop) return false;
  const bool chunked = !r.chunks.empty();
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " ";
  head += std::string(http::obsolete_reason(static_cast<http::status>(r.status)));
  head += "\r\n";
  for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
  if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (r.no_length) {
    keep_alive = false;
  } else {
    // A body that is not going to be completed promises one byte more than it sends.
    const bool short_body = r.end != StubResponse::End::Complete;
    // For "abc" with End::Close the header says 4 while 3 bytes follow, so the client can tell
    // that the body was cut.
    head += "Content-Length: " + std::to_string(r.body.size() + (short_body ? 1 : 0)) + "\r\n";
  }
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  if (!chunked) head += r.body;
  if (!send_all(fd, head)) return false;
  for (const auto& c : r.chunks) {
    if (!pause(c.delay)) return false;
    // A zero-size chunk is the terminator, so an empty one on the wire would end the body early.
    if (c.data.empty()) continue;
    if (!send_all(fd, hex(c.data.size()) + "\r\n" + c.data + "\r\n")) return false;
  }
  switch (r.end) {
    case StubResponse::End::Complete:
      if (chunked && !send_all(fd, "0\r\n\r\n")) return false;
      return keep_alive;
    case StubResponse::End::Stall: {
      // Hold the connection until the client goes away or the server stops.
      char sink[512];
      while (true) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        // Bytes from the client are discarded; 0 comes when it closes or when stop() shuts the
        // socket down.
        if (n == 0 || (n < 0 && errno != EINTR)) return false;
      }
    }
    case StubResponse::End::Close:
    case StubResponse::End::Drop:
      return false;
  }
  return false;
}

StubResponse stub_response_from_json(const Json& j) {
  StubResponse r;
  r.status = j.value("status", 200);
  if (auto h = j.find("headers"); h != j.end()) {
    if (h->is_object()) {
      for (const auto& [k, v] : h->items()) r.headers.emplace_back(k, v.get<std::string>());
    } else {
      for (const auto& pair : *h) r.headers.emplace_back(pair.at(0), pair.at(1));
    }
  }
  if (auto b = j.find("body"); b != j.end()) {
    if (b->is_string()) {
      r.body = b->get<std::string>();
    } else {
      r.body = b->dump();
      // The type is added only if the script gave no headers, which is why headers are read first.
      // A string body goes out as it is, with no type added.
      if (r.headers.empty()) r.headers.emplace_back("Content-Type", "application/json");
    }
  }
  if (auto c = j.find("chunks"); c != j.end()) {
    for (const auto& chunk : *c) {
      r.chunks.push_back({std::chrono::milliseconds(chunk.value("delayMs", 0)),
                          chunk.value("data", std::string())});
    }
  }
  r.delay_before_status = std::chrono::milliseconds(j.value("delayMs", 0));
  r.no_length = j.value("noLength", false);
  // An unknown word leaves the default, Complete.
  const std::string end = j.value("end", std::string("complete"));
  if (end == "close") r.end = StubResponse::End::Close;
  if (end == "stall") r.end = StubResponse::End::Stall;
  if (end == "drop") r.end = StubResponse::End::Drop;
  return r;
}

Json to_json(const StubRequest& r) {
  Json headers = Json::array();
  // Pairs rather than an object keep repeated names and their order.
  for (const auto& [k, v] : r.headers) headers.push_back(Json::array({k, v}));
  Json out = Json::object();
  out["method"] = r.method;
  out["target"] = r.target;
  out["path"] = r.path;
  out["headers"] = std::move(headers);
  out["body"] = r.body;
  out["connection"] = r.connection;
  return out;
}

}  // namespace bml::testing
