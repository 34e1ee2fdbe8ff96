/*
 * Builds the command line for a Python interpreter that waits for a program, saves it as main.py
 * and replaces itself with a fresh interpreter. One read may return the CPU limit and program
 * bytes together, so what follows the first newline starts main.py. A successful exec closes the
 * ready descriptor silently; a failed one still writes '!'.
 */
#include "runner/starter.h"

namespace bml::runner {

namespace {

// Run as `interpreter -I -S -c kStarterCode interpreter PROGRAM READY`.
constexpr const char* kStarterCode = R"(import os, resource, signal, sys
program, ready = int(sys.argv[2]), int(sys.argv[3])
def start():
    os.write(ready, b"r")
    data = b""
    while b"\n" not in data:
        chunk = os.read(program, 65536)
        if not chunk:
            raise EOFError
        data += chunk
    head, _, data = data.partition(b"\n")
    cpu = int(head)
    resource.setrlimit(resource.RLIMIT_CPU, (cpu, cpu + 1))
    fd = os.open("main.py", os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    while True:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        data = os.read(program, 65536)
        if not data:
            break
    os.close(fd)
    os.close(program)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    os.set_inheritable(ready, False)
    os.execv(sys.argv[1], [sys.argv[1], "-I", "main.py"])
try:
    start()
except BaseException:
    try:
        os.write(ready, b"!")
    except OSError:
        pass
os._exit(1)
)";

}  // namespace

// Only the numbers are passed on, so both descriptors must be open under them in the started
// interpreter.
std::vector<std::string> starter_args(const std::string& program, int program_fd, int ready_fd) {
  // Python sets sys.argv[0] to "-c", so the last three land at indexes 1 to 3, where the script
  // reads them.
  return {"-I",
          "-S",
          "-c",
          kStarterCode,
          program,
          std::to_string(program_fd),
          std::to_string(ready_fd)};
}

}  // namespace bml::runner
