#pragma once
// Meshes streamed onto the GPU. `StreamedMesh` is built from an archived mesh
// record: GPU buffers for the classic indexed path (made within the frame's
// byte budget), optional CPU copies, per-LOD part tables, opacity-micromap data,
// the cloth simulation mesh, an optional Bullet triangle-mesh collision shape,
// and, for cluster rendering, the mesh's cluster metadata and the id of its
// bulk cluster pages. Loads run on a streaming thread; a mesh that cannot be
// built ends its load failed with the reason. The finished record is immutable
// and read from any thread through its store.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_model_api/cluster_pages.hpp"
#include "tavik_model_streamer/model_streamer.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"

class btBvhTriangleMeshShape;

namespace tavik_model_streamer::mesh {

using tavik_asset_streamer::Cid;

// Whether meshes with the physics option get their collision shape
// (1cec13decffd7e51, retail true). Read at each load.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kMeshPhysicsShapes;

using Vec2 = std::array<float, 2>;

struct Aabb {
  Vec3 min{};
  Vec3 max{};
  bool operator==(const Aabb&) const = default;
};

// ---------------------------------------------------------------------------
// Cluster metadata: the cluster hierarchy of a mesh cooked for cluster
// rendering, a separate object of the content store named by the mesh. Its
// numbers are carried unchanged for the cluster world.

struct ClusterHeader {
  std::uint32_t leading = 0;
  Vec3 bounds_center{};
  std::array<std::uint8_t, 8> rest{};
  bool operator==(const ClusterHeader&) const = default;
};

struct PackedCluster {
  ClusterHeader header;
  std::array<std::uint8_t, 48> blocks{};
  bool operator==(const PackedCluster&) const = default;
};
static_assert(sizeof(PackedCluster) == 72);

struct LeafCluster {
  std::array<std::uint32_t, 3> words{};
  bool operator==(const LeafCluster&) const = default;
};

struct ClusterMetadata {
  // Archived root size.
  static constexpr std::size_t kRootSize = 128;

  static tavik_archive::Check check(tavik_archive::Validator& validator, std::uint64_t root);
  // From a checked archive.
  static ClusterMetadata decode(tavik_archive::ByteSpan archive);

  // Non-zero when the mesh has clusters to draw.
  std::uint32_t word_0 = 0;
  std::uint32_t word_1 = 0;
  std::uint32_t word_2 = 0;
  std::vector<std::uint32_t> roots;
  std::vector<std::uint32_t> root_ids;
  std::vector<PackedCluster> clusters;
  std::vector<std::uint32_t> cluster_refs;
  std::vector<LeafCluster> leaf_clusters;
  std::vector<std::uint32_t> children;
  std::vector<std::uint32_t> children_offsets;
  std::uint32_t word_3 = 0;
  bool operator==(const ClusterMetadata&) const = default;
};

// ---------------------------------------------------------------------------
// Collision shapes. The cooker writes a triangle mesh as: vertex count and
// triangle count (u32 each), the positions (three f32 per vertex), then the
// indices (three u32 per triangle), little-endian with nothing between.

std::vector<std::uint8_t> encode_physics_mesh(std::span<const Vec3> positions, std::span<const std::uint32_t> indices);

// A Bullet BVH triangle mesh owning the arrays it refers to.
class PhysicsTriangleMesh {
 public:
  // Refuses sizes that do not match the counts, an empty mesh, an index
  // outside the vertices and a position that is not finite.
  static std::expected<std::shared_ptr<const PhysicsTriangleMesh>, std::string> decode(tavik_archive::ByteSpan bytes);
  ~PhysicsTriangleMesh();
  PhysicsTriangleMesh(const PhysicsTriangleMesh&) = delete;
  PhysicsTriangleMesh& operator=(const PhysicsTriangleMesh&) = delete;

  // Bullet takes shapes by non-const pointer even for queries and collision
  // objects; nothing here changes the shape.
  btBvhTriangleMeshShape& shape() const;
  std::span<const float> vertices() const { return vertices_; }
  std::span<const int> indices() const { return indices_; }

 private:
  struct Bullet;
  PhysicsTriangleMesh() = default;
  std::vector<float> vertices_;
  std::vector<int> indices_;
  std::unique_ptr<Bullet> bullet_;
};

// ---------------------------------------------------------------------------
// The mesh.

// Three words per part, carried unchanged.
struct MeshPartRecord {
  std::array<std::uint32_t, 3> words{};
  bool operator==(const MeshPartRecord&) const = default;
};

// One part of one LOD: its indices are the `triangle_count` x 3 entries from
// entry `index_byte_offset` / 4, its vertices the `vertex_count` from `first_vertex`.
struct LoddedMeshPart {
  std::uint32_t first_vertex = 0;
  std::uint32_t index_byte_offset = 0;
  std::uint32_t part_word = 0;
  std::array<std::uint8_t, 24> part_block{};
  std::uint64_t triangle_count = 0;
  std::uint64_t vertex_count = 0;
  bool operator==(const LoddedMeshPart&) const = default;
};
static_assert(sizeof(LoddedMeshPart) == 56);

// Usage counts as the graphics APIs define them.
struct OmmHistogramEntry {
  std::uint32_t count = 0;
  std::uint32_t subdivision_level = 0;
  std::uint32_t format = 0;
  bool operator==(const OmmHistogramEntry&) const = default;
};

struct OpacityMicromap {
  std::vector<OmmHistogramEntry> histogram;
  std::shared_ptr<tavik_render_backend_api::Buffer> index_buffer;
  std::shared_ptr<tavik_render_backend_api::Buffer> desc_buffer;
  std::shared_ptr<tavik_render_backend_api::Buffer> data_buffer;
};

enum class MeshType : std::uint32_t { Default = 0, Decal = 1, Particle = 2, Water = 3, Cloth = 4 };

struct MeshOptions {
  std::optional<std::string> cloth_sim_mesh;
  bool physics = false;
  bool decal = false;
  bool water = false;
  bool cloth = false;
  std::uint8_t extra_byte = 0;
};

struct CpuMeshData {
  std::vector<std::uint32_t> indices;
  std::vector<Vec3> positions;
  std::vector<std::uint32_t> normals;
  std::vector<std::uint32_t> tangents;
  std::vector<Vec2> texture_coordinates_0;
  std::vector<Vec2> texture_coordinates_1;
  std::vector<std::uint32_t> joints;
  std::vector<std::uint32_t> weights;
};

struct ClothSimMesh {
  std::vector<Vec3> positions;
  std::vector<Vec2> uvs;
  std::vector<std::uint32_t> indices;
};

// Absent when the mesh draws through the cluster path, or (texture
// coordinates, joints, weights) when the array is empty.
struct MeshBuffers {
  std::shared_ptr<tavik_render_backend_api::Buffer> index;
  std::shared_ptr<tavik_render_backend_api::Buffer> positions;
  std::shared_ptr<tavik_render_backend_api::Buffer> normals;
  std::shared_ptr<tavik_render_backend_api::Buffer> tangents;
  std::shared_ptr<tavik_render_backend_api::Buffer> texture_coordinates_0;
  std::shared_ptr<tavik_render_backend_api::Buffer> texture_coordinates_1;
  std::shared_ptr<tavik_render_backend_api::Buffer> joints;
  std::shared_ptr<tavik_render_backend_api::Buffer> weights;
  bool joints_are_16_bit = false;
};

struct StreamedMesh {
  static constexpr std::string_view kTypePath = "tavik_model_streamer::mesh::StreamedMesh";
  static constexpr std::size_t kRootSize = 529;

  static tavik_archive::Check check(tavik_archive::Validator& validator, std::uint64_t root);
  static std::expected<void, std::string> load(tavik_archive::ByteSpan archive, const Cid& cid,
                                               tavik_asset_streamer::StreamingContext& context);

  // The record of `part` in `lod`, the LOD clamped to the last one; stops with
  // "Mesh part for given LOD out of bounds." when the LOD has no such part.
  const LoddedMeshPart& mesh_part(std::uint64_t part, std::uint64_t lod) const;
  bool has_opacity_micromaps() const;

  std::string name;
  std::vector<MeshPartRecord> mesh_part_buffer;
  std::vector<std::optional<OpacityMicromap>> mesh_part_omm;
  // Exclusive prefix sums of `num_mesh_parts_per_lod`.
  std::vector<std::uint32_t> lod_part_offsets;
  std::vector<std::uint32_t> num_mesh_parts_per_lod;
  std::vector<float> lod_activation_screen_sizes;
  std::vector<LoddedMeshPart> lodded_mesh_parts;
  std::vector<std::uint64_t> mesh_part_primitive_count;
  MeshOptions options;
  std::optional<CpuMeshData> cpu_data;
  std::optional<ClothSimMesh> cloth_sim_mesh;
  std::optional<ClusterMetadata> cluster_metadata;
  std::optional<OpacityMicromap> meshlet_omm;
  MeshBuffers buffers;
  std::array<std::uint32_t, 4> extra_words{};
  Aabb bounding_box;
  std::shared_ptr<const PhysicsTriangleMesh> physics_shape;
  MeshType mesh_type = MeshType::Default;
  // Zero unless the mesh is a particle mesh.
  std::array<float, 2> particle_blend_heights{};
  std::uint32_t max_mesh_parts_per_lod = 0;
  std::optional<Cid> cluster_pages;
  // Read with `cluster_pages` on the loading thread: where the packed pages
  // lie in that object and the clusters' descriptors, or why the object
  // cannot stream (a store cooked in an earlier format); the mesh still loads.
  std::optional<std::expected<tavik_model_api::ClusterPages, std::string>> cluster_page_layout;
};

// The type a mesh's lower-cased name and options give it, with the particle
// blend heights parsed from names like "particles_0.5_2"; fails when a particle
// name does not carry two numbers.
struct MeshClass {
  MeshType type = MeshType::Default;
  std::array<float, 2> particle_blend_heights{};
};
std::expected<MeshClass, std::string> classify_mesh(std::string_view lower_name, const MeshOptions& options);

// Slices of the CPU copy that one part covers; an error when the part reaches
// past the arrays.
std::expected<std::span<const std::uint32_t>, std::string> part_indices(const CpuMeshData& data,
                                                                        const LoddedMeshPart& part);
std::expected<std::span<const Vec3>, std::string> part_positions(const CpuMeshData& data, const LoddedMeshPart& part);
std::expected<std::span<const std::uint32_t>, std::string> part_tangents(const CpuMeshData& data,
                                                                         const LoddedMeshPart& part);
// Empty when the mesh has no first texture coordinates.
std::expected<std::span<const Vec2>, std::string> part_texture_coordinates_0(const CpuMeshData& data,
                                                                             const LoddedMeshPart& part);

}  // namespace tavik_model_streamer::mesh
