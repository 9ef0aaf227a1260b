/*
 * Converts between calendar time and the packed MS-DOS date and time words, with range checks only
 * on the way in.
 */
#include "tavik_zip/entry.hpp"

#include "tavik_foundation/panic.hpp"

namespace tavik_zip {

DosDateTime to_dos(const CivilTime& time) {
  TAVIK_ASSERT(time.year >= 1980 && time.year <= 2107, "year {} cannot be written as an MS-DOS date", time.year);
  TAVIK_ASSERT(time.month >= 1 && time.month <= 12 && time.day >= 1 && time.day <= 31 && time.hour >= 0 &&
                   time.hour <= 23 && time.minute >= 0 && time.minute <= 59 && time.second >= 0 && time.second <= 59,
               "{}-{}-{} {}:{}:{} is not a time of day", time.year, time.month, time.day, time.hour, time.minute,
               time.second);
  // 2024-05-17 13:45:31 packs to date 0x58b1 and time 0x6daf. Halving the second makes it fit five
  // bits, so 31 comes back as 30.
  return DosDateTime{
      .date = static_cast<std::uint16_t>(((time.year - 1980) << 9) | (time.month << 5) | time.day),
      .time = static_cast<std::uint16_t>((time.hour << 11) | (time.minute << 5) | (time.second / 2)),
  };
}

// Nothing is checked here: an all-zero date gives month 0 and day 0, which `to_dos` would refuse.
CivilTime to_civil(DosDateTime dos) {
  return CivilTime{
      .year = 1980 + (dos.date >> 9),
      .month = (dos.date >> 5) & 0x0f,
      .day = dos.date & 0x1f,
      .hour = dos.time >> 11,
      .minute = (dos.time >> 5) & 0x3f,
      .second = (dos.time & 0x1f) * 2,
  };
}

}  // namespace tavik_zip
