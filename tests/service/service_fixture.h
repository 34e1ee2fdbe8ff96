// A stand-in account service on 127.0.0.1 and service options with short limits and a sleeper
// that records the waits between attempts instead of sleeping.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "peers/stub_http_server.h"
#include "service/service_options.h"

namespace bml::service {

class ServiceFixture : public ::testing::Test {
 protected:
  ServiceFixture() {
    options.sleep = [this](milliseconds d) {
      std::lock_guard lock(mu_);
      waits_.push_back(static_cast<int>(d.count()));
    };
    options.post = {milliseconds(2000), milliseconds(5000), std::nullopt};
    options.stream = {milliseconds(2000), std::nullopt, milliseconds(3000)};
    options.exchange = {milliseconds(2000), milliseconds(5000), std::nullopt};
    options.mint = {milliseconds(2000), milliseconds(5000), std::nullopt};
    options.watch_interval = milliseconds(20);
  }

  std::vector<int> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }
  void clear_waits() {
    std::lock_guard lock(mu_);
    waits_.clear();
  }

  testing::StubHttpServer server;
  ServiceOptions options;

 private:
  mutable std::mutex mu_;
  std::vector<int> waits_;  // guarded by mu_
};

inline Json upstream_record(std::string error) {
  return {{"code", "service_unavailable"}, {"error", std::move(error)}, {"ok", false}};
}

// A reply nested some 65,000 levels deep (about 130 KB): parsing it unchecked would recurse
// once per level and exhaust the stack.
inline std::string deeply_nested_json() {
  constexpr std::size_t kLevels = 65000;
  return std::string(kLevels, '[') + std::string(kLevels, ']');
}

inline const Json& too_deep_record() {
  static const Json r = upstream_record("service reply nested deeper than 256 levels");
  return r;
}

inline const Json& html_record() {
  static const Json r = upstream_record("Service temporarily unavailable — please try again.");
  return r;
}

}  // namespace bml::service
