#pragma once
// Runs the npm readers (DuckDB, hyparquet, apache-arrow) that check our
// Parquet files from outside. scripts/setup installs the packages into one
// folder; the first use puts the reader scripts beside this header next to
// them. Shared by every library whose tests read tables with these readers.

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_source_root.hpp"

namespace tavik_parquet::testing {

// Readies the readers in `folder` once per process; an error says why they
// are unavailable.
inline std::expected<void, std::string> set_up_readers(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::expected<void, std::string>> results;
  const std::scoped_lock lock(mutex);
  if (const auto found = results.find(folder); found != results.end()) return found->second;
  const std::filesystem::path here = std::filesystem::path(TAVIK_SOURCE_ROOT) / "engine/tavik-parquet/tests";
  const auto ran = tavik_foundation::testing::run_process(
      {"/bin/sh", (here / "setup_readers.sh").string(), folder.string(), (here / "readers").string()});
  std::expected<void, std::string> result;
  if (!ran.succeeded()) result = std::unexpected("installing the npm readers failed: " + ran.standard_error);
  return results.emplace(folder, result).first->second;
}

// What the reader printed: `mode` "duckdb" with an SQL text, or "arrow" with a
// Parquet file name.
inline std::expected<std::string, std::string> run_reader(const std::filesystem::path& folder, const std::string& mode,
                                                          const std::string& argument) {
  const auto ran = tavik_foundation::testing::run_process(
      {"/usr/bin/env", "node", (folder / "read_parquet.mjs").string(), mode, argument});
  if (!ran.succeeded()) return std::unexpected("node " + mode + " failed: " + ran.standard_error);
  return ran.standard_output;
}

}  // namespace tavik_parquet::testing
