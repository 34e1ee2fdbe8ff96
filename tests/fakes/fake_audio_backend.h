// An in-memory audio-capture layer: sources, defaults and failures are set by the test; opened
// streams are recorded, and the test delivers blocks or a stream failure to the newest one.
// Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_backend.h"

namespace bml::testing {

class FakeAudioBackend final : public platform::AudioBackend {
 public:
  struct Device {
    platform::AudioSource source;
    platform::InputConfig config{48000, 1, platform::SampleFormat::F32};
  };
  struct Opened {
    std::string id;
    bool follow_default = false;
    platform::InputConfig config;
    platform::InputCallbacks callbacks;
    bool released = false;
  };

  // A source whose shown name is `name` (id "<name>-id").
  static Device device(std::string name, bool monitor = false) {
    Device d;
    d.source.id = name + "-id";
    d.source.name = std::move(name);
    d.source.monitor = monitor;
    return d;
  }

  void set_devices(std::vector<Device> devices) {
    std::lock_guard lock(mu_);
    devices_ = std::move(devices);
  }
  void set_enumeration_failure(std::optional<int> code) {
    std::lock_guard lock(mu_);
    enum_failure_ = code;
  }
  // None: the query for the default input fails.
  void set_default_source(std::optional<std::string> id) {
    std::lock_guard lock(mu_);
    default_ = std::move(id);
  }
  void set_default_output_monitor(std::optional<std::string> id) {
    std::lock_guard lock(mu_);
    monitor_ = std::move(id);
  }
  // The next `count` opens fail with `error`.
  void fail_opens(int count, AppError error) {
    std::lock_guard lock(mu_);
    open_failures_ = count;
    open_error_ = std::move(error);
  }

  Result<std::vector<platform::AudioSource>> sources(const platform::ServerWait&) override {
    std::lock_guard lock(mu_);
    if (enum_failure_) return platform::backend_error(std::to_string(*enum_failure_));
    std::vector<platform::AudioSource> out;
    for (const auto& d : devices_) out.push_back(d.source);
    return out;
  }
  Result<std::string> default_source(const platform::ServerWait&) override {
    std::lock_guard lock(mu_);
    if (!default_) return platform::backend_error("no default");
    return *default_;
  }
  std::optional<std::string> default_output_monitor(const platform::ServerWait&) override {
    std::lock_guard lock(mu_);
    return monitor_;
  }
  Result<platform::InputConfig> input_config(const std::string& id,
                                             const platform::ServerWait&) override {
    std::lock_guard lock(mu_);
    for (const auto& d : devices_) {
      if (d.source.id == id) return d.config;
    }
    return AppError::io(std::string(platform::kDeviceGoneText));
  }
  Result<std::unique_ptr<platform::InputStream>> open_input(const std::string& id,
                                                            const platform::InputConfig& config,
                                                            bool follow_default,
                                                            platform::InputCallbacks callbacks,
                                                            const platform::ServerWait&) override {
    std::lock_guard lock(mu_);
    if (open_failures_ > 0) {
      --open_failures_;
      return *open_error_;
    }
    auto opened =
        std::make_shared<Opened>(Opened{id, follow_default, config, std::move(callbacks)});
    opened_.push_back(opened);
    return std::unique_ptr<platform::InputStream>(std::make_unique<Stream>(this, opened));
  }

  // Delivers one block (bytes of the stream's format) to the newest live stream.
  template <typename Sample>
  bool deliver(const std::vector<Sample>& block) {
    auto s = newest_live();
    if (!s) return false;
    s->callbacks.data(block.data(), block.size() * sizeof(Sample));
    return true;
  }
  // The newest live stream fails (its source went away).
  bool fail_stream() {
    auto s = newest_live();
    if (!s) return false;
    s->callbacks.error();
    return true;
  }

  std::vector<Opened> opened() const {
    std::lock_guard lock(mu_);
    std::vector<Opened> out;
    for (const auto& o : opened_) out.push_back(*o);
    return out;
  }
  int live_streams() const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& o : opened_) n += o->released ? 0 : 1;
    return n;
  }

 private:
  class Stream final : public platform::InputStream {
   public:
    Stream(FakeAudioBackend* owner, std::shared_ptr<Opened> o) : owner_(owner), o_(std::move(o)) {}
    ~Stream() override {
      std::lock_guard lock(owner_->mu_);
      o_->released = true;
    }

   private:
    FakeAudioBackend* owner_;
    std::shared_ptr<Opened> o_;
  };

  std::shared_ptr<Opened> newest_live() {
    std::lock_guard lock(mu_);
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
      if (!(*it)->released) return *it;
    }
    return nullptr;
  }

  mutable std::mutex mu_;
  std::vector<Device> devices_;                  // guarded by mu_
  std::optional<int> enum_failure_;              // guarded by mu_
  std::optional<std::string> default_;           // guarded by mu_
  std::optional<std::string> monitor_;           // guarded by mu_
  int open_failures_ = 0;                        // guarded by mu_
  std::optional<AppError> open_error_;           // guarded by mu_
  std::vector<std::shared_ptr<Opened>> opened_;  // guarded by mu_
};

}  // namespace bml::testing
