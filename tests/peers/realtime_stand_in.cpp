/*
 * Runs a WebSocket server on one background thread that drives an io_context. accept() takes
 * connections in a loop and gives each one that is not stalled to a WsLink, which does the TLS
 * handshake if asked, reads the HTTP request, refuses or upgrades it, and then records text
 * messages until an error. Counts and records are shared with the test's thread under `mu`. Links
 * and their sockets are touched only on the io thread, so commands such as send_text() are posted
 * there. The destructor posts the closing of everything and joins the thread.
 */
#include "peers/realtime_stand_in.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/json.h"
#include "util/base64.h"

namespace bml::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Hides the stream type, so that plain and TLS connections fit in one list. Call its methods on
// the io thread only, as they take no lock.
struct Link {
  virtual ~Link() = default;
  virtual void send(std::string text) = 0;
  virtual void close() = 0;
  virtual void resume_reading() = 0;
  virtual void kill() = 0;
};

// Pending handlers hold a shared_ptr to this state, so it must be created with make_shared and can
// outlive the object that owns it.
struct RealtimeStandIn::Impl : std::enable_shared_from_this<RealtimeStandIn::Impl> {
  Options options;
  // Declared before the acceptor, sockets and links, so that it is destroyed after them.
  net::io_context ioc;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  std::thread thread;

  mutable std::mutex mu;
  int connections = 0;                       // guarded by mu
  std::vector<Request> requests;             // guarded by mu
  std::vector<Message> messages;             // guarded by mu
  // Holding the accepted socket keeps the connection open and silent; destroying it would close
  // it.
  std::vector<tcp::socket> stalled;          // io thread only
  // Set only once an upgrade has succeeded; until then the posted commands find no link and do
  // nothing.
  std::weak_ptr<Link> newest;                // io thread only
  std::vector<std::shared_ptr<Link>> links;  // io thread only; keeps idle links open
  bool reading = true;                       // io thread only

  void record(std::string text) {
    std::lock_guard lock(mu);
    messages.push_back({std::move(text), std::chrono::steady_clock::now()});
  }

  void accept();
};

namespace {

// One connection, run as a chain in which each completion handler starts the next step. Each
// handler captures `self`, so the link stays alive while an operation is pending, even after it
// has left `links`.
template <typename Stream>
class WsLink final : public Link, public std::enable_shared_from_this<WsLink<Stream>> {
 public:
  WsLink(std::shared_ptr<RealtimeStandIn::Impl> impl, Stream stream)
      : impl_(std::move(impl)), ws_(std::move(stream)) {}

  void start() {
    auto self = this->shared_from_this();
    // Only the TLS stream has async_handshake, so the choice is made at compile time. A failed
    // handshake ends the chain before any request is recorded.
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      ws_.next_layer().async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
        if (!ec) self->read_request();
      });
    } else {
      read_request();
    }
  }

  // Beast allows one write at a time, so the front of the queue is the text being written. With
  // three quick calls, the first makes the size 1 and starts writing; the other two wait for
  // write_next() to reach them.
  void send(std::string text) override {
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) write_next();
  }
  void close() override {
    auto self = this->shared_from_this();
    ws_.async_close(websocket::close_code::normal, [self](beast::error_code) {});
  }
  void resume_reading() override {
    // A link that is still reading is left alone, because a second read may not start while one is
    // pending.
    if (!reading_) read_next();
  }
  void kill() override {
    beast::error_code ignored;
    // Closes the TCP socket without a WebSocket closing handshake. Pending operations then end
    // with an error and let go of the link.
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void read_request() {
    auto self = this->shared_from_this();
    // The upgrade request is read as ordinary HTTP first, so that it can be recorded and, if the
    // mode says so, refused.
    http::async_read(ws_.next_layer(), buf_, req_, [self](beast::error_code ec, std::size_t) {
      if (ec) return;
      RealtimeStandIn::Request r;
      r.method = std::string(self->req_.method_string());
      r.target = std::string(self->req_.target());
      for (const auto& f : self->req_) {
        r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      }
      {
        // Recorded before the mode is looked at, so refused requests are listed too.
        std::lock_guard lock(self->impl_->mu);
        self->impl_->requests.push_back(std::move(r));
      }
      if (self->impl_->options.mode == RealtimeStandIn::Mode::Refuse401) {
        // The write refers to the response until it completes, so the handler shares ownership of
        // it. 11 means HTTP/1.1.
        auto res =
            std::make_shared<http::response<http::string_body>>(http::status::unauthorized, 11);
        res->body() = R"({"error":"bad key"})";
        res->prepare_payload();
        http::async_write(self->ws_.next_layer(), *res,
                          [self, res](beast::error_code, std::size_t) {
                            beast::error_code ignored;
                            // Shut down only after the write has ended, so the client can receive
                            // the whole answer.
                            beast::get_lowest_layer(self->ws_).socket().shutdown(
                                tcp::socket::shutdown_both, ignored);
                          });
        return;
      }
      self->ws_.async_accept(self->req_, [self](beast::error_code ec2) {
        if (ec2) return;
        self->impl_->newest = self;
        self->read_next();
      });
    });
  }

  void read_next() {
    // The switch is looked at between messages. A read already pending is not cancelled, so one
    // more message can still be recorded after reading is turned off.
    if (!impl_->reading) {
      reading_ = false;
      return;
    }
    reading_ = true;
    auto self = this->shared_from_this();
    ws_.async_read(rbuf_, [self](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (self->ws_.got_text()) self->impl_->record(beast::buffers_to_string(self->rbuf_.data()));
      // Binary messages are consumed without being recorded. Without this line the next message
      // would be appended to the old one.
      self->rbuf_.consume(self->rbuf_.size());
      self->read_next();
    });
  }

  void write_next() {
    auto self = this->shared_from_this();
    ws_.text(true);
    // The buffer only points at the front string, so that string is popped in the handler and not
    // before. Adding to the back of a deque does not move it.
    ws_.async_write(net::buffer(queue_.front()), [self](beast::error_code ec, std::size_t) {
      self->queue_.pop_front();
      if (!ec && !self->queue_.empty()) self->write_next();
    });
  }

  std::shared_ptr<RealtimeStandIn::Impl> impl_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buf_, rbuf_;
  http::request<http::string_body> req_;
  std::deque<std::string> queue_;
  bool reading_ = false;
};

}  // namespace

// Starts itself again after each connection. An error, such as the one from closing the acceptor,
// ends the loop.
void RealtimeStandIn::Impl::accept() {
  auto self = shared_from_this();
  acceptor.async_accept([self](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    {
      std::lock_guard lock(self->mu);
      // Counted in every mode, before any handshake, so a stalled connection counts as well.
      ++self->connections;
    }
    if (self->options.mode == Mode::StallHandshake) {
      self->stalled.push_back(std::move(socket));
    } else if (self->options.tls) {
      auto link = std::make_shared<WsLink<beast::ssl_stream<beast::tcp_stream>>>(
          self,
          beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), self->tls));
      self->links.push_back(link);
      link->start();
    } else {
      auto link =
          std::make_shared<WsLink<beast::tcp_stream>>(self, beast::tcp_stream(std::move(socket)));
      self->links.push_back(link);
      link->start();
    }
    self->accept();
  });
}

// The socket is listening before the constructor returns, so port() is valid and a client can
// connect at once. Port 0 lets the system pick a free port. Certificate and socket errors are
// thrown.
RealtimeStandIn::RealtimeStandIn(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    impl_->tls.use_certificate_chain_file(impl_->options.cert_file);
    impl_->tls.use_private_key_file(impl_->options.key_file, ssl::context::pem);
  }
  const tcp::endpoint at(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(at.protocol());
  // A small window, so that a client's sends back up soon once reading stops.
  impl_->acceptor.set_option(net::socket_base::receive_buffer_size(4096));
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  impl_->accept();
  // The accept started above is the work that keeps run() from returning at once.
  impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
}

RealtimeStandIn::~RealtimeStandIn() {
  // Closing everything lets every handler finish, so the loop runs out of work and nothing
  // keeps the state alive.
  net::post(impl_->ioc, [impl = impl_] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    for (auto& s : impl->stalled) s.close(ignored);
    // Clearing the list alone would not end links with a pending read, since their handlers own
    // them too.
    for (auto& link : impl->links) link->kill();
    // Links point back to this state, so the list must be emptied to break the ownership cycle.
    impl->links.clear();
  });
  impl_->thread.join();
}

std::uint16_t RealtimeStandIn::port() const {
  return impl_->acceptor.local_endpoint().port();
}

int RealtimeStandIn::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}
// Returns a copy, so the caller can go through it while the io thread adds more.
std::vector<RealtimeStandIn::Request> RealtimeStandIn::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}
std::vector<RealtimeStandIn::Message> RealtimeStandIn::messages() const {
  std::lock_guard lock(impl_->mu);
  return impl_->messages;
}

void RealtimeStandIn::send_text(std::string text) {
  net::post(impl_->ioc, [impl = impl_, text = std::move(text)]() mutable {
    // The link is looked up when the task runs, not when send_text() is called.
    if (auto link = impl->newest.lock()) link->send(std::move(text));
  });
}
void RealtimeStandIn::close_newest() {
  net::post(impl_->ioc, [impl = impl_] {
    if (auto link = impl->newest.lock()) link->close();
  });
}
void RealtimeStandIn::set_reading(bool reading) {
  net::post(impl_->ioc, [impl = impl_, reading] {
    impl->reading = reading;
    // A link that stopped reading has no pending handler that could notice the change, so it is
    // restarted here.
    if (auto link = impl->newest.lock(); link && reading) link->resume_reading();
  });
}

// The condition is tested before the clock, so it is tried once even with a zero timeout. No lock
// is held, so it may call messages() and the like.
bool RealtimeStandIn::wait_for(const std::function<bool()>& pred,
                               std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int append_peak(const std::string& text) {
  const auto j = Json::parse(text);
  if (j["type"] != "input_audio_buffer.append") return -1;
  const auto pcm = base64_decode(j["audio"].get<std::string>()).bytes.value_or("");
  int peak = 0;
  // Stops before an odd last byte. Audio without a decoded value counts as empty and gives 0.
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    // Samples are little-endian: bytes 0x18 0xFC give 0xFC18, which is -1000 and a magnitude of
    // 1000. Widening to int before abs() lets -32768 give 32768, which 16 bits cannot hold.
    const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[i]) |
                                             (static_cast<unsigned char>(pcm[i + 1]) << 8));
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  return peak;
}

}  // namespace bml::testing
