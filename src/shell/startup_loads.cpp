/*
 * Holds back page loads in a queue that two routes can open: a message from the first page, or a
 * timer armed when that page finishes loading. Both end in release(), which acts once; from then
 * on add() loads directly. The callbacks set up in lead() capture this object, so it must outlive
 * their use.
 */
#include "shell/startup_loads.h"

#include "shell/app_scheme.h"
#include "shell/test_hooks.h"
#include "shell/web_view.h"

namespace bml {

namespace {

constexpr const char* kFirstFrameHandler = "bmlFirstFrame";
constexpr const char* kFirstFrameWatch = R"JS(new MutationObserver(function (_, observer) {
  var at = document.documentElement && document.documentElement.dataset.firstFrameAt;
  if (!at) return;
  observer.disconnect();
  window.webkit.messageHandlers.bmlFirstFrame.postMessage(at);
}).observe(document, { attributes: true, subtree: true, attributeFilter: ["data-first-frame-at"] });)JS";

}  // namespace

StartupLoads::~StartupLoads() {
  if (fallback_source_ != 0) g_source_remove(fallback_source_);
}

void StartupLoads::lead(WebView& first, const std::string& uri) {
  first.add_start_script(kFirstFrameWatch);
  first.add_message_listener(kFirstFrameHandler,
                             [this, &first](std::string at) { on_first_frame(first, at); });
  first.on_load_finished([this] {
    // A repeated finish, such as a reload, neither restarts nor doubles the wait.
    if (released_ || fallback_source_ != 0) return;
    fallback_source_ = g_timeout_add(
        kFallbackMs,
        [](gpointer self) -> gboolean {
          auto* loads = static_cast<StartupLoads*>(self);
          // Cleared first, so release() does not remove the source now running; the return value
          // ends it.
          loads->fallback_source_ = 0;
          loads->release();
          return G_SOURCE_REMOVE;
        },
        this);
  });
  first.load(uri);
}

void StartupLoads::on_first_frame(WebView& first, const std::string& at) {
  if (!is_app_origin(first.uri())) return;
  hooks_.first_frame(first, at);
  release();
}

void StartupLoads::add(WebView& view, std::string uri) {
  if (released_) {
    view.load(uri);
  } else {
    pending_.emplace_back(&view, std::move(uri));
  }
}

void StartupLoads::release() {
  if (released_) return;
  // Set before the loop, so an add() made during a load cannot grow pending_ while it is iterated.
  released_ = true;
  if (fallback_source_ != 0) {
    g_source_remove(fallback_source_);
    fallback_source_ = 0;
  }
  for (const auto& [view, uri] : pending_) view->load(uri);
  pending_.clear();
}

}  // namespace bml
