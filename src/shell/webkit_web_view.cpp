#include "shell/webkit_web_view.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app_scheme.h"
#include "shell/bridge_script.h"
#include "shell/download_rules.h"
#include "shell/file_chooser.h"

namespace bml {

namespace {

using UserScriptPtr = platform::RefPtr<WebKitUserScript, webkit_user_script_unref>;
using ReplyPtr = platform::RefPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using VariantPtr = platform::RefPtr<GVariant, g_variant_unref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<char, GFree>;

void finish_with(WebKitURISchemeRequest* request, SchemeResponse r) {
  auto* body = new std::string(std::move(r.body));
  BytesRef bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  auto stream = platform::adopt_ref(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = platform::adopt_ref(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status),
                                        r.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // These headers replace the response's own, so the type goes in again here: with nosniff a
  // style sheet without it would be dropped.
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              r.content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* context = static_cast<const AppContext*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  finish_with(request,
              serve_app_request(*context, uri != nullptr ? uri : "", path != nullptr ? path : ""));
}

// One message's reply. It holds no JavaScript value or context: the engine hands each message a
// context that it replaces once idle, and a reply value must belong to the context current when
// it is sent. A call open across a replacement either kept the old context, and a whole
// JavaScript machine with it, alive past the engine's use, or answered with a value of another
// machine; both corrupted the engine's heap. So the answer travels as the text of the engine's
// error reply, a plain string that the page's bridge reads as the answer.
// The engine's reply object may be touched on the main thread only. Made on the main thread;
// answered there (anything else is a broken invariant); when its last holder lets go elsewhere,
// the reference is handed back to the main thread.
class WebKitReply final : public BridgeReply {
 public:
  explicit WebKitReply(WebKitScriptMessageReply* reply)
      : home_(std::this_thread::get_id()), reply_(webkit_script_message_reply_ref(reply)) {}
  ~WebKitReply() override {
    if (std::this_thread::get_id() == home_) return;
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer reply) -> gboolean {
          webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(reply));
          return G_SOURCE_REMOVE;
        },
        reply_.release(), nullptr);
  }
  WebKitReply(const WebKitReply&) = delete;
  WebKitReply& operator=(const WebKitReply&) = delete;

  void answer(std::string text) override {
    at_home("answered");
    webkit_script_message_reply_return_error_message(reply_.get(), text.c_str());
  }
  void reject(std::string message) override {
    at_home("rejected");
    webkit_script_message_reply_return_error_message(reply_.get(), message.c_str());
  }

 private:
  void at_home(const char* what) const {
    if (std::this_thread::get_id() == home_) return;
    std::fprintf(stderr, "a bridge reply was %s off the main thread\n", what);
    std::abort();
  }

  std::thread::id home_;
  ReplyPtr reply_;
};

// What a download's signals need of the view that started it; the view may be gone first.
struct DownloadSink {
  std::function<void(const DownloadOutcome&)> finished;
};

class WebKitView final : public WebView {
 public:
  // Takes over the floating reference of a new view.
  explicit WebKitView(WebKitWebView* view)
      : view_(static_cast<WebKitWebView*>(g_object_ref_sink(view))),
        ucm_(platform::retain_ref(webkit_web_view_get_user_content_manager(view))),
        downloads_(std::make_shared<DownloadSink>()) {
    g_object_set_data(G_OBJECT(view), "bml-view", this);
    signals_.push_back(connect_signal(view, "decide-policy", G_CALLBACK(on_decide_policy), this));
    signals_.push_back(connect_signal(view, "load-changed", G_CALLBACK(on_load_changed), this));
    signals_.push_back(
        connect_signal(view, "run-file-chooser", G_CALLBACK(run_file_chooser), nullptr));
  }
  ~WebKitView() override {
    signals_.clear();
    for (const auto& name : registered_) {
      webkit_user_content_manager_unregister_script_message_handler(ucm_.get(), name.c_str());
    }
    g_object_set_data(G_OBJECT(view_.get()), "bml-view", nullptr);
  }

  static WebKitView* of(WebKitWebView* view) {
    return view != nullptr ? static_cast<WebKitView*>(g_object_get_data(G_OBJECT(view), "bml-view"))
                           : nullptr;
  }

  WebKitWebView* webkit() { return view_.get(); }
  std::weak_ptr<DownloadSink> download_sink() { return downloads_; }

  GtkWidget* widget() override { return GTK_WIDGET(view_.get()); }

  std::string uri() const override {
    const char* u = webkit_web_view_get_uri(view_.get());
    return u != nullptr ? u : "";
  }

  void load(const std::string& uri) override { webkit_web_view_load_uri(view_.get(), uri.c_str()); }

  void deliver_events(const std::string& batch) override {
    deliver_event_arguments(view_.get(), event_delivery_arguments(batch).get());
  }

  void run_async_script(const std::string& body,
                        std::function<void(bool, std::string)> done) override {
    auto* owned = new std::function<void(bool, std::string)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_.get(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* obj, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::function<void(bool, std::string)>> fn(
              static_cast<std::function<void(bool, std::string)>*>(data));
          GError* raw = nullptr;
          auto value = platform::adopt_ref(webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(obj), res, &raw));
          ErrorPtr error(raw);
          if (!value) {
            (*fn)(false, error ? error->message : "script failed");
            return;
          }
          CharPtr text(jsc_value_to_string(value.get()));
          (*fn)(true, text ? text.get() : "");
        },
        owned);
  }

  void add_start_script(const std::string& source) override {
    const char* allow[] = {"app://localhost/*", nullptr};
    UserScriptPtr script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(ucm_.get(), script.get());
  }

  void set_bridge_handler(BridgeHandler handler) override {
    bridge_ = std::move(handler);
    if (bridge_connected_) return;
    bridge_connected_ = true;
    webkit_user_content_manager_register_script_message_handler_with_reply(
        ucm_.get(), kBridgeHandlerName, nullptr);
    registered_.emplace_back(kBridgeHandlerName);
    signals_.push_back(connect_signal(
        ucm_.get(),
        (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
        G_CALLBACK(on_bridge_message), this));
  }

  void add_message_listener(const std::string& name,
                            std::function<void(std::string)> listener) override {
    webkit_user_content_manager_register_script_message_handler(ucm_.get(), name.c_str());
    registered_.push_back(name);
    signals_.push_back(connect_owned(ucm_.get(), ("script-message-received::" + name).c_str(),
                                     G_CALLBACK(on_script_message),
                                     new Listener{std::move(listener)}));
  }

  void on_load_finished(std::function<void()> fn) override {
    load_finished_.push_back(std::move(fn));
  }

  void set_navigation_policy(NavigationPolicy policy) override { policy_ = std::move(policy); }
  void set_see_through(bool see_through) override {
    // The backdrop is the pages' own background colour, so that an opaque window looks like
    // the see-through one over a dark desktop.
    static constexpr GdkRGBA kClear{0, 0, 0, 0};
    static constexpr GdkRGBA kBackdrop{0x0b / 255.0, 0x0d / 255.0, 0x12 / 255.0, 1};
    webkit_web_view_set_background_color(view_.get(), see_through ? &kClear : &kBackdrop);
    // The CPU renderer repaints only what changed, over what it drew there before without
    // clearing it: where the page is not opaque, old content stayed visible through the new.
    // The GPU path composites every frame afresh.
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(view_.get()), see_through
                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  void on_download_finished(std::function<void(const DownloadOutcome&)> fn) override {
    downloads_->finished = std::move(fn);
  }

 private:
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
    auto* v = static_cast<WebKitView*>(self);
    auto answer = std::make_shared<WebKitReply>(reply);
    if (!v->bridge_) {
      answer->reject("bridge refused: foreign origin");
      return TRUE;
    }
    std::optional<std::string> text;
    if (jsc_value_is_string(value)) {
      CharPtr s(jsc_value_to_string(value));
      text.emplace(s ? s.get() : "");
    }
    v->bridge_(std::move(text), std::move(answer));
    return TRUE;
  }

  struct Listener {
    std::function<void(std::string)> fn;
  };

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    CharPtr text(jsc_value_to_string(value));
    static_cast<Listener*>(data)->fn(text ? text.get() : "");
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* v = static_cast<WebKitView*>(self);
    for (auto& fn : v->load_finished_) fn();
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    auto* v = static_cast<WebKitView*>(self);
    if (!v->policy_ || (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
      return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NavigationRequest request;
    request.uri = uri != nullptr ? uri : "";
    request.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    const guint mods = webkit_navigation_action_get_modifiers(action);
    request.modified_click = (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 &&
                             webkit_navigation_action_get_mouse_button(action) == 1;
    switch (v->policy_(request)) {
      case NavigationVerdict::Allow:
        return FALSE;
      case NavigationVerdict::Download:
        webkit_policy_decision_download(decision);
        return TRUE;
      case NavigationVerdict::Refuse:
        break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  platform::GObjectPtr<WebKitWebView> view_;
  platform::GObjectPtr<WebKitUserContentManager> ucm_;
  std::shared_ptr<DownloadSink> downloads_;
  BridgeHandler bridge_;
  bool bridge_connected_ = false;
  std::vector<std::function<void()>> load_finished_;
  NavigationPolicy policy_;
  std::vector<std::string> registered_;
  std::vector<SignalConnection> signals_;  // last: disconnected before the rest goes
};

// One download's state, owned by the download object (freed with it).
struct DownloadWatch {
  std::weak_ptr<DownloadSink> sink;
  std::string path;
  std::string error;
  std::vector<SignalConnection> signals;  // on the download itself
};

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  auto* watch = new DownloadWatch;
  if (WebKitView* view = WebKitView::of(webkit_download_get_web_view(download))) {
    watch->sink = view->download_sink();
  }
  g_object_set_data_full(G_OBJECT(download), "bml-download", watch,
                         [](gpointer p) { delete static_cast<DownloadWatch*>(p); });
  watch->signals.push_back(connect_signal(
      download, "decide-destination",
      G_CALLBACK(+[](WebKitDownload* d, const char* suggested, gpointer w) -> gboolean {
        auto* watch = static_cast<DownloadWatch*>(w);
        watch->path =
            unique_download_path(user_download_folder(), suggested != nullptr ? suggested : "")
                .string();
        webkit_download_set_allow_overwrite(d, FALSE);
        webkit_download_set_destination(d, watch->path.c_str());
        return TRUE;
      }),
      watch));
  watch->signals.push_back(connect_signal(
      download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer w) {
        auto* watch = static_cast<DownloadWatch*>(w);
        watch->error = error != nullptr ? error->message : "download failed";
      }),
      watch));
  // "finished" follows "failed" too; it is the one end of every download.
  watch->signals.push_back(connect_signal(
      download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer w) {
        auto* watch = static_cast<DownloadWatch*>(w);
        auto sink = watch->sink.lock();
        if (!sink || !sink->finished) return;
        sink->finished({watch->error.empty() && !watch->path.empty(), watch->path, watch->error});
      }),
      watch));
}

}  // namespace

BytesRef event_delivery_arguments(const std::string& batch) {
  // The batch is read in place (it lives until the dictionary is serialised below), so it is
  // copied once, into the serialised form WebKit reads.
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "batch",
                              g_variant_new_from_data(G_VARIANT_TYPE_STRING, batch.c_str(),
                                                      batch.size() + 1, FALSE, nullptr, nullptr));
  VariantPtr tree(g_variant_ref_sink(g_variant_dict_end(&dict)));
  return BytesRef(g_variant_get_data_as_bytes(tree.get()));
}

void deliver_event_arguments(WebKitWebView* view, GBytes* arguments) {
  // WebKit takes a reference of its own on the arguments but never sinks a floating one: handed
  // over floating, each delivery's variant, and the batch in it, was never freed.
  VariantPtr args(
      g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE_VARDICT, arguments, FALSE)));
  webkit_web_view_call_async_javascript_function(
      view, "if (window.__BML__) window.__BML__.deliver(batch);", -1, args.get(), nullptr, nullptr,
      nullptr, nullptr, nullptr);
}

struct WebKitViewsAutomation {
  std::string name;
  int major = 0, minor = 0, micro = 0;
  std::function<WebView*()> target;
  std::vector<SignalConnection> sessions;
};
struct WebKitViews::Automation : WebKitViewsAutomation {};

WebKitViews::WebKitViews(std::shared_ptr<const AppContext> context, const std::string& data_dir,
                         const std::string& cache_dir)
    : context_(std::move(context)) {
  auto data = platform::adopt_ref(webkit_website_data_manager_new(
      "base-data-directory", (data_dir + "/webview").c_str(), "base-cache-directory",
      (cache_dir + "/webview").c_str(), nullptr));
  app_context_ = platform::adopt_ref(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_register_uri_scheme(app_context_.get(), "app", serve_app_scheme,
                                         const_cast<AppContext*>(context_.get()), nullptr);
  signals_.push_back(connect_signal(app_context_.get(), "download-started",
                                    G_CALLBACK(on_download_started), nullptr));
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  // WebKit hands a preloaded module script to its import through the memory cache: without one
  // (the document-viewer model) every preloaded script, the start-up's largest among them, was
  // fetched a second time when imported.
  webkit_web_context_set_cache_model(app_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

WebKitViews::~WebKitViews() = default;

std::unique_ptr<WebView> WebKitViews::create_app_view(WebView* related, bool automation) {
  auto ucm = platform::adopt_ref(webkit_user_content_manager_new());
  // Our pages are forms and lists: painting them on the CPU is fast, while the GPU path costs
  // about 100 MB more at idle and, where OpenGL is a software renderer (no GPU, Xvfb), hundreds
  // of milliseconds of shader compiling before the first frame. The policy has to be in the
  // settings the view is built with; set afterwards, the first load never starts. (A see-through
  // view is switched to the GPU path later, see set_see_through.)
  auto settings = platform::adopt_ref(webkit_settings_new());
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
  auto* related_view = related != nullptr ? static_cast<WebKitView*>(related)->webkit() : nullptr;
  auto* view = WEBKIT_WEB_VIEW(
      related_view != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related_view, "user-content-manager",
                         ucm.get(), "settings", settings.get(), "is-controlled-by-automation",
                         automation, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_context_.get(),
                         "user-content-manager", ucm.get(), "settings", settings.get(),
                         "is-controlled-by-automation", automation, nullptr));
  // The AI APIs the pages call need an Authorization header, which makes every request a CORS
  // one with a preflight: whenever the preflight cache has lapsed (seconds, unless the provider
  // asks for longer), a chunk's transcription or an answer waited a round trip to the provider
  // before it could go out. The pages are ours, and their policy still limits where they connect.
  std::vector<const char*> bypass;
  for (const auto& p : context_->cors_bypass()) bypass.push_back(p.c_str());
  bypass.push_back(nullptr);
  webkit_web_view_set_cors_allowlist(view, bypass.data());
  return std::make_unique<WebKitView>(view);
}

WebKitWebContext* WebKitViews::page_context(const PageProfile& profile) {
  auto& slot = page_contexts_[profile.data_dir];
  if (!slot) {
    auto data = platform::adopt_ref(webkit_website_data_manager_new(
        "base-data-directory", profile.data_dir.c_str(), "base-cache-directory",
        profile.cache_dir.c_str(), nullptr));
    slot = platform::adopt_ref(webkit_web_context_new_with_website_data_manager(data.get()));
    signals_.push_back(
        connect_signal(slot.get(), "download-started", G_CALLBACK(on_download_started), nullptr));
  }
  return slot.get();
}

std::unique_ptr<WebView> WebKitViews::create_page_view(const PageProfile& profile) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(page_context(profile)));
  if (!profile.user_agent.empty()) {
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view), profile.user_agent.c_str());
  }
  return std::make_unique<WebKitView>(view);
}

namespace {

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
  WebView* v = static_cast<WebKitViewsAutomation*>(data)->target();
  return v != nullptr ? static_cast<WebKitView*>(v)->webkit() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* a = static_cast<WebKitViewsAutomation*>(data);
  platform::RefPtr<WebKitApplicationInfo, webkit_application_info_unref> info(
      webkit_application_info_new());
  webkit_application_info_set_name(info.get(), a->name.c_str());
  webkit_application_info_set_version(info.get(), static_cast<guint64>(a->major),
                                      static_cast<guint64>(a->minor),
                                      static_cast<guint64>(a->micro));
  webkit_automation_session_set_application_info(session, info.get());
  a->sessions.push_back(connect_signal(session, "create-web-view", G_CALLBACK(automation_view), a));
}

}  // namespace

void WebKitViews::allow_automation(std::string name, int major, int minor, int micro,
                                   std::function<WebView*()> target) {
  automation_ = std::make_unique<Automation>();
  automation_->name = std::move(name);
  automation_->major = major;
  automation_->minor = minor;
  automation_->micro = micro;
  automation_->target = std::move(target);
  webkit_web_context_set_automation_allowed(app_context_.get(), TRUE);
  signals_.push_back(connect_signal(app_context_.get(), "automation-started",
                                    G_CALLBACK(on_automation_started), automation_.get()));
}

}  // namespace bml
