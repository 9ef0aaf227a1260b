#pragma once
// For the virtual texture GPU tests: lavapipe with the validation layer and
// its synchronization checks (the render graph's frame fixture), the tests'
// probe kernel, one frame's service recorded and submitted on its own, and a
// generator that accepts every generated request it is offered.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_virtual_texture/system.hpp"
#include "tavik_virtual_texture/testing/tiled_bc7.hpp"

namespace tavik_virtual_texture::testing {

namespace api = tavik_render_backend_api;

// A material's map reference names a virtual texture (its id below) with this bit.
inline constexpr std::uint32_t kVirtualReferenceBit = 0x800000u;

// Records through `record` into a fresh command buffer of `device`, submits it and waits.
inline void submit_and_wait(api::Device& device, const std::function<void(api::CommandBuffer&)>& record) {
  auto queue = device.graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  record(*command_buffer);
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue->submit(std::move(list), {})->wait();
}

// One frame's service of `system`, recorded and submitted on its own.
inline void service_frame(api::Device& device, VirtualTextureSystem& system,
                          tavik_asset_streamer::StorageQueue* queue = nullptr, GeneratedTileUpdate* terrain = nullptr) {
  submit_and_wait(device,
                  [&](api::CommandBuffer& command_buffer) { system.service(device, command_buffer, queue, terrain); });
}

// A streamed texture's bulk object in a memory content store of its own, and
// the "texture tiles" queue that reads it.
struct StreamedBulk {
  std::shared_ptr<tavik_content_addressable_storage::ContentStore> content;
  tavik_content_addressable_storage::Cid cid;
  std::shared_ptr<tavik_asset_streamer::StorageQueue> queue;

  // Fails the calling test (and returns nothing) when the store or the queue refuses.
  static std::optional<StreamedBulk> create(api::Device& device, const std::vector<std::byte>& bulk) {
    namespace cas = tavik_content_addressable_storage;
    StreamedBulk made;
    made.content =
        std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
    cas::Bytes payload(bulk.size());
    std::memcpy(payload.data(), bulk.data(), bulk.size());
    auto stored = made.content->put(cas::Object{cas::Plain{{}, cas::ObjectData{std::move(payload)}}});
    EXPECT_TRUE(stored.has_value());
    if (!stored) return std::nullopt;
    made.cid = *stored;
    auto queue = tavik_asset_streamer::StorageQueue::create(device, made.content, texture_tiles_queue_desc());
    EXPECT_TRUE(queue.has_value()) << queue.error();
    if (!queue) return std::nullopt;
    made.queue = *queue;
    return made;
  }
};

// The tests' tiled BC7 pattern (tiled_bc7.hpp; `pattern`'s blocks) of
// `width` x `height` and `mips` levels, streamed and stored whole: its bulk
// object behind a "texture tiles" queue, registered with `system` as `name`,
// and its level 0 as one linear texture, which frames of the same map stored
// whole sample.
struct StreamedAndWholeBc7 {
  StreamedBulk streamed;
  std::uint32_t id = 0;
  std::shared_ptr<api::Texture> whole;

  // Fails the calling test (and returns nothing) when any part is refused.
  static std::optional<StreamedAndWholeBc7> create(api::Device& device, VirtualTextureSystem& system,
                                                   const std::string& name, std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t mips, Bc7BlockPattern pattern = block_of) {
    const TextureFormat bc7 =
        TextureFormat::compressed(tavik_render_backend_api_types::CompressedFormat::Bc7RgbaLinear);
    auto streamed = StreamedBulk::create(device, tiled_bc7_bulk(width, height, mips, pattern));
    if (!streamed) return std::nullopt;
    const auto id = system.register_texture(device, {name, bc7, BulkSource{streamed->cid, 0}, width, height, mips});
    EXPECT_TRUE(id.has_value()) << name;
    if (!id) return std::nullopt;
    const std::vector<std::byte> texels = linear_bc7_level(width, height, 0, pattern);
    api::TextureCreateDesc desc;
    desc.format = bc7;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = width;
    desc.height = height;
    return StreamedAndWholeBc7{
        std::move(*streamed), *id,
        device.create_texture_with_data(name + " whole", desc, std::span<const std::byte>(texels))};
  }
};

// A step that binds `system`'s set into a pass of `graph` as the frame binds
// its virtual-texturing set: `Set` is that set's type, made from the imported
// bindings (`from_imported`) and bound with `bind_to_pass`. Fails the calling
// test unless the system holds `textures` textures.
template <class Set>
std::function<tavik_render_graph::PassBuilder(tavik_render_graph::PassBuilder)> set_binding(
    const VirtualTextureSystem& system, tavik_render_graph::RenderGraph& graph, std::uint32_t textures) {
  const auto bindings = system.gpu_bindings();
  EXPECT_TRUE(bindings && bindings->texture_count == textures);
  if (!bindings) return {};
  auto set = std::make_shared<Set>(Set::from_imported(import_bindings(*bindings, graph)));
  return [set](tavik_render_graph::PassBuilder b) { return set->bind_to_pass(std::move(b)); };
}

class VirtualTextureGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 public:
  void submit(const std::function<void(api::CommandBuffer&)>& record) { submit_and_wait(device(), record); }

  void service(VirtualTextureSystem& system, tavik_asset_streamer::StorageQueue* queue = nullptr,
               GeneratedTileUpdate* terrain = nullptr) {
    service_frame(device(), system, queue, terrain);
  }

  void flush(VirtualTextureSystem& system) {
    submit([&](api::CommandBuffer& command_buffer) { system.flush_uploads(device(), command_buffer); });
  }

  // What the system logged (not the back end's own records) that contains `text`.
  static std::vector<std::string> messages_containing(std::string_view text = {}) {
    std::vector<std::string> found;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      if (record.target == kLogTarget && record.message.find(text) != std::string::npos) {
        found.push_back(record.message);
      }
    }
    return found;
  }
};

// Stands in for the terrain: takes every request its generator is offered and
// keeps it, drawing nothing.
class AcceptingGenerator final : public GeneratedTileUpdate {
 public:
  explicit AcceptingGenerator(std::string name) : name_(std::move(name)) {}
  bool enabled() const override { return true; }
  void update_tiles(api::Device&, api::CommandBuffer&, VirtualTextureSystem& system) override {
    system.take_generated_requests(name_, [&](std::string_view generator, const GeneratedTileRequest& request) {
      if (!accept || !system.generated_tile_destination(generator, request)) return false;
      taken.push_back(request);
      return true;
    });
  }

  bool accept = true;
  std::vector<GeneratedTileRequest> taken;

 private:
  std::string name_;
};

}  // namespace tavik_virtual_texture::testing
