/*
 * Converts material lists between archived bytes, owned values and their streamed runtime form.
 * The readers load fields at fixed offsets with no range tests of their own, so they need a root
 * that `check_material_asset_list` has accepted. `load` finds the root at the end of the payload,
 * reads the records into owned values and requests their textures before it hands the runtime list
 * to the context. The writer puts out names, then records, then the root. Check, reader and writer
 * share the offset constants, so a layout change has to suit all three.
 */
#include "tavik_material_streamer/material_list.hpp"

#include <bit>

namespace tavik_material_streamer {
namespace {

namespace cas = tavik_content_addressable_storage;
using tavik_archive::ByteSpan;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::Validator;

// These names and the field names given to `in_field` end up in the error text, which the tests
// match, as in `ArchivedMaterialAsset.normal_asset_ref`.
constexpr std::string_view kMaterial = "ArchivedMaterialAsset";
constexpr std::string_view kLayer = "ArchivedMaterialLayerAsset";
constexpr std::size_t kOptionalRefSize = 1 + cas::kCidSize;

// Material fields.
constexpr std::uint64_t kName = 0, kRadiance = 16, kNormal = 28, kOcclusion = 62, kAuxF32 = 96, kRadianceRef = 100,
                        kAlphaCutoff = 134, kAuxU32 = 139, kLayers = 143, kAuxU8 = 679;
// Layer fields.
constexpr std::uint64_t kBaseColor = 0, kIsConductor = 16, kConductorType = 17, kLayerFactors = 18, kBaseColorRef = 30,
                        kMetallicRoughnessRef = 64, kLayeredMetallicRoughnessRef = 98, kLayerTypeAt = 132,
                        kDiffusionProfile = 133;

// Records are packed, so a float can start at an odd offset such as 135, the alpha cutoff value.
// It is loaded by byte offset and its bits are reinterpreted, which keeps NaN patterns intact.
float load_f32(ByteSpan bytes, std::uint64_t at) { return std::bit_cast<float>(tavik_archive::load_u32(bytes, at)); }

// The floats lie back to back: three from offset 16 end at 28, where the normal reference begins.
template <std::size_t N>
std::array<float, N> load_floats(ByteSpan bytes, std::uint64_t at) {
  std::array<float, N> values{};
  for (std::size_t i = 0; i < N; ++i) values[i] = load_f32(bytes, at + 4 * i);
  return values;
}

// Writes the lowest byte first whatever the host's byte order: 77 becomes 4D 00 00 00.
void put_u32(tavik_archive::Record& record, std::size_t at, std::uint32_t value) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  record.put_bytes(at, bytes);
}

void put_f32(tavik_archive::Record& record, std::size_t at, float value) {
  put_u32(record, at, std::bit_cast<std::uint32_t>(value));
}

template <std::size_t N>
void put_floats(tavik_archive::Record& record, std::size_t at, const std::array<float, N>& values) {
  for (std::size_t i = 0; i < N; ++i) put_f32(record, at + 4 * i, values[i]);
}

// An absent reference writes nothing, so the field keeps what a new `Record` holds. That has to be
// tag 0, because full checking takes only 0 or 1.
void put_optional_ref(tavik_archive::Record& record, std::size_t at, const std::optional<Cid>& cid) {
  if (!cid) return;
  record.put_u8(at, 1);
  cas::put_cid(record, at + 1, *cid);
}

// The id fills the 33 bytes after the tag: the normal reference has its tag at 28 and its id at 29
// to 61. Comparing with 1, not with nonzero, matters below full checking, where a tag of 2 or 5
// can still get here.
std::optional<Cid> load_optional_ref(ByteSpan bytes, std::uint64_t at) {
  if (tavik_archive::load_u8(bytes, at) != 1) return std::nullopt;
  return cas::load_cid(bytes, at + 1);
}

// The number given to `tag` is an exclusive bound, so 0 and 1 pass and 2 fails. The id is checked
// only behind tag 1; behind tag 0 its bytes may hold anything.
Check check_optional_ref(Validator& validator, std::uint64_t at) {
  if (auto tag = validator.tag(at, 2, "ArchivedOption"); !tag) return tag;
  if (tavik_archive::load_u8(validator.bytes(), at) == 0) return {};
  return cas::check_cid(validator, at + 1);
}

// `base_color` and `layer_factors` have no step here: any four bytes form a float, so NaN and
// infinity are accepted.
Check check_layer(Validator& validator, std::uint64_t at) {
  struct Step {
    std::string_view field;
    Check check;
  };
  // All seven checks run while this list is built, even after one has failed. That works because
  // each looks at its own fixed offset and needs no earlier result.
  const auto steps = {
      Step{"is_conductor", validator.tag(at + kIsConductor, 2, "bool")},
      Step{"conductor_type",
           validator.tag(at + kConductorType, tavik_material_api::kConductorCount, "ArchivedConductorType")},
      Step{"base_color_asset_ref", check_optional_ref(validator, at + kBaseColorRef)},
      Step{"metallic_roughness_asset_ref", check_optional_ref(validator, at + kMetallicRoughnessRef)},
      Step{"layered_metallic_roughness_asset_ref", check_optional_ref(validator, at + kLayeredMetallicRoughnessRef)},
      Step{"layer_type", validator.tag(at + kLayerTypeAt, kLayerTypeCount, "ArchivedLayerType")},
      Step{"diffusion_profile_type", validator.tag(at + kDiffusionProfile, 2, "ArchivedDiffusionProfileType")},
  };
  // Steps stand in record order, so with several bad fields the one at the lowest offset is
  // reported.
  for (const Step& step : steps) {
    if (!step.check) return in_field(step.check, kLayer, step.field);
  }
  return {};
}

Check check_material(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  // Texts are followed at every level; the contents only under full checking.
  if (auto name = in_field(validator.text(at + kName, limit), kMaterial, "name"); !name) return name;
  // Below full checking the option tags, enums and ids go unexamined, so the reader has to cope
  // with any byte value in them.
  if (!validator.full()) return {};
  const struct {
    std::string_view field;
    std::uint64_t offset;
  } refs[] = {{"normal_asset_ref", kNormal}, {"occlusion_asset_ref", kOcclusion}, {"radiance_asset_ref", kRadianceRef}};
  for (const auto& ref : refs) {
    if (auto checked = in_field(check_optional_ref(validator, at + ref.offset), kMaterial, ref.field); !checked) {
      return checked;
    }
  }
  // Only the tag needs a check; the four bytes after it are a float, for which any pattern is
  // valid.
  if (auto tag = in_field(validator.tag(at + kAlphaCutoff, 2, "ArchivedOption"), kMaterial, "alpha_cutoff_threshold");
      !tag) {
    return tag;
  }
  // Layer 3 starts at 143 + 3 * 134 = 545 and ends at 679, where `aux_u8` sits. The error says
  // "layers" without the layer's index.
  for (std::size_t layer = 0; layer < kLayerCount; ++layer) {
    if (auto checked =
            in_field(check_layer(validator, at + kLayers + layer * kMaterialLayerAssetSize), kMaterial, "layers");
        !checked) {
      return checked;
    }
  }
  return {};
}

// Enum and type bytes are taken over unchanged, so after a mere structure check they can lie
// outside their named ranges. `put_layer` writes the same bytes back.
MaterialLayerAsset read_layer(ByteSpan bytes, std::uint64_t at) {
  MaterialLayerAsset layer;
  layer.base_color = load_floats<4>(bytes, at + kBaseColor);
  // Any nonzero byte reads as true, and `put_layer` writes it back as 1.
  layer.is_conductor = tavik_archive::load_u8(bytes, at + kIsConductor) != 0;
  layer.conductor_type = static_cast<ConductorType>(tavik_archive::load_u8(bytes, at + kConductorType));
  layer.layer_factors = load_floats<3>(bytes, at + kLayerFactors);
  layer.base_color_asset_ref = load_optional_ref(bytes, at + kBaseColorRef);
  layer.metallic_roughness_asset_ref = load_optional_ref(bytes, at + kMetallicRoughnessRef);
  layer.layered_metallic_roughness_asset_ref = load_optional_ref(bytes, at + kLayeredMetallicRoughnessRef);
  layer.layer_type = tavik_archive::load_u8(bytes, at + kLayerTypeAt);
  layer.diffusion_profile_type =
      static_cast<DiffusionProfileType>(tavik_archive::load_u8(bytes, at + kDiffusionProfile));
  return layer;
}

MaterialAsset read_material(ByteSpan bytes, std::uint64_t at) {
  MaterialAsset material;
  // Copies the text, so the material does not depend on `bytes` staying alive.
  material.name = std::string(tavik_archive::load_text(bytes, at + kName));
  material.radiance = load_floats<3>(bytes, at + kRadiance);
  material.normal_asset_ref = load_optional_ref(bytes, at + kNormal);
  material.occlusion_asset_ref = load_optional_ref(bytes, at + kOcclusion);
  material.aux_f32 = load_f32(bytes, at + kAuxF32);
  material.radiance_asset_ref = load_optional_ref(bytes, at + kRadianceRef);
  // The value follows its tag at 135. As with references, a tag other than 1 leaves the threshold
  // absent.
  if (tavik_archive::load_u8(bytes, at + kAlphaCutoff) == 1) {
    material.alpha_cutoff_threshold = load_f32(bytes, at + kAlphaCutoff + 1);
  }
  material.aux_u32 = tavik_archive::load_u32(bytes, at + kAuxU32);
  for (std::size_t layer = 0; layer < kLayerCount; ++layer) {
    material.layers[layer] = read_layer(bytes, at + kLayers + layer * kMaterialLayerAssetSize);
  }
  material.aux_u8 = tavik_archive::load_u8(bytes, at + kAuxU8);
  return material;
}

// Mirrors `read_layer`; `at` is relative to the material record, not to the whole archive.
void put_layer(tavik_archive::Record& record, std::size_t at, const MaterialLayerAsset& layer) {
  put_floats(record, at + kBaseColor, layer.base_color);
  record.put_u8(at + kIsConductor, layer.is_conductor ? 1 : 0);
  record.put_u8(at + kConductorType, std::to_underlying(layer.conductor_type));
  put_floats(record, at + kLayerFactors, layer.layer_factors);
  put_optional_ref(record, at + kBaseColorRef, layer.base_color_asset_ref);
  put_optional_ref(record, at + kMetallicRoughnessRef, layer.metallic_roughness_asset_ref);
  put_optional_ref(record, at + kLayeredMetallicRoughnessRef, layer.layered_metallic_roughness_asset_ref);
  record.put_u8(at + kLayerTypeAt, layer.layer_type);
  record.put_u8(at + kDiffusionProfile, std::to_underlying(layer.diffusion_profile_type));
}

// An absent reference makes no request, so a list without textures waits for none.
std::optional<TextureHandle> request_texture(const std::optional<Cid>& cid,
                                             tavik_asset_streamer::StreamingContext& context) {
  if (!cid) return std::nullopt;
  return context.request_dependency<tavik_texture_streamer::StreamedTextureAsset>(*cid);
}

}  // namespace

// The walk checks each 680-byte record through the callback. The block it returns is not kept, as
// the reader loads it again from `root`.
Check check_material_asset_list(Validator& validator, std::uint64_t root) {
  auto block = validator.list(root, kMaterialAssetSize, root, [&](std::uint64_t at, std::uint64_t limit) {
    return check_material(validator, at, limit);
  });
  // The error already carries the inner fields; this adds the outermost one, so a bad layer tag is
  // reported through layer, material and list.
  if (!block)
    return in_field(std::unexpected(std::move(block.error())), "ArchivedMaterialAssetList", "material_assets");
  return {};
}

// The count is used for the reservation and the loop as it stands, which is why the root must be
// checked first. A count of 0 gives an empty list.
MaterialAssetList read_material_asset_list(ByteSpan bytes, std::uint64_t root) {
  const tavik_archive::Block block = tavik_archive::load_list(bytes, root);
  MaterialAssetList list;
  list.material_assets.reserve(block.count);
  for (std::uint64_t i = 0; i < block.count; ++i) {
    list.material_assets.push_back(read_material(bytes, block.position + i * kMaterialAssetSize));
  }
  return list;
}

// Names must all be prepared before the first record. A long name is stored out of line, and its
// bytes between two records would break the 680-byte stride the reader steps by.
tavik_archive::Bytes write_material_asset_list(const MaterialAssetList& list) {
  tavik_archive::Writer writer;
  std::vector<tavik_archive::PreparedText> names;
  for (const MaterialAsset& material : list.material_assets) names.push_back(writer.prepare_text(material.name));
  // Taken after the names, so it is the position of record 0; record 1 follows at `first` + 680.
  // For an empty list it is where the root goes.
  const std::uint64_t first = writer.position();
  for (std::size_t i = 0; i < list.material_assets.size(); ++i) {
    const MaterialAsset& material = list.material_assets[i];
    tavik_archive::Record record(writer, kMaterialAssetSize);
    record.put_text(kName, names[i]);
    put_floats(record, kRadiance, material.radiance);
    put_optional_ref(record, kNormal, material.normal_asset_ref);
    put_optional_ref(record, kOcclusion, material.occlusion_asset_ref);
    put_f32(record, kAuxF32, material.aux_f32);
    put_optional_ref(record, kRadianceRef, material.radiance_asset_ref);
    // An absent threshold leaves tag and value as the new record has them, the same way as an
    // absent reference.
    if (material.alpha_cutoff_threshold) {
      record.put_u8(kAlphaCutoff, 1);
      put_f32(record, kAlphaCutoff + 1, *material.alpha_cutoff_threshold);
    }
    put_u32(record, kAuxU32, material.aux_u32);
    for (std::size_t layer = 0; layer < kLayerCount; ++layer) {
      put_layer(record, kLayers + layer * kMaterialLayerAssetSize, material.layers[layer]);
    }
    record.put_u8(kAuxU8, material.aux_u8);
    record.commit();
  }
  // The root goes last because `load` and the tests look for it in the final 16 bytes.
  tavik_archive::Record root(writer, kMaterialAssetListSize);
  root.put_list(0, tavik_archive::Block{first, list.material_assets.size()});
  root.commit();
  return std::move(writer).finish();
}

// Materials keep the order of `list`, which has to hold because mesh parts pick their material by
// index. Texture handles are stored right away, before the textures have loaded.
StreamedMaterialListAsset load_material_list(const MaterialAssetList& list,
                                             tavik_asset_streamer::StreamingContext& context) {
  StreamedMaterialListAsset result;
  result.materials.reserve(list.material_assets.size());
  for (const MaterialAsset& material : list.material_assets) {
    StreamedMaterialAsset streamed;
    for (std::size_t i = 0; i < kLayerCount; ++i) {
      const MaterialLayerAsset& layer = material.layers[i];
      StreamedMaterialLayer& out = streamed.layers[i];
      // A texture named in several places is requested once for each; the requests share one load
      // and give equal handles.
      out.base_color_texture = request_texture(layer.base_color_asset_ref, context);
      out.metallic_roughness_texture = request_texture(layer.metallic_roughness_asset_ref, context);
      out.layered_metallic_roughness_texture = request_texture(layer.layered_metallic_roughness_asset_ref, context);
      out.base_color = layer.base_color;
      out.is_conductor = layer.is_conductor;
      out.conductor_type = layer.conductor_type;
      out.layer_factors = layer.layer_factors;
      out.layer_type = layer.layer_type;
      out.diffusion_profile_type = layer.diffusion_profile_type;
    }
    streamed.normal_texture = request_texture(material.normal_asset_ref, context);
    streamed.occlusion_texture = request_texture(material.occlusion_asset_ref, context);
    streamed.radiance_texture = request_texture(material.radiance_asset_ref, context);
    streamed.name = material.name;
    streamed.radiance = material.radiance;
    streamed.alpha_cutoff_threshold = material.alpha_cutoff_threshold;
    streamed.aux_f32 = material.aux_f32;
    streamed.aux_u32 = material.aux_u32;
    streamed.aux_u8 = material.aux_u8;
    result.materials.push_back(std::move(streamed));
  }
  return result;
}

// Does not itself return an error. A texture that fails to load shows up in the failures of the
// request's group.
std::expected<void, std::string> StreamedMaterialListAsset::load(tavik_archive::ByteSpan payload, const Cid& cid,
                                                                 tavik_asset_streamer::StreamingContext& context) {
  // Needs a checked payload: with fewer than 16 bytes the unsigned subtraction would wrap to a
  // huge offset.
  const MaterialAssetList list = read_material_asset_list(payload, payload.size() - kRootSize);
  // The argument is evaluated first, so the texture requests are made through `context` before it
  // receives the list. That order lets the list wait for them.
  context.loading_asset(cid, load_material_list(list, context));
  return {};
}

}  // namespace tavik_material_streamer
