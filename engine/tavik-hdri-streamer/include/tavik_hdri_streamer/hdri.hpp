#pragma once
// Sky images: high-dynamic-range environment images the sky samples. The
// loader turns the archived image (name, `R16g16b16a16Sfloat` texels, width
// and height) into a 2D texture within the frame's byte budget. Texels stored
// in the upload layout pass to the device as stored; texels stored packed are
// laid out first. Loads run on IO threads and fail by the streamer's
// failed-load policy.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_render_backend_api/resource_desc.hpp"

namespace tavik_hdri_streamer {

inline constexpr std::size_t kHdriAssetSize = 40;

struct HdriAsset {
  std::string name;
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

tavik_archive::Check check_hdri_asset(tavik_archive::Validator& validator, std::uint64_t root);
tavik_archive::Bytes write_hdri_asset(const HdriAsset& image);

struct Hdri {
  static constexpr std::string_view kTypePath = "tavik_hdri_streamer::Hdri";
  static constexpr std::size_t kRootSize = kHdriAssetSize;

  static tavik_archive::Check check(tavik_archive::Validator& validator, std::uint64_t root) {
    return check_hdri_asset(validator, root);
  }
  static std::expected<void, std::string> load(tavik_archive::ByteSpan payload,
                                               const tavik_content_addressable_storage::Cid& cid,
                                               tavik_asset_streamer::StreamingContext& context);

  tavik_render_backend_api::TextureCreateDesc desc;
  std::shared_ptr<tavik_render_backend_api::Texture> texture;
};

// What the texture is made from: its name, description and the texels in the
// upload layout (in place when stored so, else laid out here).
struct PreparedHdri {
  std::string name;
  tavik_render_backend_api::TextureCreateDesc desc;
  tavik_archive::ByteSpan stored;
  std::vector<std::uint8_t> laid_out;

  tavik_archive::ByteSpan data() const { return laid_out.empty() ? stored : tavik_archive::ByteSpan(laid_out); }
};

// Reads and checks the image whose record lies at `root`: texels that are
// neither width x height packed nor in the upload layout are refused.
std::expected<PreparedHdri, std::string> prepare_hdri(tavik_archive::ByteSpan bytes, std::uint64_t root);

// The texture of the image whose record lies at `root`, or why it cannot be
// made (texels that are neither width x height packed nor in the upload layout).
std::expected<Hdri, std::string> create_hdri(tavik_archive::ByteSpan bytes, std::uint64_t root,
                                             const tavik_asset_streamer::LoadSettings& settings);

}  // namespace tavik_hdri_streamer
