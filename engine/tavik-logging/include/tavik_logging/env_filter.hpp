#pragma once
// The TAVIK_LOG filter: comma-separated directives, each `target`, `level` or
// `target=level`, optionally followed by "/" and a message pattern. The
// directive with the longest target prefix of a record's target decides; a
// filter without any directive lets only errors through. The text after "/" is
// never compiled or matched, because the logger asks about a record's target
// and level only; the variable is outside input, so nothing in it may cost
// more than one pass over its bytes.
//
// Thread safety: a parsed filter is immutable and may be shared freely.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_foundation/log.hpp"

namespace tavik_logging {

class EnvFilter {
 public:
  struct Directive {
    std::optional<std::string> target;  // none: applies to every target
    tavik_foundation::log::LevelFilter level;
  };

  // Never fails: each invalid part is skipped and described in `problems()`.
  static EnvFilter parse(std::string_view text);

  bool enabled(tavik_foundation::log::Level level, std::string_view target) const;

  // Directives from the shortest target to the longest.
  const std::vector<Directive>& directives() const { return directives_; }
  // One text per skipped part, e.g. "invalid logging directive 'notalevel'".
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<Directive> directives_;
  std::vector<std::string> problems_;
};

// Case-insensitive "off", "error", "warn", "info", "debug", "trace".
std::optional<tavik_foundation::log::LevelFilter> parse_level_filter(std::string_view name);

}  // namespace tavik_logging
