// What an input stream shares with the consumer of a run: the mono sample buffer the data
// callbacks append to and the consumer drains, and the flag the error callback raises. Both
// are reference-counted, so whichever side lets go last frees them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace bml::audio {

struct SampleStore {
  std::mutex mu;
  std::vector<float> samples;  // guarded by mu; mono, stream rate, arrival order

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
