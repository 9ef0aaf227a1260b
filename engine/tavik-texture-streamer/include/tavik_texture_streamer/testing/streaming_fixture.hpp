#pragma once
// A fixture for tests of streamed asset loaders that create GPU resources: an
// in-memory content store, an asset database, load jobs queued in a channel
// that the test runs by hand, and a lavapipe device (validation layer and
// synchronisation checks on) behind the context's GPU loading. Only for test
// executables.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_texture_asset/texture_record.hpp"
#include "tavik_texture_streamer/texture_streamer.hpp"

namespace tavik_texture_streamer::testing {

namespace cas = tavik_content_addressable_storage;
namespace api = tavik_render_backend_api;
namespace vk_support = tavik_render_backend_vulkan::test_support;
using tavik_asset_streamer::AssetDatabase;
using tavik_asset_streamer::AssetHandle;
using tavik_asset_streamer::AssetStatus;
using tavik_asset_streamer::LoadJob;
using tavik_asset_streamer::TypedAssetStore;

class GpuStreamingTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { devices_ = vk_support::create_test_devices("tavik-streamed-asset-tests"); }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }

 protected:
  GpuStreamingTest() { database->register_type<StreamedTextureAsset>(); }
  void SetUp() override { ASSERT_FALSE(devices_->empty()); }
  void TearDown() override {
    kTextureDebugPattern.set(false);
    vk_support::expect_no_validation_errors();
  }

  static api::Device& device() { return *devices_->at(0); }

  cas::Cid put(const tavik_archive::Bytes& payload) {
    auto cid = content->put(cas::Plain{{}, cas::ObjectData{payload}});
    EXPECT_TRUE(cid.has_value());
    return *cid;
  }

  // Stores the bulk object (when given) and the record naming it.
  cas::Cid put_texture(tavik_texture_asset::TextureAssetRecord record,
                       const std::optional<std::vector<std::uint8_t>>& texels) {
    if (texels) record.bulk = put(tavik_texture_asset::write_texture_bulk(*texels));
    return put(tavik_texture_asset::write_texture_asset(record));
  }

  tavik_asset_streamer::StreamingContext context() {
    tavik_asset_streamer::LoadSettings settings;
    settings.resources = std::shared_ptr<api::DeviceResources>(devices_->at(0), devices_->at(0).get());
    settings.pipelines = std::shared_ptr<api::DevicePipelines>(devices_->at(0), devices_->at(0).get());
    settings.budget = budget;
    settings.texture_admission = texture_admission;
    settings.compressed_textures = compressed_textures;
    return tavik_asset_streamer::StreamingContext(job_channel.sender, database, content, std::nullopt,
                                                  tavik_asset_streamer::LoadGroup::create(), std::move(settings));
  }

  // Bytes loads took from the budget since the last `budget->new_frame()`.
  std::uint64_t budget_taken() const { return budget->used(); }

  // Runs every queued job (and those they queue) on this thread, then installs the results.
  void run_loads() {
    while (auto job = job_channel.receiver.try_recv()) (*job)();
    database->update();
  }

  template <class T>
  TypedAssetStore<T>& store() {
    return TypedAssetStore<T>::get(*database);
  }

  // The load's failure text, or empty when it did not fail.
  template <class T>
  std::string failure_of(const AssetHandle<T>& handle) {
    return store<T>().failure(handle.key()).value_or("");
  }

  // Level `mip` of a 2D or 3D texture as the GPU holds it, rows (of texels
  // or blocks) and slices packed back to back.
  std::vector<std::uint8_t> read_back_mip(const std::shared_ptr<api::Texture>& texture, std::uint32_t mip) {
    const api::TextureCreateDesc& desc = texture->desc();
    const auto extent = tavik_render_backend_api_types::mip_extent(desc.width, desc.height, mip);
    const std::uint32_t depth = std::max(1u, desc.depth >> mip);
    const std::uint64_t pitch = desc.format.aligned_row_pitch(extent.width);
    const std::uint64_t row = desc.format.row_size_in_bytes(extent.width);
    const std::uint64_t rows =
        std::uint64_t{depth} * (desc.format.is_block_compressed() ? (extent.height + 3) / 4 : extent.height);
    auto target = device().create_buffer("readback", pitch * rows, {.location = api::MemoryLocation::GpuToCpu});
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    auto dma = command_buffer->begin_dma();
    dma->copy_texture_subresource_to_buffer(texture, target,
                                            {.texture_box = api::TextureBox::from_mip(*texture, mip),
                                             .mip_level = mip,
                                             .buffer_row_pitch_in_bytes = static_cast<std::uint32_t>(pitch)});
    dma->mark_buffer_for_readback(target);
    command_buffer->end_dma(std::move(dma));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    device().graphics_queue()->submit(std::move(list), {})->wait();
    const auto bytes = target->readback_contents();
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) return {};
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    std::vector<std::uint8_t> packed;
    for (std::uint64_t r = 0; r < rows; ++r) packed.insert(packed.end(), data + r * pitch, data + r * pitch + row);
    return packed;
  }

  std::shared_ptr<tavik_key_value_store_api::testing::MemoryKvStore> kv =
      std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>();
  std::shared_ptr<cas::ContentStore> content =
      std::make_shared<cas::IntegrityCheckedContentStore>(std::make_shared<cas::KvContentStore>(kv));
  std::shared_ptr<AssetDatabase> database = std::make_shared<AssetDatabase>();
  tavik_foundation::Channel<LoadJob> job_channel = tavik_foundation::channel<LoadJob>();
  // Large enough that no load in a test waits for a frame.
  std::shared_ptr<tavik_asset_streamer::StreamingBudget> budget =
      std::make_shared<tavik_asset_streamer::StreamingBudget>(std::uint64_t{1} << 40);
  // None: uploads are not held back.
  std::shared_ptr<tavik_asset_streamer::StreamingByteBudget> texture_admission;
  bool compressed_textures = true;

 private:
  static inline std::vector<std::shared_ptr<api::Device>>* devices_ = nullptr;
};

}  // namespace tavik_texture_streamer::testing
