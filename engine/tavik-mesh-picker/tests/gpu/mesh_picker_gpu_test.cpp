// Picks answered by the cooked queries on lavapipe: from a visibility buffer
// whose texels the test writes, and by ray against placed triangles whose
// instances carry their node, as the world's do. Each request runs one frame;
// the next frame's update applies the answer.
#include <gtest/gtest.h>

#include "tavik_mesh_picker/mesh_picker.hpp"
#include "tavik_mesh_picker/testing/two_triangle_scene.hpp"
#include "tavik_mesh_picker/testing/world_geometry.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_mesh_picker {
namespace {

namespace api = rg::gpu_testing::api;
using testing::NodeTriangleWorld;
using testing::TwoTriangleScene;

constexpr std::uint32_t kGrid = 8;

struct Expected {
  std::uint32_t part;
  std::uint32_t instance;
};

class MeshPickerGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // An 8 × 8 R32Uint texture from one word per texel.
  std::shared_ptr<api::Texture> uint_texture(const char* name, const std::array<std::uint32_t, kGrid * kGrid>& words) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R32Uint;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = kGrid;
    desc.height = kGrid;
    std::vector<std::byte> bytes(desc.size_in_bytes(), std::byte{0});
    for (std::uint32_t y = 0; y < kGrid; ++y) std::memcpy(&bytes[y * 256], &words[y * kGrid], kGrid * 4);
    return device().create_texture_with_data(name, desc, bytes);
  }
  // Two "triangles" of the visibility buffer: instance 3 part 7 in the upper
  // left, instance 5 part 9 in the lower right; sky elsewhere.
  void make_visibility_fixture() {
    std::array<std::uint32_t, kGrid * kGrid> instances{};
    std::array<std::uint32_t, kGrid * kGrid> parts{};
    for (std::uint32_t y = 0; y < kGrid; ++y) {
      for (std::uint32_t x = 0; x < kGrid; ++x) {
        if (x + y < 4) {
          instances[y * kGrid + x] = 3 + 1;
          parts[y * kGrid + x] = 7;
        } else if (x + y > 11) {
          instances[y * kGrid + x] = 5 + 1;
          parts[y * kGrid + x] = 9;
        }
      }
    }
    instance_ids_ = uint_texture("instance ids", instances);
    part_ids_ = uint_texture("part ids", parts);
  }

  void frame_with_source(MeshPicker& picker, MeshSelection& selection, PickOutcome& outcome, bool traced) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphBuffer geometry_buffer = graph.create_buffer_from_bytes(
        "geometry", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage, std::vector<std::byte>(16));
    const GeometryBindings geometry{0, [&](rg::PassBuilder pass) {
                                      return std::move(pass)
                                          .read(geometry_buffer)
                                          .read(geometry_buffer)
                                          .read(geometry_buffer)
                                          .read(geometry_buffer)
                                          .bind_empty_n(4);
                                    }};
    if (traced) {
      const rg::MutRenderGraphHandle top_level = graph.import_top_level(top_level_);
      const TracedPickSource source{testing::world_geometry(graph, node_part_offsets_), &top_level,
                                    [&](rg::PassBuilder pass) { return std::move(pass).read(geometry_buffer); }, kGrid,
                                    kGrid};
      outcome =
          picker.update(selection, graph, shaders(), source, TwoTriangleScene::kClipToWorld, TwoTriangleScene::kEye);
    } else {
      const rg::RenderGraphTexture instances = graph.import_texture(instance_ids_);
      const rg::RenderGraphTexture parts = graph.import_texture(part_ids_);
      outcome = picker.update(selection, graph, shaders(), RasterPickSource{geometry, &instances, &parts}, {}, {});
    }
    run(rg::compile(std::move(graph)));
  }

  // Asks for the pixel's centre (or `uv` as given) and runs two frames: the query, then its answer.
  PickOutcome pick(std::array<float, 2> uv, bool traced) {
    MeshPicker picker;
    MeshSelection selection;
    PickOutcome outcome;
    picker.pending_request = uv;
    frame_with_source(picker, selection, outcome, traced);
    EXPECT_EQ(outcome, PickOutcome(NoAnswer{}));
    frame_with_source(picker, selection, outcome, traced);
    EXPECT_TRUE(picker.readbacks().empty());
    if (const auto* hit = std::get_if<Hit>(&outcome)) {
      EXPECT_EQ(selection.current, SelectionState(PickedMesh{hit->info}));
    } else {
      EXPECT_EQ(selection.current, SelectionState(NothingSelected{}));
    }
    return outcome;
  }
  static std::array<float, 2> centre(std::uint32_t x, std::uint32_t y) {
    return {(float(x) + 0.5f) / kGrid, (float(y) + 0.5f) / kGrid};
  }
  static void expect_outcome(const PickOutcome& outcome, std::optional<Expected> expected, const std::string& label) {
    if (!expected) {
      EXPECT_EQ(outcome, PickOutcome(Missed{})) << label;
      return;
    }
    const auto* hit = std::get_if<Hit>(&outcome);
    ASSERT_NE(hit, nullptr) << label;
    EXPECT_EQ(hit->info.mesh_part(), expected->part) << label;
    EXPECT_EQ(hit->info.mesh_instance(), expected->instance) << label;
  }

  std::shared_ptr<api::Texture> instance_ids_;
  std::shared_ptr<api::Texture> part_ids_;
  // What a traced pick runs against: the top level and the nodes' part offsets (none: the slot is empty).
  std::shared_ptr<api::TopLevelAccelerationStructure> top_level_;
  std::optional<std::vector<std::uint32_t>> node_part_offsets_;
};

TEST_F(MeshPickerGpuTest, TheVisibilityBufferGivesThePartAndInstanceUnderTheCursor) {
  make_visibility_fixture();
  const struct {
    std::array<float, 2> uv;
    std::optional<Expected> expected;
  } cases[] = {
      {centre(0, 0), Expected{7, 3}},
      {centre(1, 2), Expected{7, 3}},
      {centre(7, 7), Expected{9, 5}},
      {centre(6, 7), Expected{9, 5}},
      {centre(4, 3), std::nullopt},
      {centre(7, 0), std::nullopt},
      // Outside the view: a miss, although the nearest edge pixel shows a mesh.
      {{-0.05f, 0.01f}, std::nullopt},
      {{1.2f, 0.99f}, std::nullopt},
      {{0.99f, 1.0f}, std::nullopt},
  };
  for (const auto& row : cases) {
    const PickOutcome outcome = pick(row.uv, false);
    expect_outcome(outcome, row.expected, fmt::format("({}, {})", row.uv[0], row.uv[1]));
    if (const auto* hit = std::get_if<Hit>(&outcome)) {
      EXPECT_EQ(hit->info.words[2], cursor_pixel(row.uv[0], kGrid));
      EXPECT_EQ(hit->info.words[3], cursor_pixel(row.uv[1], kGrid));
    }
  }
}

TEST_F(MeshPickerGpuTest, ARayGivesThePartAndInstanceOfEachTriangleAndMissesTheSky) {
  ASSERT_TRUE(device().capabilities().supports_inline_ray_tracing) << "lavapipe traces rays inline";
  const TwoTriangleScene scene(devices_->at(0));
  top_level_ = scene.top_level();
  node_part_offsets_ = TwoTriangleScene::node_part_offsets();
  for (std::uint32_t y = 0; y < kGrid; ++y) {
    for (std::uint32_t x = 0; x < kGrid; ++x) {
      const auto clip = TwoTriangleScene::clip_of(x, y, kGrid, kGrid);
      std::optional<Expected> expected;
      if (const auto instance = TwoTriangleScene::covered_instance(clip[0], clip[1])) {
        expected = Expected{TwoTriangleScene::kParts[*instance], *instance};
      }
      const PickOutcome outcome = pick(centre(x, y), true);
      expect_outcome(outcome, expected, fmt::format("pixel ({}, {})", x, y));
      if (const auto* hit = std::get_if<Hit>(&outcome)) {
        EXPECT_EQ(hit->info.words[4], 0u);  // the only primitive
        float distance = 0;
        std::memcpy(&distance, &hit->info.words[5], 4);
        EXPECT_NEAR(distance, std::sqrt(clip[0] * clip[0] + clip[1] * clip[1] + 4.0f), 1e-4f);
      }
    }
  }
  expect_outcome(pick({1.5f, 0.5f}, true), std::nullopt, "outside the view");
}

// The world's instance carries node 2, whose first part the node part offsets
// hold; nodes 0 and 1 show nothing. A query that took the custom index for the
// part would name part 2. A node the offsets do not reach names no part. The
// record's word 6 names the node whatever the instance's place.
TEST_F(MeshPickerGpuTest, ARayAgainstTheWorldNamesTheFirstPartOfTheInstancesNode) {
  ASSERT_TRUE(device().capabilities().supports_inline_ray_tracing) << "lavapipe traces rays inline";
  const NodeTriangleWorld world(device());
  top_level_ = world.built.tlas;
  const auto clip = TwoTriangleScene::clip_of(4, 4, kGrid, kGrid);
  ASSERT_TRUE(NodeTriangleWorld::covers(clip[0], clip[1]));
  const struct {
    const char* label;
    std::optional<std::vector<std::uint32_t>> offsets;
    std::uint32_t part;
  } cases[] = {
      {"the world's offsets", NodeTriangleWorld::node_part_offsets(), NodeTriangleWorld::kPart},
      {"offsets that end before node 2", std::vector<std::uint32_t>{5, 5}, kNone},
      {"no offset buffer", std::nullopt, kNone},
  };
  for (const auto& row : cases) {
    node_part_offsets_ = row.offsets;
    const PickOutcome outcome = pick(centre(4, 4), true);
    expect_outcome(outcome, Expected{row.part, 0}, row.label);
    // The record names the node too, which the instance's place in the top level does not.
    if (const auto* hit = std::get_if<Hit>(&outcome)) {
      EXPECT_EQ(hit->info.words[6], NodeTriangleWorld::kNode) << row.label;
    }
  }
  node_part_offsets_ = NodeTriangleWorld::node_part_offsets();
  expect_outcome(pick(centre(0, 0), true), std::nullopt, "beside the triangle");
}

// Two pickers (say, two views) each issue their query into the same graph:
// independent passes that share a group, each with its own answer.
TEST_F(MeshPickerGpuTest, TwoQueriesInOneGraphEachGetTheirOwnAnswer) {
  make_visibility_fixture();
  const struct {
    std::array<float, 2> uv;
    std::optional<Expected> expected;
  } queries[] = {{centre(0, 0), Expected{7, 3}}, {centre(7, 7), Expected{9, 5}}};
  std::array<MeshPicker, 2> pickers;
  std::array<MeshSelection, 2> selections;
  const GeometryBindings unused{0, {}};
  for (std::size_t i = 0; i < pickers.size(); ++i) pickers[i].pending_request = queries[i].uv;
  rg::RenderGraph graph = new_graph();
  const rg::RenderGraphTexture instances = graph.import_texture(instance_ids_);
  const rg::RenderGraphTexture parts = graph.import_texture(part_ids_);
  const rg::RenderGraphBuffer geometry_buffer = graph.create_buffer_from_bytes(
      "geometry", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage, std::vector<std::byte>(16));
  const GeometryBindings geometry{
      0, [&](rg::PassBuilder pass) { return std::move(pass).read(geometry_buffer).bind_empty_n(7); }};
  for (std::size_t i = 0; i < pickers.size(); ++i) {
    EXPECT_EQ(
        pickers[i].update(selections[i], graph, shaders(), RasterPickSource{geometry, &instances, &parts}, {}, {}),
        PickOutcome(NoAnswer{}));
  }
  rg::CompiledRenderGraph compiled = rg::compile(std::move(graph));
  ASSERT_FALSE(compiled.pass_groups.empty());
  EXPECT_EQ(compiled.pass_groups.front().passes.size(), 2u) << "the two queries share a group";
  run(std::move(compiled));

  rg::RenderGraph next = new_graph();
  const rg::RenderGraphTexture next_instances = next.import_texture(instance_ids_);
  const rg::RenderGraphTexture next_parts = next.import_texture(part_ids_);
  for (std::size_t i = 0; i < pickers.size(); ++i) {
    const PickOutcome outcome = pickers[i].update(selections[i], next, shaders(),
                                                  RasterPickSource{unused, &next_instances, &next_parts}, {}, {});
    expect_outcome(outcome, queries[i].expected, fmt::format("query {}", i));
    EXPECT_TRUE(pickers[i].readbacks().empty());
  }
  store_.emplace(std::move(next.store()));
}

TEST_F(MeshPickerGpuTest, TwoAnswersArrivingInOneFrameAreAppliedInOrderAndTheLastDecides) {
  make_visibility_fixture();
  const struct {
    std::array<float, 2> first;
    std::array<float, 2> second;
    std::optional<Expected> expected;
  } cases[] = {
      {centre(0, 0), centre(4, 3), std::nullopt},
      {centre(4, 3), centre(7, 7), Expected{9, 5}},
  };
  for (const auto& row : cases) {
    MeshPicker picker;
    MeshSelection selection;
    auto queue = device().graphics_queue();
    // Two frames recorded before either is submitted: the second frame's
    // update finds the first answer not yet arrived and issues its own query.
    std::vector<std::pair<rg::RenderGraphFenceSignal, std::unique_ptr<api::CommandBuffer>>> recorded;
    for (const auto& uv : {row.first, row.second}) {
      rg::RenderGraph graph = new_graph();
      const rg::RenderGraphTexture instances = graph.import_texture(instance_ids_);
      const rg::RenderGraphTexture parts = graph.import_texture(part_ids_);
      const rg::RenderGraphBuffer geometry_buffer = graph.create_buffer_from_bytes(
          "geometry", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage, std::vector<std::byte>(16));
      const GeometryBindings geometry{
          0, [&](rg::PassBuilder pass) { return std::move(pass).read(geometry_buffer).bind_empty_n(7); }};
      picker.pending_request = uv;
      EXPECT_EQ(picker.update(selection, graph, shaders(), RasterPickSource{geometry, &instances, &parts}, {}, {}),
                PickOutcome(NoAnswer{}));
      auto command_buffer = queue->create_command_buffer();
      rg::ExecutionResult result = rg::compile(std::move(graph)).execute(device(), *command_buffer);
      recorded.emplace_back(result.signal, std::move(command_buffer));
      store_.emplace(std::move(result.executed).release_store());
    }
    EXPECT_EQ(picker.readbacks().size(), 2u);
    for (auto& [signal, command_buffer] : recorded) {
      std::vector<std::unique_ptr<api::CommandBuffer>> list;
      list.push_back(std::move(command_buffer));
      rg::CompiledRenderGraph::submit(signal, std::move(list), *queue, {})->wait();
    }

    selection.current = OtherSelection{77};
    rg::RenderGraph next = new_graph();
    const rg::RenderGraphTexture instances = next.import_texture(instance_ids_);
    const rg::RenderGraphTexture parts = next.import_texture(part_ids_);
    const GeometryBindings unused{0, {}};
    const PickOutcome outcome =
        picker.update(selection, next, shaders(), RasterPickSource{unused, &instances, &parts}, {}, {});
    store_.emplace(std::move(next.store()));
    expect_outcome(outcome, row.expected, "second answer");
    EXPECT_TRUE(picker.readbacks().empty());
    EXPECT_EQ(selection.previous, SelectionState(OtherSelection{77}));
  }
}

}  // namespace
}  // namespace tavik_mesh_picker
