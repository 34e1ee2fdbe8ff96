#!/usr/bin/env python3
# The application as WebKitWebDriver starts it for a whole-app test, watched, so that its death
# is never silent: `watched-app.py <report dir> <app> [args...]`. The app runs as this program's
# child, in the report directory, with core files allowed; when it ends, <report dir>/exit.json
# says how (exit status or signal) and, for a signal that left a core file, holds the backtrace
# gdb reads from it. <report dir>/pid names the app and this watcher while they run.
#
# Where the core goes is the kernel's core_pattern: a file pattern (relative ones land in the
# report directory), or a program it is piped to; of those, systemd-coredump's store is read
# with coredumpctl, others (apport) keep no core of a program outside a package, and the report
# then says so. The driver ends the browser with SIGKILL when its session closes: the app is
# killed with this watcher then (PR_SET_PDEATHSIG), as it was when it was the driver's child.
import ctypes
import glob
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import time

report_dir, app, *args = sys.argv[1:]
os.makedirs(report_dir, exist_ok=True)
os.chdir(report_dir)

_, hard = resource.getrlimit(resource.RLIMIT_CORE)
resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
core_limit = "unlimited" if hard == resource.RLIM_INFINITY else f"{hard} bytes"

libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1
watcher = os.getpid()


def in_child():
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != watcher:  # the watcher died before the line above
        os._exit(1)


started = time.time()
child = subprocess.Popen([app, *args], preexec_fn=in_child)
with open("pid.tmp", "w") as f:
    f.write(f"{child.pid} {watcher}\n")
os.replace("pid.tmp", "pid")

# What the driver or the test sends the browser goes on to the app.
for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(s, lambda sig, _frame: child.send_signal(sig))

while True:
    try:
        _, status = os.waitpid(child.pid, 0)
        break
    except ChildProcessError:
        status = None
        break
    except InterruptedError:
        continue
# The report is finished even when the test ends the session meanwhile.
for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(s, signal.SIG_IGN)


def core_file(pid):
    """(path or None, why there is none)."""
    pattern = open("/proc/sys/kernel/core_pattern").read().strip()
    if pattern.startswith("|"):
        helper = os.path.basename(pattern[1:].split()[0])
        if "systemd-coredump" in helper and shutil.which("coredumpctl"):
            out = os.path.join(report_dir, f"core.{pid}")
            for _ in range(60):  # the store takes the core after the process has ended
                r = subprocess.run(["coredumpctl", "--no-pager", "-q", "-o", out, "dump", str(pid)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if r.returncode == 0 and os.path.getsize(out) > 0:
                    return out, None
                time.sleep(1)
            return None, "systemd-coredump did not give the core (coredumpctl dump)"
        return None, f"the kernel pipes core files to {helper} (core_pattern), which keeps none here"
    glob_pattern = ""
    i = 0
    while i < len(pattern):
        c = pattern[i]
        if c == "%" and i + 1 < len(pattern):
            spec = pattern[i + 1]
            glob_pattern += {"%": "%", "p": str(pid), "h": socket.gethostname()}.get(spec, "*")
            i += 2
            continue
        glob_pattern += glob.escape(c)
        i += 1
    if "%p" not in pattern and open("/proc/sys/kernel/core_uses_pid").read().strip() == "1":
        glob_pattern += f".{pid}"
    found = [p for p in glob.glob(os.path.join(report_dir, glob_pattern)) if os.path.getmtime(p) >= started - 1]
    if not found:
        return None, f"no core file matches the kernel's core_pattern {pattern!r}"
    return max(found, key=os.path.getmtime), None


def backtrace(core):
    if not shutil.which("gdb"):
        return "(gdb is not installed: scripts/packages-apt.txt lists it)"
    try:
        r = subprocess.run(
            ["gdb", "-batch", "-nx", "-q", "-ex", "set pagination off", "-ex", "set print thread-events off",
             "-ex", "bt", "-ex", "info threads", app, core],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300, start_new_session=True)
    except subprocess.TimeoutExpired:
        return "(gdb did not finish reading the core within five minutes)"
    lines = r.stdout.strip().splitlines()
    # From gdb's "Program terminated with signal ..." on, without the frame it shows there and
    # again as the backtrace's first.
    first = next((i for i, line in enumerate(lines) if line.startswith("Program terminated")), 0)
    lines = lines[first:]
    if len(lines) > 2 and lines[1].startswith("#0 ") and lines[1] == lines[2]:
        del lines[1]
    return "\n".join(lines) or r.stderr.strip()


# Run as root, the app starts the code runner's sandbox as an unprivileged user from a process
# that shares its memory, which the kernel then marks not dumpable until that process has
# executed bubblewrap; a death in that moment writes no core.
not_dumpable_while_root = ("" if os.geteuid() != 0 else
                           "; running as root, the app is not dumpable from the moment a code-runner sandbox's first"
                           " process takes the sandbox's user id until that process has executed bubblewrap, and a"
                           " death then writes none")

report = {"pid": child.pid, "code": None, "signal": None, "core": None, "noCore": None, "backtrace": None}
if status is None:
    report["code"] = -1
elif os.WIFSIGNALED(status):
    sig = os.WTERMSIG(status)
    report["signal"] = signal.Signals(sig).name if sig in signal.Signals._value2member_map_ else f"signal {sig}"
    if os.WCOREDUMP(status) or open("/proc/sys/kernel/core_pattern").read().startswith("|"):
        report["core"], report["noCore"] = core_file(child.pid)
    else:
        report["noCore"] = ("this signal leaves no core file" if sig in (signal.SIGKILL, signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
                            else f"the kernel wrote none (core file size limit {core_limit}; a process that is not"
                                 " dumpable, or that was killed while it dumped, leaves none)" + not_dumpable_while_root)
    if report["core"]:
        report["backtrace"] = backtrace(report["core"])
else:
    report["code"] = os.WEXITSTATUS(status)

with open("exit.json.tmp", "w") as f:
    json.dump(report, f)
os.replace("exit.json.tmp", "exit.json")
sys.exit(128 + os.WTERMSIG(status) if report["signal"] else report["code"] & 0xFF)
