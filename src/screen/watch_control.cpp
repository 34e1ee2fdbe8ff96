#include "screen/watch_control.h"

#include <utility>

namespace bml::screen {

namespace {

std::unique_ptr<ScreenWatcher> take(WatchSlot& slot) {
  return slot.take().run;
}

void stop(std::unique_ptr<ScreenWatcher> watcher) {
  if (watcher) watcher->stop_and_join();
}

}  // namespace

WatchSlot& watch_slot(AppState& state) {
  return state.runs.screen_watch;
}

Status start_watch(WatchSlot& slot, const WatchStartArgs& args, const WatchDeps& deps) {
  stop(take(slot));
  {
    auto source = deps.sources();
    auto displays = source->displays();
    if (!displays.ok()) return AppError::io("enumerate monitors: " + displays.error().inner());
    if (displays->empty()) return AppError::not_found("no monitor available to watch");
  }
  auto watcher = std::make_unique<Watcher>(
      WatchConfig{args.run_id, args.monitor, watch_timing(args.interval_ms, args.settle_ms)},
      deps.sources, deps.clock, deps.sink);
  stop(slot.put(args.run_id, std::move(watcher)).run);  // a start that ran at the same time
  return ok_status();
}

void stop_watch(WatchSlot& slot) {
  stop(take(slot));
}

Json watch_snapshot(WatchSlot& slot, bool include_previous) {
  return slot.with([include_previous](ScreenWatcher* watcher) {
    if (watcher == nullptr) return Json(nullptr);
    // Only this room stores watchers in the slot, and they are all of this type.
    return static_cast<Watcher&>(*watcher).snapshot(include_previous);
  });
}

}  // namespace bml::screen
