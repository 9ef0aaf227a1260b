#pragma once
// Cell texts and record building shared by the CSV and JSON writers.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace orsane_result_files {

// The value at `row`, or nothing past the end of a short column.
template <class T>
std::optional<T> cell_at(const std::vector<T>& column, std::size_t row) {
  if (row >= column.size()) return std::nullopt;
  return column[row];
}

template <class T>
std::optional<T> nullable_at(const std::vector<std::optional<T>>& column, std::size_t row) {
  if (row >= column.size()) return std::nullopt;
  return column[row];
}

// Non-finite values spelled as the result files always have: NaN, inf, -inf.
template <class F>
std::optional<std::string> non_finite_text(F value) {
  if (std::isnan(value)) return std::string("NaN");
  if (std::isinf(value)) return std::string(value < 0 ? "-inf" : "inf");
  return std::nullopt;
}

// The shortest decimal that reads back to the same value, never with an
// exponent; integral values without a fractional part (1.0 is "1").
template <class F>
std::string shortest_fixed_text(F value) {
  if (auto text = non_finite_text(value)) return *text;
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

// Rounded to one decimal place from the exact binary value (ties to even),
// always with one digit after the point (12 is "12.0").
inline std::string one_decimal_text(double value) {
  if (auto text = non_finite_text(value)) return *text;
  return fmt::format("{:.1f}", value);
}

// One CSV record, built field by field.
class CsvRecord {
 public:
  void field(std::string_view text) {
    separate();
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
      line_.append(text);
      return;
    }
    line_.push_back('"');
    for (const char c : text) {
      if (c == '"') line_.push_back('"');
      line_.push_back(c);
    }
    line_.push_back('"');
  }
  // Fields already encoded (from `finish_without_terminator`).
  void raw_fields(std::string_view encoded) {
    separate();
    line_.append(encoded);
  }
  // The record with its line feed; the builder starts over.
  std::string finish() {
    line_.push_back('\n');
    return take();
  }
  std::string finish_without_terminator() { return take(); }

 private:
  void separate() {
    if (started_) line_.push_back(',');
    started_ = true;
  }
  std::string take() {
    started_ = false;
    std::string out;
    out.swap(line_);
    return out;
  }

  std::string line_;
  bool started_ = false;
};

}  // namespace orsane_result_files
