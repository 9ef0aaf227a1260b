#pragma once
// The pieces both scales of the default scene are cooked from: the sink every
// object goes through (one lock, totals per kind for the report), textures
// with their mip chains in the upload layout, materials, meshes with levels of
// detail and clusters, single-mesh models, camera paths, the sky image, colour
// cubes, the terrain asset and world entities.
#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "geometry.hpp"
#include "tavik_archive/archive.hpp"
#include "tavik_material_streamer/material_list.hpp"
#include "tavik_model_api/model_asset.hpp"
#include "tavik_model_streamer/archive_writers.hpp"
#include "tavik_reflect/reflect.hpp"
#include "tavik_reflect/value_codec.hpp"
#include "tavik_render_backend_api_types/texture_format.hpp"
#include "tavik_scene_cook/default_scene.hpp"
#include "tavik_texture_asset/texture_record.hpp"
#include "tavik_world_api/world_asset.hpp"

namespace tavik_scene_cook::parts {

using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::TextureFormat;
using Mat4 = std::array<float, 16>;
inline constexpr Mat4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Stores objects from any thread, one at a time, and counts each distinct
// object once under its kind.
class ObjectSink {
 public:
  explicit ObjectSink(CookedStore& store) : store_(store) {}
  std::expected<Cid, CookError> put(ObjectKind kind, const tavik_archive::Bytes& payload);
  std::expected<void, CookError> list(std::string_view section, std::string_view name, const Cid& cid);
  std::vector<KindTotal> totals() const;

 private:
  CookedStore& store_;
  mutable std::mutex mutex_;
  std::set<std::string> stored_;
  std::array<KindTotal, kObjectKindCount> totals_{};
};

Mat4 translation(float x, float y, float z);
// Rotation about y by `yaw`, uniform `scale`, then the translation.
Mat4 placement(float x, float y, float z, float yaw, float scale);
std::array<float, 4> axis_angle(const Vec3& axis, float angle);

// Each level of a chain of square RGBA8 images, halved with a rounded 2x2 box filter down to 1x1.
// With `alpha_cutoff` (0 to 1), each level's alpha is then scaled so that the
// share of its texels at or above the cutoff is level 0's: averaged alone, a
// cut-out shape covering less than the cutoff vanishes from the smaller levels.
std::vector<std::vector<std::uint8_t>> mip_chain(std::vector<std::uint8_t> level0, std::uint32_t size,
                                                 std::optional<float> alpha_cutoff = std::nullopt);
// Levels in the upload layout: each level at a multiple of 512 bytes, rows
// (of texels, or of 4x4 blocks) at multiples of 256, the last row not filled up.
std::vector<std::uint8_t> upload_layout(const std::vector<std::vector<std::uint8_t>>& levels, std::uint32_t size,
                                        std::uint32_t unit_bytes, std::uint32_t unit_texels);
std::uint32_t level_count(std::uint32_t size);

// How a texture is stored: RGBA8 sRGB, or blocks of BC7 (colour, or four
// channels of data), BC5 (normals, red and green) or BC4 (masks, red).
enum class TextureEncoding : std::uint8_t { Rgba8Srgb, Bc7Srgb, Bc7Linear, Bc5, Bc4 };
// A linear colour authored in Rec. 709 primaries (D65) in the renderer's
// working space, ACEScg: the one conversion of every colour the cook writes
// (textures, material colours, the sky). White stays white (within 1e-4).
std::array<float, 3> colour_in_working_space(const std::array<float, 3>& linear);
// RGBA8 colour texels authored in sRGB (Rec. 709 primaries, D65) as the
// renderer works on them: ACEScg, under the same sRGB transfer curve that the
// texture's sRGB format undoes when it is sampled. Alpha is kept. Every
// Rec. 709 colour lies inside ACEScg, so no channel leaves 0..1.
std::vector<std::uint8_t> colour_in_working_space(std::vector<std::uint8_t> rgba);
// Block-compressed levels (each its blocks row by row) as the bulk of a tiled
// texture: the bordered tiles of every paged level in tile order, then the
// mip tail in one tile. The textures are made to repeat, so borders wrap
// round to the level's opposite edge.
std::vector<std::uint8_t> tiled_layout(const std::vector<std::vector<std::uint8_t>>& levels, std::uint32_t size,
                                       TextureFormat format);
// A square texture with its full mip chain from level 0's RGBA8 texels.
// Colour encodings (RGBA8 sRGB, BC7 sRGB) take sRGB-authored colour and store
// it in the working space (`colour_in_working_space`). A tiled texture (block
// encodings only) is paged by the virtual-texture system.
// `bulk_bytes`, when given, receives the size of its texels.
std::expected<Cid, CookError> store_texture(
    ObjectSink& sink, std::string name, std::vector<std::uint8_t> level0, std::uint32_t size, TextureEncoding encoding,
    std::uint64_t* bulk_bytes = nullptr, std::optional<float> alpha_cutoff = std::nullopt,
    tavik_texture_asset::TextureLayout layout = tavik_texture_asset::TextureLayout::Linear);
// A square texture whose pages `generator` draws on the GPU when they are
// wanted: nothing of its texels is stored.
std::expected<Cid, CookError> store_generated_texture(ObjectSink& sink, std::string name, std::uint32_t size,
                                                      CompressedFormat format,
                                                      tavik_texture_asset::TileGenerator generator);

tavik_material_streamer::MaterialAsset material(std::string name, std::array<float, 4> base_color,
                                                std::optional<Cid> base_color_texture);
// Stores a material list whose colours are authored as linear Rec. 709: every
// layer's base colour and the radiance are stored in the working space
// (`colour_in_working_space`), alpha kept. A base colour that multiplies a
// texture is converted apart from the texture, which its own cook converts:
// a white factor stays white.
std::expected<Cid, CookError> store_material_list(ObjectSink& sink, tavik_material_streamer::MaterialAssetList list);

// What a stored mesh holds, for the report.
struct MeshStats {
  std::uint64_t triangles = 0;  // at level 0
  std::uint32_t lods = 0;
  std::uint64_t bytes = 0;  // of the mesh record
  // Its vertices as floats (position, normal, texture coordinates) and its indices of every level, as 32-bit words.
  std::uint64_t raw_bytes = 0;
};
// The engine's frame is left-handed (its camera looks down +z with x to the
// right): a face shows its front when its corners run clockwise about the
// outward normal as a right-handed cross product reckons it. The generators
// do not agree on a winding (the grids, sheets and boxes run counter-clockwise,
// the lathes clockwise), so each triangle is turned to run clockwise about its
// vertex normals. Written counter-clockwise, the ground and terrain are culled
// from above and closed meshes show their far inner faces.
MeshSurface with_engine_winding(const MeshSurface& surface);
// The mesh record with its levels of detail, cluster metadata and bulk pages,
// its triangles wound by `with_engine_winding`, its one part drawn with
// material `material_index` of the model's list; `cloth` flags it for the
// cloth simulation; `collision`, when given, is baked in as its physics mesh
// (rigid bodies collide with it rather than with the drawn triangles).
std::expected<Cid, CookError> store_mesh(ObjectSink& sink, const std::string& name, const MeshSurface& surface,
                                         std::uint32_t material_index = 0, MeshStats* stats = nullptr,
                                         bool cloth = false, const MeshSurface* collision = nullptr);
tavik_model_api::ModelAsset single_mesh_model(const Cid& mesh, const Cid& materials);

// One camera node's path: keys at `times` through `eyes`, looking at `targets`
// (one for all keys, or one per key). The camera glides through its keys; two
// consecutive keys at the same time declare a cut, where it jumps from the
// first to the second.
tavik_model_streamer::archive_writers::CameraAnimationSource camera_path(const std::vector<float>& times,
                                                                         const std::vector<Vec3>& eyes,
                                                                         const std::vector<Vec3>& targets);
struct CameraSequence {
  std::string name;
  std::vector<float> times;
  std::vector<Vec3> eyes;
  std::vector<Vec3> targets;
};
// The camera model: one node per sequence, each a preset camera with its animation.
std::expected<Cid, CookError> store_camera_model(ObjectSink& sink, const std::vector<CameraSequence>& sequences);

// A half-float RGBA sky: zenith blue to a bright horizon, dark below it; the sun's disc high in the south-east,
// where the program's sun stands (an image too coarse to sample the disc shows none). Its colours, authored in
// Rec. 709, are stored in the working space.
std::vector<std::uint8_t> sky_texels(std::uint32_t width, std::uint32_t height);
std::vector<std::array<float, 4>> identity_cube(std::uint32_t size);

// The terrain asset names the terrain's model, then its material.
tavik_archive::Bytes write_terrain_asset(const Cid& model, const Cid& material);

template <class Component>
tavik_world_api::ComponentData component(const Component& value) {
  return tavik_world_api::ComponentData{tavik_reflect::Reflection<Component>::type_path(),
                                        tavik_reflect::encode_value(tavik_reflect::to_value(value))};
}
tavik_world_api::EntityAsset spawn_entity(const std::string& name, const Cid& model, const Mat4& transform);
tavik_world_api::EntityAsset terrain_entity(const Cid& terrain);

// Lists the world, the models, the sky images and the colour cubes in the table of contents.
std::expected<void, CookError> list_scene(ObjectSink& sink, const CookedScene& scene);

}  // namespace tavik_scene_cook::parts
