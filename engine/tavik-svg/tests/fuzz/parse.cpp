// SVG text may come from anywhere: the parser and the tessellator must end
// every input in a drawing or an error, never a crash, a hang or unbounded
// memory, and a drawing indexes only its own vertices.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tavik_foundation/panic.hpp"
#include "tavik_svg/parser.hpp"
#include "tavik_svg/tesselator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const double scale : {1.0, -0.5}) {
    auto document = tavik_svg::parser::parse(text, scale);
    if (!document) continue;
    const auto drawn = tavik_svg::tesselator::tessellate(std::move(*document), 0.01F);
    if (!drawn) continue;
    // What the GPU draws from: whole triangles of vertices that exist, and
    // ranges inside the index buffer.
    TAVIK_ASSERT(drawn->indices.size() % 3 == 0, "{} indices", drawn->indices.size());
    for (const std::uint32_t index : drawn->indices) {
      TAVIK_ASSERT(index < drawn->vertices.size(), "index {} of {} vertices", index, drawn->vertices.size());
    }
    for (const auto& range : drawn->draw_ranges) {
      TAVIK_ASSERT(std::uint64_t{range.first_index} + range.index_count <= drawn->indices.size(),
                   "range {}+{} of {} indices", range.first_index, range.index_count, drawn->indices.size());
    }
  }
  return 0;
}
