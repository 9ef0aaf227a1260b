/*
 * Checks the report and the answers for devices without an allocator, with no GPU involved.
 * Hand-built states from sample_state go straight to format_allocator_report, and allocation_lines
 * cuts out the part that depends on the limit. Fake devices then go through the entry points that
 * take a device, which must give nothing at all.
 */
#include "tavik_allocator_visualizer/allocator_visualizer.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tavik_render_backend_api/testing/fake_device.hpp"

namespace tavik_allocator_visualizer {
namespace {

// Two memory types on one heap; block 0 linear with `count` allocations of
// growing size, block 1 a dedicated image.
AllocatorState sample_state(std::size_t count) {
  AllocatorState state;
  state.allocator = "GeneralAllocator";
  state.heaps = {{1ull << 30, 0x1}};
  state.memory_types = {{0, 0x1}, {0, 0x7}};
  // This reference is used only until the second block is appended, since that push_back may move
  // the vector's elements. The linear flag is left at its default, and the expected text "linear"
  // for block 0 rests on it.
  AllocatorState::Block& shared = state.blocks.emplace_back();
  shared.memory_type = 1;
  shared.size = 64ull << 20;
  // Buffer i has i + 1 bytes, so sizes within the block are distinct and the last buffer is the
  // largest. The ranges overlap from i = 256 on, which does not matter to a report that only
  // prints them.
  for (std::size_t i = 0; i < count; ++i) shared.allocations.push_back({"buffer " + std::to_string(i), i * 256, i + 1});
  state.blocks.push_back({0, 4096, false, true, {{"image", 0, 4096}}});
  return state;
}

std::vector<std::string> allocation_lines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  bool listing = false;
  for (std::string line; std::getline(in, line);) {
    // Tested before the heading is recognised, so the heading itself is not collected. Everything
    // after it counts as an allocation, which holds because the list is the report's last section.
    if (listing) lines.push_back(line);
    if (line.starts_with("Allocations, largest first")) listing = true;
  }
  return lines;
}

TEST(AllocatorReportTest, ListsAtMost65535AllocationsLargestFirst) {
  // 70000 buffers and the image make 70001 allocations, enough to exceed the fixed limit of 65535.
  const AllocatorState state = sample_state(70000);
  const struct {
    std::size_t max;
    // In order: the fixed limit cuts the request, the request equals the limit, the request is the
    // smaller one, and nothing is listed.
    std::size_t listed;
  } cases[] = {{100000, 65535}, {65535, 65535}, {3, 3}, {0, 0}};
  for (const auto& c : cases) {
    const std::string report = format_allocator_report(state, c.max);
    const std::vector<std::string> lines = allocation_lines(report);
    EXPECT_EQ(lines.size(), c.listed) << c.max;
    EXPECT_NE(report.find(std::to_string(c.listed) + " of 70001 listed"), std::string::npos) << c.max;
  }
  const std::vector<std::string> top = allocation_lines(format_allocator_report(state, 3));
  // The last buffer has index 69999, hence 70000 bytes at 69999 * 256 = 17919744, which is
  // 0x1116f00.
  EXPECT_EQ(top, (std::vector<std::string>{"  \"buffer 69999\": 70000 bytes at offset 0x1116f00 in block 0",
                                           "  \"buffer 69998\": 69999 bytes at offset 0x1116e00 in block 0",
                                           "  \"buffer 69997\": 69998 bytes at offset 0x1116d00 in block 0"}));
}

TEST(AllocatorReportTest, DescribesHeapsTypesAndBlocks) {
  const std::string report = format_allocator_report(sample_state(2), 10);
  // The capitalised word first occurs in the heading of the list, so the cut keeps all lines
  // before it. The totals are 67108864 + 4096 = 67112960 bytes held and 1 + 2 + 4096 = 4099 bytes
  // used.
  EXPECT_EQ(report.substr(0, report.find("Allocations")),
            "GPU memory allocator report (GeneralAllocator)\n"
            "Memory heaps:\n"
            "  heap 0: 1073741824 bytes, DEVICE_LOCAL\n"
            "Memory types:\n"
            "  type 0: heap 0, DEVICE_LOCAL\n"
            "  type 1: heap 0, DEVICE_LOCAL | HOST_VISIBLE | HOST_COHERENT\n"
            "Memory blocks: 2 holding 67112960 bytes, 4099 bytes in 3 allocations\n"
            "  block 0: type 1, 67108864 bytes, linear, 2 allocations\n"
            "  block 1: type 0, 4096 bytes, non-linear, dedicated, 1 allocations\n");
  EXPECT_EQ(memory_property_text(0), "0x0");
  EXPECT_EQ(memory_property_text(0x30), "LAZILY_ALLOCATED | PROTECTED");
}

// The Direct3D 12 device has no allocator of ours yet; it answers like a
// device without a back end.
class Dx12FakeDevice final : public tavik_render_backend_api::fakes::FakeDevice {
 public:
  bool is_dx12() const override { return true; }
};

// A device whose back end has no allocator gets no windows and no report.
TEST(AllocatorWindowsTest, DevicesWithoutAllocator) {
  tavik_render_backend_api::fakes::FakeDevice none;
  Dx12FakeDevice dx12;
  const struct {
    const tavik_render_backend_api::Device& device;
    RenderBackendType type;
  } cases[] = {{none, RenderBackendType::None}, {dx12, RenderBackendType::Dx12}};
  for (const auto& c : cases) {
    EXPECT_EQ(tavik_render_backend_api::backend_type(c.device), c.type);
    EXPECT_FALSE(AllocatorWindows::create(c.device).has_value());
    EXPECT_FALSE(allocator_report(c.device, 100000).has_value());
    ::testing::internal::CaptureStdout();
    // Even the extra line break must be missing when there is no report.
    print_allocator_report(c.device, 100000);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
}

}  // namespace
}  // namespace tavik_allocator_visualizer
