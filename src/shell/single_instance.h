// One running instance per user and application id, through GtkApplication on the session bus:
// the first launch owns the id on the bus; a later launch hands its command line (arguments and
// working directory) to it and ends with the status the first one gives back. URLs the desktop
// opens through the bus arrive as an open request, a bare activation as an activate request.
// Each carries the launch's startup-notification id, so the window it shows can take the
// focus the desktop granted to that launch. The bus delivers every message whole and on its
// own, so no other client can hold up a hand-over. Without a session bus the process is a lone
// instance; the caller keeps a second process off its data (lock_data_dir) and says so once it
// knows this one runs (say_lone_instance). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/app_error.h"

typedef struct _GtkApplication GtkApplication;

namespace bml {

struct InstanceHooks;
struct WindowEntry;

struct InstanceOptions {
  std::string app_id;        // a valid application id, e.g. "org.example.App"
  std::string program_name;  // for GLib and the window class, set before GTK starts
  std::string label;         // prefix of the messages on stderr (the product name)
  // Runs when this process turns out to be the primary one, before GTK is initialised (so a
  // missing display can still be told in the caller's words).
  std::function<void()> before_gtk;
};

// What a later launch asked for.
struct SecondLaunchRequest {
  std::vector<std::string> args;  // its argument list, program path first
  std::string cwd;
  std::string startup_id;  // empty when the launch carried none
};

class SingleInstance {
 public:
  struct Handlers {
    std::function<void(SecondLaunchRequest)> command_line;
    std::function<void(std::vector<std::string> uris, std::string startup_id)> open;
    std::function<void(std::string startup_id)> activate;
  };

  // Becomes the primary (or lone) instance, or hands `argv` to the running one. Returns null
  // after a hand-over: the caller then exits with `*handover_status` (0 when it was taken).
  // A hand-over that fails or gets no answer within kHandoverTimeoutSeconds is told on stderr
  // with its reason and gives status 1.
  static Result<std::unique_ptr<SingleInstance>> acquire(const InstanceOptions& options, int argc,
                                                         char** argv, int* handover_status);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Requests from later launches reach `handlers` on the main thread from the next loop
  // iteration on. Call once, before the loop runs.
  void listen(Handlers handlers);

  // Gives the id up on the bus at once, so a launch from here on (the process's own relaunch
  // among them) becomes the primary instance instead of handing over to one that is ending.
  void release();

  // False when no session bus was there and this is a lone instance.
  bool on_bus() const { return on_bus_; }
  // Why there is no session bus (empty on the bus).
  const std::string& no_bus_reason() const { return no_bus_reason_; }
  // Tells stderr, once, that this lone instance runs where a second launch cannot hand over to
  // it, prefixed with `label`. A no-op on the bus.
  void say_lone_instance(const std::string& label) const;

  static constexpr int kHandoverTimeoutSeconds = 10;
  // Largest command line taken (arguments and working directory together), in bytes; a larger
  // one is refused, with that reason on the launch's own stderr.
  static constexpr std::size_t kMaxCommandLine = 64 * 1024;

 private:
  SingleInstance(GtkApplication* app, std::unique_ptr<InstanceHooks> hooks, bool on_bus,
                 std::string no_bus_reason);
  GtkApplication* app_;
  std::unique_ptr<InstanceHooks> hooks_;  // the application object's, for as long as it lives
  bool on_bus_;
  std::string no_bus_reason_;
  std::unique_ptr<Handlers> handlers_;
};

// Gives a window the startup id of the launch that is about to show it, so the desktop hands
// it the focus granted to that launch (and ends the launch's busy feedback). Empty: no-op.
void set_startup_id(WindowEntry& window, const std::string& startup_id);

}  // namespace bml
