// Loading pipelines against a device's capabilities and selecting
// permutations at lookup, with a device that only records what it is asked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_pipelines.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"
#include "tavik_shader_database_api/archive.hpp"

namespace tavik_shader_database {
namespace {

namespace api = tavik_render_backend_api;
namespace cas = tavik_content_addressable_storage;
namespace db = tavik_shader_database_api;
using testing::FakePipeline;
using testing::FakePipelines;
using Flags = ShaderFeatureFlags;
using tavik_foundation::testing::capture_logs;

constexpr Flags kRq = Flags::RayQuery;
constexpr Flags kSer = Flags::ShaderExecutionReordering;

db::CompiledShaderAsset shader() { return {"main", api::SpirvCode{"main", {std::byte{1}}}}; }

db::ComputePipelineAsset compute(std::string name, std::vector<Flags> keys, Flags base = Flags::None) {
  db::ComputePipelineAsset asset;
  asset.name = std::move(name);
  asset.base_features = base;
  for (Flags key : keys) asset.permutations[key] = shader();
  return asset;
}

db::VsPsPipelineAsset raster(std::string name, std::size_t descs, std::vector<Flags> keys) {
  db::VsPsPipelineAsset asset;
  asset.name = std::move(name);
  asset.descs.resize(descs);
  for (Flags key : keys) asset.permutations[key] = {shader(), shader()};
  return asset;
}

struct VectorBlob final : cas::Blob {
  explicit VectorBlob(cas::Bytes bytes) : value(std::move(bytes)) {}
  cas::ByteSpan bytes() const override { return value; }
  cas::Bytes value;
};

// An in-memory content store holding the pipelines and their database.
class MemoryContentStore final : public cas::ContentStore {
 public:
  std::expected<cas::Cid, cas::ContentStoreError> put(const cas::Object& object) override {
    const cas::Cid cid = cas::object_cid(object);
    objects_[cid] = cas::serialize(object);
    return cid;
  }
  std::expected<std::unique_ptr<cas::Blob>, cas::ContentStoreError> get(const cas::Cid& cid) override {
    return std::make_unique<VectorBlob>(objects_.at(cid));
  }
  bool contains(const cas::Cid& cid) override { return objects_.contains(cid); }
  std::expected<cas::ByteView, cas::ContentStoreError> get_range(const cas::Cid&, std::uint64_t,
                                                                 std::uint64_t) override {
    TAVIK_PANIC("not used");
  }

 private:
  std::map<cas::Cid, cas::Bytes> objects_;
};

class ShaderDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { capture_logs().clear(); }

  std::shared_ptr<AheadOfTimeShaderDatabase> load(const std::vector<db::ShaderPipelineAsset>& assets) {
    db::ShaderDatabaseAsset database;
    for (const auto& asset : assets) {
      const db::Bytes bytes = db::serialize(asset);
      const auto cid = content_->put(cas::Plain{{}, cas::ObjectData{bytes}});
      database.pipelines[db::header_of(asset).name] = db::ShaderPipelineRef{*cid};
    }
    const auto cid = content_->put(cas::Plain{{}, cas::ObjectData{db::serialize(database)}});
    auto loaded = store_->load_database(*cid);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? *loaded : nullptr;
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    for (const auto& record : capture_logs().records()) {
      if (record.target == kLogTarget) lines.push_back(record.message);
    }
    return lines;
  }

  std::shared_ptr<FakePipelines> device_ = std::make_shared<FakePipelines>();
  std::shared_ptr<MemoryContentStore> content_ = std::make_shared<MemoryContentStore>();
  std::shared_ptr<ShaderAssetStore> store_ = std::make_shared<ShaderAssetStore>(content_, device_);
};

std::uint32_t bits(Flags flags) { return std::to_underlying(flags); }

TEST_F(ShaderDatabaseTest, SelectionNarrowsTheRequestToAvailableBitsAndNeedsAnExactKey) {
  device_->caps.supports_inline_ray_tracing = true;
  device_->caps.supports_shader_execution_reordering = true;
  auto database = load({compute("cs", {Flags::None, kRq | kSer, kSer})});
  EXPECT_EQ(bits(database->available_features("cs")), bits(kRq | kSer));
  const struct {
    Flags requested;
    Flags selected;
  } cases[] = {
      {Flags::None, Flags::None},
      {kRq | kSer, kRq | kSer},
      {kSer | Flags::CooperativeVector, kSer},  // features no permutation has are dropped
      {kSer | Flags::MeshletRendering | kRq, kRq | kSer},
  };
  for (const auto& c : cases) {
    const auto pipeline = database->get_pipeline_with_features("cs", c.requested);
    const auto loaded = store_->try_get(1);
    EXPECT_EQ(pipeline, loaded->permutations.at(c.selected).front()) << bits(c.requested);
  }
}

TEST_F(ShaderDatabaseTest, TheExampleSelectionFailsWithTheMissingFeatureSetMessage) {
  device_->caps.supports_inline_ray_tracing = true;
  device_->caps.supports_shader_execution_reordering = true;
  auto database = load({compute("cs", {Flags::None, kRq | kSer})});
  EXPECT_DEATH(
      database->get_pipeline_with_features("cs", kRq),
      ::testing::AnyOf(
          ::testing::HasSubstr("No pipelines found for feature set 'FEATURE_RAY_QUERY' in `cs`. Available feature "
                               "sets: [\"base\", \"FEATURE_RAY_QUERY+FEATURE_SHADER_EXECUTION_REORDERING\"]"),
          ::testing::HasSubstr("No pipelines found for feature set 'FEATURE_RAY_QUERY' in `cs`. Available feature "
                               "sets: [\"FEATURE_RAY_QUERY+FEATURE_SHADER_EXECUTION_REORDERING\", \"base\"]")));
  EXPECT_DEATH(database->get_pipeline_with_raster_permutation_and_features("cs", kRq, 0),
               "No permutation found for feature set 'FEATURE_RAY_QUERY' in `cs`. All permutations may have been "
               "culled due to lack of device capability.");
}

TEST_F(ShaderDatabaseTest, FilteredRequestsWarnOnlyWhenTheToggleIsOn) {
  device_->caps.supports_inline_ray_tracing = true;
  auto database = load({compute("cs", {Flags::None})});
  database->get_pipeline_with_features("cs", kRq);
  EXPECT_THAT(log_lines(), ::testing::Not(::testing::Contains(::testing::HasSubstr("filtered"))));
  kWarnFilteredFeatures.set(true);
  database->get_pipeline_with_features("cs", kRq);
  kWarnFilteredFeatures.set(false);
  EXPECT_THAT(log_lines(), ::testing::Contains("`cs`: requested features 'FEATURE_RAY_QUERY' filtered to 'base' "
                                               "(available: [\"base\"])"));
}

TEST_F(ShaderDatabaseTest, RasterPipelinesHaveOnePipelinePerDescriptionNamedByIndex) {
  auto database = load({raster("two", 2, {Flags::None}), raster("none", 0, {Flags::None})});
  EXPECT_EQ(database->get_pipeline_with_raster_permutation("two", 1)->name(), "two_1");
  EXPECT_THAT(device_->created, ::testing::IsSupersetOf({"vs_ps two_0", "vs_ps two_1"}));
  EXPECT_DEATH(database->get_pipeline("two"),
               "Expected exactly 1 pipeline for `two` with feature set 'base', found `2`. Please use "
               "get_pipeline_with_raster_permutation\\(\\) for pipelines with multiple descriptors.");
  EXPECT_DEATH(database->get_pipeline("none"), "found `0`");
  EXPECT_DEATH(database->get_pipeline_with_raster_permutation("two", 2),
               "Expected a pipeline permutation at index `2` for `two`, have only `2` in feature set 'base'. Did you "
               "forget to add a permutation to your tavik.yaml file\\?");
}

TEST_F(ShaderDatabaseTest, UnknownNamesAndAGoneStoreStopWithTheirMessages) {
  auto database = load({compute("cs", {Flags::None})});
  EXPECT_DEATH(database->get_pipeline("nope"), "Can't find pipeline `nope`");
  EXPECT_DEATH(database->base_features("nope"), "Can't find pipeline `nope`");
  EXPECT_DEATH(database->get_pipeline_with_raster_permutation("nope", 3),
               "Can't find pipeline `nope` with permutation index `3`");
  store_.reset();
  EXPECT_DEATH(database->get_pipeline("cs"), "Can't access pipeline after the asset system has been destroyed");
}

TEST_F(ShaderDatabaseTest, LoadingKeepsOnlyWhatTheDeviceRuns) {
  db::ComputePipelineAsset config = compute("coop_config", {Flags::None, Flags::CooperativeMatrix});
  config.required_cooperative_matrix_config = api::CooperativeMatrixConfig{16, 16, 16};
  db::WorkGraphPipelineAsset graph;
  graph.name = "graph";
  graph.permutations[Flags::None] = shader();
  db::MsPsPipelineAsset mesh;
  mesh.name = "mesh";
  mesh.descs.resize(1);
  mesh.permutations[Flags::None] = {shader(), shader()};
  device_->caps.supported_cooperative_matrix_configs = {api::CooperativeMatrixConfig{8, 8, 8}};
  auto database = load(
      {compute("coop_any", {Flags::None, Flags::CooperativeMatrix}, Flags::CooperativeMatrix), config, graph, mesh});
  EXPECT_EQ(bits(database->available_features("coop_any")), bits(Flags::CooperativeMatrix));
  EXPECT_EQ(bits(database->available_features("coop_config")), 0u);
  EXPECT_EQ(bits(database->base_features("coop_any")), bits(Flags::CooperativeMatrix));
  EXPECT_EQ(bits(database->available_features("graph")), 0u);
  EXPECT_EQ(bits(database->available_features("mesh")), 0u);
  EXPECT_THAT(log_lines(), ::testing::Contains("No compatible permutation found for MsPs 'mesh', device may lack "
                                               "required capabilities"));
  EXPECT_THAT(log_lines(), ::testing::Not(::testing::Contains(::testing::HasSubstr("Skipping workgraph"))));
  // A pipeline loaded empty selects "base" and lists no feature sets.
  EXPECT_DEATH(database->get_pipeline("mesh"),
               "No pipelines found for feature set 'base' in `mesh`. Available feature sets: \\[\\]");
}

TEST_F(ShaderDatabaseTest, TogglesSkipWorkGraphsAndKnownProblematicPipelines) {
  device_->caps.supports_work_graphs = true;
  db::WorkGraphPipelineAsset graph;
  graph.name = "graph";
  graph.permutations[Flags::None] = shader();
  kSkipWorkGraphPipelines.set(true);
  kKnownProblematicPipelines.set({"bad", "Good"});
  auto database = load({graph, compute("bad", {Flags::None}), compute("good", {Flags::None})});
  kSkipWorkGraphPipelines.set(false);
  kKnownProblematicPipelines.set({});
  EXPECT_EQ(device_->created, std::vector<std::string>{"compute good"});
  const auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Skipping workgraph compilation due to feature toggle for 'graph'"),
            1);
  EXPECT_THAT(lines, ::testing::Contains("Skipping known-problematic pipeline `bad`"));
}

TEST_F(ShaderDatabaseTest, RayTracingPassesGroupsAndTheOpacityMicromapFlag) {
  device_->caps.supports_pipeline_ray_tracing = true;
  device_->caps.supports_pipeline_opacity_micromaps = true;
  device_->caps.supports_inline_opacity_micromaps = true;
  db::RaytracingPipelineAsset rt;
  rt.name = "rt";
  rt.max_recursion_depth = 3;
  const std::vector<db::OwnedShaderGroup> groups{db::RayGen{shader()}, db::RayMiss{shader()},
                                                 db::OwnedHitGroup{shader(), std::nullopt, std::nullopt}};
  rt.permutations[Flags::None] = groups;
  rt.permutations[Flags::OpacityMicromaps] = groups;
  auto database = load({rt});
  const auto with =
      std::dynamic_pointer_cast<FakePipeline>(database->get_pipeline_with_features("rt", Flags::OpacityMicromaps));
  const auto without = std::dynamic_pointer_cast<FakePipeline>(database->get_pipeline("rt"));
  EXPECT_EQ(with->flags(), 4u);
  EXPECT_EQ(without->flags(), 0u);
  EXPECT_EQ(with->kind(), "rt3x3");
}

TEST_F(ShaderDatabaseTest, ADamagedPipelineAssetFailsTheDatabaseLoad) {
  db::Bytes bytes = db::serialize(db::ShaderPipelineAsset(compute("cs", {Flags::None})));
  bytes[bytes.size() - db::kArchivedShaderPipelineAssetSize] = 8;
  const auto cid = content_->put(cas::Plain{{}, cas::ObjectData{bytes}});
  db::ShaderDatabaseAsset database;
  database.pipelines["cs"] = db::ShaderPipelineRef{*cid};
  const auto loaded = store_->load_database(database);
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().message, ::testing::HasSubstr("invalid ShaderPipelineAsset tag 8"));
}

}  // namespace
}  // namespace tavik_shader_database
