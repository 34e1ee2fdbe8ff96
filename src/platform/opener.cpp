#include "platform/opener.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/session_bus.h"

namespace bml::platform {

namespace {

std::string take_message(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Owns the callback across the asynchronous launch.
struct Pending {
  std::function<void(Status)> done;
};

// Hands the launch's outcome to the waiting callback; `source` is null for the default-handler
// call, whose finish function takes no source.
void finish(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  const gboolean ok = source != nullptr
                          ? g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error)
                          : g_app_info_launch_default_for_uri_finish(result, &error);
  pending->done(ok ? ok_status() : Status(AppError::launch(take_message(error))));
}

// What the handlers are started in: the environment the application was started with, so a
// browser opened for a link does not spend its life with the session bus cut off or on the
// display backend the application chose for itself.
GObjectPtr<GAppLaunchContext> handler_launch_context() {
  auto context = adopt_ref(g_app_launch_context_new());
  for (const auto& [name, at_start] : started_values()) {
    if (at_start) {
      g_app_launch_context_setenv(context.get(), name.c_str(), at_start->c_str());
    } else {
      g_app_launch_context_unsetenv(context.get(), name.c_str());
    }
  }
  return context;
}

}  // namespace

Result<std::string> target_uri(const std::string& target) {
  if (target.empty()) return AppError::launch("nothing to open");
  // An option-like target would be read as an option by a handler's command line.
  if (target.front() == '-') return AppError::launch("invalid target");
  if (target.front() == '/') {
    GError* error = nullptr;
    char* uri = g_filename_to_uri(target.c_str(), nullptr, &error);
    if (uri == nullptr) return AppError::launch(take_message(error));
    std::string out(uri);
    g_free(uri);
    return out;
  }
  char* scheme = g_uri_parse_scheme(target.c_str());
  if (scheme == nullptr) return AppError::launch("not an absolute path or a URI: " + target);
  g_free(scheme);
  return target;
}

UriLauncher gio_uri_launcher() {
  return [](const std::string& uri, std::function<void(Status)> done) {
    auto* pending = new Pending{std::move(done)};
    const auto context = handler_launch_context();
    if (g_str_has_prefix(uri.c_str(), "about:")) {
      auto browser = adopt_ref(g_app_info_get_default_for_uri_scheme("https"));
      if (browser == nullptr) {
        std::unique_ptr<Pending> owned(pending);
        owned->done(AppError::launch("no web browser is set as the default for https"));
        return;
      }
      GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
      g_app_info_launch_uris_async(browser.get(), &uris, context.get(), nullptr, finish, pending);
      return;
    }
    g_app_info_launch_default_for_uri_async(uri.c_str(), context.get(), nullptr, finish, pending);
  };
}

Status open_with(const UriLauncher& launch, const std::string& target) {
  auto uri = target_uri(target);
  if (!uri.ok()) return uri.error();
  launch(uri.value(), [target](Status st) {
    if (!st.ok()) {
      std::fprintf(stderr, "cannot open %s: %s\n", target.c_str(), st.error().message().c_str());
    }
  });
  return ok_status();
}

void open_with(const UriLauncher& launch, const std::string& target,
               std::function<void(Status)> done) {
  auto uri = target_uri(target);
  if (!uri.ok()) {
    done(uri.error());
    return;
  }
  launch(uri.value(), std::move(done));
}

namespace {

// A path query in flight, answered once: by GIO, by its timer, or by cancel_path_queries().
struct PathQuery {
  std::function<void(PathAnswer)> done;  // empty once answered
  GObjectPtr<GCancellable> cancellable = adopt_ref(g_cancellable_new());
  RefPtr<GSource, g_source_unref> timer;
};
using PathQueryRef = std::shared_ptr<PathQuery>;

// The queries waiting for an answer; only on their main context.
std::vector<PathQueryRef>& waiting_queries() {
  static std::vector<PathQueryRef> queries;
  return queries;
}

void answer_query(const PathQueryRef& query, PathAnswer answer) {
  if (!query->done) return;  // answered already: a late answer is dropped
  auto done = std::move(query->done);
  query->done = nullptr;
  if (query->timer) g_source_destroy(query->timer.get());
  std::erase(waiting_queries(), query);
  if (answer != PathAnswer::Exists && answer != PathAnswer::Missing) {
    g_cancellable_cancel(query->cancellable.get());
  }
  done(answer);
}

void drop_query_ref(gpointer data) {
  delete static_cast<PathQueryRef*>(data);
}

}  // namespace

void query_path_exists(const std::string& path, std::chrono::milliseconds bound,
                       std::function<void(PathAnswer)> done) {
  auto query = std::make_shared<PathQuery>();
  query->done = std::move(done);
  auto file = adopt_ref(g_file_new_for_path(path.c_str()));
  g_file_query_info_async(
      file.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE, G_PRIORITY_DEFAULT,
      query->cancellable.get(),
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PathQueryRef> query(static_cast<PathQueryRef*>(data));
        auto info = adopt_ref(g_file_query_info_finish(G_FILE(source), result, nullptr));
        // GIO describes a dangling link by the link itself; only its target counts here.
        const bool exists =
            info != nullptr && g_file_info_get_file_type(info.get()) != G_FILE_TYPE_SYMBOLIC_LINK;
        answer_query(*query, exists ? PathAnswer::Exists : PathAnswer::Missing);
      },
      new PathQueryRef(query));
  // On the context GIO answers on, so the two never race.
  query->timer.reset(g_timeout_source_new(static_cast<guint>(bound.count())));
  g_source_set_callback(
      query->timer.get(),
      +[](gpointer data) -> gboolean {
        answer_query(*static_cast<PathQueryRef*>(data), PathAnswer::NoAnswer);
        return G_SOURCE_REMOVE;
      },
      new PathQueryRef(query), drop_query_ref);
  g_source_attach(query->timer.get(), g_main_context_get_thread_default());
  waiting_queries().push_back(std::move(query));
}

void cancel_path_queries() {
  const std::vector<PathQueryRef> queries = waiting_queries();
  for (const auto& query : queries) answer_query(query, PathAnswer::Cancelled);
}

namespace {

#ifdef BML_TEST_BUILD
// The test builds' stand-in for the desktop: the target is recorded, not opened.
std::optional<Status> record_for_tests(const std::string& target) {
  const char* log = std::getenv("BML_TEST_OPENER_LOG");
  if (log == nullptr || *log == '\0') return std::nullopt;
  std::ofstream out(log, std::ios::app);
  out << target << '\n';
  if (!out) return Status(AppError::launch("cannot record opener call"));
  return ok_status();
}
#endif

}  // namespace

Status open_with_system(const std::string& target) {
#ifdef BML_TEST_BUILD
  if (auto recorded = record_for_tests(target)) return *recorded;
#endif
  return open_with(gio_uri_launcher(), target);
}

void open_with_system(const std::string& target, std::function<void(Status)> done) {
#ifdef BML_TEST_BUILD
  if (auto recorded = record_for_tests(target)) {
    done(*recorded);
    return;
  }
#endif
  open_with(gio_uri_launcher(), target, std::move(done));
}

}  // namespace bml::platform
