// A screen source for tests: a fixed monitor list and a script of frames, one per cycle (a
// cycle starts with displays()), shared by every source the factory makes. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/screen_source.h"

namespace bml::testing {

// An 8 x 8 image whose fingerprint is `bits` (white where a bit is set), for bits != 0.
inline platform::RgbaImage image_with_hash(std::uint64_t bits) {
  platform::RgbaImage img{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 255)};
  for (int k = 0; k < 64; ++k) {
    const std::uint8_t v = ((bits >> k) & 1u) != 0 ? 255 : 0;
    img.pixels[k * 4] = img.pixels[k * 4 + 1] = img.pixels[k * 4 + 2] = v;
  }
  return img;
}

struct ScreenScript {
  struct Frame {
    std::uint64_t hash = 1;
    bool fail_list = false;     // displays() fails in this cycle
    bool fail_capture = false;  // capture() fails in this cycle
  };

  std::vector<platform::Display> displays = {{0, 0, 0, 1920, 1080, true}};
  std::vector<Frame> frames = {{}};  // the last one repeats
  // Called with the cycle number at the start of each cycle (on the caller's thread).
  std::function<void(int)> on_cycle;

  int cycles() const {
    std::lock_guard lock(mu);
    return started;
  }
  std::vector<std::size_t> captured() const {
    std::lock_guard lock(mu);
    return captured_indexes;
  }

  mutable std::mutex mu;
  int started = 0;                            // guarded by mu
  std::vector<std::size_t> captured_indexes;  // guarded by mu
};

class FakeScreenSource final : public platform::ScreenSource {
 public:
  explicit FakeScreenSource(std::shared_ptr<ScreenScript> script) : s_(std::move(script)) {}

  Result<std::vector<platform::Display>> displays() override {
    int n;
    {
      std::lock_guard lock(s_->mu);
      n = s_->started++;
      frame_ = s_->frames[std::min<std::size_t>(n, s_->frames.size() - 1)];
    }
    if (s_->on_cycle) s_->on_cycle(n);
    if (frame_.fail_list) return AppError::io("server went away");
    return s_->displays;
  }

  Result<platform::RgbaImage> capture(const platform::Display& d) override {
    {
      std::lock_guard lock(s_->mu);
      for (std::size_t i = 0; i < s_->displays.size(); ++i) {
        const auto& m = s_->displays[i];
        if (m.x == d.x && m.y == d.y && m.width == d.width && m.height == d.height) {
          s_->captured_indexes.push_back(i);
        }
      }
    }
    if (frame_.fail_capture) return AppError::io("BadMatch");
    return image_with_hash(frame_.hash);
  }

 private:
  std::shared_ptr<ScreenScript> s_;
  ScreenScript::Frame frame_;
};

inline std::function<std::unique_ptr<platform::ScreenSource>()> fake_sources(
    std::shared_ptr<ScreenScript> script) {
  return [script] { return std::make_unique<FakeScreenSource>(script); };
}

}  // namespace bml::testing
