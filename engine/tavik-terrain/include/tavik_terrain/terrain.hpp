#pragma once
// `Terrain`: draws the pages of the terrain's generated virtual textures.
// Nothing of the terrain's surface is stored: its material names two global
// input textures and up to four layers of three tiled textures each, all paged
// by the virtual-texture system, and every page of an output texture
// (a generated texture of the "terrain" generator) is blended from the input
// pages under it and block-compressed by one dispatch of "terrain-tiles",
// straight into the cache atlas or, where the device cannot write the atlas's
// format through an integer view, into a staging buffer copied after it.
//
// The world owns at most one; everything runs on the render thread. A page
// whose inputs are not resident is skipped and asks for them; the virtual
// texture system offers it again while it is wanted. An input that is not
// tiled cannot be paged: it is logged once and the terrain generates nothing.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_terrain/tiles.hpp"
#include "tavik_terrain_streamer/terrain_material.hpp"
#include "tavik_virtual_texture/system.hpp"

namespace tavik_terrain {

namespace api = tavik_render_backend_api;

inline constexpr std::string_view kLogTarget = "tavik_terrain::terrain";
inline constexpr std::string_view kDebugWindowTitle = "Terrain Debug Tools";
inline constexpr std::string_view kRerenderButton = "Re-render terrain tiles";

// The state of one input texture in one frame.
enum class InputStatus : std::uint8_t { None, Ready, NotReady };
struct InputResolution {
  InputStatus status = InputStatus::None;
  std::uint32_t id = 0;  // when ready
};

// How one frame's inputs resolved: the ids, or why nothing can be generated.
enum class InputsState : std::uint8_t { Ready, Waiting, Untiled };

// Per page request: take it now, or leave it for a later frame.
enum class RequestVerdict : std::uint8_t { Keep, Take };

// The pages taken for generation this frame, in the system's order.
struct ReadyRequests {
  std::vector<TerrainTileJob> jobs;
  std::vector<tavik_virtual_texture::GeneratedTileRequest> requests;
};

// Decides for each pending generated request whether its inputs are resident
// (asking for them when not). Requests of other generators are kept, and so
// are those of a texture whose parameters name no role (a cooked asset's
// fault): it is logged once, its id added to `refused`, and never generated.
ReadyRequests take_ready_requests(tavik_virtual_texture::VirtualTextureSystem& system, const ResolvedInputs& inputs,
                                  std::set<std::uint32_t>& refused);

// Records one frame's jobs: one compute encoder with a dispatch per job and,
// when any job needs staging, a copy encoder after it.
void record_jobs(api::Device& device, api::CommandBuffer& command_buffer,
                 const std::shared_ptr<api::Pipeline>& pipeline,
                 const tavik_virtual_texture::VirtualTextureBindings& bindings, std::span<const TerrainTileJob> jobs,
                 const ResolvedInputs& inputs);

// Whether the atlas bound at `cache_slot` takes the kernel's integer view.
bool supports_direct_write(const tavik_virtual_texture::VirtualTextureBindings& bindings, std::uint32_t cache_slot);

class Terrain final : public tavik_virtual_texture::GeneratedTileUpdate {
 public:
  using MaterialAsset = tavik_terrain_streamer::StreamedTerrainMaterialAsset;

  // `material` is the terrain material the world's terrain asset names;
  // without one nothing is loaded and nothing generated.
  Terrain(std::optional<tavik_asset_streamer::Cid> material,
          std::shared_ptr<tavik_asset_streamer::AssetDatabase> database);
  Terrain(const Terrain&) = delete;
  Terrain& operator=(const Terrain&) = delete;

  void update_pipeline(const tavik_shader_database::ShaderPipelineSource& shaders);
  // Requests the material once through `context` (in a load group of its
  // own). With `block_until_loaded` it then calls `pump` until the material
  // has loaded, for at most `kBlockingLoadLimit`.
  void streaming_update(tavik_asset_streamer::StreamingContext& context, const std::function<void()>& pump);
  bool is_loading() const;
  // Set by the debug window; the world's streaming update takes it and has
  // every terrain page generated again.
  bool take_rerender_request();
  void request_rerender() { rerender_requested_ = true; }

  // The window "Terrain Debug Tools" with its one button; ImGui must have a
  // frame open.
  void debug_ui(bool* open);

  bool enabled() const override { return true; }
  void update_tiles(api::Device& device, api::CommandBuffer& command_buffer,
                    tavik_virtual_texture::VirtualTextureSystem& system) override;

  // The frame's input ids, registering tiled inputs on first use.
  InputsState resolve_inputs(api::Device& device, tavik_virtual_texture::VirtualTextureSystem& system,
                             ResolvedInputs& inputs);

  bool block_until_loaded = false;
  static constexpr std::chrono::seconds kBlockingLoadLimit{30};

 private:
  InputResolution resolve_input(api::Device& device, tavik_virtual_texture::VirtualTextureSystem& system,
                                const tavik_terrain_streamer::TextureHandle* texture);

  std::optional<tavik_asset_streamer::Cid> asset_ref_;
  std::shared_ptr<tavik_asset_streamer::AssetDatabase> database_;
  std::shared_ptr<api::Pipeline> pipeline_;
  std::optional<tavik_asset_streamer::AssetHandle<MaterialAsset>> asset_;
  tavik_asset_streamer::LoadGroupRef pending_request_;
  bool rerender_requested_ = false;
  bool untiled_logged_ = false;
  bool untiled_ = false;
  std::set<std::uint32_t> refused_textures_;
};

}  // namespace tavik_terrain
