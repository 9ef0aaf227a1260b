// What ReSTIR declares in a recording graph: its passes in order with their
// kernels, permutations, slots, push words and dispatch sizes; the resources
// and their sizes; the constant record; the slots of the spatial passes and
// of shading; the empty frame of a world without its first resource; and the
// stops of broken preconditions. The kernels are checked on the GPU in
// tests/gpu.
#include "tavik_restir/restir.hpp"

#include <gtest/gtest.h>
#include <tavik_light_sampling/testing/recording_cdf.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <variant>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_restir {
namespace {

namespace api = tavik_render_backend_api;
using Features = tavik_shader_database::ShaderFeatureFlags;

// Fake pipelines named "<name>" for plain lookups and "<name>@<feature bits>" for permutations.
class FeaturePipelines final : public tavik_shader_database::ShaderPipelineSource {
 public:
  std::shared_ptr<api::Pipeline> get_pipeline(std::string_view name) const override { return named(std::string(name)); }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation(std::string_view name,
                                                                      std::uint32_t) const override {
    // Raster lookups answer with a name that equals no expected pipeline name, so a kernel fetched
    // through the wrong lookup shows up as a readable mismatch in the comparison.
    return named("unexpected raster lookup of " + std::string(name));
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_features(std::string_view name, Features features) const override {
    return named(std::string(name) + "@" + std::to_string(static_cast<std::uint32_t>(features)));
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation_and_features(std::string_view name, Features,
                                                                                   std::uint32_t) const override {
    return named("unexpected raster lookup of " + std::string(name));
  }
  Features available_features(std::string_view) const override { return Features::None; }
  Features base_features(std::string_view) const override { return Features::None; }

 private:
  static std::shared_ptr<api::Pipeline> named(std::string name) {
    return std::make_shared<rg::testing::TestPipeline>(std::move(name));
  }
};

// The toggles are globals shared by the tests of the process. Resetting on construction guards a
// test against what ran before it, and resetting on destruction keeps a change such as
// kConverge.set(true) from leaking into the next test, even when an ASSERT leaves the test body
// early.
struct ToggleReset {
  ToggleReset() { reset(); }
  ~ToggleReset() { reset(); }
  static void reset() {
    kTemporalReuse.set(true);
    kSpatialReuse.set(true);
    kConverge.set(false);
    kLastSearchFlag.set(true);
  }
};

// One slot per binding, except constant blocks: one per 4 bytes.
std::size_t slot_count(const rg::PassRecord& record) {
  std::size_t slots = 0;
  for (const rg::Binding& binding : record.bindings) {
    const auto* constants = std::get_if<rg::binding::Constants>(&binding);
    // A 16-byte constant block counts as 4. A bound virtual-texturing set therefore comes to 4 + 3
    // buffers + 27 textures = 34, the same as the 34 empty slots that stand in for an absent set.
    slots += constants != nullptr ? constants->bytes.size() / 4 : 1;
  }
  return slots;
}

// Positions here are indices into the binding list, where a constant block takes one place
// whatever its size, unlike in slot_count. Read and write bindings are accepted alike: the result
// says which resource sits in the slot, and a slot past the end throws.
std::uint32_t index_at(const rg::PassRecord& record, std::size_t slot) {
  const rg::Binding& binding = record.bindings.at(slot);
  if (const auto* read = std::get_if<rg::binding::Read>(&binding)) return read->handle.index;
  if (const auto* write = std::get_if<rg::binding::ReadWrite>(&binding)) return write->handle.index;
  // ADD_FAILURE doesn't stop the test, so a value is still needed; ~0u matches no resource index,
  // and the caller's comparison fails too.
  ADD_FAILURE() << "slot " << slot << " of " << record.name.view() << " is not a resource";
  return ~0u;
}

// Records passes into a graph on a test device and inspects the records; no test here executes the
// graph. GoogleTest builds a new fixture for each test, so graph indices and handles start afresh,
// while `inputs` holds pointers into the fixture's own members.
class RestirRecordingTest : public ::testing::Test {
 protected:
  RestirRecordingTest() { make_inputs(kWidth, kHeight); }

  static constexpr std::uint32_t kWidth = 100;
  static constexpr std::uint32_t kHeight = 50;

  rg::RenderGraphTexture texture(const char* name, std::uint32_t width, std::uint32_t height, api::TextureFormat f) {
    return graph.create_texture(
        name, rg::TextureDesc::create(rg::TextureDimension::d2(width, height), f, api::TextureUsage::SAMPLED));
  }
  rg::RenderGraphBuffer buffer(const char* name) {
    return graph.create_buffer(name, 64, {.usage = api::BufferUsage::Storage});
  }

  // May be called again to change the resolution, as the precondition test does. It replaces the
  // resources and re-points the inputs, but leaves pass counts and the light BVH pointer as they
  // were.
  void make_inputs(std::uint32_t width, std::uint32_t height) {
    // Without the clear, a second call would append behind the old textures, and the pointers to
    // elements 0 to 5 below would still name the old resolution.
    textures_.clear();
    // The order matters: the inputs below pick these textures by position. Their addresses are
    // taken after the loop because push_back may move the elements.
    for (const char* name : {"Visibility buffer indices", "Depth Target", "shading normal", "velocity",
                             "Reprojection helper texture", "G-buffer texture coordinates"}) {
      textures_.push_back(texture(name, width, height, api::TextureFormat::R32Uint));
    }
    world_.emplace(buffer("world"));
    scene_.emplace(buffer("scene"));
    tlas_.emplace(graph.create_buffer("Tlas", 64, {.usage = api::BufferUsage::AccelerationStructure}));
    hierarchy_.emplace(tavik_light_sampling::testing::recording_cdf([this](const char* name) { return buffer(name); }));
    // A world of kind 0 binds eight slots; the tests of kind 1 use seven.
    inputs.world_bindings = RtWorldBindings{.variant = 0, .first_resource_present = true, .bind_to_pass = world(8)};
    inputs.light_sampling_buffers = &*hierarchy_;
    inputs.scene_bindings = [this](rg::PassBuilder p) { return std::move(p).read(*scene_); };
    // mesh_ has no MeshSlots, so binding it yields eight empty slots and the later slots keep
    // their positions.
    inputs.mesh_bindings = &mesh_;
    inputs.acceleration_structure = &tlas_->handle;
    inputs.reference_texture = &textures_[0];
    inputs.input_texture_a = &textures_[1];
    inputs.input_texture_b = &textures_[2];
    inputs.input_texture_c = &textures_[3];
    inputs.temporal_input = &textures_[4];
    inputs.tex_coords = &textures_[5];
    inputs.seed = 0x1234567u;
  }
  // Reads the same buffer `slots` times, since the tests check how many slots the world takes, not
  // what is in them. The step captures `this` and looks up world_ when a pass is built, so it
  // follows a later make_inputs but must not outlive the fixture.
  BindingStep world(int slots) {
    return [this, slots](rg::PassBuilder p) {
      for (int i = 0; i < slots; ++i) p = std::move(p).read(*world_);
      return p;
    };
  }

  const rg::PassRecord& pass(std::size_t i) const { return graph.passes().at(i); }
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& record : graph.passes()) names.emplace_back(record.name.view());
    return names;
  }
  static std::string pipeline_of(const rg::PassRecord& record) {
    // std::get throws when the pass is not a dispatch, for example a clear, so the tests compare
    // the pass names before they read pipelines by index.
    return std::string(std::get<rg::pass_kind::Dispatch>(record.kind).pipeline->name());
  }
  static std::array<std::uint32_t, 3> groups_of(const rg::PassRecord& record) {
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(record.kind);
    return {dispatch.x, dispatch.y, dispatch.z};
  }
  static std::vector<std::uint32_t> push_of(const rg::PassRecord& record) {
    const auto words = record.push_constants.words();
    return {words.begin(), words.end()};
  }
  // The graph indices of the resources named `name`, in creation order.
  std::vector<std::uint32_t> indices_named(std::string_view name) const {
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i < graph.resources().size(); ++i) {
      const auto& entry = graph.resources()[i];
      // Empty entries are skipped but still counted by `i`, which keeps the results usable as
      // graph indices.
      if (!entry) continue;
      std::visit(
          [&](const auto& e) {
            // Resource kinds without a `name` member drop out at compile time; without this test
            // the generic visitor would not compile for them.
            if constexpr (requires { e.name; }) {
              if (e.name.view() == name) indices.push_back(i);
            }
          },
          *entry);
    }
    return indices;
  }
  // Looks at transient buffers and returns the first match. A buffer created with data, such as
  // the constant record, is not found this way. A missing name gives nullopt, which equals no
  // size, so the comparison fails instead of crashing.
  std::optional<std::uint64_t> buffer_size(std::string_view name) const {
    for (const auto& entry : graph.resources()) {
      const auto* b = entry ? std::get_if<rg::TransientBuffer>(&*entry) : nullptr;
      if (b != nullptr && b->name.view() == name) return b->size_in_bytes;
    }
    return std::nullopt;
  }
  // Describes the first transient texture of that name; later ones with the same name are not
  // looked at.
  std::optional<api::TextureCreateDesc> texture_desc(std::string_view name) const {
    for (const auto& entry : graph.resources()) {
      const auto* t = entry ? std::get_if<rg::TransientTexture>(&*entry) : nullptr;
      if (t != nullptr && t->name.view() == name) return t->desc;
    }
    return std::nullopt;
  }

  // Members are built in declaration order: the toggles are reset before anything else, and the
  // device must come before the graph, whose persistent store is constructed from it.
  ToggleReset toggles;
  rg::testing::TestDevice device;
  FeaturePipelines pipelines;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  RestirInputs inputs;
  tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings mesh_;
  std::optional<tavik_light_sampling::CdfHierarchy> hierarchy_;

 private:
  std::vector<rg::RenderGraphTexture> textures_;
  std::optional<rg::RenderGraphBuffer> world_, scene_, tlas_;
};

TEST(RestirToggles, FourBooleanTogglesAreRegisteredWithTheirRetailValues) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"ef8b92b2042cfc59", "bool", "true"},
      {"917142db6a6eb412", "bool", "true"},
      {"fd7f83e1399f5c16", "bool", "false"},
      {"dca7e65706ff9628", "bool", "true"},
  };
  // The helper returns text, empty when the registrations match, so a failure prints the
  // differences.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

// Each case gives the temporal slot z, the number of the search, and the slots it reads and
// writes. Only search 0 depends on z; after it, odd searches go 3→2 and even ones 2→3. An odd
// number of searches therefore leaves its result in slot 3, an even number in slot 2.
TEST(RestirRecords, TheSpatialSearchSlotsAlternateFromTheTemporalSlot) {
  const struct {
    std::uint32_t z, pass;
    SearchSlots expected;
  } cases[] = {{0, 0, {0, 3}}, {1, 0, {1, 3}}, {0, 1, {3, 2}}, {1, 2, {2, 3}}, {0, 3, {3, 2}}};
  for (const auto& c : cases) EXPECT_EQ(spatial_search_slots(c.z, c.pass), c.expected) << c.z << " " << c.pass;
  // Traced with the shifts 13, 17 and 5: 1 becomes 8193, stays 8193 because the right shift gives
  // 0, then 8193 xor 262176 = 270369.
  EXPECT_EQ(xorshift32(1), 270369u);
}

TEST_F(RestirRecordingTest, ItsNineHandlesAreConsecutiveAndItsStateStartsAtZero) {
  // Taking one handle just before construction gives the base: if keys are handed out in sequence,
  // Restir's first one is this key plus 1. Reservoirs come first, then light samples, then the
  // converge handle.
  const rg::RenderGraphPersistentHandle before = graph.store().allocate_persistent_handles(1).front();
  const Restir restir(graph.store(), kRendererLightBagCount, kRendererLightsPerBag);
  std::vector<std::uint64_t> keys;
  for (const auto& h : restir.reservoir_handles()) keys.push_back(h.key);
  for (const auto& h : restir.light_sample_handles()) keys.push_back(h.key);
  keys.push_back(restir.converge_handle().key);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], before.key + 1 + i) << i;
  EXPECT_EQ(restir.parity(), 0u);
  EXPECT_EQ(restir.converge_frames(), 0u);
}

TEST_F(RestirRecordingTest, EachBrokenPreconditionStopsWithItsMessage) {
  // EXPECT_DEATH runs its statement in a child process, so the stop does not end this test, and
  // whatever the child records never reaches this graph. The same objects can serve the next case.
  EXPECT_DEATH(Restir(graph.store(), 0, 1024), "Number of lightbags cannot be 0\\.");
  EXPECT_DEATH(Restir(graph.store(), 256, 0), "Lights per light bag cannot be 0\\.");
  Restir restir(graph.store(), 4, 4);
  inputs.pass_count = 0;
  EXPECT_DEATH(restir.run(graph, pipelines, inputs), "At least one ReSTIR pass is required\\.");
  // Each broken input is repaired before the next one is broken, so that a single precondition
  // fails at a time and the message is unambiguous.
  inputs.pass_count = 1;
  inputs.spatial_pass_count = 0;
  EXPECT_DEATH(restir.run(graph, pipelines, inputs),
               "When spatial reuse is enabled, number of spatial passes must be bigger than 0\\.");
  inputs.spatial_pass_count = 1;
  // A zero width is enough to trigger the stop; the height stays valid.
  make_inputs(0, 16);
  EXPECT_DEATH(restir.run(graph, pipelines, inputs), "Resolution cannot be 0\\.");
  EXPECT_TRUE(graph.passes().empty());
}

TEST_F(RestirRecordingTest, TwoPassesOfThreeSpatialSearchesRecordTheFixedChain) {
  Restir restir(graph.store(), kRendererLightBagCount, kRendererLightsPerBag);
  inputs.pass_count = 2;
  inputs.spatial_pass_count = 3;
  inputs.material_model = 1;
  const rg::RenderGraphTexture output = restir.run(graph, pipelines, inputs);

  // Indices used below: 0 clears the output, 1 fills the light bags, 2 to 5 clear the reservoirs,
  // 6 to 12 are the first ReSTIR pass and 13 to 19 the second. The bags are generated once and
  // serve both passes.
  std::vector<std::string> expected{"Clear Texture", "Generate Light Bags", "Clear Texture",
                                    "Clear Texture", "Clear Texture",       "Clear Texture"};
  for (int k = 0; k < 2; ++k) {
    for (const char* name : {"Primary Sampling", "Temporal Reuse", "ReSTIR Spatial Search", "ReSTIR Spatial Search",
                             "ReSTIR Spatial Search", "ReSTIR Spatial Reuse", "ReSTIR Shading"}) {
      expected.emplace_back(name);
    }
  }
  // Fatal on a mismatch, because everything after it addresses passes by fixed index.
  ASSERT_EQ(pass_names(), expected);

  // Every clear writes its own texture: the output first, then each new reservoir texture.
  const std::vector<std::uint32_t> reservoirs = indices_named("Reservoir Texture");
  ASSERT_EQ(reservoirs.size(), 4u);
  // Clears carry their target in the pass kind, not in the bindings, hence no index_at here.
  const auto cleared = [&](std::size_t i) { return std::get<rg::pass_kind::ClearTexture>(pass(i).kind).texture.index; };
  EXPECT_EQ(cleared(0), output.handle.index());
  for (std::size_t slot = 0; slot < 4; ++slot) EXPECT_EQ(cleared(2 + slot), reservoirs[slot]) << slot;

  // Kernels, permutations, slot counts and groups (100 × 50 pixels, 262,144 bag entries).
  const struct {
    std::size_t pass;
    const char* pipeline;
    std::size_t slots;
    std::array<std::uint32_t, 3> groups;
  } rows[] = {
      {1, "generate_lightbags@0", 25, {1024, 1, 1}},
      {6, "primary_sampling@1", 26, {25, 7, 1}},
      {7, "temporal_reuse@0", 34 + kVirtualTextureBindingWords, {4, 50, 1}},
      {8, "spatial_search@1", 27, {13, 7, 1}},
      {11, "spatial_reuse", 6, {13, 7, 1}},
      {12, "restir-shading@0", 31 + kVirtualTextureBindingWords, {13, 7, 1}},
  };
  // Group counts round up. For 100 × 50 pixels, 13 × 7 fits tiles of 8 × 8 (12.5 and 6.25 rounded
  // up), 25 × 7 fits 4 × 8, and 4 × 50 fits 32 × 1. The bags need 262,144 / 1024 = 256 entries per
  // group. A pipeline name without "@" means the kernel was fetched by the plain lookup.
  for (const auto& row : rows) {
    EXPECT_EQ(pipeline_of(pass(row.pass)), row.pipeline) << row.pass;
    EXPECT_EQ(slot_count(pass(row.pass)), row.slots) << row.pipeline;
    EXPECT_EQ(groups_of(pass(row.pass)), row.groups) << row.pipeline;
  }

  // The two kernels that shade read the texture coordinates, then the virtual-texturing set (absent here: empty
  // slots), and take the material model as a push word.
  for (const std::size_t shading : {7u, 12u}) {
    const auto& bindings = pass(shading).bindings;
    // Each empty slot is a binding of its own, so counting back by the number of words lands on
    // the texture coordinates just before the set.
    EXPECT_EQ(index_at(pass(shading), bindings.size() - 1 - kVirtualTextureBindingWords),
              inputs.tex_coords->handle.index())
        << shading;
    EXPECT_TRUE(std::all_of(bindings.end() - kVirtualTextureBindingWords, bindings.end(), [](const auto& binding) {
      return std::holds_alternative<rg::binding::Empty>(binding);
    })) << shading;
  }

  // The random stream continues across both ReSTIR passes; only the third search carries the last-search word.
  std::uint32_t state = inputs.seed;
  // Advances the state and returns the new value, so the calls below must follow the recording
  // order exactly. The bags take the seed itself; the first primary sampling takes the first value
  // derived from it.
  const auto next = [&] { return state = xorshift32(state); };
  EXPECT_EQ(push_of(pass(1)), std::vector<std::uint32_t>{inputs.seed});
  // One ReSTIR pass draws six words here: primary sampling, temporal reuse, three searches and
  // spatial reuse. Shading draws none, so the second pass starts with the seventh word.
  for (std::size_t first : {6u, 13u}) {
    EXPECT_EQ(push_of(pass(first)), std::vector<std::uint32_t>{next()});
    EXPECT_EQ(push_of(pass(first + 1)), (std::vector<std::uint32_t>{next(), inputs.material_model}));
    for (std::uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(push_of(pass(first + 2 + i)), (std::vector<std::uint32_t>{next(), i == 2 ? 1u : 0u})) << i;
    }
    EXPECT_EQ(push_of(pass(first + 5)), std::vector<std::uint32_t>{next()});
    EXPECT_EQ(push_of(pass(first + 6)), std::vector<std::uint32_t>{inputs.material_model});
  }

  // Slots: temporal writes Z = 0 and reads P = 1; searches 0→3, 3→2, 2→3; reuse and shading read 3.
  EXPECT_EQ(index_at(pass(7), 25), reservoirs[1]);
  EXPECT_EQ(index_at(pass(7), 27), reservoirs[0]);
  const std::array<std::array<std::uint32_t, 2>, 3> searches{{{0, 3}, {3, 2}, {2, 3}}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(index_at(pass(8 + i), 22), reservoirs[searches[i][0]]) << i;
    EXPECT_EQ(index_at(pass(8 + i), 23), reservoirs[searches[i][1]]) << i;
  }
  // The third search wrote slot 3, so spatial reuse takes its input from there; slot 0 is the
  // temporal slot of this frame.
  EXPECT_EQ(index_at(pass(11), 1), reservoirs[3]);
  EXPECT_EQ(index_at(pass(11), 2), reservoirs[0]);
  EXPECT_EQ(index_at(pass(12), 24), reservoirs[1]);
  EXPECT_EQ(index_at(pass(12), 26), reservoirs[3]);
  // The parity moved once for the whole run; a flip for each of the two ReSTIR passes would have
  // brought it back to 0.
  EXPECT_EQ(restir.parity(), 1u);

  // Resources and sizes: the bags of the renderer's configuration, one set of transients per ReSTIR pass.
  EXPECT_EQ(buffer_size("ReSTIR Light Bags"), 11'534'336u);
  // 20 bytes per pixel, 100,000 in total; the temporal indices below take 4 bytes per pixel.
  EXPECT_EQ(buffer_size("Light Sample Buffer"), 100u * 50 * 20);
  EXPECT_EQ(buffer_size("ReSTIR: Primary Light Sample Buffer"), 100u * 50 * 20);
  EXPECT_EQ(buffer_size("ReSTIR temporal indices"), 100u * 50 * 4);
  EXPECT_EQ(indices_named("Light Sample Buffer").size(), 4u);
  EXPECT_EQ(indices_named("ReSTIR: Primary Reservoirs").size(), 2u);
  EXPECT_EQ(indices_named("ReSTIR temporal indices").size(), 2u);
  const std::map<std::string_view, api::TextureFormat> formats{
      {"ReSTIR output", api::TextureFormat::R11g11b10Ufloat},
      {"Reservoir Texture", api::TextureFormat::R32g32Uint},
      {"ReSTIR: Primary Reservoirs", api::TextureFormat::R32g32Uint}};
  for (const auto& [name, format] : formats) {
    const auto desc = texture_desc(name);
    ASSERT_TRUE(desc) << name;
    EXPECT_EQ(desc->format, format) << name;
    EXPECT_EQ(desc->width, kWidth) << name;
    EXPECT_EQ(desc->height, kHeight) << name;
    EXPECT_EQ(desc->usage, api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED) << name;
  }
}

TEST_F(RestirRecordingTest, TheConstantRecordCopiesTheFrameAndCountsTheEstimates) {
  // Each matrix gets its own range of values (0, 100 and 200 upwards), so a wrong word reveals
  // which matrix ended up in its place.
  for (std::size_t i = 0; i < 16; ++i) {
    inputs.camera_matrix_a[i] = static_cast<float>(i);
    inputs.camera_matrix_b[i] = static_cast<float>(100 + i);
    inputs.previous_camera_matrix[i] = static_cast<float>(200 + i);
  }
  inputs.camera_position = {1, 2, 3};
  inputs.previous_camera_direction = {0, 0, 1};
  inputs.camera_record[8] = 77;
  inputs.previous_camera_record[0] = 88;
  inputs.pass_count = 3;
  kTemporalReuse.set(false);
  Restir restir(graph.store(), 5, 7);
  (void)restir.run(graph, pipelines, inputs);

  const std::vector<std::uint32_t> found = indices_named("ReSTIR constants");
  // A single record serves all three ReSTIR passes.
  ASSERT_EQ(found.size(), 1u);
  const auto& data = std::get<rg::BufferWithData>(*graph.resources()[found[0]]);
  EXPECT_EQ(data.desc.location, api::MemoryLocation::CpuToGpu);
  ASSERT_EQ(data.contents->size(), 344u);
  std::array<std::uint32_t, 86> words{};
  // Copied into words because the contents are raw bytes; 86 words × 4 = 344 bytes, the size
  // asserted above.
  std::memcpy(words.data(), data.contents->data(), 344);
  const auto f = [&](std::size_t word) { return std::bit_cast<float>(words[word]); };
  // Checked by word: matrix A from 0, matrix B from 16, the camera position at 32 to 34, the
  // camera record from 38, the previous matrix from 47, the previous direction ending at 68, and
  // the previous record from 69. Moving a field shifts every later word.
  EXPECT_EQ(f(0), 0.0f);
  EXPECT_EQ(f(15), 15.0f);
  EXPECT_EQ(f(16), 100.0f);
  EXPECT_EQ(f(32), 1.0f);
  EXPECT_EQ(f(34), 3.0f);
  EXPECT_EQ(words[38 + 8], 77u);
  EXPECT_EQ(f(47), 200.0f);
  EXPECT_EQ(f(68), 1.0f);
  EXPECT_EQ(words[69], 88u);
  // Starts at word 78: width, height, bag count, lights per bag, then the number of estimates.
  // With temporal reuse off and one spatial search, that is (1 + 0 + 1) × 3 passes = 6.
  const std::array<std::uint32_t, 8> tail{100, 50, 5, 7, (1 + 0 + 1) * 3, 1, 0, 1};
  for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(words[78 + i], tail[i]) << "word " << 78 + i;
}

TEST_F(RestirRecordingTest, WithoutReuseTheCopyTakesNoRandomWordAndShadingReadsSlotTwo) {
  kTemporalReuse.set(false);
  kSpatialReuse.set(false);
  // Zero searches are accepted here because the precondition on their number applies only while
  // spatial reuse is enabled.
  inputs.spatial_pass_count = 0;
  inputs.pass_count = 2;
  Restir restir(graph.store(), 4, 4);
  (void)restir.run(graph, pipelines, inputs);
  const std::vector<std::string> expected{"Clear Texture",    "Generate Light Bags",    "Clear Texture",
                                          "Clear Texture",    "Clear Texture",          "Clear Texture",
                                          "Primary Sampling", "ReSTIR Copy Reservoirs", "ReSTIR Shading",
                                          "Primary Sampling", "ReSTIR Copy Reservoirs", "ReSTIR Shading"};
  ASSERT_EQ(pass_names(), expected);
  EXPECT_EQ(pipeline_of(pass(7)), "copy_reservoirs");
  // 7 × 4 groups fit tiles of 16 × 16: 100 / 16 = 6.25 and 50 / 16 = 3.125, both rounded up.
  EXPECT_EQ(groups_of(pass(7)), (std::array<std::uint32_t, 3>{7, 4, 1}));
  EXPECT_TRUE(push_of(pass(7)).empty());
  EXPECT_EQ(push_of(pass(6)), std::vector<std::uint32_t>{xorshift32(inputs.seed)});
  // The copy consumed nothing from the random stream, so the second primary sampling gets the
  // second word, directly after the first one's.
  EXPECT_EQ(push_of(pass(9)), std::vector<std::uint32_t>{xorshift32(xorshift32(inputs.seed))});
  const std::vector<std::uint32_t> reservoirs = indices_named("Reservoir Texture");
  EXPECT_EQ(index_at(pass(7), 3), reservoirs[0]);
  EXPECT_EQ(index_at(pass(8), 26), reservoirs[2]);
}

TEST_F(RestirRecordingTest, WorldKindOneSelectsPermutationsThirtyTwoAndThirtyThree) {
  // The first resource is missing here as well, yet the full chain is recorded: for kind 1 its
  // absence does not lead to the empty frame that kind 0 gets.
  inputs.world_bindings = RtWorldBindings{.variant = 1, .first_resource_present = false, .bind_to_pass = world(7)};
  Restir restir(graph.store(), 4, 4);
  (void)restir.run(graph, pipelines, inputs);
  // Kind 1 adds 32 to the feature bits each kernel has for kind 0: 0 becomes 32, and 1 becomes 33
  // for primary sampling and spatial search.
  EXPECT_EQ(pipeline_of(pass(1)), "generate_lightbags@32");
  EXPECT_EQ(pipeline_of(pass(6)), "primary_sampling@33");
  EXPECT_EQ(pipeline_of(pass(7)), "temporal_reuse@32");
  EXPECT_EQ(pipeline_of(pass(8)), "spatial_search@33");
  EXPECT_EQ(pipeline_of(pass(10)), "restir-shading@32");
  // One less than the 26 slots of kind 0, because this world binds seven slots instead of eight.
  EXPECT_EQ(slot_count(pass(6)), 25u);
}

TEST_F(RestirRecordingTest, BagsFromTheLightBvhBindItsFiveSlotsInPlaceOfTheCdfsAndUseItsKernel) {
  tavik_light_sampling::LightBvh bvh{.nodes = buffer("bvh nodes"),
                                     .hash_table = buffer("bvh hash table"),
                                     .lights = buffer("bvh lights"),
                                     .stable_ids = buffer("bvh stable ids"),
                                     .hash_capacity = 12};
  for (const std::uint32_t variant : {0u, 1u}) {
    SCOPED_TRACE(variant);
    inputs.world_bindings =
        RtWorldBindings{.variant = variant, .first_resource_present = true, .bind_to_pass = world(8 - variant)};
    inputs.light_sampling_buffers = nullptr;
    inputs.light_bvh = &bvh;
    Restir restir(graph.store(), 4, 4);
    // Both rounds record into the same graph, so passes are addressed relative to the count before
    // the run: the output's clear comes first, the bags second.
    const std::size_t before = graph.passes().size();
    (void)restir.run(graph, pipelines, inputs);
    const rg::PassRecord& bags = pass(before + 1);
    ASSERT_EQ(bags.name.view(), kGenerateLightBagsPass);
    EXPECT_EQ(pipeline_of(bags), "generate_lightbags_light_bvh@" + std::to_string(variant * 32));
    // World, mesh and scene slots, then lights, stable ids, nodes, hash table, capacity, constants, bags.
    const std::size_t first = bags.bindings.size() - 7;
    EXPECT_EQ(index_at(bags, first), bvh.lights.handle.index());
    EXPECT_EQ(index_at(bags, first + 1), bvh.stable_ids.handle.index());
    EXPECT_EQ(index_at(bags, first + 2), bvh.nodes.handle.index());
    EXPECT_EQ(index_at(bags, first + 3), bvh.hash_table.handle.index());
    const auto* capacity = std::get_if<rg::binding::Constants>(&bags.bindings.at(first + 4));
    ASSERT_NE(capacity, nullptr);
    ASSERT_EQ(capacity->bytes.size(), 4u);
    std::uint32_t word = 0;
    std::memcpy(&word, capacity->bytes.data(), 4);
    EXPECT_EQ(word, 12u);
    // Every run adds its own constant record to the shared graph; the last one belongs to this
    // run.
    EXPECT_EQ(index_at(bags, first + 5), indices_named("ReSTIR constants").back());
  }
  // One light structure, never both or neither.
  inputs.light_sampling_buffers = &*hierarchy_;
  Restir restir(graph.store(), 4, 4);
  EXPECT_DEATH(restir.run(graph, pipelines, inputs), "ReSTIR needs one light structure");
  inputs.light_sampling_buffers = nullptr;
  inputs.light_bvh = nullptr;
  EXPECT_DEATH(restir.run(graph, pipelines, inputs), "ReSTIR needs one light structure");
}

TEST_F(RestirRecordingTest, AWorldWithoutItsFirstResourceGetsTheClearedOutputAlone) {
  inputs.world_bindings.first_resource_present = false;
  // With this flag off, the clear expected below comes from the converge toggle alone.
  inputs.clear_output = false;
  kConverge.set(true);
  Restir restir(graph.store(), 4, 4);
  const rg::RenderGraphTexture output = restir.run(graph, pipelines, inputs);
  ASSERT_EQ(pass_names(), std::vector<std::string>{"Clear Texture"});
  EXPECT_EQ(std::get<rg::pass_kind::ClearTexture>(pass(0).kind).texture.index, output.handle.index());
  // No reservoirs were written, so the parity must not advance; otherwise the next full frame
  // would read its history from the wrong slot.
  EXPECT_EQ(restir.parity(), 0u);
  inputs.clear_output = false;
  kConverge.set(false);
  (void)restir.run(graph, pipelines, inputs);
  // Still the one pass of the first run: the graph keeps its records, and the second run added
  // none.
  EXPECT_EQ(graph.passes().size(), 1u) << "neither a clear nor a converge pass without either flag";
}

}  // namespace
}  // namespace tavik_restir
