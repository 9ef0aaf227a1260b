// Colour transform tables are read through one validator: every input ends in
// a list or an error, never a crash or an out-of-range read; a list it accepts
// holds no more table bytes than the input had, and writing it again gives a
// table that reads back as the same list.

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "tavik_color_space/process_list.hpp"
#include "tavik_foundation/panic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto list = tavik_color_space::read_process_list(std::as_bytes(std::span(data, size)));
  if (!list) {
    TAVIK_ASSERT(list.error().starts_with(tavik_color_space::kProcessListValidationPrefix), "error without the prefix");
    return 0;
  }
  std::size_t table_bytes = 0;
  for (const auto& op : *list) {
    if (const auto* lut = std::get_if<tavik_color_space::ProcessedLutOperator>(&op)) {
      table_bytes += lut->data.size();
      TAVIK_ASSERT(
          lut->lut_type == tavik_color_space::LutType::Lut1d || lut->lut_type == tavik_color_space::LutType::Lut3d,
          "an unknown table type was accepted");
    }
  }
  TAVIK_ASSERT(table_bytes <= size, "{} table bytes out of an input of {}", table_bytes, size);
  TAVIK_ASSERT(list->size() * tavik_color_space::kOperatorRecordSize <= size, "{} records in {} bytes", list->size(),
               size);
  // Compared as bytes: a range may hold NaN, which equals nothing.
  const std::vector<std::byte> written = tavik_color_space::write_process_list(*list);
  const auto again = tavik_color_space::read_process_list(written);
  TAVIK_ASSERT(again && tavik_color_space::write_process_list(*again) == written,
               "a written list did not read back the same");
  return 0;
}
