// Opens a URL or a path with the desktop's default handler through GIO, which also goes through
// the desktop portal inside a sandbox, so no helper program has to be installed. Opening runs
// asynchronously on the caller's main context; call from the main thread (the GTK loop).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/app_error.h"

namespace bml::platform {

// The URI the desktop is given for a target: an absolute path becomes a file: URI (through
// g_filename_to_uri); a target with a URI scheme is kept as it is. A relative path, an empty
// target or one starting with "-" is refused with a launch error.
Result<std::string> target_uri(const std::string& target);

// The seam under the opener: starts opening `uri` and calls `done` with the outcome once it is
// known, on the main context that was current at the call.
using UriLauncher = std::function<void(const std::string& uri, std::function<void(Status)> done)>;

// The real launcher: g_app_info_launch_default_for_uri_async. "about:" pages, which no desktop
// handler claims, open in the default web browser (the handler of https).
UriLauncher gio_uri_launcher();

// Checks and converts `target`, then starts `launch`. Returns the conversion's error at once;
// a failure the launcher reports later is written to stderr with the system's text, since the
// caller has long returned by then.
Status open_with(const UriLauncher& launch, const std::string& target);

// The same, with the outcome handed to `done` once the launcher has told it: at once for a
// refused target, else when the desktop has started the handler or failed (no handler for
// the scheme or the type, a handler that could not start), with the system's text.
void open_with(const UriLauncher& launch, const std::string& target,
               std::function<void(Status)> done);

// What query_path_exists() learned of a path.
enum class PathAnswer {
  Exists,
  Missing,    // or its metadata cannot be read
  NoAnswer,   // the file system gave no answer within the bound
  Cancelled,  // cancel_path_queries() ended the wait
};

// How long query_path_exists() waits for the file system where the caller names no bound.
inline constexpr std::chrono::milliseconds kPathQueryBound{10'000};

// Asks GIO whether `path` (absolute) names something whose metadata can be read, symbolic
// links followed, and calls `done` once with the answer on the main context that was current
// at the call. GIO runs the query on threads of its own: a path on a mount that never answers
// holds neither the caller nor the main loop, and once `bound` has passed (a timer on that
// context) `done` hears NoAnswer, the query is cancelled and its late answer dropped.
void query_path_exists(const std::string& path, std::chrono::milliseconds bound,
                       std::function<void(PathAnswer)> done);

// Cancels every query_path_exists() still waiting and answers it Cancelled: at the
// application's exit, so no GIO call outlives the run unasked. On the queries' main context.
void cancel_path_queries();

// open_with the GIO launcher. Test builds with BML_TEST_OPENER_LOG set append the target to
// that file instead of opening it.
Status open_with_system(const std::string& target);
// open_with the GIO launcher, answering with its outcome (the same test-build hook).
void open_with_system(const std::string& target, std::function<void(Status)> done);

}  // namespace bml::platform
