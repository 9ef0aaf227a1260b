/*
 * Checks an archived mesh, classifies it by name and options, and turns it into a StreamedMesh
 * with GPU buffers. StreamedMesh::check and ClusterMetadata::check verify tags and list bounds;
 * load and decode then read the same offsets without repeating that, so both sides must change
 * together. StreamedMesh::load fetches cluster metadata from the content store, builds the LOD
 * tables, and lets clusters replace the classic vertex buffers when meshlet rendering is on. The
 * part and LOD accessors rely on the tables load has filled. The finished mesh is moved into the
 * streaming context as the last step.
 */
#include "tavik_model_streamer/mesh.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "loader_support.hpp"
#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_model_streamer::mesh {

// Read by load_physics_shape; while it is off, meshes load without a collision shape even if the
// archive holds one.
TAVIK_FEATURE_TOGGLE(kMeshPhysicsShapes, "1cec13decffd7e51", true);

namespace {

namespace api = tavik_render_backend_api;
namespace cas = tavik_content_addressable_storage;
using detail::load_f32;
using detail::load_plain_list;
using tavik_archive::ByteSpan;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::load_u32;
using tavik_archive::load_u8;
using tavik_archive::Validator;

// Field offsets of the archived mesh record.
namespace at {
// Offsets count from the root record, which is packed without padding: a list or text field takes
// 16 bytes and an optional value has a one-byte tag in front. For example, kPhysicsMesh is 352,
// its tag takes one byte and its list 16, so kMeshletData is 369.
constexpr std::uint64_t kName = 0;
constexpr std::uint64_t kOptions = 16;
constexpr std::uint64_t kBuffers = 38;
constexpr std::uint64_t kMeshPartBuffer = 167;
constexpr std::uint64_t kMeshPartOmm = 183;
constexpr std::uint64_t kPartsPerLod = 199;
constexpr std::uint64_t kLodScreenSizes = 215;
constexpr std::uint64_t kLoddedParts = 231;
constexpr std::uint64_t kExtraWords = 247;
constexpr std::uint64_t kPrimitiveCount = 263;
constexpr std::uint64_t kBoundingBox = 279;
constexpr std::uint64_t kClothSimMesh = 303;
constexpr std::uint64_t kPhysicsMesh = 352;
constexpr std::uint64_t kMeshletData = 369;
constexpr std::uint64_t kMeshletOmm = 464;
}  // namespace at

// The vertex and index arrays inside the buffers record, in stored order, with their element sizes.
struct BufferField {
  // Relative to the start of the buffers record, not to the mesh root.
  std::uint64_t offset;
  std::uint64_t element_size;
  std::string_view name;
};
// The order matters beyond this table: create_classic_buffers pairs entries with its targets and
// suffixes by position, and check_indices takes entry 0 as the indices and entry 1 as the
// positions. The weights start at 113 rather than 112 because the joint width flag sits between
// the last two lists.
constexpr BufferField kBufferFields[] = {
    {0, 4, "index_buffer"},
    {16, 12, "positions_buffer"},
    {32, 4, "normals_buffer"},
    {48, 4, "tangents_buffer"},
    {64, 8, "texture_coordinates_0_buffer"},
    {80, 8, "texture_coordinates_1_buffer"},
    {96, 4, "joints_buffer"},
    {113, 4, "weights_buffer"},
};
constexpr std::uint64_t kJointsAre16Bit = 112;

// Four 16-byte list fields.
constexpr std::uint64_t kOmmBakeSize = 64;
// Three 4-byte words, a 24-byte block and two 8-byte counts: 12 + 24 + 16.
constexpr std::uint64_t kLoddedPartSize = 52;
constexpr std::uint64_t kMeshletPagesRoots = 78;

// Passes on just success or the error, with the type and field name attached. The element size
// given here has to equal the size the loading side reads with, or that side could run past the
// checked range.
Check check_plain_list(Validator& validator, std::uint64_t at, std::uint64_t element_size, std::uint64_t limit,
                       std::string_view type, std::string_view field) {
  auto list = validator.plain_list(at, element_size, limit);
  if (!list) return in_field(std::unexpected(std::move(list.error())), type, field);
  return {};
}

// The element sizes 4, 8, 1 and 12 are the ones load_omm relies on; the last must equal the size
// of OmmHistogramEntry, which is copied as raw memory.
Check check_omm_bake(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  constexpr std::string_view kType = "ArchivedCpuOpacityMicromapBakeResults";
  if (auto c = check_plain_list(validator, at, 4, limit, kType, "index_buffer"); !c) return c;
  if (auto c = check_plain_list(validator, at + 16, 8, limit, kType, "desc_array"); !c) return c;
  if (auto c = check_plain_list(validator, at + 32, 1, limit, kType, "array_data"); !c) return c;
  return check_plain_list(validator, at + 48, 12, limit, kType, "array_histogram");
}

// Byte 4, between the four booleans and the option tag, is not checked: load_options keeps it as a
// plain number, for which any value will do.
Check check_options(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  constexpr std::string_view kType = "ArchivedMeshOptions";
  constexpr std::string_view kBools[] = {"physics", "decal", "water", "cloth"};
  for (std::uint64_t i = 0; i < 4; ++i) {
    if (auto c = detail::check_bool(validator, at + i); !c) return in_field(c, kType, kBools[i]);
  }
  if (auto c = detail::check_option(validator, at + 5); !c) return in_field(c, kType, "cloth_sim_mesh");
  // An absent name ends the check here, so the text field behind a zero tag is not examined;
  // load_options likewise reads it just when the tag is 1.
  if (load_u8(validator.bytes(), at + 5) == 0) return {};
  return in_field(validator.text(at + 6, limit), kType, "cloth_sim_mesh");
}

Check check_buffers(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  constexpr std::string_view kType = "ArchivedMeshDataBuffersAsset";
  for (const BufferField& field : kBufferFields) {
    // The flag byte lies right before the weights, so it is checked at this point to keep the
    // checks in stored order; the first error reported is then the first bad field.
    if (field.offset == 113) {
      if (auto c = detail::check_bool(validator, at + kJointsAre16Bit); !c)
        return in_field(c, kType, "joints_are_16_bit");
    }
    if (auto c = check_plain_list(validator, at + field.offset, field.element_size, limit, kType, field.name); !c) {
      return c;
    }
  }
  return {};
}

// The three lists hold 12-byte positions, 8-byte uvs and 4-byte indices, the sizes
// load_plain_fields copies them with.
Check check_cloth_sim_mesh(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  constexpr std::string_view kType = "ArchivedClothSimMeshAsset";
  if (auto c = check_plain_list(validator, at, 12, limit, kType, "positions"); !c) return c;
  if (auto c = check_plain_list(validator, at + 16, 8, limit, kType, "uvs"); !c) return c;
  return check_plain_list(validator, at + 32, 4, limit, kType, "indices");
}

// The bulk cid comes first and the meta cid follows at kCidSize. StreamedMesh::load uses the same
// two offsets, so swapping them would fetch the wrong object.
Check check_meshlet_pages(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  constexpr std::string_view kType = "ArchivedMeshletPages";
  if (auto c = cas::check_cid(validator, at); !c) return in_field(c, kType, "bulk");
  if (auto c = cas::check_cid(validator, at + cas::kCidSize); !c) return in_field(c, kType, "meta");
  return check_plain_list(validator, at + kMeshletPagesRoots, 4, limit, kType, "roots");
}

// An optional value at `at`: its tag, then `check_value` on the bytes after it when present.
template <class CheckValue>
Check check_optional(Validator& validator, std::uint64_t at, CheckValue&& check_value) {
  if (auto c = detail::check_option(validator, at); !c) return c;
  if (load_u8(validator.bytes(), at) == 0) return {};
  return check_value(at + 1);
}

// Lowers ASCII letters and the two special characters below; other bytes pass through unchanged,
// so "Decals_Ä" becomes "decals_Ä". That is enough for comparing with the ASCII prefixes used
// here, but it is not a general lower-casing.
std::string lower_case(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto rest = name.substr(i);
    // The two characters outside ASCII whose lower case is ASCII: KELVIN SIGN
    // and LATIN CAPITAL LETTER I WITH DOT ABOVE ("i" and a combining dot).
    if (rest.starts_with("\xE2\x84\xAA")) {
      // A KELVIN SIGN therefore still matches the k in a prefix such as "tavik-water-". The
      // character has three bytes: two are skipped here and the loop steps over the third.
      out += 'k';
      i += 2;
    } else if (rest.starts_with("\xC4\xB0")) {
      out += "i\xCC\x87";
      // Two bytes are read but three are written, so the result can be longer than the input.
      i += 1;
    } else {
      const char c = name[i];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

// Compares bytes exactly, so the text has to be lower-cased beforehand for these prefixes.
bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// A decimal number as a float parse reads it: an optional sign, digits with an
// optional point and exponent, or inf, infinity and nan.
std::expected<float, std::string> parse_height(std::string_view text) {
  constexpr std::string_view kUnwrap = "called `Result::unwrap()` on an `Err` value: ParseFloatError { kind: ";
  // Handled on its own because front() below needs at least one character, and because an empty
  // text has a different message from a malformed one.
  if (text.empty()) return std::unexpected(fmt::format("{}Empty }}", kUnwrap));
  std::string_view number = text;
  // from_chars reads a minus itself but no plus.
  if (number.front() == '+') number.remove_prefix(1);
  float value = 0;
  const char* end = number.data() + number.size();
  const auto parsed = std::from_chars(number.data(), end, value);
  // A value past the float range reads as infinity, as a decimal parse does.
  const bool read = parsed.ec == std::errc{} || parsed.ec == std::errc::result_out_of_range;
  // Refuses what is left over after sign handling: "+" alone leaves nothing, "++1" and "+-1" carry
  // a second sign, and "1.5x" stops before the end. number.empty() has to be tested first, since
  // front() on an empty view is undefined.
  if (number.empty() || number.front() == '+' || (text.front() == '+' && number.front() == '-') || !read ||
      parsed.ptr != end) {
    return std::unexpected(fmt::format("{}Invalid }}", kUnwrap));
  }
  // From here on the text was well formed but outside the float range, and the result is chosen
  // from its sign and exponent.
  if (parsed.ec == std::errc{}) return value;
  // Out of range, the value is left untouched: a negative exponent underflows to zero, any other overflows.
  const bool negative = number.front() == '-';
  // "1e-60" has a minus after the e and gives 0, "-1e-60" gives -0, while "1e60" reaches the last
  // line and gives infinity.
  const std::size_t exponent = number.find_first_of("eE");
  if (exponent != std::string_view::npos && number.substr(exponent + 1).starts_with('-'))
    return negative ? -0.0f : 0.0f;
  return negative ? -HUGE_VALF : HUGE_VALF;
}

// Returns a view into the archive, not a copy, so the archive bytes must stay alive while it is
// used. The element size must be the one the list was checked with.
std::span<const std::byte> list_bytes(ByteSpan bytes, std::uint64_t at, std::uint64_t element_size) {
  const tavik_archive::Block block = tavik_archive::load_list(bytes, at);
  return std::as_bytes(tavik_archive::load_span(bytes, block.position, block.count * element_size));
}

std::uint64_t list_count(ByteSpan bytes, std::uint64_t at) { return tavik_archive::load_list(bytes, at).count; }

// Makes three storage buffers, even for empty lists, and keeps the histogram as a CPU-side copy.
// The offsets are those of check_omm_bake, counted from the value itself, so a caller with an
// optional record has to pass the byte after the tag.
OpacityMicromap load_omm(ByteSpan bytes, std::uint64_t at, const tavik_asset_streamer::LoadSettings& gpu,
                         std::string_view index_name, std::string_view desc_name, std::string_view data_name) {
  OpacityMicromap omm;
  omm.index_buffer =
      detail::create_streamed_buffer(gpu, index_name, api::BufferUsage::Storage, list_bytes(bytes, at, 4));
  omm.desc_buffer =
      detail::create_streamed_buffer(gpu, desc_name, api::BufferUsage::Storage, list_bytes(bytes, at + 16, 8));
  omm.data_buffer =
      detail::create_streamed_buffer(gpu, data_name, api::BufferUsage::Storage, list_bytes(bytes, at + 32, 1));
  omm.histogram = load_plain_list<OmmHistogramEntry>(bytes, at + 48);
  return omm;
}

// Expects bytes that passed check_options. The cloth sim mesh name stays unset when its tag is 0,
// which keeps an absent name apart from an empty one.
MeshOptions load_options(ByteSpan bytes, std::uint64_t at) {
  MeshOptions options;
  options.physics = load_u8(bytes, at) == 1;
  options.decal = load_u8(bytes, at + 1) == 1;
  options.water = load_u8(bytes, at + 2) == 1;
  options.cloth = load_u8(bytes, at + 3) == 1;
  options.extra_byte = load_u8(bytes, at + 4);
  if (load_u8(bytes, at + 5) == 1) options.cloth_sim_mesh = std::string(tavik_archive::load_text(bytes, at + 6));
  return options;
}

// Fills CpuMeshData by position, so its member order must follow the stored order. The offsets
// repeat those of kBufferFields, including the jump from 96 to 113 over the flag byte, and must be
// changed along with them.
CpuMeshData load_cpu_data(ByteSpan bytes, std::uint64_t at) {
  return CpuMeshData{load_plain_list<std::uint32_t>(bytes, at + 0),  load_plain_list<Vec3>(bytes, at + 16),
                     load_plain_list<std::uint32_t>(bytes, at + 32), load_plain_list<std::uint32_t>(bytes, at + 48),
                     load_plain_list<Vec2>(bytes, at + 64),          load_plain_list<Vec2>(bytes, at + 80),
                     load_plain_list<std::uint32_t>(bytes, at + 96), load_plain_list<std::uint32_t>(bytes, at + 113)};
}

// Walks kBufferFields together with the two arrays below; all three need the same length and
// order, or a buffer would land in the wrong member or carry the wrong name.
MeshBuffers create_classic_buffers(ByteSpan bytes, std::uint64_t at, std::string_view name,
                                   const tavik_asset_streamer::LoadSettings& gpu) {
  MeshBuffers buffers;
  std::shared_ptr<api::Buffer>* targets[] = {&buffers.index,
                                             &buffers.positions,
                                             &buffers.normals,
                                             &buffers.tangents,
                                             &buffers.texture_coordinates_0,
                                             &buffers.texture_coordinates_1,
                                             &buffers.joints,
                                             &buffers.weights};
  constexpr std::string_view kSuffixes[] = {
      "index buffer",          "positions", "normals", "tangents", "texture coordinates 0",
      "texture coordinates 1", "joints",    "weights"};
  for (std::size_t i = 0; i < std::size(kBufferFields); ++i) {
    const BufferField& field = kBufferFields[i];
    // Index, positions, normals and tangents exist even when empty.
    const bool always = i < 4;
    // An optional list without elements leaves its pointer as it was in the fresh MeshBuffers and
    // takes nothing from the budget. A mesh with no second set of texture coordinates, for
    // instance, skips entry 5.
    if (!always && list_count(bytes, at + field.offset) == 0) continue;
    *targets[i] = detail::create_streamed_buffer(gpu, fmt::format("{} {}", name, kSuffixes[i]),
                                                 i == 0 ? api::BufferUsage::IndexBuffer : api::BufferUsage::Storage,
                                                 list_bytes(bytes, at + field.offset, field.element_size));
  }
  return buffers;
}

// Reads each 52-byte record field by field. The 8-byte triangle count starts at byte 36, which is
// not a multiple of 8, so a struct with natural alignment would not match the stored bytes.
std::vector<LoddedMeshPart> load_lodded_parts(ByteSpan bytes, std::uint64_t at) {
  const tavik_archive::Block block = tavik_archive::load_list(bytes, at);
  std::vector<LoddedMeshPart> parts(block.count);
  for (std::uint64_t i = 0; i < block.count; ++i) {
    const std::uint64_t p = block.position + i * kLoddedPartSize;
    LoddedMeshPart& part = parts[i];
    part.first_vertex = load_u32(bytes, p);
    part.index_byte_offset = load_u32(bytes, p + 4);
    part.part_word = load_u32(bytes, p + 8);
    // These 24 bytes are carried over uninterpreted; part_block has to have room for them.
    const ByteSpan block_bytes = tavik_archive::load_span(bytes, p + 12, 24);
    std::copy(block_bytes.begin(), block_bytes.end(), part.part_block.begin());
    part.triangle_count = tavik_archive::load_u64(bytes, p + 36);
    part.vertex_count = tavik_archive::load_u64(bytes, p + 44);
  }
  return parts;
}

// The cluster metadata object `meta` names, opened and decoded.
std::expected<ClusterMetadata, std::string> fetch_cluster_metadata(tavik_asset_streamer::StreamingContext& context,
                                                                   const Cid& meta) {
  // Tells a lookup that failed from an object that is not there, so that each gets its own
  // message.
  if (const auto held = context.content()->contains(meta); !held) {
    return std::unexpected("Cluster metadata asset could not be looked up: " + held.error().debug());
  } else if (!*held) {
    return std::unexpected(std::string("Cluster metadata asset missing from the CAS"));
  }
  // Opening runs ClusterMetadata::check on the payload, which is what allows decode to read it
  // without checks of its own. The decoded metadata owns copies of its lists, so it outlives the
  // opened object.
  auto opened = tavik_asset_streamer::detail::open_object(*context.content(), meta, ClusterMetadata::kRootSize,
                                                          &ClusterMetadata::check);
  if (!opened) return std::unexpected(std::string("Cluster metadata asset is not a `ClusterMetadata`"));
  return ClusterMetadata::decode(opened->payload);
}

// The packed pages' layout in the bulk object; the object is read in place.
std::expected<tavik_model_api::ClusterPages, std::string> read_cluster_page_layout(
    tavik_asset_streamer::StreamingContext& context, const Cid& bulk) {
  if (const auto held = context.content()->contains(bulk); !held) {
    return std::unexpected("Cluster pages asset could not be looked up: " + held.error().debug());
  } else if (!*held) {
    return std::unexpected(std::string("Cluster pages asset missing from the CAS"));
  }
  auto blob = context.content()->get(bulk);
  if (!blob) return std::unexpected(blob.error().debug());
  auto object = cas::ArchivedObject::from_bytes((*blob)->bytes());
  if (!object) return std::unexpected(object.error().debug());
  // Just an object of the plain kind is taken as raw page data; any other tag is an error.
  if (object->tag() != static_cast<std::uint8_t>(cas::ObjectKind::Plain)) {
    return std::unexpected(std::string("the cluster pages object holds no raw data"));
  }
  return tavik_model_api::read_cluster_pages(object->raw_data());
}

// Returns a view into the vector, so it stays valid while the vector is neither changed nor
// destroyed.
template <class T>
std::expected<std::span<const T>, std::string> slice(const std::vector<T>& values, std::uint64_t start,
                                                     std::uint64_t count) {
  // Subtracts instead of comparing start + count with the size, because that sum could wrap for
  // stored 64-bit values. With 10 values, start 8 and count 3, the test is 3 > 2 and fails; start
  // 10 with count 0 passes and gives an empty span.
  if (start > values.size() || count > values.size() - start) {
    return std::unexpected(
        fmt::format("range end index {} out of range for slice of length {}", start + count, values.size()));
  }
  return std::span<const T>(values).subspan(start, count);
}

}  // namespace

// ---------------------------------------------------------------------------
// Cluster metadata

Check ClusterMetadata::check(Validator& validator, std::uint64_t root) {
  constexpr std::string_view kType = "ArchivedClusterMetadata";
  // The first 12 bytes hold word_0 to word_2, which need no check since every bit pattern is a
  // valid number. Seven 16-byte list fields follow, from 12 to 124.
  if (auto c = check_plain_list(validator, root + 12, 4, root, kType, "roots"); !c) return c;
  if (auto c = check_plain_list(validator, root + 28, 4, root, kType, "root_ids"); !c) return c;
  // Every bit pattern of a cluster's numbers is valid.
  if (auto c = check_plain_list(validator, root + 44, sizeof(PackedCluster), root, kType, "clusters"); !c) return c;
  if (auto c = check_plain_list(validator, root + 60, 4, root, kType, "cluster_refs"); !c) return c;
  if (auto c = check_plain_list(validator, root + 76, sizeof(LeafCluster), root, kType, "leaf_clusters"); !c) return c;
  if (auto c = check_plain_list(validator, root + 92, 4, root, kType, "children"); !c) return c;
  return check_plain_list(validator, root + 108, 4, root, kType, "children_offsets");
}

// Needs a payload of at least kRootSize bytes that passed check; a shorter one would wrap the
// subtraction below. The lists are copied out, so the result does not depend on the payload
// afterwards.
ClusterMetadata ClusterMetadata::decode(ByteSpan bytes) {
  const std::uint64_t root = bytes.size() - kRootSize;
  ClusterMetadata metadata;
  metadata.roots = load_plain_list<std::uint32_t>(bytes, root + 12);
  metadata.root_ids = load_plain_list<std::uint32_t>(bytes, root + 28);
  metadata.clusters = load_plain_list<PackedCluster>(bytes, root + 44);
  metadata.cluster_refs = load_plain_list<std::uint32_t>(bytes, root + 60);
  metadata.leaf_clusters = load_plain_list<LeafCluster>(bytes, root + 76);
  metadata.children = load_plain_list<std::uint32_t>(bytes, root + 92);
  metadata.children_offsets = load_plain_list<std::uint32_t>(bytes, root + 108);
  metadata.word_0 = load_u32(bytes, root);
  metadata.word_1 = load_u32(bytes, root + 4);
  metadata.word_2 = load_u32(bytes, root + 8);
  // The fourth word is stored apart from the others, after the seven list fields: 12 + 7 * 16 =
  // 124.
  metadata.word_3 = load_u32(bytes, root + 124);
  return metadata;
}

// ---------------------------------------------------------------------------
// Classification and part slices

std::expected<MeshClass, std::string> classify_mesh(std::string_view lower, const MeshOptions& options) {
  // The first match wins, so water goes ahead of decals, particles and cloth, and a cloth mesh
  // with a decal name becomes a Decal. These are plain prefixes: "waterfall" counts as water too.
  // The name must already be in lower case.
  if (options.water || starts_with_any(lower, {"water", "tavik-water-"})) return MeshClass{MeshType::Water, {}};
  if (starts_with_any(lower, {"decals", "tavik-decals-"})) return MeshClass{MeshType::Decal, {}};
  if (starts_with_any(lower, {"particles_", "tavik-particles-"})) {
    const std::string_view prefix = lower.starts_with("particles_") ? "particles_" : "tavik-particles-";
    const std::string_view rest = lower.substr(prefix.size());
    // Finds the underscore between the two heights. "particles_0.5_2_smoke" leaves "0.5_2_smoke"
    // after the prefix and gives 0.5 and 2, with the rest of the name ignored; "particles_0.5" has
    // no underscore left and is refused.
    const std::size_t split = rest.find('_');
    if (split == std::string_view::npos) {
      return std::unexpected(std::string("blend heights must come in a pair of two ,separated by an underscore"));
    }
    const std::string_view second_and_more = rest.substr(split + 1);
    auto first = parse_height(rest.substr(0, split));
    if (!first) return std::unexpected(std::move(first.error()));
    // The second height runs to the next underscore or, without one, to the end of the name.
    // "particles_1_" leaves it empty, which parse_height refuses.
    auto second = parse_height(second_and_more.substr(0, second_and_more.find('_')));
    if (!second) return std::unexpected(std::move(second.error()));
    return MeshClass{MeshType::Particle, {*first, *second}};
  }
  if (options.cloth) return MeshClass{MeshType::Cloth, {}};
  return MeshClass{MeshType::Default, {}};
}

// The offset is stored in bytes and an index takes 4, while the slice counts in indices: byte
// offset 24 with 2 triangles gives the 6 indices from index 6 on.
std::expected<std::span<const std::uint32_t>, std::string> part_indices(const CpuMeshData& data,
                                                                        const LoddedMeshPart& part) {
  // Bounds the count before it is multiplied by 3, so that a huge stored value cannot wrap to a
  // small product and pass the range check in slice.
  if (part.triangle_count > data.indices.size()) {
    return std::unexpected(
        fmt::format("{} triangles out of range for {} indices", part.triangle_count, data.indices.size()));
  }
  return slice(data.indices, part.index_byte_offset / 4, part.triangle_count * 3);
}

// Vertex ranges are given in elements, not bytes, and one that leaves the list is an error rather
// than being cut short.
std::expected<std::span<const Vec3>, std::string> part_positions(const CpuMeshData& data, const LoddedMeshPart& part) {
  return slice(data.positions, part.first_vertex, part.vertex_count);
}

std::expected<std::span<const std::uint32_t>, std::string> part_tangents(const CpuMeshData& data,
                                                                         const LoddedMeshPart& part) {
  return slice(data.tangents, part.first_vertex, part.vertex_count);
}

std::expected<std::span<const Vec2>, std::string> part_texture_coordinates_0(const CpuMeshData& data,
                                                                             const LoddedMeshPart& part) {
  // Having no texture coordinates is a normal case and gives an empty span. part_tangents makes no
  // such exception: there an empty list fails for a part that has vertices.
  if (data.texture_coordinates_0.empty()) return std::span<const Vec2>();
  return slice(data.texture_coordinates_0, part.first_vertex, part.vertex_count);
}

// A LOD past the end falls back to the last one, but a part number past the LOD's count panics.
// With 3 LODs, asking for LOD 7 uses LOD 2. The reference points into this mesh and lives no
// longer than its part list.
const LoddedMeshPart& StreamedMesh::mesh_part(std::uint64_t part, std::uint64_t lod) const {
  // Without this, size() - 1 on an empty table would wrap and the lookup would read outside it.
  TAVIK_ASSERT(!lod_part_offsets.empty(), "a mesh part was asked of a mesh without LODs");
  const std::uint64_t clamped = std::min<std::uint64_t>(lod, lod_part_offsets.size() - 1);
  if (part >= num_mesh_parts_per_lod[clamped]) tavik_panic("Mesh part for given LOD out of bounds.");
  // Parts of all LODs lie in one list, one LOD after the other. With counts {4, 2} the offsets are
  // {0, 4}, so part 1 of LOD 1 is entry 5.
  return lodded_mesh_parts[lod_part_offsets[clamped] + part];
}

// Looks at the per-part entries, which can be present but empty; the meshlet micromap is not
// considered.
bool StreamedMesh::has_opacity_micromaps() const {
  return std::ranges::any_of(mesh_part_omm, [](const auto& omm) { return omm.has_value(); });
}

// ---------------------------------------------------------------------------
// The archived mesh

Check StreamedMesh::check(Validator& validator, std::uint64_t root) {
  constexpr std::string_view kType = "ArchivedMeshAsset";
  // The root offset is passed as the limit throughout, so the text and list data must lie before
  // the root record. Fields are checked in stored order.
  if (auto c = validator.text(root + at::kName, root); !c) return in_field(c, kType, "name");
  if (auto c = check_options(validator, root + at::kOptions, root); !c) return in_field(c, kType, "options");
  if (auto c = check_buffers(validator, root + at::kBuffers, root); !c) return in_field(c, kType, "mesh_data_buffers");
  if (auto c = check_plain_list(validator, root + at::kMeshPartBuffer, 12, root, kType, "mesh_part_buffer"); !c)
    return c;
  // Each element is a tag byte and a 64-byte bake record, 65 bytes in all, and the record's space
  // is there even when the tag is 0. create_opacity_micromaps steps through the list with the same
  // stride.
  auto omm =
      validator.list(root + at::kMeshPartOmm, 1 + kOmmBakeSize, root, [&](std::uint64_t element, std::uint64_t limit) {
        return check_optional(validator, element,
                              [&](std::uint64_t value) { return check_omm_bake(validator, value, limit); });
      });
  if (!omm) return in_field(std::unexpected(std::move(omm.error())), kType, "mesh_part_omm_bake_data");
  if (auto c = check_plain_list(validator, root + at::kPartsPerLod, 4, root, kType, "num_mesh_parts_per_lod"); !c)
    return c;
  if (auto c = check_plain_list(validator, root + at::kLodScreenSizes, 4, root, kType, "lod_activation_screen_sizes");
      !c) {
    return c;
  }
  if (auto c = check_plain_list(validator, root + at::kLoddedParts, kLoddedPartSize, root, kType, "lodded_mesh_parts");
      !c) {
    return c;
  }
  // The extra words and the bounding box, stored before and after this list, are left out of the
  // check because any bits form a valid integer or float.
  if (auto c = check_plain_list(validator, root + at::kPrimitiveCount, 8, root, kType, "mesh_part_primitive_count");
      !c) {
    return c;
  }
  if (auto c = check_optional(validator, root + at::kClothSimMesh,
                              [&](std::uint64_t value) { return check_cloth_sim_mesh(validator, value, root); });
      !c) {
    return in_field(c, kType, "cloth_sim_mesh");
  }
  // Checks just that the byte list lies within bounds; whether the bytes hold a usable shape is
  // found out in load_physics_shape.
  if (auto c = check_optional(validator, root + at::kPhysicsMesh,
                              [&](std::uint64_t value) {
                                return check_plain_list(validator, value, 1, root, "ArchivedSerdeSerializedPhysicsMesh",
                                                        "bytes");
                              });
      !c) {
    return in_field(c, kType, "physics_mesh");
  }
  if (auto c = check_optional(validator, root + at::kMeshletData,
                              [&](std::uint64_t value) { return check_meshlet_pages(validator, value, root); });
      !c) {
    return in_field(c, kType, "meshlet_data");
  }
  return in_field(check_optional(validator, root + at::kMeshletOmm,
                                 [&](std::uint64_t value) { return check_omm_bake(validator, value, root); }),
                  kType, "meshlet_omm_bake_data");
}

namespace {

// The per-LOD part counts, their offsets into the part list and the largest
// count; fails when the LODs name more parts than the mesh holds. The world
// finds part p of LOD k at record offset(k) + p of the mesh's part records,
// so a mesh with fewer records would hand its last LODs another mesh's.
std::expected<void, std::string> load_lod_tables(ByteSpan bytes, std::uint64_t root, StreamedMesh& mesh) {
  mesh.num_mesh_parts_per_lod = load_plain_list<std::uint32_t>(bytes, root + at::kPartsPerLod);
  mesh.lodded_mesh_parts = load_lodded_parts(bytes, root + at::kLoddedParts);
  // A 64-bit sum of 32-bit counts, so that large stored counts do not wrap and slip under the
  // limits below. Counts {5, 3, 1} give the offsets {0, 5, 8} and a total of 9.
  std::uint64_t part_total = 0;
  for (std::uint32_t count : mesh.num_mesh_parts_per_lod) {
    mesh.lod_part_offsets.push_back(static_cast<std::uint32_t>(part_total));
    part_total += count;
  }
  // mesh_part indexes the part list by offset and number without a bounds check on the list
  // itself; this comparison is what keeps that in range. Parts beyond those the LODs name are
  // accepted.
  if (part_total > mesh.lodded_mesh_parts.size()) {
    return std::unexpected(fmt::format("mesh {}: the LODs name {} mesh parts but the mesh holds {}", mesh.name,
                                       part_total, mesh.lodded_mesh_parts.size()));
  }
  if (const std::uint64_t records = list_count(bytes, root + at::kMeshPartBuffer); part_total > records) {
    return std::unexpected(fmt::format("mesh {}: the LODs name {} mesh parts but the mesh holds {} part records",
                                       mesh.name, part_total, records));
  }
  // ranges::max needs at least one element, so a mesh without LODs gets 0 directly.
  mesh.max_mesh_parts_per_lod = mesh.num_mesh_parts_per_lod.empty() ? 0 : std::ranges::max(mesh.num_mesh_parts_per_lod);
  return {};
}

// Indices name vertices of the whole mesh; one past the last would make every
// pass that follows it read outside the position buffer.
std::expected<void, std::string> check_indices(ByteSpan bytes, std::uint64_t buffers_at, std::string_view name) {
  // Reads the stored list directly, so it works without any CPU copy or buffer having been made.
  // With 100 positions the indices 0 to 99 pass; a mesh with no indices passes even without
  // vertices.
  const tavik_archive::Block indices = tavik_archive::load_list(bytes, buffers_at + kBufferFields[0].offset);
  const std::uint64_t vertices = list_count(bytes, buffers_at + kBufferFields[1].offset);
  for (std::uint64_t i = 0; i < indices.count; ++i) {
    const std::uint32_t vertex = load_u32(bytes, indices.position + 4 * i);
    if (vertex >= vertices) {
      return std::unexpected(
          fmt::format("mesh {}: index {} names vertex {}, past its {} vertices", name, i, vertex, vertices));
    }
  }
  return {};
}

// The collision shape when the toggle and the physics option ask for one and the record has it.
std::expected<std::shared_ptr<const PhysicsTriangleMesh>, std::string> load_physics_shape(ByteSpan bytes,
                                                                                          std::uint64_t root,
                                                                                          const MeshOptions& options) {
  // A null shape is a success here and means the mesh simply has none; an error is returned just
  // when a wanted shape fails to decode, and that refuses the whole mesh.
  if (!kMeshPhysicsShapes.get() || !options.physics || load_u8(bytes, root + at::kPhysicsMesh) == 0) return nullptr;
  // The byte string starts one byte after the offset, behind the option tag.
  auto shape = PhysicsTriangleMesh::decode(tavik_archive::load_byte_string(bytes, root + at::kPhysicsMesh + 1));
  if (!shape) return std::unexpected(fmt::format("called `Result::unwrap()` on an `Err` value: {}", shape.error()));
  return std::move(*shape);
}

// Needs mesh.name to be set already, since the buffer names are built from it.
void create_opacity_micromaps(ByteSpan bytes, std::uint64_t root, const tavik_asset_streamer::LoadSettings& gpu,
                              StreamedMesh& mesh) {
  const tavik_archive::Block parts = tavik_archive::load_list(bytes, root + at::kMeshPartOmm);
  for (std::uint64_t i = 0; i < parts.count; ++i) {
    const std::uint64_t element = parts.position + i * (1 + kOmmBakeSize);
    if (load_u8(bytes, element) == 0) {
      // An empty entry holds the place of a part without a micromap, so position i in
      // mesh_part_omm keeps matching element i of the stored list.
      mesh.mesh_part_omm.emplace_back();
      continue;
    }
    mesh.mesh_part_omm.emplace_back(load_omm(bytes, element + 1, gpu,
                                             fmt::format("OMM Index Buffer - Mesh: {} - Part: {}", mesh.name, i),
                                             fmt::format("OMM Desc Array - Mesh: {} - Part: {}", mesh.name, i),
                                             fmt::format("OMM Array Data - Mesh: {} - Part: {}", mesh.name, i)));
  }
  if (load_u8(bytes, root + at::kMeshletOmm) == 1) {
    mesh.meshlet_omm =
        load_omm(bytes, root + at::kMeshletOmm + 1, gpu, fmt::format("Meshlet OMM Index Buffer - Mesh: {}", mesh.name),
                 fmt::format("Meshlet OMM Desc Array - Mesh: {}", mesh.name),
                 fmt::format("Meshlet OMM Array Data - Mesh: {}", mesh.name));
  }
}

// The fields carried over as they are stored.
void load_plain_fields(ByteSpan bytes, std::uint64_t root, StreamedMesh& mesh) {
  // These lists are copied as raw memory, so MeshPartRecord must stay 12 bytes, the element size
  // StreamedMesh::check used.
  mesh.mesh_part_buffer = load_plain_list<MeshPartRecord>(bytes, root + at::kMeshPartBuffer);
  mesh.lod_activation_screen_sizes = load_plain_list<float>(bytes, root + at::kLodScreenSizes);
  mesh.mesh_part_primitive_count = load_plain_list<std::uint64_t>(bytes, root + at::kPrimitiveCount);
  for (std::size_t i = 0; i < 4; ++i) mesh.extra_words[i] = load_u32(bytes, root + at::kExtraWords + 4 * i);
  for (std::size_t i = 0; i < 3; ++i) {
    // The three minimum floats come first and the three maximum floats follow 12 bytes later:
    // max[1] is read at 279 + 12 + 4 = 295 from the root.
    mesh.bounding_box.min[i] = load_f32(bytes, root + at::kBoundingBox + 4 * i);
    mesh.bounding_box.max[i] = load_f32(bytes, root + at::kBoundingBox + 12 + 4 * i);
  }
  if (load_u8(bytes, root + at::kClothSimMesh) == 1) {
    const std::uint64_t cloth = root + at::kClothSimMesh + 1;
    mesh.cloth_sim_mesh = ClothSimMesh{load_plain_list<Vec3>(bytes, cloth), load_plain_list<Vec2>(bytes, cloth + 16),
                                       load_plain_list<std::uint32_t>(bytes, cloth + 32)};
  }
}

}  // namespace

// Everything that can refuse the mesh runs before its first buffer is made, so
// a refused mesh takes nothing from the budget.
std::expected<void, std::string> StreamedMesh::load(ByteSpan bytes, const Cid& cid,
                                                    tavik_asset_streamer::StreamingContext& context) {
  // Comes first because a mesh cannot be loaded without a device; the settings also decide below
  // which buffers are made.
  auto services = detail::gpu_loading(context);
  if (!services) return std::unexpected(std::move(services.error()));
  const tavik_asset_streamer::LoadSettings& gpu = **services;
  const std::uint64_t root = bytes.size() - kRootSize;

  StreamedMesh mesh;
  // Set before the helpers below run, because classification and their error messages and buffer
  // names use it.
  mesh.name = std::string(tavik_archive::load_text(bytes, root + at::kName));
  mesh.options = load_options(bytes, root + at::kOptions);
  const std::uint64_t meshlet_at = root + at::kMeshletData + 1;
  const bool has_meshlet_data = load_u8(bytes, root + at::kMeshletData) == 1;
  if (has_meshlet_data) {
    // Fetched even when meshlet rendering is off, and a missing or malformed metadata object
    // refuses the mesh.
    auto metadata = fetch_cluster_metadata(context, cas::load_cid(bytes, meshlet_at + cas::kCidSize));
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    mesh.cluster_metadata = std::move(*metadata);
  }
  // Metadata whose word_0 is 0 counts as having no clusters, so such a mesh still gets its classic
  // buffers.
  const bool has_clusters = mesh.cluster_metadata && mesh.cluster_metadata->word_0 != 0;

  const std::string lower = lower_case(mesh.name);
  // Taken from the name, not from the resulting type, so a name that starts this way keeps its
  // classic buffers even if the water option makes the mesh Water.
  const bool is_decal_or_particle =
      starts_with_any(lower, {"decals", "tavik-decals-", "particles_", "tavik-particles-"});
  auto mesh_class = classify_mesh(lower, mesh.options);
  if (!mesh_class) return std::unexpected(std::move(mesh_class.error()));
  mesh.mesh_type = mesh_class->type;
  mesh.particle_blend_heights = mesh_class->particle_blend_heights;
  if (auto tables = load_lod_tables(bytes, root, mesh); !tables) return tables;
  auto physics_shape = load_physics_shape(bytes, root, mesh.options);
  if (!physics_shape) return std::unexpected(std::move(physics_shape.error()));
  mesh.physics_shape = std::move(*physics_shape);

  // All three conditions are needed: a mesh with clusters still gets classic buffers when meshlet
  // rendering is off or when it is a decal or particle mesh.
  const bool skip_classic = has_clusters && gpu.meshlet_rendering && !is_decal_or_particle;
  const std::uint64_t buffers_at = root + at::kBuffers;
  // Must stay ahead of the buffer creation below, and runs even when the classic buffers are
  // skipped, because the CPU copy can still carry these indices.
  if (auto indices = check_indices(bytes, buffers_at, mesh.name); !indices) return indices;
  if (!skip_classic) mesh.buffers = create_classic_buffers(bytes, buffers_at, mesh.name, gpu);
  // Has to follow the line above, which replaces the whole buffers struct and would discard a flag
  // set earlier. It is set for skipped buffers as well.
  mesh.buffers.joints_are_16_bit = load_u8(bytes, buffers_at + kJointsAre16Bit) == 1;
  // Cloth meshes keep their CPU copy whatever the setting says.
  if (gpu.keep_cpu_mesh_data || mesh.options.cloth) mesh.cpu_data = load_cpu_data(bytes, buffers_at);
  load_plain_fields(bytes, root, mesh);
  if (has_meshlet_data && gpu.meshlet_rendering && !is_decal_or_particle) {
    mesh.cluster_pages = cas::load_cid(bytes, meshlet_at);
    // The result is stored as it is, without a test for failure, so a layout that cannot be read
    // does not refuse the mesh. The pages' cid is kept even for metadata without clusters, but
    // then no layout is read.
    if (has_clusters) mesh.cluster_page_layout = read_cluster_page_layout(context, *mesh.cluster_pages);
  }
  create_opacity_micromaps(bytes, root, gpu, mesh);
  // Has to come last: it moves the mesh away, and before this point no return has handed anything
  // to the context under this cid.
  context.loading_asset(cid, std::move(mesh));
  return {};
}

}  // namespace tavik_model_streamer::mesh
