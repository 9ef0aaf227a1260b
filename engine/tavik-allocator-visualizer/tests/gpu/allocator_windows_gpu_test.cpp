// The allocator windows and report over a real Vulkan device: resources the
// test makes appear under their names, and the windows draw headlessly.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tavik_allocator_visualizer/allocator_visualizer.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"

namespace tavik_allocator_visualizer {
namespace {

namespace api = tavik_render_backend_api;
namespace support = tavik_render_backend_vulkan::test_support;

// The devices are created once and shared by the tests of the suite. They sit behind a raw pointer
// so that TearDownTestSuite decides when they are released, rather than the destruction of statics
// at program exit.
class AllocatorWindowsGpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devices_ = support::create_test_devices("tavik-allocator-visualizer"); }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  // A fatal failure here keeps the test body from running, so device() never calls front() on an
  // empty list.
  void SetUp() override { ASSERT_FALSE(devices_->empty()); }
  void TearDown() override { support::expect_no_validation_errors(); }
  api::Device& device() { return *devices_->front(); }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
std::vector<std::shared_ptr<api::Device>>* AllocatorWindowsGpuTest::devices_ = nullptr;

TEST_F(AllocatorWindowsGpuTest, ReportListsTheDevicesAllocations) {
  // Both results stay in named locals to the end of the test, so the buffers still exist when the
  // report and the state are taken.
  const auto buffer = device().create_buffer("visualizer probe buffer", 1 << 20,
                                             {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  const auto readback = device().create_buffer("visualizer probe readback", 4096,
                                               {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
  // More than the report would ever list, so the request itself does not cut off the small
  // readback buffer, which sorts near the end.
  const std::optional<std::string> report = allocator_report(device(), 100000);
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->starts_with("GPU memory allocator report (")) << *report;
  EXPECT_NE(report->find("\"visualizer probe buffer\": 1048576 bytes at offset"), std::string::npos) << *report;
  EXPECT_NE(report->find("\"visualizer probe readback\": 4096 bytes at offset"), std::string::npos) << *report;

  const AllocatorState state = tavik_render_backend_vulkan::allocator_state(device());
  ASSERT_FALSE(state.heaps.empty());
  ASSERT_FALSE(state.memory_types.empty());
  // The views rely on both properties: the memory type is matched against the list's indices, and
  // a range inside its block keeps the drawn rectangle inside the map.
  for (const auto& block : state.blocks) {
    EXPECT_LT(block.memory_type, state.memory_types.size());
    for (const auto& allocation : block.allocations) EXPECT_LE(allocation.offset + allocation.size, block.size);
  }

  ::testing::internal::CaptureStdout();
  print_allocator_report(device(), 1);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(printed.ends_with("\n\n")) << printed;  // the report ends its last line; the print adds one more
  // The heading with its "1 of N listed" form is present even though only one allocation was
  // requested.
  EXPECT_NE(printed.find(" of "), std::string::npos);
}

// Both windows draw; clicking a block's map opens that block's window.
TEST_F(AllocatorWindowsGpuTest, WindowsDrawAndBlockMapOpensABlockWindow) {
  // Gives the allocator at least one allocation, so there is a block whose map can be clicked.
  const auto buffer = device().create_buffer("visualizer window buffer", 4096,
                                             {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  std::optional<AllocatorWindows> windows = AllocatorWindows::create(device());
  ASSERT_TRUE(windows.has_value());
  EXPECT_EQ(windows->backend(), RenderBackendType::Vulkan);
  EXPECT_TRUE(windows->open_blocks().empty());

  const tavik_interface::testing::HeadlessContext headless;
  ImGuiIO& io = ImGui::GetIO();

  bool breakdown_open = true;
  bool blocks_open = true;
  // Runs one complete ImGui frame with both windows and hands back the block maps. The position
  // and size calls apply to the next Begin only, so they are repeated each frame. The first window
  // ends at x = 600 and the second starts at 650, so neither covers the other's maps.
  const auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 700));
    std::vector<BlockMapItem> maps = memory_blocks_window(*windows, device(), &blocks_open);
    ImGui::SetNextWindowPos(ImVec2(650, 0));
    breakdown_window(*windows, device(), &breakdown_open);
    ImGui::EndFrame();
    return maps;
  };
  // This first frame also supplies the screen rectangles, without which there would be nothing to
  // aim the mouse at.
  const std::vector<BlockMapItem> maps = frame();
  EXPECT_NE(ImGui::FindWindowByName("Allocator Memory Blocks"), nullptr);
  EXPECT_NE(ImGui::FindWindowByName("Allocator Breakdown"), nullptr);
  ASSERT_FALSE(maps.empty());
  const BlockMapItem& target = maps.back();
  const std::string title = "Allocator Block " + std::to_string(target.block);
  EXPECT_EQ(ImGui::FindWindowByName(title.c_str()), nullptr);

  // ImGui reads the mouse in NewFrame, so press and release need a frame each. The button reports
  // its click on release, in the second frame, and the block's window is first submitted there.
  // The third frame is needed for WasActive, which NewFrame copies from the activity of the frame
  // before.
  io.MousePos = ImVec2((target.min.x + target.max.x) / 2, (target.min.y + target.max.y) / 2);
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  frame();
  // Comparing the whole set also shows that the click opened no other block.
  EXPECT_EQ(windows->open_blocks(), (std::set<std::size_t>{target.block}));
  const ImGuiWindow* block_window = ImGui::FindWindowByName(title.c_str());
  ASSERT_NE(block_window, nullptr);
  EXPECT_TRUE(block_window->WasActive);
}

}  // namespace
}  // namespace tavik_allocator_visualizer
