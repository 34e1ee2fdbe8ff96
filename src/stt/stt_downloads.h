// The engine and model downloads of the local speech-to-text server. Each job runs on a thread
// of its own (detached: never joined, never cancelled) and ends with exactly one
// "localstt:download:done" or "localstt:download:error" event for its label ("model" or
// "engine"), after zero or more "localstt:download:progress" events; an exception that escapes
// a job ends it with its error event. Files arrive through the download service (".part" then
// rename), so a failed download never removes a good file; an empty body is refused. Each job
// first removes the partial files in the folder that no running download owns. The
// engine is unpacked and searched beside the working one, which it replaces only when it holds
// a server program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"

namespace bml {
class EventSink;
}

namespace bml::stt {

// The text of the error event for an engine URL that is not http(s).
extern const std::string_view kEngineGuidance;

// True for one plain component matching "ggml-[A-Za-z0-9._-]+\.bin" (the name comes from a
// remote listing and becomes a file of ours).
bool is_model_file_name(std::string_view name);

// Progress points of a transfer counted in whole 256 KiB write blocks: a point once at least
// 2,000,000 bytes have been written since the last one.
class ProgressPoints {
 public:
  std::optional<std::uint64_t> next(std::uint64_t received);

 private:
  std::uint64_t last_ = 0;
};

// The server program inside an extracted engine: the first executable whose name has no "."
// (or ends in ".out") and contains "server", else the first such one containing "whisper" or
// "main". Linked directories are never entered.
std::optional<std::filesystem::path> find_server_executable(const std::filesystem::path& dir);

// Both check their arguments and create `stt_dir`, then start the job and return: Invalid for
// a file name that is not a model file name or a job of the same file (the same model, or the
// engine) still under way, Io when the folder cannot be created or no thread can be started.
// `app` must outlive the job (the running application's sink lives for the whole run).
// `expected_size`, the model's size in the model list, is what its body must measure, whatever
// length the server announces.
Status start_model_download(EventSink& app, const std::filesystem::path& stt_dir,
                            const std::string& url, const std::string& filename,
                            std::optional<std::uint64_t> expected_size = std::nullopt);
Status start_engine_download(EventSink& app, const std::filesystem::path& stt_dir,
                             const std::string& url);

}  // namespace bml::stt
