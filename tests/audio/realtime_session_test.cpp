#include "audio/realtime_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "audio/realtime_wire.h"
#include "base/json.h"
#include "fakes/recording_event_sink.h"
#include "peers/realtime_stand_in.h"
#include "stand_in_endpoint.h"
#include "util/base64.h"

namespace bml::audio {
namespace {

using namespace std::chrono_literals;
using testing::RealtimeStandIn;

// SessionInputs points into this object, at the sink, the receiver and the connected flag, so a
// Rig must stay in place and outlive its session. Tests declare the future after the Rig: its
// destructor then waits for the session before these members go away.
struct Rig {
  testing::RecordingEventSink app;
  SampleBuffer buffer = make_sample_buffer();
  DeviceErrorFlag device = std::make_shared<std::atomic<bool>>(false);
  // Optional because both halves come from a single make_stop_channel call in the constructor
  // body, after the members have been initialised.
  std::optional<StopSender> tx;
  std::optional<StopReceiver> rx;
  std::atomic<bool> connected{false};
  boost::asio::io_context ioc;
  SessionInputs in;

  explicit Rig(std::string model = "gpt-4o-transcribe", std::string credential = "sk-test") {
    auto [s, r] = make_stop_channel();
    tx.emplace(std::move(s));
    rx.emplace(std::move(r));
    in.app = &app;
    in.run_id = "r";
    in.model = std::move(model);
    in.credential = std::move(credential);
    in.buffer = buffer;
    in.device_error = device;
    in.sample_rate = 48000;
    in.stop = &*rx;
    in.connected = &connected;
  }
  // The endpoint is copied into the task, so the caller's own may go out of scope; the Rig itself
  // is captured by pointer.
  std::future<Result<SessionEnd>> start(RealtimeEndpoint ep) {
    return std::async(std::launch::async, [this, ep] { return run_realtime_session(ioc, in, ep); });
  }
  // The default 2880 samples are 60 ms at the Rig's 48000 Hz, the session's tick, and become 1440
  // samples at 24 kHz. The lock is needed because the session drains the same buffer from its
  // thread.
  void feed(float value, std::size_t n = 2880) {
    std::lock_guard lock(buffer->mu);
    buffer->samples.insert(buffer->samples.end(), n, value);
  }
};

std::vector<std::string> texts(const RealtimeStandIn& s) {
  std::vector<std::string> out;
  for (const auto& m : s.messages()) out.push_back(m.text);
  return out;
}

// The cap is a hang guard only; the tests that stop a session keep every limit of the session
// itself well above it, so an end by the stop shows in the result.
SessionEnd end_of(std::future<Result<SessionEnd>>& f) {
  EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
  auto r = f.get();
  EXPECT_TRUE(r.ok());
  // A session error has already failed the test in the line above; Stopped is just a value to
  // return with.
  return r.ok() ? *r : SessionEnd::Stopped;
}

TEST(RealtimeSession, HandshakeCarriesOnlyTheBearerHeaderAndConfiguresOnce) {
  RealtimeStandIn server({});
  Rig rig;
  auto f = rig.start(plain_endpoint(server));
  ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return !server.messages().empty(); }, 30s));
  rig.tx->send();
  EXPECT_EQ(end_of(f), SessionEnd::Stopped);

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/v1/realtime?intent=transcription");
  // A multiset compares names with their counts, so a repeated header fails the test as surely as
  // an extra or missing one.
  std::multiset<std::string> names;
  std::string auth;
  for (const auto& [k, v] : reqs[0].headers) {
    names.insert(k);
    if (k == "Authorization") auth = v;
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                               "Sec-WebSocket-Version", "Authorization"}));
  EXPECT_EQ(auth, "Bearer sk-test");
  EXPECT_EQ(texts(server)[0], session_update_text({"gpt-4o-transcribe", {}, {}, {}}));
}

TEST(RealtimeSession, RefusedOrStalledHandshakeIsConnectionLost) {
  for (auto mode : {RealtimeStandIn::Mode::Refuse401, RealtimeStandIn::Mode::StallHandshake}) {
    RealtimeStandIn server({mode});
    Rig rig;
    auto ep = plain_endpoint(server);
    ep.connect_deadline = 400ms;
    auto f = rig.start(ep);
    EXPECT_EQ(end_of(f), SessionEnd::ConnectionLost);
    // Exactly one connection shows that the session reports the loss and does not retry by itself.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_TRUE(rig.app.events().empty());
  }
}

TEST(RealtimeSession, StopWhileConnectingEndsTheSessionBeforeTheConnectDeadline) {
  RealtimeStandIn server({RealtimeStandIn::Mode::StallHandshake});
  Rig rig;
  auto ep = plain_endpoint(server);
  ep.connect_deadline = 600s;  // only the stop can end the stalled handshake within the cap
  auto f = rig.start(ep);
  // The stop must arrive during the handshake, so the test first waits until the server has
  // counted the connection.
  ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return server.connections() == 1; }, 30s));
  rig.tx->send();
  EXPECT_EQ(end_of(f), SessionEnd::Stopped);
}

TEST(RealtimeSession, CredentialWithControlCharacterIsRefusedBeforeAnyIo) {
  for (const char* credential :
       {"sk-a\r\nX-Evil: 1", "sk-a\nb", "sk-a\rb", "sk-\x01", "sk-\x7f", "sk-\x1f"}) {
    // The server is really listening, so the zero connections checked below mean that the session
    // did not try, not that it could not.
    RealtimeStandIn server({});
    Rig rig("gpt-4o-transcribe", credential);
    auto r = run_realtime_session(rig.ioc, rig.in, plain_endpoint(server));
    ASSERT_FALSE(r.ok()) << credential;
    EXPECT_EQ(r.error().message(), "invalid input: invalid API key for realtime auth");
    // Gives a connection that had been started by mistake time to be counted.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.connections(), 0);
  }
}

TEST(RealtimeSession, CredentialWithATabConnects) {
  // A tab is legal inside a header value.
  RealtimeStandIn server({});
  Rig rig("gpt-4o-transcribe", "sk-a\tb");
  auto f = rig.start(plain_endpoint(server));
  ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return !server.messages().empty(); }, 30s));
  rig.tx->send();
  EXPECT_EQ(end_of(f), SessionEnd::Stopped);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Optional tells a missing header from an empty one.
  std::optional<std::string> auth;
  for (const auto& [k, v] : requests[0].headers) {
    if (k == "Authorization") auth = v;
  }
  EXPECT_EQ(auth, "Bearer sk-a\tb");
}

TEST(RealtimeSession, AppendsEverySixtyMillisecondsAsWirePcm) {
  RealtimeStandIn server({});
  Rig rig;
  auto f = rig.start(plain_endpoint(server));
  ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return !server.messages().empty(); }, 30s));
  for (int i = 0; i < 12; ++i) {
    rig.feed(0.25f);
    std::this_thread::sleep_for(60ms);
  }
  // Counts 16-bit samples over the append messages so far. Audio that does not decode counts as
  // none, so the wait below would run out instead of passing.
  auto sent_samples = [&] {
    std::size_t n = 0;
    for (const auto& m : server.messages()) {
      const auto j = Json::parse(m.text);
      if (j["type"] == "input_audio_buffer.append") {
        n += base64_decode(j["audio"].get<std::string>()).bytes.value_or("").size() / 2;
      }
    }
    return n;
  };
  // Waits for the full 12 x 1440 = 17280 samples before the stop, which could otherwise cut off
  // audio still in the buffer.
  ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return sent_samples() >= 12u * 1440u; }, 30s));
  rig.tx->send();
  EXPECT_EQ(end_of(f), SessionEnd::Stopped);

  const auto msgs = server.messages();
  std::vector<double> gaps;
  std::size_t samples = 0;
  // Starts at 1 because message 0 is the session configuration; what follows must be appends only.
  for (std::size_t i = 1; i < msgs.size(); ++i) {
    const auto j = Json::parse(msgs[i].text);
    ASSERT_EQ(j["type"], "input_audio_buffer.append");
    const auto pcm = base64_decode(j["audio"].get<std::string>()).bytes;
    ASSERT_TRUE(pcm.has_value() && !pcm->empty() && pcm->size() % 2 == 0);
    // Joins the low byte and then the high byte, as the wire is little-endian. The casts to
    // unsigned char prevent sign extension: FF 1F gives 0x1FFF, or 8191.
    const auto v = static_cast<std::int16_t>(static_cast<unsigned char>((*pcm)[0]) |
                                             (static_cast<unsigned char>((*pcm)[1]) << 8));
    EXPECT_EQ(v, 8191);  // 0.25 x 32767, truncated
    samples += pcm->size() / 2;
    // The gap between the configuration and the first append says nothing about the pace, so it is
    // left out.
    if (i > 1)
      gaps.push_back(
          std::chrono::duration<double, std::milli>(msgs[i].at - msgs[i - 1].at).count());
  }
  EXPECT_EQ(samples, 12u * 1440u);  // every fed sample at 24 kHz
  std::sort(gaps.begin(), gaps.end());
  ASSERT_FALSE(gaps.empty());
  // The median is compared, so a few late ticks on a busy machine do not fail the test.
  EXPECT_NEAR(gaps[gaps.size() / 2], 60.0, 20.0);
  // Ten, not twelve, because two blocks may be drained by one tick and then share a level event.
  EXPECT_GE(rig.app.events().size(), 10u);  // the level events
}

TEST(RealtimeSession, ManualModeCommitsOnceAfterTenQuietTicks) {
  RealtimeStandIn server({});
  Rig rig("gpt-realtime-whisper");
  auto f = rig.start(plain_endpoint(server));
  ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return !server.messages().empty(); }, 30s));
  for (int i = 0; i < 4; ++i) {
    rig.feed(0.2f);
    std::this_thread::sleep_for(60ms);
  }
  // Twenty quiet ticks, counted by their level events: each silent block is taken by a tick.
  const auto levels = [&] {
    std::size_t n = 0;
    for (const auto& e : rig.app.events()) n += e.name == "audio:r:level" ? 1 : 0;
    return n;
  };
  // Twice the ten quiet ticks that bring a commit, so a second commit for the same pause would
  // have time to appear.
  for (int i = 0; i < 20; ++i) {
    // Waiting for a new level before feeding again keeps one block to one tick; blocks fed on a
    // fixed delay could merge and leave fewer quiet ticks than planned.
    const auto before = levels();
    rig.feed(0.0f);
    ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return levels() > before; }, 30s));
  }
  rig.tx->send();
  EXPECT_EQ(end_of(f), SessionEnd::Stopped);
  const auto all = texts(server);
  // In this mode the configuration asks for no turn detection by the service, so the commit has to
  // come from the session.
  EXPECT_EQ(all[0].find("turn_detection"), std::string::npos);
  EXPECT_EQ(std::count(all.begin(), all.end(), commit_text()), 1);
}

TEST(RealtimeSession, ScriptedTranscriptReachesThePageAndServiceCloseIsConnectionLost) {
  RealtimeStandIn server({});
  Rig rig;
  auto f = rig.start(plain_endpoint(server));
  ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return !server.messages().empty(); }, 30s));
  // Six loud blocks give the speech gate enough ticks to let a two-word final through; without
  // them the transcript would be dropped.
  for (int i = 0; i < 6; ++i) {
    rig.feed(0.2f);
    std::this_thread::sleep_for(60ms);
  }
  server.send_text(R"({"type":"input_audio_buffer.speech_started","item_id":"A"})");
  server.send_text(
      R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"A","transcript":"hello there"})");
  // An accepted final sets the flag, so the server closes only after the transcript has been
  // handled.
  ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return rig.connected.load(); }, 30s));
  server.close_newest();
  EXPECT_EQ(end_of(f), SessionEnd::ConnectionLost);
  bool seen = false;
  for (const auto& e : rig.app.events()) {
    if (e.name == "stt:r:transcript") {
      EXPECT_EQ(e.payload.dump(), R"({"text":"hello there","itemId":"A","final":true})");
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

TEST(RealtimeSession, DeviceFailureEndsTheSession) {
  RealtimeStandIn server({});
  Rig rig;
  // Raised before the session starts, so the session must notice it before it connects. It returns
  // by itself, and the test can call it directly without a second thread.
  rig.device->store(true);
  auto r = run_realtime_session(rig.ioc, rig.in, plain_endpoint(server));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, SessionEnd::DeviceLost);
  EXPECT_EQ(server.connections(), 0);
}

// A CA and a leaf for "localhost", made with the openssl program.
struct TestPki {
  std::filesystem::path dir;
  TestPki() {
    // The process id in the name keeps test programs running at the same time out of each other's
    // keys.
    dir = std::filesystem::temp_directory_path() / ("bml-rt-pki-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    // The steps are chained with &&, so one failure makes the whole command fail and ok false. The
    // leaf names localhost as a DNS name and holds no IP address; other.pem is a self-signed
    // certificate that did not sign the leaf.
    const std::string cmd =
        "cd '" + d +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA "
        "-keyout ca.key -out ca.pem 2>/dev/null && openssl req -newkey rsa:2048 -nodes "
        "-subj /CN=localhost -keyout leaf.key -out leaf.csr 2>/dev/null && printf "
        "'subjectAltName=DNS:localhost\\n' > ext && openssl x509 -req -in leaf.csr -CA ca.pem "
        "-CAkey ca.key -CAcreateserial -days 2 -extfile ext -out leaf.pem 2>/dev/null && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Other -keyout o.key "
        "-out other.pem 2>/dev/null";
    ok = std::system(cmd.c_str()) == 0;
  }
  ~TestPki() { std::filesystem::remove_all(dir); }
  std::string file(const char* n) const { return (dir / n).string(); }
  bool ok = false;
};

TEST(RealtimeSession, TlsTrustsOnlyTheGivenCaForTheRightHost) {
  TestPki pki;
  ASSERT_TRUE(pki.ok);
  RealtimeStandIn server(
      {RealtimeStandIn::Mode::Accept, true, pki.file("leaf.pem"), pki.file("leaf.key")});
  auto ep = [&](std::string host, std::string ca) {
    RealtimeEndpoint e;
    e.host = std::move(host);
    e.port = std::to_string(server.port());
    e.ca_file = std::move(ca);
    // Bounds the two cases that must fail, well inside the 30 s that end_of waits.
    e.connect_deadline = 3s;
    return e;
  };
  struct Case {
    RealtimeEndpoint ep;
    SessionEnd want;
  } cases[] = {
      {ep("localhost", pki.file("other.pem")), SessionEnd::ConnectionLost},  // untrusted
      {ep("127.0.0.1", pki.file("ca.pem")), SessionEnd::ConnectionLost},     // wrong name
      {ep("localhost", pki.file("ca.pem")), SessionEnd::Stopped},
  };
  for (const auto& c : cases) {
    Rig rig;
    // One server serves all three cases and keeps its messages, so a case has to look for growth,
    // not for a list that is not empty.
    const auto before = server.messages().size();
    auto f = rig.start(c.ep);
    // The stop is sent in the accepted case alone; the refused ones have to end by themselves, or
    // end_of reports a failure.
    if (c.want == SessionEnd::Stopped) {
      ASSERT_TRUE(
          RealtimeStandIn::wait_for([&] { return server.messages().size() > before; }, 30s));
      rig.tx->send();
    }
    EXPECT_EQ(end_of(f), c.want) << c.ep.host << " " << c.ep.ca_file;
  }
}

TEST(RealtimeSession, ServerThatStopsReadingIsConnectionLostAtTheSendLimit) {
  RealtimeStandIn server({});
  Rig rig;
  auto ep = plain_endpoint(server);
  ep.send_limit = 300ms;
  auto f = rig.start(ep);
  ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return !server.messages().empty(); }, 30s));
  server.set_reading(false);
  std::this_thread::sleep_for(50ms);
  // Without the send limit the blocked send would never end.
  for (int i = 0; i < 200 && f.wait_for(0ms) != std::future_status::ready; ++i) {
    // One second of audio becomes 24000 samples, 48000 bytes of PCM and 64000 characters of base64
    // per round, which soon fills the socket buffers once the server has stopped reading.
    rig.feed(0.1f, 48000);  // a second of audio per tick
    std::this_thread::sleep_for(60ms);
  }
  EXPECT_EQ(end_of(f), SessionEnd::ConnectionLost);
}

}  // namespace
}  // namespace bml::audio

namespace bml::audio {
namespace {

TEST(RealtimeSession, StopDuringASendThatCannotFinishEndsAtOnce) {
  RealtimeStandIn server({});
  Rig rig;
  auto ep = plain_endpoint(server);
  ep.send_limit = 600s;
  auto f = rig.start(ep);
  ASSERT_TRUE(RealtimeStandIn::wait_for([&] { return !server.messages().empty(); }, 30s));
  server.set_reading(false);
  std::this_thread::sleep_for(50ms);
  // Fill the connection until the session's tick stops draining the buffer (a send blocks).
  for (int i = 0; i < 150; ++i) {
    rig.feed(0.1f, 48000);
    std::this_thread::sleep_for(60ms);
    // The session drains the buffer on its ticks, so samples left after 60 ms suggest that a send
    // is holding it up. The first rounds are passed over to let the connection fill, and take()
    // also empties what was found.
    if (i > 10 && !rig.buffer->take().empty()) break;
  }
  std::this_thread::sleep_for(200ms);
  // The send limit is far above the cap of end_of: only the stop ends the blocked send in time.
  rig.tx->send();
  EXPECT_EQ(end_of(f), SessionEnd::Stopped);
}

}  // namespace
}  // namespace bml::audio
