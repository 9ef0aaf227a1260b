/*
 * Checks the command encoders at recording time: which calls end the program and with what
 * message, which calls at the very limit still record a packet, and what happens to an encoder
 * that is never ended. Small helpers build fake buffers, textures and copy descriptions so that a
 * case shows just the numbers that matter. The typed tests run over all listed encoder types and
 * follow timestamp queries from a shared profiling context into packets, the scope map and the
 * log. Log checks depend on the fixture clearing the captured records before each test.
 */
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_render_backend_api/command_encoders.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "tavik_render_backend_api/testing/recording_fakes.hpp"

namespace {

using namespace tavik_render_backend_api;
using fakes::CountedQueryPool;
using fakes::HandleBuffer;
using fakes::HandleTexture;
using fakes::NamedPipeline;
using fakes::ReplayLogCommandBuffer;
using tavik_foundation::log::Level;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::CapturedRecord;

// The name ends up in the failure messages, where an empty one prints as None.
std::shared_ptr<Buffer> buffer(std::string name, std::uint64_t size) {
  return std::make_shared<HandleBuffer>(std::move(name), size);
}

// Fields not set here keep their defaults, so the result is a flat texture with one layer and a
// depth of 1, as the expected messages show.
std::shared_ptr<Texture> texture(std::string name, std::uint32_t width, std::uint32_t height, std::uint32_t mips,
                                 TextureFormat format = TextureFormat::R8Unorm) {
  TextureCreateDesc desc;
  desc.width = width;
  desc.height = height;
  desc.mip_levels = mips;
  desc.format = format;
  return std::make_shared<HandleTexture>(std::move(name), desc);
}

std::shared_ptr<Pipeline> pipeline(std::string name) { return std::make_shared<NamedPipeline>(std::move(name)); }

// The width and height are the limits that set_scissor checks against.
RenderPassBeginInfo pass(std::uint32_t width, std::uint32_t height) {
  RenderPassBeginInfo info;
  info.name = "gbuffer";
  info.width = width;
  info.height = height;
  return info;
}

// The box is given as left, top, front, right, bottom, back, with the end coordinates exclusive:
// {1, 1, 0, 3, 2, 1} is two texels wide and one high. Without a row pitch the size check uses the
// tight row rounded up to 256 bytes.
TextureSubresourceCopyDesc region(TextureBox box, std::uint32_t mip, std::optional<std::uint32_t> row_pitch = {},
                                  std::uint64_t buffer_offset = 0) {
  TextureSubresourceCopyDesc desc;
  desc.texture_box = box;
  desc.mip_level = mip;
  desc.buffer_row_pitch_in_bytes = row_pitch;
  desc.buffer_offset_in_bytes = buffer_offset;
  return desc;
}

// Works on its own copy of the description, so it can wrap region() inside a call and leave a
// shared description unchanged.
TextureSubresourceCopyDesc layers(TextureSubresourceCopyDesc desc, std::uint32_t first, std::uint32_t count) {
  desc.first_layer = first;
  desc.layer_count = count;
  return desc;
}

// No layer count is set: the cube type alone makes the encoders count 6 layers.
std::shared_ptr<Texture> cube(std::string name, std::uint32_t size) {
  TextureCreateDesc desc;
  desc.texture_type = TextureType::TypeCube;
  desc.width = size;
  desc.height = size;
  desc.format = TextureFormat::R8Unorm;
  return std::make_shared<HandleTexture>(std::move(name), desc);
}

// EXPECT_DEATH takes a regular expression, while the messages hold brackets, dots, plus signs and
// parentheses that must match literally. Each such character gets a backslash, so [None] becomes
// \[None\]. The pattern is static and therefore compiled once.
std::string escaped(std::string_view text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(std::string(text), special, R"(\$&)");
}

// Encoders are dropped at the end of each case; their packets never reach a
// command buffer, so the fixture silences the resulting warnings.
class RecordingTest : public ::testing::Test {
 protected:
  // The captured log is shared by the tests, so without this a warning from an earlier test would
  // be counted in the next one.
  void SetUp() override { capture_logs().clear(); }
};

// The call is kept as a function so that its encoder is built and used only when the death test
// runs it, not while the table is filled. The message may be just a part of the full text, since
// EXPECT_DEATH searches for a match.
struct RejectedCall {
  const char* name;
  std::function<void()> record;
  std::string message;
};

// Every recording-time check, with the call that breaks it and the message it
// ends the program with. No packet is recorded for a failing call.
TEST(RecordingDeathTest, ChecksStopTheProgramWithTheirMessage) {
  // One word more than the limit of 6. The mesh case captures the array by reference, which is
  // fine because it outlives the table.
  const std::uint32_t seven_words[7] = {1, 2, 3, 4, 5, 6, 7};
  // Where a limit is numeric, a case usually breaks it by the smallest step: a scissor at x = 1
  // with width 64 ends at 65 in a pass 64 wide. The other arguments stay valid so that the
  // expected check is the one that fires.
  const std::vector<RejectedCall> cases = {
      {"scissor past the right edge", [] { RenderCommandEncoder(pass(64, 32)).set_scissor(1, 0, 64, 32); },
       "assertion failed: x + width <= self.render_pass_begin_info.width &&\n"
       "    y + height <= self.render_pass_begin_info.height"},
      {"scissor whose height wraps around", [] { RenderCommandEncoder(pass(64, 32)).set_scissor(0, 1, 1, 0xFFFFFFFF); },
       "assertion failed: x + width <= self.render_pass_begin_info.width"},
      {"dispatch with a zero dimension",
       [] { ComputeCommandEncoder(false).dispatch(pipeline("blur_x"), nullptr, 1, 0, 1); },
       "Dispatch dimensions must be non-zero in pass blur_x"},
      {"mesh dispatch with 7 push constants",
       [&] { RenderCommandEncoder(pass(4, 4)).dispatch_mesh(pipeline("meshlets"), nullptr, 1, 1, 1, seven_words); },
       "Cannot have more than 6 u32 push constants, first is used by descriptor set"},
      {"ray dispatch with a zero dimension",
       [] {
         RaytraceCommandEncoder(false).dispatch_rays(pipeline("rtao"), nullptr, buffer("sbt", 64), {}, {1920, 1080, 0});
       },
       "Raytracing dispatch dimensions must be non-zero in pass: rtao"},
      {"whole-texture upload one byte short",
       [] { DmaCommandEncoder().copy_buffer_to_texture(buffer("staging", 1024), texture("albedo", 1, 1, 3)); },
       "Buffer [Some(\"staging\")] size must match the total texture [Some(\"albedo\")] size with all mips and "
       "alignment padding. Received: 1024. Expected: 1025. Texture dimensions: 1x1x1. Mip count: 3"},
      {"whole-texture upload one byte long, unnamed objects",
       [] { DmaCommandEncoder().copy_buffer_to_texture(buffer("", 1026), texture("", 1, 1, 3)); },
       "Buffer [None] size must match the total texture [None] size with all mips and alignment padding. Received: "
       "1026. Expected: 1025."},
      {"copy into a mip past the chain",
       [] {
         // Mips count from 0, so a chain of 2 has mips 0 and 1, and index 2 is the first one
         // outside.
         DmaCommandEncoder().copy_buffer_to_texture_subresource(buffer("b", 4096), texture("t", 4, 4, 2),
                                                                region({0, 0, 0, 1, 1, 1}, 2));
       },
       "Trying to copy to image outside the mip chain. The texture has 2 mips, while the command will try copy up to "
       "mip 2"},
      {"copy from a mip past the chain",
       [] {
         DmaCommandEncoder().copy_texture_subresource_to_buffer(texture("t", 4, 4, 2), buffer("b", 4096),
                                                                region({0, 0, 0, 1, 1, 1}, 5));
       },
       "Trying to copy from image outside the mip chain. The texture has 2 mips, while the command will try copy mip "
       "5"},
      {"row pitch of 300 bytes",
       [] {
         // The message shows the remainder: 300 modulo 256 is 44, where 0 is needed.
         DmaCommandEncoder().copy_buffer_to_texture_subresource(buffer("b", 4096), texture("t", 4, 4, 1),
                                                                region({0, 0, 0, 4, 4, 1}, 0, 300));
       },
       "The buffer's row pitch must be a multiple of TEXTURE_ROW_PITCH_ALIGNMENT per D3D12 spec.\n  left: 44\n right: "
       "0"},
      {"copy of an empty box out of a texture",
       [] {
         // Left and right are both 2, so the box has no width and a footprint of 0 bytes. Only the
         // read-back direction refuses this; an upload of the same box is recorded in the boundary
         // test.
         DmaCommandEncoder().copy_texture_subresource_to_buffer(texture("t", 4, 4, 1), buffer("b", 4096),
                                                                region({2, 0, 0, 2, 4, 1}, 0));
       },
       "Cannot copy texture of 0 bytes"},
      {"buffer range read past the source",
       [] { DmaCommandEncoder().copy_buffer_to_buffer_range(buffer("a", 128), 64, buffer("b", 128), 0, 65); },
       "Offset 64 with size 65 will read outside of the source buffer, which has a size of 128 bytes"},
      {"buffer range written past the destination",
       [] { DmaCommandEncoder().copy_buffer_to_buffer_range(buffer("a", 128), 0, buffer("b", 128), 64, 65); },
       "Offset 64 with size 65 will write outside of the destination buffer, which has a size of 128 bytes"},
      {"whole-buffer copy into a smaller buffer",
       [] { DmaCommandEncoder().copy_buffer_to_buffer(buffer("a", 128), buffer("b", 127)); },
       "Offset 0 with size 128 will write outside of the destination buffer, which has a size of 127 bytes"},
      {"offset and size that wrap around",
       [] {
         // In 64 bits 0xFFFFFFFFFFFFFFF0 + 0x20 wraps to 0x10, which is below 128, so a check on
         // the plain sum would let the copy through.
         DmaCommandEncoder().copy_buffer_to_buffer_range(buffer("a", 128), 0xFFFFFFFFFFFFFFF0ull, buffer("b", 128), 0,
                                                         0x20);
       },
       "will read outside of the source buffer"},
      // A 4x4 RGBA8 box with 256-byte rows spans 3 × 256 + 16 = 784 bytes.
      {"box that does not fit after the buffer offset",
       [] {
         // 241 + 784 = 1025, one byte past the 1024 of the buffer; offset 240 is accepted in the
         // boundary test.
         DmaCommandEncoder().copy_buffer_to_texture_subresource(buffer("upload", 1024),
                                                                texture("tile", 4, 4, 1, TextureFormat::R8g8b8a8Unorm),
                                                                region({0, 0, 0, 4, 4, 1}, 0, 256, 241));
       },
       "Buffer [Some(\"upload\")] of 1024 bytes cannot hold the copied region of texture [Some(\"tile\")]: 784 bytes "
       "at offset 241 are needed"},
      // Without a row pitch the rows sit 256 bytes apart, as the replay lays
      // them out: 15 × 256 + 16 = 3856 bytes, not the 256 of tight rows.
      {"box written from a buffer that holds only tight rows",
       [] {
         DmaCommandEncoder().copy_buffer_to_texture_subresource(buffer("upload", 256), texture("tile", 16, 16, 1),
                                                                region({0, 0, 0, 16, 16, 1}, 0));
       },
       "Buffer [Some(\"upload\")] of 256 bytes cannot hold the copied region of texture [Some(\"tile\")]: 3856 bytes "
       "at offset 0 are needed"},
      {"box read back into a buffer that holds only tight rows",
       [] {
         DmaCommandEncoder().copy_texture_subresource_to_buffer(texture("tile", 4, 4, 1, TextureFormat::R8g8b8a8Unorm),
                                                                buffer("readback", 64), region({0, 0, 0, 4, 4, 1}, 0));
       },
       "Buffer [Some(\"readback\")] of 64 bytes cannot hold the copied region of texture [Some(\"tile\")]: 784 bytes "
       "at offset 0 are needed"},
      // A box must lie inside its mip, both ways: the back ends take its
      // extent as end minus start and the device does not check it.
      {"upload box inverted left to right",
       [] {
         // An inverted box has a footprint of 0 bytes, so the check of the buffer size cannot
         // catch it and the box needs a check of its own.
         DmaCommandEncoder().copy_buffer_to_texture_subresource(buffer("b", 4096), texture("t", 4, 4, 1),
                                                                region({3, 0, 0, 1, 4, 1}, 0));
       },
       "The copy box of texture [Some(\"t\")] is inverted: left 3 right 1, top 0 bottom 4, front 0 back 1"},
      {"read-back box inverted front to back",
       [] {
         // The expected text is the one about inversion, not the one about 0 bytes, so the order
         // of the box is looked at before the empty-copy check of read-backs.
         DmaCommandEncoder().copy_texture_subresource_to_buffer(texture("t", 4, 4, 1), buffer("b", 4096),
                                                                region({0, 0, 1, 4, 4, 0}, 0));
       },
       "The copy box of texture [Some(\"t\")] is inverted: left 0 right 4, top 0 bottom 4, front 1 back 0"},
      {"upload box of the whole texture into its second mip",
       [] {
         // Box coordinates are texels of the chosen mip, not of the full texture: mip 1 of a 4x4
         // texture is 2x2, so a 4x4 box is too large there.
         DmaCommandEncoder().copy_buffer_to_texture_subresource(buffer("b", 4096), texture("t", 4, 4, 2),
                                                                region({0, 0, 0, 4, 4, 1}, 1));
       },
       "The copy box of texture [Some(\"t\")] (0..4 x 0..4 x 0..1) lies outside mip 1, which is 2x2x1"},
      {"read-back box past the bottom edge",
       [] {
         DmaCommandEncoder().copy_texture_subresource_to_buffer(texture("t", 4, 4, 1), buffer("b", 4096),
                                                                region({0, 2, 0, 4, 6, 1}, 0));
       },
       "The copy box of texture [Some(\"t\")] (0..4 x 2..6 x 0..1) lies outside mip 0, which is 4x4x1"},
      {"read-back box two slices deep in a flat texture",
       [] {
         DmaCommandEncoder().copy_texture_subresource_to_buffer(texture("t", 4, 4, 1), buffer("b", 4096),
                                                                region({0, 0, 0, 4, 4, 2}, 0));
       },
       "The copy box of texture [Some(\"t\")] (0..4 x 0..4 x 0..2) lies outside mip 0, which is 4x4x1"},
      // The layers too: the driver would copy into array layers the image
      // does not have.
      {"upload into layers 3..6 of a one-layer texture",
       [] {
         // Three layers of four rows need 11 × 256 + 4 = 2820 bytes, which the 65536-byte buffer
         // holds, so the size check cannot hide the layer check.
         DmaCommandEncoder().copy_buffer_to_texture_subresource(buffer("b", 1 << 16), texture("t", 4, 4, 1),
                                                                layers(region({0, 0, 0, 4, 4, 1}, 0), 3, 3));
       },
       "The copy of texture [Some(\"t\")] covers layers 3..6, past its 1 layers"},
      {"read-back of layers 3..6 of a one-layer texture",
       [] {
         DmaCommandEncoder().copy_texture_subresource_to_buffer(texture("t", 4, 4, 1), buffer("b", 1 << 16),
                                                                layers(region({0, 0, 0, 4, 4, 1}, 0), 3, 3));
       },
       "The copy of texture [Some(\"t\")] covers layers 3..6, past its 1 layers"},
      {"read-back of a cube's last face and one more",
       [] {
         // Starting at the last face, 5, with two layers gives an end of 7, one past the 6 faces.
         DmaCommandEncoder().copy_texture_subresource_to_buffer(cube("sky", 4), buffer("b", 1 << 16),
                                                                layers(region({0, 0, 0, 4, 4, 1}, 0), 5, 2));
       },
       "The copy of texture [Some(\"sky\")] covers layers 5..7, past its 6 layers"},
      {"upload whose layer range wraps around",
       [] {
         // In 32 bits 0xFFFFFFFF + 2 would wrap to 1 and look valid. The message names 4294967297,
         // so the end must be computed in a wider type.
         DmaCommandEncoder().copy_buffer_to_texture_subresource(buffer("b", 1 << 16), cube("sky", 4),
                                                                layers(region({0, 0, 0, 4, 4, 1}, 0), 0xFFFFFFFF, 2));
       },
       "The copy of texture [Some(\"sky\")] covers layers 4294967295..4294967297, past its 6 layers"},
      {"row pitch shorter than a row of the box",
       [] {
         // The pitch of 256 passes the alignment check, but a row of 128 texels at 4 bytes takes
         // 512, so rows would overlap in the buffer.
         DmaCommandEncoder().copy_buffer_to_texture_subresource(
             buffer("upload", 1 << 20), texture("wide", 128, 2, 1, TextureFormat::R8g8b8a8Unorm),
             region({0, 0, 0, 128, 2, 1}, 0, 256));
       },
       "The buffer's row pitch (256 bytes) is shorter than one row of the copied box (512 bytes)"},
      {"profiling scope past the end of its query pool",
       [] {
         // The first scope takes queries 0 and 1 and the start of the second takes 2. The third
         // start needs query 3, but a pool of 3 ends at index 2.
         EncoderProfilingContext context{std::make_shared<CountedQueryPool>(3), 0, {}};
         ComputeCommandEncoder compute(false);
         compute.end_profiling_scope(context, compute.begin_profiling_scope(context, "first"));
         (void)compute.begin_profiling_scope(context, "second");
         compute.begin_profiling_scope(context, "third");
       },
       "Profiling scope needs timestamp query 3 but the query pool holds 3 queries"},
  };
  for (const RejectedCall& call : cases) {
    SCOPED_TRACE(call.name);
    // The call runs in a child process, so its abort and any log records it writes do not reach
    // the tests that follow.
    EXPECT_DEATH(call.record(), escaped(call.message));
  }
}

// Counterpart of the death test: calls that lie exactly on a limit must pass, and the packet
// counts show that none was silently dropped.
TEST_F(RecordingTest, BoundaryCallsAreRecorded) {
  const std::uint32_t six_words[6] = {1, 2, 3, 4, 5, 6};
  RenderCommandEncoder render(pass(64, 32));
  render.set_scissor(0, 0, 64, 32);
  render.set_scissor(63, 31, 1, 1);
  render.dispatch_mesh(pipeline("meshlets"), nullptr, 1, 1, 1, six_words);
  EXPECT_EQ(render.packets().size(), 3u);

  DmaCommandEncoder dma;
  dma.copy_buffer_to_texture(buffer("one", 1), texture("t", 1, 1, 1));
  dma.copy_buffer_to_texture(buffer("chain", 1025), texture("t", 1, 1, 3));
  const auto two_mips = texture("t", 4, 4, 2);
  dma.copy_buffer_to_texture_subresource(buffer("b", 4096), two_mips, region({0, 0, 0, 2, 2, 1}, 1));
  // Two valid multiples of 256 and no pitch at all. Even at 512 the 4x4 box needs only 3 × 512 + 4
  // = 1540 of the 4096 bytes.
  const std::optional<std::uint32_t> pitches[] = {256, 512, std::nullopt};
  for (const std::optional<std::uint32_t> pitch : pitches) {
    dma.copy_buffer_to_texture_subresource(buffer("b", 4096), two_mips, region({0, 0, 0, 4, 4, 1}, 0, pitch));
  }
  // An empty box moves nothing into the texture; only reading one out is refused.
  dma.copy_buffer_to_texture_subresource(buffer("b", 0), two_mips, region({2, 0, 0, 2, 4, 1}, 0));
  // The box fits exactly: 784 bytes from offset 240 end at 1024.
  dma.copy_buffer_to_texture_subresource(buffer("upload", 1024), texture("tile", 4, 4, 1, TextureFormat::R8g8b8a8Unorm),
                                         region({0, 0, 0, 4, 4, 1}, 0, 256, 240));
  // Boxes that end exactly at their mip's far corner.
  dma.copy_buffer_to_texture_subresource(buffer("b", 4096), two_mips, region({1, 1, 0, 2, 2, 1}, 1));
  dma.copy_texture_subresource_to_buffer(two_mips, buffer("b", 4096), region({3, 3, 0, 4, 4, 1}, 0));
  // Both the read range 64 + 64 and, in the next call, the write range end at exactly 128, the
  // size of the buffers.
  dma.copy_buffer_to_buffer_range(buffer("a", 128), 64, buffer("b", 128), 0, 64);
  dma.copy_buffer_to_buffer_range(buffer("a", 128), 0, buffer("a", 128), 64, 64);
  // Every face of a cube, and its last face alone.
  dma.copy_buffer_to_texture_subresource(buffer("b", 1 << 16), cube("sky", 4),
                                         layers(region({0, 0, 0, 4, 4, 1}, 0), 0, 6));
  dma.copy_texture_subresource_to_buffer(cube("sky", 4), buffer("b", 1 << 16),
                                         layers(region({0, 0, 0, 4, 4, 1}, 0), 5, 1));
  // The pitch loop accounts for three of the 14 packets and the empty upload for one, so even a
  // copy that moves nothing is recorded.
  EXPECT_EQ(dma.packets().size(), 14u);

  ComputeCommandEncoder compute(false);
  // The group counts of an indirect dispatch sit in a buffer, so the non-zero check of a direct
  // dispatch does not apply while recording.
  compute.dispatch_indirect(pipeline("cull"), nullptr, buffer("zero group counts", 12), 0);
  RaytraceCommandEncoder raytrace(false);
  raytrace.dispatch_rays(pipeline("rtao"), nullptr, buffer("sbt", 64), {}, {1, 1, 1});
  EXPECT_EQ(compute.packets().size(), 1u);
  EXPECT_EQ(raytrace.packets().size(), 1u);
}

TEST(SubresourceCopyFootprint, CoversEveryRowOfEverySliceAtThePitch) {
  struct Case {
    TextureSubresourceCopyDesc desc;
    TextureFormat format;
    std::uint64_t bytes;
  };
  // Three layers of two rows make six rows; five of them count with the full pitch and the last
  // with its 4 bytes, 5 × 256 + 4 = 1284.
  TextureSubresourceCopyDesc layered = region({0, 0, 0, 4, 2, 1}, 0, 256);
  layered.layer_count = 3;
  // The expected size is (rows × slices × layers − 1) × pitch plus one tight row, since nothing is
  // needed after the last row. Compressed formats count rows of blocks: 8x8 texels in 4x4 blocks
  // are two rows of 32 bytes. An inverted box must give 0 and not a wrapped, huge number.
  const Case cases[] = {
      {region({0, 0, 0, 4, 4, 1}, 0), TextureFormat::R8g8b8a8Unorm, 3 * 256 + 16},       // default pitch of 256
      {region({0, 0, 0, 16, 16, 1}, 0), TextureFormat::R8Unorm, 15 * 256 + 16},          // default pitch of 256
      {region({0, 0, 0, 100, 2, 1}, 0), TextureFormat::R8g8b8a8Unorm, 512 + 400},        // 400-byte rows pad to 512
      {region({0, 0, 0, 4, 4, 1}, 0, 256), TextureFormat::R8g8b8a8Unorm, 3 * 256 + 16},  // last row unpadded
      {region({1, 1, 0, 3, 2, 1}, 0), TextureFormat::R16Uint, 4},                        // offset box, one row
      {region({0, 0, 0, 2, 2, 2}, 0, 256), TextureFormat::R8Unorm, 3 * 256 + 2},         // two depth slices
      {layered, TextureFormat::R8Unorm, 5 * 256 + 4},                                    // three layers of two rows
      {region({0, 0, 0, 8, 8, 1}, 0, 256), TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb),
       256 + 32},                                                  // two rows of two 16-byte blocks
      {region({3, 0, 0, 1, 4, 1}, 0), TextureFormat::R8Unorm, 0},  // inverted box
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subresource_copy_footprint_in_bytes(c.desc, c.format), c.bytes) << c.format.name();
  }
}

// The profiling scopes of every encoder type record timestamp packets.
template <typename Encoder>
std::unique_ptr<Encoder> make_encoder() {
  // A render encoder needs a pass description, so it is picked out first; the rest are told apart
  // by whether they can be built from a bool. The result is a unique_ptr because the end methods
  // of the command buffer take the encoder over.
  if constexpr (std::is_same_v<Encoder, RenderCommandEncoder>) {
    return std::make_unique<Encoder>(pass(8, 8));
  } else if constexpr (std::is_constructible_v<Encoder, bool>) {
    return std::make_unique<Encoder>(false);
  } else {
    return std::make_unique<Encoder>();
  }
}

// Deriving from RecordingTest keeps the log clearing, so it also happens between the runs for
// different encoder types.
template <typename Encoder>
class EveryEncoder : public RecordingTest {};
using EncoderTypes = ::testing::Types<RenderCommandEncoder, ComputeCommandEncoder, DmaCommandEncoder,
                                      AccelerationStructureCommandEncoder, RaytraceCommandEncoder, VideoCommandEncoder>;
TYPED_TEST_SUITE(EveryEncoder, EncoderTypes);

TYPED_TEST(EveryEncoder, ProfilingScopesRecordTimestampPacketsAndFileTheirQueries) {
  auto encoder = make_encoder<TypeParam>();
  // Starting at query 4 and not 0 shows that the encoder continues from the context's counter,
  // which several scopes share.
  EncoderProfilingContext context{std::make_shared<CountedQueryPool>(16), 4, {}};

  // Starts and ends draw from the same counter in call order: shadows starts at 4, cascade takes 5
  // and 6, shadows ends at 7, and the second cascade takes 8 and 9.
  const EncoderScope outer = encoder->begin_profiling_scope(context, "shadows");
  const EncoderScope inner = encoder->begin_profiling_scope(context, "cascade");
  encoder->end_profiling_scope(context, inner);
  encoder->end_profiling_scope(context, outer);
  const EncoderScope again = encoder->begin_profiling_scope(context, "cascade");
  encoder->end_profiling_scope(context, again);

  std::vector<std::uint32_t> indices;
  for (const auto& packet : encoder->packets()) {
    const auto* timestamp = std::get_if<TimestampPacket>(&packet);
    // Must stop the test on a packet of another kind, because the next lines read through the
    // pointer.
    ASSERT_NE(timestamp, nullptr) << packet_name(packet);
    EXPECT_EQ(timestamp->query_pool, context.query_pool);
    indices.push_back(timestamp->index);
  }
  EXPECT_THAT(indices, ::testing::ElementsAre(4, 5, 6, 7, 8, 9));
  // Three scopes use six queries, so the counter moves from 4 to 10 and points at the next free
  // one.
  EXPECT_EQ(context.next_query_index, 10u);
  // The later scope of the same name replaces the earlier pair.
  EXPECT_THAT(context.scopes, ::testing::ElementsAre(::testing::Pair("cascade", ScopeQueries{8, 9}),
                                                     ::testing::Pair("shadows", ScopeQueries{4, 7})));

  const std::string target(kCommandEncodersLogTarget);
  // Looks for these records among others, since further trace lines are logged for the same
  // scopes.
  EXPECT_THAT(capture_logs().records(),
              ::testing::IsSupersetOf({CapturedRecord{Level::Trace, target, "Start profiling shadows at 4"},
                                       CapturedRecord{Level::Trace, target, "Stop profiling cascade 5-6"},
                                       CapturedRecord{Level::Trace, target, "Stop profiling shadows 4-7"}}));
  // No command buffer takes this encoder although it holds packets, so it is marked as submitted
  // before it is destroyed; an unsubmitted one logs the warning that the next typed test expects.
  encoder->mark_submitted();
}

// Returns copies of the records at exactly level Warn since the last clear; trace lines of
// profiling scopes are left out.
std::vector<CapturedRecord> warnings() {
  std::vector<CapturedRecord> found;
  for (const CapturedRecord& record : capture_logs().records()) {
    if (record.level == Level::Warn) found.push_back(record);
  }
  return found;
}

TYPED_TEST(EveryEncoder, DroppedUnendedWarnsOnceAndReachesNoCommandBuffer) {
  ReplayLogCommandBuffer command_buffer;
  // Two queries are just enough for one scope, which is why the counter is set back before the
  // second encoder.
  EncoderProfilingContext context{std::make_shared<CountedQueryPool>(2), 0, {}};

  auto ended = make_encoder<TypeParam>();
  ended->end_profiling_scope(context, ended->begin_profiling_scope(context, "ended"));
  // Each encoder type has its own end method, chosen at compile time because the others would not
  // accept the pointer. The final branch stands for the raytrace encoder, so a type added to the
  // list needs a branch of its own.
  if constexpr (std::is_same_v<TypeParam, VideoCommandEncoder>) {
    command_buffer.end_video(std::move(ended));
  } else if constexpr (std::is_same_v<TypeParam, RenderCommandEncoder>) {
    command_buffer.end_render(std::move(ended));
  } else if constexpr (std::is_same_v<TypeParam, ComputeCommandEncoder>) {
    command_buffer.end_compute(std::move(ended));
  } else if constexpr (std::is_same_v<TypeParam, DmaCommandEncoder>) {
    command_buffer.end_dma(std::move(ended));
  } else if constexpr (std::is_same_v<TypeParam, AccelerationStructureCommandEncoder>) {
    command_buffer.end_acceleration_structure(std::move(ended));
  } else {
    command_buffer.end_raytrace(std::move(ended));
  }
  // The start and the end of the one scope arrive as two packets, and an encoder that was ended
  // properly leaves no warning.
  EXPECT_THAT(command_buffer.replayed, ::testing::ElementsAre("Timestamp", "Timestamp"));
  EXPECT_THAT(warnings(), ::testing::IsEmpty());

  auto dropped = make_encoder<TypeParam>();
  // Without this reset the next scope would ask for query 2 of a pool that holds only 0 and 1, and
  // the program would end.
  context.next_query_index = 0;
  dropped->end_profiling_scope(context, dropped->begin_profiling_scope(context, "dropped"));
  // The warning prints the encoder's address, so it is saved first; after reset() the pointer is
  // null.
  const void* address = dropped.get();
  dropped.reset();

  // Still the two packets of the ended encoder: those of the dropped one were discarded, not
  // replayed late.
  EXPECT_EQ(command_buffer.replayed.size(), 2u);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].target, kCommandEncodersLogTarget);
  EXPECT_EQ(warnings()[0].message,
            fmt::format("{} @ {} was not written to command buffer!", TypeParam::kEncoderName, address));
  // The comparison above formats its expected text with fmt too, so it would follow a change in
  // how pointers print. The pattern fixes the form itself: a name ending in CommandEncoder and a
  // lowercase hexadecimal address.
  EXPECT_THAT(warnings()[0].message,
              ::testing::MatchesRegex("[A-Za-z]+CommandEncoder @ 0x[0-9a-f]+ was not written to command buffer!"));
}

}  // namespace
