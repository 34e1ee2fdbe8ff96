// Event delivery into a real WebKit page. It needs $DISPLAY: ctest runs it under its own Xvfb
// (test "shell_webkit", which sets BML_REQUIRE_DISPLAY so a missing display fails); in the plain
// run without a display it is skipped.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "shell/webkit_page_test.h"
#include "shell/webkit_web_view.h"

namespace bml {
namespace {

// Each delivery appends its batch's length to `lengths` and keeps the last batch.
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
window.lengths = [];
window.last = null;
window.__BML__ = { deliver: function (batch) { window.lengths.push(batch.length); window.last = batch; } };
</script></body></html>)HTML";

class WebKitDelivery : public testing::WebKitPageTest {
 protected:
  void SetUp() override {
    WebKitPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    bool loaded = false;
    const gulong id = g_signal_connect(
        view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
          if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
        }),
        &loaded);
    webkit_web_view_load_html(view_, kPage, "http://127.0.0.1/");
    ASSERT_TRUE(spin_until([&] { return loaded; })) << "the page did not load";
    g_signal_handler_disconnect(view_, id);
  }
  void TearDown() override {
    if (view_ != nullptr) g_object_unref(view_);
  }

  // The page's answer to `script` as a string (JSON for anything else).
  std::string page_value(const char* script) {
    std::string out;
    bool done = false;
    struct Call {
      std::string* out;
      bool* done;
    } call{&out, &done};
    webkit_web_view_evaluate_javascript(
        view_, script, -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer p) {
          auto* c = static_cast<Call*>(p);
          JSCValue* v =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
          if (v != nullptr) {
            char* text = jsc_value_is_string(v) ? jsc_value_to_string(v) : jsc_value_to_json(v, 0);
            *c->out = text != nullptr ? text : "";
            g_free(text);
            g_object_unref(v);
          }
          *c->done = true;
        },
        &call);
    EXPECT_TRUE(spin_until([&] { return done; }));
    return out;
  }

  WebKitWebView* view_ = nullptr;
};

// The arguments of a delivery, handed to the call in bytes that count their own release.
struct Watched {
  BytesRef arguments;
  int* released;
};

BytesRef watched_arguments(const std::string& batch, int* released) {
  BytesRef inner = event_delivery_arguments(batch);
  const gsize size = g_bytes_get_size(inner.get());
  const void* data = g_bytes_get_data(inner.get(), nullptr);
  auto* w = new Watched{std::move(inner), released};
  return BytesRef(g_bytes_new_with_free_func(
      data, size,
      [](gpointer p) {
        auto* w = static_cast<Watched*>(p);
        ++*w->released;
        delete w;
      },
      w));
}

TEST_F(WebKitDelivery, ThePageGetsEachBatchWhole) {
  const std::string batches[] = {
      R"([["stt:r1:chunk",{"text":"plain"}]])",
      R"([["a",null],["b",{"q":"\"quoted\" \\ back","u":"é ü 日本 🎤"}]])",
      "[[\"big\",\"" + std::string(200000, 'x') + "\"]]",
  };
  for (const auto& batch : batches) {
    int released = 0;
    deliver_event_arguments(view_, watched_arguments(batch, &released).get());
    EXPECT_EQ(page_value("window.last"), batch);
  }
}

TEST_F(WebKitDelivery, NothingOfADeliveryOutlivesIt) {
  // What is left of each delivery once the page has it: a leaked reference keeps the bytes, and
  // their release never comes.
  constexpr int kCount = 40;
  const std::string batch = "[[\"stt:r1:chunk\",\"" + std::string(100000, 'w') + "\"]]";
  int released = 0;
  for (int i = 0; i < kCount; ++i) {
    deliver_event_arguments(view_, watched_arguments(batch, &released).get());
  }
  const std::string expected_lengths = [&] {
    std::string s = "[";
    for (int i = 0; i < kCount; ++i) s += (i > 0 ? "," : "") + std::to_string(batch.size());
    return s + "]";
  }();
  EXPECT_EQ(page_value("window.lengths"), expected_lengths);
  EXPECT_TRUE(spin_until([&] { return released == kCount; }))
      << released << " of " << kCount << " deliveries' arguments released";
}

}  // namespace
}  // namespace bml
