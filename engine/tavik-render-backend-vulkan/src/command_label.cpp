/*
 * Turns a command label into one line of text and parses such a line back into its parts. A full
 * line reads "pass" binds "a" "b" attached "c" unordered "a", where the last two sections are
 * optional. Every name is quoted and escaped, so a name that contains a keyword or a quote cannot
 * be taken for the structure around it. The parser consumes its view from the front, section by
 * section, so writer and parser must keep the same order and keywords.
 */
#include "tavik_render_backend_vulkan/command_label.hpp"

namespace tavik_render_backend_vulkan {
namespace {

constexpr std::string_view kBinds = " binds";
constexpr std::string_view kAttached = " attached";
constexpr std::string_view kUnordered = " unordered";

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // The name a"b is written as "a\"b", so the reader does not stop at the inner quote.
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
      // A backslash at the very end has nothing to escape, so the text counts as cut off.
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

void append_names(std::string& out, std::span<const std::string> names) {
  for (const std::string& name : names) {
    out += ' ';
    append_quoted(out, name);
  }
}

// Reads ` "a" "b" ...` up to the end of `text` or to a text that is not a quoted name.
std::optional<std::vector<std::string>> take_names(std::string_view& text) {
  std::vector<std::string> names;
  while (text.starts_with(" \"")) {
    // Drops only the space, because take_quoted expects the opening quote at the front.
    text.remove_prefix(1);
    std::optional<std::string> name = take_quoted(text);
    if (!name) return std::nullopt;
    names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace

std::string command_label_text(std::string_view pass, std::span<const std::string> bound) {
  return command_label_text(CommandLabel{std::string(pass), {bound.begin(), bound.end()}, false, {}, {}});
}

std::string command_label_text(const CommandLabel& label) {
  std::string out;
  append_quoted(out, label.pass);
  out += kBinds;
  append_names(out, label.bound);
  // No names means no section at all; the parser rejects the keyword without names.
  if (!label.attachments.empty()) {
    out += kAttached;
    append_names(out, label.attachments);
  }
  // This section is written even without names, since the keyword alone carries the flag; shared
  // names are left out when the flag is off.
  if (label.unordered) {
    out += kUnordered;
    append_names(out, label.shared);
  }
  return out;
}

std::optional<CommandLabel> parse_command_label(std::string_view text) {
  CommandLabel label;
  std::optional<std::string> pass = take_quoted(text);
  if (!pass || !text.starts_with(kBinds)) return std::nullopt;
  label.pass = std::move(*pass);
  text.remove_prefix(kBinds.size());
  std::optional<std::vector<std::string>> bound = take_names(text);
  if (!bound) return std::nullopt;
  label.bound = std::move(*bound);
  if (text.starts_with(kAttached)) {
    text.remove_prefix(kAttached.size());
    std::optional<std::vector<std::string>> attachments = take_names(text);
    if (!attachments || attachments->empty()) return std::nullopt;
    label.attachments = std::move(*attachments);
  }
  if (text.starts_with(kUnordered)) {
    text.remove_prefix(kUnordered.size());
    std::optional<std::vector<std::string>> shared = take_names(text);
    if (!shared) return std::nullopt;
    label.unordered = true;
    label.shared = std::move(*shared);
  }
  // Leftover text, such as sections in the wrong order, fails the whole parse.
  if (!text.empty()) return std::nullopt;
  return label;
}

}  // namespace tavik_render_backend_vulkan
