/*
 * Builds the script that gives a page its end of the bridge. bridge_script() puts the window's
 * label into a fixed template. In the page, invoke() posts one JSON string and settles its promise
 * from the reply, while deliver() passes event batches to the handlers that listen() registered.
 */
#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace bml {

namespace {

// listen() wraps the handler in a fresh entry, so a function registered twice runs twice and each
// registration is removed separately. deliver() walks a copy of the set, since handlers may add or
// remove entries meanwhile, and rethrows a handler's exception from a timer so the remaining
// handlers still run.
constexpr const char* kScript = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.bml;
  if (!channel || window.__BML__) return;
  var listeners = new Map();
  function invoke(command, args) {
    var message;
    try {
      message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject("arguments of `" + String(command) + "` cannot be encoded: " + e);
    }
    // The app answers with the message text of the engine's error reply: a plain string, where
    // a reply value would have to belong to the engine's own, short-lived JavaScript context.
    // A rejection of the engine's own (a removed handler) is never a JSON object.
    return channel.postMessage(message).then(settle, function (e) {
      if (!(e instanceof Error) || e.message.charAt(0) !== "{") throw e;
      return settle(e.message);
    });
  }
  function settle(text) {
    var reply = JSON.parse(text);
    if (reply.ok) return reply.value;
    throw reply.error;
  }
  function listen(event, handler) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    var entry = { handler: handler };
    set.add(entry);
    return function () { set.delete(entry); };
  }
  function deliver(batch) {
    var events = JSON.parse(batch);
    for (var i = 0; i < events.length; i++) {
      var set = listeners.get(events[i][0]);
      if (!set) continue;
      var payload = events[i][1];
      Array.from(set).forEach(function (entry) {
        try { entry.handler(payload); } catch (e) { setTimeout(function () { throw e; }); }
      });
    }
  }
  Object.defineProperty(window, "__BML__", {
    value: Object.freeze({ label: LABEL, invoke: invoke, listen: listen, deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view label) {
  std::string script(kScript);
  const std::string encoded = nlohmann::json(std::string(label)).dump();
  // Only the first LABEL is replaced, so the template must not contain that word any earlier. The
  // label main becomes "main" with its quotes, a complete JavaScript string.
  script.replace(script.find("LABEL"), 5, encoded);
  return script;
}

}  // namespace bml
