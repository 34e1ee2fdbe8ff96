#include "shell/shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "shell/bridge_script.h"

namespace bml {

namespace {

constexpr std::string_view kAppOrigin = "app://localhost/";

std::string_view mime_type(std::string_view path) {
  auto ends = [&](std::string_view s) {
    return path.size() >= s.size() && path.substr(path.size() - s.size()) == s;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

void finish_with(WebKitURISchemeRequest* request, int status, std::string_view reason,
                 std::string body, std::string_view type, const std::string& csp) {
  auto* bytes = new std::string(std::move(body));
  GBytes* gbytes = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                        std::string(reason).c_str());
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // These headers replace the response's own, so the type goes in again here: with nosniff a
  // style sheet without it would be dropped.
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* context = static_cast<const AppContext*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string& csp = context->content_security_policy();
  const EmbeddedFile* file = nullptr;
  if (uri != nullptr && std::string_view(uri).starts_with(kAppOrigin) && path != nullptr) {
    file = context->web_file(path);
  }
  if (file == nullptr) {
    finish_with(request, 404, "Not Found", "not found", "text/plain", csp);
    return;
  }
  auto body = decompress(*file);
  if (!body.ok()) {
    finish_with(request, 500, "Internal Server Error", body.error().message(), "text/plain", csp);
    return;
  }
  finish_with(request, 200, "OK", std::move(body).value(), mime_type(file->key), csp);
}

std::string encode_reply(const Reply& r) {
  Json j;
  switch (r.kind) {
    case Reply::Kind::Ok:
      j["ok"] = true;
      j["value"] = r.value;
      break;
    case Reply::Kind::Failed:
      j["ok"] = false;
      j["error"] = r.value;
      break;
    case Reply::Kind::Refused:
      j["ok"] = false;
      j["error"] = r.text;
      break;
  }
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

bool is_web_or_mail(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") ||
         uri.starts_with("mailto:") || uri.starts_with("tel:");
}

// Links with target "_blank", and primary clicks with Control or Shift held, open in the
// system's handler; every other attempt to leave our own pages in a bridged window is
// dropped, so the bridge never serves an outside page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
  auto* shell = static_cast<Shell*>(user_data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri_c = webkit_uri_request_get_uri(req);
  std::string uri = uri_c != nullptr ? uri_c : "";
  const guint mods = webkit_navigation_action_get_modifiers(action);
  const bool modified = (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 &&
                        webkit_navigation_action_get_mouse_button(action) == 1;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || modified) {
    if (is_web_or_mail(uri)) {
      shell->open_external(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Our pages, and the page's own blob downloads (an exported file).
  if (std::string_view(uri).starts_with(kAppOrigin) || uri == "about:blank" ||
      std::string_view(uri).starts_with("blob:app://localhost/")) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

struct BridgeBinding {
  Shell* shell;
  WindowEntry* entry;
};

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer user_data) {
  auto* binding = static_cast<BridgeBinding*>(user_data);
  const char* uri = webkit_web_view_get_uri(binding->entry->view);
  if (uri == nullptr || !is_app_origin(uri) || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "bridge refused: foreign origin");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text != nullptr ? text : "");
  g_free(text);
  JSCContext* js = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  binding->shell->handle_bridge_message(*binding->entry, message, [js, reply](std::string r) {
    JSCValue* v = jsc_value_new_string(js, r.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
  return TRUE;
}

#ifdef BML_TEST_BUILD
// Benchmarks: once the main page has painted its first frame after the first render, print
// that wall-clock time (the page's own record) on stdout as {"firstFrameAt": ms}; the main
// window's first-frame watch below calls in.
bool g_first_frame_printed = false;

// Benchmarks: runs the async function body in BML_BENCH_SCRIPT in the page and prints its
// JSON result as {"bench": ...}, so figures are taken without a WebDriver session attached.
void run_bench_script(WebKitWebView* view) {
  const char* body = std::getenv("BML_BENCH_SCRIPT");
  if (body == nullptr || *body == '\0') return;
  const std::string wrapped = std::string("return JSON.stringify(await (async () => {") + body + "})());";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* obj, GAsyncResult* res, gpointer) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), res, &error);
        if (value == nullptr) {
          std::printf("{\"benchError\": %s}\n", Json(error->message).dump().c_str());
          g_error_free(error);
        } else {
          char* text = jsc_value_to_string(value);
          std::printf("{\"bench\": %s}\n", text);
          g_free(text);
          g_object_unref(value);
        }
        std::fflush(stdout);
      },
      nullptr);
}

#endif

// The first window's page goes first; the other windows' pages load once it has painted its
// first frame after its first render, so they do not compete with it for the shared web
// process. The page records that moment on its root element (data-first-frame-at); a script
// watching for the record tells us at once. Should it never come, they load a little after the
// first page has finished loading.
constexpr const char* kFirstFrameHandler = "bmlFirstFrame";
constexpr const char* kFirstFrameWatch = R"JS(new MutationObserver(function (_, observer) {
  var at = document.documentElement && document.documentElement.dataset.firstFrameAt;
  if (!at) return;
  observer.disconnect();
  window.webkit.messageHandlers.bmlFirstFrame.postMessage(at);
}).observe(document, { attributes: true, subtree: true, attributeFilter: ["data-first-frame-at"] });)JS";
constexpr guint kStartupLoadFallbackMs = 1500;

// Held by the first view; views live for the whole run.
struct StartupLoads {
  std::vector<std::pair<WebKitWebView*, std::string>> pending;
  bool released = false;

  void add(WebKitWebView* view, std::string uri) {
    if (released) {
      webkit_web_view_load_uri(view, uri.c_str());
    } else {
      pending.emplace_back(view, std::move(uri));
    }
  }
  void release() {
    if (released) return;
    released = true;
    for (const auto& [view, uri] : pending) webkit_web_view_load_uri(view, uri.c_str());
    pending.clear();
  }
};

StartupLoads* startup_loads(WebKitWebView* first) {
  return static_cast<StartupLoads*>(g_object_get_data(G_OBJECT(first), "bml-startup-loads"));
}

void on_first_frame(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* first = static_cast<WebKitWebView*>(data);
  const char* uri = webkit_web_view_get_uri(first);
  if (uri == nullptr || !is_app_origin(uri)) return;
#ifdef BML_TEST_BUILD
  if (!g_first_frame_printed && std::getenv("BML_BENCH_FIRST_FRAME") != nullptr) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    if (text != nullptr && *text != '\0') {
      g_first_frame_printed = true;
      std::printf("{\"firstFrameAt\": %s}\n", text);
      std::fflush(stdout);
      run_bench_script(first);
    }
    g_free(text);
  }
#else
  (void)result;
#endif
  startup_loads(first)->release();
}

// Makes `first` the view whose first frame the other windows' pages wait for.
void hold_startup_loads(WebKitWebView* first, WebKitUserContentManager* ucm) {
  g_object_set_data_full(G_OBJECT(first), "bml-startup-loads", new StartupLoads(),
                         [](gpointer p) { delete static_cast<StartupLoads*>(p); });
  const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* watch =
      webkit_user_script_new(kFirstFrameWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, watch);
  webkit_user_script_unref(watch);
  g_signal_connect(ucm, "script-message-received::bmlFirstFrame", G_CALLBACK(on_first_frame),
                   first);
  webkit_user_content_manager_register_script_message_handler(ucm, kFirstFrameHandler);
  g_signal_connect(
      first, "load-changed", G_CALLBACK(+[](WebKitWebView* w, WebKitLoadEvent event, gpointer) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, kStartupLoadFallbackMs,
            [](gpointer view) -> gboolean {
              startup_loads(static_cast<WebKitWebView*>(view))->release();
              return G_SOURCE_REMOVE;
            },
            g_object_ref(w), g_object_unref);
      }),
      nullptr);
}

// Where a page's download goes: the user's download folder, under the suggested name reduced
// to its last component, never over an existing file.
std::string download_destination(const char* suggested) {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path folder =
      dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path(g_get_home_dir()) / "Downloads";
  std::string name = suggested != nullptr ? suggested : "";
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (name.empty() || name == "." || name == "..") name = "download";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::path target = folder / name;
  const std::filesystem::path stem = target.stem(), ext = target.extension();
  for (int i = 1; std::filesystem::exists(target, ec) && i < 1000; ++i) {
    target = folder / (stem.string() + " (" + std::to_string(i) + ")" + ext.string());
  }
  return target.string();
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, const char* suggested, gpointer) -> gboolean {
                     const std::string path = download_destination(suggested);
                     webkit_download_set_allow_overwrite(d, FALSE);
                     webkit_download_set_destination(d, path.c_str());
                     return TRUE;
                   }),
                   nullptr);
}

gboolean hide_on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_widget_hide(widget);
  return TRUE;
}

}  // namespace

bool is_app_origin(std::string_view uri) { return uri.starts_with(kAppOrigin); }

Shell::Shell(std::shared_ptr<const AppContext> context, ShellOptions options)
    : context_(std::move(context)),
      options_(std::move(options)),
      queue_([this](std::deque<MainQueue::Event>& events) { deliver_events(events); }) {
  g_set_prgname(options_.program_name.c_str());
  gtk_init(nullptr, nullptr);

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (options_.data_dir + "/webview").c_str(), "base-cache-directory",
      (options_.cache_dir + "/webview").c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(web_context_, "app", serve_app_scheme,
                                         const_cast<AppContext*>(context_.get()), nullptr);
  g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  // Every page comes from the embedded files, served from memory: a resource cache would only
  // hold second copies of them.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
#ifdef BML_TEST_BUILD
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(
        web_context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, "Brindlemark Lab");
          webkit_application_info_set_version(info, 0, 1, 35);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                             WindowEntry* main = static_cast<Shell*>(s)->window("main");
                             return main != nullptr ? main->view : nullptr;
                           }),
                           self);
        }),
        this);
  }
#else
  options_.automation = false;
#endif
}

Shell::~Shell() = default;

void Shell::register_service(std::string name) { services_.push_back(std::move(name)); }

void Shell::register_plugin(std::string service, std::string command, PluginHandler handler) {
  register_async_plugin(std::move(service), std::move(command),
                        [h = std::move(handler)](Shell& s, const Json& args,
                                                 const std::string& window, Resolver done) {
                          done.settle(h(s, args, window));
                        });
}

void Shell::register_async_plugin(std::string service, std::string command,
                                  AsyncPluginHandler handler) {
  plugins_[service + "|" + command] = std::move(handler);
}

void Shell::set_invoke_handler(std::function<bool(CommandRequest&)> handler) {
  invoke_handler_ = std::move(handler);
}

void Shell::set_setup_hook(std::function<Status(Shell&)> hook) { setup_hook_ = std::move(hook); }

void Shell::set_exit_callback(std::function<void()> on_exit) { on_exit_ = std::move(on_exit); }

int Shell::run() {
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        auto* shell = static_cast<Shell*>(self);
        shell->create_configured_windows();
        // The dark theme goes on once the first page is loading: switching it reloads the
        // theme, tens of milliseconds that would otherwise hold back the web process's start.
        // The windows are still hidden, so none is ever seen in the light theme.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE,
                     nullptr);
        if (shell->setup_hook_) {
          Status st = shell->setup_hook_(*shell);
          if (!st.ok()) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                         st.error().message().c_str());
            std::fflush(stderr);
            _exit(1);
          }
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  return exit_code_;
}

void Shell::emit(std::string_view event, const Json& payload) {
  queue_.post_event({"", std::string(event),
                     payload.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace)});
}

void Shell::emit_to(std::string_view target, std::string_view event, const Json& payload) {
  queue_.post_event({std::string(target), std::string(event),
                     payload.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace)});
}

void Shell::post_to_main(std::function<void()> fn) { queue_.post(std::move(fn)); }

void Shell::exit(int code) {
  queue_.post([this, code] {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    if (on_exit_) on_exit_();
    gtk_main_quit();
  });
}

void Shell::reply_in_order(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default()) && queue_.idle()) {
    fn();
  } else {
    queue_.post(std::move(fn));
  }
}

void Shell::deliver_events(std::deque<MainQueue::Event>& events) {
  for (auto& w : windows_) {
    if (!w->bridged || w->view == nullptr) continue;
    std::string batch = "[";
    for (const auto& e : events) {
      if (!e.target.empty() && e.target != w->label) continue;
      if (batch.size() > 1) batch += ',';
      batch += '[';
      batch += nlohmann::json(e.name).dump();
      batch += ',';
      batch += e.payload_json;
      batch += ']';
    }
    if (batch.size() == 1) continue;
    batch += ']';
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "batch", "s", batch.c_str());
    webkit_web_view_call_async_javascript_function(
        w->view, "if (window.__BML__) window.__BML__.deliver(batch);", -1,
        g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

#ifdef BML_TEST_BUILD
namespace {
// Arrival times of bridge messages, for the round-trip benchmark: a page that awaits each
// call before the next makes consecutive arrivals one round trip apart. Main thread only.
std::vector<std::int64_t> g_arrivals_ns;
}  // namespace

Json take_bridge_arrival_stats() {
  std::vector<std::int64_t> d;
  for (std::size_t i = 1; i < g_arrivals_ns.size(); ++i) {
    d.push_back(g_arrivals_ns[i] - g_arrivals_ns[i - 1]);
  }
  g_arrivals_ns.clear();
  if (d.empty()) return nullptr;
  std::sort(d.begin(), d.end());
  return Json{{"count", d.size()},
              {"medianMs", static_cast<double>(d[d.size() / 2]) / 1e6},
              {"p99Ms", static_cast<double>(d[d.size() * 99 / 100]) / 1e6}};
}
#endif

void Shell::handle_bridge_message(WindowEntry& w, const std::string& message,
                                  std::function<void(std::string)> reply) {
#ifdef BML_TEST_BUILD
  g_arrivals_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
#endif
  auto answer = [this, reply](const Reply& r) {
    std::string text = encode_reply(r);
    reply_in_order([reply, text = std::move(text)] { reply(text); });
  };
  Json msg;
  try {
    msg = Json::parse(message);
  } catch (const nlohmann::json::exception&) {
    answer(Reply::refused("malformed bridge message"));
    return;
  }
  if (!msg.is_object() || !msg.contains("command") || !msg["command"].is_string()) {
    answer(Reply::refused("malformed bridge message"));
    return;
  }
  std::string command = msg["command"].get<std::string>();
  Json args = msg.contains("args") ? msg["args"] : Json::object();

  // Every name the dispatcher's table declares, "plugin:" services included, goes there; the
  // shell's own plugin map serves only the services not declared in it.
  CommandRequest request{command, std::move(args), w.label, Resolver(answer)};
  if (invoke_handler_ && invoke_handler_(request)) return;

  constexpr std::string_view kPlugin = "plugin:";
  if (std::string_view(command).starts_with(kPlugin)) {
    std::string_view rest = std::string_view(command).substr(kPlugin.size());
    auto bar = rest.find('|');
    std::string service(rest.substr(0, bar));
    std::string cmd(bar == std::string_view::npos ? "" : rest.substr(bar + 1));
    bool granted = bar != std::string_view::npos && context_->is_granted(w.label, service, cmd);
    if (!granted) {
      request.resolver.settle(
          Reply::refused(service + "." + cmd + " not allowed on window \"" + w.label + "\""));
      return;
    }
    auto it = plugins_.find(service + "|" + cmd);
    if (it == plugins_.end()) {
      request.resolver.settle(Reply::refused(command + " is not available yet"));
      return;
    }
    it->second(*this, request.payload, w.label, std::move(request.resolver));
    return;
  }
  request.resolver.settle(Reply::refused("command " + command + " not found"));
}

void Shell::create_configured_windows() {
  for (const auto& config : context_->windows()) create_window(config);
}

WindowEntry& Shell::create_window(const WindowConfig& config) {
  auto entry = std::make_unique<WindowEntry>();
  entry->label = config.label;
  entry->bridged = true;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(win);
  gtk_window_set_title(gw, config.title.c_str());
  gtk_window_set_default_size(gw, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(gw, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(gw, config.decorations);
  gtk_window_set_keep_above(gw, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, config.skip_taskbar);
  gtk_window_set_resizable(gw, config.resizable);
  gtk_window_set_deletable(gw, config.closable);
  gtk_window_set_focus_on_map(gw, config.focus);
  g_signal_connect(win, "delete-event", G_CALLBACK(hide_on_delete), nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = bridge_script(config.label);
  const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandlerName,
                                                                         nullptr);
  auto* binding = new BridgeBinding{this, entry.get()};  // lives as long as the window
  g_signal_connect_data(ucm, "script-message-with-reply-received::bml",
                        G_CALLBACK(on_bridge_message), binding,
                        [](gpointer p, GClosure*) { delete static_cast<BridgeBinding*>(p); },
                        G_CONNECT_DEFAULT);

  // Our pages are forms and lists: painting them on the CPU is fast, while the GPU path costs
  // about 100 MB more at idle and, where OpenGL is a software renderer (no GPU, Xvfb), hundreds
  // of milliseconds of shader compiling before the first frame. The policy has to be in the
  // settings the view is built with; set afterwards, the first load never starts.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  // Later windows share the first window's web process: one process costs less memory and
  // start-up time than one per window.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->view;
  auto* view = WEBKIT_WEB_VIEW(related != nullptr
                                   ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", ucm, "settings",
                                                  settings, "is-controlled-by-automation",
                                                  options_.automation, nullptr)
                                   : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                  "user-content-manager", ucm, "settings",
                                                  settings, "is-controlled-by-automation",
                                                  options_.automation, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(win);
  entry->window = win;
  entry->view = view;
  std::string uri = std::string(kAppOrigin) + config.page;
  if (related == nullptr) {
    hold_startup_loads(view, webkit_web_view_get_user_content_manager(view));
    webkit_web_view_load_uri(view, uri.c_str());
  } else {
    startup_loads(related)->add(view, std::move(uri));
  }
  windows_.push_back(std::move(entry));
  return *windows_.back();
}

WindowEntry* Shell::window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

std::vector<std::string> Shell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w->label);
  return out;
}

void Shell::show(WindowEntry& w) { gtk_widget_show(w.window); }
void Shell::hide(WindowEntry& w) { gtk_widget_hide(w.window); }
void Shell::focus(WindowEntry& w) { gtk_window_present(GTK_WINDOW(w.window)); }
void Shell::unminimize(WindowEntry& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); }

bool Shell::is_visible(const WindowEntry& w) const { return gtk_widget_get_visible(w.window); }

bool Shell::is_minimized(const WindowEntry& w) const {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void Shell::set_capture_hidden(WindowEntry& w, bool hidden) { w.capture_hidden = hidden; }

void Shell::set_capture_hidden(std::string_view label, bool hidden) {
  if (WindowEntry* w = window(label)) set_capture_hidden(*w, hidden);
}

void Shell::size_assistant_quarter() {
  WindowEntry* overlay = window("assistant");
  if (overlay == nullptr) return;
  MonitorRect m = monitor_of(*overlay);
  if (m.width <= 0 || m.height <= 0) return;
  // The rule is in physical pixels; GTK sizes and places in logical ones.
  const double scale = m.scale > 0 ? m.scale : 1.0;
  const int phys_w = std::max(static_cast<int>(m.width * scale) / 2, 360);
  const int phys_h = std::max(static_cast<int>(m.height * scale) / 2, 360);
  const int w = static_cast<int>(phys_w / scale);
  const int h = static_cast<int>(phys_h / scale);
  gtk_window_resize(GTK_WINDOW(overlay->window), w, h);
  gtk_window_move(GTK_WINDOW(overlay->window), m.x + m.width - w, m.y);
}

namespace {
constexpr const char* kBrowserLabel = "inapp_browser";
constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";
}  // namespace

bool Shell::has_browser() const {
  for (const auto& w : windows_) {
    if (w->label == kBrowserLabel) return true;
  }
  return false;
}

WindowEntry& Shell::create_browser_window(const std::string& url) {
  if (browser_context_ == nullptr) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (options_.data_dir + "/inapp-browser").c_str(),
        "base-cache-directory", (options_.cache_dir + "/inapp-browser").c_str(), nullptr);
    browser_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  }
  auto entry = std::make_unique<WindowEntry>();
  entry->label = kBrowserLabel;
  entry->bridged = false;  // outside pages get neither the bridge nor any event
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Brindlemark — Browser");
  gtk_window_set_default_size(GTK_WINDOW(win), 1000, 860);
  GdkGeometry geometry{};
  geometry.min_width = 420;
  geometry.min_height = 420;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(browser_context_));
  webkit_settings_set_user_agent(webkit_web_view_get_settings(view), kBrowserUserAgent);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                     static_cast<Shell*>(self)->forget_window(w);
                   }),
                   this);
  entry->window = win;
  entry->view = view;
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(win);
  windows_.push_back(std::move(entry));
  return *windows_.back();
}

void Shell::forget_window(GtkWidget* window) {
  std::erase_if(windows_, [window](const auto& w) { return w->window == window; });
}

Status Shell::show_browser(const std::string& url, bool protect) {
  WindowEntry* w = window(kBrowserLabel);
  if (w == nullptr) {
    WindowEntry& created = create_browser_window(url);
    set_capture_hidden(created, true);
    focus(created);
    return ok_status();
  }
  webkit_web_view_load_uri(w->view, url.c_str());
  show(*w);
  focus(*w);
  if (protect) set_capture_hidden(*w, true);
  return ok_status();
}

Status Shell::set_browser_visible(bool visible) {
  WindowEntry* w = window(kBrowserLabel);
  if (w == nullptr) return ok_status();
  if (visible) {
    show(*w);
    focus(*w);
  } else {
    hide(*w);
  }
  return ok_status();
}

void Shell::close_browser() {
  if (WindowEntry* w = window(kBrowserLabel)) gtk_widget_destroy(w->window);
}

MonitorRect Shell::monitor_of(const WindowEntry& w) const {
  GdkDisplay* display = gtk_widget_get_display(w.window);
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  MonitorRect r;
  if (monitor == nullptr) return r;
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  r = {g.x, g.y, g.width, g.height, static_cast<double>(gdk_monitor_get_scale_factor(monitor)),
       gdk_monitor_get_model(monitor) != nullptr ? gdk_monitor_get_model(monitor) : ""};
  return r;
}

}  // namespace bml
