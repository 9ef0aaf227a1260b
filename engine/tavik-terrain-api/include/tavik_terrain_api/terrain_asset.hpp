#pragma once
// The streamed terrain asset as world components name it: the type behind
// `AssetRef<TerrainAsset>`, streamed through its own typed store. Here it is
// only an identity with a type path, which reflection and debug output print
// for references to it.

#include <string_view>

namespace tavik_terrain_api {

struct TerrainAsset {
  static constexpr std::string_view kTypePath = "tavik_terrain_api::TerrainAsset";
};

}  // namespace tavik_terrain_api
