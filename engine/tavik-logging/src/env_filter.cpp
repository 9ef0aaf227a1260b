/*
 * Parses the filter text into directives and answers whether a level and target pass. parse cuts
 * the text at "/" and then at commas, turns each piece into a directive or a problem text, merges
 * directives for equal targets and sorts them by target length. enabled relies on that order: it
 * walks from the back and lets the first matching directive decide.
 */
#include "tavik_logging/env_filter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tavik_logging {
namespace {

using tavik_foundation::log::Level;
using tavik_foundation::log::LevelFilter;

// Keeps empty parts: "a,,b" gives "a", "" and "b". Empty text gives one empty part, so the result
// always has a first element.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Only ASCII letters are folded, and texts of different length are never equal.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::optional<LevelFilter> parse_level_filter(std::string_view name) {
  constexpr std::array<std::string_view, 6> kNames = {"off", "error", "warn", "info", "debug", "trace"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // The position in kNames is the numeric filter value, so the names must stay in the order of
    // LevelFilter, from off at 0 to trace at 5.
    if (equals_ignoring_case(name, kNames[i])) return static_cast<LevelFilter>(i);
  }
  return std::nullopt;
}

EnvFilter EnvFilter::parse(std::string_view text) {
  EnvFilter filter;
  std::vector<Directive> parsed;
  const std::vector<std::string_view> sections = split(text, '/');
  // With two or more slashes the whole text is refused, directives included, and the error-only
  // default below applies. With one slash only the part before it is read.
  if (sections.size() > 2) {
    filter.problems_.push_back(fmt::format("invalid logging filter '{}' (too many '/'s)", text));
  } else {
    for (std::string_view directive : split(sections[0], ',')) {
      directive = trim(directive);
      if (directive.empty()) continue;
      const std::vector<std::string_view> pieces = split(directive, '=');
      if (pieces.size() == 1) {
        // A lone word is a level for every target when it names one, else a target at every level.
        if (auto level = parse_level_filter(pieces[0])) {
          parsed.push_back({std::nullopt, *level});
        } else {
          parsed.push_back({std::string(pieces[0]), LevelFilter::Trace});
        }
      } else if (pieces.size() == 2) {
        const std::string_view level_text = trim(pieces[1]);
        if (level_text.empty()) {
          parsed.push_back({std::string(pieces[0]), LevelFilter::Trace});
        } else if (auto level = parse_level_filter(level_text)) {
          parsed.push_back({std::string(pieces[0]), *level});
        } else {
          filter.problems_.push_back(fmt::format("invalid logging directive '{}'", level_text));
        }
      } else {
        filter.problems_.push_back(fmt::format("invalid logging directive '{}'", directive));
      }
    }
  }

  // A later directive for the same target replaces the earlier one.
  for (Directive& directive : parsed) {
    // For "net=info,net=debug" one directive remains, with level debug. Directives without a
    // target compare equal too, so the last lone level wins.
    auto same = std::ranges::find(filter.directives_, directive.target, &Directive::target);
    if (same != filter.directives_.end()) {
      *same = std::move(directive);
    } else {
      filter.directives_.push_back(std::move(directive));
    }
  }
  // Also reached when every directive was invalid: "net=loud" leaves one problem and a filter that
  // lets only errors through.
  if (filter.directives_.empty()) filter.directives_.push_back({std::nullopt, LevelFilter::Error});
  // A directive without a target counts as length 0 and comes first, so the backward search tries
  // it after the longer targets.
  std::ranges::stable_sort(filter.directives_, {},
                           [](const Directive& d) { return d.target ? d.target->size() : std::size_t{0}; });
  return filter;
}

bool EnvFilter::enabled(Level level, std::string_view target) const {
  // Sorted by target length, so the first match from the back is the longest prefix.
  for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
    if (it->target && !target.starts_with(*it->target)) continue;
    // Higher numbers are more detailed: under warn (2) an error (1) passes and info (3) does not.
    // A matching directive decides even when it refuses, so "info,net=off" silences net although
    // info alone would allow it.
    return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(it->level);
  }
  // Reached when every directive names a target and none is a prefix of this one: "net=debug"
  // alone drops records of "ui".
  return false;
}

}  // namespace tavik_logging
