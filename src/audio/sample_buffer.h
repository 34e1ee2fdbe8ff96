// What an input stream shares with the consumer of a run: the mono sample buffer the data
// callbacks append to and the consumer drains, and the flag the error callback raises. Both
// are reference-counted, so whichever side lets go last frees them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace bml::audio {

struct SampleStore {
  SampleStore() = default;
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;
  ~SampleStore();  // reports to standard error what the limit dropped, if anything

  std::mutex mu;
  std::vector<float> samples;  // guarded by mu; mono, stream rate, arrival order
  // Guarded by mu. The most samples it holds while nobody drains it: beyond it the oldest go,
  // counted in `dropped`. Set from the stream's rate when a stream is opened into it.
  std::size_t limit = static_cast<std::size_t>(-1);
  std::uint32_t sample_rate = 0;
  std::uint64_t dropped = 0;

  // The whole content, leaving the buffer empty (an exchange, not a copy).
  std::vector<float> take() {
    std::vector<float> out;
    std::lock_guard lock(mu);
    out.swap(samples);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu);
    samples.clear();
  }
};

using SampleBuffer = std::shared_ptr<SampleStore>;
inline SampleBuffer make_sample_buffer() {
  return std::make_shared<SampleStore>();
}

// False when the stream opens; set (never cleared) when the stream fails or its device goes.
using DeviceErrorFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace bml::audio
