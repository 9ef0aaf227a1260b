#pragma once
// Removes secrets from texts that leave the process in a crash report: bearer
// and basic credentials, values of fields named like a token, key, secret or
// password, credentials in URLs, long hexadecimal tokens (64 digits or more)
// and every secret the program registered. Each becomes "[redacted]".
//
// Thread safety: callable from any thread; the registered secrets are guarded
// by one lock.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavik_telemetry {

inline constexpr std::string_view kRedacted = "[redacted]";

std::string redact_secrets(std::string_view text);
// Redacts every string (and object key's value) inside a JSON value.
nlohmann::ordered_json redact_json(const nlohmann::ordered_json& value);

// A secret that must never appear in a report (a configured key). Empty texts are ignored.
void register_secret(std::string secret);

}  // namespace tavik_telemetry
