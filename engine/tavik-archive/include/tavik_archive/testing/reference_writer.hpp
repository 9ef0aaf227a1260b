#pragma once
// For tests: the archive bytes that an independent writer of the layout
// (tests/reference_writer.py of this library, run by python3) produces for a
// record described in JSON. Tests compare them with our writer's bytes.

#include <filesystem>
#include <string>
#include <string_view>

#include "tavik_archive/archive.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_source_root.hpp"

namespace tavik_archive::testing {

inline std::filesystem::path reference_writer_path() {
  return std::filesystem::path(TAVIK_SOURCE_ROOT) / "engine/tavik-archive/tests/reference_writer.py";
}

struct ReferenceArchive {
  Bytes bytes;
  std::string error;  // empty when the writer succeeded
};

// `record` is "object", "toc" or "cache"; `value_json` its description.
inline ReferenceArchive reference_archive(std::string_view record, const std::string& value_json) {
  const std::string request = "{\"record\": \"" + std::string(record) + "\", \"value\": " + value_json + "}";
  const auto result = tavik_foundation::testing::run_process(
      {tavik_foundation::testing::kPython3, reference_writer_path().string()}, {.standard_input = request});
  if (!result.succeeded()) return {{}, "reference writer failed: " + result.start_error + result.standard_error};
  ReferenceArchive archive;
  const std::string& hex = result.standard_output;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    archive.bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return archive;
}

}  // namespace tavik_archive::testing
