// What the ambient occlusion declares in a recording graph: the three passes
// with their bindings, constants and 8×8 group counts at the toggle's working
// resolution, the ratio error of a working extent with a zero side (nothing
// added, the frame counter unchanged), and the counter's wrap. The kernels run
// on lavapipe in tests/gpu.
#include "tavik_gtao/gtao.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_gtao {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// Records into a graph without running it, then inspects the pass records. `render` uses the
// fixture's own graph, `render_into` any other, and both go through the same `gtao`, so its frame
// counter carries on from call to call within a test.
class GtaoRecordingTest : public ::testing::Test {
 protected:
  // The toggles are globals that outlive the fixture, so a value set by one test would leak into
  // the next without this reset.
  void TearDown() override {
    kResolution.set(ResolutionScale::HalfRes);
    kRadius.set(0.7F);
  }

  std::expected<GtaoOutput, std::string> render(std::uint32_t width, std::uint32_t height) {
    return render_into(graph, width, height);
  }
  std::expected<GtaoOutput, std::string> render_into(rg::RenderGraph& into, std::uint32_t width, std::uint32_t height) {
    const rg::RenderGraphTexture depth = texture(into, "depth", width, height);
    const rg::RenderGraphTexture normals = texture(into, "normals", width, height);
    const rg::RenderGraphTexture motion = texture(into, "motion", width, height);
    // `GtaoInputs` holds references, so the three textures are named locals that live until the
    // call returns. The first of them sets the input resolution.
    return gtao.render(into, pipelines, {depth, normals, motion, camera});
  }
  static rg::RenderGraphTexture texture(rg::RenderGraph& into, const char* name, std::uint32_t width,
                                        std::uint32_t height) {
    return into.create_texture(
        name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), api::TextureFormat::R16g16b16a16Sfloat,
                                      api::TextureUsage::SAMPLED));
  }
  // Indices follow recording order: 0 is the main pass, 1 the filter, 2 the temporal pass.
  const rg::PassRecord& pass(std::size_t index) const { return graph.passes().at(index); }
  static std::array<std::uint32_t, 3> groups(const rg::PassRecord& record) {
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(record.kind);
    return {dispatch.x, dispatch.y, dispatch.z};
  }
  template <class T>
  static T constants_of(const rg::PassRecord& record) {
    // Relies on the constants being the first binding of a pass; `std::get` throws if another kind
    // sits there. The bytes are copied out because their storage is not a `T` object.
    const auto& bytes = std::get<rg::binding::Constants>(record.bindings.at(0)).bytes;
    EXPECT_EQ(bytes.size(), sizeof(T));
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
  }

  tavik_render_graph::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
  // Declared after `graph` because its constructor allocates the history handle from that graph's
  // store, and members are initialized in declaration order.
  Gtao gtao{graph.store()};
  // Four different diagonals, so that swapped matrices show up in the comparison.
  CameraMatrices camera{glm::mat4(1.0F), glm::mat4(2.0F), glm::mat4(3.0F), glm::mat4(4.0F)};
};

TEST_F(GtaoRecordingTest, ThreePassesRunInEightByEightGroupsOfTheWorkingExtent) {
  // The odd sizes check both roundings. At full resolution 1921 by 1081 needs 241 by 136 groups,
  // as 240.125 and 135.125 round up; at half resolution the extent rounds down to 960 by 540,
  // which makes the ratio slightly more than 2.
  const struct {
    ResolutionScale scale;
    std::uint32_t width, height;
    std::array<std::uint32_t, 3> groups;
    std::uint32_t working_width, working_height;
    float ratio;
  } cases[] = {
      {ResolutionScale::HalfRes, 1920, 1080, {120, 68, 1}, 960, 540, 2.0F},
      {ResolutionScale::FullRes, 1921, 1081, {241, 136, 1}, 1921, 1081, 1.0F},
      {ResolutionScale::QuarterRes, 1920, 1080, {60, 34, 1}, 480, 270, 4.0F},
      {ResolutionScale::HalfRes, 1921, 1081, {120, 68, 1}, 960, 540, 1921.0F / 960.0F},
  };
  for (const auto& c : cases) {
    // A new graph per case keeps the pass count at three and the indices at 0 to 2.
    rg::RenderGraph frame{rg::RenderGraphPersistentStore(device)};
    kResolution.set(c.scale);
    const auto output = render_into(frame, c.width, c.height);
    ASSERT_TRUE(output.has_value()) << output.error();
    const std::vector<rg::PassRecord>& passes = frame.passes();
    ASSERT_EQ(passes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(groups(passes[i]), c.groups) << c.width << " pass " << i;
    const auto main = constants_of<GtaoConstants>(passes[0]);
    EXPECT_EQ(main.width, c.working_width);
    EXPECT_EQ(main.height, c.working_height);
    EXPECT_EQ(main.resolution_ratio, c.ratio);
    for (std::size_t i = 1; i < 3; ++i) {
      const auto constants = constants_of<GtaoPassConstants>(passes[i]);
      EXPECT_EQ(constants.width, c.working_width);
      EXPECT_EQ(constants.height, c.working_height);
      EXPECT_EQ(constants.resolution_ratio, c.ratio);
    }
    EXPECT_EQ(output->ao.desc.width, c.working_width);
    EXPECT_EQ(output->ao.desc.format, api::TextureFormat::R16Sfloat);
  }
}

TEST_F(GtaoRecordingTest, PassesBindTheirInputsInOrderWithTheCameraRadiusAndFrameIndex) {
  kRadius.set(1.5F);
  // An arbitrary start value other than 0, to tell the counter apart from a zeroed word: the main
  // pass must get 41, the value before the increment, and the member must then read 42.
  gtao.frame_index = 41;
  const auto output = render(64, 32);
  ASSERT_TRUE(output.has_value());
  const rg::PassRecord& main = pass(0);
  const rg::PassRecord& filter = pass(1);
  const rg::PassRecord& temporal = pass(2);
  EXPECT_EQ(main.name.view(), kMainPassName);
  EXPECT_EQ(filter.name.view(), kFilterPassName);
  EXPECT_EQ(temporal.name.view(), kTemporalPassName);
  EXPECT_EQ(std::get<rg::pass_kind::Dispatch>(main.kind).pipeline->name(), "gtao#0");
  EXPECT_EQ(std::get<rg::pass_kind::Dispatch>(filter.kind).pipeline->name(), "gtao-filter#0");
  EXPECT_EQ(std::get<rg::pass_kind::Dispatch>(temporal.kind).pipeline->name(), "gtao-temporal#0");

  const auto constants = constants_of<GtaoConstants>(main);
  EXPECT_EQ(constants.radius, 1.5F);
  // Checks that the camera's matrices arrive in the caller's order, neither rearranged nor
  // transposed.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(constants.matrices[i], camera[i]) << i;
  ASSERT_EQ(main.push_constants.words().size(), 1u);
  EXPECT_EQ(main.push_constants.words()[0], 41u);
  EXPECT_EQ(gtao.frame_index, 42u);

  // Constants; write; read; read — and the filter and temporal chains.
  const auto kinds = [](const rg::PassRecord& record) {
    std::vector<std::size_t> result;
    for (const rg::Binding& binding : record.bindings) result.push_back(binding.index());
    return result;
  };
  // Each index is taken from a default-made binding of that kind, so the expectations below hold
  // even if the variant's alternatives are reordered.
  const std::size_t constant = rg::Binding(rg::binding::Constants{}).index();
  const std::size_t read = rg::Binding(rg::binding::Read{}).index();
  const std::size_t write = rg::Binding(rg::binding::ReadWrite{}).index();
  const std::size_t empty = rg::Binding(rg::binding::Empty{}).index();
  // The order of the builder calls is the order of the bindings, so moving a `read` or `write` in
  // `render` changes these lists.
  EXPECT_EQ(kinds(main), (std::vector<std::size_t>{constant, write, read, read}));
  EXPECT_EQ(kinds(filter), (std::vector<std::size_t>{constant, read, write, read, read}));
  // No previous frame on the first call: the history slot is empty.
  EXPECT_EQ(kinds(temporal), (std::vector<std::size_t>{constant, read, write, empty, read}));
  // Two entries, since a first call has no previous result to append.
  ASSERT_EQ(output->intermediates.size(), 2u);
  EXPECT_EQ(output->intermediates[0].name.view(), kTargetName);
  EXPECT_EQ(output->intermediates[1].name.view(), kFilterTargetName);
}

TEST_F(GtaoRecordingTest, AWorkingExtentWithAZeroSideReturnsTheRatioErrorAndAddsNothing) {
  kResolution.set(ResolutionScale::QuarterRes);
  gtao.frame_index = 7;
  // A quarter of 3 rounds down to 0 while 1080 gives 270, so one zero side is enough for the
  // error.
  const auto output = render(3, 1080);
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error(),
            "Divide by zero when getting ratio between resolutions, right resolution: width:0 height:270");
  // Looks at passes only, because the helper has already created the three input textures in this
  // graph.
  EXPECT_TRUE(graph.passes().empty());
  EXPECT_EQ(gtao.frame_index, 7u);
}

TEST_F(GtaoRecordingTest, TheFrameIndexWraps) {
  // The largest 32-bit value: the main pass still gets it, and the unsigned increment afterwards
  // goes to 0.
  gtao.frame_index = 4294967295u;
  ASSERT_TRUE(render(16, 16).has_value());
  EXPECT_EQ(gtao.frame_index, 0u);
  EXPECT_EQ(pass(0).push_constants.words()[0], 4294967295u);
}

TEST(GtaoToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  // These values match the defaults in the toggle definitions and the ones `TearDown` restores, so
  // a changed default has to be changed in all of these places.
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"cf0e5d50a961b387", "tavik_gpu_shared::resolutions::ResolutionScale", R"("HalfRes")"},
      {"a95c43dace8e4166", "f32", "0.7"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

}  // namespace
}  // namespace tavik_gtao
