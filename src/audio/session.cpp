#include "audio/session.h"

#include <system_error>
#include <thread>
#include <utility>

#include "audio/capture_loop.h"
#include "audio/devices.h"
#include "audio/realtime_supervisor.h"
#include "audio/stop_channel.h"
#include "base/event_sink.h"
#include "base/events.h"
#include "base/json.h"
#include "store/secrets.h"
#include "store/setting_keys.h"
#include "store/settings.h"
#include "util/thread_entry.h"
#include "util/thread_name.h"

namespace bml::audio {

namespace {

// A run's thread and its stop sender.
class RunThread final : public AudioSession {
 public:
  RunThread(StopSender tx, std::thread thread) : tx_(std::move(tx)), thread_(std::move(thread)) {}
  ~RunThread() override {
    // Dropped without a stop: the closed channel ends the thread at its next poll; nobody
    // waits for it.
    if (thread_.joinable()) {
      tx_.close();
      thread_.detach();
    }
  }

  void stop_and_join() override {
    tx_.send();
    if (thread_.joinable()) thread_.join();
  }

 private:
  StopSender tx_;
  std::thread thread_;
};

// An exception that escapes the run's body ends that run only: its end events still follow.
template <typename Body>
Result<std::unique_ptr<AudioSession>> start_thread(EventSink& app, std::string run_id, Body body) {
  auto [tx, rx] = make_stop_channel();
  try {
    std::thread t(
        [&app, run_id = std::move(run_id), body = std::move(body), rx = std::move(rx)]() mutable {
          name_this_thread("bml-audio-run");
          if (auto escaped = catch_escaped([&] { body(std::move(rx)); })) {
            log_escaped_exception("audio run", *escaped);
            app.emit(events::with_id(events::kSttError, run_id),
                     Json(AppError::io("audio run failed: " + *escaped).message()));
            app.emit(events::with_id(events::kSttStopped, run_id), Json(nullptr));
          }
        });
    return std::unique_ptr<AudioSession>(std::make_unique<RunThread>(std::move(tx), std::move(t)));
  } catch (const std::system_error& e) {
    return AppError::io(std::string("cannot start the audio thread: ") + e.what());
  }
}

}  // namespace

std::unique_ptr<AudioSession> exchange_audio_run(AppState& state, std::string run_id,
                                                 std::unique_ptr<AudioSession> next) {
  if (!next) return state.runs.audio.take().run;
  return state.runs.audio.put(std::move(run_id), std::move(next)).run;
}

void stop_audio_session(std::unique_ptr<AudioSession> session) {
  if (session) session->stop_and_join();
}

bool read_clean_up_flag(AppState& state) {
  auto db = state.db.lock();
  return store::read_plain_setting(*db, setting_keys::kFeatureDsp) ==
         std::optional<std::string>("true");
}

Result<RealtimePlan> prepare_realtime(AppState& state, const AudioStartArgs& args) {
  std::optional<std::string> provider, model, language;
  {
    auto db = state.db.lock();
    provider = store::read_plain_setting(*db, setting_keys::kProvider);
    model = store::read_plain_setting(*db, setting_keys::kModelStt);
    language = store::read_plain_setting(*db, setting_keys::kLanguage);
  }
  // The row is read under the database lock and decrypted after it is released. This runs on
  // the main thread, so a value that needs a first fetch of the master key is left to the
  // run's thread.
  std::optional<std::string> stored;
  {
    auto db = state.db.lock();
    stored = store::read_secret_value(*db, setting_keys::kApiKey);
  }
  std::optional<std::string> key;
  std::optional<std::string> sealed;
  if (stored && store::needs_master_key_fetch(*state.master_key, *stored)) {
    sealed = std::move(stored);
  } else if (stored) {
    auto plain = store::decrypt_secret(*state.master_key, *stored);
    if (!plain.ok()) return plain.error();
    key = std::move(plain).value();
  }

  RealtimePlan plan;
  // The default model transcribes chunks only; it, like a missing or empty row, means this one.
  plan.model = (!model || model->empty() || *model == setting_keys::kModelSttDefault)
                   ? "gpt-4o-transcribe"
                   : *model;
  if (provider.value_or(std::string(setting_keys::kProviderDefault)) !=
      setting_keys::kProviderDefault) {
    return AppError::invalid("Realtime transcription requires the OpenAI provider");
  }
  if (key) {
    plan.credentials = DirectCredentials{std::move(*key), {}, nullptr};
  } else if (sealed) {
    plan.credentials = DirectCredentials{{}, std::move(*sealed), state.master_key};
  } else if (args.realtime_base_url && args.realtime_token) {
    plan.credentials =
        ServiceCredentials{*args.realtime_base_url, *args.realtime_token, args.realtime_version};
  } else {
    return AppError::invalid("No credentials for realtime transcription");
  }
  plan.language = std::move(language);
  plan.system = is_system_source(args.source.value_or("system"));
  return plan;
}

Status start_audio_session(AppState& state, EventSink& app, const AudioStartArgs& args) {
  // The old run is completely ended (its "stopped" sent) before anything of the new one.
  stop_audio_session(exchange_audio_run(state, {}, nullptr));

  const bool clean_up = read_clean_up_flag(state);

  auto run = [&]() -> Result<std::unique_ptr<AudioSession>> {
    if (args.mode && *args.mode == "realtime") {
      auto plan = prepare_realtime(state, args);
      if (!plan.ok()) return plan.error();
      RealtimeRunParams params;
      params.run_id = args.run_id;
      params.model = std::move(plan->model);
      params.device_name = args.device_name;
      params.credentials = std::move(plan->credentials);
      params.language = std::move(plan->language);
      params.system = plan->system;
      params.clean_up = clean_up;
      return start_thread(
          app, args.run_id,
          [&app, &state, params = std::move(params), backend = current_backend()](StopReceiver rx) {
            run_realtime_thread(app, &state, params, std::move(rx), *backend);
          });
    }
    CaptureParams params;
    params.run_id = args.run_id;
    params.device_name = args.device_name;
    params.chunk_ms = args.chunk_ms.value_or(4000);
    params.system = is_system_source(args.source.value_or("microphone"));
    params.clean_up = clean_up;
    return start_thread(
        app, args.run_id,
        [&app, params = std::move(params), backend = current_backend()](StopReceiver rx) {
          StopTicker ticks(std::move(rx));
          run_capture_loop(params, app, *backend, ticks);
        });
  }();
  if (!run.ok()) return run.error();
  // Another run stored meanwhile is let go without a wait; its closed channel ends it.
  exchange_audio_run(state, args.run_id, std::move(run).value());
  return ok_status();
}

}  // namespace bml::audio
