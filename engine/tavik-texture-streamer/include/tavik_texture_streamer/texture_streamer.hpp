#pragma once
// Texture streaming: turns a cooked texture record (and its bulk object) into
// a `StreamedTextureAsset` on an IO thread of the streaming system. A texture
// ends resident (a GPU texture with every level, from stored, transcoded or
// debug-pattern texels), tiled (no GPU texture; the virtual-texture system
// pages it from its bulk object later) or generated (no GPU texture; a tile
// generator draws it).
//
// Loads follow the streamer's failed-load policy: every failure is a text that
// marks the entry Failed. The finished asset is immutable except for its
// virtual-texture slot, which only the virtual-texture system writes (on the
// render thread) and anyone may read.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_platform/platform.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_render_backend_api/resource_desc.hpp"
#include "tavik_texture_asset/texture_record.hpp"
#include "tavik_texture_asset/virtual_source.hpp"

namespace tavik_texture_streamer {

using tavik_asset_streamer::StreamingContext;
using tavik_content_addressable_storage::Cid;
using tavik_render_backend_api::TextureCreateDesc;
using tavik_render_backend_api_types::TextureFormat;
using tavik_texture_asset::VirtualSource;

// Every texture that is not generated loads resident with one colour per mip
// level instead of its texels (3ac84837f5c65d90, retail false).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kTextureDebugPattern;

inline constexpr std::uint32_t kNoVirtualTextureSlot = 0xFFFFFF;
inline constexpr std::uint32_t kVirtualTextureIndexBit = 0x800000;
inline constexpr std::uint32_t kNoTextureIndex = 0xFFFFFFFF;

class StreamedTextureAsset {
 public:
  static constexpr std::string_view kTypePath = "tavik_texture_streamer::StreamedTextureAsset";
  static constexpr std::size_t kRootSize = tavik_texture_asset::kTextureAssetSize;

  static tavik_archive::Check check(tavik_archive::Validator& validator, std::uint64_t root) {
    return tavik_texture_asset::check_texture_asset(validator, root);
  }
  static std::expected<void, std::string> load(tavik_archive::ByteSpan payload, const Cid& cid,
                                               StreamingContext& context);

  StreamedTextureAsset(TextureCreateDesc desc, std::shared_ptr<tavik_render_backend_api::Texture> texture,
                       std::optional<VirtualSource> virtual_source)
      : desc(std::move(desc)), texture(std::move(texture)), virtual_source(std::move(virtual_source)) {}
  StreamedTextureAsset(StreamedTextureAsset&& other) noexcept
      : desc(std::move(other.desc)),
        texture(std::move(other.texture)),
        virtual_source(std::move(other.virtual_source)),
        slot_(other.slot_.load(std::memory_order_relaxed)) {}
  StreamedTextureAsset& operator=(StreamedTextureAsset&& other) noexcept {
    desc = std::move(other.desc);
    texture = std::move(other.texture);
    virtual_source = std::move(other.virtual_source);
    slot_.store(other.slot_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  // None while the texture is not registered with the virtual-texture system.
  std::optional<std::uint32_t> virtual_texture_slot() const {
    const std::uint32_t slot = slot_.load(std::memory_order_acquire);
    if (slot == kNoVirtualTextureSlot) return std::nullopt;
    return slot;
  }
  void set_virtual_texture_slot(std::uint32_t slot) const { slot_.store(slot & 0xFFFFFF, std::memory_order_release); }

  TextureCreateDesc desc;
  std::shared_ptr<tavik_render_backend_api::Texture> texture;  // resident textures only
  std::optional<VirtualSource> virtual_source;                 // tiled and generated textures only

 private:
  mutable std::atomic<std::uint32_t> slot_{kNoVirtualTextureSlot};
};

// What a texture load needs besides its record.
struct TextureLoadInputs {
  tavik_content_addressable_storage::ContentStore* content = nullptr;
  const tavik_asset_streamer::LoadSettings* settings = nullptr;  // its device is needed for resident textures only
  tavik_platform::DeviceClass platform = tavik_platform::DeviceClass::Desktop;
};

// The load without its delivery: the asset, or why it could not be made.
std::expected<StreamedTextureAsset, std::string> load_texture(const tavik_texture_asset::TextureAssetRecord& record,
                                                              const TextureLoadInputs& inputs);

// The format a texture stored super-compressed is given on the GPU.
TextureFormat target_format(const tavik_texture_asset::TextureProfile& profile, tavik_platform::DeviceClass platform,
                            bool compressed_textures);

// Levels of `width` x `height` in the linear upload layout of R8g8b8a8Unorm,
// each level one colour of a fixed table (0xFF00FF from level 12 on).
std::vector<std::uint8_t> debug_mip_pattern(std::uint32_t width, std::uint32_t height, std::uint32_t mip_levels);

// The shader-visible index of a material's texture: 0xFFFFFFFF without a
// texture; the bindless index of a resident texture; the virtual-texture
// slot with bit 23 set for a registered virtual texture. A texture that is
// not ready yet gives 0xFFFFFFFF and a new handle appended to `pending`.
std::uint32_t texture_index(tavik_asset_streamer::AssetDatabase& database,
                            const tavik_asset_streamer::AssetHandle<StreamedTextureAsset>* texture,
                            std::vector<tavik_asset_streamer::AssetHandle<StreamedTextureAsset>>& pending);

}  // namespace tavik_texture_streamer
