#pragma once
// Vocabulary shared by the zip writer and reader: compression methods and the
// MS-DOS date and time that zip headers carry. Plain values.

#include <cstdint>

namespace tavik_zip {

// The method numbers are the zip format's own; the reader also meets others,
// which it reports as unsupported when asked for their bytes.
enum class Method : std::uint16_t {
  Stored = 0,
  Deflate = 8,
  Zstd = 93,
};

// Date word: bits 15-9 years since 1980, 8-5 month, 4-0 day. Time word: bits
// 15-11 hours, 10-5 minutes, 4-0 seconds divided by two. The default is the
// format's earliest moment, 1980-01-01 00:00:00, which writers use so that
// the same content always gives the same archive bytes.
struct DosDateTime {
  std::uint16_t date = 0x0021;
  std::uint16_t time = 0x0000;

  bool operator==(const DosDateTime&) const = default;
};

struct CivilTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;

  bool operator==(const CivilTime&) const = default;
};

// Years 1980 to 2107; odd seconds round down (the format keeps two-second
// steps). A time outside the representable range is a caller's bug: panics.
DosDateTime to_dos(const CivilTime& time);
CivilTime to_civil(DosDateTime dos);

}  // namespace tavik_zip
