// The DMA packets that write whole textures (clears, the final blit, the
// multisample resolve), replayed on vkd3d and read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dx12_test_device.hpp"
#include "texture.hpp"

namespace tavik_render_backend_dx12 {
namespace {

// Adds nothing to the shared device fixture except a suite name for these tests.
class Dx12TexturePackets : public Dx12Test {};

// All textures are 64 by 32, the size behind the texel counts below. The clear value is part of
// the description because clear_texture is given only the texture.
api::TextureCreateDesc texture_desc(api::TextureFormat format, api::TextureUsage usage,
                                    std::optional<api::ClearValue> clear, api::Msaa msaa = api::Msaa::None) {
  api::TextureCreateDesc desc;
  desc.width = 64;
  desc.height = 32;
  desc.format = format;
  desc.usage = usage;
  desc.clear_value = clear;
  desc.msaa = msaa;
  return desc;
}

// The texels of mip 0 of a read-back image, each `texel` bytes.
std::vector<std::vector<std::byte>> texels_of(const std::shared_ptr<api::Texture>& texture) {
  // Records, submits and waits for a command buffer of its own, so the writes to be read must
  // already have been submitted.
  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  const auto read = record_texture_read_back(*command_buffer, texture);
  submit_and_wait(std::move(command_buffer));
  const auto bytes = read->readback_contents();
  EXPECT_TRUE(bytes.has_value());
  std::vector<std::vector<std::byte>> texels;
  // Without contents the list stays empty, so callers that check for 64 * 32 texels stop there.
  if (!bytes) return texels;
  const api::TextureCreateDesc& desc = texture->desc();
  // For the uncompressed formats used here a block is a single texel: 4 bytes for RGBA8 and depth,
  // 8 for RGBA16.
  const std::size_t texel = desc.format.block_size_in_bytes();
  // Rows in the buffer lie RowPitch bytes apart, which may be more than the texels need. With a
  // pitch of 256 and 4-byte texels, texel (3, 2) starts 2 * 256 + 3 * 4 = 524 bytes after the
  // footprint's offset.
  const auto footprint = linear_footprints(desc).at(0);
  for (std::uint32_t y = 0; y < desc.height; ++y) {
    for (std::uint32_t x = 0; x < desc.width; ++x) {
      const auto at =
          bytes->begin() + static_cast<std::ptrdiff_t>(footprint.Offset + y * footprint.Footprint.RowPitch + x * texel);
      texels.emplace_back(at, at + static_cast<std::ptrdiff_t>(texel));
    }
  }
  return texels;
}

// How many texels of two images differ.
std::size_t unlike_texels(const std::vector<std::vector<std::byte>>& a, const std::vector<std::vector<std::byte>>& b) {
  // Different sizes fail here, and the loop then compares only the common part so that it can't
  // read beyond the shorter image.
  EXPECT_EQ(a.size(), b.size());
  std::size_t unlike = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) unlike += a[i] != b[i] ? 1 : 0;
  return unlike;
}

std::vector<std::byte> bytes_of(std::initializer_list<std::uint8_t> values) {
  std::vector<std::byte> bytes;
  for (const std::uint8_t v : values) bytes.push_back(std::byte{v});
  return bytes;
}
std::vector<std::byte> float_bytes(float value) {
  std::vector<std::byte> bytes(4);
  // Copies the float's bytes as they lie in memory, which is how a depth texel is read back.
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

std::vector<std::byte> texture_pattern(std::size_t size) {
  std::vector<std::byte> bytes(size);
  // Gives bytes that vary from one to the next, starting 0, 239, 222, so shifted or swapped texels
  // show up as differences. The same size always gives the same bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 2654435761u + 5) >> 11);
  return bytes;
}

TEST_F(Dx12TexturePackets, ADmaClearWritesTheClearValueToEveryTexel) {
  using F = api::TextureFormat;
  using U = api::TextureUsage;
  struct Case {
    const char* name;
    api::TextureCreateDesc desc;
    std::vector<std::byte> expected;
  };
  // An 8-bit channel is the value times 255, rounded: 0.25 gives 63.75 and so 64, 0.5 gives 128
  // and 0.75 gives 191.
  const Case cases[] = {
      {"RGBA8 render target",
       texture_desc(F::R8g8b8a8Unorm, U::RENDER_TARGET | U::SAMPLED, api::ColorClearValue{{0.25f, 0.5f, 0.75f, 1.0f}}),
       bytes_of({64, 128, 191, 255})},
      // Halves 0.5, -2, 0.25 and 1, little-endian.
      {"RGBA16 float render target",
       texture_desc(F::R16g16b16a16Sfloat, U::RENDER_TARGET, api::ColorClearValue{{0.5f, -2.0f, 0.25f, 1.0f}}),
       bytes_of({0x00, 0x38, 0x00, 0xC0, 0x00, 0x34, 0x00, 0x3C})},
      {"depth", texture_desc(F::D32Float, U::DEPTH, api::DepthClearValue{0.375f, 0}), float_bytes(0.375f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto texture = test_device().create_texture(c.name, c.desc);
    ASSERT_NE(texture, nullptr);
    auto command_buffer = test_device().graphics_queue()->create_command_buffer();
    auto dma = command_buffer->begin_dma();
    // No colour or depth is passed; the value expected in the texels is the one the texture was
    // created with.
    dma->clear_texture(texture);
    command_buffer->end_dma(std::move(dma));
    submit_and_wait(std::move(command_buffer));
    const auto texels = texels_of(texture);
    ASSERT_EQ(texels.size(), std::size_t{64} * 32);
    // Wrong texels are counted and checked once, so a failed clear gives one message and not 2048.
    std::size_t wrong = 0;
    for (const auto& texel : texels) wrong += texel != c.expected ? 1 : 0;
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(Dx12TexturePackets, TheFinalBlitCopiesTheImageAndAResolveCarriesTheClearedSamples) {
  using F = api::TextureFormat;
  using U = api::TextureUsage;
  const auto plain = texture_desc(F::R8g8b8a8Unorm, U::SAMPLED, std::nullopt);
  const auto pattern = texture_pattern(plain.size_in_bytes());
  auto source = test_device().create_texture_with_data("blit source", plain, pattern);
  auto blitted = test_device().create_texture("blit destination", plain);
  // The multisampled image isn't read back itself; its clear is verified through the resolved
  // copy.
  auto multisampled = test_device().create_texture(
      "multisampled", texture_desc(F::R8g8b8a8Unorm, U::RENDER_TARGET, api::ColorClearValue{{0.5f, 0.25f, 1.0f, 0.0f}},
                                   api::Msaa::SampleCount4));
  auto resolved = test_device().create_texture("resolved", plain);
  ASSERT_TRUE(source && blitted && multisampled && resolved);

  auto command_buffer = test_device().graphics_queue()->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  // The three packets share one encoder. The clear has to come before the resolve, which would
  // otherwise carry undefined samples into the destination.
  dma->final_blit(source, blitted);
  dma->clear_texture(multisampled);
  dma->msaa_resolve(multisampled, resolved);
  command_buffer->end_dma(std::move(dma));
  submit_and_wait(std::move(command_buffer));

  EXPECT_EQ(unlike_texels(texels_of(blitted), texels_of(source)), 0u);
  const auto resolved_texels = texels_of(resolved);
  ASSERT_EQ(resolved_texels.size(), std::size_t{64} * 32);
  // All four samples of a texel hold the same colour, so averaging them changes nothing: 0.5,
  // 0.25, 1 and 0 become 128, 64, 255 and 0.
  std::size_t wrong = 0;
  for (const auto& texel : resolved_texels) wrong += texel != bytes_of({128, 64, 255, 0}) ? 1 : 0;
  EXPECT_EQ(wrong, 0u);
}

// A headless swapchain has the requested size; what is copied into an
// acquired image is read back from it, and presenting it succeeds.
TEST_F(Dx12TexturePackets, AHeadlessSwapchainsImagesTakeCopiesAndPresent) {
  auto queue = test_device().graphics_queue();
  auto swapchain = test_device().create_headless_swapchain(queue, {.width = 64, .height = 32});
  ASSERT_NE(swapchain, nullptr);
  EXPECT_EQ(swapchain->size(), (api::SwapchainExtent{64, 32}));
  ASSERT_GE(swapchain->image_count(), 2u);
  auto sync = test_device().create_swapchain_sync(swapchain->image_count());
  const auto index = swapchain->acquire_next_image(*sync);
  ASSERT_TRUE(index.has_value());
  auto image = swapchain->back_buffer(*index);
  // Takes the format from the acquired image, so that source and image have the same texel layout
  // and can be compared byte by byte.
  const auto plain = texture_desc(image->desc().format, api::TextureUsage::SAMPLED, std::nullopt);
  const auto pattern = texture_pattern(plain.size_in_bytes());
  auto source = test_device().create_texture_with_data("frame", plain, pattern);
  auto command_buffer = queue->create_command_buffer();
  auto dma = command_buffer->begin_dma();
  dma->final_blit(source, image);
  command_buffer->end_dma(std::move(dma));
  // The copy has finished before the image is read back and presented.
  submit_and_wait(std::move(command_buffer));
  EXPECT_EQ(unlike_texels(texels_of(image), texels_of(source)), 0u);
  EXPECT_TRUE(swapchain->present(queue, *index, *sync));
  // Waits for the GPU before the swapchain, its sync object and the textures go out of scope.
  test_device().direct_queue().wait_for_idle();
}

}  // namespace
}  // namespace tavik_render_backend_dx12
