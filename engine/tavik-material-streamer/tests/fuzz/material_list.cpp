// Material lists come from the content store: at every check level a list is
// refused with an error or read, never a crash; a list that reads survives
// being written again.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tavik_foundation/panic.hpp"
#include "tavik_material_streamer/material_list.hpp"

namespace {

// Equal as stored: NaN floats compare by their bits.
bool same_bytes(const tavik_material_streamer::MaterialAssetList& a,
                const tavik_material_streamer::MaterialAssetList& b) {
  return tavik_material_streamer::write_material_asset_list(a) == tavik_material_streamer::write_material_asset_list(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavik_archive::ByteSpan bytes(data, size);
  for (const auto level : {tavik_archive::CheckLevel::Structure, tavik_archive::CheckLevel::Full}) {
    tavik_archive::Validator validator(bytes, level);
    const auto root = validator.root(tavik_material_streamer::kMaterialAssetListSize);
    if (!root || !tavik_material_streamer::check_material_asset_list(validator, *root)) continue;
    const auto list = tavik_material_streamer::read_material_asset_list(bytes, *root);
    const auto written = tavik_material_streamer::write_material_asset_list(list);
    const auto again = tavik_material_streamer::read_material_asset_list(
        written, written.size() - tavik_material_streamer::kMaterialAssetListSize);
    TAVIK_ASSERT(same_bytes(again, list), "a material list does not survive being written again");
  }
  return 0;
}
