// The local speech-to-text server: a whisper-style server program run as a child process on
// the loopback interface, held in the run registry's `local_stt` slot. Start, status, stop and
// the log tail are called on the main thread only (the slot lock is taken for each access);
// the ping blocks its caller for at most about 3 s and touches no shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"

namespace bml {
struct AppState;
}

namespace bml::stt {

// Threads for the server from the processors available: min(max(n - 2, 4), 16); 4 when the
// count is unknown.
unsigned stt_thread_count(std::optional<unsigned> processors);

// Program and arguments of the server, in the order the server program expects them.
std::vector<std::string> stt_server_argv(const std::string& engine_path,
                                         const std::string& model_path, std::uint16_t port,
                                         unsigned threads);

// The last 60 lines of a log text joined by line feeds, CRLF read as one break; empty when
// the text is not valid UTF-8.
std::string stt_log_tail(std::string_view text);

// `<data_dir>/stt`.
std::filesystem::path stt_dir(const AppState& state);

// Stops a running server, picks a free loopback port, truncates `server.log` and starts the
// server with its standard error there. Returns the port. Fails with Launch carrying the
// system's text when the program cannot be started (the slot stays empty).
Result<std::uint16_t> start_stt_server(AppState& state, const std::string& engine_path,
                                       const std::string& model_path);
// True while the held server runs; a server found to have exited is dropped.
bool stt_server_running(AppState& state);
// Kills and reaps a held server; nothing happens when none is held.
void stop_stt_server(AppState& state);
// The tail of `server.log` (empty when it is missing or unreadable).
std::string stt_server_log(const AppState& state);

// True when an HTTP server answered a GET of `base_url` (trailing "/" removed) within 3 s,
// whatever its status.
bool ping_stt_server(std::string_view base_url);

}  // namespace bml::stt
