/*
 * Answers one synchronous query with a flat JSON object built from constants, the paths in the
 * application state and one question to the window system.
 */
#include "commands/app.h"
#include "commands/group.h"

#include <filesystem>
#include <string>

#include "base/app_handle.h"
#include "config/app_identity.h"
#include "state/app_state.h"
#include "util/utf8.h"

namespace bml::commands {

namespace {

// A Linux path is arbitrary bytes, while the JSON library throws when it serializes a string that
// is not valid UTF-8. The lossy conversion keeps an oddly named directory from failing the whole
// reply.
std::string path_text(const std::filesystem::path& p) {
  return utf8_lossy(p.string());
}

// Reads ctx.state without a null check, which holds only because the entry is declared with
// kState.
Result<Json> app_info(CommandContext& ctx, const Args&) {
  Json info;
  info["version"] = std::string(kVersion);
  info["dataDir"] = path_text(ctx.state->data_dir);
  info["dbPath"] = path_text(ctx.state->db_path);
  // The Secret Service keeps the master key in the user's keyring, not in hardware.
  info["secretsHardwareBacked"] = false;
  info["secretsBackend"] = "Secret Service (AES-256-GCM)";
  info["platform"] = "linux";
  info["captureProtectionAvailable"] = ctx.app.capture_protection_available();
  return info;
}

using namespace decl;

constexpr CommandSpec kCommands[] = {
    {"app_info", kSync, kNoArgs, kState, app_info},
};

}  // namespace

std::span<const CommandSpec> app_commands() {
  return kCommands;
}

}  // namespace bml::commands
