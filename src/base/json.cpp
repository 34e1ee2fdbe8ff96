/*
 * Parses JSON text under a nesting limit and names JSON types for refusal texts. Each parse
 * function first scans the raw text for depth, so input nested too deeply is turned away before
 * the parser builds anything from it. One variant also reports the keys an object gave more than
 * once: a tracker follows the parser's events and keeps a stack of the open containers. Two
 * variants throw on bad input, the third returns a discarded value.
 */
#include "base/json.h"

#include <set>
#include <string>

namespace bml {

const char* json_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::number_integer:
      // The sign is part of the name, so a refusal for an argument that must not be negative shows
      // what was wrong.
      return v.get<std::int64_t>() < 0 ? "negative integer" : "integer";
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "floating point number";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      return "discarded value";
  }
  return "value";
}

namespace {

// nlohmann's exceptions have protected constructors; this one names the refusal.
class JsonTooDeep final : public nlohmann::json::exception {
 public:
  explicit JsonTooDeep(int max_depth)
      : nlohmann::json::exception(
            118, ("JSON nested deeper than " + std::to_string(max_depth) + " levels").c_str()) {}
};

}  // namespace

// Counts open brackets without recursion and without checking that they pair up; malformed text is
// left to the parser. "[[]]" reaches depth 2, so it passes with max_depth 2 and fails with 1.
bool json_depth_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not take the depth below zero, or later opening ones would
        // be counted too low.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

Json parse_untrusted_json(std::string_view text, int max_depth) {
  if (!json_depth_within(text, max_depth)) throw JsonTooDeep(max_depth);
  return Json::parse(text);
}

namespace {

// Escapes a key for use in a JSON pointer, where "/" separates the parts: "a/b~c" becomes
// "a~1b~0c".
std::string pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Follows the parser's events to know the JSON pointer of the object each key belongs to.
class RepeatTracker {
 public:
  explicit RepeatTracker(std::vector<RepeatedKey>& out) : out_(out) {}

  bool on_event(nlohmann::json::parse_event_t event, const Json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        // child_pointer() runs before the push, while the enclosing container is still the top
        // frame.
        frames_.push_back({event == Event::object_start, child_pointer(), {}, {}, 0});
        break;
      case Event::object_end:
      case Event::array_end:
        if (!frames_.empty()) frames_.pop_back();
        // A container that closes inside an array was one of its elements, so the parent's index
        // moves on, as it does for a plain value below.
        if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().index;
        break;
      case Event::key: {
        // Key events occur only inside an object, so there is a frame to read.
        Frame& f = frames_.back();
        f.key = parsed.get<std::string>();
        // Each repeat adds an entry: a key given three times is listed twice.
        if (!f.seen.insert(f.key).second) out_.push_back({f.pointer, f.key});
        break;
      }
      case Event::value:
        if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().index;
        break;
    }
    // True tells the parser to keep the element, so tracking does not change the parsed result.
    return true;
  }

 private:
  struct Frame {
    bool is_object;
    std::string pointer;
    std::string key;             // objects: the key of the member being read
    std::set<std::string> seen;  // objects: the keys read so far
    std::size_t index;           // arrays: the index of the element being read
  };

  // The pointer of a container that starts inside the current one.
  std::string child_pointer() const {
    if (frames_.empty()) return {};
    const Frame& f = frames_.back();
    // In {"a":[5,{"b":1,"b":2}]} the 5 moves the array's index to 1, so the inner object gets the
    // pointer "/a/1" and the repeat is listed as "/a/1" with "b".
    return f.pointer + "/" + (f.is_object ? pointer_token(f.key) : std::to_string(f.index));
  }

  std::vector<RepeatedKey>& out_;
  std::vector<Frame> frames_;
};

}  // namespace

// Appends to `repeated` without clearing it. When the parser throws on malformed text, repeats
// found up to that point stay in the list.
Json parse_untrusted_json(std::string_view text, std::vector<RepeatedKey>& repeated,
                          int max_depth) {
  if (!json_depth_within(text, max_depth)) throw JsonTooDeep(max_depth);
  RepeatTracker tracker(repeated);
  return Json::parse(text, [&tracker](int, nlohmann::json::parse_event_t event, Json& parsed) {
    return tracker.on_event(event, parsed);
  });
}

// Does not throw for excess depth or malformed text: both give a discarded value, so the caller
// has to test is_discarded() before using the result.
Json parse_untrusted_json_or_discarded(std::string_view text, int max_depth) {
  if (!json_depth_within(text, max_depth)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace bml
