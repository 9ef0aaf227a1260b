#pragma once
// A fresh root directory per test (removed afterwards) and the `mdb_dump`
// reading of one LMDB environment.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_key_value_store_api/kv_store.hpp"

namespace tavik_cook::testing {

class CookFixture : public ::testing::Test {
 protected:
  tavik_foundation::testing::TempDir temp_{"tavik-cook-test"};
  const std::filesystem::path root_ = temp_.path();
};

inline std::string hex(tavik_key_value_store_api::ByteSpan bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

// The keys as `mdb_dump` lists them: hex lines between "HEADER=END" and
// "DATA=END", each key followed by its value.
inline std::set<std::string> dumped_keys(const std::filesystem::path& environment) {
  const auto dump = tavik_foundation::testing::run_process({"mdb_dump", environment.string()});
  EXPECT_TRUE(dump.succeeded()) << dump.start_error << dump.standard_error;
  std::set<std::string> keys;
  std::istringstream lines(dump.standard_output);
  std::string line;
  bool in_data = false;
  bool is_key = true;
  while (std::getline(lines, line)) {
    if (line == "HEADER=END") {
      in_data = true;
    } else if (line == "DATA=END") {
      in_data = false;
    } else if (in_data) {
      if (is_key) keys.insert(line.substr(1));  // data lines start with a blank
      is_key = !is_key;
    }
  }
  return keys;
}

}  // namespace tavik_cook::testing
