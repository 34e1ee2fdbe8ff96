// Sign-in links of the app's URL scheme and second launches: links reach every window as
// "deep-link:auth" after the main window has been shown; a second launch without links
// brings the main window forward. Main thread only. A startup id, where given, is the
// desktop's token of the launch: the main window takes the focus granted to that launch.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/command.h"

namespace bml {

class Shell;
class Url;

// The deep-link service: the scheme's .desktop registration, the URLs of the first launch
// (answered by "plugin:deep-link|get_current") and the listener of opened URLs.
void register_deep_link_service(const std::vector<std::string>& launch_args);
// The deep-link service's command entries (the first launch's links; main thread).
std::span<const CommandSpec> deep_link_service_commands();

// Setup step: from here on, opened URL batches (JSON arrays of URL text) reach the pages; the
// first launch's own links are delivered now.
void start_deep_link_listener(Shell& shell);

// The listener: drops the whole batch when it is malformed.
void on_deep_link_urls(Shell& shell, const std::string& payload);

// One "deep-link:auth" per sign-in link, each after showing the main window.
void handle_auth_deep_links(Shell& shell, const std::vector<Url>& urls);

// A second launch's arguments (program path first) and working directory.
void on_second_instance(Shell& shell, std::vector<std::string> args, std::string cwd,
                        std::string startup_id = {});

// URLs the desktop opened with the running instance: one batch for the deep-link listener.
void on_opened_urls(Shell& shell, const std::vector<std::string>& urls, std::string startup_id);

// An activation without arguments: like a bare second launch.
void on_activated(Shell& shell, std::string startup_id);

}  // namespace bml
