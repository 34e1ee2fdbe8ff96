// A stand-in HTTP/1.1 server on 127.0.0.1 for tests, reusable by every test that needs a peer:
// each route (method and path) answers with a scripted sequence of responses or a handler,
// and every request is logged with its headers in the order they arrived. A response script
// covers statuses, headers, plain and chunked bodies, delays before the status and between
// chunks, a connection closed before the body is complete, a stall that holds the connection
// open, and a dropped connection with no answer at all.
// One accept thread and one thread per connection; every public function is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"

namespace bml::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct StubRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target without its query
  Headers headers;     // in arrival order, names as sent
  std::string body;
  int connection = 0;  // which connection carried it (counted from 1)

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

struct StubChunk {
  std::chrono::milliseconds delay{0};  // waited before the chunk is written
  std::string data;                    // empty: only the delay
};

struct StubResponse {
  enum class End {
    Complete,  // the body ends properly (chunked terminator, full Content-Length)
    Close,     // the connection closes before the body is complete
    Stall,     // nothing more is written; the connection stays open until the client leaves
    Drop,      // the connection closes before anything is written
  };

  int status = 200;
  Headers headers;
  std::string body;               // used when `chunks` is empty
  std::vector<StubChunk> chunks;  // non-empty: Transfer-Encoding chunked
  std::chrono::milliseconds delay_before_status{0};
  End end = End::Complete;
  // A plain body sent without Content-Length, ended by closing the connection.
  bool no_length = false;

  static StubResponse json(int status, const Json& body);
  static StubResponse text(int status, std::string body,
                           std::string content_type = "text/plain; charset=utf-8");
  // A text/event-stream answer written chunk by chunk.
  static StubResponse sse(std::vector<StubChunk> chunks, End end = End::Complete);
  static StubResponse drop();
};

class StubHttpServer {
 public:
  using Handler = std::function<StubResponse(const StubRequest&)>;

  // Listens on 127.0.0.1 at `port` (0: any free port) and starts serving.
  explicit StubHttpServer(std::uint16_t port = 0);
  ~StubHttpServer();
  StubHttpServer(const StubHttpServer&) = delete;
  StubHttpServer& operator=(const StubHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string base_url() const;

  // Answers `method` `path` with `responses` in turn; the last one repeats once the others
  // are used. Replaces an earlier route of the same method and path.
  void route(const std::string& method, const std::string& path,
             std::vector<StubResponse> responses);
  void route(const std::string& method, const std::string& path, Handler handler);
  // Forgets every route; unrouted requests get 404 {"error": "no route"}.
  void clear_routes();

  std::vector<StubRequest> requests() const;
  std::size_t request_count(std::string_view path) const;
  void clear_requests();
  // Blocks until at least `n` requests have arrived or `timeout` passes; true when they did.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  // Blocks until at least `n` connections have ended (the client left, or the server closed
  // it) or `timeout` passes; true when they did.
  bool wait_for_closed_connections(std::size_t n, std::chrono::milliseconds timeout) const;

  // Stops accepting, wakes every connection (delays, stalls, reads) and joins the threads.
  // Idempotent; the destructor calls it.
  void stop();

 private:
  struct Route {
    std::vector<StubResponse> responses;
    std::size_t next = 0;
    Handler handler;
  };
  void accept_loop();
  void serve(int fd, int connection);
  // Logs the request and picks its response.
  StubResponse pick(const StubRequest& request);
  // Waits up to `d`; false when the server is stopping.
  bool pause(std::chrono::milliseconds d);
  bool write_response(int fd, const StubResponse& r, bool keep_alive);

  int listen_fd_ = -1;  // owned
  std::uint16_t port_ = 0;
  std::thread accept_thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;                                        // guarded by mu_
  std::map<std::pair<std::string, std::string>, Route> routes_;  // guarded by mu_
  std::vector<StubRequest> log_;                                 // guarded by mu_
  std::set<int> open_fds_;                                       // guarded by mu_
  std::vector<std::thread> connections_;                         // guarded by mu_
  int connection_count_ = 0;                                     // guarded by mu_
  std::size_t closed_count_ = 0;                                 // guarded by mu_
};

// Script form of the responses, for the standalone server program:
// {status, headers: [[name, value]...] or {name: value}, body (text or JSON), chunks:
// [{delayMs, data}], delayMs, end: "complete" | "close" | "stall" | "drop", noLength}.
StubResponse stub_response_from_json(const Json& j);
// {method, target, path, headers: [[name, value]...], body, connection}
Json to_json(const StubRequest& r);

}  // namespace bml::testing
