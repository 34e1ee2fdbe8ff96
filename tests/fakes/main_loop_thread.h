// The application's main loop for tests that have none: runs GLib's default main context on a
// thread of its own, so work a command hands to the main context (GIO's asynchronous calls and
// their callbacks) gets done while the test waits for the command's answer.
#pragma once

#include <glib.h>

#include <thread>

namespace bml::testing {

class MainLoopThread {
 public:
  MainLoopThread()
      : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
  ~MainLoopThread() {
    // Quit from inside the loop, so a quit that comes before the loop runs is not lost.
    g_idle_add(
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }
  MainLoopThread(const MainLoopThread&) = delete;
  MainLoopThread& operator=(const MainLoopThread&) = delete;

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace bml::testing
