// Streaming a database with its pipelines, loading them against a device's
// capabilities and selecting permutations at lookup, with a device that only
// records what it is asked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <optional>
#include <thread>

#include "fake_pipelines.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_shader_database/streamed_shader_database.hpp"
#include "tavik_shader_database_api/archive.hpp"

namespace tavik_shader_database {
namespace {

namespace api = tavik_render_backend_api;
namespace cas = tavik_content_addressable_storage;
namespace db = tavik_shader_database_api;
namespace streamer = tavik_asset_streamer;
using testing::FakePipeline;
using testing::FakePipelines;
using Flags = ShaderFeatureFlags;
using tavik_foundation::testing::capture_logs;

constexpr Flags kRq = Flags::RayQuery;
constexpr Flags kSer = Flags::ShaderExecutionReordering;

// One byte is enough here: the fake device records requests, and the ray tracing check finds no
// capability declared in it, so it loads on devices without ray tracing.
db::CompiledShaderAsset shader() { return {"main", api::SpirvCode{"main", {std::byte{1}}}}; }

// Each key gets the same shader, and a repeated key leaves one permutation. An empty list gives an
// asset without permutations, which a test can fill by hand.
db::ComputePipelineAsset compute(std::string name, std::vector<Flags> keys, Flags base = Flags::None) {
  db::ComputePipelineAsset asset;
  asset.name = std::move(name);
  asset.base_features = base;
  for (Flags key : keys) asset.permutations[key] = shader();
  return asset;
}

// The number of descriptions decides how many device pipelines each permutation yields: 2 gives
// name_0 and name_1, and 0 gives a permutation with no pipelines.
db::VsPsPipelineAsset raster(std::string name, std::size_t descs, std::vector<Flags> keys) {
  db::VsPsPipelineAsset asset;
  asset.name = std::move(name);
  asset.descs.resize(descs);
  for (Flags key : keys) asset.permutations[key] = {shader(), shader()};
  return asset;
}

// Owns its copy of the bytes, so the span from bytes() stays valid for as long as the blob lives,
// independent of the store's map.
struct VectorBlob final : cas::Blob {
  explicit VectorBlob(cas::Bytes bytes) : value(std::move(bytes)) {}
  cas::ByteSpan bytes() const override { return value; }
  cas::Bytes value;
};

// An in-memory content store holding the pipelines and their database; while
// `gate` is set, reads wait for it.
class MemoryContentStore final : public cas::ContentStore {
 public:
  // Shared, so that several loader threads can wait on the same future. Set it before a load
  // starts, since readers look at it without a lock.
  std::optional<std::shared_future<void>> gate;

  std::expected<cas::Cid, cas::ContentStoreError> put(const cas::Object& object) override {
    // The id follows from the object itself, so storing equal content twice ends up in one entry.
    const cas::Cid cid = cas::object_cid(object);
    objects_[cid] = cas::serialize(object);
    return cid;
  }
  std::expected<std::unique_ptr<cas::Blob>, cas::ContentStoreError> get(const cas::Cid& cid) override {
    // Only get waits; put does not, so a test can set the gate first and still fill the store.
    if (gate) gate->wait();
    const auto found = objects_.find(cid);
    // A missing object is an ordinary error, and its text reaches the caller inside the message of
    // the failed database load.
    if (found == objects_.end()) return std::unexpected(cas::CheckedArchiveError{fmt::format("no object {}", cid)});
    return std::make_unique<VectorBlob>(found->second);
  }
  std::expected<bool, cas::ContentStoreError> contains(const cas::Cid& cid) override { return objects_.contains(cid); }
  std::expected<cas::ByteView, cas::ContentStoreError> get_range(const cas::Cid&, std::uint64_t,
                                                                 std::uint64_t) override {
    // Loads are expected to read whole objects through get; a ranged read would stop the test
    // here.
    TAVIK_PANIC("not used");
  }

 private:
  // Not guarded by a lock. The tests put everything before they start a load, so the loader
  // threads only look entries up concurrently.
  std::map<cas::Cid, cas::Bytes> objects_;
};

// Wires a real streaming context to a fake device and an in-memory store. A test sets the
// capabilities on device_, stores its assets and waits for the load, then inspects the returned
// database, the typed store, the device's record of created pipelines or the log. Capabilities
// have to be set before the load, because they decide which permutations survive it.
class ShaderDatabaseTest : public ::testing::Test {
 protected:
  // The log capture is shared by the whole process, so lines left by an earlier test would
  // otherwise satisfy or spoil this one's expectations.
  void SetUp() override { capture_logs().clear(); }

  // Stores the pipelines and the database listing them; the database's id.
  Cid put(const std::vector<db::ShaderPipelineAsset>& assets) {
    db::ShaderDatabaseAsset database;
    // The pipelines go in first because the database refers to them by id. Entries are keyed by
    // name, so of two assets with the same name only the last is listed.
    for (const auto& asset : assets) {
      const auto cid = content_->put(cas::Plain{{}, cas::ObjectData{db::serialize(asset)}});
      database.pipelines[db::header_of(asset).name] = db::ShaderPipelineRef{*cid};
    }
    return *content_->put(cas::Plain{{}, cas::ObjectData{db::serialize(database)}});
  }

  std::expected<std::shared_ptr<AheadOfTimeShaderDatabase>, ShaderDatabaseError> stream(
      const Cid& cid, std::chrono::milliseconds time_limit = std::chrono::seconds(60)) {
    return wait_for_shader_database(assets_, context_, cid, time_limit);
  }

  std::shared_ptr<AheadOfTimeShaderDatabase> load(const std::vector<db::ShaderPipelineAsset>& assets) {
    auto loaded = stream(put(assets));
    // EXPECT, because the function returns a value. A failed load gives null, so a caller that
    // goes on to use the database should check it first.
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? *loaded : nullptr;
  }

  // The loaded pipeline of `asset`, as its typed store holds it.
  std::shared_ptr<const ShaderPipeline> stored(const db::ShaderPipelineAsset& asset) {
    // Computes the id again from the serialized asset, as put does, so the asset has to be
    // unchanged since it was loaded. The result is null when nothing is loaded under that id.
    const Cid cid = cas::object_cid(cas::Plain{{}, cas::ObjectData{db::serialize(asset)}});
    const auto loaded = streamer::TypedAssetStore<StreamedShaderPipeline>::get(*assets_).try_get(context_.key(cid));
    return loaded ? (*loaded)->get() : nullptr;
  }

  static streamer::LoadSettings settings(std::shared_ptr<FakePipelines> device) {
    streamer::LoadSettings settings;
    settings.pipelines = std::move(device);
    return settings;
  }

  static std::shared_ptr<streamer::AssetDatabase> asset_database() {
    auto assets = std::make_shared<streamer::AssetDatabase>();
    // Loading a database also loads the pipelines it lists, so both types are registered before
    // the first load.
    assets->register_type<StreamedShaderDatabase>();
    assets->register_type<StreamedShaderPipeline>();
    return assets;
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    for (const auto& record : capture_logs().records()) {
      // Only messages for the shader database's own target count; other components may log during
      // a load too.
      if (record.target == kLogTarget) lines.push_back(record.message);
    }
    return lines;
  }

  std::shared_ptr<FakePipelines> device_ = std::make_shared<FakePipelines>();
  std::shared_ptr<MemoryContentStore> content_ = std::make_shared<MemoryContentStore>();
  std::shared_ptr<streamer::AssetDatabase> assets_ = asset_database();
  streamer::IoThread threads_ = *streamer::IoThread::new_with_threads(2);
  // Built from the members above it, and members are initialized in declaration order, so it has
  // to stay after them. The settings share device_, so a change a test makes to its capabilities
  // is visible to later loads.
  streamer::StreamingContext context_{threads_.jobs(),  assets_, content_, std::nullopt, streamer::LoadGroup::create(),
                                      settings(device_)};
};

std::uint32_t bits(Flags flags) { return std::to_underlying(flags); }

TEST_F(ShaderDatabaseTest, SelectionNarrowsTheRequestToAvailableBitsAndNeedsAnExactKey) {
  device_->caps.supports_inline_ray_tracing = true;
  device_->caps.supports_shader_execution_reordering = true;
  // Ray query alone is deliberately not a key: it is available only together with reordering, so
  // requesting it by itself would end the process instead of selecting something.
  const db::ShaderPipelineAsset cs = compute("cs", {Flags::None, kRq | kSer, kSer});
  auto database = load({cs});
  const auto loaded = stored(cs);
  ASSERT_NE(loaded, nullptr);
  // The available bits are the union of the loaded keys: None, both features, and reordering alone
  // give both features.
  EXPECT_EQ(bits(database->available_features("cs")), bits(kRq | kSer));
  // Each request is first masked with the available bits and then has to equal a key. Meshlet
  // rendering plus both ray features masks down to the two ray features, which is the second key.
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
    // Compares the pointers, so the lookup has to return the very pipeline made by the load. A
    // compute permutation has one, hence front().
    EXPECT_EQ(pipeline, loaded->permutations.at(c.selected).front()) << bits(c.requested);
  }
}

// Deferred, a database loads without creating a device pipeline; each name's
// pipelines are created at its first lookup, once, even when threads look it
// up together, and what is created is what the load would have created.
TEST_F(ShaderDatabaseTest, DeferredPipelinesAreCreatedOnceAtTheirFirstLookup) {
  streamer::LoadSettings deferred = settings(device_);
  deferred.pipelines_on_first_use = true;
  // The load settings belong to the context, so it is replaced before load() uses it. The store,
  // the asset database and the device stay the same.
  context_ = streamer::StreamingContext(threads_.jobs(), assets_, content_, std::nullopt, streamer::LoadGroup::create(),
                                        deferred);
  auto database = load({compute("a", {Flags::None}), raster("b", 2, {Flags::None}), compute("c", {Flags::None})});
  ASSERT_NE(database, nullptr);
  // Read between lookups only: no load is running any more.
  const auto created = [&] { return device_->created; };
  EXPECT_THAT(created(), ::testing::IsEmpty());

  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and nothing is
  // reallocated under them.
  std::vector<std::shared_ptr<api::Pipeline>> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = database->get_pipeline("a"); });
  }
  // Joining comes before any read of the results or of the device's record, which the threads may
  // still be writing.
  for (auto& thread : threads) thread.join();
  // Eight concurrent lookups lead to one creation, and all eight have to return the same pointer.
  EXPECT_THAT(created(), ::testing::ElementsAre("compute a"));
  for (const auto& pipeline : seen) EXPECT_EQ(pipeline, seen.front());

  // Asking for index 1 creates the pipelines of both descriptions of b, as the record below shows.
  // The pipeline c is never looked up and so never created.
  EXPECT_NE(database->get_pipeline_with_raster_permutation("b", 1), nullptr);
  EXPECT_EQ(database->get_pipeline("a"), seen.front());
  EXPECT_THAT(created(), ::testing::ElementsAre("compute a", "vs_ps b_0", "vs_ps b_1"));
}

TEST_F(ShaderDatabaseTest, TheExampleSelectionFailsWithTheMissingFeatureSetMessage) {
  device_->caps.supports_inline_ray_tracing = true;
  device_->caps.supports_shader_execution_reordering = true;
  auto database = load({compute("cs", {Flags::None, kRq | kSer})});
  // Both bits of the loaded key are available, so the request for ray query survives the masking,
  // but no key equals it exactly.
  EXPECT_DEATH(
      database->get_pipeline_with_features("cs", kRq),
      ::testing::AnyOf(
          ::testing::HasSubstr("No pipelines found for feature set 'FEATURE_RAY_QUERY' in `cs`. Available feature "
                               "sets: [\"base\", \"FEATURE_RAY_QUERY+FEATURE_SHADER_EXECUTION_REORDERING\"]"),
          ::testing::HasSubstr("No pipelines found for feature set 'FEATURE_RAY_QUERY' in `cs`. Available feature "
                               "sets: [\"FEATURE_RAY_QUERY+FEATURE_SHADER_EXECUTION_REORDERING\", \"base\"]")));
  // The raster lookup reports the same missing key with a message of its own, even for a compute
  // pipeline.
  EXPECT_DEATH(database->get_pipeline_with_raster_permutation_and_features("cs", kRq, 0),
               "No permutation found for feature set 'FEATURE_RAY_QUERY' in `cs`. All permutations may have been "
               "culled due to lack of device capability.");
}

TEST_F(ShaderDatabaseTest, FilteredRequestsWarnOnlyWhenTheToggleIsOn) {
  device_->caps.supports_inline_ray_tracing = true;
  auto database = load({compute("cs", {Flags::None})});
  database->get_pipeline_with_features("cs", kRq);
  // The request was already narrowed to the base set here, but without the toggle nothing about it
  // is logged.
  EXPECT_THAT(log_lines(), ::testing::Not(::testing::Contains(::testing::HasSubstr("filtered"))));
  kWarnFilteredFeatures.set(true);
  database->get_pipeline_with_features("cs", kRq);
  // The toggle is global to the process, so it is switched off again right after the one lookup
  // that needs it.
  kWarnFilteredFeatures.set(false);
  EXPECT_THAT(log_lines(), ::testing::Contains("`cs`: requested features 'FEATURE_RAY_QUERY' filtered to 'base' "
                                               "(available: [\"base\"])"));
}

TEST_F(ShaderDatabaseTest, RasterPipelinesHaveOnePipelinePerDescriptionNamedByIndex) {
  // The pipeline "none" has a base permutation but no descriptions, so its lookup finds the
  // feature set and then fails on a count of zero.
  auto database = load({raster("two", 2, {Flags::None}), raster("none", 0, {Flags::None})});
  EXPECT_EQ(database->get_pipeline_with_raster_permutation("two", 1)->name(), "two_1");
  // A superset match ignores order, so the test does not depend on the sequence in which the loads
  // create their pipelines.
  EXPECT_THAT(device_->created, ::testing::IsSupersetOf({"vs_ps two_0", "vs_ps two_1"}));
  EXPECT_DEATH(database->get_pipeline("two"),
               "Expected exactly 1 pipeline for `two` with feature set 'base', found `2`. Please use "
               "get_pipeline_with_raster_permutation\\(\\) for pipelines with multiple descriptors.");
  EXPECT_DEATH(database->get_pipeline("none"), "found `0`");
  // With two pipelines the valid indices are 0 and 1, so 2 is the first one out of range.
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
  // Releasing this pointer is enough to reach the message although the database and context_ still
  // exist, so neither of them keeps the asset database alive.
  assets_.reset();
  EXPECT_DEATH(database->get_pipeline("cs"), "Can't access pipeline after the asset system has been destroyed");
}

TEST_F(ShaderDatabaseTest, LoadingKeepsOnlyWhatTheDeviceRuns) {
  db::ComputePipelineAsset config = compute("coop_config", {Flags::None, Flags::CooperativeMatrix});
  // The device below offers only an 8, 8, 8 configuration, so a required 16, 16, 16 drops the
  // cooperative matrix permutation. The asset "coop_any" names no configuration and keeps its own.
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
  // Only the base permutation is left, and its key adds no bits.
  EXPECT_EQ(bits(database->available_features("coop_config")), 0u);
  EXPECT_EQ(bits(database->base_features("coop_any")), bits(Flags::CooperativeMatrix));
  EXPECT_EQ(bits(database->available_features("graph")), 0u);
  EXPECT_EQ(bits(database->available_features("mesh")), 0u);
  EXPECT_THAT(log_lines(), ::testing::Contains("No compatible permutation found for MsPs 'mesh', device may lack "
                                               "required capabilities"));
  // That message belongs to the work graph toggle, so a graph dropped for lack of device support
  // must not log it.
  EXPECT_THAT(log_lines(), ::testing::Not(::testing::Contains(::testing::HasSubstr("Skipping workgraph"))));
  // A pipeline loaded empty selects "base" and lists no feature sets.
  EXPECT_DEATH(database->get_pipeline("mesh"),
               "No pipelines found for feature set 'base' in `mesh`. Available feature sets: \\[\\]");
}

// A module's own capability declarations: the header, OpCapability Shader,
// then `capability` when given, then OpMemoryModel.
db::CompiledShaderAsset declaring(std::optional<std::uint32_t> capability) {
  // An instruction's first word holds its length in words in the upper half and its opcode in the
  // lower, so (2 << 16) | 17 is a two-word OpCapability. Without an extra capability the module
  // has 5 + 2 + 3 = 10 words, or 40 bytes; with one it has 12 words, or 48 bytes.
  std::vector<std::uint32_t> words = {0x07230203, 0x00010500, 0, 1, 0, (2u << 16) | 17, 1};
  // SPIR-V puts capability declarations ahead of the memory model, so the extra one has to be
  // inserted before it.
  if (capability) words.insert(words.end(), {(2u << 16) | 17, *capability});
  words.insert(words.end(), {(3u << 16) | 14, 0, 1});
  std::vector<std::byte> bytes(words.size() * sizeof(std::uint32_t));
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return {"main", api::SpirvCode{"main", std::move(bytes)}};
}

// Code that declares ray queries or ray tracing is not handed to a device
// without them, whatever the manifest's feature keys say; the pipeline then
// loads empty, and code declaring neither loads everywhere.
TEST_F(ShaderDatabaseTest, CodeDeclaringRayTracingTheDeviceLacksIsNotLoaded) {
  constexpr std::uint32_t kRayQuery = 4472, kRayTracing = 4479;
  // Each capability needs its own device feature: ray queries need inline tracing and ray tracing
  // needs pipeline tracing. Having only the other one is not enough, which "queries-pipeline-only"
  // and "tracing" check.
  const struct {
    const char* name;
    std::optional<std::uint32_t> capability;
    bool inline_tracing, pipeline_tracing, loaded;
  } cases[] = {
      {"plain", std::nullopt, false, false, true},      {"queries", kRayQuery, false, false, false},
      {"queries-inline", kRayQuery, true, false, true}, {"queries-pipeline-only", kRayQuery, false, true, false},
      {"tracing", kRayTracing, true, false, false},     {"tracing-pipeline", kRayTracing, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one device and one log, so both records are emptied before each load;
    // otherwise the counts and messages of the previous case would carry over.
    capture_logs().clear();
    device_->caps.supports_inline_ray_tracing = c.inline_tracing;
    device_->caps.supports_pipeline_ray_tracing = c.pipeline_tracing;
    device_->created.clear();
    db::ComputePipelineAsset asset = compute(c.name, {});
    asset.permutations[Flags::None] = declaring(c.capability);
    db::VsPsPipelineAsset drawn = raster(std::string(c.name) + "-drawn", 1, {});
    // Only the second shader declares the capability, so this permutation is dropped only if the
    // check looks beyond the first module.
    drawn.permutations[Flags::None] = {shader(), declaring(c.capability)};
    auto database = load({asset, drawn});
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(stored(asset)->permutations.size(), c.loaded ? 1u : 0u);
    EXPECT_EQ(stored(drawn)->permutations.size(), c.loaded ? 1u : 0u);
    // Two creations when loaded: one for the compute pipeline and one for the single description
    // of the drawn one.
    EXPECT_EQ(device_->created.size(), c.loaded ? 2u : 0u);
    if (!c.loaded) {
      EXPECT_THAT(log_lines(), ::testing::Contains("Skipping permutation 'base' of Cs '" + std::string(c.name) +
                                                   "': its code uses ray tracing the device does not offer"));
    }
  }
  device_->caps = {};
}

TEST_F(ShaderDatabaseTest, TogglesSkipWorkGraphsAndKnownProblematicPipelines) {
  // The device supports work graphs, so only the toggle can be the reason for skipping the graph.
  device_->caps.supports_work_graphs = true;
  db::WorkGraphPipelineAsset graph;
  graph.name = "graph";
  graph.permutations[Flags::None] = shader();
  kSkipWorkGraphPipelines.set(true);
  // "Good" does not stop "good" from loading, so names are matched with regard to case.
  kKnownProblematicPipelines.set({"bad", "Good"});
  auto database = load({graph, compute("bad", {Flags::None}), compute("good", {Flags::None})});
  // Both toggles are global and matter only during the load, so they are restored before the
  // expectations.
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
  // Both permutations get identical groups, so any difference between the two created pipelines
  // comes from the feature key alone.
  rt.permutations[Flags::None] = groups;
  rt.permutations[Flags::OpacityMicromaps] = groups;
  auto database = load({rt});
  const auto with =
      std::dynamic_pointer_cast<FakePipeline>(database->get_pipeline_with_features("rt", Flags::OpacityMicromaps));
  const auto without = std::dynamic_pointer_cast<FakePipeline>(database->get_pipeline("rt"));
  // The flag is set for the micromap permutation only; the base one gets none, although the device
  // supports micromaps.
  EXPECT_EQ(with->flags(), 4u);
  EXPECT_EQ(without->flags(), 0u);
  EXPECT_EQ(with->kind(), "rt3x3");
}

TEST_F(ShaderDatabaseTest, ADamagedPipelineAssetFailsTheDatabaseLoad) {
  db::Bytes bytes = db::serialize(db::ShaderPipelineAsset(compute("cs", {Flags::None})));
  // Overwrites the byte that lies the archived asset's size before the end, which the loader reads
  // as the asset's tag; 8 is not a valid one.
  bytes[bytes.size() - db::kArchivedShaderPipelineAssetSize] = 8;
  // The damaged bytes are stored under their own id, so the lookup succeeds and the failure comes
  // from decoding them.
  const auto cid = content_->put(cas::Plain{{}, cas::ObjectData{bytes}});
  db::ShaderDatabaseAsset database;
  database.pipelines["cs"] = db::ShaderPipelineRef{*cid};
  // The intact pipeline shows that one bad entry is enough to fail the whole database.
  database.pipelines["good"] = db::ShaderPipelineRef{*content_->put(
      cas::Plain{{}, cas::ObjectData{db::serialize(db::ShaderPipelineAsset(compute("good", {Flags::None})))}})};
  const auto database_cid = *content_->put(cas::Plain{{}, cas::ObjectData{db::serialize(database)}});
  const auto loaded = stream(database_cid);
  ASSERT_FALSE(loaded);
  // The error carries both the cause, naming the pipeline's id, and the outer failure, naming the
  // database's id.
  EXPECT_THAT(loaded.error().message,
              ::testing::HasSubstr(fmt::format("pipeline asset {}: invalid ShaderPipelineAsset tag 8", *cid)));
  EXPECT_THAT(loaded.error().message,
              ::testing::HasSubstr(fmt::format("loading shader database {} failed", database_cid)));
}

TEST_F(ShaderDatabaseTest, AMissingDatabaseFailsItsLoad) {
  // The id is computed for bytes that are never put, so it is well formed but absent from the
  // store.
  const Cid missing = cas::object_cid(cas::Plain{{}, cas::ObjectData{db::Bytes{1, 2, 3}}});
  const auto loaded = stream(missing);
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().message, ::testing::HasSubstr(fmt::format("loading shader database {} failed", missing)));
  EXPECT_THAT(loaded.error().message, ::testing::HasSubstr(fmt::format("no object {}", missing)));
}

// A load still running at the time limit is an error; it still ends later and
// is delivered, even when the caller has already let go of its database.
TEST_F(ShaderDatabaseTest, ALoadPastTheTimeLimitFailsAndStillEndsLater) {
  // If the test returns early, destroying the promise also makes the future ready, so the loader
  // threads are not left waiting.
  std::promise<void> open;
  content_->gate = open.get_future().share();
  const auto loaded = stream(put({compute("cs", {Flags::None})}), std::chrono::milliseconds(20));
  ASSERT_FALSE(loaded);
  // The one running load is the database itself: its read is held at the gate, so the pipelines it
  // lists are not known yet.
  EXPECT_THAT(loaded.error().message, ::testing::HasSubstr("did not finish within 20 ms (1 loads still running)"));
  // Taken before the release below, so the end of the load can still be observed once the asset
  // database is gone.
  const auto group = context_.group();
  // The caller lets go while the read is still held, so the load has to finish without an owner
  // here.
  assets_.reset();
  open.set_value();
  // Bounded at 10000 waits of at least 1 ms, so a load that never ends fails the test after some
  // ten seconds and does not hang it.
  for (int wait = 0; wait < 10000 && !group->is_complete(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(group->is_complete());
  EXPECT_TRUE(group->failures().empty());
  // Read only after the group is complete. The pipeline was still created, so the late load ran to
  // its end and was not abandoned.
  EXPECT_EQ(device_->created, std::vector<std::string>{"compute cs"});
}

}  // namespace
}  // namespace tavik_shader_database
