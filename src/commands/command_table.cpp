#include "commands/command_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "commands/app.h"
#include "commands/audio.h"
#include "commands/browser.h"
#include "commands/database.h"
#include "commands/entities.h"
#include "commands/proxy.h"
#include "commands/runner.h"
#include "commands/screen.h"
#include "commands/settings.h"

namespace bml {

namespace {

using enum ArgType;
constexpr bool kReq = true;
constexpr bool kOpt = false;

constexpr ArgSpec kNone[] = {{"", Any, kOpt}};
constexpr std::span<const ArgSpec> none() { return std::span<const ArgSpec>(kNone, 0); }

constexpr ArgSpec kPath[] = {{"path", Text, kReq}};
constexpr ArgSpec kLaunch[] = {{"kind", Text, kReq}, {"value", Text, kOpt}};
constexpr ArgSpec kUrl[] = {{"url", Text, kReq}};
constexpr ArgSpec kVisible[] = {{"visible", Boolean, kReq}};
constexpr ArgSpec kHidden[] = {{"hidden", Boolean, kReq}};
constexpr ArgSpec kConfirm[] = {{"confirm", Text, kReq}};
constexpr ArgSpec kKey[] = {{"key", Text, kReq}};
constexpr ArgSpec kKeyValue[] = {{"key", Text, kReq}, {"value", Text, kReq}};
constexpr ArgSpec kKeyPlain[] = {{"key", Text, kReq}, {"plaintext", Text, kReq}};
constexpr ArgSpec kEntity[] = {{"entity", Object, kReq, commands::entity_input_refusal}};
constexpr ArgSpec kId[] = {{"id", Text, kReq}};
constexpr ArgSpec kKindParent[] = {{"kind", Text, kReq}, {"parentId", Text, kOpt}};
constexpr ArgSpec kKind[] = {{"kind", Text, kReq}};
constexpr ArgSpec kSearch[] = {{"kind", Text, kReq}, {"queryVec", NumberArray, kReq},
                               {"topK", Integer, kReq}};
constexpr ArgSpec kHybrid[] = {{"kind", Text, kReq},
                               {"queryVec", NumberArray, kReq},
                               {"queryText", Text, kReq},
                               {"k", Integer, kReq},
                               {"parentId", Text, kOpt}};
constexpr ArgSpec kProxyPost[] = {{"baseUrl", Text, kReq}, {"token", Text, kReq},
                                  {"version", Text, kOpt}, {"path", Text, kReq},
                                  {"body", Any, kReq}};
constexpr ArgSpec kProxyStream[] = {{"streamId", Text, kReq}, {"baseUrl", Text, kReq},
                                    {"token", Text, kReq},    {"version", Text, kOpt},
                                    {"body", Any, kReq}};
constexpr ArgSpec kStreamId[] = {{"streamId", Text, kReq}};
constexpr ArgSpec kExchange[] = {{"baseUrl", Text, kReq},
                                 {"code", Text, kReq},
                                 {"codeVerifier", Text, kReq},
                                 {"deviceId", Text, kOpt},
                                 {"deviceName", Text, kOpt}};
constexpr ArgSpec kMint[] = {{"baseUrl", Text, kReq},
                             {"bearer", Text, kReq},
                             {"deviceId", Text, kOpt},
                             {"deviceName", Text, kOpt}};
constexpr ArgSpec kAudioStart[] = {{"runId", Text, kReq},
                                   {"source", Text, kOpt},
                                   {"deviceName", Text, kOpt},
                                   {"chunkMs", Integer, kOpt},
                                   {"mode", Text, kOpt},
                                   {"realtimeBaseUrl", Text, kOpt},
                                   {"realtimeToken", Text, kOpt},
                                   {"realtimeVersion", Text, kOpt}};
constexpr ArgSpec kAutostart[] = {{"enginePath", Text, kReq}, {"modelPath", Text, kReq}};
constexpr ArgSpec kModel[] = {{"url", Text, kReq}, {"filename", Text, kReq}};
constexpr ArgSpec kBaseUrl[] = {{"baseUrl", Text, kReq}};
constexpr ArgSpec kTranscribe[] = {{"baseUrl", Text, kReq},
                                   {"wavBase64", Text, kReq},
                                   {"language", Text, kOpt}};
constexpr ArgSpec kMonitor[] = {{"monitor", Integer, kOpt}};
constexpr ArgSpec kWatchStart[] = {{"runId", Text, kReq},
                                   {"monitor", Integer, kOpt},
                                   {"intervalMs", Integer, kOpt},
                                   {"settleMs", Integer, kOpt}};
constexpr ArgSpec kSnapshot[] = {{"includePrevious", Boolean, kOpt}};
constexpr ArgSpec kPython[] = {{"code", Text, kReq},
                               {"stdin", Text, kOpt},
                               {"timeoutMs", Integer, kOpt}};

constexpr CommandMode kSync = CommandMode::Sync;
constexpr CommandMode kAsync = CommandMode::Async;
constexpr bool kState = true;
constexpr bool kNoState = false;

namespace c = commands;

const std::array<CommandSpec, 49> kTable = {{
    {"app_info", kSync, none(), kState, c::app_info},
    {"open_path", kSync, kPath, kNoState, c::open_path},
    {"launch_target", kSync, kLaunch, kNoState, c::launch_target},
    {"browser_open", kAsync, kUrl, kNoState, c::browser_open},
    {"browser_navigate", kAsync, kUrl, kNoState, c::browser_navigate},
    {"browser_set_visible", kSync, kVisible, kNoState, c::browser_set_visible},
    {"browser_close", kSync, none(), kNoState, c::browser_close},
    {"screen_capture_set_hidden", kSync, kHidden, kState, c::screen_capture_set_hidden},
    {"db_health", kSync, none(), kState, c::db_health},
    {"data_wipe_all", kSync, kConfirm, kState, c::data_wipe_all},
    {"settings_get", kSync, kKey, kState, c::settings_get},
    {"settings_set", kSync, kKeyValue, kState, c::settings_set},
    {"settings_all", kSync, none(), kState, c::settings_all},
    {"secret_set", kSync, kKeyPlain, kState, c::secret_set},
    {"secret_get", kSync, kKey, kState, c::secret_get},
    {"secret_has", kSync, kKey, kState, c::secret_has},
    {"secret_delete", kSync, kKey, kState, c::secret_delete},
    {"entity_put", kSync, kEntity, kState, c::entity_put},
    {"entity_get", kSync, kId, kState, c::entity_get},
    {"entity_list", kSync, kKindParent, kState, c::entity_list},
    {"entity_delete", kSync, kId, kState, c::entity_delete},
    {"entity_count", kSync, kKind, kState, c::entity_count},
    {"entity_search", kSync, kSearch, kState, c::entity_search},
    {"entity_search_hybrid", kSync, kHybrid, kState, c::entity_search_hybrid},
    {"proxy_post", kAsync, kProxyPost, kNoState, c::proxy_post},
    {"proxy_stream", kAsync, kProxyStream, kNoState, c::proxy_stream},
    {"proxy_stream_cancel", kSync, kStreamId, kNoState, c::proxy_stream_cancel},
    {"auth_pkce_begin", kSync, none(), kNoState, c::auth_pkce_begin},
    {"auth_exchange_code", kAsync, kExchange, kNoState, c::auth_exchange_code},
    {"account_mint_token", kAsync, kMint, kNoState, c::account_mint_token},
    {"audio_start", kSync, kAudioStart, kState, c::audio_start},
    {"audio_stop", kSync, none(), kState, c::audio_stop},
    {"audio_input_devices", kSync, none(), kNoState, c::audio_input_devices},
    {"audio_output_devices", kSync, none(), kNoState, c::audio_output_devices},
    {"local_stt_autostart", kSync, kAutostart, kState, c::local_stt_autostart},
    {"local_stt_status", kSync, none(), kState, c::local_stt_status},
    {"local_stt_stop", kSync, none(), kState, c::local_stt_stop},
    {"local_stt_log", kSync, none(), kState, c::local_stt_log},
    {"local_stt_download_model", kSync, kModel, kState, c::local_stt_download_model},
    {"local_stt_download_engine", kSync, kUrl, kState, c::local_stt_download_engine},
    {"local_stt_ping", kAsync, kBaseUrl, kNoState, c::local_stt_ping},
    {"local_stt_transcribe", kAsync, kTranscribe, kNoState, c::local_stt_transcribe},
    {"scan_screen", kAsync, kMonitor, kNoState, c::scan_screen},
    {"screen_monitors", kAsync, none(), kNoState, c::screen_monitors},
    {"screen_watch_start", kAsync, kWatchStart, kState, c::screen_watch_start},
    {"screen_watch_stop", kAsync, none(), kState, c::screen_watch_stop},
    {"screen_watch_snapshot", kAsync, kSnapshot, kState, c::screen_watch_snapshot},
    {"run_python", kAsync, kPython, kNoState, c::run_python},
    {"assistant_size_quarter", kSync, none(), kNoState, c::assistant_size_quarter},
}};

// Names sorted once for binary search; a duplicate name is a broken invariant.
struct SortedIndex {
  std::array<const CommandSpec*, kTable.size()> by_name{};
  SortedIndex() {
    for (std::size_t i = 0; i < kTable.size(); ++i) by_name[i] = &kTable[i];
    std::sort(by_name.begin(), by_name.end(),
              [](const CommandSpec* a, const CommandSpec* b) { return a->name < b->name; });
    for (std::size_t i = 1; i < by_name.size(); ++i) {
      if (by_name[i - 1]->name == by_name[i]->name) {
        std::fprintf(stderr, "command registered twice: %.*s\n",
                     static_cast<int>(by_name[i]->name.size()), by_name[i]->name.data());
        std::abort();
      }
    }
  }
};

const SortedIndex& sorted_index() {
  static const SortedIndex index;
  return index;
}

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

const CommandSpec* find_command(std::string_view name) {
  const auto& idx = sorted_index().by_name;
  auto it = std::lower_bound(idx.begin(), idx.end(), name,
                             [](const CommandSpec* s, std::string_view n) { return s->name < n; });
  if (it == idx.end() || (*it)->name != name) return nullptr;
  return *it;
}

}  // namespace bml
