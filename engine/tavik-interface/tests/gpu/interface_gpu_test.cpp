// The interface renderer, its texture registry and the paint callbacks on
// lavapipe with the cooked pipelines, the validation layer and its
// synchronization checks: pixels read back from RGBA8, BGRA8 and RGB10A2
// targets against the CPU formulas of blending, sRGB encoding and HSV.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "tavik_color_space/output_transform.hpp"
#include "tavik_color_space/testing/reference.hpp"
#include "tavik_interface/callback_impls.hpp"
#include "tavik_interface/global_memory.hpp"
#include "tavik_interface/renderer.hpp"
#include "tavik_interface/score_dial.hpp"
#include "tavik_render_backend_api/command_encoders.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_interface {
namespace {

namespace rg = tavik_render_graph;
using Color = std::array<float, 4>;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 200;
constexpr Color kBackground{0.25F, 0.5F, 0.75F, 1.0F};

// Linear to sRGB. Raising negative input to 0 first makes it encode to 0 instead of following the
// linear segment below zero. Nothing bounds the top, so input above 1 gives a result above 1.
float srgb_encode(float c) {
  c = std::max(c, 0.0F);
  return c <= 0.0031308F ? c * 12.92F : 1.055F * std::pow(c, 1.0F / 2.4F) - 0.055F;
}
// Inverse of srgb_encode for 0 to 1: the stored byte 128, as 128 / 255, decodes to about 0.216.
float srgb_decode(float c) { return c <= 0.04045F ? c / 12.92F : std::pow((c + 0.055F) / 1.055F, 2.4F); }

// Standard HSV with hue in degrees.
std::array<float, 3> hsv(float degrees, float s, float v) {
  // Degrees must not be negative: fmod keeps the sign and the sector below indexes the table. For
  // 114.6 degrees h is 1.91 and the sector 1, so with s and v at 1 the row {x, c, 0} gives about
  // (0.09, 1, 0).
  const float h = std::fmod(degrees, 360.0F) / 60.0F;
  const float c = v * s;
  const float x = c * (1 - std::fabs(std::fmod(h, 2.0F) - 1));
  const int sector = static_cast<int>(std::floor(h)) % 6;
  const std::array<std::array<float, 3>, 6> table{{{c, x, 0}, {x, c, 0}, {0, c, x}, {0, x, c}, {x, 0, c}, {c, 0, x}}};
  const auto& t = table[static_cast<std::size_t>(sector)];
  return {t[0] + v - c, t[1] + v - c, t[2] + v - c};
}

// Texel bytes of `format` and back; 10-bit channels are packed R in the low bits.
struct FormatCase {
  api::TextureFormat format;
  float step;  // one code value of the colour channels
};
const FormatCase kFormats[] = {{api::TextureFormat::R8g8b8a8Unorm, 1.0F / 255},
                               {api::TextureFormat::B8g8r8a8Unorm, 1.0F / 255},
                               {api::TextureFormat::R10g10b10a2Unorm, 1.0F / 1023}};

// Packs a colour into the four bytes of one texel. Channels are clamped to 0..1 and rounded to the
// nearest code, halves away from zero: 0.5 times 255 is 127.5 and becomes 128. No transfer curve
// is applied, so what goes in is the value as stored.
std::array<std::uint8_t, 4> encode(const api::TextureFormat& format, const Color& c) {
  const auto q = [](float v, float max) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0F, 1.0F) * max));
  };
  if (format == api::TextureFormat::R10g10b10a2Unorm) {
    // Alpha has two bits here, so 1 becomes code 3 at the top of the word. kBackground gives 256,
    // 512 and 767 for the colour channels. The word is copied in host byte order, which puts red's
    // low bits in the first byte on a little-endian machine.
    const std::uint32_t word = q(c[0], 1023) | q(c[1], 1023) << 10 | q(c[2], 1023) << 20 | q(c[3], 3) << 30;
    std::array<std::uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &word, 4);
    return bytes;
  }
  const std::array<std::uint8_t, 4> rgba{
      static_cast<std::uint8_t>(q(c[0], 255)), static_cast<std::uint8_t>(q(c[1], 255)),
      static_cast<std::uint8_t>(q(c[2], 255)), static_cast<std::uint8_t>(q(c[3], 255))};
  if (format == api::TextureFormat::B8g8r8a8Unorm) return {rgba[2], rgba[1], rgba[0], rgba[3]};
  return rgba;
}

Color decode(const api::TextureFormat& format, const std::uint8_t* bytes) {
  if (format == api::TextureFormat::R10g10b10a2Unorm) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, 4);
    return {static_cast<float>(word & 1023) / 1023, static_cast<float>((word >> 10) & 1023) / 1023,
            static_cast<float>((word >> 20) & 1023) / 1023, static_cast<float>(word >> 30) / 3};
  }
  Color c{bytes[0] / 255.0F, bytes[1] / 255.0F, bytes[2] / 255.0F, bytes[3] / 255.0F};
  if (format == api::TextureFormat::B8g8r8a8Unorm) std::swap(c[0], c[2]);
  return c;
}

struct Image {
  api::TextureFormat format;
  std::uint32_t width = 0;
  std::vector<Color> texels;
  Color at(std::uint32_t x, std::uint32_t y) const { return texels[y * width + x]; }
};

// Counts the passes recorded through it, by name, and forwards everything.
class RecordingCommandBuffer final : public api::CommandBuffer {
 public:
  explicit RecordingCommandBuffer(api::CommandBuffer& inner) : inner_(inner) {}
  std::vector<std::string> passes;

  std::string debug_text() const override { return inner_.debug_text(); }
  std::unique_ptr<api::RenderCommandEncoder> begin_render(const api::RenderPassBeginInfo& info) override {
    return inner_.begin_render(info);
  }
  void end_render(std::unique_ptr<api::RenderCommandEncoder> encoder) override {
    // The name is read before the move, since the encoder is gone afterwards. Names are added when
    // a render pass ends, so passes holds render passes alone, in the order they ended; compute,
    // copy and raytrace work leaves no entry.
    passes.push_back(encoder->render_pass_begin_info().name);
    inner_.end_render(std::move(encoder));
  }
  std::unique_ptr<api::ComputeCommandEncoder> begin_compute() override { return inner_.begin_compute(); }
  std::unique_ptr<api::ComputeCommandEncoder> begin_parallel_compute() override {
    return inner_.begin_parallel_compute();
  }
  void end_compute(std::unique_ptr<api::ComputeCommandEncoder> encoder) override {
    inner_.end_compute(std::move(encoder));
  }
  std::unique_ptr<api::DmaCommandEncoder> begin_dma() override { return inner_.begin_dma(); }
  std::unique_ptr<api::DmaCommandEncoder> begin_parallel_dma(const api::ParallelDmaDesc& desc) override {
    return inner_.begin_parallel_dma(desc);
  }
  void end_dma(std::unique_ptr<api::DmaCommandEncoder> encoder) override { inner_.end_dma(std::move(encoder)); }
  std::unique_ptr<api::AccelerationStructureCommandEncoder> begin_acceleration_structure() override {
    return inner_.begin_acceleration_structure();
  }
  void end_acceleration_structure(std::unique_ptr<api::AccelerationStructureCommandEncoder> encoder) override {
    inner_.end_acceleration_structure(std::move(encoder));
  }
  std::unique_ptr<api::RaytraceCommandEncoder> begin_raytrace() override { return inner_.begin_raytrace(); }
  std::unique_ptr<api::RaytraceCommandEncoder> begin_parallel_raytrace() override {
    return inner_.begin_parallel_raytrace();
  }
  void end_raytrace(std::unique_ptr<api::RaytraceCommandEncoder> encoder) override {
    inner_.end_raytrace(std::move(encoder));
  }
  api::RenderResourceHandle allocate_descriptor_data(std::span<const std::byte> bytes) override {
    return inner_.allocate_descriptor_data(bytes);
  }

 private:
  api::CommandBuffer& inner_;
};

// Draws one texture over a rectangle through `Renderer::paint_texture`.
class PaintTextureCallback final : public CallbackFn {
 public:
  PaintTextureCallback(std::shared_ptr<api::Texture> texture, TextureOptions options)
      : texture_(std::move(texture)), options_(options) {}
  void paint(api::Device&, api::CommandBuffer& command_buffer, const std::shared_ptr<api::Buffer>& color_space,
             const Renderer& renderer, const std::shared_ptr<api::Texture>& target, const PaintInfo& info) override {
    renderer.paint_texture(command_buffer, color_space, target, info, texture_, options_);
  }

 private:
  std::shared_ptr<api::Texture> texture_;
  TextureOptions options_;
};

class InterfaceGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // With the display as large as the target and a scale of 1, one ImGui point is one pixel, so
    // coordinates in the tests can be compared with texels directly.
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DisplayFramebufferScale = ImVec2(1, 1);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Asking for the pixels builds the font atlas, which must exist before NewFrame; the pointer
    // and sizes returned are not used further.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    renderer_.emplace(device(), shaders());
  }
  void TearDown() override {
    // Reverse of SetUp: the renderer goes while the context and the base fixture it was built on
    // still exist.
    renderer_.reset();
    ImGui::DestroyContext(context_);
    GpuFrameTest::TearDown();
  }

  // Creates a texture from colours given row by row from the top. Either one colour is passed,
  // which fills the whole texture, or width * height of them; a shorter list would be indexed past
  // its end. Each texel is written as four bytes.
  std::shared_ptr<api::Texture> texture(const char* name, api::TextureFormat format, std::uint32_t width,
                                        std::uint32_t height, const std::vector<Color>& texels,
                                        api::TextureUsage usage = api::TextureUsage::SAMPLED) {
    api::TextureCreateDesc desc;
    desc.format = format;
    desc.usage = usage;
    desc.width = width;
    desc.height = height;
    if ((usage & api::TextureUsage::RENDER_TARGET) != api::TextureUsage::None)
      desc.clear_value = api::ColorClearValue{};
    // Zeroed, because rows start at multiples of the aligned pitch, which may be larger than width
    // * 4, and the loops below leave the bytes between rows unwritten.
    std::vector<std::byte> bytes(desc.size_in_bytes(), std::byte{0});
    const std::uint64_t pitch = format.aligned_row_pitch(width);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // An sRGB texture gets its bytes through the plain RGBA8 path, because the colours are
        // meant as already encoded. 0.8 is stored as 204, and sampling decodes it to about 0.604
        // linear; encoding it here as well would apply the curve twice.
        const auto texel =
            encode(format == api::TextureFormat::R8g8b8a8UnormSrgb ? api::TextureFormat::R8g8b8a8Unorm : format,
                   texels.size() == 1 ? texels[0] : texels[y * width + x]);
        std::memcpy(bytes.data() + y * pitch + x * 4, texel.data(), 4);
      }
    }
    return device().create_texture_with_data(name, desc, bytes);
  }

  // The background is uploaded as data and not cleared by a pass. Checks on untouched pixels
  // therefore also require the renderer to keep what the target held before its first pass.
  std::shared_ptr<api::Texture> target(api::TextureFormat format) {
    return texture("interface target", format, kWidth, kHeight, {kBackground}, api::TextureUsage::RENDER_TARGET);
  }

  // Renders the output onto `target`, reads every texel back and returns the
  // names of the passes recorded.
  std::vector<std::string> draw(const std::shared_ptr<api::Texture>& render_target, InterfaceFrameOutput output,
                                Image& image, const std::shared_ptr<api::Buffer>& color_space = nullptr) {
    auto queue = device().graphics_queue();
    auto command_buffer = queue->create_command_buffer();
    RecordingCommandBuffer recording(*command_buffer);
    renderer_->render(device(), recording, color_space, render_target, std::move(output));
    const auto& desc = render_target->desc();
    auto readback =
        device().create_buffer("interface readback", desc.size_in_bytes(), {.location = api::MemoryLocation::GpuToCpu});
    // The read-back runs as a submission of its own, after the frame's.
    std::vector<std::unique_ptr<api::CommandBuffer>> frame;
    // Moving the pointer does not move the buffer, but the submission owns it from here on, so
    // recording may only be asked for its list of names afterwards.
    frame.push_back(std::move(command_buffer));
    queue->submit(std::move(frame), {})->wait();
    const std::vector<std::byte> bytes = rg::gpu_testing::vk_support::submit_and_read_back(
        *queue, queue->create_command_buffer(), render_target, readback);
    image = Image{desc.format, desc.width, {}};
    // A read-back without bytes leaves texels empty, and at would then read past the vector.
    // Asserting the texel count right after draw stops a test before that.
    if (bytes.empty()) return recording.passes;
    const std::uint64_t pitch = desc.format.aligned_row_pitch(desc.width);
    for (std::uint32_t y = 0; y < desc.height; ++y) {
      for (std::uint32_t x = 0; x < desc.width; ++x) {
        image.texels.push_back(
            decode(desc.format, reinterpret_cast<const std::uint8_t*>(bytes.data()) + y * pitch + x * 4));
      }
    }
    return recording.passes;
  }

  // Builds a frame without an ImGui draw list: one primitive for each shape, in the given order.
  // Each is clipped to its own rectangle, copied out before the shape is moved from. A test that
  // wants to see drawing outside the rectangle has to widen the clip afterwards.
  InterfaceFrameOutput callbacks_only(std::vector<PaintCallbackShape> shapes) {
    InterfaceFrameOutput output;
    output.context = context_;
    for (auto& shape : shapes) {
      const Rect clip = shape.rect;
      output.primitives.push_back(ClippedPrimitive{clip, std::move(shape)});
    }
    return output;
  }

  static void expect_color(const Image& image, std::uint32_t x, std::uint32_t y, const std::array<float, 3>& expected,
                           float tolerance, const std::string& what) {
    const Color got = image.at(x, y);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(got[c], expected[c], tolerance)
          << what << " at (" << x << ", " << y << ") channel " << c << " of " << image.format.name();
    }
  }

  ImGuiContext* context_ = nullptr;
  std::optional<Renderer> renderer_;
};

TEST_F(InterfaceGpuTest, ScriptedFrameEqualsTheCpuFormulasInEveryTargetFormat) {
  // A 2x2 sRGB texture drawn 40 x 40 with nearest filtering and a tint.
  const std::vector<Color> texels{{0.8F, 0.2F, 0.4F, 1}, {0.1F, 0.9F, 0.5F, 1}, {1, 1, 1, 1}, {0.3F, 0.3F, 0.7F, 1}};
  auto picture = texture("picture", api::TextureFormat::R8g8b8a8UnormSrgb, 2, 2, texels);
  for (const FormatCase& format : kFormats) {
    auto render_target = target(format.format);
    ImGui::NewFrame();
    // Registered again for each format, because a binding serves one rendered frame: rendering
    // takes the entries out of the context.
    const TextureId picture_id =
        register_texture(*context_, picture,
                         {TextureFilter::Nearest, TextureFilter::Nearest, TextureWrap::ClampToEdge, SpaceMode::Apply});
    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    // The two rectangles overlap for x from 60 to 100. That gives three cases at y = 50: x = 30
    // lies in the first alone, 80 in both and 120 in the second alone, over the background.
    list.AddRectFilled(ImVec2(20, 20), ImVec2(100, 80), IM_COL32(200, 100, 50, 255));
    list.AddRectFilled(ImVec2(60, 20), ImVec2(140, 80), IM_COL32(255, 255, 255, 128));
    list.AddText(ImVec2(10, 150), IM_COL32(255, 255, 255, 255), "Hi");
    list.AddImage(to_imgui(picture_id), ImVec2(200, 20), ImVec2(240, 60), ImVec2(0, 0), ImVec2(1, 1),
                  IM_COL32(255, 128, 255, 255));
    // The swatch and the blue rectangle after it share the corner from (160, 120) to (180, 140).
    // Pixel (170, 130) lies there and must be blue, which shows that a mesh added after a callback
    // is painted over it; (130, 110) is the swatch alone.
    paint_filled_rect({0, 1, 0, 1}, list, Rect{120, 100, 180, 140});
    list.AddRectFilled(ImVec2(160, 120), ImVec2(220, 180), IM_COL32(0, 0, 255, 255));
    ImGui::Render();
    Image image;
    const auto passes = draw(render_target, frame_output_from_draw_data(*context_, *ImGui::GetDrawData()), image);
    ASSERT_EQ(image.texels.size(), std::size_t{kWidth} * kHeight);
    // The callback sits between two runs of meshes.
    EXPECT_EQ(passes, (std::vector<std::string>{"egui_render", "egui_callback_shared", "egui_render"}));
    // One code value plus a little for float error: about 0.0040 for the 8-bit targets and 0.0011
    // for the 10-bit one.
    const float tolerance = format.step + 1e-4F;

    expect_color(image, 30, 50, {200 / 255.0F, 100 / 255.0F, 50 / 255.0F}, tolerance, "opaque rectangle");
    // Half-transparent white keeps 1 - alpha of what is below it.
    const float alpha = 128 / 255.0F;
    std::array<float, 3> over_background;
    std::array<float, 3> over_rectangle;
    const std::array<float, 3> rectangle{200 / 255.0F, 100 / 255.0F, 50 / 255.0F};
    for (int c = 0; c < 3; ++c) {
      // Blending works on the encoded values, with no step through linear light. Red over the
      // background is 0.502 + 0.25 * 0.498, about 0.626; over the rectangle it is 0.502 + 0.784 *
      // 0.498, about 0.893.
      over_background[c] = alpha + kBackground[c] * (1 - alpha);
      over_rectangle[c] = alpha + rectangle[c] * (1 - alpha);
    }
    expect_color(image, 120, 50, over_background, tolerance * 2, "translucent over the background");
    expect_color(image, 80, 50, over_rectangle, tolerance * 2, "translucent over the rectangle");
    // Colour times texture, through linear light.
    const std::array<float, 3> tint{1, 128 / 255.0F, 1};
    const std::pair<std::uint32_t, std::uint32_t> quadrants[] = {{210, 30}, {230, 30}, {210, 50}, {230, 50}};
    for (std::size_t i = 0; i < 4; ++i) {
      std::array<float, 3> expected;
      for (int c = 0; c < 3; ++c) {
        // The texel is rounded first, as the upload rounds it. Green of the first texel is 0.2 and
        // the tint 0.502: decoded, they are 0.033 and 0.216 and multiply to 0.0071, which encodes
        // to about 0.080. Multiplying the encoded values would give 0.100 and miss the tolerance.
        const float texel = std::round(texels[i][c] * 255) / 255;
        expected[c] = srgb_encode(srgb_decode(texel) * srgb_decode(tint[c]));
      }
      expect_color(image, quadrants[i].first, quadrants[i].second, expected, tolerance * 2, "tinted texture");
    }
    expect_color(image, 130, 110, {0, 1, 0}, tolerance, "callback swatch");
    expect_color(image, 170, 130, {0, 0, 1}, tolerance, "mesh drawn after the callback");
    expect_color(image, 190, 170, {0, 0, 1}, tolerance, "mesh drawn after the callback");
    // Text changes pixels inside its box only.
    const ImVec2 text = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0, "Hi");
    int lit = 0;
    // Nothing else in this frame reaches the scanned area, x below 60 and y from 140 to 180, so a
    // changed pixel there comes from the text. Red alone is compared: white text moves it from
    // 0.25 towards 1.
    for (std::uint32_t y = 140; y < 180; ++y) {
      for (std::uint32_t x = 0; x < 60; ++x) {
        const bool inside = x >= 10 && y >= 150 && x < 10 + text.x && y < 150 + text.y;
        const bool changed = std::fabs(image.at(x, y)[0] - kBackground[0]) > tolerance;
        if (inside)
          lit += changed ? 1 : 0;
        else
          EXPECT_FALSE(changed) << "text outside its box at " << x << ", " << y;
      }
    }
    EXPECT_GT(lit, 10) << image.format.name();
  }
}

// With the colour management's output transform bound, a mesh's linear colour
// goes to ACEScg, then ACEScct, then through the transform's table, as the CPU
// reference applies the same built-in list.
TEST_F(InterfaceGpuTest, TheOutputTransformTakesMeshColoursThroughItsTable) {
  const std::array<std::array<std::uint8_t, 3>, 4> colors{
      {{200, 100, 50}, {20, 220, 90}, {255, 255, 255}, {90, 40, 240}}};
  for (const auto space : {tavik_color_space::DisplayColorSpace::Srgb, tavik_color_space::DisplayColorSpace::Hdr10}) {
    auto transform = tavik_color_space::upload_transform_data(device(), space);
    ASSERT_TRUE(transform.has_value()) << transform.error();
    const tavik_color_space::ProcessList list = *tavik_color_space::output_transform_process_list(space);
    auto render_target = target(api::TextureFormat::R10g10b10a2Unorm);
    ImGui::NewFrame();
    ImDrawList& list_of_draws = *ImGui::GetBackgroundDrawList();
    for (std::size_t i = 0; i < colors.size(); ++i) {
      const float left = 20.0F + 60.0F * static_cast<float>(i);
      list_of_draws.AddRectFilled(ImVec2(left, 20), ImVec2(left + 40, 60),
                                  IM_COL32(colors[i][0], colors[i][1], colors[i][2], 255));
    }
    ImGui::Render();
    Image image;
    // Binding the buffer is what selects the transform; draw's default of null leaves the plain
    // sRGB path that the other tests compare with.
    draw(render_target, frame_output_from_draw_data(*context_, *ImGui::GetDrawData()), image, transform->buffer);
    ASSERT_EQ(image.texels.size(), std::size_t{kWidth} * kHeight);
    for (std::size_t i = 0; i < colors.size(); ++i) {
      const auto encoded = tavik_color_space::testing::interface_output_color(
          list, {colors[i][0] / 255.0, colors[i][1] / 255.0, colors[i][2] / 255.0});
      std::array<float, 3> expected{};
      for (int c = 0; c < 3; ++c) expected[c] = std::clamp(static_cast<float>(encoded[c]), 0.0F, 1.0F);
      // Pixel 40 + 60 * i is the centre of rectangle i, which starts at 20 + 60 * i and is 40
      // wide. The bound is two 10-bit codes plus 0.001, about 0.0030.
      expect_color(image, 40 + 60 * static_cast<std::uint32_t>(i), 40, expected, 2.0F / 1023 + 1e-3F,
                   std::string(tavik_color_space::debug_name(space)));
    }
  }
}

TEST_F(InterfaceGpuTest, ACallbacksOnlyFrameRecordsNoPassOfItsOwn) {
  std::vector<PaintCallbackShape> shapes;
  shapes.push_back(make_paint_callback(Rect{0, 0, 40, 40}, std::make_unique<FilledRectCallback>(Color{1, 0, 0, 1})));
  shapes.push_back(make_paint_callback(Rect{40, 0, 80, 40}, std::make_unique<FilledRectCallback>(Color{0, 1, 0, 1})));
  Image image;
  const auto passes = draw(target(api::TextureFormat::R8g8b8a8Unorm), callbacks_only(std::move(shapes)), image);
  // Two callbacks that touch at x = 40 still get a pass each, and egui_render is absent because
  // the frame holds no mesh.
  EXPECT_EQ(passes, (std::vector<std::string>{"egui_callback_shared", "egui_callback_shared"}));
  expect_color(image, 20, 20, {1, 0, 0}, 1.0F / 255, "first callback");
  expect_color(image, 60, 20, {0, 1, 0}, 1.0F / 255, "second callback");
  expect_color(image, 100, 20, {kBackground[0], kBackground[1], kBackground[2]}, 1.0F / 255, "outside");
}

TEST_F(InterfaceGpuTest, TheSingleQuadCoversExactlyItsRectangle) {
  const std::vector<Color> texels{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
  auto corners = texture("corners", api::TextureFormat::R8g8b8a8UnormSrgb, 2, 2, texels);
  const TextureOptions nearest{TextureFilter::Nearest, TextureFilter::Nearest, TextureWrap::ClampToEdge,
                               SpaceMode::Apply};
  std::vector<PaintCallbackShape> shapes;
  shapes.push_back(
      make_paint_callback(Rect{10, 20, 110, 70}, std::make_unique<PaintTextureCallback>(corners, nearest)));
  InterfaceFrameOutput output = callbacks_only(std::move(shapes));
  // callbacks_only clipped the shape to its own rectangle. With the clip opened to the whole
  // target, a quad drawn too large is no longer cut to size and shows up as a wrong pixel.
  output.primitives[0].clip = Rect{0, 0, kWidth, kHeight};
  Image image;
  EXPECT_EQ(draw(target(api::TextureFormat::R8g8b8a8Unorm), std::move(output), image),
            std::vector<std::string>{"egui_render_single"});
  const float tolerance = 1.0F / 255 + 1e-4F;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      // A pixel belongs to the quad when its centre does: column 10 has its centre at 10.5 and is
      // inside, column 110 at 110.5 is not. The texel boundaries lie midway, at x = 60 and y = 45.
      const bool inside = x >= 10 && x < 110 && y >= 20 && y < 70;
      if (!inside) {
        const Color got = image.at(x, y);
        // Blue alone is enough outside: the four texels have blue 0 or 1 and the background 0.75,
        // so a stray pixel is off by at least 0.25. ASSERT ends the test at the first one instead
        // of reporting thousands.
        ASSERT_NEAR(got[2], kBackground[2], tolerance) << x << ", " << y;
        continue;
      }
      // Texture coordinate 0 at the top-left, 1 at the bottom-right.
      const std::size_t texel = (y < 45 ? 0 : 2) + (x < 60 ? 0 : 1);
      const Color got = image.at(x, y);
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[c], texels[texel][c], tolerance) << x << ", " << y;
    }
  }
}

TEST_F(InterfaceGpuTest, GradientsEqualTheHsvFormulas) {
  constexpr float kDegrees = 180.0F / std::numbers::pi_v<float>;
  // Radians, as the callbacks take it; the CPU formula wants degrees, so 2 becomes about 114.6.
  const float hue = 2.0F;
  std::vector<PaintCallbackShape> shapes;
  shapes.push_back(make_paint_callback(Rect{10, 10, 310, 30}, std::make_unique<HueBarCallback>()));
  shapes.push_back(make_paint_callback(Rect{10, 40, 310, 60}, std::make_unique<SaturationBarCallback>(hue)));
  shapes.push_back(make_paint_callback(Rect{10, 70, 310, 90}, std::make_unique<ValueBarCallback>(hue)));
  shapes.push_back(make_paint_callback(Rect{10, 100, 110, 200}, std::make_unique<SaturationValueCallback>(hue)));
  shapes.push_back(make_paint_callback(Rect{120, 100, 320, 120}, std::make_unique<MultiplierBarCallback>(
                                                                     std::array<float, 3>{0.2F, 0.1F, 0.05F}, 3.0F)));
  shapes.push_back(make_paint_callback(Rect{120, 130, 190, 200}, std::make_unique<HueRingCallback>()));
  Image image;
  draw(target(api::TextureFormat::R8g8b8a8Unorm), callbacks_only(std::move(shapes)), image);
  const float tolerance = 2.0F / 255;
  const auto encoded = [](std::array<float, 3> linear) {
    return std::array<float, 3>{srgb_encode(linear[0]), srgb_encode(linear[1]), srgb_encode(linear[2])};
  };
  for (const std::uint32_t x : {15u, 70u, 160u, 233u, 305u}) {
    // Pixels are sampled at their centre: x = 160 gives u = 150.5 / 300, about 0.502, so the hue
    // bar is expected at 180.6 degrees there.
    const float u = (static_cast<float>(x) + 0.5F - 10) / 300;
    expect_color(image, x, 20, encoded(hsv(u * 360, 1, 1)), tolerance, "hue bar");
    expect_color(image, x, 50, encoded(hsv(hue * kDegrees, u, 1)), tolerance, "saturation bar");
    expect_color(image, x, 80, encoded(hsv(hue * kDegrees, 1, u)), tolerance, "value bar");
  }
  for (const auto& [x, y] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{15, 105}, {60, 150}, {100, 190}}) {
    const float u = (static_cast<float>(x) + 0.5F - 10) / 100;
    // Rows count downwards while v grows upwards, so y = 105 near the top gives v = 0.945.
    const float v = 1 - (static_cast<float>(y) + 0.5F - 100) / 100;
    expect_color(image, x, y, encoded(hsv(hue * kDegrees, u, v)), tolerance, "saturation-value square");
  }
  for (const std::uint32_t x : {125u, 220u, 315u}) {
    const float u = (static_cast<float>(x) + 0.5F - 120) / 200;
    // A tent that is 1 in the middle and 0 at both ends, cubed to narrow its peak, and then mapped
    // to the factors 1 to 3. At x = 220, t is 0.995, cubed 0.985, and m is 2.97; at x = 125, m is
    // nearly 1, so the base colour shows.
    float t = 1 - std::fabs(2 * u - 1);
    t = t * t * t;
    const float m = (3.0F - 1) * t + 1;
    expect_color(image, x, 110, encoded({0.2F * m, 0.1F * m, 0.05F * m}), tolerance, "multiplier bar");
  }
  // Ring: the band's middle (0.9 of the radius) has the angle's hue; the centre is untouched.
  const float cx = 155;
  const float cy = 165;
  for (const float angle : {0.3F, 1.9F, 3.5F, 5.2F}) {
    const auto x = static_cast<std::uint32_t>(cx + 0.9F * 35 * std::cos(angle));
    const auto y = static_cast<std::uint32_t>(cy - 0.9F * 35 * std::sin(angle));
    // Truncation to whole pixels moves the point off the angle chosen, so the angle is worked out
    // again from the pixel's centre.
    const float u = (static_cast<float>(x) + 0.5F - 120) / 70;
    const float v = 1 - (static_cast<float>(y) + 0.5F - 130) / 70;
    // Negating both arguments turns the angle by half a circle and adding pi turns it back. The
    // result is the same angle, but in 0 to 2 pi instead of -pi to pi, and hsv needs it
    // non-negative. For 3.5 the arctangent is about 0.36, and 0.36 + 3.14 gives 3.5 again.
    const float ring_hue = (std::atan2(-(v - 0.5F), -(u - 0.5F)) + std::numbers::pi_v<float>)*kDegrees;
    expect_color(image, x, y, encoded(hsv(ring_hue, 1, 1)), tolerance, "hue ring");
  }
  expect_color(image, 155, 165, {kBackground[0], kBackground[1], kBackground[2]}, tolerance, "inside the ring");
}

TEST_F(InterfaceGpuTest, TheDialBandTakesTrackAndFillColours) {
  // The callback takes linear colours, so the bytes are converted here; srgb_encode in the loop
  // brings them back to byte / 255 for the comparison.
  const Color fill{srgb_byte_to_linear(230), srgb_byte_to_linear(40), srgb_byte_to_linear(40), 1};
  const Color track{srgb_byte_to_linear(40), srgb_byte_to_linear(40), srgb_byte_to_linear(60), 1};
  // The fraction fills from the left: at 0.5 the left end shows the fill and the right end still
  // the track. The last row takes its fraction from dial_filled_fraction with a maximum of 0,
  // which must come out as an empty band and not as the result of a division by zero.
  const struct {
    float filled;
    bool left_filled;
    bool right_filled;
  } cases[] = {
      {0.0F, false, false}, {0.5F, true, false}, {1.0F, true, true}, {dial_filled_fraction(3, 0), false, false}};
  for (const auto& row : cases) {
    std::vector<PaintCallbackShape> shapes;
    shapes.push_back(make_paint_callback(Rect{60, 20, 260, 120},
                                         std::make_unique<ScoreDialArcCallback>(fill, track, 0.15F, row.filled)));
    Image image;
    draw(target(api::TextureFormat::R8g8b8a8Unorm), callbacks_only(std::move(shapes)), image);
    const auto expected = [](const Color& c) {
      return std::array<float, 3>{srgb_encode(c[0]), srgb_encode(c[1]), srgb_encode(c[2])};
    };
    const float tolerance = 2.0F / 255;
    // The band's middle radius is 0.925 of 100 pixels around (160, 120).
    const std::pair<std::uint32_t, std::uint32_t> left{160 - 92, 112};
    const std::pair<std::uint32_t, std::uint32_t> right{160 + 92, 112};
    expect_color(image, left.first, left.second, expected(row.left_filled ? fill : track), tolerance, "left end");
    expect_color(image, right.first, right.second, expected(row.right_filled ? fill : track), tolerance, "right end");
    expect_color(image, 160, 100, {kBackground[0], kBackground[1], kBackground[2]}, tolerance, "inside the band");
  }
}

TEST_F(InterfaceGpuTest, ADialOfValueZeroOrMaximumZeroShowsTheTrackAlone) {
  const ImU32 fill = IM_COL32(230, 40, 40, 255);
  const ImU32 track = IM_COL32(40, 40, 60, 255);
  // A value above its maximum, 25 of 10, has to look like a full dial at this end, and 0 of 0 like
  // an empty one. Only the left end is sampled, the place that fills first.
  const struct {
    std::uint32_t value, max;
    ImU32 left_end;
  } cases[] = {{0, 10, track}, {0, 0, track}, {10, 10, fill}, {25, 10, fill}};
  for (const auto& row : cases) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::Begin("dial", nullptr, ImGuiWindowFlags_NoDecoration);
    ScoreDial dial(row.value, row.max, "Score", fill, track);
    dial.radius = 100;
    // Read before show, because submitting the widget moves the cursor; the sampled pixel is
    // measured from this corner.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    dial.show();
    ImGui::End();
    ImGui::Render();
    Image image;
    draw(target(api::TextureFormat::R8g8b8a8Unorm), frame_output_from_draw_data(*context_, *ImGui::GetDrawData()),
         image);
    // The band's left end, 93 points left of the half-ring's centre.
    const auto x = static_cast<std::uint32_t>(origin.x + 100 - 93);
    const auto y = static_cast<std::uint32_t>(origin.y + 100 - 4);
    // These colours are sRGB bytes already, so no encoding is applied. The shift constants follow
    // whatever channel order IM_COL32 packs.
    const auto byte = [](ImU32 c, int shift) { return static_cast<float>((c >> shift) & 0xFF) / 255.0F; };
    expect_color(image, x, y,
                 {byte(row.left_end, IM_COL32_R_SHIFT), byte(row.left_end, IM_COL32_G_SHIFT),
                  byte(row.left_end, IM_COL32_B_SHIFT)},
                 2.0F / 255,
                 "left end of the band, value " + std::to_string(row.value) + " of " + std::to_string(row.max));
  }
}

// A quad over the whole 0..1 texture at (x0, y0)-(x1, y1) points in `texture`.
Mesh quad(TextureId texture, float x0, float y0, float x1, float y1) {
  Mesh mesh;
  mesh.texture = texture;
  mesh.vertices = {{x0, y0, 0, 0, 0xFFFFFFFFu},
                   {x1, y0, 1, 0, 0xFFFFFFFFu},
                   {x1, y1, 1, 1, 0xFFFFFFFFu},
                   {x0, y1, 0, 1, 0xFFFFFFFFu}};
  mesh.indices = {0, 1, 2, 0, 2, 3};
  return mesh;
}

TEST_F(InterfaceGpuTest, PartialUpdatesReplacePixelsAndFreedTexturesServeTheirLastFrame) {
  const TextureId id = TextureId::managed(7);
  // Builds a frame that sets the texture and draws it 40 x 40. Without a position the pixels are
  // the complete image; with one they replace a part starting at that texel. rgba must hold whole
  // rows of width texels, four bytes each.
  const auto frame = [&](std::optional<std::array<std::uint32_t, 2>> position, std::vector<std::uint8_t> rgba,
                         std::uint32_t width, bool free) {
    InterfaceFrameOutput output;
    output.context = context_;
    ImageDelta delta;
    delta.width = width;
    // Worked out before rgba is moved from on the next line: 16 bytes at width 2 give 2 rows, 4
    // bytes at width 1 give 1.
    delta.height = rgba.size() / 4 / width;
    delta.rgba = std::move(rgba);
    delta.magnification = TextureFilter::Nearest;
    delta.minification = TextureFilter::Nearest;
    delta.position = position;
    output.textures_delta.set.emplace_back(id, std::move(delta));
    // The free travels in the same frame as the draw that still uses the texture, so it may take
    // effect only after drawing.
    if (free) output.textures_delta.free.push_back(id);
    ClippedPrimitive& primitive = output.primitives.emplace_back();
    primitive.clip = Rect{0, 0, kWidth, kHeight};
    primitive.primitive.emplace<Mesh>(quad(id, 0, 0, 40, 40));
    return output;
  };
  Image image;
  // 2 x 2 red, then its top-right texel turned green in the frame that frees it.
  draw(target(api::TextureFormat::R8g8b8a8Unorm),
       frame(std::nullopt, {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}, 2, false), image);
  expect_color(image, 30, 10, {1, 0, 0}, 1.0F / 255, "full image");
  draw(target(api::TextureFormat::R8g8b8a8Unorm), frame(std::array<std::uint32_t, 2>{1, 0}, {0, 255, 0, 255}, 1, true),
       image);
  expect_color(image, 30, 10, {0, 1, 0}, 1.0F / 255, "updated texel");
  expect_color(image, 10, 10, {1, 0, 0}, 1.0F / 255, "texel left as it was");
  // After that frame the entry is gone, so the next partial update has nothing to change and has
  // to stop the program.
  EXPECT_FALSE(renderer_->textures().contains(id.number));
  EXPECT_DEATH(draw(target(api::TextureFormat::R8g8b8a8Unorm),
                    frame(std::array<std::uint32_t, 2>{1, 1}, {0, 255, 0, 255}, 1, false), image),
               "Texture should already exists when providing an update");
}

TEST_F(InterfaceGpuTest, ATargetOfAnotherSizeThanTheScreenIsLoggedAndDrawn) {
  auto white = texture("white", api::TextureFormat::R8g8b8a8UnormSrgb, 1, 1, {{1, 1, 1, 1}});
  ImGuiIO& io = ImGui::GetIO();
  // 2 points at scale 1.5 make a recorded screen of 3 x 3 pixels, so of the two targets only the 4
  // x 3 one differs. The change stays in this test, since SetUp makes a new context for the next.
  io.DisplaySize = ImVec2(2, 2);
  io.DisplayFramebufferScale = ImVec2(1.5F, 1.5F);
  const struct {
    std::uint32_t width, height;
    bool warned;
  } cases[] = {{3, 3, false}, {4, 3, true}};
  for (const auto& row : cases) {
    // Without clearing, a warning recorded earlier could be counted for this row.
    tavik_foundation::testing::capture_logs().clear();
    auto small = texture("small target", api::TextureFormat::R8g8b8a8Unorm, row.width, row.height, {kBackground},
                         api::TextureUsage::RENDER_TARGET);
    InterfaceFrameOutput output;
    output.context = context_;
    const TextureId id = register_texture(*context_, white, {});
    ClippedPrimitive& primitive = output.primitives.emplace_back();
    primitive.clip = Rect{0, 0, 2, 2};
    primitive.primitive.emplace<Mesh>(quad(id, 0, 0, 2, 2));
    Image image;
    draw(small, std::move(output), image);
    bool warned = false;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      warned |= record.message == fmt::format(
                                      "render_target size ({}, {}) needs to be equal to the recorded egui "
                                      "screen size (3, 3)",
                                      row.width, row.height);
    }
    EXPECT_EQ(warned, row.warned) << row.width << "x" << row.height;
    expect_color(image, 1, 1, {1, 1, 1}, 1.0F / 255, "drawn anyway");
  }
}

TEST_F(InterfaceGpuTest, ReservedIdsCountUpAndRegistrationsReplace) {
  auto a = texture("a", api::TextureFormat::R8g8b8a8Unorm, 1, 1, {{1, 1, 1, 1}});
  EXPECT_EQ(reserve_texture_id(*context_), TextureId::user(std::uint64_t{1} << 32));
  EXPECT_EQ(reserve_texture_id(*context_), TextureId::user((std::uint64_t{1} << 32) + 1));
  const TextureOptions first{TextureFilter::Linear, TextureFilter::Linear, TextureWrap::ClampToEdge, SpaceMode::Apply};
  const TextureOptions second{TextureFilter::Nearest, TextureFilter::Linear, TextureWrap::Repeat,
                              SpaceMode::PreappliedColorSpaceTransform};
  const TextureId id = register_texture(*context_, a, first);
  // The id comes from the texture's render handle, so registering the same texture again yields
  // the same id and replaces the options, leaving one entry with the second set. The two ids
  // reserved above add no entry, as no texture was bound to them.
  EXPECT_EQ(register_texture(*context_, a, second), id);
  EXPECT_EQ(user_id_number(id), a->render_handle().raw());
  TextureMap taken = take_textures(*context_);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken.at(id.number).options, second);
  // Taking empties the map but not the counter: ids handed out earlier are not given out a second
  // time.
  EXPECT_TRUE(take_textures(*context_).empty());
  EXPECT_EQ(reserve_texture_id(*context_), TextureId::user((std::uint64_t{1} << 32) + 2));  // reservations stay
}

TEST_F(InterfaceGpuTest, BrokenInvariantsStopWithTheirMessages) {
  auto a = texture("a", api::TextureFormat::R8g8b8a8Unorm, 1, 1, {{1, 1, 1, 1}});
  EXPECT_DEATH(renderer_->pipeline(PipelineGroup::Render, api::TextureFormat::R16g16b16a16Sfloat),
               "not implemented: R16g16b16a16Sfloat is unsupported");
  EXPECT_DEATH(set_reserved_texture(*context_, TextureId::user(7), a, {}),
               "Given TextureId was not a reserved texture");
  EXPECT_DEATH(set_reserved_texture(*context_, TextureId::managed(7), a, {}), "Cannot unwrap Managed TextureId");
  // A reserved id bound in one frame and not the next has no entry then.
  const TextureId reserved = reserve_texture_id(*context_);
  set_reserved_texture(*context_, reserved, a, {});
  const auto frame_using = [&] {
    InterfaceFrameOutput output;
    output.context = context_;
    Mesh mesh;
    mesh.vertices = {Vertex{0, 0, 0, 0, 0xFFFFFFFF}, Vertex{10, 0, 1, 0, 0xFFFFFFFF}, Vertex{0, 10, 0, 1, 0xFFFFFFFF}};
    mesh.indices = {0, 1, 2};
    mesh.texture = reserved;
    output.primitives.push_back(ClippedPrimitive{Rect{0, 0, 20, 20}, std::move(mesh)});
    return output;
  };
  Image image;
  // This draw uses up the binding made above, so the following one finds the id without a texture.
  draw(target(api::TextureFormat::R8g8b8a8Unorm), frame_using(), image);
  expect_color(image, 2, 2, {1, 1, 1}, 1.0F / 255, "reserved texture drawn");
  EXPECT_DEATH(draw(target(api::TextureFormat::R8g8b8a8Unorm), frame_using(), image),
               "no texture entry for user texture id");
  // The reserved id still has no texture, yet the format's message is expected: the target format
  // has to be checked before the textures are looked up.
  EXPECT_DEATH(draw(target(api::TextureFormat::R16g16b16a16Sfloat), frame_using(), image),
               "not implemented: R16g16b16a16Sfloat is unsupported");
}

}  // namespace
}  // namespace tavik_interface
