#pragma once
// Reading a whole file that comes from outside the program (a user's settings,
// a stored run) without trusting what sits at its path: the file is opened
// without blocking (a FIFO would otherwise hold the caller until someone
// writes), anything but a regular file is refused (a folder, a device such as
// /dev/zero), and the size is checked before a byte is read and again while
// reading, so neither a huge nor a growing file takes unbounded memory.
// Plain functions, safe from any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tavik_foundation {

struct FileReadError {
  enum class Kind : std::uint8_t { Missing, NotRegularFile, TooLarge, Unreadable };
  Kind kind;
  // What went wrong, for a log line: "the path is not a regular file",
  // "the file is larger than 1048576 bytes", or the system's reason.
  std::string text;
};

// The file's bytes, at most `max_bytes` of them.
std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);
std::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file_bytes(const std::filesystem::path& path,
                                                                                std::uint64_t max_bytes);

}  // namespace tavik_foundation
