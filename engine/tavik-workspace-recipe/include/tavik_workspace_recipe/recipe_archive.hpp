#pragma once
// The stored form of a `BuildRecipe`: the archive the asset-server client sends
// with a workspace build request and the asset server reads back. Written with
// the shared archived layout (tavik-archive); the reader validates every field
// before it builds the owned recipe, since the bytes arrive over a socket.
// Pure functions, safe from any thread.

#include <cstddef>
#include <expected>

#include "tavik_archive/archive.hpp"
#include "tavik_workspace_recipe/build_recipe.hpp"

namespace tavik_workspace_recipe {

// The root record: every field of `BuildRecipe` in declaration order, packed.
inline constexpr std::size_t kBuildRecipeSize = 291;

// Deterministic: equal recipes give equal bytes.
tavik_archive::Bytes serialize(const BuildRecipe& recipe);

// Checks the whole archive (offsets, tags, texts, filler bytes) and returns an
// owned copy, or the validator's error naming the failing field.
std::expected<BuildRecipe, tavik_archive::ArchiveError> deserialize_build_recipe(tavik_archive::ByteSpan bytes);

}  // namespace tavik_workspace_recipe
