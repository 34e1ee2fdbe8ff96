// A stand-in of the real-time transcription service: a WebSocket server on 127.0.0.1 (port 0),
// plain or TLS with a certificate the test made, scripted per test. It records each upgrade
// request and every text message, can refuse the upgrade with 401 or stall before the
// handshake, sends scripted events, closes, and can stop reading. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bml::testing {

class RealtimeStandIn {
 public:
  enum class Mode { Accept, Refuse401, StallHandshake };
  struct Options {
    Mode mode = Mode::Accept;
    bool tls = false;
    std::string cert_file;  // PEM chain, with tls
    std::string key_file;   // PEM key, with tls
  };
  struct Request {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  };
  struct Message {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };

  explicit RealtimeStandIn(Options options);
  ~RealtimeStandIn();
  RealtimeStandIn(const RealtimeStandIn&) = delete;
  RealtimeStandIn& operator=(const RealtimeStandIn&) = delete;

  std::uint16_t port() const;
  int connections() const;  // TCP connections accepted
  std::vector<Request> requests() const;
  std::vector<Message> messages() const;

  // To the newest open WebSocket; ignored when there is none.
  void send_text(std::string text);
  void close_newest();
  // While false the server issues no reads, so the client's sends back up.
  void set_reading(bool reading);

  // Polls `pred` every 5 ms until it holds or `timeout` passes.
  static bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The largest sample magnitude of an append message's PCM16 audio, or -1 for another message.
int append_peak(const std::string& text);

}  // namespace bml::testing
