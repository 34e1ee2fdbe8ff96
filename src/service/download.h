// Downloads over http(s) with progress, on libcurl. A file download writes to "<name>.part"
// beside the destination and renames it into place only once the whole body has arrived, so a
// failed, stalled or cancelled download never replaces or deletes a good file. TLS peers and
// hosts are always verified; plain http is refused before any connection unless the host is
// this computer (127.0.0.0/8, ::1, "localhost"), for the first request and every redirect.
// A transfer ends on a stall (no bytes for a while), never on its total length of time.
// Blocking: call from a worker thread. The functions share no state; any thread may call them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/app_error.h"

namespace bml::service {

using std::chrono::milliseconds;

struct DownloadOptions {
  // Time limit for the connection (and TLS handshake) of each request. Default 30 s.
  milliseconds connect_timeout{30'000};
  // The transfer fails when no byte (of headers or body) arrives for this long. Default 120 s.
  milliseconds stall_timeout{120'000};
  // Limit on the whole exchange, redirects included; none by default (large files take long).
  std::optional<milliseconds> whole_timeout;
  // Redirects followed; each target passes the same scheme check first. Default 5.
  int max_redirects = 5;
  // False: https only, even to this computer. Default true.
  bool loopback_http = true;
  // Receiving reports are at least this many bytes apart (0: one per chunk). Default 0.
  std::uint64_t progress_step = 0;
  // False: a body of no bytes fails the download. Default true.
  bool allow_empty_body = true;
  // The size the body must have, whatever length the response announces (a body that ends
  // with the connection cannot tell a cut from its end, and a server can announce and send a
  // shorter file whole). A response announcing another length fails at its headers. Default
  // none: a response that announces its length is held to that length only.
  std::optional<std::uint64_t> expected_size;
};

struct DownloadProgress {
  enum class Stage {
    Started,    // the final response's headers are in; received is 0
    Receiving,  // after a chunk was written, spaced by DownloadOptions::progress_step
    Finished,   // the whole body arrived; received is the final count (also for an empty body)
  };
  Stage stage = Stage::Started;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;  // the announced Content-Length, when there is one
};

// Called on the downloading thread; it must not block for long (the stall clock runs).
using DownloadProgressFn = std::function<void(const DownloadProgress&)>;

// Succeeds for an http or https URL with a host that this service would contact under
// `loopback_http`; fails with Invalid otherwise (no URL text in the message).
Status check_download_url(std::string_view url, bool loopback_http);

// Downloads `url` into `destination`. The body goes to "<destination>.part" (created 0600 and
// exclusively; one left by an earlier run that ended mid-download is removed first), which is
// synced and renamed over `destination` on success. On any failure "<destination>.part" is
// removed and `destination` is left as it was. One download per destination at a time: a
// second one while the first runs fails at once and touches nothing. Failures: Invalid for a
// refused URL (nothing contacted); Io "download failed: {host}: ..." for a transport failure,
// a status of 400 or more, a stall, a cancellation (`stop` requested), a body cut short, an
// empty body or a body of the wrong size (per the options); Io "download failed: {file} is
// already being downloaded" for a destination in use; Io with the system's text for a file
// that cannot be written. Error texts name the host only, never the URL (its query may carry
// a token).
Status download_to_file(std::string_view url, const std::filesystem::path& destination,
                        const DownloadOptions& options, const DownloadProgressFn& progress = {},
                        std::stop_token stop = {});

// Removes every "<name>.part" directly in `dir` (a file or a link, never what a link points
// to) that no download_to_file of this process is writing: what runs that ended mid-download
// left behind, whatever file they were fetching. Failures to list or remove are ignored.
void remove_unowned_part_files(const std::filesystem::path& dir);

// Receives the final response's body chunk by chunk; a failure ends the transfer with it.
using DownloadSink = std::function<Status(std::string_view bytes)>;

// Downloads `url` into `sink`, for bodies kept in memory. Fails like download_to_file (the
// sink's own failures as they are); the progress reports are the same.
Status download_stream(std::string_view url, const DownloadOptions& options,
                       const DownloadSink& sink, const DownloadProgressFn& progress = {},
                       std::stop_token stop = {});

}  // namespace bml::service
