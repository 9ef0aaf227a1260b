/*
 * Each writer appends the blocks a record points to, keeps the returned Block values, then fills a
 * fixed-size Record at literal byte offsets and commits it. Where list elements hold lists of
 * their own, the inner blocks of all elements go out first and the elements follow back to back,
 * since a list is one position and a count. The source structs check nothing and their parallel
 * vectors may differ in length, so a test can also describe a record the loaders refuse. The
 * offsets must match those the loaders read, and finishing consumes the Writer, so it comes last.
 */
#pragma once
// Writers of the archived records this library reads, for tests and fuzz seeds:
// each takes a plain description and returns the archive bytes, out-of-line data
// first in field order and the root last, as the cook writes them.
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_content_addressable_storage/cid.hpp"

namespace tavik_model_streamer::testing {

using tavik_archive::Block;
using tavik_archive::Bytes;
using tavik_archive::Record;
using tavik_archive::Writer;

// The low byte goes first whatever the host's byte order: 0x01020304 lands as 04 03 02 01. Going
// through bytes also means `at` needs no alignment, which the packed records rely on.
inline void put_u32(Record& record, std::size_t at, std::uint32_t value) {
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value >> 16),
                                          static_cast<std::uint8_t>(value >> 24)};
  record.put_bytes(at, bytes);
}
// The bits pass through unchanged, so a NaN or a negative zero reaches the archive as the test
// gave it.
inline void put_f32(Record& record, std::size_t at, float value) {
  put_u32(record, at, std::bit_cast<std::uint32_t>(value));
}

// A block of plain little-endian elements (this machine's byte order is the archive's).
template <class T>
Block write_plain(Writer& writer, const std::vector<T>& values) {
  // Elements go out exactly as they lie in memory, so T must have no padding or pointers; the
  // callers here use integers, floats and arrays of them.
  const auto* data = reinterpret_cast<const std::uint8_t*>(values.data());
  // The length is in bytes but the count in elements: two 4x4 float matrices are 128 bytes with a
  // count of 2.
  return writer.write_bytes(tavik_archive::ByteSpan(data, values.size() * sizeof(T)), values.size());
}

// ---------------------------------------------------------------------------
// Camera animations

struct TrackSource {
  // Each key: time, then the values (three for vectors, four for rotations, one for pairs).
  std::vector<std::vector<float>> keys;
  std::uint8_t interpolation = 0;
};

// With the time included, a key is written as 4 floats for translation and scale and as 5 for
// rotation.
struct CameraNodeSource {
  TrackSource translation;
  TrackSource rotation;
  TrackSource scale;
};

struct CameraAnimationSource {
  std::vector<CameraNodeSource> nodes;
  // focal length, f-stop, focus distance.
  std::optional<std::array<TrackSource, 3>> dof;
};

// Brings every key to the same width, because the list has one stride: a short key is padded with
// zeros and a long one cut. A key {1, 2} at width 4 becomes 1, 2, 0, 0.
inline Block write_keys(Writer& writer, const TrackSource& track, std::size_t floats_per_key) {
  std::vector<float> flat;
  for (const auto& key : track.keys) {
    for (std::size_t i = 0; i < floats_per_key; ++i) flat.push_back(i < key.size() ? key[i] : 0.0f);
  }
  const Block block = write_plain(writer, flat);
  // write_plain counted floats, but the archived list counts keys: two rotation keys are ten
  // floats and a count of 2.
  return Block{block.position, track.keys.size()};
}

// Three tracks of `sizes` floats per key: lists at 0, 17 and 34, codes at 16, 33 and 50.
inline std::array<Block, 3> write_tracks(Writer& writer, const std::array<const TrackSource*, 3>& tracks,
                                         const std::array<std::size_t, 3>& sizes) {
  std::array<Block, 3> blocks;
  for (std::size_t i = 0; i < 3; ++i) blocks[i] = write_keys(writer, *tracks[i], sizes[i]);
  return blocks;
}
// Fills 51 bytes from `at`, 17 for each track. The tracks must come in the order given to
// write_tracks, or a code would land beside another track's list. With `at` 17, as in the camera
// root, the second list starts at 34 and its code is at 50.
inline void put_tracks(Record& record, std::size_t at, const std::array<const TrackSource*, 3>& tracks,
                       const std::array<Block, 3>& blocks) {
  for (std::size_t i = 0; i < 3; ++i) {
    record.put_list(at + 17 * i, blocks[i]);
    record.put_u8(at + 17 * i + 16, tracks[i]->interpolation);
  }
}

inline Bytes write_camera_animation(const CameraAnimationSource& source) {
  Writer writer;
  std::vector<std::array<Block, 3>> node_blocks;
  for (const CameraNodeSource& node : source.nodes) {
    node_blocks.push_back(write_tracks(writer, {&node.translation, &node.rotation, &node.scale}, {4, 5, 4}));
  }
  // Taken once the key blocks of all nodes are out, so the node records follow from here at a
  // stride of 51 bytes; a key block between two of them would break the list.
  const std::uint64_t nodes_at = writer.position();
  for (std::size_t i = 0; i < source.nodes.size(); ++i) {
    Record record(writer, 51);
    const CameraNodeSource& node = source.nodes[i];
    put_tracks(record, 0, {&node.translation, &node.rotation, &node.scale}, node_blocks[i]);
    record.commit();
  }
  std::array<Block, 3> dof_blocks{};
  if (source.dof) {
    const auto& dof = *source.dof;
    dof_blocks = write_tracks(writer, {&dof[0], &dof[1], &dof[2]}, {2, 2, 2});
  }
  // 68 bytes: the node list in 0 to 15, the presence byte of the depth-of-field tracks at 16, then
  // three tracks of 17 bytes.
  Record root(writer, 68);
  root.put_list(0, Block{nodes_at, source.nodes.size()});
  if (source.dof) {
    const auto& dof = *source.dof;
    root.put_u8(16, 1);
    put_tracks(root, 17, {&dof[0], &dof[1], &dof[2]}, dof_blocks);
  }
  root.commit();
  return std::move(writer).finish();
}

// ---------------------------------------------------------------------------
// Skeletons and animations

struct SkeletonSource {
  // The loader takes the bone count from this list; the writer does not hold the other two to its
  // length.
  std::vector<std::array<float, 16>> bind_pose;
  std::vector<std::array<float, 16>> ibms;
  // An empty entry is a bone without a parent, which the loader turns into kNoParent.
  std::vector<std::optional<std::uint32_t>> parents;
};

inline Bytes write_skeleton(const SkeletonSource& source) {
  Writer writer;
  const Block bind_pose = write_plain(writer, source.bind_pose);
  const Block ibms = write_plain(writer, source.ibms);
  const std::uint64_t parents_at = writer.position();
  for (const auto& parent : source.parents) {
    Record record(writer, 5);
    // Five bytes with the index unaligned at 1. A missing parent also writes index 0, which is a
    // real bone, so a reader has to test this byte before it uses the index.
    record.put_u8(0, parent ? 1 : 0);
    put_u32(record, 1, parent.value_or(0));
    record.commit();
  }
  Record root(writer, 48);
  root.put_list(0, bind_pose);
  root.put_list(16, ibms);
  root.put_list(32, Block{parents_at, source.parents.size()});
  root.commit();
  return std::move(writer).finish();
}

// Offsets and counts are in elements of the animation's `time_points` and `data`, not in bytes.
// `data_count` covers all keys together, and the loader divides it by `key_count`: 3 rotation keys
// have 12 values.
struct ChannelSource {
  std::uint32_t key_count = 0;
  std::uint32_t time_offset = 0;
  std::uint32_t data_offset = 0;
  std::uint32_t data_count = 0;
  std::uint32_t gpu_param_a = 0;
  std::uint32_t gpu_param_b = 0;
  // Both codes are written as given; StreamedAnimation::check is what tests them.
  std::uint8_t interpolation = 0;
  std::uint8_t output_type = 0;
  std::uint32_t target = 0;
};

struct AnimationSource {
  float duration = 0;
  std::uint32_t shader_constant = 0;
  // Must be at least the largest `target` among the channels, or the load is refused. It also sets
  // the length of the loader's flag table.
  std::uint32_t max_target = 0;
  std::vector<ChannelSource> channels;
  std::vector<float> data;
  std::vector<float> time_points;
};

inline Bytes write_animation(const AnimationSource& source) {
  Writer writer;
  const std::uint64_t channels_at = writer.position();
  for (const ChannelSource& c : source.channels) {
    // Six words fill bytes 0 to 23 and the two codes 24 and 25. The target follows at 26 with no
    // padding, which gives the stride of 30.
    Record record(writer, 30);
    const std::uint32_t words[] = {c.key_count,  c.time_offset, c.data_offset,
                                   c.data_count, c.gpu_param_a, c.gpu_param_b};
    for (std::size_t i = 0; i < 6; ++i) put_u32(record, 4 * i, words[i]);
    record.put_u8(24, c.interpolation);
    record.put_u8(25, c.output_type);
    put_u32(record, 26, c.target);
    record.commit();
  }
  const Block data = write_plain(writer, source.data);
  const Block times = write_plain(writer, source.time_points);
  // 60 bytes: three words, then three 16-byte lists from 12.
  Record root(writer, 60);
  put_f32(root, 0, source.duration);
  put_u32(root, 4, source.shader_constant);
  put_u32(root, 8, source.max_target);
  root.put_list(12, Block{channels_at, source.channels.size()});
  root.put_list(28, data);
  root.put_list(44, times);
  root.commit();
  return std::move(writer).finish();
}

// ---------------------------------------------------------------------------
// Cluster metadata

struct ClusterMetadataSource {
  // The first three words open the root; the last one closes it, behind the lists.
  std::array<std::uint32_t, 4> words{};  // word_0, word_1, word_2, word_3
  std::vector<std::uint32_t> roots;
  std::vector<std::uint32_t> root_ids;
  // 72 bytes each: leading word, bounds centre (three floats), then 56 plain bytes.
  std::vector<std::array<std::uint8_t, 72>> clusters;
  std::vector<std::uint32_t> cluster_refs;
  std::vector<std::array<std::uint32_t, 3>> leaf_clusters;
  std::vector<std::uint32_t> children;
  std::vector<std::uint32_t> children_offsets;
};

inline Bytes write_cluster_metadata(const ClusterMetadataSource& source) {
  Writer writer;
  // A braced list evaluates its elements from left to right, so the blocks reach the archive in
  // the order written here. The same calls as plain function arguments would have no fixed order.
  const Block blocks[] = {write_plain(writer, source.roots),           write_plain(writer, source.root_ids),
                          write_plain(writer, source.clusters),        write_plain(writer, source.cluster_refs),
                          write_plain(writer, source.leaf_clusters),   write_plain(writer, source.children),
                          write_plain(writer, source.children_offsets)};
  Record root(writer, 128);
  // Words 0 to 2 take bytes 0 to 11, the seven lists 12 to 123, and word 3 the last four of the
  // 128.
  for (std::size_t i = 0; i < 3; ++i) put_u32(root, 4 * i, source.words[i]);
  for (std::size_t i = 0; i < 7; ++i) root.put_list(12 + 16 * i, blocks[i]);
  put_u32(root, 124, source.words[3]);
  root.commit();
  return std::move(writer).finish();
}

// ---------------------------------------------------------------------------
// Meshes

struct OmmSource {
  std::vector<std::uint32_t> indices;
  std::vector<std::uint64_t> descriptors;
  std::vector<std::uint8_t> data;
  std::vector<std::array<std::uint32_t, 3>> histogram;
};

struct LoddedPartSource {
  std::uint32_t first_vertex = 0;
  std::uint32_t index_byte_offset = 0;
  std::uint32_t part_word = 0;
  std::array<std::uint8_t, 24> part_block{};
  std::uint64_t triangle_count = 0;
  std::uint64_t vertex_count = 0;
};

// `bulk` and `meta` go into the mesh record as cids alone; the writer does not store the objects
// they name.
struct MeshletSource {
  tavik_content_addressable_storage::Cid bulk;
  tavik_content_addressable_storage::Cid meta;
  std::uint64_t extra_u64 = 0;
  std::uint32_t extra_u32 = 0;
  std::vector<std::uint32_t> roots;
};

struct MeshSource {
  std::string name;
  bool physics = false;
  bool decal = false;
  bool water = false;
  bool cloth = false;
  std::uint8_t extra_byte = 0;
  std::optional<std::string> cloth_sim_mesh_name;
  std::vector<std::uint32_t> indices;
  std::vector<std::array<float, 3>> positions;
  std::vector<std::uint32_t> normals;
  std::vector<std::uint32_t> tangents;
  std::vector<std::array<float, 2>> texture_coordinates_0;
  std::vector<std::array<float, 2>> texture_coordinates_1;
  std::vector<std::uint32_t> joints;
  // Sets a flag byte and nothing else: `joints` is written as 32-bit words either way, so the
  // caller packs it to suit.
  bool joints_are_16_bit = false;
  std::vector<std::uint32_t> weights;
  std::vector<std::array<std::uint32_t, 3>> mesh_part_buffer;
  std::vector<std::optional<OmmSource>> mesh_part_omm;
  std::vector<std::uint32_t> num_mesh_parts_per_lod;
  std::vector<float> lod_activation_screen_sizes;
  std::vector<LoddedPartSource> lodded_mesh_parts;
  std::array<std::uint32_t, 4> extra_words{};
  std::vector<std::uint64_t> mesh_part_primitive_count;
  std::array<float, 6> bounding_box{};
  struct Cloth {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::uint32_t> indices;
  };
  std::optional<Cloth> cloth_sim_mesh;
  // An empty vector is still written as present, with a count of 0, and so differs from nullopt.
  std::optional<std::vector<std::uint8_t>> physics_mesh;
  std::optional<MeshletSource> meshlet_data;
  std::optional<OmmSource> meshlet_omm;
};

inline std::array<Block, 4> write_omm_blocks(Writer& writer, const OmmSource& omm) {
  return {write_plain(writer, omm.indices), write_plain(writer, omm.descriptors), write_plain(writer, omm.data),
          write_plain(writer, omm.histogram)};
}
// Takes 64 bytes from `at`. The presence byte in front belongs to the caller: byte 0 of a part
// record, byte 464 of the mesh root.
inline void put_omm(Record& record, std::size_t at, const std::array<Block, 4>& blocks) {
  for (std::size_t i = 0; i < 4; ++i) record.put_list(at + 16 * i, blocks[i]);
}

inline Bytes write_mesh(const MeshSource& source) {
  namespace cas = tavik_content_addressable_storage;
  Writer writer;
  // Both names are prepared ahead of the buffers because their fields come before them in the
  // root.
  const tavik_archive::PreparedText name = writer.prepare_text(source.name);
  std::optional<tavik_archive::PreparedText> cloth_name;
  if (source.cloth_sim_mesh_name) cloth_name = writer.prepare_text(*source.cloth_sim_mesh_name);
  const Block buffers[] = {write_plain(writer, source.indices),
                           write_plain(writer, source.positions),
                           write_plain(writer, source.normals),
                           write_plain(writer, source.tangents),
                           write_plain(writer, source.texture_coordinates_0),
                           write_plain(writer, source.texture_coordinates_1),
                           write_plain(writer, source.joints),
                           write_plain(writer, source.weights)};
  const Block part_buffer = write_plain(writer, source.mesh_part_buffer);
  std::vector<std::array<Block, 4>> omm_blocks;
  // A part without this data still adds an entry, so that `omm_blocks[i]` belongs to part i when
  // the 65-byte records are written.
  for (const auto& omm : source.mesh_part_omm)
    omm_blocks.push_back(omm ? write_omm_blocks(writer, *omm) : std::array<Block, 4>{});
  const std::uint64_t omm_at = writer.position();
  for (std::size_t i = 0; i < source.mesh_part_omm.size(); ++i) {
    Record record(writer, 65);
    if (source.mesh_part_omm[i]) {
      record.put_u8(0, 1);
      put_omm(record, 1, omm_blocks[i]);
    }
    record.commit();
  }
  const Block parts_per_lod = write_plain(writer, source.num_mesh_parts_per_lod);
  const Block screen_sizes = write_plain(writer, source.lod_activation_screen_sizes);
  const std::uint64_t lodded_at = writer.position();
  // The two 64-bit counts sit at 36 and 44, straight after the 24-byte block, so the 52-byte
  // record is packed and they are not 8-byte aligned.
  for (const LoddedPartSource& part : source.lodded_mesh_parts) {
    Record record(writer, 52);
    put_u32(record, 0, part.first_vertex);
    put_u32(record, 4, part.index_byte_offset);
    put_u32(record, 8, part.part_word);
    record.put_bytes(12, part.part_block);
    record.put_u64(36, part.triangle_count);
    record.put_u64(44, part.vertex_count);
    record.commit();
  }
  const Block primitive_count = write_plain(writer, source.mesh_part_primitive_count);
  std::array<Block, 3> cloth{};
  if (source.cloth_sim_mesh) {
    cloth = {write_plain(writer, source.cloth_sim_mesh->positions), write_plain(writer, source.cloth_sim_mesh->uvs),
             write_plain(writer, source.cloth_sim_mesh->indices)};
  }
  Block physics{};
  if (source.physics_mesh) physics = write_plain(writer, *source.physics_mesh);
  Block meshlet_roots{};
  if (source.meshlet_data) meshlet_roots = write_plain(writer, source.meshlet_data->roots);
  std::array<Block, 4> meshlet_omm{};
  if (source.meshlet_omm) meshlet_omm = write_omm_blocks(writer, *source.meshlet_omm);

  // Optional parts keep their place whether present or not, so no later offset shifts: cloth takes
  // 303 to 351, physics 352 to 368, meshlets 369 to 463 and their OMM lists 464 to 528.
  Record root(writer, 529);
  root.put_text(0, name);
  const bool flags[] = {source.physics, source.decal, source.water, source.cloth};
  for (std::size_t i = 0; i < 4; ++i) root.put_u8(16 + i, flags[i] ? 1 : 0);
  root.put_u8(20, source.extra_byte);
  if (cloth_name) {
    root.put_u8(21, 1);
    root.put_text(22, *cloth_name);
  }
  // Relative to 38. Joints at 96 and weights at 113 are 17 apart, not 16, because the joint width
  // flag lies between them at 112. The weights list ends at 38 + 129 = 167, where the part buffer
  // starts.
  constexpr std::size_t kBufferOffsets[] = {0, 16, 32, 48, 64, 80, 96, 113};
  for (std::size_t i = 0; i < 8; ++i) root.put_list(38 + kBufferOffsets[i], buffers[i]);
  root.put_u8(38 + 112, source.joints_are_16_bit ? 1 : 0);
  root.put_list(167, part_buffer);
  root.put_list(183, Block{omm_at, source.mesh_part_omm.size()});
  root.put_list(199, parts_per_lod);
  root.put_list(215, screen_sizes);
  root.put_list(231, Block{lodded_at, source.lodded_mesh_parts.size()});
  for (std::size_t i = 0; i < 4; ++i) put_u32(root, 247 + 4 * i, source.extra_words[i]);
  root.put_list(263, primitive_count);
  for (std::size_t i = 0; i < 6; ++i) put_f32(root, 279 + 4 * i, source.bounding_box[i]);
  if (source.cloth_sim_mesh) {
    root.put_u8(303, 1);
    for (std::size_t i = 0; i < 3; ++i) root.put_list(304 + 16 * i, cloth[i]);
  }
  if (source.physics_mesh) {
    root.put_u8(352, 1);
    root.put_list(353, physics);
  }
  if (source.meshlet_data) {
    root.put_u8(369, 1);
    // The two cids stand side by side, then come the 64-bit word at 436, the 32-bit word at 444
    // and the list of roots at 448, which ends where the next presence byte sits, at 464.
    cas::put_cid(root, 370, source.meshlet_data->bulk);
    cas::put_cid(root, 370 + cas::kCidSize, source.meshlet_data->meta);
    root.put_u64(370 + 66, source.meshlet_data->extra_u64);
    put_u32(root, 370 + 74, source.meshlet_data->extra_u32);
    root.put_list(370 + 78, meshlet_roots);
  }
  if (source.meshlet_omm) {
    root.put_u8(464, 1);
    put_omm(root, 465, meshlet_omm);
  }
  root.commit();
  return std::move(writer).finish();
}

}  // namespace tavik_model_streamer::testing
