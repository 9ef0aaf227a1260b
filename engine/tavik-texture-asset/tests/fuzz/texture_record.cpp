// Texture and bulk records come from the content store: at every check level
// a record is refused with an error or read, never a crash; a record that
// reads survives being written again.

#include <cstddef>
#include <cstdint>

#include "tavik_foundation/panic.hpp"
#include "tavik_texture_asset/texture_record.hpp"

namespace {

using tavik_archive::CheckLevel;
using tavik_texture_asset::ByteSpan;

void read_asset(ByteSpan bytes, CheckLevel level) {
  tavik_archive::Validator validator(bytes, level);
  const auto root = validator.root(tavik_texture_asset::kTextureAssetSize);
  if (!root || !tavik_texture_asset::check_texture_asset(validator, *root)) return;
  const auto record = tavik_texture_asset::read_texture_asset(bytes, *root);
  if (!record) return;
  const auto written = tavik_texture_asset::write_texture_asset(*record);
  const auto again =
      tavik_texture_asset::read_texture_asset(written, written.size() - tavik_texture_asset::kTextureAssetSize);
  TAVIK_ASSERT(again && *again == *record, "a texture record does not survive being written again");
}

void read_bulk(ByteSpan bytes, CheckLevel level) {
  tavik_archive::Validator validator(bytes, level);
  const auto root = validator.root(tavik_texture_asset::kTextureBulkSize);
  if (!root || !tavik_texture_asset::check_texture_bulk(validator, *root)) return;
  const ByteSpan payload = tavik_texture_asset::read_texture_bulk(bytes, *root);
  TAVIK_ASSERT(payload.size() <= bytes.size(), "a bulk payload longer than its archive");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan bytes(data, size);
  for (const CheckLevel level : {CheckLevel::Structure, CheckLevel::Full}) {
    read_asset(bytes, level);
    read_bulk(bytes, level);
  }
  return 0;
}
