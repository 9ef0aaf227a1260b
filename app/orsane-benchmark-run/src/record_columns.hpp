#pragma once
// Reading a run record's data-kit columns into the plain vectors the result
// files and the report take. A column of another type than asked reads as
// empty (a malformed kit gives no rows rather than wrong ones).

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include <orsane_datakit/datakit.hpp>

namespace orsane_benchmark_run {

template <class T>
std::vector<T> values_of(const orsane_datakit::ColumnArray& column) {
  if (const auto* values = std::get_if<std::vector<T>>(&column.values())) return *values;
  return {};
}

// The stored values as `Out`, null cells as none.
template <class Stored, class Out = Stored>
std::vector<std::optional<Out>> nullable_of(const orsane_datakit::ColumnArray& column) {
  std::vector<std::optional<Out>> out;
  const auto* values = std::get_if<std::vector<Stored>>(&column.values());
  if (values == nullptr) return out;
  out.reserve(values->size());
  for (std::size_t row = 0; row < values->size(); ++row) {
    out.push_back(column.is_null(row) ? std::nullopt : std::optional<Out>(static_cast<Out>((*values)[row])));
  }
  return out;
}

}  // namespace orsane_benchmark_run
