/*
 * Carries one WebSocket conversation with the transcription service on the caller's io_context,
 * which makes progress only while code here pumps it. start_connect chains resolve, TCP connect,
 * optional TLS and the upgrade, reporting through step_done and step_ec, and drive waits on such
 * flags with a deadline and a stop check. Streamer then sends the session update and alternates
 * between one outstanding read and the audio ticks. Handlers and Streamer share the flags and
 * buffers in Conn, and release closes the socket at the end, as the caller may reuse the
 * io_context for another connection.
 */
#include "audio/realtime_session.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <type_traits>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "audio/dsp.h"
#include "audio/realtime_events.h"
#include "audio/realtime_wire.h"
#include "base/event_sink.h"
#include "base/events.h"
#include "state/app_state.h"
#include "store/setting_keys.h"
#include "store/settings.h"

namespace bml::audio {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStopPoll = 100ms;
// on_tick counts quiet time with a literal 60, so a change here needs the same change there.
constexpr auto kTick = 60ms;
constexpr auto kFinalCommitLimit = 2s;
constexpr auto kCloseLimit = 3s;
// A stop closes quickly whatever the service does, so that stopping never holds the caller.
constexpr auto kCloseLimitOnStop = 150ms;
// Compared with >=, so a batch at exactly this level is speech, both for the tracker and for
// manual commits.
constexpr float kSpeechRms = 0.012f;
constexpr std::uint64_t kCommitQuietMs = 600;

// A deadline of now turns the wait into a poll; a wake for another reason than the timeout counts
// as a stop.
bool stop_requested(StopReceiver& rx) {
  return rx.wait_until(Clock::now()) != StopReceiver::Wake::Timeout;
}

enum class Drive { Done, Timeout, Stop };

// Runs handlers until `done`, the deadline, or a stop (polled every 100 ms when given).
Drive drive(net::io_context& ioc, const bool& done, Clock::time_point deadline,
            StopReceiver* stop) {
  auto next_poll = Clock::now();
  while (!done) {
    const auto now = Clock::now();
    if (stop && now >= next_poll) {
      if (stop_requested(*stop)) return Drive::Stop;
      next_poll = now + kStopPoll;
    }
    if (now >= deadline) return Drive::Timeout;
    // Once an io_context has run out of work it stays stopped and runs no handler until it is
    // restarted.
    ioc.restart();
    // Runs at most one handler, so `done` is looked at again before another starts, and wakes for
    // the next stop poll even when nothing arrives.
    ioc.run_one_until(stop ? std::min(deadline, next_poll) : deadline);
  }
  return Drive::Done;
}

// A header value may hold a tab but no other control character.
bool fits_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char ch) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters;
    // the cast lets them pass.
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Everything the pending handlers touch; they hold it, so an abandoned operation finishing
// later never reaches freed memory.
template <typename Ws>
struct Conn {
  // Declared before `ws`, which refers to *tls, so it is built first and destroyed after it. Null
  // for a plain connection.
  std::unique_ptr<ssl::context> tls;
  tcp::resolver resolver;
  Ws ws;
  beast::flat_buffer rbuf;
  // async_write reads from this string until its handler runs, so it must not change while
  // write_pending is set.
  std::string out;
  bool step_done = false;
  beast::error_code step_ec;
  bool read_done = false;
  beast::error_code read_ec;
  bool write_done = false;
  bool write_pending = false;
  beast::error_code write_ec;

  Conn(net::io_context& ioc, std::unique_ptr<ssl::context> ctx) requires std::is_same_v<Ws, TlsWs>
      : tls(std::move(ctx)), resolver(ioc), ws(ioc, *tls) {}
  explicit Conn(net::io_context& ioc) requires std::is_same_v<Ws, PlainWs> : resolver(ioc),
                                                                             ws(ioc) {}
};

template <typename Ws>
void start_connect(const std::shared_ptr<Conn<Ws>>& c, const RealtimeEndpoint& ep,
                   const std::string& authorization) {
  // The port stays out of the Host header when it is the scheme's default: with TLS, port 443
  // leaves the bare host, while "localhost" on 9000 becomes "localhost:9000".
  const bool default_port = (ep.tls && ep.port == "443") || (!ep.tls && ep.port == "80");
  const std::string host_header = default_port ? ep.host : ep.host + ":" + ep.port;
  c->ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& req) {
    req.erase(http::field::user_agent);
    req.set(http::field::authorization, authorization);
  }));
  auto fail = [c](beast::error_code ec) {
    // A step can fail without an error code, as the TLS set-up below does with fail({}). A generic
    // fault then stands in, because connect_and_stream reads an empty step_ec as success.
    c->step_ec = ec ? ec : net::error::make_error_code(net::error::fault);
    c->step_done = true;
  };
  auto upgrade = [c, host_header, fail] {
    c->ws.async_handshake(host_header, "/v1/realtime?intent=transcription",
                          [c, fail](beast::error_code ec) {
                            if (ec) return fail(ec);
                            c->step_done = true;
                          });
  };
  // The handlers may run after `ep` is gone, so they carry their own copy.
  const std::string host = ep.host;
  c->resolver.async_resolve(
      ep.host, ep.port,
      [c, host, fail, upgrade](beast::error_code ec, tcp::resolver::results_type results) {
        if (ec) return fail(ec);
        beast::get_lowest_layer(c->ws).async_connect(
            results, [c, host, fail, upgrade](beast::error_code ec2, const tcp::endpoint&) {
              if (ec2) return fail(ec2);
              if constexpr (std::is_same_v<Ws, TlsWs>) {
                SSL* s = c->ws.next_layer().native_handle();
                X509_VERIFY_PARAM* param = SSL_get0_param(s);
                // The certificate must match what was dialled: an address is checked as an IP, a
                // name as a host name. The server name extension is set for names alone, since TLS
                // does not allow address literals in it.
                const bool ip = is_ip_literal(host);
                const int set_ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                      : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
                if (set_ok != 1 || (!ip && SSL_set_tlsext_host_name(s, host.c_str()) != 1)) {
                  return fail({});
                }
                c->ws.next_layer().async_handshake(ssl::stream_base::client,
                                                   [fail, upgrade](beast::error_code ec3) {
                                                     if (ec3) return fail(ec3);
                                                     upgrade();
                                                   });
              } else {
                upgrade();
              }
            });
      });
}

// The connected part of a session, from `session.update` to the close.
template <typename Ws>
class Streamer {
 public:
  Streamer(net::io_context& ioc, std::shared_ptr<Conn<Ws>> c, const SessionInputs& in,
           const RealtimeEndpoint& ep)
      : ioc_(ioc), c_(std::move(c)), in_(in), ep_(ep) {}

  SessionEnd run(const std::string& update) {
    const SessionEnd end = stream(update);
    close(end);
    return end;
  }

 private:
  enum class Send { Ok, Failed, Stopped };

  // Writes one text message and waits for it. The wait pumps the io_context, so a pending read may
  // complete meanwhile; the loop in stream picks up its flag afterwards. After a timeout or a stop
  // the write is still outstanding, so the session has to end without another send.
  Send send(const std::string& text, Clock::duration limit) {
    c_->out = text;
    c_->write_done = false;
    c_->write_pending = true;
    c_->ws.text(true);
    auto c = c_;
    c_->ws.async_write(net::buffer(c_->out), [c](beast::error_code ec, std::size_t) {
      c->write_pending = false;
      c->write_done = true;
      c->write_ec = ec;
    });
    switch (drive(ioc_, c_->write_done, Clock::now() + limit, in_.stop)) {
      case Drive::Done:
        return c_->write_ec ? Send::Failed : Send::Ok;
      case Drive::Stop:
        return Send::Stopped;
      case Drive::Timeout:
        break;
    }
    return Send::Failed;
  }

  static SessionEnd lost_or_stopped(Send s) {
    return s == Send::Stopped ? SessionEnd::Stopped : SessionEnd::ConnectionLost;
  }

  // Beast allows one read at a time, and clearing the buffer discards the last message, so call
  // this after on_read has used it.
  void start_read() {
    c_->read_done = false;
    c_->rbuf.clear();
    auto c = c_;
    c_->ws.async_read(c_->rbuf, [c](beast::error_code ec, std::size_t) {
      c->read_done = true;
      c->read_ec = ec;
    });
  }

  // The outcome is ignored because the session ends either way; the limit bounds how long a
  // stalled write delays that end.
  void final_commit() {
    if (manual_ && speech_pending_) send(commit_, kFinalCommitLimit);
  }

  SessionEnd stream(const std::string& update) {
    if (auto s = send(update, ep_.send_limit); s != Send::Ok) return lost_or_stopped(s);
    std::minstd_rand coin(static_cast<unsigned>(Clock::now().time_since_epoch().count()));
    auto next_tick = Clock::now();
    start_read();
    for (;;) {
      const bool tick_ready = Clock::now() >= next_tick;
      if (!c_->read_done && !tick_ready) {
        ioc_.restart();
        ioc_.run_one_until(next_tick);
        continue;
      }
      // When a message and a tick are both due a coin decides, so neither a flood of messages nor
      // a backlog of ticks starves the other.
      if (c_->read_done && (!tick_ready || (coin() & 1u))) {
        if (auto end = on_read()) return *end;
        start_read();
        continue;
      }
      // Advances from the planned time, not from now, so a delay is caught up: 200 ms after a tick
      // planned for 0, the ticks for 0, 60, 120 and 180 run without waiting and the next is due at
      // 240.
      next_tick += kTick;
      if (auto end = on_tick()) return *end;
    }
  }

  std::optional<SessionEnd> on_read() {
    const auto ec = c_->read_ec;
    if (!ec) {
      // Binary messages are dropped and the session goes on.
      if (c_->ws.got_text()) {
        tracker_.handle_server_event(beast::buffers_to_string(c_->rbuf.data()), *in_.app,
                                     in_.run_id, *in_.connected);
      }
      return std::nullopt;
    }
    // A close by the service or the end of the stream closes the open utterance first.
    if (ec == websocket::error::closed || ec == net::error::eof ||
        ec == ssl::error::stream_truncated) {
      final_commit();
    }
    return SessionEnd::ConnectionLost;
  }

  std::optional<SessionEnd> on_tick() {
    // A stop is checked before the device, and it ends the session without a final commit.
    if (stop_requested(*in_.stop)) return SessionEnd::Stopped;
    if (in_.device_error->load()) {
      final_commit();
      return SessionEnd::DeviceLost;
    }
    std::vector<float> batch = in_.buffer->take();
    // The level comes from the raw samples, before apply_dsp, so clean-up does not shift the
    // speech threshold. An empty batch counts as a silent tick and is still recorded.
    const float level = batch.empty() ? 0.0f : rms(batch);
    tracker_.record_speech_tick(level >= kSpeechRms);
    if (in_.clean_up) apply_dsp(batch, in_.sample_rate);
    if (!batch.empty()) {
      emit_audio_level(*in_.app, events::with_id(events::kAudioLevel, in_.run_id), level);
      if (auto s = send(append_text(batch, in_.sample_rate), ep_.send_limit); s != Send::Ok) {
        return lost_or_stopped(s);
      }
    }
    if (!manual_) return std::nullopt;
    if (level >= kSpeechRms) {
      speech_pending_ = true;
      quiet_ms_ = 0;
    } else if (speech_pending_) {
      // Ten quiet ticks after speech reach 600 and trigger the commit; a speech tick in between
      // starts the count again. Silence with no speech pending commits nothing.
      quiet_ms_ += 60;
      if (quiet_ms_ >= kCommitQuietMs) {
        // This tick's audio was appended above, so the commit comes after it on the wire.
        if (auto s = send(commit_, ep_.send_limit); s != Send::Ok) return lost_or_stopped(s);
        speech_pending_ = false;
        quiet_ms_ = 0;
      }
    }
    return std::nullopt;
  }

  void close(SessionEnd end) {
    // A send that gave up leaves its write pending; no closing handshake is tried then, and
    // release just drops the socket.
    if (!c_->write_pending) {
      c_->step_done = false;
      auto c = c_;
      c_->ws.async_close(websocket::close_code::normal,
                         [c](beast::error_code) { c->step_done = true; });
      const auto limit = end == SessionEnd::Stopped ? Clock::duration(kCloseLimitOnStop)
                                                    : Clock::duration(kCloseLimit);
      // No StopReceiver is passed, so the close handler or the limit ends the wait.
      drive(ioc_, c_->step_done, Clock::now() + limit, nullptr);
    }
  }

 public:
  bool manual_ = false;
  std::string commit_;

 private:
  net::io_context& ioc_;
  std::shared_ptr<Conn<Ws>> c_;
  const SessionInputs& in_;
  const RealtimeEndpoint& ep_;
  SpeechTracker tracker_;
  bool speech_pending_ = false;
  std::uint64_t quiet_ms_ = 0;
};

template <typename Ws>
void release(net::io_context& ioc, const std::shared_ptr<Conn<Ws>>& c) {
  beast::error_code ignored;
  c->resolver.cancel();
  beast::get_lowest_layer(c->ws).socket().close(ignored);
  // Lets the aborted handlers finish now; any still pending keep `c` alive themselves.
  ioc.restart();
  ioc.poll();
}

std::optional<std::string> read_setting(AppState* state, std::string_view key) {
  if (!state) return std::nullopt;
  // The guard lives until the return, so the lookup runs under the database lock.
  auto db = state->db.lock();
  return store::read_plain_setting(*db, key);
}

template <typename Ws>
SessionEnd connect_and_stream(net::io_context& ioc, std::shared_ptr<Conn<Ws>> c,
                              const SessionInputs& in, const RealtimeEndpoint& ep) {
  start_connect(c, ep, "Bearer " + in.credential);
  // One deadline covers the whole chain from name lookup to upgrade. Running out of time leaves
  // step_done false and counts as a lost connection, just as a refused one does.
  const auto r = drive(ioc, c->step_done, Clock::now() + ep.connect_deadline, in.stop);
  if (r != Drive::Done || c->step_ec) {
    release(ioc, c);
    return r == Drive::Stop ? SessionEnd::Stopped : SessionEnd::ConnectionLost;
  }
  SessionConfig config;
  config.model = in.model;
  config.language = in.language;
  // Settings are read for each connection, so a changed prompt takes effect at the next reconnect.
  config.prompt = read_setting(in.state, setting_keys::kSttPrompt);
  Streamer<Ws> streamer(ioc, c, in, ep);
  // manual_ and commit_ must be set before run, whose ticks read them.
  streamer.manual_ = in.model == kManualCommitModel;
  if (!streamer.manual_) config.vad_eagerness = read_setting(in.state, setting_keys::kVadEagerness);
  streamer.commit_ = commit_text();
  const SessionEnd end = streamer.run(session_update_text(config));
  release(ioc, c);
  return end;
}

#ifdef BML_TEST_BUILD
std::mutex g_endpoint_mu;
std::optional<RealtimeEndpoint> g_endpoint_override;  // guarded by g_endpoint_mu
#endif

}  // namespace

RealtimeEndpoint realtime_endpoint() {
#ifdef BML_TEST_BUILD
  {
    std::lock_guard lock(g_endpoint_mu);
    if (g_endpoint_override) return *g_endpoint_override;
  }
  if (const char* env = std::getenv("BML_TEST_REALTIME_ENDPOINT")) {
    std::string_view v = env;
    RealtimeEndpoint ep;
    ep.tls = v.starts_with("wss://");
    if (ep.tls || v.starts_with("ws://")) {
      v.remove_prefix(ep.tls ? 6 : 5);
      const auto bar = v.find('|');
      if (bar != std::string_view::npos) ep.ca_file = std::string(v.substr(bar + 1));
      v = v.substr(0, bar);
      const auto colon = v.rfind(':');
      if (colon != std::string_view::npos) {
        ep.host = std::string(v.substr(0, colon));
        ep.port = std::string(v.substr(colon + 1));
        return ep;
      }
    }
  }
#endif
  return RealtimeEndpoint{};
}

void set_realtime_endpoint_for_tests([[maybe_unused]] std::optional<RealtimeEndpoint> endpoint) {
#ifdef BML_TEST_BUILD
  std::lock_guard lock(g_endpoint_mu);
  g_endpoint_override = std::move(endpoint);
#endif
}

Result<SessionEnd> run_realtime_session(net::io_context& ioc, const SessionInputs& in,
                                        const RealtimeEndpoint& ep) {
  if (in.device_error->load()) return SessionEnd::DeviceLost;
  // The credential goes verbatim into the Authorization header, where a line break would end the
  // field.
  if (!fits_header_value(in.credential)) {
    return AppError::invalid("invalid API key for realtime auth");
  }
  try {
    if (!ep.tls) return connect_and_stream(ioc, std::make_shared<Conn<PlainWs>>(ioc), in, ep);
    // Held by pointer so that the context keeps its address while ownership moves into Conn, whose
    // `ws` refers to it.
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    ctx->set_verify_mode(ssl::verify_peer);
    if (ep.ca_file.empty()) {
      ctx->set_default_verify_paths();
    } else {
      ctx->load_verify_file(ep.ca_file);
    }
    return connect_and_stream(ioc, std::make_shared<Conn<TlsWs>>(ioc, std::move(ctx)), in, ep);
  } catch (const boost::system::system_error& e) {
    return AppError::io(std::string("realtime request: ") + e.what());
  }
}

}  // namespace bml::audio
