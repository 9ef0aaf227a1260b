// SVG text may come from anywhere: the parser must end every input in a
// document or an error, never a crash, a hang or unbounded memory.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tavik_svg/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const double scale : {1.0, -0.5}) (void)tavik_svg::parser::parse(text, scale);
  return 0;
}
