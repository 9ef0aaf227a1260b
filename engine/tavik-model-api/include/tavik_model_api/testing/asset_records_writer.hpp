#pragma once
// For tests: the archive bytes that the independent python3 writer of the
// world, navigation-mesh and model records (testing/asset_records_writer.py of
// this library) produces for a record described in JSON.

#include <filesystem>
#include <string>
#include <string_view>

#include "tavik_archive/archive.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_source_root.hpp"

namespace tavik_model_api::testing {

inline std::filesystem::path asset_records_writer_path() {
  return std::filesystem::path(TAVIK_SOURCE_ROOT) / "engine/tavik-model-api/testing/asset_records_writer.py";
}

struct WrittenRecord {
  tavik_archive::Bytes bytes;
  std::string error;  // empty when the writer succeeded
};

// `record` is "world", "navmesh" or "model"; `value_json` its description.
inline WrittenRecord python_record(std::string_view record, const std::string& value_json) {
  const std::string request = "{\"record\": \"" + std::string(record) + "\", \"value\": " + value_json + "}";
  const auto result = tavik_foundation::testing::run_process(
      {tavik_foundation::testing::kPython3, asset_records_writer_path().string()}, {.standard_input = request});
  if (!result.succeeded()) return {{}, "record writer failed: " + result.start_error + result.standard_error};
  WrittenRecord written;
  const std::string& hex = result.standard_output;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    written.bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return written;
}

}  // namespace tavik_model_api::testing
