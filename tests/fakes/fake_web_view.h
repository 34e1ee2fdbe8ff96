// A web view without a display: records what the shell asks of it and plays the page, posting
// bridge messages (with their replies recorded), first-frame messages, finished loads,
// navigations and downloads through the handlers the shell installed. Main thread only, except
// that replies may be recorded from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/web_view.h"

namespace bml::testing {

// One bridge reply as the page would see it: an answer text or a rejection message.
class RecordedReply final : public BridgeReply {
 public:
  void answer(std::string text) override { settle(std::move(text), {}); }
  void reject(std::string message) override { settle({}, std::move(message)); }

  // Waits up to `ms` for the reply; false when none came. The default is a hang guard, not a
  // budget: a reply to a 10 MiB message can take seconds on a loaded machine.
  bool wait(int ms = 60000) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count_ > 0; });
  }
  int count() const {
    std::lock_guard lock(mu_);
    return count_;
  }
  std::optional<std::string> answer_text() const {
    std::lock_guard lock(mu_);
    return answer_;
  }
  std::optional<std::string> rejection() const {
    std::lock_guard lock(mu_);
    return rejection_;
  }

 private:
  void settle(std::optional<std::string> answer, std::optional<std::string> rejection) {
    std::lock_guard lock(mu_);
    ++count_;
    answer_ = std::move(answer);
    rejection_ = std::move(rejection);
    cv_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;                         // guarded by mu_
  std::optional<std::string> answer_;     // guarded by mu_
  std::optional<std::string> rejection_;  // guarded by mu_
};

class FakeWebView final : public WebView {
 public:
  explicit FakeWebView(std::string uri = {}) : uri_(std::move(uri)) {}

  // What the shell did.
  std::vector<std::string> loads;
  std::vector<std::string> delivered;
  std::vector<std::string> start_scripts;
  std::vector<std::string> scripts_run;

  // The page navigates (or is shown) at `uri` without the shell asking.
  void set_uri(std::string uri) { uri_ = std::move(uri); }

  // The page posts `text` (none: a value that is not a string) to the bridge.
  std::shared_ptr<RecordedReply> post(std::optional<std::string> text) {
    auto reply = std::make_shared<RecordedReply>();
    post_with(std::move(text), reply);
    return reply;
  }
  // The same with a reply of the caller's, which the view keeps no reference to.
  void post_with(std::optional<std::string> text, std::shared_ptr<BridgeReply> reply) {
    if (bridge_) {
      bridge_(std::move(text), std::move(reply));
    } else {
      reply->reject("no bridge");
    }
  }
  bool has_bridge() const { return static_cast<bool>(bridge_); }

  // The page posts `text` to the message handler `name`; false when there is none.
  bool post_to(const std::string& name, const std::string& text) {
    auto it = listeners_.find(name);
    if (it == listeners_.end()) return false;
    it->second(text);
    return true;
  }
  void finish_load() {
    for (auto& fn : load_finished_) fn();
  }
  // Asks the navigation policy; Allow without one.
  NavigationVerdict navigate(NavigationRequest request) {
    return policy_ ? policy_(request) : NavigationVerdict::Allow;
  }
  void finish_download(const DownloadOutcome& outcome) {
    if (download_) download_(outcome);
  }

  GtkWidget* widget() override { return nullptr; }
  std::string uri() const override { return uri_; }
  void load(const std::string& uri) override {
    loads.push_back(uri);
    uri_ = uri;
  }
  void deliver_events(const std::string& batch) override { delivered.push_back(batch); }
  void run_async_script(const std::string& body,
                        std::function<void(bool, std::string)> done) override {
    scripts_run.push_back(body);
    done(true, "null");
  }
  void add_start_script(const std::string& source) override { start_scripts.push_back(source); }
  void set_bridge_handler(BridgeHandler handler) override { bridge_ = std::move(handler); }
  void add_message_listener(const std::string& name,
                            std::function<void(std::string)> listener) override {
    listeners_[name] = std::move(listener);
  }
  void on_load_finished(std::function<void()> fn) override {
    load_finished_.push_back(std::move(fn));
  }
  void set_navigation_policy(NavigationPolicy policy) override { policy_ = std::move(policy); }
  void on_download_finished(std::function<void(const DownloadOutcome&)> fn) override {
    download_ = std::move(fn);
  }
  void set_see_through(bool) override {}

 private:
  std::string uri_;
  BridgeHandler bridge_;
  std::map<std::string, std::function<void(std::string)>> listeners_;
  std::vector<std::function<void()>> load_finished_;
  NavigationPolicy policy_;
  std::function<void(const DownloadOutcome&)> download_;
};

}  // namespace bml::testing
