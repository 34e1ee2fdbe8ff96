// The one seam between the shell and its web engine: what the shell needs of a web view, with
// no WebKit type in sight. shell/webkit_web_view.cpp is the only implementation that touches
// WebKit; tests/fakes/fake_web_view.h records calls and plays the page, so the command bridge,
// the event hub and the start-up loads are tested without a display. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace bml {

// The answer to one bridge message; exactly one of the two is called, once, on the main thread.
// An implementation holds a web-engine object (WebKit, JSC and GTK objects are made, used and
// let go of on the main thread only), so whoever keeps a reply while its call runs elsewhere
// hands it back to the main thread with the answer: the command bridge moves it out of the
// resolver's callback when the call is settled. It holds no JavaScript value or context across
// the call: the engine replaces its message context once idle, and a call may stay open for
// minutes.
class BridgeReply {
 public:
  virtual ~BridgeReply() = default;
  // The page's call resolves with `text`, the encoded reply.
  virtual void answer(std::string text) = 0;
  // The page's promise rejects with `message`.
  virtual void reject(std::string message) = 0;
};

// A message posted to the bridge channel: its text, or none when the page posted something
// other than a string.
using BridgeHandler =
    std::function<void(std::optional<std::string> text, std::shared_ptr<BridgeReply> reply)>;

// A navigation the page asks for: a link, a script's location change, a form, a new window.
struct NavigationRequest {
  std::string uri;
  bool new_window = false;      // target "_blank", window.open
  bool modified_click = false;  // primary button with Control or Shift held
};

enum class NavigationVerdict {
  Allow,     // load it in this view
  Refuse,    // stay where it is
  Download,  // save the target instead of showing it
};

using NavigationPolicy = std::function<NavigationVerdict(const NavigationRequest&)>;

// How a download this view started ended: saved at `path`, or failed with `error`.
struct DownloadOutcome {
  bool saved = false;
  std::string path;
  std::string error;
};

class WebView {
 public:
  virtual ~WebView() = default;

  // The toolkit widget to place in a window (null in fakes).
  virtual GtkWidget* widget() = 0;
  // The address of the page shown, empty before the first load.
  virtual std::string uri() const = 0;
  virtual void load(const std::string& uri) = 0;

  // Calls window.__BML__.deliver(batch) in the page; `batch` is passed as an argument, never
  // spliced into script text.
  virtual void deliver_events(const std::string& batch) = 0;
  // Runs the body of an async function in the page; `done` gets its result as a string, or
  // false and the error text.
  virtual void run_async_script(const std::string& body,
                                std::function<void(bool ok, std::string text)> done) = 0;

  // Injected at document start into our own pages only (never into outside pages).
  virtual void add_start_script(const std::string& source) = 0;
  // Receives the messages the page posts to window.webkit.messageHandlers.bml, with a reply.
  virtual void set_bridge_handler(BridgeHandler handler) = 0;
  // Receives the string messages the page posts to window.webkit.messageHandlers.<name>.
  virtual void add_message_listener(const std::string& name,
                                    std::function<void(std::string)> listener) = 0;
  // Called each time a page has finished loading.
  virtual void on_load_finished(std::function<void()> fn) = 0;
  // Decides every navigation and new-window request; without one, everything is allowed.
  virtual void set_navigation_policy(NavigationPolicy policy) = 0;
  // Called when a download this view started has ended.
  virtual void on_download_finished(std::function<void(const DownloadOutcome&)> fn) = 0;
  // What shows where the page leaves itself transparent: the window's transparent background
  // (true), or an opaque backdrop in the theme's background colour (false).
  virtual void set_see_through(bool see_through) = 0;
};

}  // namespace bml
