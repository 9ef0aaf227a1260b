// The real program, headless, on a copy of the tests' cooked store that was
// damaged as a disk or a bad copy damages files: a run whose scene lost an
// asset ends with an error naming it and no result, a shard cut short or with
// zeroed meta pages ends start-up naming its folder, while the intact copy
// runs to its result at the smallest render size the frame draws.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_scene_cook/default_scene.hpp"
#include "tavik_source_root.hpp"
#include "tavik_streaming_system/streaming_system.hpp"

namespace {

namespace fs = std::filesystem;
using tavik_foundation::testing::ProcessResult;
using tavik_foundation::testing::run_process;

class DamagedStoreGpuTest : public ::testing::Test {
 protected:
  DamagedStoreGpuTest() {
    fs::create_directories(values());
    fs::create_directories(work());
    fs::create_directories(results());
    // The program finds its store beside its executable: a copy of its own.
    fs::create_directories(program().parent_path());
    fs::copy_file(ORSANE_PROGRAM, program());
    fs::copy(fs::path(ORSANE_RUN_PROBE).parent_path() / "cooked_data", store(), fs::copy_options::recursive);
    // Short runs; no chat client listens here; each dispatch waits for the one
    // before (as in the end-to-end run, for the synchronization checker).
    std::ofstream(values() / "dev.yaml")
        << "7afb86677d38d451: {recorded-frames: 4}\ne8c378a1df12793a: false\naa0d9eb913470cb8: false\n";
  }

  fs::path program() const { return home_.path() / "install" / "orsane"; }
  fs::path store() const { return home_.path() / "install" / "cooked_data"; }
  fs::path shard(std::size_t index) const { return store() / "asset.db" / fmt::format("LmdbShard_{}", index); }
  fs::path values() const { return home_.path() / "data" / "Vandrel" / "Tavik"; }
  fs::path work() const { return home_.path() / "work"; }
  fs::path results() const { return home_.path() / "results"; }

  // A command-line run of the ray-tracing kind at `width` x `height`, writing
  // its result into `results()`. Bounded: a run that hangs is killed.
  ProcessResult run(std::uint32_t width, std::uint32_t height) const {
    auto environment = orsane_program::testing::validated_headless_environment(
        home_.path(), home_.path() / "data", tavik_foundation::testing::shader_cache_dir());
    environment["LP_NUM_THREADS"] = "4";
    return run_process({"env", "-C", work().string(), "timeout", "-k", "10", "600", program().string(), "--offline",
                        "run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", std::to_string(width),
                        std::to_string(height), "--result", (results() / "run").string()},
                       {.environment = environment});
  }

  bool wrote_results() const { return fs::directory_iterator(results()) != fs::directory_iterator(); }

  // The shard whose data file is largest.
  std::size_t largest_shard() const {
    std::size_t largest = 0;
    for (std::size_t n = 1; n < 16; ++n) {
      if (fs::file_size(shard(n) / "data.mdb") > fs::file_size(shard(largest) / "data.mdb")) largest = n;
    }
    return largest;
  }

  tavik_foundation::testing::TempDir home_{"orsane-damaged-store"};
};

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The id and the stored bytes of the world's largest model, which every run loads.
std::pair<tavik_content_addressable_storage::Cid, std::string> largest_model(const fs::path& root) {
  tavik_streaming_system::StreamingSystem system({.local_asset_store_root = {root}, .integrity_check = true});
  tavik_streaming_system::BuildRecipe recipe;
  recipe.shader_targets = {tavik_workspace_recipe::ShaderTarget::SpirV};
  EXPECT_TRUE(system.set_build_recipe(recipe).has_value());
  const auto world = system.load_world_asset(tavik_scene_cook::kWorldName);
  EXPECT_TRUE(world.has_value()) << (world ? "" : world.error().message());
  std::pair<tavik_content_addressable_storage::Cid, std::string> largest;
  if (!world) return largest;
  for (const auto& [name, model] : world->models) {
    auto blob = system.content_store()->get(model.cid);
    EXPECT_TRUE(blob.has_value()) << name;
    if (!blob) continue;
    const auto bytes = (*blob)->bytes();
    if (bytes.size() > largest.second.size()) largest = {model.cid, std::string(bytes.begin(), bytes.end())};
  }
  return largest;
}

TEST_F(DamagedStoreGpuTest, TheIntactCopyRunsToItsResultAtTheSmallestAcceptedSize) {
  const ProcessResult ran = run(4, 4);
  ASSERT_TRUE(orsane_program::testing::ran_to_success(ran));
  EXPECT_TRUE(wrote_results());
}

// Thirty bytes flipped in the middle of one model's stored object, where the
// disk holds it: the object no longer matches its id.
TEST_F(DamagedStoreGpuTest, AnAssetWithFlippedBytesEndsTheRunNamingItWithoutAResult) {
  const auto [cid, stored] = largest_model(home_.path() / "install");
  ASSERT_GE(stored.size(), 96u);
  const std::string window = stored.substr(stored.size() / 2 - 32, 64);
  // LMDB copies pages on write, so a file may also hold stale copies of the
  // object's pages: every copy is damaged, the one in use among them.
  bool damaged = false;
  for (std::size_t n = 0; n < 16; ++n) {
    const fs::path data = shard(n) / "data.mdb";
    std::string file = read_bytes(data);
    bool changed = false;
    for (std::size_t at = file.find(window); at != std::string::npos; at = file.find(window, at + window.size())) {
      for (std::size_t i = 16; i < 46; ++i) file[at + i] = static_cast<char>(~file[at + i]);
      changed = true;
    }
    if (changed) std::ofstream(data, std::ios::binary | std::ios::trunc) << file;
    damaged = damaged || changed;
  }
  ASSERT_TRUE(damaged) << "the model's bytes were not found in any shard";

  const ProcessResult ran = run(64, 64);
  ASSERT_TRUE(ran.started) << ran.start_error;
  EXPECT_EQ(ran.exit_code, 1) << "signal " << ran.signal << "\n" << ran.standard_error;
  EXPECT_NE(ran.standard_error.find("The scene's data is damaged"), std::string::npos) << ran.standard_error;
  EXPECT_NE(ran.standard_error.find(fmt::format("{}", cid)), std::string::npos) << ran.standard_error;
  EXPECT_FALSE(wrote_results());
}

TEST_F(DamagedStoreGpuTest, ADamagedShardEndsStartUpNamingItsFolder) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path& data);
  };
  const Case cases[] = {
      {"cut to half its length", [](const fs::path& data) { fs::resize_file(data, fs::file_size(data) / 2); }},
      {"zeroed meta pages",
       [](const fs::path& data) {
         std::fstream file(data, std::ios::binary | std::ios::in | std::ios::out);
         const std::string zeros(2 * 4096, '\0');
         file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
       }},
  };
  const std::size_t damaged = largest_shard();
  const std::string intact = read_bytes(shard(damaged) / "data.mdb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(shard(damaged) / "data.mdb", std::ios::binary | std::ios::trunc) << intact;
    c.damage(shard(damaged) / "data.mdb");
    const ProcessResult ran = run(64, 64);
    ASSERT_TRUE(ran.started) << ran.start_error;
    EXPECT_EQ(ran.exit_code, 1) << "signal " << ran.signal << "\n" << ran.standard_error;
    EXPECT_NE(ran.standard_error.find(shard(damaged).string()), std::string::npos) << ran.standard_error;
    EXPECT_EQ(ran.standard_error.find("panicked"), std::string::npos) << ran.standard_error;
    EXPECT_FALSE(wrote_results());
  }
}

}  // namespace
