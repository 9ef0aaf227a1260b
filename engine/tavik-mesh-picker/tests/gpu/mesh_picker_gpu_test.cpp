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
#include "tavik_visibility_buffer/vbuffer_layout.hpp"

namespace tavik_mesh_picker {
namespace {

namespace api = rg::gpu_testing::api;
namespace vb = tavik_visibility_buffer;
using testing::NodeTriangleWorld;
using testing::TwoTriangleScene;

constexpr std::uint32_t kGrid = 8;

struct Expected {
  std::uint32_t part;
  std::uint32_t instance;
};

class MeshPickerGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // An 8 × 8 texture of `format` from one texel of `Texel` per pixel.
  template <class Texel>
  std::shared_ptr<api::Texture> texture(const char* name, api::TextureFormat format,
                                        const std::array<Texel, kGrid * kGrid>& texels) {
    api::TextureCreateDesc desc;
    desc.format = format;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = kGrid;
    desc.height = kGrid;
    std::vector<std::byte> bytes(desc.size_in_bytes(), std::byte{0});
    for (std::uint32_t y = 0; y < kGrid; ++y) {
      std::memcpy(&bytes[y * 256], &texels[y * kGrid], kGrid * sizeof(Texel));
    }
    return device().create_texture_with_data(name, desc, bytes);
  }
  // Two surfaces of the visibility buffer: node 3 part 7 (triangle 11, depth
  // 0.25) in the upper left, node 5 part 9 (triangle 4, depth 0.75) in the
  // lower right; sky elsewhere, its texels cleared.
  void make_visibility_fixture() {
    std::array<vb::VbufferChannels, kGrid * kGrid> texels{};
    std::array<float, kGrid * kGrid> depths{};
    for (std::uint32_t y = 0; y < kGrid; ++y) {
      for (std::uint32_t x = 0; x < kGrid; ++x) {
        if (x + y < 4) {
          texels[y * kGrid + x] = vb::encode_texel({.node = 3, .mesh_part = 7, .triangle = 11});
          depths[y * kGrid + x] = 0.25f;
        } else if (x + y > 11) {
          texels[y * kGrid + x] = vb::encode_texel({.node = 5, .mesh_part = 9, .triangle = 4});
          depths[y * kGrid + x] = 0.75f;
        }
      }
    }
    visibility_ = texture("Visibility buffer indices", api::TextureFormat::R16g16b16a16Uint, texels);
    depth_ =
        texture("Depth Target", api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat), depths);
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
      const rg::RenderGraphTexture visibility = graph.import_texture(visibility_);
      const rg::RenderGraphTexture depth = graph.import_texture(depth_);
      outcome = picker.update(selection, graph, shaders(), RasterPickSource{geometry, &visibility, &depth}, {}, {});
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

  std::shared_ptr<api::Texture> visibility_;
  std::shared_ptr<api::Texture> depth_;
  // What a traced pick runs against: the top level and the nodes' part offsets (none: the slot is empty).
  std::shared_ptr<api::TopLevelAccelerationStructure> top_level_;
  std::optional<std::vector<std::uint32_t>> node_part_offsets_;
};

// The record names the texel's node as its instance and in word 6 (where
// the program reads the picked node), with its part, triangle and depth.
TEST_F(MeshPickerGpuTest, TheVisibilityBufferGivesTheNodeAndPartUnderTheCursor) {
  make_visibility_fixture();
  struct Surface {
    std::uint32_t triangle;
    float depth;
  };
  constexpr Surface kUpperLeft{11, 0.25f}, kLowerRight{4, 0.75f};
  const struct {
    std::array<float, 2> uv;
    std::optional<Expected> expected;
    Surface surface;
  } cases[] = {
      {centre(0, 0), Expected{7, 3}, kUpperLeft},
      {centre(1, 2), Expected{7, 3}, kUpperLeft},
      {centre(7, 7), Expected{9, 5}, kLowerRight},
      {centre(6, 7), Expected{9, 5}, kLowerRight},
      {centre(4, 3), std::nullopt, {}},
      {centre(7, 0), std::nullopt, {}},
      // Outside the view: a miss, although the nearest edge pixel shows a mesh.
      {{-0.05f, 0.01f}, std::nullopt, {}},
      {{1.2f, 0.99f}, std::nullopt, {}},
      {{0.99f, 1.0f}, std::nullopt, {}},
  };
  for (const auto& row : cases) {
    const std::string label = fmt::format("({}, {})", row.uv[0], row.uv[1]);
    const PickOutcome outcome = pick(row.uv, false);
    expect_outcome(outcome, row.expected, label);
    if (const auto* hit = std::get_if<Hit>(&outcome)) {
      EXPECT_EQ(hit->info.words[2], cursor_pixel(row.uv[0], kGrid)) << label;
      EXPECT_EQ(hit->info.words[3], cursor_pixel(row.uv[1], kGrid)) << label;
      EXPECT_EQ(hit->info.words[4], row.surface.triangle) << label;
      float depth = 0;
      std::memcpy(&depth, &hit->info.words[5], 4);
      EXPECT_EQ(depth, row.surface.depth) << label;
      EXPECT_EQ(hit->info.words[6], row.expected->instance) << label;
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
  const rg::RenderGraphTexture visibility = graph.import_texture(visibility_);
  const rg::RenderGraphTexture depth = graph.import_texture(depth_);
  const rg::RenderGraphBuffer geometry_buffer = graph.create_buffer_from_bytes(
      "geometry", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage, std::vector<std::byte>(16));
  const GeometryBindings geometry{
      0, [&](rg::PassBuilder pass) { return std::move(pass).read(geometry_buffer).bind_empty_n(7); }};
  for (std::size_t i = 0; i < pickers.size(); ++i) {
    EXPECT_EQ(
        pickers[i].update(selections[i], graph, shaders(), RasterPickSource{geometry, &visibility, &depth}, {}, {}),
        PickOutcome(NoAnswer{}));
  }
  rg::CompiledRenderGraph compiled = rg::compile(std::move(graph));
  ASSERT_FALSE(compiled.pass_groups.empty());
  EXPECT_EQ(compiled.pass_groups.front().passes.size(), 2u) << "the two queries share a group";
  run(std::move(compiled));

  rg::RenderGraph next = new_graph();
  const rg::RenderGraphTexture next_visibility = next.import_texture(visibility_);
  const rg::RenderGraphTexture next_depth = next.import_texture(depth_);
  for (std::size_t i = 0; i < pickers.size(); ++i) {
    const PickOutcome outcome = pickers[i].update(selections[i], next, shaders(),
                                                  RasterPickSource{unused, &next_visibility, &next_depth}, {}, {});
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
      const rg::RenderGraphTexture visibility = graph.import_texture(visibility_);
      const rg::RenderGraphTexture depth = graph.import_texture(depth_);
      const rg::RenderGraphBuffer geometry_buffer = graph.create_buffer_from_bytes(
          "geometry", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage, std::vector<std::byte>(16));
      const GeometryBindings geometry{
          0, [&](rg::PassBuilder pass) { return std::move(pass).read(geometry_buffer).bind_empty_n(7); }};
      picker.pending_request = uv;
      EXPECT_EQ(picker.update(selection, graph, shaders(), RasterPickSource{geometry, &visibility, &depth}, {}, {}),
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
    const rg::RenderGraphTexture visibility = next.import_texture(visibility_);
    const rg::RenderGraphTexture depth = next.import_texture(depth_);
    const GeometryBindings unused{0, {}};
    const PickOutcome outcome =
        picker.update(selection, next, shaders(), RasterPickSource{unused, &visibility, &depth}, {}, {});
    store_.emplace(std::move(next.store()));
    expect_outcome(outcome, row.expected, "second answer");
    EXPECT_TRUE(picker.readbacks().empty());
    EXPECT_EQ(selection.previous, SelectionState(OtherSelection{77}));
  }
}

}  // namespace
}  // namespace tavik_mesh_picker
