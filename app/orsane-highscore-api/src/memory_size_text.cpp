/*
 * Formats a byte count in binary units, with fewer decimals as the number grows.
 */
#include <orsane_highscore_api/system_info.hpp>

#include <fmt/format.h>

#include <array>

namespace orsane_highscore_api {

std::string memory_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
  static constexpr std::array<std::string_view, 6> kUnits = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  std::uint64_t unit_size = 1024;
  // Comparing the quotient avoids computing a next unit size that might overflow; the loop stops
  // at EiB at the latest.
  while (unit + 1 < kUnits.size() && bytes / unit_size >= 1024) {
    ++unit;
    unit_size *= 1024;
  }
  // The decimals follow from whole bytes so that 10 KiB exactly already shows one decimal.
  const std::uint64_t whole_units = bytes / unit_size;
  // 1536 bytes give "1.50 KiB" and 153,600 give "150 KiB".
  const int decimals = whole_units < 10 ? 2 : whole_units < 100 ? 1 : 0;
  return fmt::format("{:.{}f} {}", static_cast<double>(bytes) / static_cast<double>(unit_size), decimals, kUnits[unit]);
}

}  // namespace orsane_highscore_api
