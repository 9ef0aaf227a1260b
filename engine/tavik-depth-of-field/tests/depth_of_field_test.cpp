// The depth-of-field parameter block and what the chain records: its passes
// in order with their dispatches, and the near-mask blur switch.

#include "tavik_depth_of_field/depth_of_field.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tavik_depth_of_field/toggles.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_depth_of_field {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

TEST(DepthOfField, ParameterBlockOfAFiftyMillimetreLens) {
  const DofParameters p = DepthOfField::parameters(50.0f, 2.0f, 2.8f, kSensorSize);
  EXPECT_FLOAT_EQ(p.focal_length, 0.05f);
  EXPECT_FLOAT_EQ(p.focus_distance, 2.0f);
  EXPECT_FLOAT_EQ(p.aperture_diameter, 50.0f / 2.8f);
  EXPECT_FLOAT_EQ(p.sensor_size, 23.76f);
  // 1.95 is the 2 m focus distance less the 0.05 m focal length.
  EXPECT_FLOAT_EQ(p.coc_scale, 0.05f * (50.0f / 2.8f) / 1.95f);
  EXPECT_FLOAT_EQ(p.f_number, 2.8f);
  // These four come from the toggles and not from the arguments, so the test holds only while the
  // toggles have their defaults.
  EXPECT_EQ(p.bokeh_size, 31.0f);
  EXPECT_EQ(p.bokeh_shape, 0.0f);
  EXPECT_EQ(p.bokeh_shape_amount, 1.0f);
  EXPECT_EQ(p.aperture_blades, 7.0f);
  // Thin-lens limits of sharpness for a 0.02 mm circle: 1.916 m and 2.091 m,
  // on either side of the focus distance.
  EXPECT_NEAR(p.near_limit, 1.9163f, 1e-3f);
  EXPECT_NEAR(p.far_limit, 2.0913f, 1e-3f);
  EXPECT_LT(p.near_limit, p.focus_distance);
  EXPECT_GT(p.far_limit, p.focus_distance);
}

TEST(DepthOfField, EdgesOfTheParameterBlock) {
  // Focused on the focal length itself: the scale stays finite through the floor.
  const DofParameters at_lens = DepthOfField::parameters(50.0f, 0.05f, 2.8f, kSensorSize);
  // 50 / 1000 rounds to the same float as 0.05, so the difference is exactly zero and the floor
  // becomes the divisor, giving about 8.9e8.
  EXPECT_FLOAT_EQ(at_lens.coc_scale, 0.05f * (50.0f / 2.8f) / 1e-9f);
  EXPECT_TRUE(std::isfinite(at_lens.coc_scale));
  // Beyond the hyperfocal distance (about 44.7 m here) everything behind is sharp.
  const DofParameters far = DepthOfField::parameters(50.0f, 100.0f, 2.8f, kSensorSize);
  // At 100 m spread is 0.02 · 99950 = 1999, more than the 892.86 of lens, which selects the
  // infinite branch. The near limit stays finite at about 30.9 m.
  EXPECT_TRUE(std::isinf(far.far_limit));
  EXPECT_GT(far.far_limit, 0.0f);
  EXPECT_LT(far.near_limit, 100.0f);
}

// Records render() into a graph on a test device and lists its passes without executing them, so
// the tests compare names and group counts, not pixels.
class DepthOfFieldRecording : public ::testing::Test {
 protected:
  // The toggle outlives a single test, so it goes back to its default here; otherwise a test that
  // clears it would take two passes away from a later one.
  void TearDown() override { kBlurNearMask.set(true); }
  std::vector<std::pair<std::string, std::array<std::uint32_t, 3>>> record(std::uint32_t width, std::uint32_t height) {
    rg::testing::TestDevice device;
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
    tavik_mesh_picker::testing::NamedPipelines pipelines;
    const auto texture = [&](const char* name, api::TextureFormat format) {
      return graph.create_texture(
          name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), format, api::TextureUsage::SAMPLED));
    };
    const rg::RenderGraphTexture depth = texture("Depth", api::TextureFormat::R16Sfloat);
    const rg::RenderGraphTexture color = texture("Colour", api::TextureFormat::R16g16b16a16Sfloat);
    // The camera block stays zeroed: render() only binds it as constants, and neither the pass
    // list nor the group counts depend on it.
    const rg::RenderGraphTexture composite =
        DepthOfField::render(graph, pipelines, {depth, color, DepthOfField::parameters(50, 2, 2.8f, kSensorSize), {}});
    EXPECT_EQ(composite.desc.width, width);
    EXPECT_EQ(composite.desc.format, api::TextureFormat::R11g11b10Ufloat);
    std::vector<std::pair<std::string, std::array<std::uint32_t, 3>>> passes;
    for (const rg::PassRecord& pass : graph.passes()) {
      // std::get throws for a pass of another kind, so this expects the graph to hold dispatches
      // alone.
      const auto& d = std::get<rg::pass_kind::Dispatch>(pass.kind);
      passes.emplace_back(std::string(pass.name.view()), std::array{d.x, d.y, d.z});
    }
    return passes;
  }
};

TEST_F(DepthOfFieldRecording, DispatchTableOfAFullHdFrame) {
  using Row = std::pair<std::string, std::array<std::uint32_t, 3>>;
  // The half size is 960 × 540 and the grid 60 × 34 tiles. Rounding up shows in 540 / 8 = 67.5,
  // which becomes 68, and in the mask passes' 60 / 8 and 34 / 8, which become 8 and 5. The
  // composite divides the full size: 1920 / 8 = 240 and 1080 / 8 = 135.
  const std::vector<Row> expected{
      {"Downsample depth of field", {120, 68, 1}},
      {"Compute near mask", {60, 34, 1}},
      {"Dilate near mask", {8, 5, 1}},
      {"Blur near mask X", {8, 5, 1}},
      {"Blur near mask Y", {8, 5, 1}},
      {"DOF bokeh blur", {120, 68, 1}},
      {"DOF bokeh flood fill near", {60, 34, 1}},
      {"DOF bokeh flood fill far", {60, 34, 1}},
      {"DOF composite", {240, 135, 1}},
  };
  EXPECT_EQ(record(1920, 1080), expected);
  // An odd size has the same half resolution.
  EXPECT_EQ(dof_sizes(1921, 1081).half, (std::array<std::uint32_t, 2>{960, 540}));
  EXPECT_EQ(dof_sizes(1921, 1081).tiles, (std::array<std::uint32_t, 2>{60, 34}));

  kBlurNearMask.set(false);
  // Both blur passes drop out, leaving 9 - 2 = 7, and the gather moves up to index 3, directly
  // after the dilation.
  const auto without_blur = record(1920, 1080);
  ASSERT_EQ(without_blur.size(), 7u);
  EXPECT_EQ(without_blur[3].first, "DOF bokeh blur");
}

}  // namespace
}  // namespace tavik_depth_of_field
