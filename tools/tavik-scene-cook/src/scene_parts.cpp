/*
 * Turns generated meshes, images, materials, camera paths, a sky and world entities into the
 * engine's stored objects, and lists the finished scene in the store's table. A typical store
 * function converts its input to the engine's conventions (triangle winding, working colour space,
 * camera frame), serializes it and puts the bytes into an ObjectSink, which returns a content id.
 * Records refer to other objects by that id, so whatever a record names has to be put first:
 * texels before their texture record, cluster data before its mesh, animations before the camera
 * model. The sink is the state these calls share, and its mutex guards it. The first failure ends
 * a call and comes back as a CookError.
 */
#include "scene_parts.hpp"

#include <algorithm>
#include <cmath>

#include "tavik_color_grading_streamer/color_cube.hpp"
#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_entity/components.hpp"
#include "tavik_model_streamer/mesh.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"
#include "tavik_texture_asset/texture_record.hpp"
#include "tavik_texture_asset/tiling.hpp"
#include "tavik_texture_transcode/block_encode.hpp"
#include "tavik_world_api/components.hpp"

namespace tavik_scene_cook {

// The names stand in the enumerators' order, since the kind's value is the index. A new kind needs
// its name at the same position; a missing name would leave an empty one at the end of the array.
std::string_view object_kind_name(ObjectKind kind) {
  constexpr std::array<std::string_view, kObjectKindCount> kNames{"meshes",     "textures", "materials", "models",
                                                                  "animations", "sky",      "world"};
  return kNames[static_cast<std::size_t>(kind)];
}

namespace parts {

namespace cas = tavik_content_addressable_storage;
namespace toc = tavik_table_of_contents;
namespace writers = tavik_model_streamer::archive_writers;
using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::TextureFormat;

// The lock covers the store and the totals together, so cooks on several threads can share one
// sink. A failed put comes back unchanged and counts nothing.
std::expected<Cid, CookError> ObjectSink::put(ObjectKind kind, const tavik_archive::Bytes& payload) {
  std::lock_guard lock(mutex_);
  auto cid = store_.put_plain(payload);
  // Equal bytes give an equal id, so an object put twice is counted once, under the kind it was
  // first put as.
  if (cid && stored_.insert(cid->text()).second) {
    KindTotal& total = totals_[static_cast<std::size_t>(kind)];
    ++total.objects;
    total.bytes += payload.size();
  }
  return cid;
}

// Takes the same lock as put, because both change the one store.
std::expected<void, CookError> ObjectSink::list(std::string_view section, std::string_view name, const Cid& cid) {
  std::lock_guard lock(mutex_);
  return store_.add_table_entry(section, name, cid);
}

// Returns a copy made under the lock, ordered by ObjectKind value, so the caller can read it while
// other threads go on putting.
std::vector<KindTotal> ObjectSink::totals() const {
  std::lock_guard lock(mutex_);
  return {totals_.begin(), totals_.end()};
}

// Matrices are column-major: elements 12 to 14 are the fourth column, which holds the translation.
Mat4 translation(float x, float y, float z) {
  Mat4 m = kIdentity;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

// Scales uniformly, turns about y, then moves. The first column is the image of +x, (cos, 0,
// -sin), and the third that of +z, (sin, 0, cos), so a yaw of a quarter turn makes something that
// faced +z face +x.
Mat4 placement(float x, float y, float z, float yaw, float scale) {
  const float c = std::cos(yaw) * scale;
  const float s = std::sin(yaw) * scale;
  return {c, 0, -s, 0, 0, scale, 0, 0, s, 0, c, 0, x, y, z, 1};
}

// A quaternion in x, y, z, w order. The axis must have unit length, or the result is not a pure
// rotation.
std::array<float, 4> axis_angle(const Vec3& axis, float angle) {
  const float s = std::sin(angle * 0.5f);
  return {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(angle * 0.5f)};
}

namespace {

// The rotation that turns the camera's view direction (-z) towards `target` from `eye`, about y then x.
std::array<float, 4> look_at(const Vec3& eye, const Vec3& target) {
  const float dx = target[0] - eye[0];
  const float dy = target[1] - eye[1];
  const float dz = target[2] - eye[2];
  // Zero yaw looks along -z, hence both signs: a target straight along +x gives atan2(-1, 0), a
  // turn of -90 degrees, which carries -z onto +x.
  const float yaw = std::atan2(-dx, -dz);
  // The horizontal distance is never negative, so the pitch stays within 90 degrees up or down,
  // and a target above the eye gives a positive one.
  const float pitch = std::atan2(dy, std::sqrt(dx * dx + dz * dz));
  const std::array<float, 4> q_yaw = axis_angle({0, 1, 0}, yaw);
  const std::array<float, 4> q_pitch = axis_angle({1, 0, 0}, pitch);
  // q_yaw * q_pitch
  const auto& a = q_yaw;
  const auto& b = q_pitch;
  // The product applies the pitch first and the yaw after it, which keeps the camera's sideways
  // axis level; the other order would roll the view.
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// How many of the level's texels have an alpha of at least each value.
std::array<std::size_t, 257> alpha_at_least(const std::vector<std::uint8_t>& level) {
  // One slot more than there are alpha values; the last stays 0.
  std::array<std::size_t, 257> counts{};
  for (std::size_t i = 3; i < level.size(); i += 4) ++counts[level[i]];
  // Sums from the top down, turning a histogram into counts of "at least". Alphas 0, 100 and 255
  // give 3 at index 0, 2 at 1 to 100 and 1 at 101 to 255.
  for (std::size_t a = 255; a-- > 0;) counts[a] += counts[a + 1];
  return counts;
}

// Scales the level's alpha so that `covered` of its texels reach `threshold`
// (both as counted by alpha_at_least).
void keep_alpha_coverage(std::vector<std::uint8_t>& level, std::size_t covered, std::uint32_t threshold) {
  const auto counts = alpha_at_least(level);
  // With nothing to cover there is no alpha to aim at, and a level that already matches keeps its
  // exact values.
  if (covered == 0 || counts[threshold] == covered) return;
  // The largest alpha that `covered` texels still reach becomes the threshold.
  std::uint32_t reached = 1;
  // Counts grow as the alpha falls, so the first hit from the top is the largest. If even alpha 1
  // is reached by too few texels, the search ends with 1, and texels of alpha 0 stay at 0 whatever
  // the scale.
  for (std::uint32_t a = 255; a >= 1; --a) {
    if (counts[a] >= covered) {
      reached = a;
      break;
    }
  }
  // With a threshold of 128, one texel to cover and alphas 10, 40, 60 and 90, the alpha reached is
  // 90 and the scale 128/90: the level becomes 14, 57, 85 and 128, and just one texel passes.
  // Several texels of the same alpha pass together, so the count can end above the one asked for.
  const float scale = static_cast<float>(threshold) / static_cast<float>(reached);
  for (std::size_t i = 3; i < level.size(); i += 4) {
    level[i] = static_cast<std::uint8_t>(std::min(255.0f, std::round(static_cast<float>(level[i]) * scale)));
  }
}

}  // namespace

// Builds each level from the one above it with a 2 x 2 box filter, down to 1 x 1. Expects a square
// RGBA8 image of `size` x `size` texels. Averaging thins out cut-out shapes such as leaves, so
// with a cutoff each smaller level has its alpha rescaled to keep level 0's share of covered
// texels.
std::vector<std::vector<std::uint8_t>> mip_chain(std::vector<std::uint8_t> level0, std::uint32_t size,
                                                 std::optional<float> alpha_cutoff) {
  std::uint32_t threshold = 0;
  std::size_t level0_covered = 0;  // texels of level 0 at or above the threshold
  if (alpha_cutoff) {
    // The smallest byte that passes the cutoff: 0.5 gives 127.5, so 128. It is at least 1, because
    // every texel would count as covered at 0.
    threshold = static_cast<std::uint32_t>(std::clamp(std::ceil(*alpha_cutoff * 255.0f), 1.0f, 255.0f));
    level0_covered = alpha_at_least(level0)[threshold];
  }
  const std::size_t level0_texels = std::size_t{size} * size;
  std::vector<std::vector<std::uint8_t>> levels;
  levels.push_back(std::move(level0));
  while (size > 1) {
    const std::uint32_t half = size / 2;
    // Refers into `levels`, so it is valid only until the push_back at the end of this pass, which
    // may move the storage.
    const std::vector<std::uint8_t>& above = levels.back();
    std::vector<std::uint8_t> next(std::size_t{half} * half * 4);
    for (std::uint32_t y = 0; y < half; ++y) {
      for (std::uint32_t x = 0; x < half; ++x) {
        for (std::uint32_t c = 0; c < 4; ++c) {
          const auto at = [&](std::uint32_t sx, std::uint32_t sy) {
            return std::uint32_t{above[(std::size_t{sy} * size + sx) * 4 + c]};
          };
          const std::uint32_t sum =
              at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
          // Adding 2 before the division rounds to nearest: a sum of 2 gives 1, a sum of 1 gives
          // 0.
          next[(std::size_t{y} * half + x) * 4 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
        }
      }
    }
    if (alpha_cutoff) {
      const std::size_t texels = std::size_t{half} * half;
      // Level 0's share of covered texels, rounded to this level's texels.
      const std::size_t covered = (level0_covered * texels + level0_texels / 2) / level0_texels;
      // If 5 of level 0's 16 texels are covered, the 2 x 2 level aims at (5 * 4 + 8) / 16 = 1
      // texel and the 1 x 1 level at (5 + 8) / 16 = 0, which leaves its alpha alone. The rescaled
      // level is also the source of the next one.
      keep_alpha_coverage(next, covered, threshold);
    }
    levels.push_back(std::move(next));
    size = half;
  }
  return levels;
}

// Packs the levels into one buffer with rows 256 bytes apart and each level starting at a multiple
// of 512. A unit is a texel or a compressed block: `unit_texels` is its side in texels and
// `unit_bytes` its size.
std::vector<std::uint8_t> upload_layout(const std::vector<std::vector<std::uint8_t>>& levels, std::uint32_t size,
                                        std::uint32_t unit_bytes, std::uint32_t unit_texels) {
  std::vector<std::uint8_t> out;
  for (const std::vector<std::uint8_t>& level : levels) {
    // Rounds up, so a level smaller than a block still takes a whole one: 2 texels with blocks of
    // 4 make 1 unit.
    const std::uint32_t units = (size + unit_texels - 1) / unit_texels;
    const std::size_t row_bytes = std::size_t{units} * unit_bytes;
    const std::size_t pitch = (row_bytes + 255) / 256 * 256;
    out.resize((out.size() + 511) / 512 * 512, 0);
    const std::size_t start = out.size();
    // The last row is not padded to the pitch. A 4 x 4 RGBA8 level has rows of 16 bytes and takes
    // 3 * 256 + 16 = 784 bytes, so the next level starts at 1024.
    out.resize(start + (units - 1) * pitch + row_bytes, 0);
    for (std::uint32_t row = 0; row < units; ++row) {
      std::copy_n(level.begin() + static_cast<std::ptrdiff_t>(row * row_bytes), row_bytes,
                  out.begin() + static_cast<std::ptrdiff_t>(start + row * pitch));
    }
    size = std::max(1u, size / 2);
  }
  return out;
}

// Halves rounding down until 1, just as mip_chain does, so the count matches the number of levels
// it returns: 1024 gives 11.
std::uint32_t level_count(std::uint32_t size) {
  std::uint32_t count = 1;
  while (size > 1) {
    size /= 2;
    ++count;
  }
  return count;
}

// Takes and returns linear values and does not clamp them, so radiances above 1, such as the sky's
// sun disc, keep their strength.
std::array<float, 3> colour_in_working_space(const std::array<float, 3>& linear) {
  // Linear Rec. 709 to ACEScg (AP1), Bradford-adapted from D65 to the ACES
  // white; row r holds the weights of output channel r. Each row sums to 1
  // within 1e-4, so white stays white.
  static constexpr float kRec709ToAp1[3][3] = {{0.6131324224f, 0.3395380158f, 0.0474166960f},
                                               {0.0701243808f, 0.9163940113f, 0.0134515240f},
                                               {0.0205876575f, 0.1095745716f, 0.8697854040f}};
  std::array<float, 3> out{};
  for (std::size_t r = 0; r < 3; ++r) {
    out[r] = kRec709ToAp1[r][0] * linear[0] + kRec709ToAp1[r][1] * linear[1] + kRec709ToAp1[r][2] * linear[2];
  }
  return out;
}

// Decodes sRGB bytes to linear, changes the primaries and encodes again with the same curve; alpha
// is left as it is. Pure red (255, 0, 0) becomes (205, 75, 39), while white stays 255. The result
// must not be passed through again, as that would shift its colours a second time.
std::vector<std::uint8_t> colour_in_working_space(std::vector<std::uint8_t> rgba) {
  // Built once, on first use; the language makes that initialization safe when several threads
  // arrive together.
  static const std::array<float, 256> kDecoded = [] {
    std::array<float, 256> table{};
    for (std::size_t code = 0; code < table.size(); ++code) {
      const float v = static_cast<float>(code) / 255.0f;
      table[code] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    }
    return table;
  }();
  const auto encode = [](float linear) {
    // The rows' weights do not sum to exactly 1, so white lands slightly above 1 in red; without
    // the clamp such a value could round past what a byte holds.
    const float v = std::clamp(linear, 0.0f, 1.0f);
    const float encoded = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::lround(encoded * 255.0f));
  };
  for (std::size_t at = 0; at + 3 < rgba.size(); at += 4) {
    const std::array<float, 3> working = colour_in_working_space(
        std::array<float, 3>{kDecoded[rgba[at]], kDecoded[rgba[at + 1]], kDecoded[rgba[at + 2]]});
    for (std::size_t r = 0; r < 3; ++r) rgba[at + r] = encode(working[r]);
  }
  return rgba;
}

// Cuts block-compressed levels into tiles of equal byte size. Each tile carries a border one block
// wide, copied from its neighbours, so filtering at a tile's edge finds the right texels. The
// smallest levels share one tail tile, if the geometry has one. The format must be a compressed
// one, since its block size is read without a check.
std::vector<std::uint8_t> tiled_layout(const std::vector<std::vector<std::uint8_t>>& levels, std::uint32_t size,
                                       TextureFormat format) {
  const tavik_texture_asset::Tiling geometry(size, size, format);
  const auto mips = static_cast<std::uint32_t>(levels.size());
  const std::uint32_t unit_bytes = tavik_texture_transcode::encoded_block_size(*format.compressed_format());
  const std::uint64_t tile_bytes = geometry.tile_byte_size();
  const std::uint64_t pitch = geometry.bordered_row_pitch();
  const tavik_texture_asset::TileExtent content = geometry.tile_content_size_in_units();
  // Zero-filled, so bytes no block lands on are the same in every cook and so is the content id.
  std::vector<std::uint8_t> out(geometry.tile_count(mips) * tile_bytes, 0);
  const auto copy_unit = [&](std::uint32_t level, std::int64_t x, std::int64_t y, std::uint64_t to) {
    const tavik_texture_asset::TileExtent units = geometry.level_extent_in_units(level);
    const std::int64_t w = units.width;
    const std::int64_t h = units.height;
    // Wraps coordinates around the level, since the border of an edge tile lies outside it: -1
    // becomes w - 1 and w becomes 0. The added w is needed because % keeps the sign of a negative
    // number.
    const std::uint64_t from =
        (static_cast<std::uint64_t>((y % h + h) % h) * units.width + static_cast<std::uint64_t>((x % w + w) % w)) *
        unit_bytes;
    std::copy_n(levels[level].begin() + static_cast<std::ptrdiff_t>(from), unit_bytes,
                out.begin() + static_cast<std::ptrdiff_t>(to));
  };
  const std::uint32_t tail = geometry.tiled_level_count(mips);
  for (std::uint32_t level = 0; level < tail; ++level) {
    const tavik_texture_asset::TileExtent tiles = geometry.tiles_of_level(level);
    for (std::uint32_t ty = 0; ty < tiles.height; ++ty) {
      for (std::uint32_t tx = 0; tx < tiles.width; ++tx) {
        const std::uint64_t base = *geometry.tile_index(mips, level, tx, ty) * tile_bytes;
        // The two extra units are the border on either side. With a content width of W, tile 1
        // copies columns W - 1 to 2W, of which W to 2W - 1 are its own.
        for (std::uint32_t j = 0; j < content.height + 2; ++j) {
          for (std::uint32_t i = 0; i < content.width + 2; ++i) {
            copy_unit(level, std::int64_t{tx} * content.width + i - 1, std::int64_t{ty} * content.height + j - 1,
                      base + j * pitch + std::uint64_t{i} * unit_bytes);
          }
        }
      }
    }
  }
  if (const auto tail_tile = geometry.tail_tile_index(mips)) {
    const std::uint64_t base = *tail_tile * tile_bytes;
    const auto layout = geometry.tail_layout(mips);
    // Tail levels follow the tiled ones, so entry k describes level tail + k. Each is copied
    // without a border, at its own offset and row pitch within the shared tile.
    for (std::uint32_t k = 0; k < layout.size(); ++k) {
      const tavik_texture_asset::TileExtent units = geometry.level_extent_in_units(tail + k);
      for (std::uint32_t y = 0; y < units.height; ++y) {
        for (std::uint32_t x = 0; x < units.width; ++x) {
          copy_unit(tail + k, x, y, base + layout[k].offset + std::uint64_t{y} * layout[k].row_pitch + x * unit_bytes);
        }
      }
    }
  }
  return out;
}

// Stores a texture as two objects, the texel bulk and then the record that holds its id, and
// returns the record's id. The colour change comes before the mip chain, so every level is
// filtered from working-space colours and alpha coverage is settled before compression.
std::expected<Cid, CookError> store_texture(ObjectSink& sink, std::string name, std::vector<std::uint8_t> level0,
                                            std::uint32_t size, TextureEncoding encoding, std::uint64_t* bulk_bytes,
                                            std::optional<float> alpha_cutoff,
                                            tavik_texture_asset::TextureLayout layout) {
  // Only colour encodings are converted. Normals and masks hold data, which a change of primaries
  // would corrupt.
  if (encoding == TextureEncoding::Rgba8Srgb || encoding == TextureEncoding::Bc7Srgb) {
    level0 = colour_in_working_space(std::move(level0));
  }
  const auto levels = mip_chain(std::move(level0), size, alpha_cutoff);
  tavik_texture_asset::TextureAssetRecord record;
  record.name = std::move(name);
  record.width = size;
  record.height = size;
  record.mip_levels = level_count(size);
  record.layout = layout;
  std::vector<std::uint8_t> texels;
  if (encoding == TextureEncoding::Rgba8Srgb) {
    // No cache of the virtual-texture system pages RGBA8: always stored whole.
    if (layout == tavik_texture_asset::TextureLayout::Tiled) {
      return std::unexpected(CookError{"an RGBA8 texture cannot be stored tiled"});
    }
    record.format = TextureFormat::R8g8b8a8UnormSrgb;
    record.profile.variant = tavik_texture_asset::ProfileVariant::SrgbColor;
    texels = upload_layout(levels, size, 4, 1);
  } else {
    // Starts out as Bc7Srgb; the branches below replace format and profile together for the other
    // encodings.
    CompressedFormat format = CompressedFormat::Bc7RgbaSrgb;
    record.profile.variant = tavik_texture_asset::ProfileVariant::SrgbColor;
    if (encoding == TextureEncoding::Bc7Linear) {
      format = CompressedFormat::Bc7RgbaLinear;
      record.profile.variant = tavik_texture_asset::ProfileVariant::LinearData;
    } else if (encoding == TextureEncoding::Bc5) {
      format = CompressedFormat::Bc5Rg;
      record.profile.variant = tavik_texture_asset::ProfileVariant::TwoChannel;
    } else if (encoding == TextureEncoding::Bc4) {
      format = CompressedFormat::Bc4R;
      record.profile.variant = tavik_texture_asset::ProfileVariant::OneChannel;
    }
    record.format = TextureFormat::compressed(format);
    std::vector<std::vector<std::uint8_t>> blocks;
    std::uint32_t level_size = size;
    for (const auto& level : levels) {
      // Each level is compressed on its own from uncompressed texels, so block errors do not carry
      // on into smaller levels.
      auto encoded = tavik_texture_transcode::encode_image(level, level_size, level_size, format);
      if (!encoded) return std::unexpected(CookError{"the block encoder refused a texture of the default scene"});
      blocks.push_back(std::move(*encoded));
      level_size = std::max(1u, level_size / 2);
    }
    texels = layout == tavik_texture_asset::TextureLayout::Tiled
                 ? tiled_layout(blocks, size, record.format)
                 : upload_layout(blocks, size, tavik_texture_transcode::encoded_block_size(format), 4);
  }
  // The size of the laid-out texels, padding included, before they are wrapped for storage.
  if (bulk_bytes) *bulk_bytes = texels.size();
  auto bulk = sink.put(ObjectKind::Texture, tavik_texture_asset::write_texture_bulk(texels));
  if (!bulk) return std::unexpected(bulk.error());
  record.bulk = *bulk;
  return sink.put(ObjectKind::Texture, tavik_texture_asset::write_texture_asset(record));
}

// Stores a record alone, without a bulk: the generator takes the place of stored texels.
std::expected<Cid, CookError> store_generated_texture(ObjectSink& sink, std::string name, std::uint32_t size,
                                                      CompressedFormat format,
                                                      tavik_texture_asset::TileGenerator generator) {
  tavik_texture_asset::TextureAssetRecord record;
  record.name = std::move(name);
  record.width = size;
  record.height = size;
  record.format = TextureFormat::compressed(format);
  // A generated texture has no mip tail: its levels stop where one tile holds a level.
  record.mip_levels = tavik_texture_asset::Tiling(size, size, record.format).tailless_mip_count();
  record.layout = tavik_texture_asset::TextureLayout::Tiled;
  record.generator = std::move(generator);
  return sink.put(ObjectKind::Texture, tavik_texture_asset::write_texture_asset(record));
}

// Fills the first layer only. The colour is given in linear Rec. 709, because store_material_list
// converts it when the list is stored.
tavik_material_streamer::MaterialAsset material(std::string name, std::array<float, 4> base_color,
                                                std::optional<Cid> base_color_texture) {
  tavik_material_streamer::MaterialAsset m;
  m.name = std::move(name);
  m.layers[0].base_color = base_color;
  // Carried for the material database, which gives them their meaning.
  m.layers[0].layer_factors = {1.0f, 0.5f, 0.0f};
  m.layers[0].base_color_asset_ref = base_color_texture;
  return m;
}

// Works on its own copy of the list, so the caller's colours stay in Rec. 709 and the same list
// can be stored again without being converted twice.
std::expected<Cid, CookError> store_material_list(ObjectSink& sink, tavik_material_streamer::MaterialAssetList list) {
  // Rewrites the first three components only, so a base colour keeps its alpha.
  const auto in_working_space = [](auto& colour) {
    const std::array<float, 3> working = colour_in_working_space(std::array<float, 3>{colour[0], colour[1], colour[2]});
    std::copy(working.begin(), working.end(), colour.begin());
  };
  for (tavik_material_streamer::MaterialAsset& m : list.material_assets) {
    in_working_space(m.radiance);
    for (tavik_material_streamer::MaterialLayerAsset& layer : m.layers) in_working_space(layer.base_color);
  }
  return sink.put(ObjectKind::Material, tavik_material_streamer::write_material_asset_list(list));
}

namespace {

// Gathers the writer's input for one mesh: all levels share one vertex array and differ only in
// their range of the index array. The surface needs at least one position, and a normal for each.
writers::MeshSource mesh_source(std::string name, const MeshSurface& surface, const LodChain& lods,
                                std::uint32_t material_index) {
  writers::MeshSource source;
  source.name = std::move(name);
  source.indices = lods.indices;
  source.positions = surface.positions;
  for (std::size_t i = 0; i < surface.positions.size(); ++i) {
    const Vec3& n = surface.normals[i];
    source.normals.push_back(pack_unit_vector(n, 1.0f));
    // A tangent along u: perpendicular to the normal in the plane it makes with x.
    Vec3 t{1.0f - n[0] * n[0], -n[0] * n[1], -n[0] * n[2]};
    const float length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    // When the normal points along x nothing is left of the projected axis, and dividing by its
    // length would blow up; +z is perpendicular to such a normal.
    t = length > 1e-4f ? Vec3{t[0] / length, t[1] / length, t[2] / length} : Vec3{0.0f, 0.0f, 1.0f};
    source.tangents.push_back(pack_unit_vector(t, 1.0f));
  }
  source.texture_coordinates_0 = surface.uvs;
  for (const auto& joints : surface.joints) source.joints.push_back(pack_bytes(joints));
  for (const auto& weights : surface.weights) source.weights.push_back(pack_weights(weights));
  const auto vertex_count = static_cast<std::uint32_t>(surface.positions.size());
  // One part per level: the world's level-of-detail table sends level k to
  // the mesh's part record k, so every level carries its own material, first
  // index and index count.
  for (std::size_t lod = 0; lod < lods.index_count.size(); ++lod) {
    source.num_mesh_parts_per_lod.push_back(1);
    writers::LoddedPartSource part;
    part.first_vertex = 0;
    // Indices take 4 bytes each, so a level starting at index 300 begins at byte 1200.
    part.index_byte_offset = lods.first_index[lod] * 4;
    part.part_word = material_index;  // the material of the model's list
    part.triangle_count = lods.index_count[lod] / 3;
    part.vertex_count = vertex_count;
    source.lodded_mesh_parts.push_back(part);
    source.mesh_part_buffer.push_back({material_index, lods.first_index[lod], lods.index_count[lod]});
    source.mesh_part_primitive_count.push_back(lods.index_count[lod] / 3);
  }
  source.lod_activation_screen_sizes = lods.screen_sizes;
  // Micromaps are baked for level 0 only.
  source.mesh_part_omm.push_back(std::nullopt);
  // Starting from a real vertex rather than from zero keeps the origin out of the box when the
  // mesh does not reach it.
  Vec3 low = surface.positions[0];
  Vec3 high = surface.positions[0];
  for (const Vec3& p : surface.positions) {
    for (std::size_t a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], p[a]);
      high[a] = std::max(high[a], p[a]);
    }
  }
  source.bounding_box = {low[0], low[1], low[2], high[0], high[1], high[2]};
  return source;
}

}  // namespace

// Orders every triangle so that the cross product of its edges points against its vertex normals.
// It judges each triangle by its own normals, so authored meshes may mix windings, and a second
// pass changes nothing.
MeshSurface with_engine_winding(const MeshSurface& surface) {
  MeshSurface turned = surface;
  for (std::size_t i = 0; i + 2 < turned.indices.size(); i += 3) {
    const std::uint32_t a = turned.indices[i], b = turned.indices[i + 1], c = turned.indices[i + 2];
    const Vec3& p = surface.positions[a];
    const Vec3 u{surface.positions[b][0] - p[0], surface.positions[b][1] - p[1], surface.positions[b][2] - p[2]};
    const Vec3 v{surface.positions[c][0] - p[0], surface.positions[c][1] - p[1], surface.positions[c][2] - p[2]};
    const Vec3 geometric{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // Summing over all three corners lets the majority decide where smooth normals disagree. For
    // (0,0,0), (1,0,0), (0,1,0) with normals along +z the cross product is (0,0,1) and the sum 3,
    // so the last two corners swap. A triangle without area sums to 0 and stays as it is.
    float along_normals = 0.0f;
    for (const std::uint32_t corner : {a, b, c}) {
      for (std::size_t k = 0; k < 3; ++k) along_normals += geometric[k] * surface.normals[corner][k];
    }
    if (along_normals > 0.0f) std::swap(turned.indices[i + 1], turned.indices[i + 2]);
  }
  return turned;
}

// Turns the winding, builds up to the levels of detail and clusters from that surface, and stores
// cluster metadata, pages and then the mesh record that names them. The id returned is the
// record's.
std::expected<Cid, CookError> store_mesh(ObjectSink& sink, const std::string& name, const MeshSurface& authored,
                                         std::uint32_t material_index, MeshStats* stats, bool cloth,
                                         const MeshSurface* collision) {
  const MeshSurface surface = with_engine_winding(authored);
  const LodChain lods = build_lods(surface, 4);
  // Clusters come from level 0 alone, whose indices stand first in the shared index array.
  const ClusterBuild clusters = build_clusters(
      surface, std::vector<std::uint32_t>(lods.indices.begin(), lods.indices.begin() + lods.index_count[0]));
  auto meta = sink.put(ObjectKind::Mesh, clusters.metadata);
  if (!meta) return meta;
  auto pages = sink.put(ObjectKind::Mesh, clusters.pages);
  if (!pages) return pages;
  writers::MeshSource source = mesh_source(name, surface, lods, material_index);
  source.cloth = cloth;
  // Without a collision surface the mesh gets no physics data; the drawn surface is not used in
  // its place.
  if (collision != nullptr) {
    source.physics = true;
    source.physics_mesh = tavik_model_streamer::mesh::encode_physics_mesh(collision->positions, collision->indices);
  }
  source.meshlet_data = writers::MeshletSource{*pages, *meta, 0, clusters.cluster_count, {clusters.root_group}};
  const tavik_archive::Bytes record = writers::write_mesh(source);
  // Triangles of level 0, number of levels, size of the stored record, then the plain size of
  // positions, normals, texture coordinates and the indices of all levels, for comparison.
  if (stats) {
    *stats = {lods.index_count[0] / 3, static_cast<std::uint32_t>(lods.index_count.size()), record.size(),
              surface.positions.size() * (sizeof(Vec3) * 2 + sizeof(Vec2)) + lods.indices.size() * 4};
  }
  return sink.put(ObjectKind::Mesh, record);
}

// One root node at the identity draws the mesh. The node's mesh id 0 has to match the 0 paired
// with the content id in `meshes`.
tavik_model_api::ModelAsset single_mesh_model(const Cid& mesh, const Cid& materials) {
  tavik_model_api::ModelAsset model;
  tavik_model_api::NodeAsset node;
  node.transform = kIdentity;
  node.mesh_id = 0;
  model.model_hierarchy_asset.root_node_indices = {0};
  model.model_hierarchy_asset.node_assets = {node};
  model.material_batch_assets = {tavik_model_api::MaterialBatchAsset{{}, 0}};
  model.material_assets = materials;
  model.meshes = {{0, mesh}};
  return model;
}

// The scenes are laid out in the engine's frame, but the streamer brings a
// camera's keys and node transform from the authoring frame (camera looking
// down -z) into it by negating z (toggle fb97a3444921a7db, on by default):
// they are written as that conversion's pre-image, so the camera lands on the
// path the scene gives it rather than on its mirror image across z = 0.
namespace {
// Its own inverse: negating z twice gives the first point back.
Vec3 authoring_frame(const Vec3& engine) { return {engine[0], engine[1], -engine[2]}; }
}  // namespace

// Writes one position key and one rotation key per eye. Needs at least one time, an eye for each,
// and either one target for the whole path or one per key.
writers::CameraAnimationSource camera_path(const std::vector<float>& times, const std::vector<Vec3>& eyes,
                                           const std::vector<Vec3>& targets) {
  // Importer code 2: the camera moves along a Catmull-Rom curve through its
  // keys, and turns along one through its rotations.
  constexpr std::uint8_t kCatmullRom = 2;
  writers::CameraNodeSource node;
  node.translation.interpolation = kCatmullRom;
  node.rotation.interpolation = kCatmullRom;
  std::array<float, 4> previous_q{0, 0, 0, 1};
  for (std::size_t i = 0; i < times.size(); ++i) {
    // Eye and target are both flipped before the rotation is worked out; flipping a finished
    // rotation's position alone would leave the camera turned the wrong way.
    const Vec3 eye = authoring_frame(eyes[i]);
    auto q = look_at(eye, authoring_frame(targets.size() == 1 ? targets[0] : targets[i]));
    // q and -q are the same turn; rotations blend component-wise, so each key
    // takes the sign nearer its predecessor's and the turn takes the short way.
    if (i > 0 && q[0] * previous_q[0] + q[1] * previous_q[1] + q[2] * previous_q[2] + q[3] * previous_q[3] < 0) {
      for (float& c : q) c = -c;
    }
    // Keeps the sign actually written, so each key is compared with what the curve will pass
    // through before it.
    previous_q = q;
    // A Catmull-Rom segment takes its tangents from the keys on either side.
    // The first and last key, and the two keys of a cut (consecutive keys
    // sharing one time), are written twice: a repeated key gives its segment
    // a one-sided tangent and adds no time to the path.
    const bool opens = i == 0 || times[i - 1] == times[i];
    const bool closes = i + 1 == times.size() || times[i + 1] == times[i];
    for (int copy = 0; copy < ((opens || closes) ? 2 : 1); ++copy) {
      node.translation.keys.push_back({times[i], eye[0], eye[1], eye[2]});
      node.rotation.keys.push_back({times[i], q[0], q[1], q[2], q[3]});
    }
  }
  node.scale.keys = {{times.front(), 1, 1, 1}};
  return writers::CameraAnimationSource{{node}, std::nullopt};
}

// Each sequence becomes an animation object, a root node and a camera that ties them together
// under the sequence's name. A sequence needs at least one eye.
std::expected<Cid, CookError> store_camera_model(ObjectSink& sink, const std::vector<CameraSequence>& sequences) {
  tavik_model_api::ModelAsset model;
  constexpr float kFieldOfView = 0.87f;  // about 50 degrees vertically
  for (const CameraSequence& sequence : sequences) {
    auto animation =
        sink.put(ObjectKind::Animation,
                 writers::write_camera_animation(camera_path(sequence.times, sequence.eyes, sequence.targets)));
    if (!animation) return animation;
    // Read before the node is added, so it is the index that node will get.
    const auto index = static_cast<std::uint32_t>(model.model_hierarchy_asset.node_assets.size());
    tavik_model_api::NodeAsset node;
    // The node rests at the first key's position, put through the same flip as the animated keys.
    const Vec3 start = authoring_frame(sequence.eyes[0]);
    node.transform = translation(start[0], start[1], start[2]);
    model.model_hierarchy_asset.root_node_indices.push_back(index);
    model.model_hierarchy_asset.node_assets.push_back(node);
    model.cameras.push_back(
        tavik_model_api::CameraAsset{sequence.name, index, std::nullopt, kFieldOfView, *animation, {}});
  }
  return sink.put(ObjectKind::Model, tavik_model_api::serialize(model));
}

// Writes a latitude-longitude image row by row from straight up to straight down, with four half
// floats per texel, 8 bytes in all. The blue gradient comes first, then the land, then the sun, so
// each later step covers the earlier one.
std::vector<std::uint8_t> sky_texels(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> texels;
  texels.reserve(std::size_t{width} * height * 8);
  const auto push = [&](float value) {
    const std::uint16_t half = tavik_color_grading_streamer::color_cube_half(value);
    // Low byte first.
    texels.push_back(static_cast<std::uint8_t>(half));
    texels.push_back(static_cast<std::uint8_t>(half >> 8));
  };
  constexpr float kPi = 3.14159265358979f;
  // The program's fixed sun (azimuth 140 degrees clockwise from north, -z,
  // elevation 58), so that the disc the sky shows is the sun that lights and
  // shadows the scene, at the sky's default angular radius.
  constexpr float kSunAzimuth = 140.0f * kPi / 180.0f;
  constexpr float kSunElevation = 58.0f * kPi / 180.0f;
  const float cos_sun_radius = std::cos(0.0093333f);
  // Far land in this sky's light: grass and woods at about half their
  // albedo's share of the sky's and the sun's irradiance.
  constexpr std::array<float, 3> kDistantLand{0.16f, 0.26f, 0.12f};
  // The eye's height over the haze's visibility, as the sine of the angle
  // below the horizon at which a third of the land shows through: about
  // 40 m over 8 km.
  constexpr float kHazeDepth = 0.005f;
  // A unit vector, so its dot product with a texel's unit direction is the cosine of the angle
  // between them. The disc's centre falls at u = 140/360, about 0.389, and v = 32/180, about
  // 0.178.
  const std::array<float, 3> sun{std::sin(kSunAzimuth) * std::cos(kSunElevation), std::sin(kSunElevation),
                                 -std::cos(kSunAzimuth) * std::cos(kSunElevation)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
    for (std::uint32_t x = 0; x < width; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
      const float up = 1.0f - 2.0f * v;
      const float above = std::max(up, 0.0f);
      // From (0.3, 0.5, 1) overhead to white at the horizon. Below it `above` stays 0, so the haze
      // there fades into the same white and no seam shows.
      std::array<float, 3> c{0.3f + 0.7f * (1 - above), 0.5f + 0.5f * (1 - above), 1.0f};
      if (up < 0) {
        // Below the horizon: the land past the terrain's edge, seen through
        // air that lets exp(−kHazeDepth / sine of the angle below the horizon)
        // of it through and fills the rest with the horizon's colour.
        const float seen = std::exp(kHazeDepth / up);
        for (std::size_t k = 0; k < 3; ++k) c[k] = kDistantLand[k] * seen + c[k] * (1.0f - seen);
      }
      // The texel's direction: u the azimuth over a turn, v the angle from straight up over a half turn.
      const float azimuth = 2.0f * kPi * u;
      const float polar = kPi * v;
      const float towards_sun = std::sin(polar) * std::sin(azimuth) * sun[0] + std::cos(polar) * sun[1] -
                                std::sin(polar) * std::cos(azimuth) * sun[2];
      // The cosine grows as the angle shrinks, hence "greater than" for inside the disc. The disc
      // replaces the sky's colour instead of adding to it.
      if (towards_sun > cos_sun_radius) c = {2000.0f, 1900.0f, 1700.0f};
      // Authored in Rec. 709: the sky lights the scene in the working space.
      for (float channel : colour_in_working_space(c)) push(channel);
      push(1.0f);
    }
  }
  return texels;
}

// A colour cube that maps each colour to itself, red changing fastest, then green, then blue. With
// a size of 3 entry 5 is r = 2, g = 1, b = 0, which is (1, 0.5, 0). The size must be at least 2,
// or the scale divides by zero.
std::vector<std::array<float, 4>> identity_cube(std::uint32_t size) {
  std::vector<std::array<float, 4>> data;
  const float scale = 1.0f / static_cast<float>(size - 1);
  for (std::uint32_t b = 0; b < size; ++b) {
    for (std::uint32_t g = 0; g < size; ++g) {
      for (std::uint32_t r = 0; r < size; ++r) {
        data.push_back(
            {static_cast<float>(r) * scale, static_cast<float>(g) * scale, static_cast<float>(b) * scale, 1.0f});
      }
    }
  }
  return data;
}

// A content id, then a present tag (1) and a content id.
inline constexpr std::size_t kTerrainAssetSize = 2 * cas::kCidSize + 1;
// The fields sit back to back at fixed offsets, the tag right after the first id;
// kTerrainAssetSize must grow with any field added here.
tavik_archive::Bytes write_terrain_asset(const Cid& model, const Cid& material) {
  tavik_archive::Writer writer;
  tavik_archive::Record root(writer, kTerrainAssetSize);
  cas::put_cid(root, 0, model);
  root.put_u8(cas::kCidSize, 1);
  cas::put_cid(root, cas::kCidSize + 1, material);
  root.commit();
  return std::move(writer).finish();
}

// The transform places the whole model in the world; its nodes' own transforms stay in the model.
tavik_world_api::EntityAsset spawn_entity(const std::string& name, const Cid& model, const Mat4& transform) {
  tavik_world_api::EntityAsset entity;
  entity.components.push_back(component(tavik_entity::components::NameComponent{name}));
  entity.components.push_back(
      component(tavik_world_api::components::SpawnComponent{tavik_world_api::components::ModelRef{model}, transform}));
  return entity;
}

tavik_world_api::EntityAsset terrain_entity(const Cid& terrain) {
  tavik_world_api::EntityAsset entity;
  entity.components.push_back(component(tavik_entity::components::NameComponent{"terrain"}));
  entity.components.push_back(
      component(tavik_world_api::components::TerrainComponent{tavik_world_api::components::TerrainRef{terrain}}));
  return entity;
}

// Enters the world, models, sky image and colour cubes by name. It stops at the first failure, and
// entries added before that stay in the table.
std::expected<void, CookError> list_scene(ObjectSink& sink, const CookedScene& scene) {
  const auto list = [&](toc::AssetSection section, std::string_view name, const Cid& cid) {
    return sink.list(toc::kSections[static_cast<std::size_t>(section)].key, name, cid);
  };
  if (auto added = list(toc::AssetSection::Worlds, kWorldName, scene.world); !added) return added;
  for (const auto& [name, cid] : scene.models) {
    if (auto added = list(toc::AssetSection::Models, name, cid); !added) return added;
  }
  if (auto added = list(toc::AssetSection::Hdris, kSkyImageName, scene.sky_image); !added) return added;
  if (auto added = list(toc::AssetSection::ColorCubes, kColorCubeName, scene.color_cube); !added) return added;
  // Grades go into the same section as the default colour cube, told apart by name.
  for (const auto& [name, cid] : scene.color_grades) {
    if (auto added = list(toc::AssetSection::ColorCubes, name, cid); !added) return added;
  }
  return {};
}

}  // namespace parts
}  // namespace tavik_scene_cook
