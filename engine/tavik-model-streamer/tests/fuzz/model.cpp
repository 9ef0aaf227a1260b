// Stored model records are outside data: every check level and the loader
// must end bad bytes in a failed load, never a crash, hang or unbounded memory.
#include <cstddef>
#include <cstdint>

#include "tavik_model_streamer/testing/load_once.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavik_model_streamer::testing::load_once<tavik_model_streamer::model::StreamedModel>(
      tavik_archive::ByteSpan(data, size));
  return 0;
}
