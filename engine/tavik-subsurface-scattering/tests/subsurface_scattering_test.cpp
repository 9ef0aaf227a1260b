// The skin blur on the CPU side: the kernel's taps and weights, the profile,
// the uploaded kernel buffers and their rebuilds, and what the two blur
// passes declare in a recording graph. The blur kernel runs on lavapipe in
// tests/gpu.
#include "tavik_subsurface_scattering/subsurface_scattering.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_subsurface_scattering {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// Evenly spaced positions o from −range to +range are bent to sign(o) * o² / range, which crowds
// the taps near the centre. With 17 samples the step is 0.25, so tap 1 has o = −1.75 and lands at
// −3.0625 / 2 = −1.53125. The cases at 20 and 21 samples pin the count at which the range goes
// from 2 to 3.
TEST(BlurKernel, OffsetsPackTowardsTheCentreOverTheRangeOfTheSampleCount) {
  const struct {
    std::uint32_t samples;
    float range;
    std::vector<float> first_offsets;  // before the centre tap moves first
  } cases[] = {
      {17, 2.0F, {-2.0F, -1.53125F, -1.125F, -0.78125F, -0.5F, -0.28125F, -0.125F, -0.03125F, 0.0F, 0.03125F}},
      // step 0.3: o = −3, −2.7, ...; offset = −o² / 3
      {21, 3.0F, {-3.0F, -2.43F, -1.92F}},
      {20, 2.0F, {-2.0F}},
  };
  for (const auto& c : cases) {
    const std::vector<KernelSample> kernel = build_blur_kernel(kHumanSkin, c.samples);
    ASSERT_EQ(kernel.size(), c.samples);
    const std::uint32_t centre = c.samples / 2;
    // Index i < centre sits at i + 1, the centre at 0, the rest in place.
    const auto before = [&](std::uint32_t i) {
      // Undoes the move of the centre tap to the front. With 17 taps the centre is 8: taps 0 to 7
      // sit at 1 to 8, tap 8 at 0, and taps 9 to 16 where they were.
      return i < centre ? kernel[i + 1] : (i == centre ? kernel[0] : kernel[i]);
    };
    for (std::uint32_t i = 0; i < c.first_offsets.size(); ++i) {
      EXPECT_NEAR(before(i).offset, c.first_offsets[i], 1e-5F) << c.samples << " tap " << i;
    }
    // The last tap lies behind the centre and so is not shifted by the reorder.
    EXPECT_FLOAT_EQ(kernel.back().offset, c.range) << c.samples;
    for (std::size_t channel = 0; channel < 3; ++channel) {
      float sum = 0.0F;
      // Weights are normalized per channel, so a blur neither brightens nor darkens evenly lit
      // skin.
      for (const KernelSample& tap : kernel) sum += tap.weight[channel];
      EXPECT_NEAR(sum, 1.0F, 1e-5F) << c.samples << " channel " << channel;
    }
  }
  // An odd count puts a tap exactly at zero. An even count has none there, so this holds for 17
  // but not for the 20-tap case.
  EXPECT_EQ(build_blur_kernel(kHumanSkin, 17)[0].offset, 0.0F);
}

// Recomputes the whole kernel independently to get the normalizing sum, then compares a single
// tap.
TEST(BlurKernel, WeightsAreTheProfileTimesEachTapsShareOfTheRange) {
  const std::vector<KernelSample> kernel = build_blur_kernel(kBlueAlienSkin, 17);
  // Taps 1 and 2 before the reorder are −1.53125 and −1.125; tap 1 covers half
  // of its two gaps.
  const float area = 0.5F * ((2.0F - 1.53125F) + (1.53125F - 1.125F));
  float sums[3] = {};
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::uint32_t i = 0; i < 17; ++i) {
      const float o = static_cast<float>(i) * 0.25F - 2.0F;
      const float offset = (o < 0 ? -1.0F : 1.0F) * 2.0F * o * o / 4.0F;
      // The two end taps have one neighbour; the 0 stored for the missing one is never used,
      // because `share` tests the index again.
      const float previous = i > 0 ? (static_cast<float>(i - 1) * 0.25F - 2.0F) : 0.0F;
      const float next = i < 16 ? (static_cast<float>(i + 1) * 0.25F - 2.0F) : 0.0F;
      // The same bending as `offset`, written for range 2, so the gaps are measured between final
      // tap positions and not between the even steps.
      const auto at = [](float v) { return (v < 0 ? -1.0F : 1.0F) * v * v / 2.0F; };
      // A tap stands for half of the gap on either side. Tap 0 has a gap on one side, so its share
      // is 0.5 * 0.46875 = 0.234.
      const float share =
          0.5F * ((i > 0 ? std::fabs(offset - at(previous)) : 0.0F) + (i < 16 ? std::fabs(offset - at(next)) : 0.0F));
      sums[c] += share * profile_value(kBlueAlienSkin, c, offset);
    }
    // Index 2 is tap 1, moved one place back by the centre tap at the front.
    EXPECT_NEAR(kernel[2].weight[c], area * profile_value(kBlueAlienSkin, c, -1.53125F) / sums[c], 1e-6F) << c;
  }
}

// A Gaussian of zero width would divide by zero. The expected outcome is weight 1 at the centre
// and 0 elsewhere, which means such a channel is not blurred.
TEST(BlurKernel, AChannelWithAZeroRadiusKeepsTheCentreTapAlone) {
  const DiffusionProfileParameters profile{{0.0F, 0.5F, 0.0F}, 0.005F, {0.0F, 0.0F, 1.0F}};
  const std::vector<KernelSample> kernel = build_blur_kernel(profile, 17);
  const std::vector<KernelSample> wide = build_blur_kernel(kCustomProfile, 17);
  for (std::size_t i = 0; i < kernel.size(); ++i) {
    // Channels 0 and 2 both have a zero radius but differ in the last triple, 0 against 1, so the
    // result may not depend on that value.
    for (const std::size_t c : {0u, 2u}) EXPECT_EQ(kernel[i].weight[c], i == 0 ? 1.0F : 0.0F) << i << " " << c;
    EXPECT_TRUE(std::isfinite(kernel[i].weight[1])) << i;
    // Offsets depend on the sample count alone, since the three channels of a tap share one
    // position; another profile must give the same ones.
    EXPECT_EQ(kernel[i].offset, wide[i].offset);
  }
}

TEST(DiffusionProfile, IsTwoGaussiansMixedByTheNarrowStrength) {
  constexpr float kTwoPi = 6.2831855F;
  // A 2D Gaussian whose integral over the plane is 1, so mixing two with strengths that sum to 1
  // keeps the energy.
  const auto g = [&](float r, float s) { return std::exp(-r * r / (2 * s * s)) / (kTwoPi * s * s); };
  const struct {
    std::size_t channel;
    float r, expected;
  } cases[] = {
      {0, 0.0F, 0.8F * g(0, 1.0F) + 0.2F * g(0, 0.183F)},
      {1, 0.3F, 0.6F * g(0.3F, 0.5F) + 0.4F * g(0.3F, 0.0915F)},
      {2, 0.01F, g(0.01F, 0.05F)},
  };
  for (const auto& c : cases) {
    // The tolerance scales with the expected value, since the profile spans very different
    // magnitudes between channels.
    EXPECT_NEAR(profile_value(kHumanSkin, c.channel, c.r), c.expected, 1e-4F * c.expected) << c.channel;
  }
}

class SssRecordingTest : public ::testing::Test {
 protected:
  // The toggle is global, so it is restored here, which also covers a test that stopped at a
  // failed assertion.
  void TearDown() override { kEnabled.set(true); }
  static rg::RenderGraphTexture texture(rg::RenderGraph& into, const char* name, std::uint32_t width,
                                        std::uint32_t height) {
    // Mask and depth get the same format as the lighting too; these tests look at the recorded
    // passes and never run them.
    return into.create_texture(
        name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), api::TextureFormat::R16g16b16a16Sfloat,
                                      api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE));
  }
  static rg::RenderGraphBuffer buffer(rg::RenderGraph& into, const char* name) {
    return into.create_buffer(name, 16, api::BufferCreateDesc{});
  }
  void render(std::uint32_t width, std::uint32_t height) {
    const rg::RenderGraphTexture diffuse = texture(graph, "Skin - Diffuse Direct Lighting", width, height);
    const rg::RenderGraphTexture mask = texture(graph, "Skin - Data Mask", width, height);
    const rg::RenderGraphTexture depth = texture(graph, "depth", width, height);
    const tavik_blue_noise::BlueNoiseGraphBuffers noise{buffer(graph, "sobol"), buffer(graph, "scrambling"),
                                                        buffer(graph, "ranking")};
    CameraConstants camera{};
    // A marker byte, looked for later in the constants of the passes to show that the camera was
    // copied through.
    camera[5] = std::byte{7};
    sss.render(graph, pipelines, {diffuse, mask, depth, noise, camera, 90.0F, 12});
  }
  static SssBlurConstants constants_of(const rg::PassRecord& record) {
    // The bindings are positional: three noise buffers at 0 to 2, the kernel count at 3, 64 kernel
    // slots at 4 to 67, then these constants at 68. A change to the order of the blur's bindings
    // has to be followed here and in the two helpers below.
    const auto& bytes = std::get<rg::binding::Constants>(record.bindings.at(3 + 1 + 64)).bytes;
    EXPECT_EQ(bytes.size(), sizeof(SssBlurConstants));
    SssBlurConstants value;
    std::memcpy(&value, bytes.data(), sizeof(value));
    return value;
  }
  static std::uint32_t kernel_count(const rg::PassRecord& record) {
    const auto& bytes = std::get<rg::binding::Constants>(record.bindings.at(3)).bytes;
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data(), 4);
    return count;
  }
  // `kind` is the index of a variant alternative; the result is how many of the 64 kernel slots
  // hold that alternative.
  static std::size_t count_of(const rg::PassRecord& record, std::size_t kind) {
    std::size_t n = 0;
    for (std::size_t i = 4; i < 4 + 64; ++i) n += record.bindings.at(i).index() == kind ? 1 : 0;
    return n;
  }

  // Declared first because the graph and the blur are built from it; members are constructed in
  // this order and destroyed in reverse, so the device outlives both.
  tavik_render_graph::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
  SubsurfaceScattering sss{device};
};

TEST_F(SssRecordingTest, CreationUploadsTheEditorKernelAndOneKernelPerProfile) {
  EXPECT_EQ(device.created_buffers,
            (std::vector<std::string>{"SSS Editor Blur Kernel", "Diffusion Profile Kernel: Human Skin",
                                      "Diffusion Profile Kernel: Blue Alien Skin"}));
  ASSERT_EQ(sss.kernels.size(), 2u);
  // A tap takes 16 bytes: the offset and three weights, four floats.
  EXPECT_EQ(sss.editor_kernel->size_in_bytes(), 17u * 16u);
  // Nothing marked: nothing rebuilt.
  sss.update(device);
  EXPECT_EQ(device.created_buffers.size(), 3u);
  sss.settings.num_samples = 21;
  sss.settings.samples_changed = true;
  // Both marks are set, yet the editor kernel is rebuilt once: three new buffers follow, not four.
  sss.settings.kernel_dirty = true;
  sss.update(device);
  EXPECT_FALSE(sss.settings.samples_changed);
  EXPECT_FALSE(sss.settings.kernel_dirty);
  // Asserted before indexing: entries 0 to 2 come from the construction, 3 to 5 from the rebuild.
  ASSERT_EQ(device.created_buffers.size(), 6u);
  EXPECT_EQ(device.created_buffers[3], "SSS Editor Blur Kernel");
  EXPECT_EQ(sss.kernels.at(1)->size_in_bytes(), 21u * 16u);
  EXPECT_EQ(sss.kernels.at(1)->name(), "Diffusion Profile Kernel: Blue Alien Skin");
  EXPECT_EQ(sss.editor_kernel->size_in_bytes(), 21u * 16u);
}

TEST_F(SssRecordingTest, TwoBlurPassesBindNoiseKernelTableConstantsAndTextures) {
  // Bindings are compared by variant index, which tells the kinds apart without looking at their
  // contents.
  const std::size_t constant = rg::Binding(rg::binding::Constants{}).index();
  const std::size_t read = rg::Binding(rg::binding::Read{}).index();
  const std::size_t write = rg::Binding(rg::binding::ReadWrite{}).index();
  const std::size_t empty = rg::Binding(rg::binding::Empty{}).index();
  for (const bool custom : {false, true}) {
    // A fresh graph, since passes recorded for the previous case would otherwise stay in the list.
    graph = rg::RenderGraph(rg::RenderGraphPersistentStore(device));
    sss.settings.use_custom_kernel = custom;
    sss.settings.blur_global_radius = 0.25F;
    // The odd width shows that the group count rounds up: 1921 / 8 = 240.1 becomes 241, while 1080
    // / 8 is exactly 135.
    render(1921, 1080);
    const std::vector<rg::PassRecord>& passes = graph.passes();
    ASSERT_EQ(passes.size(), 2u);
    // With the editor's kernel the table holds that one buffer; otherwise it has one entry per
    // profile.
    const std::uint32_t kernels = custom ? 1 : 2;
    for (std::uint32_t direction = 0; direction < 2; ++direction) {
      const rg::PassRecord& pass = passes[direction];
      EXPECT_EQ(pass.name.view(), kPassNames[direction]);
      const auto& dispatch = std::get<rg::pass_kind::Dispatch>(pass.kind);
      EXPECT_EQ(dispatch.pipeline->name(), "sss-blur#0");
      EXPECT_EQ((std::array{dispatch.x, dispatch.y, dispatch.z}), (std::array<std::uint32_t, 3>{241, 135, 1}));
      // 73 bindings in all; the last four are the textures at 69 to 72.
      ASSERT_EQ(pass.bindings.size(), 3u + 1 + 64 + 1 + 4);
      for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pass.bindings[i].index(), read);
      EXPECT_EQ(kernel_count(pass), kernels);
      EXPECT_EQ(count_of(pass, read), kernels) << custom;
      EXPECT_EQ(count_of(pass, empty), 64 - kernels) << custom;
      // Kernels fill the table from the front, so the first slot behind them is empty.
      EXPECT_EQ(pass.bindings[4 + kernels].index(), empty);
      const SssBlurConstants constants = constants_of(pass);
      EXPECT_EQ(constants.direction, direction);
      EXPECT_EQ(constants.camera[5], std::byte{7});
      EXPECT_EQ(constants.blur_global_radius, 0.25F);
      // The field of view of 90° arrives as the tangent of its half, tan 45° = 1.
      EXPECT_NEAR(constants.tan_half_fov, 1.0F, 1e-6F);
      EXPECT_EQ(constants.num_samples, 17u);
      EXPECT_EQ(constants.width, 1921u);
      EXPECT_EQ(constants.height, 1080u);
      EXPECT_EQ(constants.frame_counter, 12u);
      EXPECT_EQ(pass.bindings[68].index(), constant);
      EXPECT_EQ(pass.bindings[69].index(), read);
      EXPECT_EQ(pass.bindings[70].index(), read);
      EXPECT_EQ(pass.bindings[71].index(), read);
      EXPECT_EQ(pass.bindings[72].index(), write);
    }
    // The first pass writes what the second reads.
    EXPECT_EQ(std::get<rg::binding::ReadWrite>(passes[0].bindings[72]).handle.index,
              std::get<rg::binding::Read>(passes[1].bindings[69]).handle.index);
  }
}

// The tap count given to the shader has to describe the bound buffer, not the slider. Were 21 sent
// with a buffer of 17 taps, the loop over the taps would run past its end.
TEST_F(SssRecordingTest, ThePassesCountTheTapsOfTheKernelsTheyBindUntilTheUpdateRebuildsThem) {
  const struct {
    bool custom;
    bool samples_changed;  // else only the editor kernel is marked
    // In the third case the count stays at 17 after the update: marking the editor kernel alone
    // leaves the profile kernels, which are the ones bound, as they were.
    std::uint32_t before, after;
  } cases[] = {{false, true, 17, 21}, {true, true, 17, 21}, {false, false, 17, 17}, {true, false, 17, 21}};
  for (const auto& c : cases) {
    // A new object per case, because an update changes both the kernels and the marks.
    SubsurfaceScattering fresh{device};
    fresh.settings.use_custom_kernel = c.custom;
    // The editor moved the slider after this frame's update.
    fresh.settings.num_samples = 21;
    fresh.settings.samples_changed = c.samples_changed;
    fresh.settings.kernel_dirty = true;
    // Two frames: the first records before any update, the second after the update at the end of
    // the first round.
    for (const std::uint32_t expected : {c.before, c.after}) {
      graph = rg::RenderGraph(rg::RenderGraphPersistentStore(device));
      const rg::RenderGraphTexture diffuse = texture(graph, "diffuse", 8, 8);
      const rg::RenderGraphTexture mask = texture(graph, "mask", 8, 8);
      const rg::RenderGraphTexture depth = texture(graph, "depth", 8, 8);
      const tavik_blue_noise::BlueNoiseGraphBuffers noise{buffer(graph, "a"), buffer(graph, "b"), buffer(graph, "c")};
      fresh.render(graph, pipelines, {diffuse, mask, depth, noise, CameraConstants{}, 90.0F, 0});
      ASSERT_EQ(graph.passes().size(), 2u);
      EXPECT_EQ(constants_of(graph.passes()[0]).num_samples, expected) << c.custom << c.samples_changed;
      fresh.update(device);
    }
  }
}

TEST_F(SssRecordingTest, TheToggleOffRecordsNoPassAndNoIntermediate) {
  // The enabled round proves that the label search below does find the intermediate; without it, a
  // count of 0 could just mean a wrong name.
  for (const bool enabled : {true, false}) {
    graph = rg::RenderGraph(rg::RenderGraphPersistentStore(device));
    kEnabled.set(enabled);
    render(64, 64);
    EXPECT_EQ(graph.passes().size(), enabled ? 2u : 0u);
    std::size_t intermediates = 0;
    for (const auto& entry : graph.resources()) {
      // The null check skips entries of the resource list that hold nothing.
      intermediates += entry && rg::debug_label(*entry).starts_with(kBlurXTextureName) ? 1 : 0;
    }
    EXPECT_EQ(intermediates, enabled ? 1u : 0u);
  }
}

TEST_F(SssRecordingTest, TheVisualizerDrawsTheCustomProfileOnlyWhileOpen) {
  sss.visualize_diffusion_profile(graph, pipelines);
  EXPECT_TRUE(graph.passes().empty());
  EXPECT_TRUE(sss.debug_textures().empty());

  sss.settings.visualizer = VisualizerState::Open;
  // Has to be set before the drawing pass is recorded, which happens after the update below.
  sss.settings.kernel_settings = kBlueAlienSkin;
  // Opened, the next frame's update makes the picture the pass draws into.
  sss.visualize_diffusion_profile(graph, pipelines);
  EXPECT_TRUE(graph.passes().empty());
  sss.update(device);
  ASSERT_NE(sss.visualizer_picture, nullptr);
  // A picture that exists is not yet one with contents; the flag turns true when a pass that draws
  // it is recorded.
  EXPECT_FALSE(sss.visualizer_drawn);
  sss.visualize_diffusion_profile(graph, pipelines);
  ASSERT_EQ(graph.passes().size(), 1u);
  const rg::PassRecord& pass = graph.passes()[0];
  EXPECT_EQ(pass.name.view(), kVisualizerPassName);
  const auto& dispatch = std::get<rg::pass_kind::Dispatch>(pass.kind);
  EXPECT_EQ(dispatch.pipeline->name(), "visualize-diffusion-profile#0");
  // 64 groups of 8 texels cover the 512-texel side.
  EXPECT_EQ((std::array{dispatch.x, dispatch.y, dispatch.z}), (std::array<std::uint32_t, 3>{64, 64, 1}));
  ASSERT_EQ(pass.bindings.size(), 2u);
  EXPECT_EQ(pass.bindings[1].index(), rg::Binding(rg::binding::ReadWrite{}).index());
  // Asserted before the first entry is dereferenced.
  ASSERT_EQ(sss.debug_textures().size(), 1u);
  const rg::RenderGraphTexture& image = *sss.debug_textures()[0];
  EXPECT_EQ(image.name.view(), kVisualizerTextureName);
  EXPECT_EQ(image.desc.width, 512u);
  EXPECT_EQ(image.desc.height, 512u);
  EXPECT_EQ(image.desc.format, api::TextureFormat::B8g8r8a8Unorm);
  // The texture offered for debugging is the very one that the pass writes.
  EXPECT_EQ(std::get<rg::binding::ReadWrite>(pass.bindings[1]).handle.index, image.handle.current().index);
  EXPECT_TRUE(sss.visualizer_drawn);
  // The next frame starts without its handle but keeps the picture while open; closed, the picture goes.
  const std::shared_ptr<api::Texture> picture = sss.visualizer_picture;
  sss.update(device);
  EXPECT_TRUE(sss.debug_textures().empty());
  EXPECT_EQ(sss.visualizer_picture, picture);
  sss.settings.visualizer = VisualizerState::Closed;
  sss.update(device);
  EXPECT_EQ(sss.visualizer_picture, nullptr);
  EXPECT_FALSE(sss.visualizer_drawn);
}

TEST(SssKernelTable, MoreThanSixtyFourKernelsStopTheProgram) {
  tavik_render_graph::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  std::vector<rg::RenderGraphBuffer> kernels;
  // 65 is one more than the kernel table has slots, the smallest count that must be refused.
  for (int i = 0; i < 65; ++i) kernels.push_back(graph.create_buffer("kernel", 16, api::BufferCreateDesc{}));
  // The death check runs the statement in a child process and matches the pattern against its
  // error output; the parentheses are escaped because the pattern is a regular expression.
  EXPECT_DEATH((void)SubsurfaceScattering::bind_kernels(kernels, rg::PassBuilder(graph, "too many")),
               "self.kernels.len\\(\\) <= DiffusionProfileType::MAXIMUM_NUMBER_OF_VARIANTS");
}

TEST(SssToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"5d5460f5a72464e5", "bool", "true"},
  };
  // The helper returns the differences as text, so a failure prints them.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

}  // namespace
}  // namespace tavik_subsurface_scattering
