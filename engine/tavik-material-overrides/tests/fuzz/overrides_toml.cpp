// The overrides file is edited by hand and read from disk: any bytes must
// give records or an error, never a crash, and records read must survive
// being written and read again. The first byte picks how much of the input
// is the text, so short prefixes of long seeds are tried too.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/testing/fuzz_input.hpp"
#include "tavik_material_overrides/material_overrides.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavik_foundation::testing::FuzzInput input({data, size});
  const std::uint8_t cut = input.byte(0);
  const std::size_t rest = size == 0 ? 0 : size - 1;
  const std::size_t length = cut == 0 ? rest : rest * cut / 256;
  const std::string_view text(reinterpret_cast<const char*>(data) + (size == 0 ? 0 : 1), length);
  const auto read = tavik_material_overrides::from_toml(text);
  if (!read) {
    TAVIK_ASSERT(!read.error().empty(), "a refusal says why");
    return 0;
  }
  for (const auto& o : read->material_override) {
    TAVIK_ASSERT(o.layer.size() <= tavik_material_overrides::kMaxLayers, "at most four layers are kept");
    TAVIK_ASSERT(o.name.size() <= tavik_material_overrides::kMaxNameBytes, "names are bounded");
  }
  const auto written = tavik_material_overrides::to_toml(*read);
  TAVIK_ASSERT(written.has_value(), "records that were read can be written: {}", written.error());
  const auto again = tavik_material_overrides::from_toml(*written);
  TAVIK_ASSERT(again.has_value() && *again == *read, "overrides do not survive their own TOML form");
  return 0;
}
