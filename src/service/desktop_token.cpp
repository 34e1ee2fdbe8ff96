#include "service/desktop_token.h"

#include "service/endpoint.h"
#include "service/http_client.h"
#include "service/response_text.h"

namespace bml::service {

namespace {

constexpr std::string_view kTokenPath = "/api/desktop/token";

void put_device_fields(Json& body, const std::optional<std::string>& device_id,
                       const std::optional<std::string>& device_name) {
  if (device_id && !trim_white_space(*device_id).empty()) body["deviceId"] = *device_id;
  if (device_name && !trim_white_space(*device_name).empty()) body["deviceName"] = *device_name;
}

// The token reply rules shared by both calls.
Result<Json> token_reply(HttpClient& client, const std::vector<std::string>& headers,
                         const Json& body, std::string_view transport_text) {
  const HttpOutcome out = post_reading_text(client, headers, compact_sorted(body));
  switch (out.kind) {
    case HttpOutcome::Kind::Transport:
      return AppError::io(std::string(transport_text) + out.transport_error);
    case HttpOutcome::Kind::Success: {
      if (!out.text) return AppError::io(out.read_error);
      try {
        return parse_untrusted_json(*out.text);
      } catch (const nlohmann::json::exception& e) {
        return AppError::invalid(std::string("bad token response: ") + e.what());
      }
    }
    case HttpOutcome::Kind::HttpError: {
      const std::string text = out.text.value_or(std::string());
      if (auto parsed = parse_json(text)) return *std::move(parsed);
      return AppError::io("token HTTP " + std::to_string(out.status) + ": " + text);
    }
  }
  return AppError::io(std::string(transport_text));  // unreachable: every kind returns above
}

}  // namespace

Result<Json> exchange_auth_code(std::string_view base_url, std::string_view code,
                                std::string_view verifier,
                                const std::optional<std::string>& device_id,
                                const std::optional<std::string>& device_name,
                                const ServiceOptions& options) {
  const std::string base = normalize_base_url(base_url);
  if (base.empty()) return AppError::invalid("account base URL not set");
  const std::string trimmed_code = trim_white_space(code);
  if (trimmed_code.empty()) return AppError::invalid("missing auth code");
  const std::string trimmed_verifier = trim_white_space(verifier);
  if (trimmed_verifier.empty()) return AppError::invalid("missing PKCE verifier");
  auto endpoint = make_endpoint(base, kTokenPath);
  if (!endpoint.ok()) return endpoint.error();

  Json body = Json::object();
  body["code"] = trimmed_code;
  body["codeVerifier"] = trimmed_verifier;
  put_device_fields(body, device_id, device_name);
  HttpClient client(std::move(endpoint).value(), options.exchange, options.watch_interval);
  return token_reply(client, service_headers(nullptr, "application/json", std::nullopt), body,
                     "token exchange failed: ");
}

Result<Json> mint_desktop_token(std::string_view base_url, std::string_view credential,
                                const std::optional<std::string>& device_id,
                                const std::optional<std::string>& device_name,
                                const ServiceOptions& options) {
  const std::string base = normalize_base_url(base_url);
  if (base.empty()) return AppError::invalid("account base URL not set");
  const std::string bearer = trim_white_space(credential);
  if (bearer.empty()) return AppError::invalid("no session/refresh credential");
  auto endpoint = make_endpoint(base, kTokenPath);
  if (!endpoint.ok()) return endpoint.error();
  if (!is_header_safe(bearer)) return AppError::invalid("invalid session/refresh credential");

  Json body = Json::object();
  put_device_fields(body, device_id, device_name);
  HttpClient client(std::move(endpoint).value(), options.mint, options.watch_interval);
  return token_reply(client, service_headers(&bearer, "application/json", std::nullopt), body,
                     "token request failed: ");
}

}  // namespace bml::service
