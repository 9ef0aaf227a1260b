#include "tavik_telemetry/redact.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

namespace tavik_telemetry {
namespace {

struct Secrets {
  std::mutex mutex;
  std::vector<std::string> values;
};
Secrets& secrets() {
  static Secrets s;
  return s;
}

bool ends_value(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '&' || c == '"' || c == '\'' || c == ',' || c == ';';
}

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

bool secret_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view suffix : {"token", "key", "secret", "password", "passwd", "auth", "authorization", "dsn"}) {
    if (lower.ends_with(suffix)) return true;
  }
  return false;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

void register_secret(std::string secret) {
  if (secret.empty()) return;
  Secrets& s = secrets();
  std::lock_guard lock(s.mutex);
  if (std::find(s.values.begin(), s.values.end(), secret) == s.values.end()) s.values.push_back(std::move(secret));
}

std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // "Bearer x" / "Basic x"
    for (std::string_view scheme : {"Bearer ", "Basic "}) {
      if (text.substr(i).starts_with(scheme) && (i == 0 || !name_char(text[i - 1]))) {
        std::size_t end = i + scheme.size();
        while (end < text.size() && !ends_value(text[end])) ++end;
        out += scheme;
        out += kRedacted;
        i = end;
        break;
      }
    }
    if (i >= text.size()) break;
    // "name=value", "name: value", "\"name\":\"value\""
    if (name_char(text[i]) && (i == 0 || !name_char(text[i - 1]))) {
      std::size_t name_end = i;
      while (name_end < text.size() && name_char(text[name_end])) ++name_end;
      std::size_t sep = name_end;
      if (sep < text.size() && text[sep] == '"') ++sep;
      if (sep < text.size() && (text[sep] == '=' || text[sep] == ':') && secret_name(text.substr(i, name_end - i))) {
        std::size_t value = sep + 1;
        while (value < text.size() && (text[value] == ' ' || text[value] == '"')) ++value;
        std::size_t end = value;
        for (std::string_view scheme : {"Bearer ", "Basic "}) {
          if (text.substr(value).starts_with(scheme)) end += scheme.size();
        }
        while (end < text.size() && !ends_value(text[end])) ++end;
        if (end > value) {
          out.append(text.substr(i, value - i));
          out += kRedacted;
          i = end;
          continue;
        }
      }
      // Long hexadecimal runs are tokens (commit hashes, 40 digits, stay).
      std::size_t hex_end = i;
      while (hex_end < text.size() && is_hex(text[hex_end])) ++hex_end;
      if (hex_end - i >= 64 && (hex_end == text.size() || !name_char(text[hex_end]))) {
        out += kRedacted;
        i = hex_end;
        continue;
      }
      out.append(text.substr(i, name_end - i));
      i = name_end;
      continue;
    }
    // "scheme://user:pass@host"
    if (text.substr(i).starts_with("://")) {
      const std::size_t start = i + 3;
      std::size_t end = start;
      while (end < text.size() && text[end] != '/' && text[end] != '@' && !ends_value(text[end])) ++end;
      if (end < text.size() && text[end] == '@' && end > start) {
        out += "://";
        out += kRedacted;
        i = end;
        continue;
      }
    }
    out += text[i];
    ++i;
  }
  Secrets& s = secrets();
  std::lock_guard lock(s.mutex);
  for (const std::string& secret : s.values) {
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + kRedacted.size())) {
      out.replace(at, secret.size(), kRedacted);
    }
  }
  return out;
}

nlohmann::ordered_json redact_json(const nlohmann::ordered_json& value) {
  if (value.is_string()) return redact_secrets(std::string_view(value.get_ref<const std::string&>()));
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(redact_json(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, item] : value.items()) {
      out[key] = secret_name(key) && item.is_string() ? nlohmann::ordered_json(kRedacted) : redact_json(item);
    }
    return out;
  }
  return value;
}

}  // namespace tavik_telemetry
