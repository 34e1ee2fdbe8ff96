// The command bridge: decodes a page's message {command, args}, hands it to the command
// handler (shell services, "plugin:<service>|<command>", included), refuses what that does not
// take, and encodes the one reply {ok, value} / {ok: false, error}. It knows messages, not
// commands, and no web engine: the web view hands it strings. Replies keep their order with
// events through the event hub. Main thread only, except that resolvers may settle anywhere.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/call.h"
#include "base/json.h"
#include "shell/web_view.h"

namespace bml {

class TestHooks;

// The wire form of a reply, as the page's invoke() reads it.
std::string encode_reply(const Reply& reply);

class CommandBridge {
 public:
  // Whether `window` may call `service|command`.
  using Grant = std::function<bool(std::string_view window, std::string_view service,
                                   std::string_view command)>;
  // Runs a reply after everything handed to the pages before it (the event hub's order).
  using InOrder = std::function<void(std::function<void()>)>;

  CommandBridge(Grant grant, InOrder in_order, TestHooks& hooks);
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Takes named commands; returns false for a name it does not know.
  void set_command_handler(std::function<bool(CommandRequest&)> handler) {
    command_handler_ = std::move(handler);
  }

  // Connects `view` of window `label`: its messages come here.
  void attach(WebView& view, std::string label);

  // One message from window `label` whose view shows `page_uri`. Messages from any page but
  // our own, and values that are not strings, are rejected without being read.
  void on_message(const std::string& label, std::string_view page_uri,
                  std::optional<std::string> text, std::shared_ptr<BridgeReply> reply);

  // Decodes and routes one message text; `reply` receives the encoded answer.
  void handle(const std::string& label, std::string_view message,
              std::function<void(std::string)> reply);

 private:
  Grant grant_;
  InOrder in_order_;
  TestHooks& hooks_;
  std::function<bool(CommandRequest&)> command_handler_;
};

}  // namespace bml
