// The release: a waiting sandbox given its call's CPU limit and program, and let go.
#include <cerrno>
#include <cstring>

#include "runner/interpreter.h"
#include "runner/sandbox_internal.h"

namespace bml::runner {

Status release(Sandbox& sb, const PythonRunRequest& request) {
  const std::uint64_t cpu = cpu_seconds_for(effective_timeout_ms(request.timeout_ms));
  if (sb.starter_r) {
    // The starter takes the limit itself, before the program starts.
    const int e = write_all(sb.program_w.get(), std::to_string(cpu) + "\n" + request.code,
                            Clock::now() + kProgramGuard);
    sb.program_w.reset();
    if (e == 0) return ok_status();
    sb.end();
    return sandbox_failure(sb.target.interpreter,
                           std::string("it did not take the program: ") + std::strerror(e));
  }
  if (cpu < sb.cpu_seconds) {
    const rlimit limit{cpu, cpu + 1};
    if (int e = limit_init(sb.init_pid, sb.init_fd.get(), RLIMIT_CPU, limit, sb.target.run_as);
        e != 0) {
      if (e == ESRCH) return sb.setup_failed();
      sb.end();
      return sandbox_failure(sb.target.interpreter,
                             std::string("its CPU limit could not be set: ") + std::strerror(e));
    }
  }
  const int e = write_all(sb.program_w.get(), request.code, Clock::now() + kProgramGuard);
  sb.program_w.reset();
  if (e == EPIPE) return sb.setup_failed();
  if (e != 0) {
    sb.end();
    return sandbox_failure(sb.target.interpreter,
                           std::string("it did not take the program: ") + std::strerror(e));
  }
  // bubblewrap mounts the tmpfs before it reads the program, and starts nothing before the gate.
  if (auto bounded = bound_tmpfs_inodes(sb); !bounded.ok()) return bounded.error();
  const char go = 1;
  if (::write(sb.gate_w.get(), &go, 1) != 1) return sb.setup_failed();
  return ok_status();
}

}  // namespace bml::runner
