// Shorthands for the entry tables of the command groups (one table per commands/<group>.cpp).
#pragma once

#include <span>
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
