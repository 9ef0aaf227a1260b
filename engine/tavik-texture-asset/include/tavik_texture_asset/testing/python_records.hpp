#pragma once
// The sample records of the independent python3 writer
// (testing/write_streamed_records.py), for tests that check our readers
// against a writer we did not build them with. Only for test executables; a
// missing python3 fails the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tavik_archive/archive.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace tavik_texture_asset::testing {

// `record` is one of the writer's record names ("texture_asset", "material_list", ...).
inline tavik_archive::Bytes python_record(const std::string& record) {
  const std::filesystem::path script =
      std::filesystem::path(TAVIK_SOURCE_ROOT) / "engine/tavik-texture-asset/testing/write_streamed_records.py";
  tavik_foundation::testing::TempDir dir("tavik-python-records");
  const std::filesystem::path out = dir.path() / record;
  const auto result =
      tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, script.string(), record, out});
  EXPECT_TRUE(result.succeeded()) << "python3 is needed: " << result.start_error << result.standard_error;
  std::ifstream in(out, std::ios::binary);
  return tavik_archive::Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tavik_texture_asset::testing
