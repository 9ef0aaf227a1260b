/*
 * Checks how descriptor set bindings become a packed image of 32-bit words and how the resulting
 * sets own their resources. A builder gathers bindings in slot order, collect_bindings turns them
 * into bytes plus the list of resources to keep, and create or create_named puts the bytes in a
 * command buffer's allocator or in a buffer of their own. The image tests stop at collect_bindings
 * and need no device. The creation tests use fakes that record what they are given, and the last
 * one follows ownership from a recorded packet down to a texture.
 */
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_render_backend_api/compute_encoder.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tavik_render_backend_api/testing/recording_fakes.hpp"

namespace {

using namespace tavik_render_backend_api;
using fakes::HandleBuffer;
using fakes::HandleTexture;
using fakes::NamedPipeline;
using fakes::ReplayLogCommandBuffer;

// Callers pick the index, so a test can tell by number which resource a word in the image came
// from.
RenderResourceHandle handle(RenderResourceTag tag, std::uint32_t index, AccessType access = AccessType::ReadOnly) {
  return RenderResourceHandle::make(1, tag, index, access);
}

std::shared_ptr<Buffer> indexed_buffer(std::uint32_t index) {
  // Two calls with the same index give different objects with equal handles. The ephemeral set
  // test relies on this when it builds its expected word from a second buffer.
  return std::make_shared<HandleBuffer>("b", 64, handle(RenderResourceTag::Buffer, index));
}

std::shared_ptr<Texture> descriptor_set_texture(std::uint32_t index, std::vector<TextureFormat> castable = {}) {
  TextureCreateDesc desc;
  desc.width = 16;
  desc.height = 16;
  // Several mips are needed so that a view of mip 2 exists, and the storage usage goes with the
  // read-write bindings made from this texture.
  desc.mip_levels = 4;
  desc.usage = TextureUsage::SAMPLED | TextureUsage::STORAGE;
  // A test that binds the texture under another format lists that format here first.
  desc.castable_formats = std::move(castable);
  return std::make_shared<HandleTexture>("t", desc, handle(RenderResourceTag::Texture, index, AccessType::ReadWrite));
}

std::vector<std::uint32_t> descriptor_set_words(const std::vector<std::byte>& bytes) {
  EXPECT_EQ(bytes.size() % 4, 0u);
  std::vector<std::uint32_t> result(bytes.size() / 4);
  std::memcpy(result.data(), bytes.data(), bytes.size());
  return result;
}

std::vector<std::byte> image_of(DescriptorSetBuilder builder) {
  // take_bindings is called on an rvalue and hands the bindings over, so the builder comes in by
  // value and is used up here.
  return DescriptorSet::collect_bindings(std::move(builder).take_bindings()).bytes;
}

// The shaders' record: uint2 inputSize, uint2 outputSize, float power.
struct DownsampleConstants {
  std::uint32_t input_size[2];
  std::uint32_t output_size[2];
  float power;
};
// 8 + 8 + 4 bytes leave no padding. The image test compares these bytes with memcmp, and padding
// would bring unspecified bytes into that comparison.
static_assert(sizeof(DownsampleConstants) == 20);

TEST(DescriptorSetImage, ConstantsThenHandlesPackedInSlotOrder) {
  const auto input = descriptor_set_texture(5);
  const auto output = descriptor_set_texture(6);
  const DownsampleConstants constants{{64, 64}, {32, 32}, 2.5f};
  const auto collected = DescriptorSet::collect_bindings(DescriptorSetBuilder(nullptr)
                                                             .bind_constants(0, constants)
                                                             .bind_texture(1, input)
                                                             .bind_rw_texture(2, output)
                                                             .take_bindings());

  // The 20 bytes of constants are words 0 to 4, so the two handles land in words 5 and 6 and the
  // total is 28 bytes. A slot number is therefore not a word index: slot 1 is word 5.
  ASSERT_EQ(collected.bytes.size(), 28u);
  EXPECT_EQ(std::memcmp(collected.bytes.data(), &constants, 20), 0);
  EXPECT_EQ(descriptor_set_words(collected.bytes)[5], input->render_handle().raw());
  EXPECT_EQ(descriptor_set_words(collected.bytes)[6], output->render_handle().raw());
  // Constants are copied into the image and own nothing, so only the two textures are kept, and
  // the texture from slot 1 is entry 0.
  ASSERT_EQ(collected.bindings.size(), 2u);
  EXPECT_EQ(std::get<std::shared_ptr<Texture>>(collected.bindings[0]), input);
  EXPECT_EQ(std::get<std::shared_ptr<Texture>>(collected.bindings[1]), output);
}

TEST(DescriptorSetImage, OneWordPerBindingKind) {
  // The format bound in slot 4 is the second castable one, so a lookup that took the first entry
  // would give a different view.
  const auto plain = descriptor_set_texture(7, {TextureFormat::R32Uint, TextureFormat::R16g16Uint});
  const auto storage = indexed_buffer(3);
  const auto image = image_of(DescriptorSetBuilder(nullptr)
                                  .bind_optional_buffer(0, nullptr)
                                  .bind_buffer(1, storage)
                                  .bind_rw_buffer(2, storage)
                                  .bind_rw_texture_mip(3, plain, 2)
                                  .bind_rw_texture_format(4, plain, TextureFormat::R16g16Uint)
                                  .bind_optional_texture(5, nullptr)
                                  .bind_resource(6, plain));
  // A null optional resource still takes up its word, as 0xFFFFFFFF, so the slots after it keep
  // their positions. Mip and format bindings write the handle of that view in place of the main
  // handle.
  EXPECT_THAT(descriptor_set_words(image),
              ::testing::ElementsAre(0xFFFFFFFFu, storage->render_handle().raw(),
                                     storage->render_handle().raw(),  // read-write: same handle
                                     plain->mip_render_handle(2).raw(),
                                     plain->castable_format_render_handle(TextureFormat::R16g16Uint).raw(), 0xFFFFFFFFu,
                                     plain->render_handle().raw()));
  EXPECT_EQ(plain->mip_render_handle(2).index(), 109u);  // the fake's views differ from the main handle
  // The read-write forms are recorded as such, one flag per present resource.
  const auto collected =
      DescriptorSet::collect_bindings(DescriptorSetBuilder(nullptr)
                                          .bind_optional_buffer(0, nullptr)
                                          .bind_buffer(1, storage)
                                          .bind_rw_buffer(2, storage)
                                          .bind_rw_texture_mip(3, plain, 2)
                                          .bind_rw_texture_format(4, plain, TextureFormat::R16g16Uint)
                                          .bind_texture(5, plain)
                                          .bind_rw_texture(6, plain)
                                          .bind_resource(7, plain)
                                          .bind_rw_resource(8, storage)
                                          .take_bindings());
  // Nine slots give eight flags, because the null buffer in slot 0 is not kept. The flags start at
  // slot 1, so the last true belongs to slot 8, the read-write resource.
  EXPECT_THAT(collected.writable, ::testing::ElementsAre(false, true, true, true, false, true, false, true));
}

TEST(DescriptorSetImage, EmptyAndNullOnlyBuildersKeepNothing) {
  const auto empty = DescriptorSet::collect_bindings({});
  EXPECT_TRUE(empty.bytes.empty());
  EXPECT_TRUE(empty.bindings.empty());

  const auto nulls = DescriptorSet::collect_bindings(
      DescriptorSetBuilder(nullptr).bind_optional_buffer(0, nullptr).bind_optional_texture(1, nullptr).take_bindings());
  // Null slots reach the shader as two full words although there is nothing to keep alive, so the
  // image and the resource list can differ in length.
  EXPECT_THAT(descriptor_set_words(nulls.bytes), ::testing::ElementsAre(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_TRUE(nulls.bindings.empty());
}

TEST(DescriptorSetDeathTest, BrokenBindingsStopTheProgram) {
  const std::byte six_bytes[6] = {};
  // Slots must be bound in order without gaps. After slots 0 and 1 the builder holds two bindings
  // and accepts only slot 2, so asking for 3 stops with left 2 and right 3.
  EXPECT_DEATH(DescriptorSetBuilder(nullptr)
                   .bind_buffer(0, indexed_buffer(1))
                   .bind_buffer(1, indexed_buffer(2))
                   .bind_buffer(3, indexed_buffer(3)),
               "the builder holds 2 bindings, slot 3 was requested\n  left: 2\n right: 3");
  EXPECT_DEATH(DescriptorSetBuilder(nullptr).bind_constant_data(0, six_bytes),
               "Constant data needs to be a multiple of 4 bytes");
  // The same rules hold for bindings put together without the builder.
  std::vector<DescriptorBinding> odd;
  // Six bytes are one and a half words, which would leave the next handle off a word boundary.
  odd.push_back(ConstantData{std::vector<std::byte>(6)});
  EXPECT_DEATH(DescriptorSet::collect_bindings(std::move(odd)), "Constant data needs to be a multiple of 4 bytes");
  std::vector<DescriptorBinding> both;
  // This binding names both mip 1 and a format. A binding selects its view by one or the other, so
  // the pair is refused.
  both.push_back(
      ResourceBinding{descriptor_set_texture(1, {TextureFormat::R32Uint}), 1, TextureFormat::R32Uint, false});
  EXPECT_DEATH(DescriptorSet::collect_bindings(std::move(both)), "assertion failed: mip_index.is_none\\(\\)");
}

TEST(DescriptorSetCreation, EphemeralSetLivesInTheCommandBuffersAllocator) {
  ReplayLogCommandBuffer command_buffer;
  const std::uint32_t value = 0xA5A5A5A5;
  const auto set = DescriptorSet::create(
      DescriptorSetBuilder(nullptr).bind_constants(0, value).bind_buffer(1, indexed_buffer(4)), command_buffer);
  // The words are handed to the command buffer in a single piece, and the set keeps only the
  // handle it got back, with no buffer of its own.
  ASSERT_EQ(command_buffer.descriptor_data.size(), 1u);
  EXPECT_THAT(descriptor_set_words(command_buffer.descriptor_data[0]),
              ::testing::ElementsAre(0xA5A5A5A5u, indexed_buffer(4)->render_handle().raw()));
  EXPECT_EQ(set->render_handle(), std::get<RenderResourceHandle>(set->inner()));
  EXPECT_EQ(set->render_handle().index(), 9001u);
  EXPECT_THAT(set->debug_text(), ::testing::StartsWith("DescriptorSet { inner: Ephemeral(RenderResourceHandle {"));
  // The debug text lists kept resources only: the buffer is there, but the constant bound in slot
  // 0 is not.
  EXPECT_THAT(set->debug_text(), ::testing::EndsWith("bindings: [Buffer(HandleBuffer b)] }"));
}

// Records what a named set asks of the device and runs the reader at once, so the bytes it
// produces can be checked after creation.
class ReaderDevice : public fakes::FakeDevice {
 public:
  std::string name;
  BufferCreateDesc desc{};
  std::vector<std::byte> contents;

  std::shared_ptr<Buffer> create_buffer_from_reader(std::string_view buffer_name, const BufferCreateDesc& buffer_desc,
                                                    std::uint64_t size, const ByteReader& reader) override {
    name = buffer_name;
    desc = buffer_desc;
    contents.resize(size);
    // The storage is resized to the requested size first, because the reader writes into the span
    // it is given and cannot enlarge it.
    EXPECT_TRUE(reader(contents).has_value());
    // Index 77 marks this buffer, so the set's handle can be traced back to it.
    return std::make_shared<HandleBuffer>(name, size, handle(RenderResourceTag::Buffer, 77));
  }
};

TEST(DescriptorSetCreation, NamedSetOwnsABufferNamedAfterItsPipeline) {
  ReaderDevice device;
  auto bound = descriptor_set_texture(9);
  // A weak pointer shows whether the texture is alive without adding an owner that would hide an
  // early release.
  const std::weak_ptr<Texture> weak_texture = bound;
  auto set = DescriptorSet::create_named(
      DescriptorSetBuilder(std::make_shared<NamedPipeline>("spd_downsample")).bind_texture(0, bound), device);

  EXPECT_EQ(device.name, "spd_downsample-descriptor-set-buffer");
  EXPECT_EQ(device.desc, (BufferCreateDesc{MemoryLocation::CpuToGpu, BufferUsage::Storage}));
  EXPECT_THAT(descriptor_set_words(device.contents), ::testing::ElementsAre(bound->render_handle().raw()));
  // The handle shaders use is that of the buffer holding the image, not that of the bound texture,
  // which has index 9.
  EXPECT_EQ(set->render_handle().index(), 77u);

  // A recorded packet keeps the set, and through it the bound texture, alive.
  tavik_foundation::testing::capture_logs().clear();
  auto encoder = std::make_unique<ComputeCommandEncoder>(false);
  encoder->dispatch(std::make_shared<NamedPipeline>("spd_downsample"), set, 1, 1, 1);
  const std::weak_ptr<DescriptorSet> weak_set = set;
  // From here the packet is the only owner of the set, and the set is the only owner of the
  // texture.
  set.reset();
  bound.reset();
  EXPECT_FALSE(weak_set.expired());
  EXPECT_FALSE(weak_texture.expired());
  encoder->mark_submitted();
  // The releases chain: destroying the encoder frees the packet, the packet frees the set, and the
  // set frees the texture.
  encoder.reset();
  EXPECT_TRUE(weak_set.expired());
  EXPECT_TRUE(weak_texture.expired());
}

}  // namespace
