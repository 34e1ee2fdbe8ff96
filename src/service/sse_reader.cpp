/*
 * Turns body chunks of arbitrary size into lines, lines into events, and events into page messages
 * plus a final record. feed cuts the lines and on_line interprets them, collecting text, usage and
 * any service error, which result reads at the end. Once on_line refuses a line the reader stays
 * stopped, and later calls do nothing.
 */
#include "service/sse_reader.h"

#include "service/endpoint.h"
#include "service/response_text.h"
#include "util/utf8.h"

namespace bml::service {

bool SseReader::feed(std::string_view bytes) {
  if (stopped_) return false;
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      // An unfinished line waits here for the next chunk.
      pending_.append(bytes);
      return true;
    }
    std::string_view line = bytes.substr(0, nl);
    bytes.remove_prefix(nl + 1);
    bool keep;
    if (pending_.empty()) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      keep = on_line(line);
    } else {
      // The "\r" is looked for after joining, because it may have arrived at the end of the
      // previous chunk.
      pending_.append(line);
      if (pending_.ends_with('\r')) pending_.pop_back();
      keep = on_line(pending_);
      pending_.clear();
    }
    if (!keep) {
      stopped_ = true;
      return false;
    }
  }
  return true;
}

void SseReader::end_of_body() {
  if (stopped_ || pending_.empty()) return;
  std::string last = std::move(pending_);
  pending_.clear();
  if (!on_line(last)) stopped_ = true;
}

bool SseReader::on_line(std::string_view raw) {
  // A cancelled stream drops the line that was just read.
  if (cancel_.load()) return false;
  if (!is_valid_utf8(raw)) return false;
  const std::string line = trim_white_space(raw);
  // Lines with other fields, and blank lines, are skipped without ending the stream.
  if (line.size() < 5 || !line.starts_with("data:")) return true;
  const std::string payload = trim_white_space(std::string_view(line).substr(5));
  if (payload.empty() || payload == "[DONE]") return true;
  const std::optional<Json> event = parse_json(payload);
  // An event that does not parse, or is not an object, is ignored too.
  if (!event || !event->is_object()) return true;

  if (auto it = event->find("error"); it != event->end() && it->is_string()) {
    service_error_ = it->get<std::string>();
    emit_(Json{{"error", *service_error_}});
    return false;
  }
  if (auto it = event->find("delta"); it != event->end() && it->is_string()) {
    const auto& delta = it->get_ref<const std::string&>();
    if (!delta.empty()) {
      text_ += delta;
      emit_(Json{{"delta", delta}});
    }
  }
  // Checked after the delta, so one event may carry both the last text and the end mark. Reading
  // goes on afterwards.
  if (auto it = event->find("done"); it != event->end() && it->is_boolean() && it->get<bool>()) {
    auto usage = event->find("usage");
    usage_ = usage != event->end() ? std::optional<Json>(*usage) : std::nullopt;
    done_ = true;
  }
  return true;
}

Json SseReader::result(bool cancelled) const {
  // The order matters: a service error outranks a cancel or an earlier done event, and a done
  // answer counts as complete even if the connection broke afterwards.
  if (service_error_) {
    Json body = Json::object();
    body["code"] = *service_error_;
    body["error"] = *service_error_;
    Json out = Json::object();
    out["body"] = std::move(body);
    out["ok"] = false;
    out["status"] = 403;
    return out;
  }
  if (cancelled || done_) {
    Json out = Json::object();
    out["ok"] = true;
    out["text"] = text_;
    out["usage"] = usage_ ? *usage_ : Json(nullptr);
    return out;
  }
  return interrupted_stream_record(text_);
}

Json interrupted_stream_record(const std::string& partial) {
  Json body = Json::object();
  body["code"] = "stream_interrupted";
  body["error"] = "The answer was cut off — please try again.";
  Json out = Json::object();
  out["body"] = std::move(body);
  out["ok"] = false;
  out["partial"] = partial;
  out["status"] = 503;
  return out;
}

}  // namespace bml::service
