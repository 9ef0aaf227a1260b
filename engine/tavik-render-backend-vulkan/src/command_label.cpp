#include "tavik_render_backend_vulkan/command_label.hpp"

namespace tavik_render_backend_vulkan {
namespace {

constexpr std::string_view kBinds = " binds";

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Reads one quoted text at the front of `text` and drops it from there.
std::optional<std::string> take_quoted(std::string_view& text) {
  if (!text.starts_with('"')) return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (++i == text.size()) return std::nullopt;
      out += text[i];
    } else if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return out;
    } else {
      out += text[i];
    }
  }
  return std::nullopt;
}

}  // namespace

std::string command_label_text(std::string_view pass, std::span<const std::string> bound) {
  std::string out;
  append_quoted(out, pass);
  out += kBinds;
  for (const std::string& name : bound) {
    out += ' ';
    append_quoted(out, name);
  }
  return out;
}

std::optional<CommandLabel> parse_command_label(std::string_view text) {
  CommandLabel label;
  std::optional<std::string> pass = take_quoted(text);
  if (!pass || !text.starts_with(kBinds)) return std::nullopt;
  label.pass = std::move(*pass);
  text.remove_prefix(kBinds.size());
  while (!text.empty()) {
    if (!text.starts_with(' ')) return std::nullopt;
    text.remove_prefix(1);
    std::optional<std::string> name = take_quoted(text);
    if (!name) return std::nullopt;
    label.bound.push_back(std::move(*name));
  }
  return label;
}

}  // namespace tavik_render_backend_vulkan
