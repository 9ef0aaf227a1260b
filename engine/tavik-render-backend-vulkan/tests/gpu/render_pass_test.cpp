// Render passes made from back-end descriptions: the attachment layout of the
// single subpass, and creation on lavapipe under the validation layer.

#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>

#include <fmt/format.h>

#include "device.hpp"
#include "format_mapping.hpp"
#include "render_pass.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"

namespace tavik_render_backend_vulkan {
namespace {

using api::LoadOp;
using api::StoreOp;

// One device list serves the whole suite, so devices are created once. Each test starts by
// emptying the captured log and ends with the check for validation errors, which keeps a message
// raised in one test from being counted against the next.
class VulkanRenderPassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devices_ = test_support::create_test_devices("tavik-tests"); }
  // The fixture owns the list through a raw static pointer, so it has to be deleted by hand.
  // Resetting the pointer keeps a repeated run of the suite from seeing a stale one.
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override { tavik_foundation::testing::capture_logs().clear(); }
  void TearDown() override { test_support::expect_no_validation_errors(); }
  // Tests use only the first device. With an empty list, `at` throws instead of reading out of
  // bounds.
  static Device& device() { return api::downcast<Device>(*devices_->at(0)); }

  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
std::vector<std::shared_ptr<api::Device>>* VulkanRenderPassTest::devices_ = nullptr;

// The depth and stencil store operations always differ, and so do the load operations when the
// target is writable, so a mapping that swaps the two aspects fails the comparison.
api::DepthStencilTargetDesc depth_target(bool read_only) {
  return {.format = api::TextureFormat::D32FloatS8x24Uint,
          .depth_load_op = LoadOp::Load,
          .depth_store_op = StoreOp::Discard,
          // A read-only attachment cannot be cleared.
          .stencil_load_op = read_only ? LoadOp::Load : LoadOp::Clear,
          .stencil_store_op = StoreOp::Store,
          .read_only = read_only};
}

struct Case {
  const char* what;
  api::RenderPassCreateDesc desc;
  // Written by hand instead of being read from `desc`, so the expected count does not depend on
  // the input's own size.
  std::size_t colour_count;
};

std::vector<Case> cases() {
  // The two colour targets differ in load operation, store operation and format, so mixing them in
  // one case exposes attachments that come out in the wrong order.
  const api::RenderTargetDesc rgba{LoadOp::Clear, StoreOp::Store, api::TextureFormat::R8g8b8a8Unorm};
  const api::RenderTargetDesc loaded{LoadOp::Load, StoreOp::Discard, api::TextureFormat::R16g16b16a16Sfloat};
  return {
      {"nothing", {}, 0},
      {"depth only", {{}, depth_target(false), api::Msaa::None}, 0},
      {"three colours and depth", {{rgba, loaded, rgba}, depth_target(false), api::Msaa::SampleCount4}, 3},
      {"stencil read-only", {{rgba}, depth_target(true), api::Msaa::None}, 1},
      {"two colours, 8 samples", {{loaded, rgba}, std::nullopt, api::Msaa::SampleCount8}, 2},
  };
}

TEST_F(VulkanRenderPassTest, AttachmentsAreColoursThenDepthWithOneSampleCount) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const RenderPassAttachments a = render_pass_attachments(c.desc);
    const bool has_depth = c.desc.depth_stencil_target.has_value();
    // These sizes must be asserted, not just expected, because the code below indexes both arrays.
    // Three colours and depth give 3 + 1 = 4 descriptions, with depth at index 3.
    ASSERT_EQ(a.descriptions.size(), c.colour_count + (has_depth ? 1 : 0));
    ASSERT_EQ(a.color_references.size(), c.colour_count);
    for (std::uint32_t i = 0; i < c.colour_count; ++i) {
      const VkAttachmentDescription& d = a.descriptions[i];
      const api::RenderTargetDesc& target = c.desc.render_targets[i];
      EXPECT_EQ(d.format, to_vk_format(target.format));
      // Comparing as integers works only while the API enumerators share Vulkan's numeric values.
      // `StoreOp::None` is not among these cases and is checked by name in a separate test.
      EXPECT_EQ(static_cast<int>(d.loadOp), static_cast<int>(target.load_op));
      EXPECT_EQ(static_cast<int>(d.storeOp), static_cast<int>(target.store_op));
      EXPECT_EQ(d.stencilLoadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
      EXPECT_EQ(d.stencilStoreOp, VK_ATTACHMENT_STORE_OP_DONT_CARE);
      // Initial, subpass and final layouts are all equal, so the pass itself performs no layout
      // transition: the image must already be in this layout when the pass begins, and stays in it
      // afterwards.
      EXPECT_EQ(d.initialLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      EXPECT_EQ(d.finalLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      EXPECT_EQ(a.color_references[i].attachment, i);
      EXPECT_EQ(a.color_references[i].layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    }
    for (const VkAttachmentDescription& d : a.descriptions) EXPECT_EQ(d.samples, vk_sample_count(c.desc.msaa));
    // Checked in both directions: a pass without depth must not carry a reference either. The
    // `continue` then protects the dereferences below.
    ASSERT_EQ(a.depth_stencil_reference.has_value(), has_depth);
    if (!has_depth) continue;
    // The only stencil format holds depth too, where Vulkan allows no
    // stencil-only layout: read-only passes use the combined read-only one.
    const VkImageLayout layout = c.desc.depth_stencil_target->read_only
                                     ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                     : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    const VkAttachmentDescription& d = a.descriptions.back();
    EXPECT_EQ(d.format, VK_FORMAT_D32_SFLOAT_S8_UINT);
    EXPECT_EQ(d.loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
    EXPECT_EQ(d.storeOp, VK_ATTACHMENT_STORE_OP_DONT_CARE);
    EXPECT_EQ(d.stencilLoadOp,
              c.desc.depth_stencil_target->read_only ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR);
    EXPECT_EQ(d.stencilStoreOp, VK_ATTACHMENT_STORE_OP_STORE);
    EXPECT_EQ(d.initialLayout, layout);
    EXPECT_EQ(d.finalLayout, layout);
    // Depth follows the colours, so its index equals their count: 0 for depth only, 3 after three
    // colours.
    EXPECT_EQ(a.depth_stencil_reference->attachment, c.colour_count);
    EXPECT_EQ(a.depth_stencil_reference->layout, layout);
  }
}

// `None` must not become Vulkan's DONT_CARE, which may drop what the pass only read.
TEST(RenderPassStoreOps, EachStoreOpKeepsItsMeaning) {
  const std::pair<StoreOp, VkAttachmentStoreOp> cases[] = {{StoreOp::Store, VK_ATTACHMENT_STORE_OP_STORE},
                                                           {StoreOp::Discard, VK_ATTACHMENT_STORE_OP_DONT_CARE},
                                                           {StoreOp::None, VK_ATTACHMENT_STORE_OP_NONE}};
  for (const auto& [op, expected] : cases) EXPECT_EQ(vk_store_op(op), expected) << static_cast<int>(op);
  api::RenderPassCreateDesc desc{{}, depth_target(false), api::Msaa::None};
  // Replaces the `Discard` set by `depth_target`, so this also covers the path through the full
  // description, not just the direct conversion.
  desc.depth_stencil_target->depth_store_op = StoreOp::None;
  EXPECT_EQ(render_pass_attachments(desc).descriptions.back().storeOp, VK_ATTACHMENT_STORE_OP_NONE);
}

TEST(RenderPassLayouts, StencilOnlyFormatsKeepTheStencilReadOnlyLayout) {
  // The raw Vulkan format is passed here because no API format is stencil-only. Only the read-only
  // case gets a stencil-specific layout; the writable one shares the combined attachment layout.
  EXPECT_EQ(depth_stencil_layout(VK_FORMAT_S8_UINT, true), VK_IMAGE_LAYOUT_STENCIL_READ_ONLY_OPTIMAL);
  EXPECT_EQ(depth_stencil_layout(VK_FORMAT_S8_UINT, false), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
}

// Validation messages are not inspected in the body; the fixture's `TearDown` fails the test if
// creating any of the passes logged one.
TEST_F(VulkanRenderPassTest, DeviceCreatesEveryLayoutWithoutValidationErrors) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const std::shared_ptr<api::RenderPass> pass = device().create_render_pass(c.desc, c.what);
    ASSERT_NE(pass, nullptr);
    const auto& vulkan = api::downcast<RenderPass>(*pass);
    EXPECT_NE(vulkan.handle(), VK_NULL_HANDLE);
    // The doubled braces are literal ones and `{:#x}` adds the prefix, so a handle of 42 reads
    // `RenderPass { handle: 0x2a }`.
    EXPECT_EQ(pass->debug_text(),
              fmt::format("RenderPass {{ handle: {:#x} }}", reinterpret_cast<std::uintptr_t>(vulkan.handle())));
  }
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
