// The allocator breakdown toggle on lavapipe: with a value the GPU allocator's
// report is printed, listing at most that many allocations; without one
// nothing is printed, as while the developer interface is hidden.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "orsane_app/interface.hpp"
#include "orsane_developer_windows/performance_group.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace orsane_app {
namespace {

using orsane_developer_windows::performance_toggles::kPrintAllocatorBreakdown;

class AllocatorBreakdownGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  void TearDown() override {
    kPrintAllocatorBreakdown.set(std::nullopt);
    orsane_core::toggles::kInterfaceMode.set(InterfaceMode::Show);
    GpuFrameTest::TearDown();
  }

  std::string printed() {
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return {};
    print_allocator_breakdown(device(), out);
    std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
    std::fclose(out);
    return text;
  }
};

TEST_F(AllocatorBreakdownGpuTest, TheToggleValueBoundsTheListedAllocations) {
  const auto first = device().create_buffer("breakdown probe a", 4096, {});
  const auto second = device().create_buffer("breakdown probe b", 8192, {});

  kPrintAllocatorBreakdown.set(std::nullopt);
  EXPECT_EQ(printed(), "");

  kPrintAllocatorBreakdown.set(1);
  const std::string one = printed();
  EXPECT_TRUE(one.starts_with("GPU memory allocator report")) << one;
  EXPECT_NE(one.find("(1 of "), std::string::npos) << one;
  EXPECT_TRUE(one.ends_with("\n\n")) << "the report is followed by a line break";

  kPrintAllocatorBreakdown.set(65535);
  const std::string all = printed();
  EXPECT_NE(all.find("\"breakdown probe a\""), std::string::npos) << all;
  EXPECT_NE(all.find("\"breakdown probe b\""), std::string::npos) << all;
  EXPECT_EQ(all.find("(1 of "), std::string::npos) << all;

  // A hidden developer interface prints nothing, whatever the toggle holds.
  orsane_core::toggles::kInterfaceMode.set(InterfaceMode::Hide);
  EXPECT_EQ(printed(), "");
  orsane_core::toggles::kInterfaceMode.set(InterfaceMode::Show);
}

}  // namespace
}  // namespace orsane_app
