// What FSR 1 declares in a recording graph: its constant rows, the f16 packing
// of the sharpness, the passes and their dispatches on the compute and raster
// paths, with and without sharpening, and the pipeline variant per output
// format. The kernels run on lavapipe in tests/gpu.
#include "tavik_upscaling/fsr1.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>

#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_upscaling::fsr1 {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

TEST(Fsr1Constants, UpsampleRowsAreTheEasuConstantsOfTheWholeInput) {
  const ConstantBlock block = upsample_constants(1280.0F, 720.0F, 1920.0F, 1080.0F);
  const float expected[5][4] = {{0.6667F, 0.6667F, -0.1667F, -0.1667F},
                                {1.0F / 1280, 1.0F / 720, 1.0F / 1280, -1.0F / 720},
                                {-1.0F / 1280, 2.0F / 720, 1.0F / 1280, 2.0F / 720},
                                {0.0F, 4.0F / 720, 0.0F, 0.0F},
                                {0.0F, 0.0F, 0.0F, 0.0F}};
  for (std::size_t row = 0; row < 5; ++row) {
    for (std::size_t column = 0; column < 4; ++column) {
      EXPECT_NEAR(block.at(row, column), expected[row][column], 1e-4F) << row << "," << column;
    }
  }
}

TEST(Fsr1Constants, RcasRowHoldsTheSharpnessAsFloatAndAsTwoHalves) {
  const struct {
    float attenuation;
    std::uint32_t float_bits, packed_halves;
  } cases[] = {
      {0.0F, 0x3F800000U, 0x3C003C00U},  // 1.0
      {1.0F, 0x3F000000U, 0x38003800U},  // 0.5
      {2.0F, 0x3E800000U, 0x34003400U},  // 0.25
  };
  for (const auto& c : cases) {
    const ConstantBlock block = rcas_constants(c.attenuation);
    EXPECT_EQ(block.rows[0][0], c.float_bits) << c.attenuation;
    EXPECT_EQ(block.rows[0][1], c.packed_halves) << c.attenuation;
    EXPECT_EQ(block.rows[0][2], 0U);
    EXPECT_EQ(block.rows[0][3], 0U);
    for (std::size_t row = 1; row < 5; ++row) EXPECT_EQ(block.rows[row], (std::array<std::uint32_t, 4>{}));
  }
}

TEST(Fsr1Constants, HalvesRoundToNearestEven) {
  const struct {
    float value;
    std::uint16_t half;
  } cases[] = {
      {1.0F, 0x3C00},
      {-2.0F, 0xC000},
      {65504.0F, 0x7BFF},
      {1.0F + 1.0F / 2048.0F, 0x3C00},  // halfway, to the even neighbour below
      {1.0F + 3.0F / 2048.0F, 0x3C02},  // halfway, to the even neighbour above
      {1.0F + 1.5F / 2048.0F, 0x3C01},  // past halfway
      {0.3333333F, 0x3555},
  };
  for (const auto& c : cases) EXPECT_EQ(to_half(c.value), c.half) << c.value;
}

TEST(Fsr1Constants, OnlyFourOutputFormatsHaveARasterVariant) {
  const struct {
    api::TextureFormat format;
    std::optional<std::uint32_t> variant;
  } cases[] = {
      {api::TextureFormat::R8g8b8a8Unorm, 0},
      {api::TextureFormat::B8g8r8a8Unorm, 1},
      {api::TextureFormat::R10g10b10a2Unorm, 2},
      {api::TextureFormat::R11g11b10Ufloat, 3},
      {api::TextureFormat::R16g16b16a16Sfloat, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(raster_variant(c.format), c.variant);
}

class Fsr1RecordingTest : public ::testing::Test {
 protected:
  rg::RenderGraphTexture texture(const char* name, std::uint32_t width, std::uint32_t height,
                                 api::TextureFormat format = api::TextureFormat::R8g8b8a8Unorm) {
    return graph.create_texture(name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), format,
                                                              api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE |
                                                                  api::TextureUsage::RENDER_TARGET));
  }
  std::string pipeline_of(const rg::PassRecord& record) const {
    if (const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&record.kind)) {
      return std::string(dispatch->pipeline->name());
    }
    const auto& draw = std::get<rg::pass_kind::Draw>(record.kind);
    return std::string(draw.pipeline->name());
  }
  static std::vector<std::byte> constant_bytes(const rg::PassRecord& record) {
    return std::get<rg::binding::Constants>(record.bindings.at(0)).bytes;
  }

  rg::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
};

TEST_F(Fsr1RecordingTest, ComputePassesDispatchOneGroupPerSixteenBySixteenPixels) {
  const struct {
    std::uint8_t mode;
    std::optional<float> sharpening;
    std::vector<std::string> passes;
    std::vector<std::string> pipelines;
  } cases[] = {
      {kEasu, std::nullopt, {"Upscaling compute pass"}, {"upscaling-pipeline-sample-easu#0"}},
      {kBilinear, std::nullopt, {"Upscaling compute pass"}, {"upscaling-pipeline-sample-bilinear#0"}},
      {kEasu,
       0.5F,
       {"Upscaling compute pass", "Upscale - sharpening pass"},
       {"upscaling-pipeline-sample-easu#0", "upscaling-pipeline-sample-rcas#0"}},
  };
  for (const auto& c : cases) {
    graph = rg::RenderGraph(rg::RenderGraphPersistentStore(device));
    Fsr1Upscaler fsr(1);
    fsr.raster = false;
    fsr.upscale_mode = c.mode;
    fsr.sharpening = c.sharpening;
    const auto colour = texture("colour", 1280, 720);
    const auto output = texture("output", 1920, 1080);
    fsr.upscale(graph, pipelines, colour, output);
    ASSERT_EQ(graph.passes().size(), c.passes.size());
    for (std::size_t i = 0; i < c.passes.size(); ++i) {
      const rg::PassRecord& pass = graph.passes()[i];
      EXPECT_EQ(pass.name.view(), c.passes[i]);
      EXPECT_EQ(pipeline_of(pass), c.pipelines[i]);
      const auto& dispatch = std::get<rg::pass_kind::Dispatch>(pass.kind);
      EXPECT_EQ((std::array{dispatch.x, dispatch.y, dispatch.z}), (std::array<std::uint32_t, 3>{120, 68, 1}));
      // Constants, the input read, the target written.
      ASSERT_EQ(pass.bindings.size(), 3U);
      EXPECT_EQ(constant_bytes(pass).size(), 80U);
      EXPECT_EQ(pass.writes.size(), 1U);
    }
    if (c.sharpening) {
      ConstantBlock rcas;
      std::memcpy(&rcas, constant_bytes(graph.passes()[1]).data(), sizeof(rcas));
      EXPECT_EQ(rcas.rows, rcas_constants(*c.sharpening).rows);
      // The upsampling pass writes the intermediate, which the sharpening pass reads.
      EXPECT_EQ(graph.passes()[0].writes.at(0).index, graph.passes()[1].reads.at(0).index);
      EXPECT_NE(graph.passes()[1].writes.at(0).index, graph.passes()[0].writes.at(0).index);
    }
  }
}

TEST_F(Fsr1RecordingTest, RasterPassesDrawTwoTrianglesWithTheOutputFormatsVariant) {
  const struct {
    api::TextureFormat format;
    std::optional<float> sharpening;
    std::vector<std::string> pipelines;
  } cases[] = {
      {api::TextureFormat::R8g8b8a8Unorm, std::nullopt, {"upscaling-raster-pipeline-sample-easu#0"}},
      {api::TextureFormat::R11g11b10Ufloat,
       1.0F,
       {"upscaling-raster-pipeline-sample-easu#3", "upscaling-raster-pipeline-sample-rcas#3"}},
      {api::TextureFormat::B8g8r8a8Unorm, std::nullopt, {"upscaling-raster-pipeline-sample-easu#1"}},
  };
  for (const auto& c : cases) {
    graph = rg::RenderGraph(rg::RenderGraphPersistentStore(device));
    Fsr1Upscaler fsr(1);
    fsr.sharpening = c.sharpening;
    const auto colour = texture("colour", 320, 180);
    const auto output = texture("output", 640, 360, c.format);
    fsr.upscale(graph, pipelines, colour, output);
    ASSERT_EQ(graph.passes().size(), c.pipelines.size());
    for (std::size_t i = 0; i < c.pipelines.size(); ++i) {
      const rg::PassRecord& pass = graph.passes()[i];
      EXPECT_EQ(pass.name.view(), i == 0 ? kRasterPassName : kSharpeningPassName);
      EXPECT_EQ(pipeline_of(pass), c.pipelines[i]);
      const auto& draw = std::get<rg::pass_kind::Draw>(pass.kind);
      EXPECT_EQ(draw.vertex_count, 6U);
      EXPECT_EQ(draw.instance_count, 1U);
      ASSERT_EQ(draw.raster.render_targets.size(), 1U);
      // Constants and the input; the target is the attachment.
      EXPECT_EQ(pass.bindings.size(), 2U);
    }
  }
}

TEST_F(Fsr1RecordingTest, SharpeningCreatesOneTransientTargetOfTheOutputsSizeAndFormat) {
  const struct {
    bool raster;
    api::TextureUsage usage;
  } cases[] = {
      {false, api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET},
      {true, api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET},
  };
  for (const auto& c : cases) {
    graph = rg::RenderGraph(rg::RenderGraphPersistentStore(device));
    const auto colour = texture("colour", 320, 180);
    const auto output = texture("output", 640, 360, api::TextureFormat::R10g10b10a2Unorm);
    Fsr1Upscaler fsr(0);
    fsr.raster = c.raster;
    fsr.sharpening = 0.0F;
    fsr.upscale(graph, pipelines, colour, output);
    std::vector<rg::TransientTexture> created_textures;
    for (const auto& entry : graph.resources()) {
      if (const auto* transient = entry ? std::get_if<rg::TransientTexture>(&*entry) : nullptr) {
        if (transient->name.view() == kIntermediateName) created_textures.push_back(*transient);
      }
    }
    ASSERT_EQ(created_textures.size(), 1U);
    const auto& created = created_textures[0];
    EXPECT_EQ(created.desc.width, 640U);
    EXPECT_EQ(created.desc.height, 360U);
    EXPECT_EQ(created.desc.format, api::TextureFormat::R10g10b10a2Unorm);
    EXPECT_EQ(created.desc.usage, c.usage);
  }
}

TEST_F(Fsr1RecordingTest, AnOutputFormatWithoutARasterVariantTakesTheComputePath) {
  Fsr1Upscaler fsr(1);
  fsr.sharpening = 1.0F;
  const auto colour = texture("colour", 32, 32);
  const auto output = texture("output", 64, 64, api::TextureFormat::R16g16b16a16Sfloat);
  fsr.upscale(graph, pipelines, colour, output);
  ASSERT_EQ(graph.passes().size(), 2U);
  EXPECT_EQ(graph.passes()[0].name.view(), kComputePassName);
  EXPECT_EQ(pipeline_of(graph.passes()[1]), "upscaling-pipeline-sample-rcas#0");
}

}  // namespace
}  // namespace tavik_upscaling::fsr1
