// Pipeline and shader rules that need no GPU: entry-point names, shader-group
// conversion, the pipeline-creation failure message, and the SPIR-V reader.

#include <gtest/gtest.h>

#include "pipeline.hpp"
#include "pipeline_helpers.hpp"
#include "spirv_patch.hpp"

namespace tavik_render_backend_vulkan {
namespace {

// Builds a shader with no SPIR-V words. That is enough for the group conversion, whose checks look
// only at names and addresses.
api::CompiledShaderAsset spirv_shader(std::string entry_point) {
  return {entry_point, api::SpirvCode{entry_point, {}}};
}

TEST(EntryPointNamesDeathTest, AreNulTerminatedCopiesAndRefuseInteriorNul) {
  // A string_view need not end in a NUL, while Vulkan takes entry points as C strings, hence the
  // owned copies. An empty name is accepted and stays in its place.
  const std::vector<std::string_view> stages{"vs_main", "", "ps_main"};
  const std::vector<std::string> names = entry_point_names(stages);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_STREQ(names[0].c_str(), "vs_main");
  EXPECT_STREQ(names[1].c_str(), "");
  EXPECT_STREQ(names[2].c_str(), "ps_main");
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of six characters. A plain literal would end at the NUL,
  // and the x after it would never reach the check. The message lists the bytes in decimal: 109,
  // 97, 105, 110 spell main, then 0 and 120.
  EXPECT_DEATH(entry_point_cstring("main\0x"sv),
               "Failed to convert shader entry_point to CString\\.: nul byte found in provided data at position: 4, "
               "bytes: \\[109, 97, 105, 110, 0, 120\\]");
}

TEST(ShaderGroupConversion, KeepsOrderAndMarksAbsentHitMembers) {
  const auto raygen = spirv_shader("rgen");
  const auto closest = spirv_shader("chit");
  const auto any = spirv_shader("ahit");
  // A bare shader pointer becomes a general group and a RayTracingHitGroup becomes a hit group.
  // Each hit group here fills a different member, so a mix-up between closest-hit and any-hit
  // would be seen.
  const std::vector<api::RayTracingShaderEntry> entries{&raygen, api::RayTracingHitGroup{.closest_hit = &closest},
                                                        api::RayTracingHitGroup{.any_hit = &any}};
  const auto groups = convert_shader_groups(entries);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_FALSE(groups[0].is_hit_group);
  EXPECT_EQ(groups[0].general->entry_point, "rgen");
  EXPECT_TRUE(groups[1].is_hit_group);
  // The group keeps the address of the asset, so the shaders must outlive the converted groups.
  EXPECT_EQ(groups[1].closest_hit->shader, &closest);
  EXPECT_FALSE(groups[1].any_hit.has_value());
  EXPECT_FALSE(groups[1].intersection.has_value());
  EXPECT_FALSE(groups[2].closest_hit.has_value());
  EXPECT_EQ(groups[2].any_hit->entry_point, "ahit");
}

TEST(PipelineCreationDeathTest, FailureNamesThePipelineHandlesAndResult) {
  const VkPipeline none = VK_NULL_HANDLE;
  // A null handle prints as 0x0, and the result is named without its VK_ prefix.
  EXPECT_DEATH(pipeline_creation_failed("blur", std::span(&none, 1), VK_ERROR_OUT_OF_DEVICE_MEMORY),
               "Failed to create pipeline `blur`: \\(\\[0x0\\], ERROR_OUT_OF_DEVICE_MEMORY\\)");
  // With no handles the list prints as an empty pair of brackets, and a result code without a name
  // prints as its number.
  EXPECT_DEATH(pipeline_creation_failed("x", {}, static_cast<VkResult>(-12345)), "`x`: \\(\\[\\], -12345\\)");
}

TEST(RayTracingCreateFlags, MapEachBit) {
  using enum api::PipelineCreationFlags;
  EXPECT_EQ(raytracing_create_flags(None), 0u);
  // The values are written out instead of taken from the Vulkan headers, so the mapping is checked
  // against fixed bits: together they make 0x1003000.
  EXPECT_EQ(raytracing_create_flags(SKIP_TRIANGLES | SKIP_PROCEDURAL_PRIMITIVES | ALLOW_OPACITY_MICROMAPS),
            0x1000u | 0x2000u | 0x1000000u);
}

TEST(AtomicDescriptorIndexStride, FollowsTheCompilerVersion) {
  struct Case {
    spirv::Version version;
    std::uint32_t stride;
  };
  // The stride is not a simple cut-off. It is 1 from 47.18.20 to the end of the 47 cases, 3 again
  // for 48.0.0, and 1 from 49.3.0 on. 47.19.0 shows that the minor number outranks the patch, and
  // 49.2.9 that a high patch does not make up for a lower minor.
  for (const auto& [version, stride] : std::vector<Case>{{{46, 99, 99}, 3},
                                                         {{47, 18, 19}, 3},
                                                         {{47, 18, 20}, 1},
                                                         {{47, 19, 0}, 1},
                                                         {{48, 0, 0}, 3},
                                                         {{49, 2, 9}, 3},
                                                         {{49, 3, 0}, 1},
                                                         {{50, 0, 0}, 1}}) {
    EXPECT_EQ(spirv::atomic_descriptor_index_stride(version), stride)
        << version.major << "." << version.minor << "." << version.patch;
  }
}

TEST(SpirvReader, RefusesBrokenStreamsAndRoundTrips) {
  // Two words are fewer than the five of a SPIR-V header. The next stream has a full header but
  // the wrong magic number.
  EXPECT_FALSE(spirv::parse(std::vector<std::uint32_t>{spirv::kMagic, 0x10000}).has_value());
  EXPECT_FALSE(spirv::parse(std::vector<std::uint32_t>{0xDEADBEEF, 0x10400, 0, 1, 0}).has_value());
  // A zero word count and an instruction longer than what is left.
  EXPECT_FALSE(spirv::parse(std::vector<std::uint32_t>{spirv::kMagic, 0x10400, 0, 1, 0, 0}).has_value());
  // The upper half of an instruction's first word is its length in words, and the lower half is
  // the opcode. This one claims three words where only two remain. A length of zero, as in the
  // stream before it, would keep a reader from ever moving on.
  EXPECT_FALSE(spirv::parse(std::vector<std::uint32_t>{spirv::kMagic, 0x10400, 0, 1, 0, 3u << 16 | 5, 1}).has_value());
  // One three-word instruction: opcode 5 (OpName), target id 7 and the text. The last word holds
  // main with its first letter in the lowest byte: 6D, 61, 69, 6E.
  const std::vector<std::uint32_t> words{spirv::kMagic, 0x10400, 0, 9, 0, 3u << 16 | 5, 7, 0x6E69616D};
  const auto module = spirv::parse(words);
  ASSERT_TRUE(module.has_value()) << module.error();
  // Skips the first operand, the id, to reach the text. The four letters fill their word with no
  // NUL after them, so the string has to end where the operands end.
  EXPECT_EQ(spirv::literal_string(std::span(module->instructions[0].operands).subspan(1)), "main");
  // Putting the parsed module back together must give the same words, header included.
  EXPECT_EQ(module->assemble(), words);
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
