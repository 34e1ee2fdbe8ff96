/*
 * Plays the keyring's password prompter on the session bus and answers prompts from a script.
 * start() launches a thread with its own GLib context, which connects, registers the object, takes
 * the bus names and runs the loop. Calls arrive there through dispatch() and on_call(), and
 * results go back as separate calls to the caller's callback object, not as return values. A
 * prompt takes the next queued answer, waits for answer(), or is dismissed. Script and counters
 * are shared under `mu`; exchanges and held prompts belong to the loop thread.
 */
#include "peers/stand_in_prompter.h"

#include <gio/gio.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

// The secret exchange of the prompter protocol, from the system's gcr base library (its
// development headers are not needed for these four calls).
extern "C" {
// Declared by hand with C linkage, so the linker does not check these signatures; they must match
// the library's. The strings returned are released with g_free.
typedef struct _GcrSecretExchange GcrSecretExchange;
GcrSecretExchange* gcr_secret_exchange_new(const gchar* protocol);
gchar* gcr_secret_exchange_begin(GcrSecretExchange* self);
gboolean gcr_secret_exchange_receive(GcrSecretExchange* self, const gchar* exchange);
gchar* gcr_secret_exchange_send(GcrSecretExchange* self, const gchar* secret, gssize len);
}

namespace bml::testing {

namespace {

constexpr char kPath[] = "/org/gnome/keyring/Prompter";
constexpr char kInterface[] = "org.gnome.keyring.internal.Prompter";
constexpr char kCallbackInterface[] = "org.gnome.keyring.internal.Prompter.Callback";
// GLib checks incoming arguments against this description before it calls dispatch(), so on_call()
// can unpack them with fixed format strings.
constexpr char kIntrospection[] =
    "<node><interface name='org.gnome.keyring.internal.Prompter'>"
    "<method name='BeginPrompting'><arg type='o' name='callback' direction='in'/></method>"
    "<method name='PerformPrompt'><arg type='o' name='callback' direction='in'/>"
    "<arg type='s' name='type' direction='in'/><arg type='a{sv}' name='properties' "
    "direction='in'/><arg type='s' name='exchange' direction='in'/></method>"
    "<method name='StopPrompting'><arg type='o' name='callback' direction='in'/></method>"
    "</interface></node>";

}  // namespace

struct StandInPrompter::Impl {
  std::string password;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<Answer> answers;  // guarded by mu
  bool hold = false;           // guarded by mu
  std::function<void(int)> listener;
  int prompts = 0;      // guarded by mu
  bool ready = false;   // guarded by mu
  std::string failure;  // guarded by mu

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  // Owns one reference per exchange. The key is the two names joined, for example ":1.42" and
  // "/a/b" as ":1.42/a/b"; a bus name has no slash, so two different pairs cannot give the same
  // key.
  std::map<std::string, GcrSecretExchange*> exchanges;  // per caller and callback; loop thread
  // Copies of the names, because the call they came from is over by the time the answer is sent.
  struct Held {
    std::string sender;
    std::string callback;
  };
  std::deque<Held> held;  // prompts waiting for an answer; loop thread
  std::thread thread;

  // Answers the held prompts for which an answer is queued (loop thread).
  void answer_held() {
    // Pairs the oldest prompt with the oldest answer until either runs out. With two prompts held
    // and one answer queued, the first is answered and the second stays. With none held, the
    // answer stays queued for a later prompt.
    while (!held.empty()) {
      Answer a;
      {
        // The lock covers only the queue and is released before reply() sends anything.
        std::lock_guard lock(mu);
        if (answers.empty()) return;
        a = answers.front();
        answers.pop_front();
      }
      Held h = std::move(held.front());
      held.pop_front();
      reply(h.sender.c_str(), h.callback.c_str(), a);
    }
  }

  void reply(const gchar* sender, const gchar* callback, Answer answer) {
    auto it = exchanges.find(std::string(sender) + callback);
    if (it == exchanges.end()) return;  // the caller stopped prompting meanwhile
    const bool give = answer == Answer::Password;
    // A null secret makes an exchange message without a password; -1 means the text ends at its
    // null byte.
    gchar* sent = gcr_secret_exchange_send(it->second, give ? password.c_str() : nullptr, -1);
    call_back(sender, callback, "PromptReady",
              g_variant_new("(s@a{sv}s)", give ? "yes" : "no", empty_properties(), sent));
    g_free(sent);
  }

  void call_back(const gchar* sender, const gchar* callback, const char* method, GVariant* params) {
    // Nobody waits for the result, so a slow or vanished caller cannot block the loop. The call
    // takes over the floating `params`.
    g_dbus_connection_call(connection, sender, callback, kCallbackInterface, method, params,
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }

  static GVariant* empty_properties() {
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
  }

  void on_call(const gchar* sender, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation) {
    const gchar* callback = nullptr;
    if (g_strcmp0(method, "BeginPrompting") == 0) {
      g_variant_get(params, "(&o)", &callback);
      // The method returns first and the callback follows, so the caller sees its own call finish
      // before PromptReady arrives.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      auto* exchange = gcr_secret_exchange_new(nullptr);
      exchanges[std::string(sender) + callback] = exchange;
      // Makes this side's opening message of the exchange. The caller's message comes back with
      // PerformPrompt.
      gchar* begun = gcr_secret_exchange_begin(exchange);
      call_back(sender, callback, "PromptReady",
                g_variant_new("(s@a{sv}s)", "", empty_properties(), begun));
      g_free(begun);
    } else if (g_strcmp0(method, "PerformPrompt") == 0) {
      const gchar* type = nullptr;
      const gchar* received = nullptr;
      GVariantIter* props = nullptr;
      g_variant_get(params, "(&o&sa{sv}&s)", &callback, &type, &props, &received);
      // The format string allocates this iterator, so it has to be freed although the properties
      // are not used.
      g_variant_iter_free(props);
      auto it = exchanges.find(std::string(sender) + callback);
      // The caller's message must be taken in before reply() can send a secret, since the shared
      // key comes from it. An unknown caller or a bad message gets an error and is not counted as
      // a prompt.
      if (it == exchanges.end() || !gcr_secret_exchange_receive(it->second, received)) {
        g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                      G_DBUS_ERROR_INVALID_ARGS, "no exchange");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // With no answer queued and `hold` off, the prompt is dismissed, so an unscripted prompt
      // does not hang. A queued answer is used even when `hold` is on.
      Answer answer = Answer::Dismiss;
      bool wait = false;
      int count = 0;
      {
        std::lock_guard lock(mu);
        // Taken under the same lock as the answer, so the listener gets this prompt's own number,
        // starting at 1.
        count = ++prompts;
        if (!answers.empty()) {
          answer = answers.front();
          answers.pop_front();
        } else {
          wait = hold;
        }
      }
      // Called without the lock, because a listener that calls prompts() would otherwise deadlock.
      // It runs on the loop thread, before the prompt is answered or held.
      if (listener) listener(count);
      if (wait) {
        held.push_back({sender, callback});
      } else {
        reply(sender, callback, answer);
      }
    } else if (g_strcmp0(method, "StopPrompting") == 0) {
      g_variant_get(params, "(&o)", &callback);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Once the exchange is gone, reply() sends nothing for a prompt still held under this key.
      auto it = exchanges.find(std::string(sender) + callback);
      if (it != exchanges.end()) {
        g_object_unref(it->second);
        exchanges.erase(it);
      }
      call_back(sender, callback, "PromptDone", g_variant_new("()"));
    } else {
      g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR,
                                                    G_DBUS_ERROR_UNKNOWN_METHOD, method);
    }
  }

  // GLib takes a plain function, so the object travels as the user data given at registration.
  static void dispatch(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                       gpointer self) {
    static_cast<Impl*>(self)->on_call(sender, method, params, invocation);
  }

  // Asks the bus for a name with no flags. Code 1 means this connection now owns it; any other
  // code, such as 2 for being queued behind the owner, is a failure and fills `error`.
  bool own(const char* name, std::string& error) {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 0u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &e);
    if (r == nullptr) {
      error = e->message;
      g_error_free(e);
      return false;
    }
    guint32 code = 0;
    g_variant_get(r, "(u)", &code);
    g_variant_unref(r);
    if (code != 1) error = std::string(name) + " is owned already";
    return code == 1;
  }

  void run() {
    // GLib delivers an object's calls to the context that is the thread's default at registration,
    // so this must come first for on_call() to run in this loop.
    g_main_context_push_thread_default(context);
    std::string error;
    GError* e = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (address != nullptr) {
      // A connection of its own, so closing it at the end does not touch the bus connection that
      // the rest of the process may share. The message-bus flag makes it introduce itself to the
      // bus, which needs that before other calls.
      connection = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &e);
      g_free(address);
    }
    if (connection == nullptr) {
      error = e != nullptr ? e->message : "no session bus";
      g_clear_error(&e);
    } else {
      static const GDBusInterfaceVTable vtable = {dispatch, nullptr, nullptr, {}};
      node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      // Registered before the names are requested, so a caller that finds the name also finds the
      // object.
      registration = g_dbus_connection_register_object(connection, kPath, node->interfaces[0],
                                                       &vtable, this, nullptr, &e);
      if (registration == 0) {
        error = e->message;
        g_clear_error(&e);
      } else if (own("org.gnome.keyring.SystemPrompter", error)) {
        // The result is not tested here, but a failure fills `error` and so makes start() fail as
        // well.
        own("org.gnome.keyring.PrivatePrompter", error);
      }
    }
    {
      std::lock_guard lock(mu);
      failure = error;
      // Set on failure too, or start() would wait forever.
      ready = true;
    }
    cv.notify_all();
    // After a failed setup the loop is skipped, and the thread goes on to the cleanup, whose
    // checks allow for parts that were never made.
    if (error.empty()) g_main_loop_run(loop);
    for (auto& [_, exchange] : exchanges) g_object_unref(exchange);
    exchanges.clear();
    if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
  }
};

// Context and loop are made here and not on the thread, so answer() and the destructor can use
// them without waiting for it.
StandInPrompter::StandInPrompter(std::string password) : impl_(std::make_unique<Impl>()) {
  impl_->password = std::move(password);
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
}

StandInPrompter::~StandInPrompter() {
  if (impl_->thread.joinable()) {
    // The quit runs as a task inside the loop. Calling g_main_loop_quit() directly could come
    // before the loop has started and be lost, whereas a task stays in the context until the loop
    // runs it.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        impl_->loop, nullptr);
    g_source_attach(quit, impl_->context);
    g_source_unref(quit);
    impl_->thread.join();
  }
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

// Returns an empty string on success, otherwise the error. The condition also covers a thread that
// is ready before the wait begins. Call it once per object, since assigning over a running
// std::thread ends the program.
std::string StandInPrompter::start() {
  impl_->thread = std::thread([this] { impl_->run(); });
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [this] { return impl_->ready; });
  return impl_->failure;
}

// Replaces answers not yet used. Prompts already held stay held until answer() is called.
void StandInPrompter::script(std::deque<Answer> answers, bool hold) {
  std::lock_guard lock(impl_->mu);
  impl_->answers = std::move(answers);
  impl_->hold = hold;
}

void StandInPrompter::answer(Answer a) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->answers.push_back(a);
  }
  // The answer is queued first, so the task finds it. The lock must be released by now, because
  // GLib may run the task at once on the calling thread, and answer_held() takes the lock itself.
  g_main_context_invoke(
      impl_->context,
      [](gpointer self) -> gboolean {
        static_cast<Impl*>(self)->answer_held();
        return G_SOURCE_REMOVE;
      },
      impl_.get());
}

// Stored without the lock while the loop thread reads it, so set it before prompts can arrive.
void StandInPrompter::on_prompt(std::function<void(int)> listener) {
  impl_->listener = std::move(listener);
}

int StandInPrompter::prompts() const {
  std::lock_guard lock(impl_->mu);
  return impl_->prompts;
}

}  // namespace bml::testing
