#include "platform/opener.h"

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/child_process.h"

namespace bml::platform {

Status open_with_system(const std::string& target) {
#ifdef BML_TEST_BUILD
  if (const char* log = std::getenv("BML_TEST_OPENER_LOG"); log != nullptr && *log != '\0') {
    std::ofstream out(log, std::ios::app);
    out << target << '\n';
    if (!out) return AppError::launch("cannot record opener call");
    return ok_status();
  }
#endif
  // "--" is not understood by xdg-open; a target starting with "-" would read as an option.
  if (!target.empty() && target.front() == '-') return AppError::launch("invalid target");
  auto child = ChildProcess::spawn({{"xdg-open", target}, std::nullopt});
  if (!child.ok()) return AppError::launch(child.error().inner());
  std::thread([c = std::move(child).value()]() mutable { c->wait(); }).detach();
  return ok_status();
}

}  // namespace bml::platform
