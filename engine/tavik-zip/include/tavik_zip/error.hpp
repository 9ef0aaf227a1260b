#pragma once
// The one error type of the zip container: what went wrong (a kind callers can
// branch on) and a message naming the entry and the numbers involved. Plain
// values, safe to copy between threads.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik_zip {

enum class ZipErrorKind : std::uint8_t {
  NotAnArchive,      // no end-of-central-directory record
  Truncated,         // the central directory runs past the bytes given
  OutOfRange,        // an entry's local header or data lies outside the archive
  Unsupported,       // multi-disk, zip64 directory, encryption, unknown method
  LimitExceeded,     // more entries, directory bytes or entry bytes than allowed
  Corrupt,           // bad signature, local and central headers disagree, bad stream
  SizeMismatch,      // the data does not have the declared size
  ChecksumMismatch,  // the data does not have the declared CRC-32
  NotFound,          // no entry of that name
  InvalidEntry,      // the writer refuses the entry (name, duplicate, size)
  NotStored,         // raw bytes were asked of a compressed entry
};

struct ZipError {
  ZipErrorKind kind;
  std::string message;

  bool operator==(const ZipError&) const = default;
};

}  // namespace tavik_zip

template <>
struct fmt::formatter<tavik_zip::ZipError> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const tavik_zip::ZipError& error, Context& context) const {
    return fmt::formatter<std::string_view>::format(error.message, context);
  }
};
