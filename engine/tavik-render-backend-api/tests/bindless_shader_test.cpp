// The bindless include compiled into a small compute shader with the
// toolchain the shader database uses, validated with spirv-val, and its
// layouts read back from the SPIR-V: the shader must see a descriptor set's
// members at the offsets the CPU byte image puts them.

#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>
#include "tavik_source_root.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using tavik_foundation::testing::ProcessResult;
using tavik_foundation::testing::run_process;

const std::filesystem::path kShaderDirectory =
    std::filesystem::path(TAVIK_SOURCE_ROOT) / "engine/tavik-render-backend-api/shaders";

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
  // The disassembly of `source` compiled with `defines`, after spirv-val accepted it.
  std::string compile_and_validate(const std::vector<std::string>& defines, std::string_view source = kProbeShader) {
    std::ofstream(directory_ / "probe.comp") << source;
    const std::string spirv = (directory_ / "probe.spv").string();
    std::vector<std::string> argv = {"glslc", "--target-env=vulkan1.2", "--target-spv=spv1.4", "-I",
                                     kShaderDirectory.string()};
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

  tavik_foundation::testing::TempDir temp_{"bindless"};
  const std::filesystem::path directory_ = temp_.path();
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
  EXPECT_THAT(member_offsets(disassembly, "Bindings"),
              ::testing::ElementsAre(::testing::ElementsAre(0, 8, 16, 20, 24)));
  // bindingsOffset, then userData0-5.
  EXPECT_THAT(member_offsets(disassembly, "BindingsOffset"),
              ::testing::ElementsAre(::testing::ElementsAre(0, 4, 8, 12, 16, 20, 24)));
}

TEST_F(BindlessShader, LoggingBuildsCarryThreeMoreConstantWords) {
  const std::string disassembly = compile_and_validate({"-DSHADER_LOGGING"});
  EXPECT_THAT(member_offsets(disassembly, "BindingsOffset"),
              ::testing::ElementsAre(::testing::ElementsAre(0, 4, 8, 12, 16, 20, 24, 28, 32, 36)));
}

// Every logging macro and access hook in use, including the macros under an
// unbraced if/else, where a macro that expands to more than one statement
// would not compile or would change the branch.
constexpr std::string_view kLoggingProbeShader = R"(#version 460
#include "bindless.glsl"

struct Bindings {
  Texture inputTexture;
  RwTexture outputTexture;
};
TAVIK_DECLARE_BINDINGS()
TAVIK_DECLARE_ARRAY_BUFFER(vec4)

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings bindings = loadBindings();
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  vec4 value = textureLoad(bindings.inputTexture, texel, 0) + arrayLoad_vec4(ArrayBuffer(userData0), userData1);
  PRINT(vec2(1.0, 2.0));
  PRINT(value);
  PRINT(uvec3(texel, 7));
  PRINT(-1);
  WARNING(value.x >= 0.0);
  if (value.y > 0.5) ASSERT(value.z < 1.0); else PRINT(value.w);
  ASSERT_SCALAR(userData3);
  ASSERT_ALL_LANES_ACTIVE();
  textureStore(bindings.outputTexture, texel, value);
  rawStore(RwRawBuffer(userData2), 8u, rawAtomicAdd(RwRawBuffer(userData2), 0u, rawLoad(RawBuffer(userData3), 4u)));
}
)";

TEST_F(BindlessShader, LoggingLayerCompilesUnderEverySwitch) {
  const std::vector<std::vector<std::string>> switch_sets = {
      {},
      {"-DSHADER_LOGGING"},
      {"-DSHADER_LOGGING", "-DBOUNDS_CHECK"},
      {"-DSHADER_LOGGING", "-DSHADER_VALIDATION", "-DTAVIK_SHADER_STAGE=TAVIK_STAGE_COMPUTE"},
      {"-DSHADER_LOGGING", "-DSHADER_VALIDATION", "-DBOUNDS_CHECK", "-DSHADER_LOGGING_MAX_PRINTS=16",
       "-DTAVIK_SHADER_STAGE=TAVIK_STAGE_LIBRARY"},
  };
  for (const auto& switches : switch_sets) {
    SCOPED_TRACE(::testing::PrintToString(switches));
    const std::string disassembly = compile_and_validate(switches, kLoggingProbeShader);
    const auto has = [&](const char* s) { return std::find(switches.begin(), switches.end(), s) != switches.end(); };
    // The log buffer is reached only when logging is compiled in; without it
    // the macros leave no trace. Resource sizes are read only to check bounds
    // or to stay inside the version heap.
    EXPECT_EQ(disassembly.find("TavikShaderLogBuffer") != std::string::npos, has("-DSHADER_LOGGING"));
    EXPECT_EQ(disassembly.find("TavikVersionHeap") != std::string::npos, has("-DSHADER_VALIDATION"));
    EXPECT_EQ(disassembly.find("OpArrayLength") != std::string::npos,
              has("-DBOUNDS_CHECK") || has("-DSHADER_VALIDATION"));
  }
}

}  // namespace
