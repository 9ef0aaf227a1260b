// The cooker on small manifests in a scratch directory: what it refuses, what
// it recompiles when one file changes, and what it stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "tavik_cook/cooked_store.hpp"
#include "tavik_shader_cook/shader_cook.hpp"
#include "tavik_shader_database_api/archive.hpp"

namespace tavik_shader_cook {
namespace {

namespace fs = std::filesystem;
namespace db = tavik_shader_database_api;

class ShaderCookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::current_path() / "shader-cook-test" / std::to_string(::getpid()) /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "src");
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / "src" / name) << text; }
  fs::path manifest(const std::string& text) const {
    write("tavik.yaml", text);
    return dir_ / "src" / "tavik.yaml";
  }
  CompileOptions options() const { return {.include_directories = {dir_ / "src"}, .work_directory = dir_ / "work"}; }

  fs::path dir_;
};

constexpr const char* kTwoPipelines = R"(pipelines:
  - name: first
    kind: compute
    compute: first.comp.glsl
    permutations: [[], [RayQuery, CooperativeVector]]
  - name: second
    kind: compute
    compute: second.comp.glsl
)";

constexpr const char* kCompute = R"(#version 460
#include "%s"
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { uint words[]; };
void main() {
#ifdef FEATURE_RAY_QUERY
  words[1] = TAVIK_PERMUTATION;
#endif
  words[0] = VALUE;
}
)";

std::string compute_source(const std::string& include) {
  std::string text = kCompute;
  text.replace(text.find("%s"), 2, include);
  return text;
}

TEST_F(ShaderCookTest, ManifestMistakesAreRefusedNamingThePipeline) {
  const struct {
    const char* yaml;
    const char* message;
  } cases[] = {
      {"pipelines:\n  - name: a\n    kind: pixel\n", "pipeline `a`: unknown kind `pixel`"},
      {"pipelines:\n  - name: a\n    kind: vs_ps\n    vertex: a.glsl\n", "pipeline `a`: the fragment stage has no file"},
      {"pipelines:\n  - name: a\n    kind: compute\n    compute: a.glsl\n    vertex: b.glsl\n", "takes 1 stage files"},
      {"pipelines:\n  - name: a\n    kind: compute\n    compute: a.glsl\n    permutations: [[RayQuery], [RayQuery]]\n",
       "a permutation is listed twice"},
      {"pipelines:\n  - name: a\n    kind: compute\n    compute: a.glsl\n    base_features: [Raytracing]\n",
       "unknown shader feature `Raytracing`"},
      {"pipelines:\n  - name: a\n    kind: compute\n    compute: a.glsl\n  - name: a\n    kind: compute\n    compute: a.glsl\n",
       "pipeline `a` is declared twice"},
      {"pipelines:\n  - name: a\n    kind: vs_ps\n    vertex: a\n    pixel: b\n    descs: [{render_targets: [Bc7]}]\n",
       "unknown render-target format `Bc7`"},
      {"pipelines:\n  - name: a\n    kind: vs_ps\n    vertex: a\n    pixel: b\n"
       "    descs: [{render_targets: [R8g8b8a8Unorm], blend: {src_color: Half}}]\n",
       "unknown blend factor `Half`"},
      {"pipelines: [", "tavik.yaml"},
  };
  for (const auto& c : cases) {
    const auto loaded = load_manifest(manifest(c.yaml));
    ASSERT_FALSE(loaded) << c.yaml;
    EXPECT_THAT(loaded.error().message, ::testing::HasSubstr(c.message)) << c.yaml;
  }
}

TEST_F(ShaderCookTest, OnlyPipelinesWhoseInputsChangedAreCompiledAgain) {
  write("first.comp.glsl", compute_source("first.h"));
  write("second.comp.glsl", compute_source("second.h"));
  write("first.h", "#define VALUE 1u\n");
  write("second.h", "#define VALUE 2u\n");
  const auto path = manifest(kTwoPipelines);
  const auto first_cook = cook_library(*load_manifest(path), options());
  ASSERT_TRUE(first_cook) << first_cook.error().message;
  EXPECT_EQ(first_cook->compiled, (std::vector<std::string>{"first", "second"}));
  EXPECT_THAT(first_cook->dependencies, ::testing::Contains(fs::absolute(dir_ / "src" / "second.h")));

  EXPECT_TRUE(cook_library(*load_manifest(path), options())->compiled.empty());
  write("second.h", "#define VALUE 3u\n");
  EXPECT_EQ(cook_library(*load_manifest(path), options())->compiled, std::vector<std::string>{"second"});
  // A changed declaration counts as a changed input too.
  write("tavik.yaml", std::string(kTwoPipelines) + "    defines: [UNUSED=1]\n");
  EXPECT_EQ(cook_library(*load_manifest(path), options())->compiled, std::vector<std::string>{"second"});

  std::ifstream in(first_cook->pipeline_files[0], std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  const auto asset = db::deserialize_shader_pipeline_asset(bytes);
  ASSERT_TRUE(asset) << asset.error().text();
  const auto& compute = std::get<db::ComputePipelineAsset>(*asset);
  EXPECT_EQ(compute.name, "first");
  EXPECT_EQ(compute.permutations.size(), 2u);
  EXPECT_TRUE(compute.permutations.contains(db::ShaderFeatureFlags::RayQuery | db::ShaderFeatureFlags::CooperativeVector));
}

TEST_F(ShaderCookTest, CompileErrorsNameThePipelineStageAndPermutation) {
  write("first.comp.glsl", compute_source("first.h"));
  write("first.h", "#define VALUE undefined_thing\n");
  write("second.comp.glsl", compute_source("first.h"));
  const auto cooked = cook_library(*load_manifest(manifest(kTwoPipelines)), options());
  ASSERT_FALSE(cooked);
  EXPECT_THAT(cooked.error().message,
              ::testing::AllOf(::testing::HasSubstr("pipeline `first`, compute stage, permutation 'base': glslc failed"),
                               ::testing::HasSubstr("undefined_thing")));
}

TEST_F(ShaderCookTest, StoredDatabaseIsListedInTheTableAndRefusesTwiceDeclaredNames) {
  write("first.comp.glsl", compute_source("first.h"));
  write("second.comp.glsl", compute_source("first.h"));
  write("first.h", "#define VALUE 1u\n");
  const auto cooked = cook_library(*load_manifest(manifest(kTwoPipelines)), options());
  ASSERT_TRUE(cooked) << cooked.error().message;
  const auto cid = store_database(dir_ / "store", "engine", cooked->pipeline_files);
  ASSERT_TRUE(cid) << cid.error().message;

  auto store = tavik_cook::CookedStore::open(dir_ / "store", tavik_cook::CookedStore::Mode::OpenExisting);
  ASSERT_TRUE(store);
  const auto table = store->table_of_content();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->contents().at("shader_db ").at("engine").history.back(), *cid);
  const auto object = store->get(*cid);
  ASSERT_TRUE(object);
  const auto& payload = std::get<tavik_content_addressable_storage::Plain>(*object).data.data;
  const auto database = db::deserialize_shader_database_asset(payload);
  ASSERT_TRUE(database) << database.error().text();
  EXPECT_THAT(database->pipelines, ::testing::SizeIs(2));
  EXPECT_TRUE(store->get(database->pipelines.at("second").cid).has_value());

  auto twice = cooked->pipeline_files;
  twice.push_back(twice.front());
  const auto refused = store_database(dir_ / "store", "engine", twice);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "pipeline `first` is declared by two libraries");
}

}  // namespace
}  // namespace tavik_shader_cook
