// What a mesh is taken for by name and options, its part tables and slices,
// cluster metadata, collision shapes, and what the archive check refuses.
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <btBulletCollisionCommon.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavik_model_streamer/mesh.hpp"
#include "tavik_model_streamer/testing/archive_writers.hpp"

namespace tavik_model_streamer::mesh {
namespace {

using ::testing::HasSubstr;

TEST(MeshClass, ByNameAndOptions) {
  const MeshOptions none;
  MeshOptions water;
  water.water = true;
  MeshOptions cloth;
  cloth.cloth = true;
  // The rows pin which input wins. The water option turns "decals_road" from Decal into Water,
  // while a particle name keeps its type even with the cloth option set. Rows of other types
  // expect both heights to be zero. The options are held by reference, so the three objects above
  // must outlive the table.
  const struct {
    std::string_view lower_name;
    const MeshOptions& options;
    MeshType type;
    std::array<float, 2> heights;
  } cases[] = {
      {"rock", none, MeshType::Default, {}},
      {"decals_road", none, MeshType::Decal, {}},
      {"tavik-decals-moss", none, MeshType::Decal, {}},
      {"decals_road", water, MeshType::Water, {}},
      {"water_lake", none, MeshType::Water, {}},
      {"tavik-water-sea", none, MeshType::Water, {}},
      {"particles_0.5_2", none, MeshType::Particle, {0.5f, 2}},
      {"tavik-particles-1_3_x", none, MeshType::Particle, {1, 3}},
      {"particles_1_2", cloth, MeshType::Particle, {1, 2}},
      {"particles_-1e1_+2.5", none, MeshType::Particle, {-10, 2.5f}},
      {"flag", cloth, MeshType::Cloth, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.lower_name);
    auto found = classify_mesh(row.lower_name, row.options);
    // Stops here on failure, because the next lines dereference the result. The streamed error is
    // evaluated only when the assertion fails, so it isn't read from a result that holds a value.
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->type, row.type);
    EXPECT_EQ(found->particle_blend_heights, row.heights);
  }
}

TEST(MeshClass, ParticleNamesWithoutTwoHeightsFail) {
  // One number alone gets the message about pairs, but a trailing underscore counts as a second,
  // empty height and gets the parse error for empty text. "1_2x" shows that the whole piece must
  // parse, not just its leading digits.
  const struct {
    std::string_view lower_name;
    std::string_view message;
  } cases[] = {
      {"particles_7", "blend heights must come in a pair of two ,separated by an underscore"},
      {"particles_1.5_", "called `Result::unwrap()` on an `Err` value: ParseFloatError { kind: Empty }"},
      {"particles_a_1", "called `Result::unwrap()` on an `Err` value: ParseFloatError { kind: Invalid }"},
      {"particles_1_2x", "called `Result::unwrap()` on an `Err` value: ParseFloatError { kind: Invalid }"},
      {"particles_+-1_2", "called `Result::unwrap()` on an `Err` value: ParseFloatError { kind: Invalid }"},
  };
  for (const auto& row : cases) {
    auto found = classify_mesh(row.lower_name, MeshOptions{});
    ASSERT_FALSE(found.has_value()) << row.lower_name;
    // Compares the full text, so any change of wording in these messages breaks the test.
    EXPECT_EQ(found.error(), row.message) << row.lower_name;
  }
}

// Three LODs of 2, 1 and 3 parts; part i of the whole list has first_vertex i.
StreamedMesh three_lod_mesh() {
  StreamedMesh mesh;
  mesh.num_mesh_parts_per_lod = {2, 1, 3};
  // Each offset is the sum of the part counts before it: 0, then 2, then 2 + 1 = 3. Counts and
  // offsets must be changed together, along with the total of 6 parts below.
  mesh.lod_part_offsets = {0, 2, 3};
  for (std::uint32_t i = 0; i < 6; ++i) mesh.lodded_mesh_parts.push_back(LoddedMeshPart{.first_vertex = i});
  return mesh;
}

TEST(MeshParts, LodIsClampedAndPartChecked) {
  const StreamedMesh mesh = three_lod_mesh();
  // A part is found at the offset of its LOD plus its own number, so part 2 of LOD 2 is 3 + 2 = 5.
  // LOD 99 is clamped to the last one, LOD 2, whose part 0 is number 3 in the list.
  const struct {
    std::uint64_t part;
    std::uint64_t lod;
    std::uint32_t first_vertex;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {2, 2, 5}, {0, 99, 3}};
  for (const auto& row : cases) {
    EXPECT_EQ(mesh.mesh_part(row.part, row.lod).first_vertex, row.first_vertex) << row.part << " of LOD " << row.lod;
  }
  // LOD 1 has a single part. Offset 2 + 1 would still land inside the list, on the first part of
  // LOD 2, so the check has to use the count of the LOD and not the list size.
  EXPECT_DEATH(mesh.mesh_part(1, 1), "Mesh part for given LOD out of bounds.");
  // The part is checked against the clamped LOD: LOD 2 has parts 0 to 2, so 3 is refused.
  EXPECT_DEATH(mesh.mesh_part(3, 99), "Mesh part for given LOD out of bounds.");
}

TEST(MeshParts, SlicesOfTheCpuCopy) {
  CpuMeshData data;
  data.indices = {0, 1, 2, 2, 1, 3, 3, 1, 4};
  data.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}};
  data.tangents = {10, 11, 12, 13, 14};
  // The index offset is in bytes: 12 bytes are three 32-bit indices, which skips the first
  // triangle. The two triangles then take the six indices left, and the vertices run from 1 to 4.
  const LoddedMeshPart second{.first_vertex = 1, .index_byte_offset = 12, .triangle_count = 2, .vertex_count = 4};

  const auto indices = part_indices(data, second);
  ASSERT_TRUE(indices.has_value());
  // The indices come back as stored; first_vertex is not subtracted from them.
  EXPECT_EQ(std::vector(indices->begin(), indices->end()), (std::vector<std::uint32_t>{2, 1, 3, 3, 1, 4}));
  const auto tangents = part_tangents(data, second);
  ASSERT_TRUE(tangents.has_value());
  EXPECT_EQ(std::vector(tangents->begin(), tangents->end()), (std::vector<std::uint32_t>{11, 12, 13, 14}));
  // A failed slice falls back to an empty span, so it shows up as size 0 instead of a bad
  // dereference.
  EXPECT_EQ(part_positions(data, second).value_or(std::span<const Vec3>{}).size(), 4u);
  const auto no_coordinates = part_texture_coordinates_0(data, second);
  // A stream the mesh doesn't have is no error: the slice succeeds and is empty, even though the
  // part has four vertices.
  ASSERT_TRUE(no_coordinates.has_value());
  EXPECT_TRUE(no_coordinates->empty());

  // The first row ends at vertex 2 + 4 = 6 of 5. The second starts at index 24 / 4 = 6 and needs
  // six more, where only nine exist. The last two have counts so large that plain 64-bit
  // arithmetic on them would wrap around.
  const LoddedMeshPart past_end[] = {
      {.first_vertex = 2, .vertex_count = 4},
      {.index_byte_offset = 24, .triangle_count = 2},
      {.triangle_count = std::numeric_limits<std::uint64_t>::max()},
      {.first_vertex = 0xFFFFFFFF, .vertex_count = std::numeric_limits<std::uint64_t>::max()},
  };
  for (const LoddedMeshPart& part : past_end) {
    // A row breaks either its index range or its vertex range, so it is enough that one of the two
    // slices fails.
    EXPECT_FALSE(part_indices(data, part).has_value() && part_positions(data, part).has_value());
  }
  // Unlike an empty stream, one that is present but too short is refused: the part ends at vertex
  // 5 and only 3 coordinates exist.
  data.texture_coordinates_0.resize(3);
  EXPECT_FALSE(part_texture_coordinates_0(data, second).has_value());
}

TEST(MeshParts, OpacityMicromapsPresent) {
  StreamedMesh mesh;
  EXPECT_FALSE(mesh.has_opacity_micromaps());
  mesh.mesh_part_omm.resize(3);
  // Three entries without a value still count as no micromaps; what matters is whether some entry
  // is filled, not the length of the list.
  EXPECT_FALSE(mesh.has_opacity_micromaps());
  mesh.mesh_part_omm[1] = OpacityMicromap{};
  EXPECT_TRUE(mesh.has_opacity_micromaps());
}

// Finds the root first and checks the fields from there, passing on the error of whichever step
// fails.
tavik_archive::Check check_metadata(const tavik_archive::Bytes& bytes) {
  tavik_archive::Validator validator(bytes, tavik_archive::CheckLevel::Full);
  auto root = validator.root(ClusterMetadata::kRootSize);
  if (!root) return std::unexpected(root.error());
  return ClusterMetadata::check(validator, *root);
}

TEST(ClusterMetadataArchive, DecodesEveryField) {
  testing::ClusterMetadataSource source;
  source.words = {0, 7, 8, 9};
  source.roots = {1, 2};
  source.root_ids = {3};
  std::array<std::uint8_t, 72> cluster{};
  // Each byte holds its own position, so a decoded byte tells where it was read from. The center
  // then overwrites bytes 4 to 15.
  for (std::size_t i = 0; i < cluster.size(); ++i) cluster[i] = static_cast<std::uint8_t>(i);
  const float center[] = {1.5f, -2, 3};
  std::memcpy(cluster.data() + 4, center, sizeof center);
  // Two equal clusters let the checks below read the second one, which fails if the step between
  // clusters is wrong.
  source.clusters = {cluster, cluster};
  source.cluster_refs = {0x100, 0x101};
  source.leaf_clusters = {{4, 5, 6}};
  source.children = {1};
  source.children_offsets = {0, 1};
  const tavik_archive::Bytes bytes = testing::write_cluster_metadata(source);
  // Decoding comes only after the check has passed, so a refused archive ends the test here.
  ASSERT_TRUE(check_metadata(bytes).has_value());

  const ClusterMetadata metadata = ClusterMetadata::decode(bytes);
  EXPECT_EQ(metadata.word_0, 0u);
  EXPECT_EQ(metadata.word_1, 7u);
  EXPECT_EQ(metadata.word_3, 9u);
  EXPECT_EQ(metadata.roots, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(metadata.root_ids, (std::vector<std::uint32_t>{3}));
  ASSERT_EQ(metadata.clusters.size(), 2u);
  EXPECT_EQ(metadata.clusters[1].header.bounds_center, (Vec3{1.5f, -2, 3}));
  // The value 71 is the last of the 72 bytes, which puts the start of the blocks at 71 - 47 = 24,
  // right after the header.
  EXPECT_EQ(metadata.clusters[1].blocks[47], 71);
  EXPECT_EQ(metadata.cluster_refs, (std::vector<std::uint32_t>{0x100, 0x101}));
  EXPECT_EQ(metadata.leaf_clusters, (std::vector<LeafCluster>{{{4, 5, 6}}}));
  EXPECT_EQ(metadata.children_offsets, (std::vector<std::uint32_t>{0, 1}));

  const tavik_archive::Bytes empty = testing::write_cluster_metadata({});
  ASSERT_TRUE(check_metadata(empty).has_value());
  EXPECT_EQ(ClusterMetadata::decode(empty), ClusterMetadata{});
}

TEST(ClusterMetadataArchive, ClustersPastTheEndFail) {
  testing::ClusterMetadataSource source;
  source.clusters.resize(2);
  tavik_archive::Bytes bytes = testing::write_cluster_metadata(source);
  // The root is the last thing in the archive, so its fields are addressed back from the end.
  const std::uint64_t count_at = bytes.size() - ClusterMetadata::kRootSize + 44 + 8;
  // Raises the count from 2 to 200 while the data stays the same. At 72 bytes each, 200 clusters
  // would need 14400 bytes, far more than were written.
  bytes[count_at] = 200;
  const auto checked = check_metadata(bytes);
  ASSERT_FALSE(checked.has_value());
  EXPECT_THAT(checked.error().text(), HasSubstr("ArchivedClusterMetadata.clusters"));
}

TEST(PhysicsMesh, RoundTripIntoBullet) {
  // Four corners of a 4 by 4 square at height 0, cut into two triangles that share a diagonal.
  const std::vector<Vec3> positions{{0, 0, 0}, {4, 0, 0}, {0, 0, 4}, {4, 0, 4}};
  const std::vector<std::uint32_t> indices{0, 1, 2, 2, 1, 3};
  auto mesh = PhysicsTriangleMesh::decode(encode_physics_mesh(positions, indices));
  ASSERT_TRUE(mesh.has_value()) << mesh.error();
  EXPECT_EQ((*mesh)->indices().size(), 6u);
  // The vertices are a flat list of floats, so element 3 is the x of the second vertex.
  EXPECT_EQ((*mesh)->vertices()[3], 4.0f);
  btVector3 min;
  btVector3 max;
  (*mesh)->shape().getAabb(btTransform::getIdentity(), min, max);
  // The tolerance leaves room for the collision margin that Bullet adds around the shape.
  EXPECT_NEAR(min.x(), 0, 0.1);
  EXPECT_NEAR(max.x(), 4, 0.1);
  EXPECT_NEAR(max.z(), 4, 0.1);

  // A ray straight down through the square hits it at y = 0.
  struct Hit : btTriangleRaycastCallback {
    using btTriangleRaycastCallback::btTriangleRaycastCallback;
    btScalar reportHit(const btVector3&, btScalar fraction, int, int) override {
      hit = fraction;
      // Bullet takes the returned value as the new limit, so a later triangle is reported only if
      // it is hit nearer to the start.
      return fraction;
    }
    // A real fraction lies between 0 and 1, so -1 left in place means that nothing was hit.
    btScalar hit = -1;
  } ray(btVector3(1, 5, 3), btVector3(1, -5, 3));
  (*mesh)->shape().performRaycast(&ray, btVector3(1, 5, 3), btVector3(1, -5, 3));
  // The ray goes from y = 5 to y = -5 and meets the square after 5 of 10 units. Both triangles lie
  // at y = 0, so it doesn't matter which of them reports the hit.
  EXPECT_NEAR(ray.hit, 0.5, 1e-5);
}

TEST(PhysicsMesh, RefusesBrokenForms) {
  const std::vector<Vec3> triangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  auto good = encode_physics_mesh(triangle, std::vector<std::uint32_t>{0, 1, 2});
  auto truncated = good;
  // The full form is 8 header bytes, 3 vertices of 12 bytes and 3 indices of 4, together 56; one
  // byte less gives the 55 in the message.
  truncated.pop_back();
  // The encoder writes the index as given, and it is decode() that refuses it: three vertices
  // allow only 0 to 2.
  auto bad_index = encode_physics_mesh(triangle, std::vector<std::uint32_t>{0, 1, 3});
  auto nan_vertex = encode_physics_mesh(std::vector<Vec3>{{0, 0, 0}, {1, std::nanf(""), 0}, {0, 1, 0}},
                                        std::vector<std::uint32_t>{0, 1, 2});
  auto huge_counts = good;
  // Fills the whole header, so both 32-bit counts become 4294967295. The size they call for
  // doesn't fit in 32 bits.
  std::fill_n(huge_counts.begin(), 8, 0xFF);
  const struct {
    const char* label;
    std::vector<std::uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"short header", {1, 0, 0}, "shorter than its 8-byte header"},
      {"truncated", truncated, "takes 56 bytes, not 55"},
      {"counts past the bytes", huge_counts, "4294967295 vertices and 4294967295 triangles"},
      {"no triangles", encode_physics_mesh(triangle, {}), "at least one triangle"},
      {"index past the vertices", bad_index, "names vertex 3 of 3"},
      {"NaN vertex", nan_vertex, "vertex 1 is not finite"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    auto mesh = PhysicsTriangleMesh::decode(row.bytes);
    ASSERT_FALSE(mesh.has_value());
    EXPECT_THAT(mesh.error(), HasSubstr(row.message));
  }
}

TEST(MeshArchive, CheckNamesTheBrokenField) {
  testing::MeshSource source;
  source.name = "a mesh with a name longer than sixteen bytes";
  source.indices = {0, 1, 2};
  source.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // The optional parts are filled in from here on, so that the archive holds their tags and
  // contents for the rows below to damage. The first mesh part has no micromap and the second has
  // one.
  source.mesh_part_omm = {std::nullopt, testing::OmmSource{{0}, {1}, {2, 3}, {{1, 2, 3}}}};
  source.cloth_sim_mesh = testing::MeshSource::Cloth{};
  source.physics_mesh = std::vector<std::uint8_t>{1, 2, 3};
  source.meshlet_data = testing::MeshletSource{};
  source.meshlet_omm = testing::OmmSource{};
  const tavik_archive::Bytes good = testing::write_mesh(source);
  const std::uint64_t root = good.size() - StreamedMesh::kRootSize;
  // The entries of this list lie outside the root, so their position is read from the archive
  // instead of being a fixed offset from the root.
  const tavik_archive::Block omm = tavik_archive::load_list(good, root + 183);
  // Each row changes one byte and lists the names the error must contain. Several rows expect both
  // the inner field and the one that holds it, so the error has to keep the path to the damage.
  // The offsets follow the archived layout and must move with it.
  const struct {
    const char* label;
    std::uint64_t at;
    std::uint8_t value;
    std::vector<std::string> parts;
  } cases[] = {
      {"physics option 2", root + 16, 2, {"ArchivedMeshOptions.physics", "ArchivedMeshAsset.options"}},
      {"joints flag 2", root + 38 + 112, 2, {"joints_are_16_bit", "mesh_data_buffers"}},
      {"index buffer count", root + 38 + 8, 0x7F, {"ArchivedMeshDataBuffersAsset.index_buffer"}},
      {"part micromap tag 2", omm.position + 65, 2, {"mesh_part_omm_bake_data"}},
      {"cloth mesh tag 3", root + 303, 3, {"cloth_sim_mesh"}},
      {"physics mesh tag 2", root + 352, 2, {"physics_mesh"}},
      {"meshlet codec 9", root + 370 + 33, 9, {"ArchivedMeshletPages.meta", "meshlet_data"}},
      {"meshlet micromap tag 2", root + 464, 2, {"meshlet_omm_bake_data"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    // A fresh copy for each row keeps the damage of one from hiding that of the next.
    tavik_archive::Bytes bytes = good;
    bytes[row.at] = row.value;
    tavik_archive::Validator validator(bytes, tavik_archive::CheckLevel::Full);
    const auto checked = StreamedMesh::check(validator, root);
    ASSERT_FALSE(checked.has_value());
    for (const std::string& part : row.parts) EXPECT_THAT(checked.error().text(), HasSubstr(part));
  }
  // The untouched archive has to pass, which shows that the refusals above come from the changed
  // byte and not from the source.
  tavik_archive::Validator validator(good, tavik_archive::CheckLevel::Full);
  const auto checked = StreamedMesh::check(validator, root);
  EXPECT_TRUE(checked.has_value()) << checked.error().text();
}

}  // namespace
}  // namespace tavik_model_streamer::mesh
