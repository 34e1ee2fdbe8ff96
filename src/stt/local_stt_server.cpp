/*
 * Keeps at most one speech server child in the state's slot and lets callers ask about it. A start
 * first ends the old child, then picks a port, opens the log and spawns the new child into the
 * slot; the status check and the stop work on that same slot. The log is found again by its path,
 * not through the child, so its tail can still be read once the server has exited. The ping knows
 * only a URL and uses neither the slot nor the log.
 */
#include "stt/local_stt_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "service/curl_easy.h"
#include "state/app_state.h"
#include "util/utf8.h"

namespace bml::stt {

namespace {

constexpr std::uint16_t kFallbackPort = 8080;
constexpr std::size_t kLogLines = 60;

// Binding to port 0 lets the kernel choose an unused port, which getsockname then reads back. The
// socket is closed before the return because the server has to bind the same number itself. Any
// failure on the way yields the fallback port instead of an error.
std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kFallbackPort;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  std::uint16_t port = kFallbackPort;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_port != 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// The affinity mask is asked first because it counts just the processors this process may use:
// pinned to 2 of 16, it gives 2. The standard library's count is the second choice, and its 0
// means unknown.
std::optional<unsigned> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  if (n > 0) return n;
  return std::nullopt;
}

// The slot's child, taken out and ended: SIGKILL unless already reaped, then reaped.
void end_child(std::unique_ptr<platform::ChildProcess> child) {
  if (!child) return;
  // Without the kill, the wait would block for as long as the server kept running.
  child->kill();
  child->wait();
}

// libcurl takes any count other than the full size as a write error and ends the transfer; with no
// callback set it would print the body to standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

}  // namespace

unsigned stt_thread_count(std::optional<unsigned> processors) {
  const unsigned n = processors.value_or(4);
  // Guards the unsigned subtraction: for n = 1, n - 2 would wrap to a huge value and end up as 16
  // threads. Otherwise 4 processors give 4, 12 give 10 and 32 give 16.
  const unsigned spare = n < 2 ? 0 : n - 2;
  return std::min(std::max(spare, 4u), 16u);
}

std::vector<std::string> stt_server_argv(const std::string& engine_path,
                                         const std::string& model_path, std::uint16_t port,
                                         unsigned threads) {
  return {engine_path,
          "-m",
          model_path,
          "--host",
          "127.0.0.1",
          "--port",
          std::to_string(port),
          "-t",
          std::to_string(threads)};
}

// The lines are views into `text`, so nothing is copied before the final join. A closing line feed
// adds no empty last line: "a\r\nb\n" becomes "a\nb".
std::string stt_log_tail(std::string_view text) {
  if (!is_valid_utf8(text)) return {};
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Needed to end the loop: npos + 1 wraps to 0, so the remove_prefix below would take nothing
    // away.
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  // With 75 lines the output starts at index 15.
  const std::size_t first = lines.size() > kLogLines ? lines.size() - kLogLines : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

std::filesystem::path stt_dir(const AppState& state) {
  return state.data_dir / "stt";
}

Result<std::uint16_t> start_stt_server(AppState& state, const std::string& engine_path,
                                       const std::string& model_path) {
  // The old server is gone before its log is truncated and a new port is chosen.
  end_child(state.runs.local_stt.take().run);
  const std::uint16_t port = free_loopback_port();
  const unsigned threads = stt_thread_count(available_processors());

  std::error_code ec;
  std::filesystem::create_directories(stt_dir(state), ec);
  const platform::UniqueFd log(::open((stt_dir(state) / "server.log").c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  platform::ChildProcess::Options options;
  options.argv = stt_server_argv(engine_path, model_path, port, threads);
  options.error_fd = log.get();  // -1 when the log cannot be opened: standard error inherited
  options.inherit_stdin = true;
  auto child = platform::ChildProcess::spawn(options);
  if (!child.ok()) {
    return AppError::launch("Failed to start local STT server: " + child.error().inner());
  }
  // Only another start could have filled the slot meanwhile; its child is ended rather than
  // left running unowned.
  auto previous = state.runs.local_stt.put("server", std::move(child).value());
  previous.run.reset();
  return port;
}

bool stt_server_running(AppState& state) {
  // The check and the take below are separate slot accesses, so a start must not run between them:
  // its new child would be the one taken out.
  const bool running = state.runs.local_stt.with(
      [](platform::ChildProcess* child) { return child != nullptr && child->running(); });
  if (!running) {
    auto gone = state.runs.local_stt.take();  // exited and reaped, or empty
  }
  return running;
}

void stop_stt_server(AppState& state) {
  end_child(state.runs.local_stt.take().run);
}

std::string stt_server_log(const AppState& state) {
  std::ifstream in(stt_dir(state) / "server.log", std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  return stt_log_tail(text);
}

bool ping_stt_server(std::string_view base_url) {
  std::string url(base_url);
  while (url.ends_with('/')) url.pop_back();
  // c_str() would end at an embedded NUL, and a shorter URL than the one given would be pinged.
  if (url.find('\0') != std::string::npos) return false;
  const service::CurlEasy easy = service::new_curl_easy();
  if (!easy) return false;
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 3000L);
  // Keeps a proxy set in the environment from answering in place of the local server.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.0/8,::1,localhost");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  const CURLcode rc = curl_easy_perform(c);
  // Stays 0 when no response arrived, so a refused connection gives false.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A status line that arrived counts even when the body was then cut off.
  return rc == CURLE_OK || status > 0;
}

}  // namespace bml::stt
