// Colour-cube records come from the content store: at every check level a
// record is refused with an error or read, never a crash.

#include <cstddef>
#include <cstdint>

#include "tavik_color_grading_streamer/color_cube.hpp"
#include "tavik_foundation/panic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavik_archive::ByteSpan bytes(data, size);
  for (const auto level : {tavik_archive::CheckLevel::Structure, tavik_archive::CheckLevel::Full}) {
    tavik_archive::Validator validator(bytes, level);
    const auto root = validator.root(tavik_color_grading_streamer::kColorCubeAssetSize);
    if (!root || !tavik_color_grading_streamer::check_color_cube_asset(validator, *root)) continue;
    const auto cube = tavik_color_grading_streamer::read_color_cube_asset(bytes, *root);
    TAVIK_ASSERT(cube.data.size() * 16 <= bytes.size(), "more texels than bytes");
  }
  return 0;
}
