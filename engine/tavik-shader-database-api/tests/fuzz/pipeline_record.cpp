// Cooked pipelines and the database that lists them come from disk: any bytes
// must give a value or an error, never a crash. A pipeline is named by the
// digest of its bytes, so one that reads must be exactly what our writer makes
// of it; the database must read back equal from its writer's bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tavik_foundation/panic.hpp"
#include "tavik_shader_database_api/archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace db = tavik_shader_database_api;
  const db::ByteSpan bytes(data, size);
  if (const auto pipeline = db::deserialize_shader_pipeline_asset(bytes)) {
    const db::Bytes written = db::serialize(*pipeline);
    TAVIK_ASSERT(std::equal(written.begin(), written.end(), bytes.begin(), bytes.end()),
                 "a pipeline reads from bytes its writer would not give");
  }
  if (const auto database = db::deserialize_shader_database_asset(bytes)) {
    const db::Bytes written = db::serialize(*database);
    const auto again = db::deserialize_shader_database_asset(written);
    TAVIK_ASSERT(again && again->pipelines.size() == database->pipelines.size(),
                 "a shader database does not survive being written again");
    for (const auto& [name, reference] : database->pipelines) {
      TAVIK_ASSERT(again->pipelines.contains(name) && again->pipelines.at(name).cid == reference.cid,
                   "a shader database entry changes on being written again");
    }
  }
  return 0;
}
