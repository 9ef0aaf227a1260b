#pragma once
// Error values with a cause: each error carries its own text, where it was
// created and, when it wraps another error, that error as its cause. Operations
// whose failures come from deeper layers (setting a feature toggle from text,
// say) return them so that a caller (the inspection server, a log line) can
// print the whole chain with `report()`.
//
// Values are immutable and cheap to copy (the cause is shared).

#include <fmt/core.h>

#include <memory>
#include <source_location>
#include <string>
#include <string_view>

namespace tavik_foundation {

class ChainedError {
 public:
  explicit ChainedError(std::string message, std::source_location location = std::source_location::current());
  ChainedError(std::string message, ChainedError cause,
               std::source_location location = std::source_location::current());

  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr at the end of the chain.
  const ChainedError* cause() const { return cause_.get(); }
  const std::source_location& location() const { return location_; }

  // The message, then "Caused by:" and one numbered line per cause, innermost last:
  //   Could not parse feature toggle `x` with value `y`
  //
  //   Caused by:
  //       0: Can't parse Yaml
  //       1: <the YAML reader's message>
  std::string report() const;

 private:
  std::string message_;
  std::shared_ptr<const ChainedError> cause_;
  std::source_location location_;
};

}  // namespace tavik_foundation

template <>
struct fmt::formatter<tavik_foundation::ChainedError> : fmt::formatter<std::string_view> {
  auto format(const tavik_foundation::ChainedError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
