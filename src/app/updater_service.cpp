/*
 * Wraps one service::Updater in the three functions the shell calls to check, download and
 * install.
 */
#include "app/updater_service.h"

#include <memory>
#include <optional>

#include "service/updater.h"
#include "shell/app_context.h"

namespace bml {

UpdateFunctions make_update_functions(const UpdaterConfig& config, const std::string& cache_dir) {
  auto settings = service::updater_settings(config.endpoints, config.pubkey, cache_dir);
  if (!settings.ok()) {
    // Copied out because `settings` ends with this function, while the closures go on returning
    // the error.
    const AppError broken = settings.error();
    return {
        [broken]() -> Result<Json> { return broken; },
        [broken](std::int64_t, const UpdateFunctions::Progress&) -> Status { return broken; },
        [broken](std::int64_t) -> Status { return broken; },
    };
  }
  // The closures share this one object, so what a check leaves in it is there for the download and
  // the install; it lives until the last closure is gone.
  auto updater = std::make_shared<service::Updater>(std::move(*settings));
  return {
      [updater] { return updater->check(); },
      [updater](std::int64_t rid, const UpdateFunctions::Progress& progress) {
        return updater->download(rid, progress);
      },
      [updater](std::int64_t rid) { return updater->install(rid); },
  };
}

}  // namespace bml
