#include "shell/command_bridge.h"

#include "shell/app_scheme.h"
#include "shell/test_hooks.h"

#include <utility>

namespace bml {

namespace {

constexpr std::string_view kServicePrefix = "plugin:";

}  // namespace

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

CommandBridge::CommandBridge(Grant grant, InOrder in_order, TestHooks& hooks)
    : grant_(std::move(grant)), in_order_(std::move(in_order)), hooks_(hooks) {}

void CommandBridge::attach(WebView& view, std::string label) {
  view.set_bridge_handler([this, &view, label = std::move(label)](
                              std::optional<std::string> text, std::shared_ptr<BridgeReply> reply) {
    on_message(label, view.uri(), std::move(text), std::move(reply));
  });
}

void CommandBridge::on_message(const std::string& label, std::string_view page_uri,
                               std::optional<std::string> text,
                               std::shared_ptr<BridgeReply> reply) {
  if (!is_app_origin(page_uri) || !text) {
    reply->reject("bridge refused: foreign origin");
    return;
  }
  handle(label, *text, [reply](std::string answer) { reply->answer(std::move(answer)); });
}

void CommandBridge::handle(const std::string& label, std::string_view message,
                           std::function<void(std::string)> reply) {
  hooks_.bridge_message_arrived();
  // The reply holds the web engine's objects, which live on the main thread only. The resolver
  // may end on any thread (a worker, or whichever thread settled a deferred call), so it keeps
  // no copy: the reply travels to the main thread with the answer and is let go of there.
  auto slot = std::make_shared<std::function<void(std::string)>>(std::move(reply));
  auto answer = [this, slot](const Reply& r) {
    in_order_([reply = std::exchange(*slot, nullptr), text = encode_reply(r)] { reply(text); });
  };
  if (!json_depth_within(message)) {
    answer(Reply::refused("malformed bridge message: nested deeper than " +
                          std::to_string(kMaxJsonDepth) + " levels"));
    return;
  }
  Json msg;
  std::vector<RepeatedKey> repeated;
  try {
    msg = parse_untrusted_json(message, repeated);
  } catch (const nlohmann::json::exception&) {
    answer(Reply::refused("malformed bridge message"));
    return;
  }
  if (!msg.is_object() || !msg.contains("command") || !msg["command"].is_string()) {
    answer(Reply::refused("malformed bridge message"));
    return;
  }
  std::string command = std::move(msg["command"].get_ref<std::string&>());
  Json args = msg.contains("args") ? std::move(msg["args"]) : Json::object();

  // Every name the command table declares, "plugin:" services included, goes there. A
  // "plugin:" name it does not declare is refused as not allowed unless the window's
  // capabilities grant it, and as not available when they do.
  CommandRequest request{command, std::move(args), label, Resolver(answer)};
  // Where the arguments repeat a key, relative to the arguments object.
  constexpr std::string_view kArgs = "/args";
  for (auto& r : repeated) {
    const std::string_view at = r.object;
    if (at == kArgs || at.starts_with("/args/")) {
      request.repeated_keys.push_back({std::string(at.substr(kArgs.size())), std::move(r.key)});
    }
  }
  if (command_handler_ && command_handler_(request)) return;

  if (std::string_view(command).starts_with(kServicePrefix)) {
    const std::string_view rest = std::string_view(command).substr(kServicePrefix.size());
    const auto bar = rest.find('|');
    const std::string service(rest.substr(0, bar));
    const std::string cmd(bar == std::string_view::npos ? "" : rest.substr(bar + 1));
    const bool granted = bar != std::string_view::npos &&
                         (grant_(label, service, cmd) || hooks_.grants(label, service));
    if (!granted) {
      request.resolver.settle(Reply::refused(echoed_name(service + "." + cmd) +
                                             " not allowed on window \"" + label + "\""));
      return;
    }
    request.resolver.settle(Reply::refused(echoed_name(command) + " is not available yet"));
    return;
  }
  request.resolver.settle(unknown_command_refusal(command));
}

}  // namespace bml
