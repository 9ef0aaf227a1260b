// The skin blur on lavapipe (validation and synchronization checks on): an
// impulse on the skin spreads into the outer product of the kernel's 1D
// response (each tap read between its two nearest texels), per profile and
// with the editor's kernel; an impulse off the skin stays where it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_subsurface_scattering/subsurface_scattering.hpp"

namespace tavik_subsurface_scattering {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// The 64-texel side enters the projected kernel size as well as the image sizes: at this size the
// widest tap of the 17-tap kernel, at offset 2, lands 2 * 3.2 = 6.4 texels out. The impulse at 32
// therefore spreads over texels 25 to 39, clear of the image border and of the columns below 16.
constexpr std::uint32_t kSize = 64;
constexpr int kImpulse = 32;
// The leftmost skin column, 16, reads back to column 9 at the furthest tap (16 − 6.4 = 9.6, so
// texels 9 and 10). Column 8 lies just beyond that, so this impulse adds nothing to the skin and
// the expected picture there comes from `kImpulse` alone.
constexpr int kOffSkin = 8;  // columns below 16 are not skin
constexpr float kNear = 0.1F;
// The depth texture holds half floats; at view depth about 3, a radius of 0.3
// and a 90° field of view one kernel unit is about 3.2 pixels.
const _Float16 kDepth = static_cast<_Float16>(kNear / 3.0F);
// Recomputed from the rounded half float rather than taken as 3, so the expected tap positions use
// the depth that the texture really holds.
const float kViewDepth = kNear / static_cast<float>(kDepth);
// Half the image side divided by depth, as the tangent of half of 90° is 1: 0.3 * 0.5 * 64 / 3 =
// 3.2. `blur` leaves the radius in the settings alone, so the 0.3 here has to agree with their
// default.
const float kPixelsPerUnit = 0.3F * 0.5F * kSize / kViewDepth;

class SssBlurGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // Calls `texel` with a column and a row and takes back that texel's raw bytes, so the byte count
  // a callback returns has to match `format`: 8 for the half float RGBA images, 4 for the mask, 2
  // for the depth.
  template <class Texel>
  std::shared_ptr<api::Texture> image(const char* name, api::TextureFormat format, api::TextureUsage usage,
                                      Texel&& texel) {
    api::TextureCreateDesc desc;
    desc.format = format;
    desc.usage = usage;
    desc.width = kSize;
    desc.height = kSize;
    return texture_from_texels(name, desc, texel);
  }
  template <class T>
  static std::vector<std::uint8_t> bytes_of(const T& value) {
    // Copying through memcpy gives the object's bytes without breaking aliasing rules; T has to be
    // trivially copyable.
    std::vector<std::uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
  }

  // The blurred image, RGB per texel.
  std::vector<std::array<float, 3>> blur(SubsurfaceScattering& sss, std::uint8_t profile) {
    // STORAGE is needed besides SAMPLED because the blur's result lands in this same image, which
    // is the one read back below.
    const auto diffuse =
        image("Skin - Diffuse Direct Lighting", api::TextureFormat::R16g16b16a16Sfloat,
              api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE, [](std::uint32_t x, std::uint32_t y) {
                // Two single lit texels, one on each side of the skin border at column 16, let one
                // run check both the spreading and the untouched part.
                const bool lit = (x == kImpulse && y == kImpulse) || (x == kOffSkin && y == kOffSkin);
                const _Float16 v = lit ? 1.0F : 0.0F;
                return bytes_of(std::array<_Float16, 4>{v, v, v, 1.0F});
              });
    // Red marks skin from column 16 on, and green holds the profile number as a raw byte, the same
    // for the whole image.
    const auto mask = image("Skin - Data Mask", api::TextureFormat::R8g8b8a8Unorm, api::TextureUsage::SAMPLED,
                            [&](std::uint32_t x, std::uint32_t) {
                              return std::vector<std::uint8_t>{std::uint8_t(x < 16 ? 0 : 255), profile, 0, 0};
                            });
    const auto depth = image("depth", api::TextureFormat::R16Sfloat, api::TextureUsage::SAMPLED,
                             [](std::uint32_t, std::uint32_t) { return bytes_of(kDepth); });
    // The graph below imports these buffers, so they are created first and stay alive until the
    // frame has been read back.
    const auto noise = tavik_blue_noise::BlueNoiseBuffers::create(device());
    // Clip to view of a left-handed projection with reversed depth near / z.
    const float clip_to_view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1.0F / kNear, 0, 0, 1, 0};
    // The matrix takes the first 64 bytes and the rest stays zero. It maps clip (x, y, d, 1) to
    // (x, y, 1, d / near), so view z is near / d: with d = near / 3 that gives 3.
    CameraConstants camera{};
    std::memcpy(camera.data(), clip_to_view, sizeof(clip_to_view));

    rg::RenderGraph graph = new_graph();
    rg::RenderGraphTexture d = graph.import_texture(diffuse);
    const rg::RenderGraphTexture m = graph.import_texture(mask);
    const rg::RenderGraphTexture z = graph.import_texture(depth);
    const tavik_blue_noise::BlueNoiseGraphBuffers n = noise.import(graph);
    sss.render(graph, shaders(), {d, m, z, n, camera, 90.0F, 0});
    // The readback is part of the graph, so it has to be enqueued before the graph is moved into
    // `compile`. It follows `render`, which makes it see the blurred contents of `d`.
    const std::uint64_t number = graph.enqueue_readback({}, std::span(&d, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    std::vector<std::array<float, 3>> texels;
    // A failed run gives an empty vector, which the callers catch by asserting the size before
    // they index into it.
    if (!contents) return texels;
    const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
    // Rows in the readback buffer may be padded, so a row starts at y * pitch and not at y * 64 *
    // 8.
    const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(kSize);
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        std::array<_Float16, 3> half;
        // A texel is four half floats, 8 bytes; the 6 bytes copied are RGB and leave alpha out.
        std::memcpy(half.data(), bytes.data() + y * pitch + x * 8, 6);
        texels.push_back({float(half[0]), float(half[1]), float(half[2])});
      }
    }
    return texels;
  }
};

// The weight each texel along one axis gets from an impulse at `kImpulse`:
// a tap at t texels adds (1 − frac) to floor(t) and frac to floor(t) + 1.
std::array<std::array<float, kSize>, 3> response(const std::vector<KernelSample>& kernel) {
  // Gathers the taps from the impulse's side: a texel x receives a tap's weight when x plus the
  // tap's offset hits the impulse. For a tap at −6.4, base is −7 and t is 0.6, so texel 39 gets
  // 0.4 of the weight and texel 38 gets 0.6. The indices have no bounds check and rely on the taps
  // staying well inside the image.
  std::array<std::array<float, kSize>, 3> weights{};
  for (const KernelSample& tap : kernel) {
    const float position = tap.offset * kPixelsPerUnit;
    const float base = std::floor(position);
    const float t = position - base;
    // Texel x reads x + base and x + base + 1.
    const int first = kImpulse - static_cast<int>(base);
    for (std::size_t c = 0; c < 3; ++c) {
      weights[c][first] += tap.weight[c] * (1.0F - t);
      weights[c][first - 1] += tap.weight[c] * t;
    }
  }
  return weights;
}

// One blur object serves the three cases. Switching `use_custom_kernel` needs no `update`, because
// the editor kernel and the profile kernels were both uploaded at construction.
TEST_F(SssBlurGpuTest, AnImpulseOnTheSkinBecomesTheKernelsOuterProduct) {
  SubsurfaceScattering sss(device());
  const struct {
    std::uint8_t profile;
    bool custom;
    DiffusionProfileParameters kernel;
  } cases[] = {
      {0, false, kHumanSkin},
      {1, false, kBlueAlienSkin},
      // The editor's kernel, for every profile the mask names.
      {1, true, kCustomProfile},
  };
  for (const auto& c : cases) {
    sss.settings.use_custom_kernel = c.custom;
    const auto blurred = blur(sss, c.profile);
    // Asserted first, as the loops below index the whole image and a failed run returns no texels.
    ASSERT_EQ(blurred.size(), std::size_t{kSize} * kSize);
    // The 17 has to equal the settings' default sample count, which the uploaded kernels were
    // built with.
    const auto weights = response(build_blur_kernel(c.kernel, 17));
    float total = 0.0F;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 16; x < kSize; ++x) {
        for (std::size_t ch = 0; ch < 3; ++ch) {
          // The blur is separable: the horizontal and the vertical pass use the same 1D kernel, so
          // a texel's share is the product of its column's and its row's weight.
          const float expected = weights[ch][x] * weights[ch][y];
          // The pass between the two axes stores 6 (blue 5) mantissa bits.
          const float bound = 1e-3F + expected / (ch == 2 ? 32.0F : 64.0F);
          // The bound is absolute plus relative: an expected 0.1 may be off by 0.001 + 0.1 / 64 =
          // 0.0026 in red and green, and by 0.0041 in blue.
          ASSERT_NEAR(blurred[y * kSize + x][ch], expected, bound) << int(c.profile) << " at " << x << ", " << y;
          total += blurred[y * kSize + x][ch];
        }
      }
    }
    // The blur keeps the energy of the impulse, per channel.
    EXPECT_NEAR(total, 3.0F, 0.05F);
    // Off the skin the comparison is exact, so even a rounding trip through the coarser
    // intermediate would fail here.
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < 16; ++x) {
        const float expected = x == kOffSkin && y == kOffSkin ? 1.0F : 0.0F;
        ASSERT_EQ(blurred[y * kSize + x][0], expected) << x << ", " << y;
      }
    }
  }
}

TEST_F(SssBlurGpuTest, TheToggleOffLeavesTheImpulseUnblurred) {
  SubsurfaceScattering sss(device());
  kEnabled.set(false);
  const auto unblurred = blur(sss, 0);
  // The toggle is global to the process, so it is turned on again before the first assertion,
  // which could leave the test early.
  kEnabled.set(true);
  ASSERT_EQ(unblurred.size(), std::size_t{kSize} * kSize);
  EXPECT_EQ(unblurred[kImpulse * kSize + kImpulse][0], 1.0F);
  // The right neighbour would be the first to receive light from a horizontal blur.
  EXPECT_EQ(unblurred[kImpulse * kSize + kImpulse + 1][0], 0.0F);
}

TEST_F(SssBlurGpuTest, TheVisualizerDrawsEachChannelsProfileAroundTheCentre) {
  SubsurfaceScattering sss(device());
  sss.settings.visualizer = VisualizerState::Open;
  sss.settings.kernel_settings = kHumanSkin;
  // `update` creates the picture that the pass draws into, so it comes after opening the
  // visualizer and before the pass is recorded.
  sss.update(device());
  rg::RenderGraph graph = new_graph();
  sss.visualize_diffusion_profile(graph, shaders());
  // Guards the dereference of `visualizer_texture` just below.
  ASSERT_EQ(sss.debug_textures().size(), 1u);
  const std::uint64_t number = graph.enqueue_readback({}, std::span(&*sss.visualizer_texture, 1));
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
  ASSERT_TRUE(contents.has_value());
  const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
  const auto texels = rgba8_texels(bytes, kVisualizerSize, kVisualizerSize,
                                   api::TextureFormat::B8g8r8a8Unorm.aligned_row_pitch(kVisualizerSize));
  // Texels along the middle row, from the centre outwards; the half side is 3 kernel units.
  for (const std::uint32_t x : {256u, 270u, 300u, 340u, 400u, 511u}) {
    // The centre of the picture lies on the border between texels 255 and 256, hence the half
    // texel: x = 256 gives 0.5 / 256 * 3 = 0.0059 and x = 511 gives 2.994.
    const float r = (static_cast<float>(x) + 0.5F - 256.0F) / 256.0F * 3.0F;
    // Row 256 is also half a texel off the centre, which matters near the peak, where the profile
    // is steepest for narrow channels.
    const float dy = 0.5F / 256.0F * 3.0F;
    const float distance = std::sqrt(r * r + dy * dy);
    const std::array<std::uint8_t, 4>& texel = texels[256 * kVisualizerSize + x];
    for (std::size_t c = 0; c < 3; ++c) {
      // Divided by the value at the centre, so each channel peaks at 1 whatever its absolute
      // height.
      const float expected = profile_value(kHumanSkin, c, distance) / profile_value(kHumanSkin, c, 0.0F);
      // Stored as B, G, R, A.
      EXPECT_NEAR(texel[2 - c] / 255.0F, std::min(expected, 1.0F), 1.5F / 255.0F) << x << " channel " << c;
    }
    EXPECT_EQ(texel[3], 255);
  }
}

TEST_F(SssBlurGpuTest, CompositingAddsTheSkinsLightingOnTheSkinAlone) {
  SubsurfaceScattering sss(device());
  // Quarters of a unit (exact in half floats), varying per texel and channel.
  const auto value = [](std::uint32_t x, std::uint32_t y, std::uint32_t c, std::uint32_t salt) {
    // Values run from 0 to 2 in steps of 0.25. The channel terms 0, 7 and 14 differ modulo 9, as
    // do the salts 1 to 4, so no two channels of a texel and no two input images agree at the same
    // place.
    return static_cast<float>((x * 3 + y * 5 + c * 7 + salt) % 9) * 0.25F;
  };
  const auto rgba = [&](const char* name, std::uint32_t salt, api::TextureUsage usage) {
    return image(name, api::TextureFormat::R16g16b16a16Sfloat, usage, [&](std::uint32_t x, std::uint32_t y) {
      return bytes_of(std::array<_Float16, 4>{static_cast<_Float16>(value(x, y, 0, salt)),
                                              static_cast<_Float16>(value(x, y, 1, salt)),
                                              static_cast<_Float16>(value(x, y, 2, salt)), 1.0F});
    });
  };
  const auto albedo = rgba("albedo", 1, api::TextureUsage::SAMPLED);
  const auto diffuse = rgba("Skin - Diffuse Direct Lighting", 2, api::TextureUsage::SAMPLED);
  const auto specular = rgba("Skin - Specular Direct Lighting", 3, api::TextureUsage::SAMPLED);
  const auto output = rgba("Sun Direct Lighting", 4, api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE);
  const auto mask = image("Skin - Data Mask", api::TextureFormat::R8g8b8a8Unorm, api::TextureUsage::SAMPLED,
                          [&](std::uint32_t x, std::uint32_t) {
                            return std::vector<std::uint8_t>{std::uint8_t(x < 16 ? 0 : 255), 0, 0, 0};
                          });
  rg::RenderGraph graph = new_graph();
  const rg::RenderGraphTexture a = graph.import_texture(albedo);
  const rg::RenderGraphTexture d = graph.import_texture(diffuse);
  const rg::RenderGraphTexture sp = graph.import_texture(specular);
  const rg::RenderGraphTexture m = graph.import_texture(mask);
  rg::RenderGraphTexture out = graph.import_texture(output);
  // Composites without a blur before it, so the skin's diffuse image enters as uploaded and the
  // result can be computed by hand.
  sss.composite(graph, shaders(),
                {.world_type = 0,
                 .world_bindings = [](rg::PassBuilder b) { return std::move(b).bind_empty_n(kWorldBindingSlots[0]); },
                 .scene_bindings = [](rg::PassBuilder b) { return std::move(b).bind_empty_n(kSceneBindingSlots); },
                 .albedo = &a,
                 .frame_b = &d,
                 .frame_c = &sp,
                 .skin_diffuse = &d,
                 .skin_specular = &sp,
                 .skin_data_mask = &m,
                 .output = &out});
  // Checked while the graph still exists, since the move below empties it. It also tells a pass
  // that was never recorded apart from one that computed wrong values.
  ASSERT_TRUE(std::ranges::any_of(graph.passes(),
                                  [](const rg::PassRecord& pass) { return pass.name.view() == kCompositingPassName; }));
  const std::uint64_t number = graph.enqueue_readback({}, std::span(&out, 1));
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
  ASSERT_TRUE(contents.has_value());
  const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
  const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(kSize);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      std::array<_Float16, 4> got;
      std::memcpy(got.data(), bytes.data() + y * pitch + x * 8, 8);
      for (std::uint32_t c = 0; c < 3; ++c) {
        const float lit = value(x, y, c, 4);
        // On the skin the result is output + albedo * diffuse + specular. At x = 16, y = 0, red
        // that is 1.75 + 1.0 * 1.25 + 1.5 = 4.5; at x < 16 the output keeps its old value.
        const float expected = x < 16 ? lit : lit + value(x, y, c, 1) * value(x, y, c, 2) + value(x, y, c, 3);
        // Sums of quarters and sixteenths below 16: exact in half floats.
        ASSERT_EQ(float(got[c]), expected) << x << ", " << y << " channel " << c;
      }
      ASSERT_EQ(float(got[3]), 1.0F) << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace tavik_subsurface_scattering
