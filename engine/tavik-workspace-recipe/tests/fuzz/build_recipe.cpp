// Recipes arrive at the asset server over a socket: the reader must refuse bad
// bytes with an error, never crash, read out of bounds or loop.

#include <cstddef>
#include <cstdint>

#include "tavik_workspace_recipe/recipe_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tavik_workspace_recipe::deserialize_build_recipe(tavik_archive::ByteSpan(data, size));
  return 0;
}
