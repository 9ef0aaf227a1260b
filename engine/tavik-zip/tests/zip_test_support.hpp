#pragma once
// Files and programs the zip tests share: a scratch folder per test, and the
// independent tools (python3's zipfile, Info-ZIP, the zstd tool) they check us with.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace tavik_zip::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string text_of(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

inline std::string script(std::string_view name) { return (TAVIK_ZIP_TEST_SCRIPTS / name).string(); }

class ScratchDir {
 public:
  std::string file(std::string_view name) const { return (path_ / name).string(); }

  std::string write(std::string_view name, const Bytes& bytes) const {
    const std::string target = file(name);
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::ofstream(target, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return target;
  }

  Bytes read(std::string_view name) const {
    std::ifstream in(file(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  tavik_foundation::testing::TempDir dir_{"tavik-zip"};
  const std::filesystem::path path_ = dir_.path();
};

// Runs a program and fails the test (with its output) when it does not exit 0.
inline std::string run_ok(std::vector<std::string> argv, const std::string& working_directory = {}) {
  if (!working_directory.empty()) argv.insert(argv.begin(), {"env", "-C", working_directory});
  const auto result = tavik_foundation::testing::run_process(argv);
  EXPECT_TRUE(result.succeeded()) << argv.at(0) << " " << (argv.size() > 1 ? argv[1] : "") << ": " << result.start_error
                                  << result.standard_error << result.standard_output;
  return result.standard_output;
}

}  // namespace tavik_zip::testing
