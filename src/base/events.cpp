#include "base/events.h"

namespace bml::events {

std::string with_id(std::string_view name, std::string_view id) {
  const std::size_t at = name.find("{}");
  std::string out(name.substr(0, at));
  out += id;
  out += name.substr(at + 2);
  return out;
}

const std::vector<EventSpec>& event_table() {
  static const std::vector<EventSpec> table = {
      {kAnswerNow, Payload::None, {}},
      {kAudioLevel, Payload::Object, {level::kRms}},
      {kDeepLinkAuth, Payload::Object, {deep_link::kCode, deep_link::kError}},
      {kDownloadDone, Payload::Object, {download::kLabel, download::kPath, download::kSha256}},
      {kDownloadError, Payload::Object, {download::kLabel, download::kMessage}},
      {kDownloadProgress,
       Payload::Object,
       {download::kLabel, download::kReceived, download::kTotal}},
      {kProxyStream, Payload::Stream, {}},
      {kScanTrigger, Payload::None, {}},
      {kScreenWatch, Payload::Object, {watch::kHash, watch::kRevision, watch::kSettled}},
      {kSettingsChanged, Payload::Object, {settings_changed::kFrom, settings_changed::kChanges}},
      {kSttChunk,
       Payload::Object,
       {chunk::kWavBase64, chunk::kSampleRate, chunk::kStartMs, chunk::kRms, chunk::kEndedBy}},
      {kSttError, Payload::Text, {}},
      {kSttReconnecting, Payload::Number, {}},
      {kSttStopped, Payload::None, {}},
      {kSttTranscript,
       Payload::Object,
       {transcript::kText, transcript::kItemId, transcript::kFinal}},
      {kUpdaterProgress, Payload::Object, {updater::kRid, updater::kDownloaded, updater::kTotal}},
  };
  return table;
}

namespace {

std::string_view payload_name(Payload p) {
  switch (p) {
    case Payload::Object:
      return "object";
    case Payload::Text:
      return "text";
    case Payload::Number:
      return "number";
    case Payload::None:
      return "none";
    case Payload::Stream:
      return "stream";
  }
  return "none";
}

}  // namespace

Json event_table_json() {
  Json out = Json::array();
  for (const EventSpec& e : event_table()) {
    Json keys = Json::array();
    for (std::string_view k : e.keys) keys.push_back(std::string(k));
    out.push_back({{"name", std::string(e.name)},
                   {"payload", std::string(payload_name(e.payload))},
                   {"keys", keys}});
  }
  return out;
}

}  // namespace bml::events
