// Starting, stopping and reading the one screen watcher kept in the application state. Lock
// order: the slot before a watcher's snapshot; the slot is never held while a watcher thread
// is waited for. Called from pool workers (the commands block while an old watcher ends).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/app_error.h"
#include "base/json.h"
#include "screen/watcher.h"
#include "state/app_state.h"

namespace bml::screen {

using WatchSlot = RunSlot<ScreenWatcher>;

// The slot that holds the running watcher.
WatchSlot& watch_slot(AppState& state);

struct WatchStartArgs {
  std::string run_id;
  std::optional<std::uint64_t> monitor;
  std::optional<std::uint64_t> interval_ms;
  std::optional<std::uint64_t> settle_ms;
};

struct WatchDeps {
  SourceFactory sources;
  std::shared_ptr<WatchClock> clock;
  EventSink sink;
};

// Stops any running watcher first (it has ended before the new one starts), then checks that
// a monitor exists (Io "enumerate monitors: ...", NotFound "no monitor available to watch";
// no watcher runs after a failure) and stores the new watcher.
Status start_watch(WatchSlot& slot, const WatchStartArgs& args, const WatchDeps& deps);

// Takes the watcher out and waits for its thread; nothing when there is none.
void stop_watch(WatchSlot& slot);

// The snapshot record, or null without a watcher.
Json watch_snapshot(WatchSlot& slot, bool include_previous);

}  // namespace bml::screen
