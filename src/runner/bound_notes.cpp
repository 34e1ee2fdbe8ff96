#include "runner/bound_notes.h"

#include <cstdint>
#include <cstdio>

#include "runner/sandbox.h"

namespace bml::runner {

namespace {

std::string mib(std::uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

std::string kib(std::uint64_t bytes) {
  return std::to_string(bytes >> 10) + " KiB";
}

std::string gib(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
  return text;
}

bool has(const std::string& text, const char* what) {
  return text.find(what) != std::string::npos;
}

// Whether an exception of this name ended a traceback line (or the whole text begins with it).
bool raised(const std::string& text, const std::string& name) {
  return text.rfind(name, 0) == 0 || has(text, ("\n" + name).c_str());
}

// A call the filter refuses fails with ENOSYS, as one the kernel lacks would: the note says
// what the sandbox answers so, since the text alone does not tell that the sandbox was why.
// Once the socket maker is gone, its AF_UNIX calls fail so too, and its own note says why.
std::string refused_call_note(const std::string& err_text, const CallEnd& end) {
  if (end.maker_killed || !has(err_text, "Function not implemented")) return "";
  return "[code runner] A call was not implemented: the sandbox answers so every system call "
         "beyond those ordinary programs make, among them the ones that would pass or hold "
         "memory outside the run's bounds (os.sendfile, os.splice, os.memfd_create, System V "
         "shared memory, io_uring); shutil and socket.sendfile copy instead.\n";
}

}  // namespace

std::string bound_notes(const std::string& err_text, CallEnd end) {
  std::string notes;
  const std::string tasks = std::to_string(kSandboxTaskLimit) + " processes and threads";
  // Each thread is a task of its own, which programs do not expect of the threads they never
  // started themselves.
  const std::string task_limit = "a run may hold at most " + tasks +
                                 " at once, each thread counting as a process does (a "
                                 "multiprocessing queue starts one in every process that puts "
                                 "on it)";
  const std::string shm_bound =
      "a run's shared memory (/dev/shm) may hold " + mib(kShmDirSize) + " in all.\n";
  if (end.run_dir_full) {
    notes += "[code runner] The run directory was full: a run's files may hold " +
             mib(kRunDirSize) + " in all.\n";
  }
  if (end.run_dir_inodes_full) {
    notes += "[code runner] The run directory held as many files as it may: " +
             std::to_string(kRunDirInodes) + " files, directories and links in all.\n";
  }
  if (end.shm_dir_inodes_full) {
    notes += "[code runner] The shared memory directory held as many files as it may: " +
             std::to_string(kShmDirInodes) + " in all.\n";
  }
  if (end.shm_dir_full) {
    notes += "[code runner] The shared memory directory was full: " + shm_bound;
  } else if (end.sigbus && !end.run_dir_full) {
    // A mapped segment that finds no room kills its process with SIGBUS, and a resource
    // tracker may have removed the segment before the sandbox ended.
    notes +=
        "[code runner] The program was killed by SIGBUS, as when its shared memory finds "
        "no room: " +
        shm_bound;
  }
  for (const auto& [lossy, stream] : {std::pair{end.stdout_not_utf8, "standard output"},
                                      {end.stderr_not_utf8, "standard error"}}) {
    if (lossy) {
      notes += std::string("[code runner] The program's ") + stream +
               " was not valid UTF-8: each invalid sequence in it is shown as \uFFFD.\n";
    }
  }
  // Python ignores SIGXFSZ, so a write past the limit fails with EFBIG.
  if (has(err_text, "[Errno 27] File too large")) {
    notes += "[code runner] A file reached the file-size limit: one file may hold " +
             mib(kSandboxFileSize) + ".\n";
  }
  // A thread's stack comes out of its process's address space: either bound can refuse it.
  const bool no_thread = has(err_text, "can't start new thread");
  const bool no_process = !no_thread &&
                          has(err_text, "[Errno 11] Resource temporarily unavailable") &&
                          has(err_text, "fork");
  if (no_thread) {
    notes += "[code runner] A thread could not start: " + task_limit + ", and each process " +
             mib(kSandboxAddressSpace) + " of address space, its threads' stacks included.\n";
  } else if (no_process) {
    notes += "[code runner] A process could not start: " + task_limit + ".\n";
  }
  // A manager's server takes a thread for each process connected to it, beside its own. Its
  // own failure may be cut short by the program's end, so its name in the program counts too.
  if ((no_thread || no_process) &&
      (end.names_manager || has(err_text, "multiprocessing/managers.py"))) {
    notes +=
        "[code runner] A multiprocessing manager takes a thread for each process connected "
        "to it, each counting against the run's " +
        tasks + ": a pool whose workers use a manager takes two of them for each worker.\n";
  }
  // Only an AF_UNIX client that does not wait is turned away by a full queue (EAGAIN), which
  // asyncio's streams take for a connection and report lost at the first write; a TCP client
  // retries. A reset by a peer that closed with data unread ([Errno 104]) is not the queue's.
  if (raised(err_text, "ConnectionResetError: Connection lost") ||
      (raised(err_text, "BlockingIOError: [Errno 11]") && has(err_text, "connect"))) {
    notes +=
        "[code runner] A connection failed as one that finds its listener's queue full does: "
        "a listening socket of a run keeps at most " +
        std::to_string(kSandboxListenBacklog) + " connections waiting to be accepted.\n";
  }
  // The maker writes a pair's numbers through /proc/PID/mem, which a non-dumpable process's
  // owner (root) keeps to itself; no other way hands both numbers over without a race on the
  // caller's pid.
  if (has(err_text, "PermissionError: [Errno 13]") && has(err_text, "socketpair")) {
    notes +=
        "[code runner] A socket pair could not be made: the sandbox makes each one outside the "
        "process and writes its numbers into the process's memory, which a process that made "
        "itself non-dumpable (prctl PR_SET_DUMPABLE 0) does not allow; asyncio's event loops "
        "make one as they start.\n";
  }
  notes += refused_call_note(err_text, end);
  if (raised(err_text, "MemoryError")) {
    notes += "[code runner] The program ran out of memory: each process of a run may use " +
             mib(kSandboxAddressSpace) + ", shared by its threads, and a run at most " + tasks +
             " (" + gib(kSandboxMemoryTotal) +
             " in all, its files and sockets included); its sockets may hold " +
             gib(kSandboxSocketMemory) + " in all, " + mib(kSandboxTcpMemory) +
             " of it TCP, each TCP socket at most " + kib(kSandboxSocketBuffer) +
             " unsent and as much unread, each AF_UNIX socket it makes at most " +
             kib(kSandboxUnixBuffer) + " unsent.\n";
  }
  if (end.killed_out_of_memory) {
    notes += std::string(
                 "[code runner] The program was killed (SIGKILL) while the kernel's "
                 "out-of-memory killer ended a process ") +
             (end.oom_kill_on_machine ? "on the machine" : "of this application") +
             "; it ends a run's processes before any other. A run's bounds (" +
             gib(kSandboxMemoryTotal) +
             " in all) leave out the page tables behind its processes' mappings, and what its "
             "pipes and epoll watches hold, which the kernel bounds per user rather than per "
             "run.\n";
  }
  if (end.maker_killed) {
    notes +=
        "[code runner] The run's socket maker was killed from outside before the run ended: "
        "from then on its AF_UNIX socket calls failed.\n";
  }
  return notes;
}

}  // namespace bml::runner
