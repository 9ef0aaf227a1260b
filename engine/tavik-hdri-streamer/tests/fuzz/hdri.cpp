// Sky-image records come from the content store: at every check level a
// record is refused with an error or prepared in the upload layout, never a
// crash.

#include <cstddef>
#include <cstdint>

#include "tavik_foundation/panic.hpp"
#include "tavik_hdri_streamer/hdri.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavik_archive::ByteSpan bytes(data, size);
  for (const auto level : {tavik_archive::CheckLevel::Structure, tavik_archive::CheckLevel::Full}) {
    tavik_archive::Validator validator(bytes, level);
    const auto root = validator.root(tavik_hdri_streamer::kHdriAssetSize);
    if (!root) continue;
    if (!tavik_hdri_streamer::check_hdri_asset(validator, *root)) continue;
    if (const auto prepared = tavik_hdri_streamer::prepare_hdri(bytes, *root)) {
      TAVIK_ASSERT(prepared->data().size() ==
                       prepared->desc.format.footprint_size_in_bytes(prepared->desc.width, prepared->desc.height, 1),
                   "prepared texels differ from the upload layout's size");
    }
  }
  return 0;
}
