// The "updater" service of the shell: plugin:updater|check, download, install and
// download_and_install, each run on a thread of its own over service::Updater. Progress of a
// download reaches the calling window as "updater:progress" {rid, downloaded, total?}.
// Registered once on the main thread before the windows open.
#pragma once

namespace bml {

class Shell;
struct UpdaterConfig;

void register_updater_service(Shell& shell, const UpdaterConfig& config);

}  // namespace bml
