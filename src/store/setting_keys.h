// The keys of the settings and secrets that native code reads or writes, and the defaults it
// reads for missing rows. The pages own the settings table; the test build's table printer
// lists these so that the contract test finds each one there, with the same default.
#pragma once

#include <array>
#include <string_view>

namespace bml::setting_keys {

inline constexpr std::string_view kProvider = "ai.provider";
inline constexpr std::string_view kModelStt = "ai.model.stt";
inline constexpr std::string_view kLanguage = "ai.language";
inline constexpr std::string_view kSttPrompt = "ai.stt.prompt";
inline constexpr std::string_view kVadEagerness = "ai.stt.vadEagerness";
inline constexpr std::string_view kFeatureDsp = "feature.dsp";
inline constexpr std::string_view kCaptureHidden = "ui.captureHidden";
// Secrets: stored only through the secret commands.
inline constexpr std::string_view kApiKey = "ai.apiKey";
inline constexpr std::string_view kAccountToken = "account.token";
inline constexpr std::string_view kAccountRefresh = "account.refresh";

inline constexpr std::array kSettings = {kProvider,     kModelStt,   kLanguage,     kSttPrompt,
                                         kVadEagerness, kFeatureDsp, kCaptureHidden};

// The defaults native code reads for a missing row, each the page table's default of its key.
struct SettingDefault {
  std::string_view key;
  std::string_view value;
};
inline constexpr std::string_view kProviderDefault = "openai";
inline constexpr std::string_view kModelSttDefault = "whisper-1";
inline constexpr std::array kDefaults = {SettingDefault{kProvider, kProviderDefault},
                                         SettingDefault{kModelStt, kModelSttDefault}};
inline constexpr std::array kSecrets = {kApiKey, kAccountToken, kAccountRefresh};

}  // namespace bml::setting_keys
