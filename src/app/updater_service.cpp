#include "app/updater_service.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "service/updater.h"
#include "shell/app_context.h"
#include "shell/shell.h"

namespace bml {

using service::Updater;

namespace {

std::optional<std::int64_t> rid_arg(const Json& args) {
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer()) {
    return std::nullopt;
  }
  return args["rid"].get<std::int64_t>();
}

Reply bad_rid(std::string_view command) {
  return Reply::refused("invalid args `rid` for command `plugin:updater|" + std::string(command) +
                        "`: expected an integer");
}

Reply status_reply(const Status& st) {
  return st.ok() ? Reply::ok(nullptr) : Reply::failed(st.error());
}

}  // namespace

void register_updater_service(Shell& shell, const UpdaterConfig& config) {
  shell.register_service("updater");
  // A settings failure (only possible through the test-build overrides, since the compiled
  // configuration was checked at start-up) is the answer of every call.
  auto settings =
      service::updater_settings(config.endpoints, config.pubkey, shell.options().cache_dir);
  std::shared_ptr<Updater> updater;
  std::optional<AppError> broken;
  if (settings.ok()) {
    updater = std::make_shared<Updater>(std::move(*settings));
  } else {
    broken = settings.error();
  }

  // Each call gets a thread of its own: calls are rare and a download may take minutes,
  // which should not hold a worker of the command pool.
  auto command =
      [&shell, updater, broken](
          const char* name,
          std::function<Reply(Updater&, std::int64_t rid, const std::string& window)> work,
          bool needs_rid) {
        shell.register_async_plugin(
            "updater", name,
            [updater, broken, name, work, needs_rid](Shell&, const Json& args,
                                                     const std::string& window, Resolver done) {
              if (broken) {
                done.settle(Reply::failed(*broken));
                return;
              }
              auto rid = rid_arg(args);
              if (needs_rid && !rid) {
                done.settle(bad_rid(name));
                return;
              }
              // Shared so the call is still settled when no thread can be started.
              auto resolver = std::make_shared<Resolver>(std::move(done));
              try {
                std::thread([updater, work, rid = rid.value_or(0), window, resolver] {
                  resolver->settle(work(*updater, rid, window));
                }).detach();
              } catch (const std::system_error& e) {
                resolver->settle(Reply::failed(
                    AppError::io(std::string("cannot start the updater: ") + e.what())));
              }
            });
      };

  command(
      "check",
      [](Updater& u, std::int64_t, const std::string&) {
        auto r = u.check();
        return r.ok() ? Reply::ok(std::move(*r)) : Reply::failed(r.error());
      },
      false);

  auto progress_to = [&shell](std::int64_t rid, const std::string& window) {
    return [&shell, rid, window](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
      Json p{{"rid", rid}, {"downloaded", downloaded}};
      if (total) p["total"] = *total;
      shell.emit_to(window, "updater:progress", p);
    };
  };
  command(
      "download",
      [progress_to](Updater& u, std::int64_t rid, const std::string& window) {
        return status_reply(u.download(rid, progress_to(rid, window)));
      },
      true);
  command(
      "install",
      [](Updater& u, std::int64_t rid, const std::string&) { return status_reply(u.install(rid)); },
      true);
  command(
      "download_and_install",
      [progress_to](Updater& u, std::int64_t rid, const std::string& window) {
        auto st = u.download(rid, progress_to(rid, window));
        if (!st.ok()) return Reply::failed(st.error());
        return status_reply(u.install(rid));
      },
      true);
}

}  // namespace bml
