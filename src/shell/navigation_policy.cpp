/*
 * Judges a navigation by its flags first and its URI prefix second, so even a Control-click on one
 * of our own pages is refused in place.
 */
#include "shell/navigation_policy.h"

#include "shell/app_scheme.h"

namespace bml {

bool is_web_or_mail(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:") ||
         uri.starts_with("tel:");
}

NavigationVerdict decide_app_navigation(
    const NavigationRequest& request,
    const std::function<void(const std::string&)>& open_external) {
  const std::string_view uri = request.uri;
  if (request.new_window || request.modified_click) {
    if (is_web_or_mail(uri) && open_external) open_external(request.uri);
    return NavigationVerdict::Refuse;
  }
  if (is_app_origin(uri)) return NavigationVerdict::Allow;
  // An exported file: saving it keeps the page (and its bridge) where it is.
  if (uri.starts_with("blob:") && is_app_origin(uri.substr(5))) return NavigationVerdict::Download;
  return NavigationVerdict::Refuse;
}

}  // namespace bml
