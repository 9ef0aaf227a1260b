#pragma once
// The asset types the streaming system keeps a typed store for, in the order
// in which it registers and updates them. This list is the one place that
// names them: a loader that arrives in the engine replaces its `NotLoaded`
// line by its asset type (and its library joins this library's DEPENDS).
//
// `NotLoaded<path>` stands for an asset type whose loader this build does not
// have: its store exists under the type's path, and every request of it fails
// the way any failed load does (the entry is Failed, the load group completes,
// one error is logged).

#include <algorithm>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_color_grading_streamer/color_cube.hpp"
#include "tavik_hdri_streamer/hdri.hpp"
#include "tavik_material_streamer/material_list.hpp"
#include "tavik_model_streamer/animation_database.hpp"
#include "tavik_model_streamer/camera.hpp"
#include "tavik_model_streamer/mesh.hpp"
#include "tavik_model_streamer/model.hpp"
#include "tavik_navmesh_streamer/nav_mesh_tile.hpp"
#include "tavik_shader_database/streamed_shader_database.hpp"
#include "tavik_terrain_streamer/terrain_material.hpp"
#include "tavik_texture_streamer/texture_streamer.hpp"

namespace tavik_streaming_system {

template <std::size_t N>
struct TypePath {
  char text[N]{};
  constexpr TypePath(const char (&path)[N]) { std::copy_n(path, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <TypePath Path>
struct NotLoaded {
  static constexpr std::string_view kTypePath = Path.view();
  static constexpr std::size_t kRootSize = 0;
  static tavik_archive::Check check(tavik_archive::Validator&, std::uint64_t) { return {}; }
  static std::expected<void, std::string> load(tavik_archive::ByteSpan, const tavik_asset_streamer::Cid&,
                                               tavik_asset_streamer::StreamingContext&) {
    return std::unexpected(fmt::format("this build has no loader for {}", kTypePath));
  }
};

template <class... Assets>
struct AssetTypeList {
  static constexpr std::size_t kCount = sizeof...(Assets);

  static void register_all(tavik_asset_streamer::AssetDatabase& database) { (database.register_type<Assets>(), ...); }
};

// clang-format off
using RegisteredAssets = AssetTypeList<
    tavik_shader_database::StreamedShaderDatabase,
    tavik_shader_database::StreamedShaderPipeline,
    tavik_color_grading_streamer::ColorCube,
    NotLoaded<"tavik_gaussian_model_streamer::GaussianModel">,
    tavik_hdri_streamer::Hdri,
    NotLoaded<"tavik_ndf_streamer::NdfTextures">,
    NotLoaded<"tavik_neural_material_streamer::NeuralMaterialRuntime">,
    NotLoaded<"tavik_scene_streamer::StreamingModel">,
    tavik_model_streamer::StreamedAnimation,
    tavik_model_streamer::animation_database::StreamedAnimationDatabase,
    tavik_model_streamer::camera::StreamedCameraAnimation,
    NotLoaded<"tavik_material_streamer::StreamedMaterialAsset">,
    tavik_material_streamer::StreamedMaterialListAsset,
    tavik_model_streamer::mesh::StreamedMesh,
    tavik_model_streamer::model::StreamedModel,
    tavik_model_streamer::StreamedSkeleton,
    tavik_terrain_streamer::StreamedTerrainMaterialAsset,
    tavik_texture_streamer::StreamedTextureAsset,
    tavik_navmesh_streamer::StreamedNavMeshTile,
    NotLoaded<"tavik_terrain_api::TerrainAsset">,
    NotLoaded<"tavik_volumetric_api::VolumeAsset">>;
// clang-format on

static_assert(RegisteredAssets::kCount == 21);

}  // namespace tavik_streaming_system
