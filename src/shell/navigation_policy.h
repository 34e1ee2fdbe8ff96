// Where a bridged window may go: it stays on our own origin. Links that leave the app (new
// windows, Control- or Shift-clicks) go to the system's handler when they are web or mail
// addresses; the page's own blob: files are saved as downloads, never shown; every other target
// (about:blank, data:, outside pages in place) is refused, so the bridge is never lost.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/web_view.h"

namespace bml {

// http(s), mailto: and tel: addresses, the ones handed to the system's handler.
bool is_web_or_mail(std::string_view uri);

NavigationVerdict decide_app_navigation(
    const NavigationRequest& request, const std::function<void(const std::string&)>& open_external);

}  // namespace bml
