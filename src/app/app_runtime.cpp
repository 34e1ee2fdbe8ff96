/*
 * Defines the constructor and destructor where the includes complete the types that the header's
 * unique_ptr members only forward-declare.
 */
#include "app/app_runtime.h"

#include "app/app_host.h"
#include "app/deep_links.h"
#include "app/hotkeys.h"
#include "app/tray.h"
#include "commands/dispatcher.h"
#include "runner/python_runner.h"
#include "shell/shell.h"
#include "shell/shell_services.h"
#include "shell/single_instance.h"
#include "state/app_state.h"

namespace bml {

AppRuntime::AppRuntime() = default;
AppRuntime::~AppRuntime() = default;

}  // namespace bml
