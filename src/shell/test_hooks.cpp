// Test builds only: everything here is compiled out of a release build, which gets the inert
// TestHooks base from make_test_hooks.
#include "shell/test_hooks.h"

#ifdef BML_TEST_BUILD

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/json.h"
#include "config/app_identity.h"
#include "shell/shell.h"
#include "shell/web_view.h"
#include "shell/webkit_web_view.h"

namespace bml {

namespace {

class TestBuildHooks final : public TestHooks {
 public:
  explicit TestBuildHooks(bool automation) : automation_(automation) {}

  bool allows_automation() const override { return automation_; }

  void prepare(WebKitViews& views, std::function<WebView*()> main_view) override {
    if (!automation_) return;
    views.allow_automation(std::string(kProductName), 0, 1, 35, std::move(main_view));
  }

  // Arrival times of bridge messages, for the round-trip benchmark: a page that awaits each
  // call before the next makes consecutive arrivals one round trip apart.
  void bridge_message_arrived() override {
    arrivals_ns_.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
  }

  // The main page may call the "test" service (event bursts for ordering and throughput).
  bool grants(std::string_view window, std::string_view service) const override {
    return service == "test" && window == "main";
  }

  // Benchmarks: the first frame's wall-clock time on stdout as {"firstFrameAt": ms}, then the
  // async function body in BML_BENCH_SCRIPT run in the page with its JSON result printed as
  // {"bench": ...}, so figures are taken without a WebDriver session attached.
  void first_frame(WebView& view, const std::string& at) override {
    if (first_frame_printed_ || at.empty() || std::getenv("BML_BENCH_FIRST_FRAME") == nullptr) {
      return;
    }
    first_frame_printed_ = true;
    std::printf("{\"firstFrameAt\": %s}\n", at.c_str());
    std::fflush(stdout);
    const char* body = std::getenv("BML_BENCH_SCRIPT");
    if (body == nullptr || *body == '\0') return;
    view.run_async_script(
        std::string("return JSON.stringify(await (async () => {") + body + "})());",
        [](bool ok, std::string text) {
          if (ok) {
            std::printf("{\"bench\": %s}\n", text.c_str());
          } else {
            std::printf("{\"benchError\": %s}\n", Json(text).dump().c_str());
          }
          std::fflush(stdout);
        });
  }

  // Round-trip figures from the arrival times since the last call.
  Json take_arrival_stats() override {
    std::vector<std::int64_t> d;
    for (std::size_t i = 1; i < arrivals_ns_.size(); ++i) {
      d.push_back(arrivals_ns_[i] - arrivals_ns_[i - 1]);
    }
    arrivals_ns_.clear();
    if (d.empty()) return nullptr;
    std::sort(d.begin(), d.end());
    return Json{{"count", d.size()},
                {"medianMs", static_cast<double>(d[d.size() / 2]) / 1e6},
                {"p99Ms", static_cast<double>(d[d.size() * 99 / 100]) / 1e6}};
  }

 private:
  const bool automation_;
  bool first_frame_printed_ = false;
  std::vector<std::int64_t> arrivals_ns_;  // main thread only
};

}  // namespace

std::unique_ptr<TestHooks> make_test_hooks(bool automation) {
  return std::make_unique<TestBuildHooks>(automation);
}

}  // namespace bml

#else

namespace bml {

std::unique_ptr<TestHooks> make_test_hooks(bool /*automation*/) {
  return std::make_unique<TestHooks>();
}

}  // namespace bml

#endif
