// Shorthands for the entry tables of the command groups (one table per commands/<group>.cpp),
// and the results several groups give.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/command.h"

namespace bml::commands::decl {

using enum ArgType;
inline constexpr bool kReq = true;
inline constexpr bool kOpt = false;
inline constexpr CommandMode kSync = CommandMode::Sync;
inline constexpr CommandMode kAsync = CommandMode::Async;
inline constexpr CommandMode kDeferred = CommandMode::Deferred;
inline constexpr CommandLane kSharedLane = CommandLane::Shared;
inline constexpr bool kState = true;
inline constexpr bool kNoState = false;
inline constexpr std::span<const ArgSpec> kNoArgs{};
inline constexpr std::string_view kNoPermission{};
inline constexpr CommandLane kLongLane = CommandLane::Long;

}  // namespace bml::commands::decl

namespace bml::commands {

// Results that several groups' handlers give.
inline Json opt_text_json(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

inline Result<Json> null_or(const Status& st) {
  if (!st.ok()) return st.error();
  return Json(nullptr);
}

}  // namespace bml::commands
