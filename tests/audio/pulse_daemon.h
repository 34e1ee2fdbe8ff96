// A private PulseAudio daemon for one test: its own HOME, XDG_RUNTIME_DIR and
// PULSE_RUNTIME_PATH under a temporary directory (set in this process too, so libpulse finds
// it), a pipe source "mic" (16 kHz mono s16le, fed through a FIFO) loaded before a null sink
// "spk" (48 kHz stereo) whose monitor is the loopback. Ended by its pid.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/linux/pulse_audio_backend.h"

namespace bml::testing {

inline constexpr const char* kMicName = "TestMic";
inline constexpr const char* kMonitorName = "Monitor of Speakers";
inline constexpr std::uint32_t kMicRate = 16000;

// Runs a program to its end; its output, or nullopt when it failed.
inline std::optional<std::string> run_program(std::vector<std::string> argv,
                                              const std::filesystem::path& out_file) {
  auto child = platform::ChildProcess::spawn({std::move(argv), out_file});
  if (!child.ok()) return std::nullopt;
  const int status = (*child)->wait();
  std::ifstream in(out_file);
  std::stringstream ss;
  ss << in.rdbuf();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return ss.str();
}

class PulseDaemon {
 public:
  PulseDaemon() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bml-pulse-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    root_ = tmpl;
    const auto& root = root_;
    for (const char* d : {"home", "runtime", "runtime/pulse"}) {
      std::filesystem::create_directories(root / d);
      ::chmod((root / d).c_str(), 0700);
    }
    fifo_ = root / "mic.fifo";  // made by the pipe source itself
    set("HOME", root / "home");
    set("XDG_RUNTIME_DIR", root / "runtime");
    set("PULSE_RUNTIME_PATH", root / "runtime/pulse");
    ::unsetenv("PULSE_SERVER");
    auto child = platform::ChildProcess::spawn(
        {{"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
          "--log-target=stderr", "--load=module-native-protocol-unix",
          "--load=module-pipe-source source_name=mic file=" + fifo_.string() +
              " format=s16le rate=16000 channels=1 source_properties=device.description=TestMic",
          "--load=module-null-sink sink_name=spk rate=48000 channels=2 "
          "sink_properties=device.description=Speakers"},
         root / "daemon.log"});
    if (!child.ok()) return;
    child_ = std::move(child).value();
    auto backend = platform::make_pulse_audio_backend();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && child_->running()) {
      if (auto s = backend->sources(platform::run_server_wait({})); s.ok() && s->size() >= 2) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Opening for writing does not block: the daemon holds the FIFO open for reading.
    if (ready_) fifo_fd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fifo_fd_ >= 0) ::fcntl(fifo_fd_, F_SETFL, 0);
  }

  ~PulseDaemon() {
    if (fifo_fd_ >= 0) ::close(fifo_fd_);
    child_.reset();  // SIGKILL to the daemon's pid (its own process group), then reaped
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  bool ready() const { return ready_ && fifo_fd_ >= 0; }
  std::string log() const {
    std::ifstream in(root_ / "daemon.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  const std::filesystem::path& root() const { return root_; }
  // The daemon's pid (SIGSTOP makes it a server that never answers), -1 when it did not start.
  pid_t pid() const { return child_ ? child_->pid() : -1; }

  // pactl against this daemon; its output, or nullopt when it failed.
  std::optional<std::string> pactl(std::vector<std::string> args) {
    args.insert(args.begin(), "pactl");
    return run_program(std::move(args), root_ / "pactl.out");
  }

  // Writes 16 kHz mono samples into the pipe source in 20 ms blocks at the real-time pace.
  void play(const std::vector<std::int16_t>& samples) {
    using Clock = std::chrono::steady_clock;
    constexpr std::size_t kBlock = kMicRate / 50;
    auto next = Clock::now();
    for (std::size_t i = 0; i < samples.size(); i += kBlock) {
      const std::size_t n = std::min(kBlock, samples.size() - i);
      const char* p = reinterpret_cast<const char*>(samples.data() + i);
      std::size_t left = n * sizeof(std::int16_t);
      while (left > 0) {
        const ssize_t w = ::write(fifo_fd_, p, left);
        if (w <= 0) return;
        p += w;
        left -= static_cast<std::size_t>(w);
      }
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  }

 private:
  void set(const std::string& name, const std::filesystem::path& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  std::filesystem::path root_;  // removed with everything in it
  std::filesystem::path fifo_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  bool ready_ = false;
  int fifo_fd_ = -1;
};

// Speech from espeak-ng at 16 kHz mono (through sox), or empty when the tools fail.
inline std::vector<std::int16_t> spoken(const std::string& text, const std::filesystem::path& dir) {
  const auto wav = dir / "speech.wav";
  const auto raw = dir / "speech.raw";
  if (!run_program({"espeak-ng", "-w", wav.string(), text}, dir / "espeak.out")) return {};
  if (!run_program({"sox", wav.string(), "-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e",
                    "signed-integer", raw.string()},
                   dir / "sox.out")) {
    return {};
  }
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

}  // namespace bml::testing
