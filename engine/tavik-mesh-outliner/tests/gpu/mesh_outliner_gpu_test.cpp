// The outline on lavapipe with the cooked passes: a square mask against a
// CPU distance reference for several widths, the traced selection of placed
// triangles whose instances carry their node, as the world's do, the
// selection from a visibility buffer's nodes and parts, and the raster
// selection of one drawn triangle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "tavik_mesh_outliner/mesh_outliner.hpp"
#include "tavik_mesh_picker/testing/two_triangle_scene.hpp"
#include "tavik_mesh_picker/testing/world_geometry.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"

namespace tavik_mesh_outliner {
namespace {

namespace api = rg::gpu_testing::api;
using tavik_mesh_picker::testing::NodeTriangleWorld;
using tavik_mesh_picker::testing::TwoTriangleScene;
using Rgba = std::array<std::uint8_t, 4>;

// Every image here is kSize × kSize, which makes 4 × 4 dispatch groups. The test shapes are placed
// for this size.
constexpr std::uint32_t kSize = 32;
// One flat colour, different from the outline colours used below, so any pixel that differs from
// it was drawn by the merge.
constexpr Rgba kFrame{40, 80, 120, 255};
// The default outline colour 0xFFEE0B split into bytes, red from the highest, with an opaque
// alpha.
constexpr Rgba kYellow{0xFF, 0xEE, 0x0B, 255};

using Mask = std::vector<bool>;  // row by row, kSize × kSize

// Squared distance from each pixel to the nearest selected pixel (none: no selection).
std::vector<std::optional<std::uint32_t>> distances_to(const Mask& mask) {
  // Compares every pixel with every selected one instead of jumping, so it shares no method with
  // the passes it checks. Selected pixels get 0; an empty mask leaves every entry without a value.
  std::vector<std::optional<std::uint32_t>> distances(kSize * kSize);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      for (std::uint32_t sy = 0; sy < kSize; ++sy) {
        for (std::uint32_t sx = 0; sx < kSize; ++sx) {
          if (!mask[sy * kSize + sx]) continue;
          // Signed, because the difference of two unsigned coordinates would wrap: x = 9 against
          // sx = 12 gives −3, and 9 once squared.
          const int dx = int(x) - int(sx);
          const int dy = int(y) - int(sy);
          const auto d = static_cast<std::uint32_t>(dx * dx + dy * dy);
          auto& best = distances[y * kSize + x];
          if (!best || d < *best) best = d;
        }
      }
    }
  }
  return distances;
}

// The frame with the ring of pixels at most `width` from the mask in `colour`.
std::vector<Rgba> reference_outline(const Mask& mask, std::uint32_t width, Rgba colour) {
  const auto distances = distances_to(mask);
  std::vector<Rgba> image(kSize * kSize, kFrame);
  for (std::size_t i = 0; i < image.size(); ++i) {
    // Both sides are squared, which keeps the test in whole numbers. At width 3 a pixel 3 across
    // (9) is in the ring and one 3 across and 1 down (10) is not. Selected pixels keep the frame
    // colour, and so does every pixel when the mask is empty.
    if (!mask[i] && distances[i] && *distances[i] <= width * width) image[i] = colour;
  }
  return image;
}

// Shared by all the tests here: makes the input textures, runs a graph and compares the result
// with the reference. Tests may change the toggles freely, since they are put back after each one.
class MeshOutlinerGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // The toggles are globals that outlive a test, so a width left at 2 would change the next test
  // that relies on the default.
  void TearDown() override {
    kOutlineWidth.set(8);
    kOutlineColour.set(0xFFEE0B);
    GpuFrameTest::TearDown();
  }
  // Calls `texel` with the x and y of a pixel and takes that pixel's raw bytes. Their number must
  // fit the format: 4 for the frame, 1 for a mask, 8 for a visibility buffer.
  std::shared_ptr<api::Texture> texture(
      const char* name, api::TextureFormat format,
      const std::function<std::vector<std::uint8_t>(std::uint32_t, std::uint32_t)>& texel) {
    api::TextureCreateDesc desc;
    desc.format = format;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = kSize;
    desc.height = kSize;
    return texture_from_texels(name, desc, texel);
  }
  std::shared_ptr<api::Texture> frame_image() {
    return texture("frame", api::TextureFormat::R8g8b8a8Unorm, [](std::uint32_t, std::uint32_t) {
      return std::vector<std::uint8_t>(kFrame.begin(), kFrame.end());
    });
  }
  // Runs the frame and reads the outline target back.
  std::vector<Rgba> read_back(rg::RenderGraph graph, const rg::RenderGraphTexture& result) {
    // The graph is taken by value and used up by the compile, so a caller builds a new graph for
    // each run and `result` must belong to the one passed in. A failed run gives an empty vector,
    // which `mismatches` counts as a full mismatch.
    EXPECT_EQ(result.desc.width, kSize);
    const std::uint64_t id = graph.enqueue_readback({}, std::span(&result, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), id);
    if (!contents) return {};
    return rgba8_texels(contents->textures.at(0)->mapped_contents(), kSize, kSize, 256);
  }
  static std::size_t mismatches(const std::vector<Rgba>& got, const std::vector<Rgba>& expected) {
    // Images of different sizes count as wholly different: an empty read-back against 1024
    // expected pixels gives 1024, not 0.
    if (got.size() != expected.size()) return std::max(got.size(), expected.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < got.size(); ++i) count += got[i] != expected[i] ? 1 : 0;
    return count;
  }
};

TEST_F(MeshOutlinerGpuTest, ASquareMaskGetsTheRingOfTheDistanceReference) {
  // An 8 × 8 square over columns 12 to 19 and rows 10 to 17. The widest ring, 8 pixels, spans
  // columns 4 to 27 and rows 2 to 25, so the image border cuts nothing off.
  const auto inside = [](std::uint32_t x, std::uint32_t y) { return x >= 12 && x < 20 && y >= 10 && y < 18; };
  Mask mask(kSize * kSize);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) mask[y * kSize + x] = inside(x, y);
  }
  const std::shared_ptr<api::Texture> mask_texture =
      texture("square", api::TextureFormat::R8Unorm, [&](std::uint32_t x, std::uint32_t y) {
        // 255 reads as 1.0 in the one-channel format, a fully selected pixel.
        return std::vector<std::uint8_t>{std::uint8_t(inside(x, y) ? 255 : 0)};
      });
  const std::shared_ptr<api::Texture> frame = frame_image();
  // These widths make 3, 3, 2, 1, 0 and 0 jump passes, so the merge takes its field from either
  // ping-pong texture, and also straight from the seed. Width 0 must return the frame unchanged.
  for (const std::uint32_t width : {8u, 5u, 3u, 2u, 1u, 0u}) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture target = graph.import_texture(frame);
    const rg::RenderGraphTexture mask_in_graph = graph.import_texture(mask_texture);
    // Calls the back end directly with its own width and colour, so the toggles play no part in
    // this test.
    const rg::RenderGraphTexture result = outline(graph, shaders(), target, mask_in_graph, width, 0xFFEE0B);
    const std::vector<Rgba> expected = reference_outline(mask, width, kYellow);
    EXPECT_EQ(mismatches(read_back(std::move(graph), result), expected), 0u) << "width " << width;
  }
}

// Adds a scene with two placed triangles and the means to trace a selection in it and to work out
// on the CPU which pixels it should mark.
class TracedSelectionGpuTest : public MeshOutlinerGpuTest {
 protected:
  // Traces `top_level` with the nodes' part offsets `offsets` (none: the slot is empty).
  std::vector<Rgba> trace(const tavik_mesh_picker::SelectionState& selection,
                          const std::shared_ptr<api::TopLevelAccelerationStructure>& top_level_structure,
                          const std::optional<std::vector<std::uint32_t>>& offsets) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture target = graph.import_texture(frame_);
    const rg::MutRenderGraphHandle top_level = graph.import_top_level(top_level_structure);
    // A zeroed 16-byte buffer fills the single scene binding that the traced pass demands;
    // `bind_exactly` is given that count.
    const rg::RenderGraphBuffer scene_record = graph.create_buffer_from_bytes(
        "scene", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage, std::vector<std::byte>(16));
    // Puts the offsets into this graph, so it is built again for each trace.
    const GeometryBindings geometry = tavik_mesh_picker::testing::world_geometry(graph, offsets);
    const SelectionTraceConstants constants =
        selection_trace_constants(TwoTriangleScene::kClipToWorld, TwoTriangleScene::kEye, selection);
    const rg::RenderGraphTexture result = trace_selection(
        graph, shaders(), constants, geometry, [&](rg::PassBuilder p) { return std::move(p).read(scene_record); },
        top_level, target);
    return read_back(std::move(graph), result);
  }
  // The pixels whose centre's clip point passes `covered`.
  static Mask mask_of(const std::function<bool(float, float)>& covered) {
    Mask mask(kSize * kSize);
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        // Asks about the same clip points that the camera rays pass through, so that mask and
        // trace agree pixel by pixel along the triangle's edges.
        const auto clip = TwoTriangleScene::clip_of(x, y, kSize, kSize);
        mask[y * kSize + x] = covered(clip[0], clip[1]);
      }
    }
    return mask;
  }
  static Mask covered_by(std::uint32_t instance) {
    return mask_of([&](float x, float y) { return TwoTriangleScene::covered_instance(x, y) == instance; });
  }
  // Fills just the two words the traced selection reads, the part in word 0 and the instance in
  // word 1.
  static tavik_mesh_picker::SelectionState picked(std::uint32_t part, std::uint32_t instance) {
    tavik_mesh_picker::MeshPickInfo info;
    info.words[0] = part;
    info.words[1] = instance;
    return tavik_mesh_picker::PickedMesh{info};
  }

  // The base set-up comes first because the scene is built on its device. If the assertion fails,
  // GoogleTest skips the test body, so no test sees an empty `scene_`.
  void SetUp() override {
    MeshOutlinerGpuTest::SetUp();
    ASSERT_TRUE(device().capabilities().supports_inline_ray_tracing) << "lavapipe traces rays inline";
    scene_.emplace(devices_->at(0));
    frame_ = frame_image();
  }
  std::optional<TwoTriangleScene> scene_;
  std::shared_ptr<api::Texture> frame_;
};

TEST_F(TracedSelectionGpuTest, OnlyTheSelectedInstanceAndPartAreOutlined) {
  // `trace_selection` takes width and colour from the toggles. Values other than the defaults show
  // that they reach the merge.
  kOutlineWidth.set(3);
  kOutlineColour.set(0x102030);
  const Rgba colour{0x10, 0x20, 0x30, 255};
  const Mask right = covered_by(1);
  // Guards against a reference mask so small that a blank result would nearly match it.
  ASSERT_GT(std::count(right.begin(), right.end(), true), 10);
  const Mask left = covered_by(0);
  // A new mask is all false, for which the reference is the bare frame.
  const Mask nothing(kSize * kSize);
  // Rows refer to the masks above instead of copying them. Instance and part must both match: the
  // rows with a wrong part on a real instance expect no outline at all.
  const struct {
    const char* label;
    tavik_mesh_picker::SelectionState selection;
    const Mask& mask;
  } cases[] = {
      {"right triangle", picked(TwoTriangleScene::kParts[1], 1), right},
      {"left triangle", picked(TwoTriangleScene::kParts[0], 0), left},
      {"the instance's node taken for its part", picked(TwoTriangleScene::kNodes[1], 1), nothing},
      {"a part the instance lacks", picked(TwoTriangleScene::kParts[1] + 1, 1), nothing},
      {"the other instance's part", picked(TwoTriangleScene::kParts[0], 1), nothing},
      {"nothing selected", tavik_mesh_picker::NothingSelected{}, nothing},
      {"another kind of selection", tavik_mesh_picker::OtherSelection{1}, nothing},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(mismatches(trace(row.selection, scene_->top_level(), TwoTriangleScene::node_part_offsets()),
                         reference_outline(row.mask, 3, colour)),
              0u)
        << row.label;
  }
}

// The world's instance carries node 2, whose first part the node part offsets
// hold; nodes 0 and 1 show nothing. A hit on a node the offsets do not reach
// names no part and is never selected, not even by a pick that hit it.
TEST_F(TracedSelectionGpuTest, TheWorldsSelectionIsThePartOfTheInstancesNode) {
  // Only the width is changed, so the ring is expected in the default yellow.
  kOutlineWidth.set(2);
  const NodeTriangleWorld world(device());
  const Mask triangle = mask_of(NodeTriangleWorld::covers);
  ASSERT_GT(std::count(triangle.begin(), triangle.end(), true), 50);
  const Mask nothing(kSize * kSize);
  const std::vector<std::uint32_t> offsets = NodeTriangleWorld::node_part_offsets();
  // Each row brings its own offsets. {6, 6} has entries for nodes 0 and 1 only, so node 2 lies
  // past its end. In the last row the hit has no part and neither has the pick, and the two must
  // still not count as equal.
  const struct {
    const char* label;
    std::optional<std::vector<std::uint32_t>> offsets;
    tavik_mesh_picker::SelectionState selection;
    const Mask& mask;
  } cases[] = {
      {"the node's part", offsets, picked(NodeTriangleWorld::kPart, 0), triangle},
      {"the node taken for the part", offsets, picked(NodeTriangleWorld::kNode, 0), nothing},
      {"offsets that end before node 2", std::vector<std::uint32_t>{6, 6}, picked(NodeTriangleWorld::kPart, 0),
       nothing},
      {"no offset buffer, a pick without a part", std::nullopt, picked(tavik_mesh_picker::kNone, 0), nothing},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(mismatches(trace(row.selection, world.built.tlas, row.offsets), reference_outline(row.mask, 2, kYellow)),
              0u)
        << row.label;
  }
}

// A visibility buffer showing node 3's part 7 in a square, node 3's part 8
// right of it and node 4's part 7 below it: only the pixels of the picked
// node (word 6 of the pick) and part are outlined.
TEST_F(MeshOutlinerGpuTest, TheVisibilityBufferSelectionOutlinesThePickedNodesPart) {
  namespace vb = tavik_visibility_buffer;
  // Gives the index into `kShown`, or 3 for no mesh. The three 6 × 6 squares lie 8 pixels apart,
  // so rings 2 pixels wide never meet and each can be told from the others.
  const auto region = [](std::uint32_t x, std::uint32_t y) {
    const bool rows = y >= 8 && y < 14, columns = x >= 6 && x < 12;
    if (rows && columns) return 0;
    if (rows && x >= 20 && x < 26) return 1;
    if (columns && y >= 22 && y < 28) return 2;
    return 3;  // sky
  };
  // In the order of `region`'s results. Neighbouring entries share a node or a part, so a shader
  // that compared just one of the two would mark a second square.
  constexpr vb::VbufferTexel kShown[] = {{.node = 3, .mesh_part = 7, .triangle = 1},
                                         {.node = 3, .mesh_part = 8, .triangle = 2},
                                         {.node = 4, .mesh_part = 7}};
  const std::shared_ptr<api::Texture> visibility =
      texture("Visibility buffer indices", api::TextureFormat::R16g16b16a16Uint, [&](std::uint32_t x, std::uint32_t y) {
        const int shown = region(x, y);
        // Sky pixels get value-initialised channels and do not go through the encoder.
        const vb::VbufferChannels channels = shown < 3 ? vb::encode_texel(kShown[shown]) : vb::VbufferChannels{};
        std::vector<std::uint8_t> bytes(8);
        // Four 16-bit channels make the 8 bytes of one texel.
        std::memcpy(bytes.data(), channels.data(), 8);
        return bytes;
      });
  const std::shared_ptr<api::Texture> frame = frame_image();
  const auto mask_of_region = [&](int shown) {
    Mask mask(kSize * kSize);
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) mask[y * kSize + x] = region(x, y) == shown;
    }
    return mask;
  };
  // A pick record as the visibility-buffer pick writes it: instance and word 6 the node.
  const auto picked = [](std::uint32_t part, std::uint32_t node) {
    tavik_mesh_picker::MeshPickInfo info;
    info.words[0] = part;
    info.words[1] = node;
    info.words[6] = node;
    return tavik_mesh_picker::SelectionState(tavik_mesh_picker::PickedMesh{info});
  };
  // Word 6 still says node 3 while the instance now says 4. Reading the wrong word would outline
  // the lower square instead of the first.
  tavik_mesh_picker::SelectionState node_in_word_6 = picked(7, 3);
  std::get<tavik_mesh_picker::PickedMesh>(node_in_word_6).info.words[1] = 4;
  kOutlineWidth.set(2);
  const Mask nothing(kSize * kSize);
  // Holds masks by value here, since most rows build theirs on the spot.
  const struct {
    const char* label;
    tavik_mesh_picker::SelectionState selection;
    Mask mask;
  } cases[] = {
      {"node 3, part 7", picked(7, 3), mask_of_region(0)},
      {"node 3, part 8", picked(8, 3), mask_of_region(1)},
      {"node 4, part 7", picked(7, 4), mask_of_region(2)},
      {"the node of word 6, not the instance", node_in_word_6, mask_of_region(0)},
      {"a part no pixel shows", picked(9, 3), nothing},
      {"nothing selected", tavik_mesh_picker::NothingSelected{}, nothing},
      {"another kind of selection", tavik_mesh_picker::OtherSelection{3}, nothing},
  };
  // The two textures are shared by all rows, but each row needs its own graph to import them into,
  // because `read_back` uses the graph up.
  for (const auto& row : cases) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture target = graph.import_texture(frame);
    const rg::RenderGraphTexture visibility_in_graph = graph.import_texture(visibility);
    const rg::RenderGraphTexture result =
        mask_selection(graph, shaders(), selection_mask_constants(row.selection), visibility_in_graph, target);
    EXPECT_EQ(mismatches(read_back(std::move(graph), result), reference_outline(row.mask, 2, kYellow)), 0u)
        << row.label;
  }
}

TEST_F(MeshOutlinerGpuTest, TheRasterSelectionOutlinesTheDrawnPart) {
  // One triangle (the picker scene's) drawn as instance 1 of two, at x = +0.5.
  const std::array<float, 9> positions = TwoTriangleScene::kTriangle;
  // Two instances of three rows with four floats each; the fourth float of a row is the
  // translation. Instance 0 moves x by −0.5 and instance 1 by +0.5.
  const std::array<float, 24> transforms{1, 0, 0, -0.5f, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0};
  const std::array<std::uint32_t, 3> indices{0, 1, 2};
  const auto upload = [&](const char* name, std::span<const std::byte> bytes, api::BufferUsage usage) {
    return device().create_buffer_with_data(name, {.location = api::MemoryLocation::GpuOnly, .usage = usage}, bytes);
  };
  const auto position_buffer = upload("positions", std::as_bytes(std::span(positions)), api::BufferUsage::Storage);
  const auto transform_buffer = upload("transforms", std::as_bytes(std::span(transforms)), api::BufferUsage::Storage);
  const auto index_buffer = upload("indices", std::as_bytes(std::span(indices)), api::BufferUsage::IndexBuffer);
  const std::shared_ptr<api::Texture> frame = frame_image();
  // Clip-from-world: x and y stay (clip y points up, row 0 at the top), depth 0.5.
  const std::array<float, 16> clip_from_world{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 1};

  // Records and runs one raster selection for a list of draws. The toggles are left alone, so the
  // width is 8 and the colour yellow.
  const auto run_selection = [&](std::vector<api::IndexedDraw> draws) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture target = graph.import_texture(frame);
    const rg::RenderGraphBuffer mesh = graph.import_buffer(position_buffer);
    const rg::RenderGraphBuffer instances = graph.import_buffer(transform_buffer);
    // Each step must add the exact number of bindings its group calls for: the mesh group is one
    // buffer and 7 empty slots, the instance group one and 2. The transforms serve again as the
    // one scene binding. The context refers to `graph` and `target`, so the graph may be moved
    // away only after `draw_selection` has returned.
    const SelectionDrawContext context{graph,
                                       shaders(),
                                       [&](rg::PassBuilder p) { return std::move(p).read(mesh).bind_empty_n(7); },
                                       [&](rg::PassBuilder p) { return std::move(p).read(instances).bind_empty_n(2); },
                                       [&](rg::PassBuilder p) { return std::move(p).read(instances); },
                                       target,
                                       clip_from_world};
    const rg::RenderGraphTexture result = draw_selection(context, std::move(draws));
    return read_back(std::move(graph), result);
  };

  // Mesh instance 1, then first vertex 0. With instance 0 the triangle would land in the left half
  // and miss the reference.
  const std::uint32_t push[] = {1, 0};
  const std::vector<Rgba> image = run_selection({api::IndexedDraw{index_buffer, 0, 3, 1, api::PushConstants(push)}});
  // Pixel centres inside the triangle keep the frame; the four-sample mask may
  // also take in pixels touched at their edge, so the ring is checked where
  // that cannot matter: from 2 to 8 pixels away it is yellow, beyond 9.5 not.
  Mask centres(kSize * kSize);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const auto clip = TwoTriangleScene::clip_of(x, y, kSize, kSize);
      // The same triangle moved by +0.5 is instance 1 of the picker's scene, so that scene's
      // coverage test serves as the reference.
      centres[y * kSize + x] = TwoTriangleScene::covered_instance(clip[0], clip[1]) == 1u;
    }
  }
  // A failed read-back is empty and would skip the whole loop below, so it has to stop the test
  // here.
  ASSERT_EQ(image.size(), centres.size());
  const auto distances = distances_to(centres);
  std::size_t ring = 0;
  for (std::size_t i = 0; i < image.size(); ++i) {
    // Every entry has a value as long as one pixel centre is selected. A pixel 3 across and 4 down
    // from the nearest one stores 25 and gives 5, inside the checked ring.
    const double d = std::sqrt(double(*distances[i]));
    if (centres[i]) {
      EXPECT_EQ(image[i], kFrame) << "inside, pixel " << i;
    } else if (d >= 2.0 && d <= 8.0) {
      EXPECT_EQ(image[i], kYellow) << "ring, pixel " << i;
      ++ring;
    } else if (d > 9.5) {
      EXPECT_EQ(image[i], kFrame) << "beyond, pixel " << i;
    }
  }
  // Makes sure the yellow check ran on a fair number of pixels and did not pass for want of any.
  EXPECT_GT(ring, 50u);

  // Nothing drawn: the mask stays clear and the frame comes back unchanged.
  EXPECT_EQ(mismatches(run_selection({}), std::vector<Rgba>(kSize * kSize, kFrame)), 0u);
}

}  // namespace
}  // namespace tavik_mesh_outliner
