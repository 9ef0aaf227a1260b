// The database the build cooked from tests/shaders, loaded from its store on
// lavapipe: every embedded module passes spirv-val, and the pipelines looked
// up by name run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_backend_api/shader_logging.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"
#include "tavik_shader_database_api/archive.hpp"
#include "tavik_source_root.hpp"

namespace tavik_shader_database {
namespace {

namespace api = tavik_render_backend_api;
namespace db = tavik_shader_database_api;
namespace fs = std::filesystem;
using tavik_foundation::testing::run_process;

// Shares one list of devices across the suite but opens the cooked store afresh for each test,
// against the first device. The tests look pipelines up through local_, while the free helper
// run_fill reaches the same device through the public static device(), so a pipeline and the
// buffers bound to it belong together.
class GpuShaderDatabaseTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    devices_ = tavik_render_backend_vulkan::test_support::create_test_devices("tavik-shader-database-tests");
  }
  static void TearDownTestSuite() {
    // The list is held by raw pointer so that the suite gives up its devices here, before main
    // returns, and not during static destruction.
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so an empty list is reported here and at(0) is
    // not reached.
    ASSERT_FALSE(devices_->empty());
    auto opened = open_local_shader_database(TAVIK_TEST_SHADER_STORE, devices_->at(0));
    ASSERT_TRUE(opened) << opened.error().message;
    local_ = std::move(*opened);
  }
  // Runs after each test body, so a validation error raised by work the test submitted fails that
  // test.
  void TearDown() override { tavik_render_backend_vulkan::test_support::expect_no_validation_errors(); }

  static api::Device& device() { return *devices_->at(0); }

  static inline std::vector<std::shared_ptr<api::Device>>* devices_ = nullptr;
  LocalShaderDatabase local_;
};

// Every SPIR-V module of every cooked pipeline file, with a name for messages.
std::vector<std::pair<std::string, std::vector<std::byte>>> cooked_modules() {
  std::vector<std::pair<std::string, std::vector<std::byte>>> modules;
  for (const auto& entry : fs::directory_iterator(TAVIK_TEST_SHADER_WORK)) {
    if (entry.path().extension() != ".pipeline") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto asset = db::deserialize_shader_pipeline_asset(bytes);
    // A function that returns a value cannot use ASSERT, so an unreadable file is recorded as a
    // failure and skipped, and the remaining files are still read.
    EXPECT_TRUE(asset) << entry.path() << ": " << asset.error().text();
    if (!asset) continue;
    std::visit(
        [&](const auto& pipeline) {
          for (const auto& [key, shaders] : pipeline.permutations) {
            const auto add = [&](const db::CompiledShaderAsset& shader) {
              // The label is the pipeline name and the numeric feature key. The vs and ps of one
              // permutation get the same label. std::get throws if a container holds something
              // other than SPIR-V.
              modules.emplace_back(fmt::format("{}/{}", pipeline.name, std::to_underlying(key)),
                                   std::get<api::SpirvCode>(shader.container).shader);
            };
            using Shaders = std::decay_t<decltype(shaders)>;
            // The mapped type tells the pipeline kinds apart: one shader, or a vs and ps pair.
            // Other kinds compile but add no modules, so a new kind in the test shaders needs a
            // branch here.
            if constexpr (std::is_same_v<Shaders, db::CompiledShaderAsset>) {
              add(shaders);
            } else if constexpr (std::is_same_v<Shaders, db::CompiledVsPs>) {
              add(shaders.vs);
              add(shaders.ps);
            }
          }
        },
        *asset);
  }
  return modules;
}

TEST_F(GpuShaderDatabaseTest, EveryEmbeddedModulePassesSpirvVal) {
  const auto modules = cooked_modules();
  // Without this check an empty work directory would pass, since the loop below would have nothing
  // to validate.
  ASSERT_EQ(modules.size(), 4u);  // fill: two permutations; two_targets: vs and ps
  // The process id keeps test runs that share a working directory from overwriting each other's
  // modules.
  const fs::path dir = fs::current_path() / "spirv-val-modules" / std::to_string(::getpid());
  fs::create_directories(dir);
  for (std::size_t i = 0; i < modules.size(); ++i) {
    // Files are numbered because the labels contain a slash and repeat for vs and ps.
    const fs::path file = dir / fmt::format("{}.spv", i);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // spirv-val opens the file.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(modules[i].second.data()),
               static_cast<std::streamsize>(modules[i].second.size()));
    const auto result = run_process({"spirv-val", "--target-env", "vulkan1.2", file.string()});
    EXPECT_TRUE(result.succeeded()) << modules[i].first << ": " << result.standard_output << result.standard_error;
  }
}

// Runs the fill shader over `count` words and returns them.
std::vector<std::uint32_t> run_fill(const std::shared_ptr<api::Pipeline>& pipeline, std::uint32_t count,
                                    std::uint32_t step) {
  // The 64-bit factor computes the byte size in 64 bits, so a large count does not wrap.
  auto result = GpuShaderDatabaseTest::device().create_buffer("fill result", count * 4ull,
                                                              {.location = api::MemoryLocation::GpuToCpu});
  auto set = api::DescriptorSet::create_named(
      api::DescriptorSetBuilder(pipeline).bind_constants(0, count).bind_rw_buffer(1, result),
      GpuShaderDatabaseTest::device());
  auto queue = GpuShaderDatabaseTest::device().graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  auto compute = command_buffer->begin_compute();
  // One group per 64 words, rounded up: 100 words give 163 / 64 = 2 groups, and 4 words give 67 /
  // 64 = 1.
  compute->dispatch(pipeline, set, (count + 63) / 64, 1, 1, std::span(&step, 1));
  command_buffer->end_compute(std::move(compute));
  // The buffer is marked for readback after the compute pass that fills it, in the same command
  // buffer.
  auto dma = command_buffer->begin_dma();
  dma->mark_buffer_for_readback(result);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  // The contents are read only after this wait, when the submitted work has finished.
  queue->submit(std::move(list), {})->wait();
  const auto bytes = result->readback_contents();
  EXPECT_TRUE(bytes.has_value());
  // The words start at zero and stay so when the readback is absent or has another size, so a
  // caller expecting values from 1000 up fails its comparison.
  std::vector<std::uint32_t> words(count);
  if (bytes && bytes->size() == words.size() * 4) std::memcpy(words.data(), bytes->data(), bytes->size());
  return words;
}

TEST_F(GpuShaderDatabaseTest, GetPipelineDispatchesTheBasePermutation) {
  const auto& database = *local_.database;
  const auto pipeline = database.get_pipeline("shader_db_test_fill");
  ASSERT_NE(pipeline, nullptr);
  const auto words = run_fill(pipeline, 100, 3);
  // Word i is 1000 plus i times the step, so the last of the 100 is 1000 + 99 * 3 = 1297. ASSERT
  // stops at the first wrong word.
  for (std::uint32_t i = 0; i < words.size(); ++i) ASSERT_EQ(words[i], 1000u + i * 3u) << "at " << i;

  // The ray-query permutation adds its feature bits, where the device runs it.
  const bool ray_query = device().capabilities().supports_inline_ray_tracing;
  EXPECT_EQ(std::to_underlying(database.available_features("shader_db_test_fill")), ray_query ? 1u : 0u);
  // Without ray queries the request narrows to the base permutation and the words are 1000 to
  // 1003; with them each word is one higher, 1001 to 1004.
  const auto with =
      run_fill(database.get_pipeline_with_features("shader_db_test_fill", ShaderFeatureFlags::RayQuery), 4, 1);
  EXPECT_EQ(with, (std::vector<std::uint32_t>{1000u + (ray_query ? 1 : 0), 1001u + (ray_query ? 1 : 0),
                                              1002u + (ray_query ? 1 : 0), 1003u + (ray_query ? 1 : 0)}));
}

TEST_F(GpuShaderDatabaseTest, RasterPipelineHasOneDevicePipelinePerDescription) {
  const auto& database = *local_.database;
  EXPECT_EQ(database.get_pipeline_with_raster_permutation("shader_db_test_two_targets", 0)->name(),
            "shader_db_test_two_targets_0");
  EXPECT_EQ(database.get_pipeline_with_raster_permutation("shader_db_test_two_targets", 1)->name(),
            "shader_db_test_two_targets_1");
  // A plain lookup accepts only a name with exactly one pipeline, and this one has two. The death
  // test runs the lookup in a child process, so the abort does not end this one.
  EXPECT_DEATH(database.get_pipeline("shader_db_test_two_targets"), "found `2`");
}

// The build's cooked store as the cooked-store tool lists it: the shader
// database this build stored (its id is in the store step's stamp) is the
// newest version under the shader target's name, the name the program's lookup uses.
TEST(CookedStoreListing, ShaderDatabaseIsListedUnderTheShaderTarget) {
  std::ifstream stamp(TAVIK_ENGINE_SHADER_STAMP);
  std::string stored;
  ASSERT_TRUE(std::getline(stamp, stored)) << "no stamp at " << TAVIK_ENGINE_SHADER_STAMP.string();
  const auto listed = run_process({TAVIK_COOK_PROGRAM, "--root", TAVIK_ENGINE_SHADER_STORE, "toc-list"});
  ASSERT_TRUE(listed.succeeded()) << listed.start_error << listed.standard_error;
  // Each matching line overwrites the last, so the final match counts; it stays empty when the
  // target is not listed at all.
  std::optional<std::string> versions;
  std::istringstream lines(listed.standard_output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("shader_db \tSPIR-V\t"))
      versions = line.substr(std::string_view("shader_db \tSPIR-V\t").size());
  }
  ASSERT_TRUE(versions.has_value()) << listed.standard_output;
  // Only the end is compared, because a store reused between builds can list earlier versions
  // before this one.
  EXPECT_THAT(*versions, ::testing::EndsWith(stored)) << "the newest version is last";
}

}  // namespace
}  // namespace tavik_shader_database
