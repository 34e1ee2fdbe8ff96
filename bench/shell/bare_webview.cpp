// Baseline for the shell benchmarks: one GTK window with one WebKitGTK view showing a trivial
// page from a custom scheme, with a bare message-with-reply handler. It prints one JSON line
// with the first-frame time (wall clock, ms) and, when asked, the round-trip figures of
// `count` sequential awaited messages measured in the page; then it stays up until killed, so
// its memory can be read.
// With --events=N it shows N windows of a page that only parses what it is given, and hands
// each event batch read from standard input (one a line) to every one of them as the app does:
// an async function call with the batch as its argument, passed to window.__BML__.deliver. It
// prints {"ready": true} once the pages have loaded; a line "sync" prints {"synced": batches so
// far} once every batch before it has been handed over.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>bare</title>
<script src="bare://localhost/page.js"></script></head><body><div id="root">bare</div></body></html>)HTML";

const char* kScript = R"JS(
const h = window.webkit.messageHandlers.bench;
async function roundTrips(count) {
  const t = new Float64Array(count);
  for (let i = 0; i < count; i++) {
    const a = performance.now();
    await h.postMessage("x");
    t[i] = performance.now() - a;
  }
  t.sort();
  return { median: t[Math.floor(count / 2)], p99: t[Math.floor(count * 0.99)] };
}
window.addEventListener("load", () => {
  requestAnimationFrame(() => requestAnimationFrame(async () => {
    const firstFrameAt = performance.timeOrigin + performance.now();
    const count = Number(new URLSearchParams(location.search).get("count") || 0);
    const rt = count > 0 ? await roundTrips(count) : null;
    await h.postMessage(JSON.stringify({ done: true, firstFrameAt, timeOrigin: performance.timeOrigin, rt }));
  }));
});
)JS";

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const bool js = path != nullptr && std::strcmp(path, "/page.js") == 0;
  const char* body = js ? kScript : kPage;
  GInputStream* stream = g_memory_input_stream_new_from_data(body, std::strlen(body), nullptr);
  webkit_uri_scheme_request_finish(request, stream, std::strlen(body),
                                   js ? "text/javascript" : "text/html");
  g_object_unref(stream);
}

// Arrival times of the page's messages: consecutive awaited calls arrive one round trip apart.
std::vector<long long> g_arrivals;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  g_arrivals.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
  char* text = jsc_value_to_string(value);
  if (text != nullptr && std::strncmp(text, "{\"done\"", 7) == 0) {
    std::vector<long long> d;
    for (std::size_t i = 2; i + 1 < g_arrivals.size(); ++i)
      d.push_back(g_arrivals[i] - g_arrivals[i - 1]);
    std::sort(d.begin(), d.end());
    double med = d.empty() ? 0 : d[d.size() / 2] / 1e6;
    double p99 = d.empty() ? 0 : d[d.size() * 99 / 100] / 1e6;
    std::printf("{\"page\": %s, \"native\": {\"medianMs\": %.4f, \"p99Ms\": %.4f}}\n", text, med,
                p99);
    std::fflush(stdout);
  }
  g_free(text);
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), "ok");
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

// The event windows of --events: their views, and the batches delivered so far.
std::vector<WebKitWebView*> g_event_views;
long g_delivered = 0;

const char* kEventPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>bare</title>
<script>
var delivered = 0;
window.__BML__ = { deliver: function (batch) { var events = JSON.parse(batch); delivered += events.length; } };
window.addEventListener("load", function () { window.webkit.messageHandlers.loaded.postMessage("1"); });
</script></head><body><div id="root">bare</div></body></html>)HTML";

void deliver(WebKitWebView* view, const char* batch) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "batch", "s", batch);
  GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
  webkit_web_view_call_async_javascript_function(view, "window.__BML__.deliver(batch);", -1, args,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(args);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  for (;;) {
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus st = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (st == G_IO_STATUS_AGAIN) return TRUE;
    if (st != G_IO_STATUS_NORMAL) {
      gtk_main_quit();
      return FALSE;
    }
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    if (std::strcmp(line, "sync") == 0) {
      std::printf("{\"synced\": %ld}\n", g_delivered);
      std::fflush(stdout);
    } else if (*line != '\0') {
      for (auto* view : g_event_views) deliver(view, line);
      ++g_delivered;
    }
    g_free(line);
  }
}

int g_loaded = 0;

void on_event_page_loaded(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  if (++g_loaded != static_cast<int>(g_event_views.size())) return;
  std::printf("{\"ready\": true}\n");
  std::fflush(stdout);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_channel_set_encoding(in, nullptr, nullptr);
  g_io_channel_set_flags(in, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
}

int run_event_windows(int windows) {
  WebKitWebContext* ctx = webkit_web_context_new();
  WebKitWebView* first = nullptr;
  for (int i = 0; i < windows; ++i) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "loaded");
    g_signal_connect(ucm, "script-message-received::loaded", G_CALLBACK(on_event_page_loaded),
                     nullptr);
    // Later views share the first one's web process, as the app's windows do.
    auto* view =
        WEBKIT_WEB_VIEW(first != nullptr ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first,
                                                        "user-content-manager", ucm, nullptr)
                                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                                        "user-content-manager", ucm, nullptr));
    if (first == nullptr) first = view;
    g_event_views.push_back(view);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, kEventPage, "http://127.0.0.1/");
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "--events=", 9) == 0) {
    const int windows = std::max(1, std::atoi(argv[1] + 9));
    gtk_init(&argc, &argv);
    return run_event_windows(windows);
  }
  const int count = argc > 1 ? std::atoi(argv[1]) : 0;
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "bare", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(ctx), "bare");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 832);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  const std::string uri = "bare://localhost/index.html?count=" + std::to_string(count);
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show_all(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
