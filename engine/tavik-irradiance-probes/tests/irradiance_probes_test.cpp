// What the probe volume declares in a recording graph: its placement around
// the camera, the update passes with their kernels, permutations, constant
// blocks, resources and launch sizes over consecutive frames, the debug view's
// instances and passes, and the counts and rays of 0 a toggle file can hold.
// The kernels themselves are checked on the GPU in tests/gpu.
#include "tavik_irradiance_probes/irradiance_probes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <variant>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_irradiance_probes/pass_names.hpp"
#include "tavik_irradiance_probes/toggles.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_irradiance_probes {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using Features = tavik_shader_database::ShaderFeatureFlags;

// Fake pipelines named "<name>" for plain lookups and "<name>@<feature bits>" for permutations.
class PermutationPipelines final : public tavik_shader_database::ShaderPipelineSource {
 public:
  // Each lookup builds a new fake whose name records how it was asked for, so a test can read the
  // chosen lookup and permutation back from a pass's pipeline name.
  std::shared_ptr<api::Pipeline> get_pipeline(std::string_view name) const override { return named(name); }
  // The "#" keeps a raster permutation index apart from the "@" of feature bits: index 1 gives
  // "name#1", feature bits 1 give "name@1".
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation(std::string_view name,
                                                                      std::uint32_t index) const override {
    return named(std::string(name) + "#" + std::to_string(index));
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_features(std::string_view name, Features features) const override {
    return named(std::string(name) + "@" + std::to_string(static_cast<std::uint32_t>(features)));
  }
  // Drops both selectors, so a kernel fetched this way reads like a plain lookup, with neither "#"
  // nor "@" in its name.
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation_and_features(std::string_view name, Features,
                                                                                   std::uint32_t) const override {
    return named(name);
  }
  // No feature is reported as available or as base, yet the tests expect names such as
  // "irradiance-probe-trace@37"; the bits in a name are therefore the ones the caller asked for.
  Features available_features(std::string_view) const override { return Features::None; }
  Features base_features(std::string_view) const override { return Features::None; }

 private:
  static std::shared_ptr<api::Pipeline> named(std::string_view name) {
    return std::make_shared<rg::testing::TestPipeline>(std::string(name));
  }
};

// Sets just the two tracing flags; the other capabilities keep their default values, which every
// test here shares.
api::DeviceCapabilities tracing(bool inline_queries, bool pipelines) {
  api::DeviceCapabilities caps;
  caps.supports_inline_ray_tracing = inline_queries;
  caps.supports_pipeline_ray_tracing = pipelines;
  return caps;
}

// One recorded pass: its name, kernel (with "@bits" for permutations), launch size and bindings.
struct Recorded {
  std::string name;
  std::string kernel;
  // Group counts for a dispatch, ray counts for a raytrace, and {vertices, instances, 0} for a
  // draw.
  std::array<std::uint32_t, 3> launch{};
  // Points into the graph's own pass list, so it is usable only until the fixture replaces graph_
  // with the next one.
  const rg::PassRecord* record = nullptr;
};

// Flattens the three pass kinds the tests measure into one shape, in recording order.
std::vector<Recorded> recorded(const rg::RenderGraph& graph) {
  std::vector<Recorded> out;
  for (const rg::PassRecord& pass : graph.passes()) {
    // A pass of another kind, such as a clear, keeps this empty kernel and a launch of zeros but
    // still appears in the list, so tests can check its name and position.
    Recorded r{std::string(pass.name.view()), "", {}, &pass};
    if (const auto* d = std::get_if<rg::pass_kind::Dispatch>(&pass.kind)) {
      r.kernel = d->pipeline->name();
      r.launch = {d->x, d->y, d->z};
    } else if (const auto* t = std::get_if<rg::pass_kind::Raytrace>(&pass.kind)) {
      r.kernel = t->pipeline->name();
      r.launch = {t->width, t->height, t->depth};
    } else if (const auto* draw = std::get_if<rg::pass_kind::Draw>(&pass.kind)) {
      r.kernel = draw->pipeline->name();
      r.launch = {draw->vertex_count, draw->instance_count, 0};
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Returns the first pass with that name, or null if there is none. The result points into the
// given vector, so keep that vector in a variable while using it.
const Recorded* find(const std::vector<Recorded>& passes, std::string_view name) {
  for (const Recorded& pass : passes) {
    if (pass.name == name) return &pass;
  }
  return nullptr;
}

// Reads a constant block back as T. A wrong binding kind or a size other than sizeof(T), padding
// included, records a non-fatal failure and yields a zeroed T, so the caller's comparisons still
// run. An index past the last binding throws from at(). T has to be trivially copyable.
template <class T>
T constants_at(const rg::PassRecord& record, std::size_t binding) {
  const auto* constants = std::get_if<rg::binding::Constants>(&record.bindings.at(binding));
  T value{};
  if (constants == nullptr || constants->bytes.size() != sizeof(T)) {
    ADD_FAILURE() << "binding " << binding << " of " << record.name.view() << " is not a " << sizeof(T)
                  << "-byte constant block";
    return value;
  }
  // The block is held as raw bytes, so it is copied out rather than read through a cast pointer,
  // which would break aliasing and alignment rules.
  std::memcpy(&value, constants->bytes.data(), sizeof(T));
  return value;
}

// The description of the transient texture the graph lists under `name`.
const api::TextureCreateDesc* texture_desc(const rg::RenderGraph& graph, std::string_view name) {
  for (const auto& entry : graph.resources()) {
    // Entries of the resource list can be empty and are skipped before being dereferenced.
    if (!entry) continue;
    const auto* transient = std::get_if<rg::TransientTexture>(&*entry);
    if (transient != nullptr && transient->name.view() == name) return &transient->desc;
  }
  return nullptr;
}

// Runs frames without a GPU. The persistent store moves into a graph for recording and back out
// afterwards, with fake resources put in it as the frame's result. Whichever code takes the store
// has to return it before the next graph is built.
class ProbeVolumeTest : public ::testing::Test {
 protected:
  // The toggles outlive a test, so each one ends by putting back fixed values. The expected
  // numbers in the tests build on these: 24 x 8 x 24 = 4608 probes, 6 units apart, with 64 rays
  // each.
  ~ProbeVolumeTest() override {
    kProbeCounts.set({24, 8, 24});
    kProbeSpacing.set(6.0f);
    kRaysPerProbe.set(64);
    *kDebugVisualizeProbes.write() = false;
    *kDebugMode.write() = ProbeDebugMode::Irradiance;
  }

  // One frame's update on a graph over the store; the store keeps what the
  // frame would have left (atlases and state of this frame's sizes).
  std::vector<Recorded> update_frame(IrradianceProbes& probes, api::DeviceCapabilities caps = tracing(true, true),
                                     std::uint32_t permutation = 1, std::uint32_t world_kind = 0) {
    // Replaces the previous graph, which ends the life of every Recorded::record taken from it,
    // and leaves store_ moved-from until it is handed back.
    graph_.emplace(std::move(store_));
    // The structure and the sky belong to this frame's graph, so they are created again each time.
    // They sit in members because the inputs hold plain pointers to them.
    tlas_.emplace(graph_->create_buffer("Tlas", 64, {.usage = api::BufferUsage::AccelerationStructure}));
    const std::array<float, 10> disk{};
    sky_.emplace(tavik_sky::SkyResources{
        .cubemap = std::nullopt,
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants = graph_->create_buffer_from_data("Sky disk constants", api::MemoryLocation::GpuOnly,
                                                              api::BufferUsage::Storage, std::span<const float>(disk)),
        .atmosphere_constants = std::nullopt});
    IrradianceProbesInputs inputs;
    inputs.world_bindings.kind = world_kind;
    inputs.tlas = &tlas_->handle;
    inputs.sky = &*sky_;
    // Six different values, so that a swapped axis or an exchange of minimum and maximum shows up
    // when the constants are read back.
    inputs.world_bounds_min = {-1, -2, -3};
    inputs.world_bounds_max = {4, 5, 6};
    inputs.frame_value = 17;
    inputs.permutation = permutation;
    // Overwritten on every frame; it is empty when the update declines to record, and the tests
    // use that as the sign of a refusal.
    output_ = probes.update(caps, *graph_, shaders_, inputs);
    std::vector<Recorded> passes = recorded(*graph_);
    // The graph itself stays alive after its store is taken out, so the record pointers in the
    // returned list remain usable until the next frame.
    keep_frame(probes);
    return passes;
  }

  // Takes the store back and fills the three persistent handles with fakes of the size this frame
  // would have produced. Without an output it returns early and the store stays in the graph; the
  // caller then has to move it back itself.
  void keep_frame(const IrradianceProbes& probes) {
    if (!output_) return;
    // Sized from the volume's own counts and not from the toggle, since the two can differ: a
    // toggle of {0, 8, 0} gives probe_counts of {1, 8, 1}.
    const ProbePlan plan = plan_probes(probes.probe_counts, 1);
    const auto atlas = [&](std::array<std::uint32_t, 2> extent, api::TextureFormat format) {
      return rg::TextureDesc::create(rg::TextureDimension::d2(extent[0], extent[1]), format,
                                     api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED)
          .to_create_desc();
    };
    kept_ = {
        std::make_shared<rg::testing::TestTexture>("irradiance",
                                                   atlas(plan.irradiance_extent, api::TextureFormat::R11g11b10Ufloat)),
        std::make_shared<rg::testing::TestTexture>("visibility",
                                                   atlas(plan.visibility_extent, api::TextureFormat::R16g16Sfloat)),
    };
    // The store has to come back first, because the inserts below write into store_ and this
    // assignment would discard them.
    store_ = std::move(graph_->store());
    store_.insert(probes.irradiance_atlas_handle, kept_[0]);
    store_.insert(probes.visibility_atlas_handle, kept_[1]);
    // Four bytes of state per probe, 18,432 bytes for 4608 probes. The count is widened to 64 bits
    // before the multiplication so the size cannot wrap.
    store_.insert(probes.probe_state_handle,
                  std::make_shared<rg::testing::TestBuffer>(
                      "state", std::uint64_t{plan.probe_count} * 4,
                      api::BufferCreateDesc{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage}));
  }

  // Declared before store_, which is constructed from it; members are built in declaration order
  // and destroyed in reverse.
  rg::testing::TestDevice device_;
  rg::RenderGraphPersistentStore store_{device_};
  std::optional<rg::RenderGraph> graph_;
  std::optional<rg::RenderGraphBuffer> tlas_;
  std::optional<tavik_sky::SkyResources> sky_;
  std::vector<std::shared_ptr<api::Texture>> kept_;
  std::optional<IrradianceProbesOutput> output_;
  PermutationPipelines shaders_;
};

TEST_F(ProbeVolumeTest, RecenteringSnapsTheGridToWholeProbeStepsAroundTheCamera) {
  IrradianceProbes probes(store_);
  // The three persistent handles take consecutive keys, in the order irradiance, visibility,
  // state.
  EXPECT_EQ(probes.irradiance_atlas_handle.key + 1, probes.visibility_atlas_handle.key);
  EXPECT_EQ(probes.visibility_atlas_handle.key + 1, probes.probe_state_handle.key);
  probes.recenter({0, 0, 0});
  // The camera sits at the grid's middle, so the origin lies half the counts away: -(24 / 2) * 6 =
  // -72 on x and z, and -(8 / 2) * 6 = -24 on y.
  EXPECT_EQ(probes.origin, (Float3{-72, -24, -72}));
  // The same origin counted in probe steps: -72 / 6 = -12 and -24 / 6 = -4.
  const Int3 first = probes.scroll_offset;
  EXPECT_EQ(first, (Int3{-12, -4, -12}));

  // Each row starts from the placement the previous one left. 6.1 / 6 is about 1.02 and rounds to
  // one step; 2.9 / 6 is about 0.48 and rounds to none, so the grid moves back by one and then
  // stays. -30 / 6 is -5 steps, giving -72 - 30 = -102.
  const struct {
    float camera_x;
    float origin_x;
    std::int32_t delta_x;
  } steps[] = {{6.1f, -66, 1}, {2.9f, -72, -1}, {2.9f, -72, 0}, {-30.0f, -102, -5}};
  std::int32_t offset_x = first[0];
  for (const auto& step : steps) {
    probes.recenter({step.camera_x, 0, 0});
    // The offset accumulates the deltas, from -12 to -17 by the last row, and keeps matching the
    // origin: -17 * 6 = -102.
    offset_x += step.delta_x;
    EXPECT_EQ(probes.origin[0], step.origin_x) << step.camera_x;
    EXPECT_EQ(probes.scroll_delta, (Int3{step.delta_x, 0, 0})) << step.camera_x;
    EXPECT_EQ(probes.scroll_offset, (Int3{offset_x, -4, -12})) << step.camera_x;
  }

  // NaN counts as no step and huge distances stop at the 32-bit limits. A plain conversion of such
  // floats to an integer would be undefined behaviour.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(probe_steps(0.0f, nan, 6.0f), 0);
  EXPECT_EQ(probe_steps(0.0f, 1e30f, 6.0f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(probe_steps(0.0f, -1e30f, 6.0f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(probe_steps(0.0f, 9.0f, 6.0f), 2);  // 1.5 rounds away from zero
  EXPECT_EQ(probe_steps(0.0f, -9.0f, 6.0f), -2);
}

TEST_F(ProbeVolumeTest, TheFirstUpdateClearsTheStateAndRecordsEveryPassWithItsKernelAndSize) {
  IrradianceProbes probes(store_);
  probes.recenter({0, 0, 0});
  const std::uint32_t frame_bits = 0b100001;  // ray queries and a stale world-kind bit
  const std::vector<Recorded> passes = update_frame(probes, tracing(true, true), frame_bits);
  std::vector<std::string> names;
  for (const Recorded& pass : passes) names.push_back(pass.name);
  // Comparing whole vectors also fixes the order and rules out extra passes, the debug ones
  // included.
  EXPECT_EQ(names, (std::vector<std::string>{kPassNames.begin(), kPassNames.begin() + 6}));

  // Classification covers 64 probes per group: 4608 / 64 = 72. The trace covers 64 rays per group:
  // 4608 * 64 / 64 = 4608. Both atlas updates launch one group per probe. "@1" shows that bit 5 of
  // the frame's bits was dropped, as the world kind is 0.
  const struct {
    std::string_view pass;
    std::string kernel;
    std::array<std::uint32_t, 3> launch;
  } expected[] = {
      {"Irradiance Probe Classify", "irradiance-probe-classify", {72, 1, 1}},
      {"Irradiance Probe Trace", "irradiance-probe-trace@1", {4608, 1, 1}},
      {"Irradiance Probe Post-Classify", "irradiance-probe-post-classify", {72, 1, 1}},
      {"Irradiance Probe Update Irradiance", "irradiance-probe-update-irradiance", {4608, 1, 1}},
      {"Irradiance Probe Update Visibility", "irradiance-probe-update-visibility", {4608, 1, 1}},
  };
  for (const auto& e : expected) {
    const Recorded* pass = find(passes, e.pass);
    ASSERT_NE(pass, nullptr) << e.pass;
    EXPECT_EQ(pass->kernel, e.kernel) << e.pass;
    EXPECT_EQ(pass->launch, e.launch) << e.pass;
  }

  const IrradianceProbesConstants constants =
      constants_at<IrradianceProbesConstants>(*find(passes, kPassNames[1])->record, 0);
  EXPECT_EQ(constants.origin, (Float3{-72, -24, -72}));
  EXPECT_EQ(constants.probe_spacing, (Float3{6, 6, 6}));
  EXPECT_EQ(constants.probe_counts, (UInt3{24, 8, 24}));
  EXPECT_EQ(constants.probe_count, 4608u);
  EXPECT_EQ(constants.scroll_offset, (Int3{-12, -4, -12}));
  EXPECT_EQ(constants.irradiance_gamma, 5.0f);
  EXPECT_EQ(constants.hysteresis, 0.97f);
  EXPECT_EQ(constants.rays_per_probe, 64u);
  const rg::PassRecord& classify = *find(passes, kPassNames[1])->record;
  EXPECT_EQ(constants_at<Float3>(classify, 1), (Float3{-1, -2, -3}));
  EXPECT_EQ(constants_at<Float3>(classify, 2), (Float3{4, 5, 6}));
  // The reset flag as the classify pass receives it, set because this is the first frame; the
  // frame constants below carry the same value.
  EXPECT_EQ(constants_at<std::uint32_t>(classify, 3), 1u);
  const ProbeFrameConstants frame = constants_at<ProbeFrameConstants>(*find(passes, kPassNames[2])->record, 1);
  EXPECT_EQ(frame.frame_value, 17u);
  EXPECT_EQ(frame.reset, 1u);

  // Has to be fatal, because the table below takes addresses inside the output.
  ASSERT_TRUE(output_.has_value());
  // Atlases are x * y tiles wide and z tiles high. Irradiance tiles are 8 texels: 24 * 8 * 8 =
  // 1536 by 24 * 8 = 192. Visibility tiles are 16 texels, which doubles both. Ray data has one
  // column per ray and one row per probe.
  const struct {
    std::string_view name;
    const api::TextureCreateDesc* desc;
    std::uint32_t width, height;
    api::TextureFormat format;
  } textures[] = {
      {"Irradiance Probe Atlas", &output_->irradiance_atlas.desc, 1536, 192, api::TextureFormat::R11g11b10Ufloat},
      {"Visibility Probe Atlas", &output_->visibility_atlas.desc, 3072, 384, api::TextureFormat::R16g16Sfloat},
      {"Irradiance Probe Ray Data", texture_desc(*graph_, "Irradiance Probe Ray Data"), 64, 4608,
       api::TextureFormat::R16g16b16a16Sfloat}};
  for (const auto& t : textures) {
    ASSERT_NE(t.desc, nullptr) << t.name;
    EXPECT_EQ(t.desc->width, t.width) << t.name;
    EXPECT_EQ(t.desc->height, t.height) << t.name;
    EXPECT_EQ(t.desc->format, t.format) << t.name;
    EXPECT_TRUE(api::contains_all(t.desc->usage, api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED)) << t.name;
  }
  EXPECT_EQ(output_->probe_state.size_in_bytes(), 18'432u);
  EXPECT_EQ(output_->probe_state.name(), "Irradiance Probe State");
}

TEST_F(ProbeVolumeTest, LaterFramesKeepTheAtlasesUntilTheCountsChange) {
  IrradianceProbes probes(store_);
  probes.recenter({0, 0, 0});
  update_frame(probes);
  // The rows are consecutive frames of one volume, so their order matters. Changing the rays alone
  // keeps the state and only resizes the trace: 4608 * 65 / 64 = 4680 groups, and 4608 * 16 / 64 =
  // 1152. New counts clear once; 8 * 4 * 8 = 256 probes of 16 rays make 64 groups.
  const struct {
    const char* what;
    UInt3 counts;
    std::uint32_t rays;
    bool cleared;
    std::uint32_t reset;
    std::uint32_t trace_groups;
  } frames[] = {
      {"same settings", {24, 8, 24}, 64, false, 0, 4608}, {"65 rays", {24, 8, 24}, 65, false, 0, 4680},
      {"rays 16", {24, 8, 24}, 16, false, 0, 1152},       {"new counts", {8, 4, 8}, 16, true, 1, 64},
      {"kept new counts", {8, 4, 8}, 16, false, 0, 64},
  };
  for (const auto& f : frames) {
    // Both toggles are set before recenter and update, so the whole frame sees this row's
    // settings.
    kProbeCounts.set(f.counts);
    kRaysPerProbe.set(f.rays);
    probes.recenter({0, 0, 0});
    const std::vector<Recorded> passes = update_frame(probes);
    EXPECT_EQ(find(passes, "Clear Probe State") != nullptr, f.cleared) << f.what;
    const Recorded* trace = find(passes, "Irradiance Probe Trace");
    ASSERT_NE(trace, nullptr) << f.what;
    EXPECT_EQ(trace->launch[0], f.trace_groups) << f.what;
    EXPECT_EQ(constants_at<ProbeFrameConstants>(*trace->record, 1).reset, f.reset) << f.what;
    // The clear pass, the trace's frame constants and this classify binding have to agree on
    // whether the frame starts over.
    EXPECT_EQ(constants_at<std::uint32_t>(*find(passes, "Irradiance Probe Classify")->record, 3), f.reset) << f.what;
  }
}

TEST_F(ProbeVolumeTest, TheTraceTakesTheDeviceFormAndTheWorldKindInItsPermutation) {
  // Bit 0 follows the form actually used, whatever was asked: it is set for inline tracing and
  // cleared for the pipeline. Bit 5 follows the world kind. Other bits pass through, so 0b000101
  // on kind 1 becomes 5 + 32 = 37. A pipeline launch counts single rays, 4608 * 64 = 294,912,
  // where the inline form counts groups of 64.
  const struct {
    const char* what;
    api::DeviceCapabilities caps;
    std::uint32_t frame_bits;
    std::uint32_t world_kind;
    std::string kernel;
    std::array<std::uint32_t, 3> launch;
  } cases[] = {
      {"inline asked and offered", tracing(true, true), 0b000001, 0, "irradiance-probe-trace@1", {4608, 1, 1}},
      {"inline on a cluster world", tracing(true, true), 0b000101, 1, "irradiance-probe-trace@37", {4608, 1, 1}},
      {"pipeline asked", tracing(true, true), 0b100000, 0, "irradiance-probe-trace-pipeline@0", {294'912, 1, 1}},
      {"inline asked, pipelines only",
       tracing(false, true),
       0b000001,
       1,
       "irradiance-probe-trace-pipeline@32",
       {294'912, 1, 1}},
      {"pipeline asked, queries only", tracing(true, false), 0, 0, "irradiance-probe-trace@1", {4608, 1, 1}},
  };
  for (const auto& c : cases) {
    // A new volume per case, so each one records a first frame and inherits no placement from the
    // case before.
    IrradianceProbes probes(store_);
    probes.recenter({0, 0, 0});
    const std::vector<Recorded> passes = update_frame(probes, c.caps, c.frame_bits, c.world_kind);
    ASSERT_TRUE(output_.has_value()) << c.what;
    const Recorded* trace = find(passes, "Irradiance Probe Trace");
    ASSERT_NE(trace, nullptr) << c.what;
    EXPECT_EQ(trace->kernel, c.kernel) << c.what;
    EXPECT_EQ(trace->launch, c.launch) << c.what;
    // Constants (19 + 2 words), the structure, then the world's slots: empty when not given.
    const std::size_t world_slots = kWorldBindingCounts[c.world_kind];
    std::size_t empty = 0;
    // Starts after the two constant blocks and the structure. The inputs give only the world's
    // kind, so every later slot is expected to be present but empty; at() throws if the pass
    // declares fewer slots.
    for (std::size_t i = 3; i < 3 + world_slots + kSceneBindingCount; ++i) {
      empty += std::holds_alternative<rg::binding::Empty>(trace->record->bindings.at(i)) ? 1 : 0;
    }
    EXPECT_EQ(empty, world_slots + kSceneBindingCount) << c.what;
  }
}

TEST_F(ProbeVolumeTest, ADeviceThatTracesNeitherWayGetsNoPassAndOneWarning) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // Messages from earlier tests may still be in the capture and would spoil the count.
  logs.clear();
  IrradianceProbes probes(store_);
  probes.recenter({0, 0, 0});
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_TRUE(update_frame(probes, tracing(false, false)).empty()) << frame;
    EXPECT_FALSE(output_.has_value());
    // Nothing was recorded, so keep_frame returned early and the store is still in the graph; the
    // next frame needs it back.
    store_ = std::move(graph_->store());
  }
  std::size_t warnings = 0;
  for (const auto& record : logs.records()) {
    // The comparison adds 1 for a matching record and 0 otherwise. The total covers all three
    // frames, so a warning repeated per frame would fail.
    warnings +=
        record.target == kLogTarget && record.message.find("neither inline nor by pipeline") != std::string::npos;
  }
  EXPECT_EQ(warnings, 1u);
}

TEST_F(ProbeVolumeTest, CountsAndRaysOfZeroFromAToggleFileActAsOneWithOneWarningEach) {
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  // Only the zero axes are raised to one; the 8 in the middle has to survive.
  kProbeCounts.set({0, 8, 0});
  kRaysPerProbe.set(0);
  IrradianceProbes probes(store_);
  for (int frame = 0; frame < 3; ++frame) {
    probes.recenter({0, 0, 0});
    EXPECT_EQ(probes.probe_counts, (UInt3{1, 8, 1})) << frame;
    const std::vector<Recorded> passes = update_frame(probes);
    const Recorded* trace = find(passes, "Irradiance Probe Trace");
    ASSERT_NE(trace, nullptr);
    // 8 rays fill only part of a group of 64, so the group count rounds up to 1 rather than down
    // to an empty launch.
    EXPECT_EQ(trace->launch[0], 1u) << "8 probes of one ray each";
    EXPECT_EQ(constants_at<IrradianceProbesConstants>(*trace->record, 0).rays_per_probe, 1u);
    ASSERT_TRUE(output_.has_value());
    // One tile row of 1 * 8 probes at 8 texels each: 64 wide and 8 high.
    EXPECT_EQ(output_->irradiance_atlas.desc.width, 64u);
    EXPECT_EQ(output_->irradiance_atlas.desc.height, 8u);
  }
  // Collects every warning of this target whatever its text, so an unexpected third one fails the
  // count. The size check is fatal because the two elements are indexed after it.
  std::vector<std::string> warnings;
  for (const auto& record : logs.records()) {
    if (record.target == kLogTarget && record.level == tavik_foundation::log::Level::Warn) {
      warnings.push_back(record.message);
    }
  }
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("Probe counts of 0"), std::string::npos);
  EXPECT_NE(warnings[1].find("Rays per probe of 0"), std::string::npos);
}

TEST_F(ProbeVolumeTest, GridsBeyondTheDeviceLimitsGetNoPassAndOneWarning) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // The limits in play are 16,384 texels per texture side and 65,535 groups per launch. 32 * 32 *
  // 16 = 16,384 still fits, while 33 * 32 * 16 = 16,896 does not. 16,384 probes with 192 rays take
  // 49,152 groups, with 256 rays 65,536. 65,536 * 65,536 is 2^32, which would become 0 in 32 bits
  // and look like a tiny grid.
  const struct {
    const char* what;
    UInt3 counts;
    std::uint32_t rays;
    bool recorded;
  } cases[] = {
      {"the panel's largest grid", {64, 32, 64}, 64, false},
      {"a visibility atlas of 16,384 texels", {32, 32, 16}, 192, true},
      {"one more probe row", {33, 32, 1}, 16, false},
      {"65,536 trace groups", {32, 32, 16}, 256, false},
      {"counts whose product wraps 32 bits", {65536, 65536, 1}, 16, false},
      {"rays wider than a texture", {1, 1, 1}, 16385, false},
  };
  for (const auto& c : cases) {
    logs.clear();
    kProbeCounts.set(c.counts);
    kRaysPerProbe.set(c.rays);
    IrradianceProbes probes(store_);
    probes.recenter({0, 0, 0});
    // The second frame shows that the outcome holds and that the warning is not repeated.
    for (int frame = 0; frame < 2; ++frame) {
      const std::vector<Recorded> passes = update_frame(probes);
      EXPECT_EQ(output_.has_value(), c.recorded) << c.what;
      EXPECT_EQ(passes.empty(), !c.recorded) << c.what;
      // Only for a refused frame. After a recorded one, keep_frame has already taken the store
      // back and filled it, and moving again would overwrite that.
      if (!output_) store_ = std::move(graph_->store());
    }
    std::size_t warnings = 0;
    for (const auto& record : logs.records()) {
      warnings += record.target == kLogTarget && record.message.find("exceed what the device") != std::string::npos;
    }
    EXPECT_EQ(warnings, c.recorded ? 0u : 1u) << c.what;
  }
}

TEST_F(ProbeVolumeTest, TheDebugViewDrawsSixVerticesPerProbeAndCompositesOverTheTarget) {
  IrradianceProbes probes(store_);
  probes.recenter({0, 0, 0});
  update_frame(probes);
  ASSERT_TRUE(output_.has_value());
  // Records the debug view alone in a new graph over the kept store and returns the store
  // afterwards, so it can be called repeatedly. Each call invalidates the record pointers returned
  // by the previous one.
  const auto view = [&](std::uint32_t width, std::uint32_t height) {
    graph_.emplace(std::move(store_));
    const rg::RenderGraphTexture colour = graph_->create_texture(
        "frame colour",
        rg::TextureDesc::storage(rg::TextureDimension::d2(width, height), api::TextureFormat::R16g16b16a16Sfloat));
    const rg::RenderGraphTexture depth = graph_->create_texture(
        "frame depth", rg::TextureDesc::depth(rg::TextureDimension::d2(width, height), api::TextureFormat::D32Float));
    // Holds pointers to the two local textures, which therefore have to outlive the render_debug
    // call.
    ProbeDebugTargets targets{.camera_constants = {}, .colour = &colour, .depth = &depth};
    // A single non-zero byte, enough to recognise the camera block when it is read back from the
    // sphere constants.
    targets.camera_constants[0] = std::byte{7};
    probes.render_debug(*graph_, shaders_, targets, *output_);
    std::vector<Recorded> passes = recorded(*graph_);
    store_ = std::move(graph_->store());
    return passes;
  };
  EXPECT_TRUE(view(1920, 1080).empty()) << "the debug toggle is off";

  *kDebugVisualizeProbes.write() = true;
  *kDebugMode.write() = ProbeDebugMode::State;
  std::vector<Recorded> passes = view(1920, 1080);
  ASSERT_EQ(passes.size(), 3u);
  EXPECT_EQ(passes[0].name, "Clear Irradiance Probe Debug Color");
  // With the clear checked and removed, the spheres are at index 0 and the composite at 1. The
  // record pointers refer to the graph, not to this vector, so they survive the erase.
  passes.erase(passes.begin());
  EXPECT_EQ(passes[0].name, "Render Irradiance Probe Debug Spheres");
  EXPECT_EQ(passes[0].kernel, "irradiance-probe-debug");
  // 4608 probes * 6 vertices = 27,648 in one instance: the probes are spread over the vertex
  // count, not over instances.
  EXPECT_EQ(passes[0].launch, (std::array<std::uint32_t, 3>{27'648, 1, 0}));
  const rg::PassRecord& spheres = *passes[0].record;
  EXPECT_EQ(constants_at<IrradianceProbesConstants>(spheres, 0).probe_count, 4608u);
  const ProbeDebugConstants sphere = constants_at<ProbeDebugConstants>(spheres, 4);
  EXPECT_EQ(sphere.camera[0], std::byte{7});
  EXPECT_EQ(sphere.width, 1920u);
  EXPECT_EQ(sphere.height, 1080u);
  EXPECT_EQ(sphere.debug_mode, 2u);
  EXPECT_EQ(passes[1].name, "Composite Irradiance Probe Debug");
  EXPECT_EQ(passes[1].kernel, "irradiance-probe-debug-composite");
  // One group per 8 x 8 pixels: 1920 / 8 = 240 and 1080 / 8 = 135.
  EXPECT_EQ(passes[1].launch, (std::array<std::uint32_t, 3>{240, 135, 1}));
  using Extent = std::array<std::uint32_t, 2>;
  EXPECT_EQ(constants_at<Extent>(*passes[1].record, 0), (Extent{1920, 1080}));
  // 60 / 8 = 7.5 rounds up to 8, so the last partial row is covered. The composite is at index 2
  // here because the clear is still in this list. This call replaces the graph, so it has to
  // follow the last read through passes[1].record.
  EXPECT_EQ(view(64, 60)[2].launch, (std::array<std::uint32_t, 3>{8, 8, 1}));

  const std::vector<ProbeDebugInstance> instances = probes.debug_instances();
  ASSERT_EQ(instances.size(), 4608u);
  // Instances run along x first, then y, then z: index = x + 24 * y + 24 * 8 * z. The last one,
  // 4607, is probe (23, 7, 23), at -72 + 23 * 6 = 66 and -24 + 7 * 6 = 18.
  const struct {
    std::size_t index;
    Float3 centre;
  } records[] = {{0, {-72, -24, -72}},
                 {1, {-66, -24, -72}},
                 {24, {-72, -18, -72}},
                 {24 * 8, {-72, -24, -66}},
                 {4607, {66, 18, 66}}};
  for (const auto& r : records) {
    // Centres are small whole multiples of 6, exact in a float, so plain equality works; the
    // radius is a fraction and gets a tolerant comparison.
    EXPECT_EQ(instances[r.index].centre, r.centre) << r.index;
    EXPECT_FLOAT_EQ(instances[r.index].radius, 0.9f) << r.index;
    EXPECT_EQ(instances[r.index].colour, (std::array<float, 4>{1, 1, 1, 0})) << r.index;
  }
}

}  // namespace
}  // namespace tavik_irradiance_probes
