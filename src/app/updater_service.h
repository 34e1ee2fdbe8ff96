// The self-updater behind the shell's "updater" service: plugin:updater|check, download,
// install and download_and_install run as commands over service::Updater.
#pragma once

#include <string>

#include "shell/shell_services.h"

namespace bml {

struct UpdaterConfig;

// The updater of this run, over the compiled (or test-overridden) endpoints and key, keeping
// its downloads under `cache_dir`. A settings failure (possible only through the test-build
// overrides, since the compiled configuration was checked at start-up) is the answer of every
// call.
UpdateFunctions make_update_functions(const UpdaterConfig& config, const std::string& cache_dir);

}  // namespace bml
