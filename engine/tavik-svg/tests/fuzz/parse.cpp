// SVG text may come from anywhere: the parser and the tessellator must end
// every input in a drawing or an error, never a crash, a hang or unbounded
// memory.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tavik_svg/parser.hpp"
#include "tavik_svg/tesselator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const double scale : {1.0, -0.5}) {
    auto document = tavik_svg::parser::parse(text, scale);
    if (document) (void)tavik_svg::tesselator::tessellate(std::move(*document), 0.01F);
  }
  return 0;
}
