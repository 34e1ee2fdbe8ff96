/*
 * Answers capture queries and opens capture streams through two kinds of libpulse loop. A query
 * builds a QueryConnection on the stack, which connects and runs its operations by iterating a
 * plain main loop on the calling thread. A stream owns a threaded main loop instead: open()
 * connects the context and then the stream under the loop's lock, and afterwards the loop's thread
 * delivers data and reports at most one loss. Both kinds wait in short steps, so the deadline or
 * stop of a ServerWait ends them even when the server says nothing.
 */
#include "platform/linux/pulse_audio_backend.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <utility>

namespace bml::platform {

namespace {

// The longest a wait sleeps before it looks at the deadline and the stop again.
constexpr auto kWaitStep = std::chrono::milliseconds(50);
// Fragments of about 20 ms keep the capture latency low without waking up too often.
constexpr std::uint32_t kFragmentMs = 20;

constexpr const char* kClientName = "audio capture";

// Why a wait ended without an answer.
enum class WaitEnd { Answered, Failed, TimedOut, Stopped };

// Any value but Stopped reads as a server that does not answer, so callers rule out Failed before
// they come here.
AppError wait_error(WaitEnd end) {
  if (end == WaitEnd::Stopped) return AppError::io(std::string(kServerWaitStoppedText));
  return backend_error(kServerNotAnsweringText);
}

// One blocking query connection: a plain main loop iterated by the calling thread in short
// steps, so that the deadline and the stop of `wait` are seen while the server is silent.
class QueryConnection {
 public:
  // Keeps a reference to `wait`, which must outlive the connection. If the loop cannot be created
  // ctx_ stays null, and connect() turns that into PA_ERR_INTERNAL.
  explicit QueryConnection(const ServerWait& wait) : wait_(wait), loop_(pa_mainloop_new()) {
    if (loop_) ctx_ = pa_context_new(pa_mainloop_get_api(loop_), kClientName);
  }
  ~QueryConnection() {
    // The context goes before the loop, because it was built on the loop's API and still uses it
    // while disconnecting.
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  QueryConnection(const QueryConnection&) = delete;
  QueryConnection& operator=(const QueryConnection&) = delete;

  // 0 on success, else the libpulse error code (PA_ERR_TIMEOUT when the wait gave up).
  int connect() {
    if (!ctx_) return PA_ERR_INTERNAL;
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return pa_context_errno(ctx_);
    }
    // The state changes only while step() dispatches events, so each turn looks at it first and
    // then iterates the loop.
    while (true) {
      const auto st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_READY) return 0;
      if (!PA_CONTEXT_IS_GOOD(st)) {
        const int e = pa_context_errno(ctx_);
        // A failed context may carry no error code, and passing on that 0 would read as success.
        return e ? e : PA_ERR_CONNECTIONREFUSED;
      }
      if (!step()) return PA_ERR_TIMEOUT;
    }
  }

  // Runs the loop until `op` is done; false on a failed connection or when the wait gave up.
  bool wait(pa_operation* op) {
    // libpulse returns null when it could not start the operation; error() then holds the reason.
    if (!op) return false;
    bool ok = true;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)) || !step()) {
        ok = false;
        break;
      }
    }
    // A lost connection cancels the operation, which then is no longer running but not done
    // either, so leaving the loop alone does not prove success.
    if (pa_operation_get_state(op) != PA_OPERATION_DONE) ok = false;
    // Drops the reference the query call handed out; the caller must not use `op` after this.
    pa_operation_unref(op);
    return ok;
  }

  int error() const { return ctx_ ? pa_context_errno(ctx_) : PA_ERR_INTERNAL; }
  // TimedOut or Stopped when the wait gave up, else Failed.
  WaitEnd end() const { return end_; }
  // The refusal of a failed connect or query.
  AppError failure(int code) const {
    // A wait that gave up takes precedence over `code`: a deadline that passes during connect()
    // comes with PA_ERR_TIMEOUT, yet is reported with the not-answering text and not as a number.
    if (end_ != WaitEnd::Failed) return wait_error(end_);
    return backend_error(std::to_string(code));
  }
  pa_context* ctx() { return ctx_; }

 private:
  // One turn of the main loop: prepare with a bounded timeout, poll, dispatch, in the order
  // libpulse requires. It returns false both when the wait gives up and when the loop itself
  // fails, but only giving up changes end_.
  bool step() {
    // Looked at before the deadline, so a wait that is both stopped and expired reports Stopped,
    // as wait_ready() does too.
    if (wait_.stop_requested()) {
      end_ = WaitEnd::Stopped;
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        wait_.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      end_ = WaitEnd::TimedOut;
      return false;
    }
    // Sleeps for the time left or one step, whichever is shorter: with 120 ms left and a silent
    // server, the slices are about 50, 50 and 20 ms. The timeout is passed in microseconds, so a
    // full step goes in as 50000.
    const auto slice = std::min<std::chrono::microseconds>(left, kWaitStep);
    if (pa_mainloop_prepare(loop_, static_cast<int>(slice.count())) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
  }

  const ServerWait& wait_;
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  // Stays Failed unless step() gives up, which is how callers tell a refusal from a silent server
  // or a stop.
  WaitEnd end_ = WaitEnd::Failed;
};

struct ServerNames {
  std::string default_source;
  std::string default_sink;
};

// The callback runs inside wait(), on this thread, and copies the names because libpulse's strings
// are valid only during the call. A name the server does not give stays empty, and the callers
// test for that.
bool server_names(QueryConnection& c, ServerNames& out) {
  auto cb = [](pa_context*, const pa_server_info* info, void* user) {
    auto* names = static_cast<ServerNames*>(user);
    if (info && info->default_source_name) names->default_source = info->default_source_name;
    if (info && info->default_sink_name) names->default_sink = info->default_sink_name;
  };
  return c.wait(pa_context_get_server_info(c.ctx(), cb, &out));
}

// `found` is set only when the server sent the source's details, so a default `spec` is not
// mistaken for an answer.
struct SourceQuery {
  bool found = false;
  pa_sample_spec spec{};
};

// One capture stream with a loop thread of its own. open() may fail at any step and leave later
// members null; the destructor releases whatever was made.
class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(InputCallbacks callbacks) : callbacks_(std::move(callbacks)) {}

  // The callbacks are detached before disconnecting, so closing a stream is not reported as a
  // loss. The lock must be released before the loop is stopped, since stopping joins the loop's
  // thread and that thread needs the lock to finish. For the same reason a stream must not be
  // destroyed from inside its own callbacks.
  ~PulseInputStream() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  Status open(const std::string& id, const InputConfig& config, bool follow_default,
              const ServerWait& wait) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return backend_error("cannot create the audio main loop");
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
    if (!ctx_) return backend_error("cannot create the audio context");
    // Set before the loop's thread starts, so no state change is missed and no lock is needed yet.
    pa_context_set_state_callback(ctx_, &PulseInputStream::on_context_state, this);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      return backend_error("cannot start the audio main loop");
    }
    // The loop's thread is running from here on, so libpulse calls on its objects need the lock.
    // It is held until open() returns, except while wait_ready() sleeps.
    Lock lock(loop_);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return backend_error(pa_strerror(pa_context_errno(ctx_)));
    }
    // A stream can be connected only on a context that is ready.
    if (auto end =
            wait_ready([this] { return pa_context_get_state(ctx_); }, PA_CONTEXT_READY, wait);
        end != WaitEnd::Answered) {
      if (end != WaitEnd::Failed) return wait_error(end);
      return backend_error(pa_strerror(pa_context_errno(ctx_)));
    }

    // Native-endian 32-bit float, which matches the only format open_input() lets through.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.sample_rate,
                        static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec))
      return AppError::io(std::string(kStreamConfigUnsupportedText));
    stream_ = pa_stream_new(ctx_, "capture", &spec, nullptr);
    if (!stream_) return backend_error(pa_strerror(pa_context_errno(ctx_)));
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_stream_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);

    pa_buffer_attr attr;
    // The value -1 leaves a field to the server. Recording is governed by maxlength and fragsize;
    // the three fields set together below matter to playback only.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // For example, 48000 Hz with 2 channels has frames of 8 bytes, so 20 ms is 960 frames or 7680
    // bytes.
    attr.fragsize =
        static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * PA_USEC_PER_MSEC, &spec));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    // A named source must never be swapped for another one behind the user's back: with
    // DONT_MOVE its removal kills the stream, which is the loss signal.
    if (!follow_default) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    // A null name asks for the server's default source, so `id` is ignored when following the
    // default, and the server stays free to move the stream.
    if (pa_stream_connect_record(stream_, follow_default ? nullptr : id.c_str(), &attr, flags) <
        0) {
      return connect_error();
    }
    if (auto end =
            wait_ready([this] { return pa_stream_get_state(stream_); }, PA_STREAM_READY, wait);
        end != WaitEnd::Answered) {
      if (end != WaitEnd::Failed) return wait_error(end);
      return connect_error();
    }
    // Until now failures were returned by open(); from here on they go to callbacks_.error. The
    // flag is written under the lock that the loop's thread holds while it runs callbacks, so it
    // need not be atomic.
    ready_ = true;
    return ok_status();
  }

 private:
  struct Lock {
    explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };

  // Called with the loop locked; waits for `good` until a failure state, the deadline or the
  // stop. A timer wakes the wait every step, since nothing else does while the server is silent.
  template <typename Get, typename State>
  WaitEnd wait_ready(Get get, State good, const ServerWait& wait) {
    auto* api = pa_threaded_mainloop_get_api(loop_);
    auto next_step = [] {
      timeval tv;
      pa_timeval_add(pa_gettimeofday(&tv),
                     std::chrono::duration_cast<std::chrono::microseconds>(kWaitStep).count());
      return tv;
    };
    timeval tv = next_step();
    pa_time_event* timer = api->time_new(
        api, &tv,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
          // Runs on the loop's thread and only wakes the waiter, which then looks at the stop and
          // the deadline itself.
          pa_threaded_mainloop_signal(static_cast<PulseInputStream*>(user)->loop_, 0);
        },
        this);
    WaitEnd end = WaitEnd::Failed;
    while (true) {
      // The state is read under the lock before each sleep, so a change that has already happened
      // is not waited for, and a wake-up by the timer simply goes round again.
      const auto st = get();
      if (st == good) {
        end = WaitEnd::Answered;
        break;
      }
      if (is_bad(st)) break;
      if (wait.stop_requested()) {
        end = WaitEnd::Stopped;
        break;
      }
      if (wait.expired()) {
        end = WaitEnd::TimedOut;
        break;
      }
      // The timer fires once at an absolute time, so it is set to now plus one step before each
      // sleep.
      tv = next_step();
      api->time_restart(timer, &tv);
      // Gives up the lock while asleep, which lets the loop's thread run the callbacks that signal
      // it, and holds it again on return.
      pa_threaded_mainloop_wait(loop_);
    }
    api->time_free(timer);
    return end;
  }
  // These macros count an unconnected object as bad, so wait_ready() works only after the matching
  // connect call.
  static bool is_bad(pa_context_state_t st) { return !PA_CONTEXT_IS_GOOD(st); }
  static bool is_bad(pa_stream_state_t st) { return !PA_STREAM_IS_GOOD(st); }

  // Sorts the context's last error into a device that is gone, a format that is refused, or
  // anything else. The code belongs to the whole context, so read it before another libpulse call
  // can replace it.
  AppError connect_error() {
    const int e = pa_context_errno(ctx_);
    if (e == PA_ERR_NOENTITY || e == PA_ERR_KILLED)
      return AppError::io(std::string(kDeviceGoneText));
    if (e == PA_ERR_NOTSUPPORTED || e == PA_ERR_INVALID) {
      return AppError::io(std::string(kStreamConfigUnsupportedText));
    }
    return backend_error(pa_strerror(e));
  }

  // A lost server can fail both the stream and its context, and the exchange lets only the first
  // report through. ready_ is tested first, so a failure during open() does not use up that one
  // report.
  void fail_once() {
    if (ready_ && !failed_.exchange(true) && callbacks_.error) callbacks_.error();
  }

  // Runs on the loop's thread with its lock held. It signals on good states as well as bad ones,
  // because wait_ready() judges the new state for itself.
  static void on_context_state(pa_context* c, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) self->fail_once();
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_stream_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) self->fail_once();
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  // Drains everything readable, whatever length was announced. The data callback runs on the
  // loop's thread, so a slow one holds up the stream's other events.
  static void on_read(pa_stream* s, std::size_t, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // Peeking does not consume: `data` points into libpulse's buffer and is valid until the drop
      // below.
      if (pa_stream_peek(s, &data, &bytes) < 0) {
        self->fail_once();
        return;
      }
      // Zero bytes means the buffer is empty and there is nothing to drop. A hole differs in
      // having a length but no data.
      if (bytes == 0) return;
      // A hole (data null) is audio the server lost; nothing is delivered for it.
      if (data && self->callbacks_.data) self->callbacks_.data(data, bytes);
      // Holes must be dropped too, or the next peek would return the same one again.
      pa_stream_drop(s);
    }
  }

  InputCallbacks callbacks_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;    // guarded by the loop's lock
  pa_stream* stream_ = nullptr;  // guarded by the loop's lock
  bool ready_ = false;           // written before any failure can be reported for the stream
  std::atomic<bool> failed_{false};
};

// Has no fields: each query or stream makes its own connection, so a stalled call does not hold up
// another through shared state.
class PulseAudioBackend final : public AudioBackend {
 public:
  Result<std::vector<AudioSource>> sources(const ServerWait& wait) override {
    QueryConnection c(wait);
    if (int e = c.connect(); e != 0) return c.failure(e);
    struct Collect {
      std::vector<AudioSource> list;
    } out;
    // Called once for each source and then a last time with `eol` set and no details. The strings
    // are copied because they last only for the call.
    auto cb = [](pa_context*, const pa_source_info* info, int eol, void* user) {
      if (eol || !info) return;
      auto* collect = static_cast<Collect*>(user);
      AudioSource s;
      s.id = info->name ? info->name : "";
      if (info->description) s.name = std::string(info->description);
      // Ordinary inputs have no sink to monitor and carry PA_INVALID_INDEX here.
      s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
      if (!s.id.empty()) collect->list.push_back(std::move(s));
    };
    if (!c.wait(pa_context_get_source_info_list(c.ctx(), cb, &out))) return c.failure(c.error());
    return std::move(out.list);
  }

  Result<std::string> default_source(const ServerWait& wait) override {
    QueryConnection c(wait);
    if (int e = c.connect(); e != 0) return c.failure(e);
    ServerNames names;
    if (!server_names(c, names)) return c.failure(c.error());
    // The server may answer without naming a source; that is an error here, not an empty id.
    if (names.default_source.empty()) return backend_error("no default source");
    return names.default_source;
  }

  // Makes two round trips on one connection: the server info names the default sink, and that
  // sink's details name its monitor source. A failure, timeout or stop at either one gives
  // nullopt, with no reason attached.
  std::optional<std::string> default_output_monitor(const ServerWait& wait) override {
    QueryConnection c(wait);
    if (c.connect() != 0) return std::nullopt;
    ServerNames names;
    if (!server_names(c, names) || names.default_sink.empty()) return std::nullopt;
    std::optional<std::string> monitor;
    auto cb = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
      if (eol || !info || !info->monitor_source_name) return;
      *static_cast<std::optional<std::string>*>(user) = info->monitor_source_name;
    };
    if (!c.wait(
            pa_context_get_sink_info_by_name(c.ctx(), names.default_sink.c_str(), cb, &monitor)))
      return std::nullopt;
    return monitor;
  }

  Result<InputConfig> input_config(const std::string& id, const ServerWait& wait) override {
    QueryConnection c(wait);
    if (int e = c.connect(); e != 0) {
      if (c.end() != WaitEnd::Failed) return wait_error(c.end());
      return backend_error(pa_strerror(e));
    }
    SourceQuery q;
    auto cb = [](pa_context*, const pa_source_info* info, int eol, void* user) {
      if (eol || !info) return;
      auto* query = static_cast<SourceQuery*>(user);
      query->found = true;
      query->spec = info->sample_spec;
    };
    const bool done = c.wait(pa_context_get_source_info_by_name(c.ctx(), id.c_str(), cb, &q));
    // `found` decides before `done`: once the details have arrived they are used, even if the wait
    // gave up afterwards. Without them, giving up is reported ahead of the server's own error.
    if (!q.found) {
      if (c.end() != WaitEnd::Failed) return wait_error(c.end());
      // A lookup that finished without details found no such source, so it counts as gone just
      // like PA_ERR_NOENTITY.
      if (c.error() == PA_ERR_NOENTITY || done) return AppError::io(std::string(kDeviceGoneText));
      return backend_error(pa_strerror(c.error()));
    }
    if (!pa_sample_spec_valid(&q.spec))
      return AppError::io(std::string(kStreamTypeUnsupportedText));
    // Streams are asked for 32-bit float at the source's own rate and channels; the server
    // converts from whatever the source holds.
    return InputConfig{q.spec.rate, q.spec.channels, SampleFormat::F32};
  }

  Result<std::unique_ptr<InputStream>> open_input(const std::string& id, const InputConfig& config,
                                                  bool follow_default, InputCallbacks callbacks,
                                                  const ServerWait& wait) override {
    // open() always asks for float samples, so another format is refused before any connection is
    // made.
    if (config.format != SampleFormat::F32) {
      return AppError::io(std::string(kStreamConfigUnsupportedText));
    }
    auto stream = std::make_unique<PulseInputStream>(std::move(callbacks));
    // On failure `stream` goes out of scope, and its destructor stops the loop's thread and closes
    // whatever was opened.
    if (auto st = stream->open(id, config, follow_default, wait); !st.ok()) return st.error();
    return std::unique_ptr<InputStream>(std::move(stream));
  }
};

}  // namespace

std::shared_ptr<AudioBackend> make_pulse_audio_backend() {
  return std::make_shared<PulseAudioBackend>();
}

}  // namespace bml::platform
