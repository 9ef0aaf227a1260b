// Which lines of a whole program's log fail its validation check, over report
// lines as the program and the validation layer wrote them in real runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validation_reports.hpp"

namespace {

// A report of the test renderer's G-buffer draw, with debug utilities on: the
// checker takes a bindless entry written as a colour target earlier in the
// pass for a read of the draw. The target is the pass's own attachment; the
// pass binds other resources.
const std::string kOutsideItsPass =
    "[2026-12-21][03:38:25][VK VALIDATION][ERROR] [SYNC-HAZARD-READ-AFTER-WRITE 0xe4d96472] Validation Error: [ "
    "SYNC-HAZARD-READ-AFTER-WRITE ] Object 0: handle = 0x7700000000770, name = Vbuffer tex coords, type = "
    "VK_OBJECT_TYPE_IMAGE_VIEW; | MessageID = 0xe4d96472 | vkCmdDraw: Hazard READ_AFTER_WRITE for VkImageView "
    "0x7700000000770[Vbuffer tex coords], in VkCommandBuffer 0x7f750936d1a0[\"Build GBuffers\" binds \"Reference "
    "Frame Visibility\" \"Reference Frame Positions\" \"Reference Frame Normals\" \"Reference Frame Indices\" "
    "attached \"Vbuffer tex coords\"], and "
    "VkPipeline 0x970000000097[], VkDescriptorSet 0x110000000011[], type: VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, "
    "imageLayout: VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, binding #2, index 212. Access info (usage: "
    "SYNC_FRAGMENT_SHADER_SHADER_SAMPLED_READ, prior_usage: SYNC_COLOR_ATTACHMENT_OUTPUT_COLOR_ATTACHMENT_WRITE, "
    "write_barriers: 0, command: vkCmdBeginRenderPass, seq_no: 24, subcmd: 1,renderpass: VkRenderPass "
    "0x77b000000077b[], reset_no: 31).";
const std::string kOutsideObject =
    "[2026-12-21][03:38:25][VK VALIDATION][ERROR] - IMAGE_VIEW 0x7700000000770[\"Vbuffer tex coords\"]";

// The same report on a resource the pass binds and does not draw into: a
// hazard on what it declared.
std::string on_a_bound_resource() {
  std::string line = kOutsideItsPass;
  const std::string named = "0x7700000000770[Vbuffer tex coords]";
  line.replace(line.find(named), named.size(), "0x7700000000770[Reference Frame Positions]");
  return line;
}

// The same report from a command buffer without a label (recorded outside a labelled descriptor set's work).
std::string without_a_label() {
  std::string line = kOutsideItsPass;
  const std::size_t open = line.find("0x7f750936d1a0[") + std::string("0x7f750936d1a0").size();
  line.replace(open, line.find("], and VkPipeline") + 1 - open, "[]");
  return line;
}

// A report as the layer prints it itself, without debug utilities: it names
// neither the pass nor the resource.
const std::string kUnnamed =
    "SYNC-HAZARD-READ-AFTER-WRITE(ERROR / SPEC): msgNum: -455515022 - Validation Error: [ SYNC-HAZARD-READ-AFTER-WRITE "
    "] Object 0: handle = 0x7710000000771, type = VK_OBJECT_TYPE_IMAGE_VIEW; | MessageID = 0xe4d96472 | vkCmdDraw: "
    "Hazard READ_AFTER_WRITE for VkImageView 0x7710000000771[], in VkCommandBuffer 0x7f6896a0d030[], and VkPipeline "
    "0x800000000080[], VkDescriptorSet 0x100000000010[], type: VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, imageLayout: "
    "VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, binding #2, index 213. Access info (usage: "
    "SYNC_FRAGMENT_SHADER_SHADER_SAMPLED_READ, prior_usage: SYNC_COLOR_ATTACHMENT_OUTPUT_COLOR_ATTACHMENT_WRITE, "
    "write_barriers: 0, command: vkCmdBeginRenderPass, seq_no: 24, subcmd: 1,renderpass: VkRenderPass "
    "0x77c000000077c[], reset_no: 31).";

const std::string kProgramError =
    "[2026-12-21][03:38:32][orsane::benchmark][ERROR] Could not break the run down per pass";
const std::string kInfo = "[2026-12-21][03:38:25][orsane][INFO] Starting orsane-run-inline-hybrid";

TEST(ProgramLogTest, OnlyADrawsReadingOfItsOwnAttachmentsIsLeftOut) {
  const std::string bound = on_a_bound_resource();
  const std::string unlabelled = without_a_label();
  const struct {
    std::vector<std::string> log;
    std::vector<std::string> errors;
  } cases[] = {
      {{kInfo, kOutsideItsPass, kOutsideObject, kOutsideItsPass, kOutsideObject, kInfo}, {}},
      {{bound, kOutsideObject}, {bound, kOutsideObject}},
      {{unlabelled, kOutsideObject}, {unlabelled, kOutsideObject}},
      // An object line belongs to the report before it: after a kept line it stays too.
      {{kOutsideItsPass, kOutsideObject, kProgramError, kOutsideObject}, {kProgramError, kOutsideObject}},
      {{kUnnamed}, {kUnnamed}},
      {{kInfo, kProgramError}, {kProgramError}},
  };
  for (const auto& c : cases) {
    std::string log;
    for (const std::string& line : c.log) log += line + "\n";
    EXPECT_EQ(orsane_program::testing::error_lines_but_unbound_descriptor_entries(log), c.errors) << log;
  }
}

}  // namespace
