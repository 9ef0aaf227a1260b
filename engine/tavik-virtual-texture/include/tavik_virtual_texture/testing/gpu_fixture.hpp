#pragma once
// For the virtual texture GPU tests: lavapipe with the validation layer and
// its synchronization checks (the render graph's frame fixture), the tests'
// probe kernel, one frame's service recorded and submitted on its own, and a
// generator that accepts every generated request it is offered.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_virtual_texture/system.hpp"

namespace tavik_virtual_texture::testing {

namespace api = tavik_render_backend_api;

class VirtualTextureGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 public:
  // Records through `record` into a fresh command buffer, submits it and waits.
  void submit(const std::function<void(api::CommandBuffer&)>& record) {
    auto queue = device().graphics_queue();
    auto command_buffer = queue->create_command_buffer();
    record(*command_buffer);
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    queue->submit(std::move(list), {})->wait();
  }

  void service(VirtualTextureSystem& system, tavik_asset_streamer::StorageQueue* queue = nullptr,
               GeneratedTileUpdate* terrain = nullptr) {
    submit([&](api::CommandBuffer& command_buffer) { system.service(device(), command_buffer, queue, terrain); });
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
