// The system-call filter bubblewrap installs on a generated program just before it starts it
// (after its own namespace and mount setup, which the filter therefore never sees). It allows
// a list of the calls ordinary programs make (syscall_filter.cpp names each group and why) and
// refuses every other call with ENOSYS, so that the C library and programs fall back as on a
// kernel without it, and a call a newer kernel adds stays refused until it is put on the list.
// Left off the list, among others: clone3 (its flags cannot be inspected; glibc then uses
// clone, whose flags are), io_uring (its operations bypass the filter), the new mount
// interface (open_tree, move_mount, fsopen, fsconfig, fsmount, fspick, mount_setattr), and the
// memory that no limit of the call would count: System V segments, semaphore sets and message
// queues (and on the 32-bit table the ipc call that multiplexes them; the sandbox's IPC
// namespace starts empty), POSIX message queues, memory files written without being mapped
// (memfd_create) and secret memory (memfd_secret, whose pages stay in the file after munmap,
// unevictable and in no process's memory), and inotify's watches, bounded per user only.
// POSIX shared memory lies in the sandbox's own /dev/shm, counted in the call's total
// (runner/sandbox.h). And the calls that pass data by reference to its pages rather than by
// copy (vmsplice, splice, tee, sendfile and the 32-bit sendfile64): a socket charges its sender
// by the bytes it was passed, while a page referenced for one byte stays whole, and one that
// left the program's memory or was truncated from a file stays too, outside every bound;
// shutil, socket.sendfile and asyncio copy instead. Every refused call fails with an error code
// rather than killing the program, as desktop application sandboxes do.
//
// Some calls have answers of their own, following what those sandboxes refuse to untrusted
// code where refusing breaks nothing an ordinary Python program does.
// Refused with EPERM:
// - the kernel keyrings: add_key, keyctl, request_key (keys of the login session and the
//   user's keyring, such as network-share and ticket keys, and a channel from one call to the
//   next);
// - looking into or steering other processes: ptrace, process_vm_readv, process_vm_writev;
// - new namespaces and entering others: unshare, setns, and clone with any namespace flag;
// - the mount family: mount, umount2, pivot_root, chroot;
// - kernel-wide and hardware state: kexec_load, kexec_file_load, init_module, finit_module,
//   delete_module, syslog, acct, quotactl, swapon, swapoff, reboot, iopl, ioperm, uselib;
// - attack surface with a long record of kernel faults: perf_event_open, bpf, userfaultfd,
//   open_by_handle_at, name_to_handle_at, and the NUMA policy calls (mbind, set_mempolicy,
//   get_mempolicy, migrate_pages, move_pages);
// - execution domains other than Linux: personality with any other value;
// - a local descriptor table of the process's own: modify_ldt;
// - typing into a terminal or driving the console: ioctl TIOCSTI and TIOCLINUX;
// - on the 32-bit table socketcall's setsockopt, whatever the option, which it passes behind a
//   pointer (the direct 32-bit setsockopt is filtered by option like the 64-bit one).
// Answered with success without being made: setting a socket's buffers, setsockopt SO_SNDBUF,
// SO_RCVBUF, SO_SNDBUFFORCE and SO_RCVBUFFORCE, so that every socket keeps the size it was made
// with: the bound of the sandbox's network namespace, its socket maker's, or the kernel's
// default (runner/sandbox.h), while a program that asks for a size runs on with the one it has,
// as Linux itself caps a size silently.
// Refused with EAFNOSUPPORT: sockets (socket, socketpair) of any address family but AF_UNIX,
// AF_INET, AF_INET6 and AF_NETLINK, before the kernel would load a protocol module for it; on
// the 32-bit table socketcall's socket and socketpair whatever the family, which it passes
// behind a pointer the filter cannot follow.
// On x86-64 the same rules cover the 32-bit and x32 system-call tables, which a program can
// reach from a 64-bit process.
#pragma once

#include <string>
#include <vector>

#include "base/app_error.h"

namespace bml::runner {

// The filter as classic BPF, the form bubblewrap's --seccomp reads. Compiled on first use and
// kept: every sandbox gets the same bytes.
Result<std::string> sandbox_syscall_filter();

// The names of the calls the filter allows, on each table that has them.
std::vector<std::string> sandbox_allowed_calls();

// The filter that hands a sandbox's AF_UNIX socket and socketpair calls to its socket maker
// (runner/socket_maker.h), as classic BPF: installed with a listener of its own before
// bubblewrap starts, so that it holds for everything in the sandbox, beneath the filter above
// (whose refusals come first). Compiled on first use and kept.
Result<std::string> sandbox_socket_filter();

}  // namespace bml::runner
