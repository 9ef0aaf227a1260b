#pragma once
// Runs the programs that check our archives from outside: unzip, python3's
// zipfile and the npm readers (DuckDB, hyparquet with apache-arrow) that the
// Parquet library's tests share.

#include <unistd.h>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_parquet/testing/node_readers.hpp"
#include "tavik_source_root.hpp"

namespace orsane_datakit::testing {

// Standard output of the program (`args[0]` looked up on PATH), or why it failed.
inline std::expected<std::string, std::string> run_program(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/env");
  const auto ran = tavik_foundation::testing::run_process(std::move(args));
  if (!ran.succeeded()) return std::unexpected(ran.standard_error.empty() ? ran.start_error : ran.standard_error);
  return ran.standard_output;
}

inline std::expected<void, std::string> set_up_npm_readers() {
  return tavik_parquet::testing::set_up_readers(ORSANE_DATAKIT_NPM_READERS);
}

// "duckdb" with an SQL text, or "arrow" with a Parquet file name.
inline std::expected<std::string, std::string> run_npm_reader(const std::string& mode, const std::string& argument) {
  return tavik_parquet::testing::run_reader(ORSANE_DATAKIT_NPM_READERS, mode, argument);
}

// A fresh folder for one test's files, removed with the object.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) : dir_(name) {}

  std::string write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    const auto file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }

 private:
  tavik_foundation::testing::TempDir dir_;
  const std::filesystem::path path_ = dir_.path();
};

}  // namespace orsane_datakit::testing
