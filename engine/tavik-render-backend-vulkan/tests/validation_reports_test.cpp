// Command labels read back as written, and the GPU tests' choice of which
// synchronization reports to leave out, over report lines in the layer's own
// wording for buffers and image views.

#include "tavik_render_backend_vulkan/testing/validation_reports.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik_render_backend_vulkan {
namespace {

// Checks the label text attached to commands and the decisions made from it when a synchronization
// report comes in. command_label_text writes a label and parse_command_label must give back the
// same fields. The report builders place such text in the brackets after the command buffer
// handle, where descriptor_hazard and reports_bindless_reading find it again. The filter may leave
// out one kind of report: a fragment shader's read of an attachment of its own draw after an
// attachment write. Reports of other kinds must be kept, or real hazards would go unseen.
TEST(CommandLabelTest, ReadsBackWhatItWritesWhateverTheNamesHold) {
  // The last case holds the characters that the format itself uses, the words that follow a
  // resource name in a report, and an empty name. The first entry of a case is the pass and the
  // rest are the bound names.
  const std::vector<std::vector<std::string>> cases{
      {"Build GBuffers", "Reference Frame Visibility", "Reference Frame Positions"},
      {"Clear counters"},
      {"a \"quoted\" pass", "back\\slash", "] in VkCommandBuffer ", ""},
  };
  for (const std::vector<std::string>& names : cases) {
    const std::vector<std::string> bound(names.begin() + 1, names.end());
    const std::string text = command_label_text(names.front(), bound);
    SCOPED_TRACE(text);
    const std::optional<CommandLabel> label = parse_command_label(text);
    ASSERT_TRUE(label.has_value());
    EXPECT_EQ(label->pass, names.front());
    EXPECT_EQ(label->bound, bound);
  }
  // Pins the written form. The round trip alone would still pass if writer and parser changed
  // together.
  EXPECT_EQ(command_label_text("p", std::vector<std::string>{"a", "b"}), "\"p\" binds \"a\" \"b\"");
}

// The fields are the pass, its bound names, the unordered flag, the shared names and the
// attachments. Two names imitate the keywords that follow the bound list, so a parser that looks
// for keywords inside quotes would fail here.
TEST(CommandLabelTest, ReadsBackWhatUnorderedWorkSharesWithEarlierWork) {
  const std::vector<CommandLabel> cases{
      {"Lighting", {"Normals", "Lit"}, true, {"Lit"}, {}},
      {"Lighting", {"Normals", "Lit"}, true, {}, {}},
      {"Clear counters", {}, true, {}, {}},
      {"a \"quoted\" pass", {"unordered", "] in"}, true, {"unordered"}, {}},
      {"Decals", {"Normals"}, true, {}, {"Albedo", " attached \"Depth\""}},
  };
  for (const CommandLabel& written : cases) {
    const std::string text = command_label_text(written);
    SCOPED_TRACE(text);
    const std::optional<CommandLabel> label = parse_command_label(text);
    ASSERT_TRUE(label.has_value());
    EXPECT_EQ(label->pass, written.pass);
    EXPECT_EQ(label->bound, written.bound);
    EXPECT_TRUE(label->unordered);
    EXPECT_EQ(label->shared, written.shared);
    EXPECT_EQ(label->attachments, written.attachments);
  }
  // Shared names follow the word unordered, and with none shared the word stands alone at the end.
  // Attachments are written before it.
  EXPECT_EQ(command_label_text(CommandLabel{"p", {"a", "b"}, true, {"b"}, {}}),
            "\"p\" binds \"a\" \"b\" unordered \"b\"");
  EXPECT_EQ(command_label_text(CommandLabel{"p", {"a"}, true, {}, {"c", "d"}}),
            "\"p\" binds \"a\" attached \"c\" \"d\" unordered");
  // Without the word, the flag must read as false, so labels of ordered work need no extra text.
  EXPECT_FALSE(parse_command_label("\"p\" binds \"a\"").value().unordered);
}

// The parser must consume the whole text or give nothing. The inputs cover missing quotes, an
// escaped quote that leaves a name open, trailing text, repeated keywords, attached without a name
// and keywords in the wrong order. A pass with no bound names is valid, but the word binds must
// still be there.
TEST(CommandLabelTest, RefusesTextThatIsNotAWholeLabel) {
  for (const char* text : {"", "Build GBuffers", "\"p\"", "\"p\" binds \"a", "\"p\" binds \"a\"]", "\"p\" binds a",
                           "\"p\\\" binds", "\"p\" binds \"a\" unordered \"a", "\"p\" binds \"a\" unordered a",
                           "\"p\" binds \"a\" unordered \"a\" unordered", "\"p\" binds \"a\" attached",
                           "\"p\" binds attached \"c\" attached \"d\"", "\"p\" binds unordered attached \"c\""}) {
    EXPECT_FALSE(parse_command_label(text).has_value()) << text;
  }
}

// The wording of the distribution's layer, with `resource` and `label` in the
// brackets and `prior` as the earlier access.
std::string buffer_report(const std::string& resource, const std::string& label,
                          const std::string& prior = "SYNC_COMPUTE_SHADER_SHADER_STORAGE_WRITE") {
  // Several handles are followed by brackets, and those of the pipeline and the descriptor set are
  // empty. A reader must therefore go by the words before the brackets, not take the first or last
  // pair.
  return "[VK VALIDATION][ERROR] [SYNC-HAZARD-READ-AFTER-WRITE 0xe4d96472] Validation Error: [ "
         "SYNC-HAZARD-READ-AFTER-WRITE ] Object 0: handle = 0x1a0, type = VK_OBJECT_TYPE_BUFFER; | MessageID = "
         "0xe4d96472 | vkCmdDispatch: Hazard READ_AFTER_WRITE for VkBuffer 0x1a0[" +
         resource + "] in VkCommandBuffer 0x7f18[" + label +
         "], VkPipeline 0x112[], and VkDescriptorSet 0x10[], type: VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, binding #0 "
         "index 32. Access info (usage: SYNC_COMPUTE_SHADER_SHADER_STORAGE_READ, prior_usage: " +
         prior + ", write_barriers: 0, command: vkCmdDispatch, seq_no: 14, reset_no: 1).";
}
// Unlike the buffer builder, this one also takes the usage, because the attachment cases depend on
// which shader stage does the reading.
std::string image_report(const std::string& resource, const std::string& label,
                         const std::string& prior = "SYNC_COMPUTE_SHADER_SHADER_STORAGE_WRITE",
                         const std::string& usage = "SYNC_COMPUTE_SHADER_SHADER_SAMPLED_READ") {
  // The image wording puts a comma between the resource's bracket and the command buffer, where
  // the buffer wording has none, so a reader has to accept both.
  return "[VK VALIDATION][ERROR] [SYNC-HAZARD-READ-AFTER-WRITE 0xe4d96472] Validation Error: [ "
         "SYNC-HAZARD-READ-AFTER-WRITE ] Object 0: handle = 0x1b5, type = VK_OBJECT_TYPE_IMAGE_VIEW; | MessageID = "
         "0xe4d96472 | vkCmdDraw: Hazard READ_AFTER_WRITE for VkImageView 0x1b5[" +
         resource + "], in VkCommandBuffer 0x7fd2[" + label +
         "], and VkPipeline 0x75[], VkDescriptorSet 0x11[], type: VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, imageLayout: "
         "VK_IMAGE_LAYOUT_GENERAL, binding #2, index 42. Access info (usage: " +
         usage + ", prior_usage: " + prior + ", write_barriers: 0, command: vkCmdDispatch, seq_no: 15, reset_no: 1).";
}

// An indirect dispatch's read of its arguments after `prior`.
std::string argument_report(const std::string& resource, const std::string& label,
                            const std::string& prior = "SYNC_COMPUTE_SHADER_SHADER_STORAGE_WRITE") {
  // The resource name appears twice, once in the object list and once in the hazard text. The
  // access is a read by the indirect command stage, not by a shader through a descriptor.
  return "[VK VALIDATION][ERROR] [SYNC-HAZARD-READ-AFTER-WRITE 0xe4d96472] Validation Error: [ "
         "SYNC-HAZARD-READ-AFTER-WRITE ] Object 0: handle = 0x121c, name = " +
         resource + ", type = VK_OBJECT_TYPE_BUFFER; | MessageID = 0xe4d96472 | vkCmdDispatchIndirect: Hazard " +
         "READ_AFTER_WRITE for indirect VkBuffer 0x121c[" + resource + "] in VkCommandBuffer 0x7f3b[" + label +
         "]. Access info (usage: SYNC_DRAW_INDIRECT_INDIRECT_COMMAND_READ, prior_usage: " + prior +
         ", write_barriers: 0, command: vkCmdDispatch, seq_no: 33, reset_no: 3).";
}

// Most cases must be kept. They differ from the two left out in the resource, the reading stage,
// the earlier access or the label, so a filter that ignored one of these would fail on at least
// one case.
TEST(ValidationReportsTest, LeavesOutOnlyADrawsReadingOfItsOwnAttachments) {
  // An ordered label without attachments: none of the reports that carry it may be left out,
  // whether or not the pass binds the resource.
  const std::string lighting = command_label_text("Lighting", std::vector<std::string>{"Normals", "Lit"});
  // Run unordered after work that writes "Lit" or reads it too.
  const std::string after_writer = command_label_text(CommandLabel{"Lighting", {"Normals", "Lit"}, true, {"Lit"}, {}});
  // A draw into "Albedo" and "Depth": the first of its render pass, and one after earlier draws.
  const std::string first_draw =
      command_label_text(CommandLabel{"Decals", {"Normals"}, false, {}, {"Albedo", "Depth"}});
  // Differs from first_draw only in the unordered flag, which must not change the outcome for the
  // draw's own attachments.
  const std::string later_draw = command_label_text(CommandLabel{"Decals", {"Normals"}, true, {}, {"Albedo", "Depth"}});
  // Reading in the fragment stage is one half of the condition. The same read from a vertex shader
  // is kept.
  const std::string fragment_read = "SYNC_FRAGMENT_SHADER_SHADER_SAMPLED_READ";
  // The other half is an earlier write as an attachment. The same target written by a dispatch is
  // kept, even though the draw lists it as an attachment.
  const std::string colour_write = "SYNC_COLOR_ATTACHMENT_OUTPUT_COLOR_ATTACHMENT_WRITE";
  // left_out is the expected answer of reports_bindless_reading, where true means that the tests
  // ignore the report.
  struct Case {
    const char* what;
    std::string line;
    bool left_out;
  };
  // The two true cases are Albedo after a colour write and Depth after a late depth write, both
  // read in the fragment stage by a draw that lists them as attachments. Visibility under the same
  // conditions is kept because the draw does not list it.
  const std::vector<Case> cases{
      {"a buffer the pass binds", buffer_report("Lit", lighting), false},
      {"an image the pass binds", image_report("Normals", lighting), false},
      // After a barrier the pass may still reach a resource it does not bind, through a handle.
      {"a buffer the pass does not bind", buffer_report("Vk command completion buffer", lighting), false},
      {"an image the pass does not bind", image_report("Visibility", lighting), false},
      {"an image the pass does not bind, after a copy",
       image_report("Visibility", lighting, "SYNC_COPY_TRANSFER_WRITE"), false},
      {"an unnamed resource", image_report("", lighting), false},
      {"a name the pass binds but longer", image_report("Lit 2", lighting), false},
      {"no pass label", image_report("Visibility", ""), false},
      {"unordered, a resource earlier work shares", buffer_report("Lit", after_writer), false},
      {"unordered, a bound resource earlier work does not share", buffer_report("Normals", after_writer), false},
      {"unordered, an image earlier work does not share", image_report("Normals", after_writer), false},
      {"unordered, a resource the pass does not bind", buffer_report("Visibility", after_writer), false},
      {"unordered, not shared, after a copy", buffer_report("Normals", after_writer, "SYNC_COPY_TRANSFER_WRITE"),
       false},
      {"unordered, not shared, after a layout transition",
       buffer_report("Normals", after_writer, "SYNC_IMAGE_LAYOUT_TRANSITION"), false},
      {"unordered, not bound, after a draw's shader",
       buffer_report("Visibility", after_writer, "SYNC_FRAGMENT_SHADER_SHADER_STORAGE_WRITE"), false},
      {"unordered, not bound, after a ray-tracing shader",
       image_report("Visibility", after_writer, "SYNC_RAY_TRACING_SHADER_SHADER_STORAGE_WRITE"), false},
      {"unordered, not bound, after an earlier dispatch's argument read",
       buffer_report("Visibility", after_writer, "SYNC_DRAW_INDIRECT_INDIRECT_COMMAND_READ"), false},
      {"after a barrier, not bound, after an argument read",
       buffer_report("Visibility", lighting, "SYNC_DRAW_INDIRECT_INDIRECT_COMMAND_READ"), false},
      {"a later draw, not bound, after an earlier draw's shader",
       image_report("Visibility", later_draw, "SYNC_FRAGMENT_SHADER_SHADER_STORAGE_WRITE", fragment_read), false},
      {"a later draw, not bound, after a dispatch",
       image_report("Visibility", later_draw, "SYNC_COMPUTE_SHADER_SHADER_STORAGE_WRITE", fragment_read), false},
      {"the first draw, its own colour target after the pass's load",
       image_report("Albedo", first_draw, colour_write, fragment_read), true},
      {"a later draw, its own depth target",
       image_report("Depth", later_draw, "SYNC_LATE_FRAGMENT_TESTS_DEPTH_STENCIL_ATTACHMENT_WRITE", fragment_read),
       true},
      {"a draw, another pass's colour target", image_report("Visibility", later_draw, colour_write, fragment_read),
       false},
      {"a draw's vertex shader, its own colour target",
       image_report("Albedo", first_draw, colour_write, "SYNC_VERTEX_SHADER_SHADER_SAMPLED_READ"), false},
      {"a draw, its own colour target after a dispatch",
       image_report("Albedo", first_draw, "SYNC_COMPUTE_SHADER_SHADER_STORAGE_WRITE", fragment_read), false},
      {"a label of another form", buffer_report("Visibility", "Lighting"), false},
      {"a hazard of a copy",
       "[SYNC-HAZARD-WRITE-AFTER-WRITE 0x5c0ec5d6] Validation Error: vkCmdUpdateBuffer: Hazard WRITE_AFTER_WRITE for "
       "dstBuffer VkBuffer 0x1a0[Vk command completion buffer]. Access info (usage: SYNC_COPY_TRANSFER_WRITE).",
       false},
      {"another validation error", "[VUID-vkCmdDraw-None-02699] Validation Error: descriptor set not bound", false},
      {"arguments after a barrier", argument_report("Args", lighting), false},
      {"arguments earlier unordered work writes",
       argument_report("Args", command_label_text(CommandLabel{"Trace", {"Rays"}, true, {"Args"}, {}})), false},
      {"arguments no earlier unordered work binds",
       argument_report("Args", command_label_text(CommandLabel{"Trace", {"Rays"}, true, {}, {}})), false},
      {"arguments after an earlier unordered argument read",
       argument_report("Args", command_label_text(CommandLabel{"Trace", {"Rays"}, true, {}, {}}),
                       "SYNC_DRAW_INDIRECT_INDIRECT_COMMAND_READ"),
       false},
      {"arguments after an unordered copy",
       argument_report("Args", command_label_text(CommandLabel{"Trace", {"Rays"}, true, {}, {}}),
                       "SYNC_COPY_TRANSFER_WRITE"),
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test_support::reports_bindless_reading(c.line), c.left_out) << c.what;
  }
}

// Runs both wordings through the same checks, so a parser that handles just the buffer form or
// just the image form fails.
TEST(ValidationReportsTest, ReadsTheResourceAndThePassOfADescriptorReport) {
  const std::string label = command_label_text("Debug Visualize", std::vector<std::string>{"Lit", "Output"});
  for (const std::string& line : {buffer_report("Lit", label), image_report("Lit", label)}) {
    const std::optional<test_support::DescriptorHazard> hazard = test_support::descriptor_hazard(line);
    // Stops before the fields are read, since an empty result has none, and prints the report that
    // was not understood.
    ASSERT_TRUE(hazard.has_value()) << line;
    EXPECT_EQ(hazard->resource, "Lit");
    // The command is optional in its own right, so it needs its own check before its pass and
    // names are read.
    ASSERT_TRUE(hazard->command.has_value());
    EXPECT_EQ(hazard->command->pass, "Debug Visualize");
    EXPECT_EQ(hazard->command->bound, (std::vector<std::string>{"Lit", "Output"}));
  }
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
