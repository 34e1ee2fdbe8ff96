// The WebKitGTK side of the web view seam: the web contexts (the app's, with the app:// scheme,
// and one per outside-page profile), the download rules applied to every download, and the
// views themselves. The only room of the shell that calls WebKit. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "shell/app_context.h"
#include "shell/signal_connection.h"
#include "shell/web_view.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace bml {

// Outside pages: storage of their own, never the app's, and the user agent they are shown with.
struct PageProfile {
  std::string data_dir;
  std::string cache_dir;
  std::string user_agent;  // empty: the engine's own
};

class WebKitViews {
 public:
  // The app's context keeps its storage below <data_dir>/webview and <cache_dir>/webview.
  WebKitViews(std::shared_ptr<const AppContext> context, const std::string& data_dir,
              const std::string& cache_dir);
  ~WebKitViews();
  WebKitViews(const WebKitViews&) = delete;
  WebKitViews& operator=(const WebKitViews&) = delete;

  // A view for our own pages. Views after the first share `related`'s web process (one process
  // costs less memory and start-up time than one per window). `automation`: WebDriver may
  // drive it (test builds only).
  std::unique_ptr<WebView> create_app_view(WebView* related, bool automation);
  // A view for outside pages in `profile`'s context (made on first use): no app scheme.
  std::unique_ptr<WebView> create_page_view(const PageProfile& profile);

  // Lets WebDriver sessions start; each session drives the view `target` returns.
  void allow_automation(std::string name, int major, int minor, int micro,
                        std::function<WebView*()> target);

 private:
  WebKitWebContext* page_context(const PageProfile& profile);

  std::shared_ptr<const AppContext> context_;
  platform::GObjectPtr<WebKitWebContext> app_context_;
  std::map<std::string, platform::GObjectPtr<WebKitWebContext>> page_contexts_;  // by data dir
  std::vector<SignalConnection> signals_;
  struct Automation;
  std::unique_ptr<Automation> automation_;
};

using BytesRef = platform::RefPtr<GBytes, g_bytes_unref>;

// The two halves of a view's event delivery, apart so that a test can watch the arguments go:
// the arguments {"batch": batch} of window.__BML__.deliver in their serialised form, and the
// call itself, which holds `arguments` only while WebKit needs them.
BytesRef event_delivery_arguments(const std::string& batch);
void deliver_event_arguments(WebKitWebView* view, GBytes* arguments);

}  // namespace bml
