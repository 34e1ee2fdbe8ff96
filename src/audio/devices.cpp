/*
 * Picks a capture source and turns its raw blocks into mono floats in a shared buffer.
 * open_input_stream runs the path: select_input_device chooses a source, the backend reports its
 * format, and a callback made for that format feeds on_input_data on each delivery. The store's
 * mutex guards the samples, limit and drop count between the delivering side and the consumer,
 * while device failure travels separately through an atomic flag. The device lists and the
 * selection share one filtered view of the sources, so a listed name can be looked up again later.
 * The backend itself is a lazily made process-wide object behind its own mutex.
 */
#include "audio/devices.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/linux/pulse_audio_backend.h"

namespace bml::audio {

const std::string_view kLoopbackGuidance =
    "System audio is captured from the monitor of an output device, and no such monitor was "
    "found. Check that the sound server (PulseAudio, or PipeWire with its PulseAudio service) is "
    "running with an output device: `pactl list short sources` lists the sources (monitors end "
    "in \".monitor\"), and your desktop's sound settings show the same devices. Pick the monitor "
    "of the output you hear the interviewer on as the Interviewer device here. (For "
    "self-practice, switch the source to Microphone.)";

namespace {

// Input-capable sources whose shown name can be read, in the platform's order.
Result<std::vector<platform::AudioSource>> visible_sources(platform::AudioBackend& backend,
                                                           const platform::ServerWait& wait) {
  auto all = backend.sources(wait);
  if (!all.ok()) return all.error();
  std::vector<platform::AudioSource> out;
  for (auto& s : *all) {
    // Callers dereference the name without a check, so a source without one must not get past this
    // filter.
    if (s.input_capable && s.name) out.push_back(std::move(s));
  }
  return out;
}

Json names_of(const std::vector<platform::AudioSource>& sources) {
  Json out = Json::array();
  for (const auto& s : sources) out.push_back(*s.name);
  return out;
}

}  // namespace

// Lowers bytes by hand, so the result does not depend on the locale and UTF-8 bytes stay as they
// are. Only the name is lowered: a marker with a capital in it would never match.
bool is_loopback_device_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::any_of(std::begin(kLoopbackNameMarkers), std::end(kLoopbackNameMarkers),
                     [&](std::string_view m) { return lower.find(m) != std::string::npos; });
}

bool is_system_source(std::string_view source) {
  return source == "loopback" || source == "computer" || source == "system";
}

bool is_loopback_source(const platform::AudioSource& source) {
  return source.monitor || (source.name && is_loopback_device_name(*source.name));
}

Result<Json> audio_input_devices(platform::AudioBackend& backend,
                                 const platform::ServerWait& wait) {
  auto sources = visible_sources(backend, wait);
  if (!sources.ok()) return sources.error();
  return names_of(*sources);
}

Result<Json> audio_output_devices(platform::AudioBackend& backend,
                                  const platform::ServerWait& wait) {
  auto sources = visible_sources(backend, wait);
  if (!sources.ok()) return sources.error();
  // Only reorders: sources that are not loopback stay in the list, after the others. Stability is
  // what keeps the platform's order in both groups.
  std::stable_partition(sources->begin(), sources->end(), is_loopback_source);
  return names_of(*sources);
}

// The two modes treat a missing name differently. System audio fails, because another source would
// record the wrong sound; the microphone falls through to the default input, and does so even when
// the sources cannot be listed.
Result<InputDevice> select_input_device(platform::AudioBackend& backend, bool system,
                                        const std::optional<std::string>& name,
                                        const platform::ServerWait& wait) {
  if (system) {
    auto sources = visible_sources(backend, wait);
    if (!sources.ok()) return sources.error();
    if (name) {
      for (const auto& s : *sources) {
        // Names may repeat; the first match in the platform's order wins.
        if (*s.name == *name) return InputDevice{s.id, false};
      }
      return AppError::not_found("audio input device \"" + *name + "\" is no longer available. " +
                                 std::string(kLoopbackGuidance));
    }
    // What the user hears is the default output: its monitor is the best guess.
    if (auto monitor = backend.default_output_monitor(wait)) {
      // The monitor is accepted only if it is also among the visible sources; otherwise the search
      // goes on to the first loopback source.
      for (const auto& s : *sources) {
        if (s.id == *monitor) return InputDevice{s.id, false};
      }
    }
    for (const auto& s : *sources) {
      if (is_loopback_source(s)) return InputDevice{s.id, false};
    }
    return AppError::unsupported(std::string(kLoopbackGuidance));
  }
  if (name) {
    if (auto sources = visible_sources(backend, wait); sources.ok()) {
      for (const auto& s : *sources) {
        if (*s.name == *name) return InputDevice{s.id, false};
      }
    }
  }
  auto id = backend.default_source(wait);
  if (!id.ok()) {
    // A silent server is told apart from a missing device: the cure differs.
    if (wait.stop_requested() || wait.expired()) return id.error();
    return AppError::io("no input audio device available");
  }
  // The one path that sets taken_by_default. A source found by name or as a monitor stays tied to
  // its id.
  return InputDevice{std::move(id).value(), true};
}

// Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
float sample_i16_to_f32(std::int16_t x) {
  return static_cast<float>(x) * (1.0f / 32768.0f);
}
// Unsigned silence sits at 32768, so the offset goes first: 0 gives -1.0, 32768 gives 0.0 and
// 65535 just under 1.0.
float sample_u16_to_f32(std::uint16_t x) {
  return static_cast<float>(static_cast<int>(x) - 32768) * (1.0f / 32768.0f);
}
float sample_f32_identity(float x) {
  return x;
}

SampleStore::~SampleStore() {
  if (dropped == 0) return;
  // A rate of zero reports 0.0 s instead of dividing by it.
  const double seconds = sample_rate > 0 ? static_cast<double>(dropped) / sample_rate : 0.0;
  std::fprintf(stderr,
               "audio capture: %llu samples (%.1f s) dropped, the oldest of a buffer nobody "
               "drained\n",
               static_cast<unsigned long long>(dropped), seconds);
}

template <typename Sample>
void on_input_data(SampleStore& store, std::span<const Sample> block, std::uint16_t channels,
                   float (*convert)(Sample)) {
  if (block.empty()) return;
  const std::size_t ch = channels == 0 ? 1 : channels;
  const float div = static_cast<float>(ch);
  // Rounds up so that a final incomplete frame counts: 5 samples in 2 channels make 3 frames, the
  // last being its one sample divided by 2.
  const std::size_t frames = (block.size() + ch - 1) / ch;
  // Held for the whole append, because the limit read below is written under the same mutex by
  // open_input_stream.
  std::lock_guard lock(store.mu);
  auto& samples = store.samples;
  const std::size_t limit = std::max<std::size_t>(store.limit, 1);
  // A block longer than the limit keeps only its newest frames.
  const std::size_t skipped = frames > limit ? frames - limit : 0;
  const std::size_t kept = frames - skipped;
  if (samples.size() + kept > limit) {
    // An eighth of the limit at least goes at once, so the kept samples move rarely.
    const std::size_t excess = samples.size() + kept - limit;
    // At 48000 Hz the limit is 2880000 samples and an eighth is 360000. A full buffer given 480
    // frames therefore loses 360000 at once, and the next 749 such blocks fit without another
    // move. As kept never exceeds the limit, the excess never exceeds what is stored.
    const std::size_t cut = std::min(samples.size(), std::max(excess, limit / 8));
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(cut));
    store.dropped += cut;
  }
  store.dropped += skipped;
  // Grown by doubling, never past the limit: reserving just the block's room instead copied
  // the whole buffer at every block while it was not drained.
  const std::size_t needed = samples.size() + kept;
  if (needed > samples.capacity()) {
    samples.reserve(std::max(needed, std::min(2 * samples.capacity(), limit)));
  }
  // Starts at a multiple of the channel count, so skipping old frames cannot shift the channels
  // against each other.
  for (std::size_t i = skipped * ch; i < block.size(); i += ch) {
    const std::size_t end = std::min(block.size(), i + ch);
    float sum = 0.0f;
    for (std::size_t j = i; j < end; ++j) sum += convert(block[j]);
    store.samples.push_back(sum / div);
  }
}

// The template's body is in this source file, so other files can link only against the sample
// types instantiated here.
template void on_input_data<std::int16_t>(SampleStore&, std::span<const std::int16_t>,
                                          std::uint16_t, float (*)(std::int16_t));
template void on_input_data<std::uint16_t>(SampleStore&, std::span<const std::uint16_t>,
                                           std::uint16_t, float (*)(std::uint16_t));
template void on_input_data<float>(SampleStore&, std::span<const float>, std::uint16_t,
                                   float (*)(float));

namespace {

template <typename Sample>
std::function<void(const void*, std::size_t)> data_callback(SampleBuffer buffer,
                                                            std::uint16_t channels,
                                                            float (*convert)(Sample)) {
  // The callback holds its own share of the buffer, which keeps the store alive for as long as the
  // callback exists. Bytes that do not fill a whole sample at the end of a block are ignored.
  return [buffer = std::move(buffer), channels, convert](const void* data, std::size_t bytes) {
    on_input_data<Sample>(
        *buffer, std::span<const Sample>(static_cast<const Sample*>(data), bytes / sizeof(Sample)),
        channels, convert);
  };
}

}  // namespace

Result<CaptureStream> open_input_stream(platform::AudioBackend& backend, bool system,
                                        const std::optional<std::string>& name, SampleBuffer buffer,
                                        const platform::ServerWait& wait) {
  auto device = select_input_device(backend, system, name, wait);
  if (!device.ok()) return device.error();
  auto config = backend.input_config(device->id, wait);
  if (!config.ok()) return config.error();
  // Shared by the error callback and the returned CaptureStream, so it stays valid whichever of
  // them goes first.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  if (config->sample_rate > 0) {
    std::lock_guard lock(buffer->mu);
    // Set before the stream is opened, so that the first delivered block already meets the right
    // limit. A rate of zero leaves the store's own limit in force.
    buffer->limit = std::size_t{config->sample_rate} * kUndrainedSeconds;
    buffer->sample_rate = config->sample_rate;
  }

  platform::InputCallbacks callbacks;
  using platform::SampleFormat;
  // The callback reads untyped bytes as the Sample type, so each case must pair the format with
  // its exact type and converter.
  switch (config->format) {
    case SampleFormat::I16:
      callbacks.data = data_callback<std::int16_t>(buffer, config->channels, sample_i16_to_f32);
      break;
    case SampleFormat::U16:
      callbacks.data = data_callback<std::uint16_t>(buffer, config->channels, sample_u16_to_f32);
      break;
    case SampleFormat::F32:
      callbacks.data = data_callback<float>(buffer, config->channels, sample_f32_identity);
      break;
    default:
      return AppError::unsupported("sample format " +
                                   std::string(platform::sample_format_name(config->format)));
  }
  callbacks.error = [flag] { flag->store(true); };
  auto stream =
      backend.open_input(device->id, *config, device->taken_by_default, std::move(callbacks), wait);
  if (!stream.ok()) return stream.error();
  return CaptureStream{std::move(stream).value(), std::move(flag), config->sample_rate};
}

Result<RealtimeCapture> open_realtime_input_stream(platform::AudioBackend& backend, bool system,
                                                   const std::optional<std::string>& name,
                                                   const platform::ServerWait& wait) {
  auto buffer = make_sample_buffer();
  // The buffer is passed as a copy of the shared handle; the stream's callback and the returned
  // RealtimeCapture then refer to the same store.
  auto capture = open_input_stream(backend, system, name, buffer, wait);
  if (!capture.ok()) return capture.error();
  return RealtimeCapture{std::move(capture).value(), std::move(buffer)};
}

namespace {

std::mutex g_backend_mu;
std::shared_ptr<platform::AudioBackend> g_backend;  // guarded by g_backend_mu; lazily made

}  // namespace

// Creation happens under the lock, so two first callers get the same backend. Each caller receives
// a shared pointer, and a run keeps its backend alive even if it is replaced meanwhile.
std::shared_ptr<platform::AudioBackend> current_backend() {
  std::lock_guard lock(g_backend_mu);
  if (!g_backend) g_backend = platform::make_pulse_audio_backend();
  return g_backend;
}

std::shared_ptr<platform::AudioBackend> replace_backend_for_testing(
    std::shared_ptr<platform::AudioBackend> backend) {
  std::lock_guard lock(g_backend_mu);
  // After the swap the parameter holds the previous backend, which is null if none was made.
  // Passing null makes the next current_backend() call create a fresh one.
  std::swap(g_backend, backend);
  return backend;
}

}  // namespace bml::audio
