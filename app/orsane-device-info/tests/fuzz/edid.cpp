// A monitor's EDID is read from sysfs, where a broken monitor or adapter can
// put anything: any bytes parse or are refused, and what parses is bounded.

#include <cstddef>
#include <cstdint>
#include <span>

#include "orsane_device_info/display.hpp"
#include "tavik_foundation/panic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto edid = orsane_device_info::parse_edid(std::span(data, size))) {
    TAVIK_ASSERT(edid->manufacturer.size() == 3, "manufacturer id of {} letters", edid->manufacturer.size());
    TAVIK_ASSERT(edid->monitor_name.size() <= 13, "monitor name of {} bytes", edid->monitor_name.size());
    for (const char c : edid->monitor_name) TAVIK_ASSERT(c >= 0x20 && c < 0x7f, "unprintable name byte {}", int(c));
    TAVIK_ASSERT(edid->preferred_width.value_or(0) < 4096 && edid->preferred_height.value_or(0) < 4096,
                 "a 12-bit size above 4095");
  }
  return 0;
}
