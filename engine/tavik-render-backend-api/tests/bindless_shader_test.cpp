// The bindless include compiled into a small compute shader with the
// toolchain the shader database uses, validated with spirv-val, and its
// layouts read back from the SPIR-V: the shader must see a descriptor set's
// members at the offsets the CPU byte image puts them.

#include <tavik_foundation/testing/subprocess.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using tavik_foundation::testing::ProcessResult;
using tavik_foundation::testing::run_process;

const std::filesystem::path kShaderDirectory = std::filesystem::path(__FILE__).parent_path().parent_path() / "shaders";

// The downsampling record of the descriptor-set image: 20 bytes of constants,
// then a texture and a read-write texture.
constexpr std::string_view kProbeShader = R"(#version 460
#include "bindless.glsl"

struct Bindings {
  uvec2 inputSize;
  uvec2 outputSize;
  float power;
  Texture inputTexture;
  RwTexture outputTexture;
};
TAVIK_DECLARE_BINDINGS()
TAVIK_DECLARE_ARRAY_BUFFER(vec4)

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings bindings = loadBindings();
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(uvec2(texel), bindings.outputSize))) return;
  vec4 value = pow(textureLoad(bindings.inputTexture, texel * 2, 0), vec4(bindings.power));
  value += arrayLoad_vec4(ArrayBuffer(userData0), userData1);
  textureStore(bindings.outputTexture, texel, value);
  rawAtomicAdd(RwRawBuffer(userData2), 0u, rawLoad(RawBuffer(userData3), 4u));
}
)";

class BindlessShader : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::path(::testing::TempDir()) /
                 ("bindless-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
    std::ofstream(directory_ / "probe.comp") << kProbeShader;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // The disassembly of the probe compiled with `defines`, after spirv-val accepted it.
  std::string compile_and_validate(const std::vector<std::string>& defines) {
    const std::string spirv = (directory_ / "probe.spv").string();
    std::vector<std::string> argv = {"glslc", "--target-env=vulkan1.2", "--target-spv=spv1.4",
                                     "-I", kShaderDirectory.string()};
    argv.insert(argv.end(), defines.begin(), defines.end());
    argv.insert(argv.end(), {(directory_ / "probe.comp").string(), "-o", spirv});
    const ProcessResult compiled = run_process(argv);
    EXPECT_TRUE(compiled.succeeded()) << compiled.start_error << compiled.standard_error;

    const ProcessResult validated = run_process({"spirv-val", "--target-env", "vulkan1.2", spirv});
    EXPECT_TRUE(validated.succeeded()) << validated.start_error << validated.standard_error;

    const ProcessResult disassembled = run_process({"spirv-dis", spirv});
    EXPECT_TRUE(disassembled.succeeded()) << disassembled.start_error << disassembled.standard_error;
    return disassembled.standard_output;
  }

  std::filesystem::path directory_;
};

// Member offsets of every struct type whose debug name is `name`, in member order.
std::vector<std::vector<int>> member_offsets(const std::string& disassembly, const std::string& name) {
  std::vector<std::string> ids;
  const std::regex name_line("OpName (%\\w+) \"" + name + "\"");
  for (std::sregex_iterator it(disassembly.begin(), disassembly.end(), name_line), end; it != end; ++it) {
    ids.push_back((*it)[1]);
  }
  std::vector<std::vector<int>> layouts;
  for (const std::string& id : ids) {
    std::vector<int> offsets;
    const std::regex offset_line("OpMemberDecorate " + id + " (\\d+) Offset (\\d+)");
    for (std::sregex_iterator it(disassembly.begin(), disassembly.end(), offset_line), end; it != end; ++it) {
      offsets.push_back(std::stoi((*it)[2]));
    }
    if (!offsets.empty()) layouts.push_back(offsets);
  }
  return layouts;
}

TEST_F(BindlessShader, SetMembersSitAtTheOffsetsOfTheCpuImage) {
  const std::string disassembly = compile_and_validate({});
  EXPECT_THAT(member_offsets(disassembly, "Bindings"), ::testing::ElementsAre(::testing::ElementsAre(0, 8, 16, 20, 24)));
  // bindingsOffset, then userData0-5.
  EXPECT_THAT(member_offsets(disassembly, "BindingsOffset"),
              ::testing::ElementsAre(::testing::ElementsAre(0, 4, 8, 12, 16, 20, 24)));
}

TEST_F(BindlessShader, LoggingBuildsCarryThreeMoreConstantWords) {
  const std::string disassembly = compile_and_validate({"-DSHADER_LOGGING"});
  EXPECT_THAT(member_offsets(disassembly, "BindingsOffset"),
              ::testing::ElementsAre(::testing::ElementsAre(0, 4, 8, 12, 16, 20, 24, 28, 32, 36)));
}

}  // namespace
