#pragma once
// For tests: what ImageMagick's `identify` reads from an image file, as a
// reader we did not write.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace tavik_debug_composer::testing {

// `identify`'s "<width> <height>" of a file; a missing checker fails the test.
inline std::string identify(const std::filesystem::path& file) {
  const std::string command = "identify -format '%w %h' '" + file.string() + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "could not run identify";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = ::pclose(pipe);
  if (status != 0) ADD_FAILURE() << "identify failed (" << status << "): " << out;
  return out;
}

}  // namespace tavik_debug_composer::testing
