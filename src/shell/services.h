// The shell services pages reach as plugin:<service>|<command>. Each register_* adds one
// service's commands to the shell; permissions are checked by the shell before any handler.
#pragma once

#include <functional>
#include <string>

namespace bml {

class Shell;

// Built into the shell: application facts, events between windows, window operations.
void register_core_services(Shell& shell);
// Opening URLs and paths with the system (URL scope enforced for open_url).
void register_opener_service(Shell& shell);
// Test builds only: hooks the whole-app tests and benchmarks drive; nothing otherwise
// (defined with the other test hooks in shell/test_hooks.cpp).
void register_test_hooks(Shell& shell);
// Exit and restart through the orderly exit.
void register_process_service(Shell& shell);

}  // namespace bml
