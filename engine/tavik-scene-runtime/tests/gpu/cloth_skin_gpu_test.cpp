// "cloth_skin" on lavapipe against its CPU form: render vertices of two cloths
// bound to curved, then moved, simulation sheets; positions within 1e-5, packed
// normals and tangents within one step of 16 bits per half, handedness in bit
// 0, and the first output copied into the other frame slot.
#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <cstdlib>

#include "tavik_scene_runtime/cloth_pass.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"

namespace tavik_scene_runtime::cloth {
namespace {

namespace api = tavik_render_backend_api;

// An n x n sheet over [0, 1]^2 in x-y, bent along x.
tavik_cloth::ClothSimMesh bent_sheet(std::size_t n, float bend) {
  // Callers pass n of 2 or more, because n - 1 is the divisor for both u and v.
  tavik_cloth::ClothSimMesh mesh;
  for (std::size_t row = 0; row < n; ++row) {
    for (std::size_t column = 0; column < n; ++column) {
      const float u = static_cast<float>(column) / static_cast<float>(n - 1);
      const float v = static_cast<float>(row) / static_cast<float>(n - 1);
      // y falls as v grows, so row 0 is the top edge. With n = 5, row 1 and column 2 give u = 0.5
      // and v = 0.25, hence x = 0.5, y = 0.75 and z = bend * sin(1.5).
      mesh.positions.push_back({u, 1.0F - v, bend * std::sin(3.0F * u)});
      mesh.uvs.push_back({u, v});
    }
  }
  for (std::size_t row = 0; row + 1 < n; ++row) {
    for (std::size_t column = 0; column + 1 < n; ++column) {
      // With n = 5, row 1 and column 2 give a = 7, b = 8, c = 12, d = 13 and the triangles (7, 12,
      // 8) and (8, 12, 13). Both wind counterclockwise seen from +z, so neighbouring faces agree
      // on the side their normals point to.
      const std::size_t a = row * n + column, b = a + 1, c = a + n, d = c + 1;
      mesh.triangles.push_back({a, c, b});
      mesh.triangles.push_back({b, c, d});
    }
  }
  return mesh;
}

// One cloth's simulated state and its GPU buffers.
struct SkinnedCloth {
  // One entry per simulation vertex, in the moved state. The dispatch holds uploaded copies of
  // these vectors, so changing one after make_cloth would give the CPU form different input from
  // the GPU.
  std::vector<glm::vec3> positions, normals, tangents;
  std::vector<std::uint32_t> indices;
  std::vector<tavik_cloth::ClothRenderBinding> bindings;
  bool handedness = false;
  ClothSkinDispatch dispatch;
};

class ClothSkinGpuTest : public tavik_scene_runtime::world::testing::WorldGpuTest {
 protected:
  template <typename T>
  static std::shared_ptr<api::Buffer> upload(const std::string& name, const std::vector<T>& values) {
    // The bytes go up exactly as they lie in memory, so the element type must have the layout the
    // kernel reads.
    return device().create_buffer_with_data(name, {.location = api::MemoryLocation::GpuOnly},
                                            std::as_bytes(std::span(values)));
  }

  static std::shared_ptr<api::Buffer> output(const std::string& name, std::size_t bytes) {
    return device().create_buffer(name, bytes, {.location = api::MemoryLocation::GpuOnly});
  }

  // Binds a fine render sheet (slightly off the surface) to a coarse bent
  // sheet, then moves and bends the coarse sheet further, as a solver would.
  static SkinnedCloth make_cloth(std::size_t render_side, float rest_bend, glm::vec3 shift, bool handedness) {
    const tavik_cloth::ClothSimMesh sim = bent_sheet(5, rest_bend);
    const tavik_cloth::ClothSimMesh render = bent_sheet(render_side, rest_bend);
    std::vector<glm::vec3> render_positions = render.positions;
    for (glm::vec3& p : render_positions) p.z += 0.01F * std::cos(11.0F * p.x + 5.0F * p.y);
    SkinnedCloth cloth;
    // The bindings are built against the rest shape, while the skinning later reads the moved one.
    // Binding to the moved sheet would leave no deformation to test.
    cloth.bindings = sim.build_render_bindings(render_positions, render.uvs, true);
    // The side stays 5, so the rest triangles and uvs still fit these 25 vertices. A rest bend of
    // 0.2 becomes 0.5, and 0.1 becomes 0.3.
    cloth.positions = bent_sheet(5, 2.0F * rest_bend + 0.1F).positions;
    for (glm::vec3& p : cloth.positions) p += shift;
    std::vector<glm::vec3> scratch;
    // Normals come first because the tangent step takes them as input.
    tavik_cloth::compute_vertex_normals(cloth.positions, sim.triangles, cloth.normals, scratch, true);
    accumulate_tangents(cloth.positions, cloth.normals, sim.triangles, std::optional(sim.uvs), cloth.tangents);
    for (const auto& t : sim.triangles) {
      for (const std::size_t v : t) cloth.indices.push_back(static_cast<std::uint32_t>(v));
    }
    cloth.handedness = handedness;
    const std::size_t count = cloth.bindings.size();
    // Each output is sized per render vertex: 12 bytes for a position of three floats, 4 for a
    // packed normal or tangent. The null entry means no copy into another frame slot unless a test
    // sets a target.
    cloth.dispatch = {upload("Cloth Sim Positions", cloth.positions),
                      upload("Cloth Sim Normals", cloth.normals),
                      upload("Cloth Sim Tangents", cloth.tangents),
                      upload("Cloth Sim Indices", cloth.indices),
                      upload("Cloth Skinning Bindings", cloth.bindings),
                      static_cast<std::uint32_t>(count),
                      output("positions 0", count * 12),
                      output("normals", count * 4),
                      output("tangents", count * 4),
                      nullptr,
                      handedness};
    return cloth;
  }
};

// Returns the larger of the two differences between 16-bit halves. They are widened to int so that
// a subtraction can go negative instead of wrapping: 0x00010005 against 0x00030004 gives max(1, 2)
// = 2.
int half_distance(std::uint32_t a, std::uint32_t b) {
  return std::max(std::abs(static_cast<int>(a & 0xFFFFU) - static_cast<int>(b & 0xFFFFU)),
                  std::abs(static_cast<int>(a >> 16) - static_cast<int>(b >> 16)));
}

TEST_F(ClothSkinGpuTest, RenderVerticesMatchTheCpuSkinning) {
  // 100 and 130 render vertices: the second cloth ends inside its third group.
  std::vector<SkinnedCloth> cloths;
  // The sides give 10 * 10 = 100 and 13 * 13 = 169 render vertices. The two cloths also differ in
  // bend, shift and handedness, so mixing up their per-dispatch data would show.
  cloths.push_back(make_cloth(10, 0.2F, {0, 0, 0}, false));
  cloths.push_back(make_cloth(13, 0.1F, {0.5F, -2.0F, 1.0F}, true));
  const auto other_slot = output("positions 1", cloths[1].bindings.size() * 12);
  cloths[1].dispatch.first_upload_target = other_slot;

  // A cloth without render vertices among them records nothing.
  ClothSkinDispatch empty = cloths[0].dispatch;
  // Only the count is zero; the buffers are still those of cloth 0. This entry goes first in the
  // list, so the real cloths must still be recorded after it.
  empty.render_vertex_count = 0;
  empty.first_upload_target = other_slot;
  std::vector<ClothSkinDispatch> dispatches{empty};
  for (const SkinnedCloth& cloth : cloths) dispatches.push_back(cloth.dispatch);
  auto command_buffer = device().graphics_queue()->create_command_buffer();
  record_cloth_skin(*command_buffer, pipelines(), dispatches);
  submit(std::move(command_buffer));

  for (std::size_t c = 0; c < cloths.size(); ++c) {
    const SkinnedCloth& cloth = cloths[c];
    const auto positions = read_back<glm::vec3>(cloth.dispatch.positions);
    const auto normals = read_back<std::uint32_t>(cloth.dispatch.normals);
    const auto tangents = read_back<std::uint32_t>(cloth.dispatch.tangents);
    // Stops the test on a size mismatch, before the loop indexes the read-back by binding.
    ASSERT_EQ(positions.size(), cloth.bindings.size());
    for (std::size_t i = 0; i < cloth.bindings.size(); ++i) {
      const ClothSkinnedVertex expected = skin_render_vertex(cloth.bindings[i], cloth.indices, cloth.positions,
                                                             cloth.normals, cloth.tangents, cloth.handedness);
      EXPECT_LT(glm::distance(positions[i], expected.position), 1e-5F) << "cloth " << c << " vertex " << i;
      EXPECT_LE(half_distance(normals[i], expected.normal), 1) << "cloth " << c << " vertex " << i;
      // Bit 0 is masked out here and checked exactly below. With it cleared both low halves are
      // even, so a limit of 1 lets only the high halves differ.
      EXPECT_LE(half_distance(tangents[i] & ~1U, expected.tangent & ~1U), 1) << "cloth " << c << " vertex " << i;
      EXPECT_EQ(tangents[i] & 1U, cloth.handedness ? 1U : 0U) << "cloth " << c << " vertex " << i;
    }
  }
  // Exact equality holds because the other slot receives a copy of the finished positions, not a
  // second skinning result.
  EXPECT_EQ(read_back<glm::vec3>(other_slot), read_back<glm::vec3>(cloths[1].dispatch.positions));
}

}  // namespace
}  // namespace tavik_scene_runtime::cloth
