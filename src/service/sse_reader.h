// Reads the service's server-sent events as they arrive and assembles the streamed answer:
// splits the body into lines ("\n" ends a line, a "\r" just before it is dropped, a lone "\r"
// is kept), takes every `data:` line as one event, relays text pieces and a service error to
// the page, and builds the final stream record. Not thread-safe: one per stream attempt, used
// by the thread that reads the body.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace bml::service {

class SseReader final {
 public:
  // `emit` receives each payload for the page ({delta} or {error}); `cancel` is looked at
  // before each line is used.
  SseReader(std::function<void(const Json&)> emit, const std::atomic<bool>& cancel)
      : emit_(std::move(emit)), cancel_(cancel) {}

  // Feeds body bytes. Returns false when reading must stop: cancelled, a line that is not
  // UTF-8, or a service error event.
  bool feed(std::string_view bytes);
  // The body ended cleanly: text after the last "\n" is a line too.
  void end_of_body();

  // The final record once reading has ended, `cancelled` being the flag's last reading:
  // the service error record, else the completed record when cancelled or done, else the
  // interrupted record with the text so far.
  Json result(bool cancelled) const;

  const std::string& text() const { return text_; }

 private:
  bool on_line(std::string_view line);

  std::function<void(const Json&)> emit_;
  const std::atomic<bool>& cancel_;
  std::string pending_;  // bytes of the line not yet ended
  bool stopped_ = false;
  std::string text_;
  std::optional<Json> usage_;
  bool done_ = false;
  std::optional<std::string> service_error_;
};

// The interrupted record: {body {code "stream_interrupted", error}, ok false, partial, status
// 503}.
Json interrupted_stream_record(const std::string& partial);

}  // namespace bml::service
