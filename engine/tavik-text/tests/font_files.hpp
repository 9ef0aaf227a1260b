#pragma once
// Fonts for the tests: files of the Debian font packages scripts/setup
// installs (fonts-inter, fonts-open-sans), read at test time. A missing file
// fails the test that needs it with the package to install.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tavik_text/text_system.hpp"

namespace tavik_text::testing {

inline const std::filesystem::path kInterDir = "/usr/share/fonts/opentype/inter";
inline const std::filesystem::path kOpenSansDir = "/usr/share/fonts/truetype/open-sans";

inline std::filesystem::path inter(const std::string& style) { return kInterDir / ("Inter-" + style + ".otf"); }
inline std::filesystem::path open_sans(const std::string& style) {
  return kOpenSansDir / ("OpenSans-" + style + ".ttf");
}

// The file's bytes; empty, with a test failure naming the package, when it is missing.
inline std::vector<std::byte> read_font_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "font file " << path << " is missing: install fonts-inter and fonts-open-sans (scripts/setup)";
    return {};
  }
  const std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

inline FontSource file_source(const std::filesystem::path& path) {
  return [path] { return owned_font_bytes(read_font_file(path)); };
}

inline TextSystem system_of(std::string_view sans_serif, const std::vector<std::filesystem::path>& paths) {
  std::vector<FontSource> sources;
  for (const auto& path : paths) sources.push_back(file_source(path));
  return create_font_system(sans_serif, sources);
}

}  // namespace tavik_text::testing
