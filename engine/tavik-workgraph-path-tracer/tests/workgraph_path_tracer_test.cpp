// What the work-graph path tracer declares in a recording graph, on a device
// whose capability record reports work graphs: the refusals at creation, the
// passes of a frame by samples and bounces, the resources and constants they
// bind, the work-graph dispatches with their backing memory, the ping-pong of
// the path buffers, the restart and sample-limit rules over several frames,
// and the render-size bounds.
#include "tavik_workgraph_path_tracer/workgraph_path_tracer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"
#include "tavik_water_api/testing/scoped_transmittance.hpp"
#include "tavik_water_api/toggles.hpp"
#include "tavik_workgraph_path_tracer/testing/work_graph_pipelines.hpp"

namespace tavik_workgraph_path_tracer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// Each AddressedBuffer reports this address, so an address computed from a buffer shows its
// offset: the launch-record check expects 0x7010, which is 16 bytes in.
constexpr std::uint64_t kIndirectAddress = 0x7000;
using testing::kBackingBytes;

// A buffer at a device address of its own, so the launch-record address is visible.
class AddressedBuffer final : public api::Buffer {
 public:
  AddressedBuffer(std::string name, std::uint64_t size, api::BufferCreateDesc desc)
      : name_(std::move(name)), size_(size), desc_(desc) {}
  std::string debug_text() const override { return "AddressedBuffer " + name_; }
  api::RenderResourceHandle render_handle() const override { return {}; }
  std::string_view name() const override { return name_; }
  void set_readback_sync_point(const std::shared_ptr<api::Fence>&) override {}
  std::optional<std::span<const std::byte>> readback_contents() const override { return std::nullopt; }
  std::optional<std::span<const std::byte>> readback_contents_unchecked() const override { return std::nullopt; }
  void set_debug_name(std::string_view) override {}
  api::BufferCreateDesc desc() const override { return desc_; }
  std::uint64_t size_in_bytes() const override { return size_; }
  std::span<std::byte> mapped_contents() override { return {}; }
  std::span<std::byte> mapped_contents_unchecked() override { return {}; }
  std::uint64_t gpu_va() const override { return kIndirectAddress; }

 private:
  std::string name_;
  std::uint64_t size_;
  api::BufferCreateDesc desc_;
};

// The fake capability record: work graphs as asked, and four-float storage as asked.
class WorkGraphDevice final : public rg::testing::TestDevice {
 public:
  // The two arguments land in separate places, the capability record and the inherited format
  // table, so a creation case can withhold either requirement without the other.
  WorkGraphDevice(bool work_graphs, api::TextureFormatSupport support) {
    caps.supports_work_graphs = work_graphs;
    format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat, support);
  }
  const api::DeviceCapabilities& capabilities() const override { return caps; }
  // The name is noted before the buffer is made, which lets a test prove that a refused device was
  // asked for nothing. Size and description are kept as given so that they can be compared later.
  std::shared_ptr<api::Buffer> create_buffer(std::string_view name, std::uint64_t size,
                                             const api::BufferCreateDesc& desc) override {
    created_buffers.emplace_back(name);
    return std::make_shared<AddressedBuffer>(std::string(name), size, desc);
  }
  api::DeviceCapabilities caps;
};

// Slots of a path pass, in order: structure, 8 geometry, 8 mesh, 1 scene, 6
// light hierarchy, 6 sky, 3 blue noise, 22 hash grid, 4 water words, counter,
// input paths, output paths, radiance, training indices, constants.
constexpr std::size_t kMeshSlot = 9;
// The offsets are running sums of the group sizes listed above: the structure and two groups of 8
// put the scene at 1 + 8 + 8 = 17. A group that changes size moves each constant after it.
constexpr std::size_t kSceneSlot = 17;
constexpr std::size_t kLightSlot = 18;
constexpr std::size_t kSkySlot = 24;
constexpr std::size_t kBlueNoiseSlot = 30;
constexpr std::size_t kHashGridSlot = 33;
constexpr std::size_t kWaterSlot = 55;
// 1 + 8 + 8 + 1 + 6 + 6 + 3 + 22 + 4 = 59. The tests reach the path buffers, the radiance and the
// training indices as this slot plus 1 to 4.
constexpr std::size_t kCounterSlot = 59;
// Constants come last, so a pass with classic geometry has 65 bindings. Cluster geometry takes one
// slot fewer, so these offsets fit classic geometry alone.
constexpr std::size_t kConstantsSlot = 64;

// Each trace replaces the graph, while the tracer and the store carry over, so successive traces
// act as successive frames. A test that needs a fresh sample count resets the tracer between its
// cases.
class WorkGraphRecordingTest : public ::testing::Test {
 protected:
  struct Frame {
    std::uint32_t width = 16, height = 8, spp = 1, bounces = 3;
    // Carries two facts: a value means that the cache is bound, and the number is the bounce count
    // the cache asks for.
    std::optional<std::uint32_t> cache_bounces{};  // a bound hash-grid cache
    // Also the index into the table of slot counts per geometry kind, so it has to be one of the
    // tags WorldGeometryBindings defines.
    std::uint64_t geometry_tag = tavik_path_tracer::WorldGeometryBindings::kClassic;
    bool reset = false;
    bool light_sampling = true;
  };

  // One frame's `trace_paths` in a graph of its own, as the application
  // records it; execution would leave the texture in the store, where the
  // next frame finds it.
  void trace(const Frame& f) {
    // The store moves into the new graph. Until it is moved back below, the member is in a
    // moved-from state, so the code in between has to go through graph->store().
    graph.emplace(std::move(store));
    // Made on the first trace and kept for later ones. The sample limit is handed over here alone,
    // so a test that changes it must reset the tracer first. A failed assertion leaves this
    // function, not the calling test.
    if (!tracer) {
      auto made = WorkGraphPathTracer::create(device, graph->store());
      ASSERT_TRUE(made) << made.error();
      tracer.emplace(std::move(*made));
      tracer->set_sample_limit(limit);
    }
    tlas = graph->create_buffer("Tlas", 64, {.usage = api::BufferUsage::AccelerationStructure});
    marker = graph->create_buffer("Marker", 4, api::BufferCreateDesc{});
    // The disk constants are the one sky resource given a buffer, so the layout test can recognise
    // the start of the sky's slots by that buffer's name.
    sky.emplace(tavik_sky::SkyResources{.cubemap = std::nullopt,
                                        .transmittance_lut = std::nullopt,
                                        .sky_view_lut = std::nullopt,
                                        .aerial_perspective_lut = std::nullopt,
                                        .sky_disk_constants = graph->create_buffer("Sky disk", 40, {}),
                                        .atmosphere_constants = std::nullopt});
    // Stands in for a group of real bindings by reading the marker buffer once per slot, so a test
    // can see where a group starts and ends. The count is captured by value because the returned
    // function runs after this call has ended, and the builder is moved through each read.
    const auto marks = [this](std::size_t slots) {
      return [this, slots](rg::PassBuilder b) {
        for (std::size_t i = 0; i < slots; ++i) b = std::move(b).read(*marker);
        return b;
      };
    };
    WorkGraphPathTracingBindings bindings;
    bindings.geometry = {.tag = f.geometry_tag,
                         .bind_to_pass = marks(tavik_path_tracer::WorldGeometryBindings::kSlots[f.geometry_tag])};
    bindings.tlas = &tlas->handle;
    bindings.mesh_bindings = marks(8);
    bindings.scene_bindings = marks(1);
    // When left unset, the tracer must still fill the six light slots with empty bindings, or the
    // sky and all slots after it would shift.
    if (f.light_sampling) bindings.light_sampling = marks(6);
    bindings.sky = &*sky;
    if (f.cache_bounces) bindings.hash_grid = WorkGraphHashGridBindings{marks(22), *f.cache_bounces};
    bindings.constants.width = f.width;
    bindings.constants.height = f.height;
    bindings.constants.samples_per_pixel = f.spp;
    bindings.constants.bounces = f.bounces;
    bindings.constants.frame_counter = 77;
    bindings.constants.cache_fraction = 0.1f;
    // Kept for the layout test, which compares the block bound in each path pass with this copy
    // byte by byte.
    constants = bindings.constants;
    // Cleared before recording, so that afterwards the list holds the lookups of this frame alone.
    shaders.lookups.clear();
    output = tracer->trace_paths(*graph, shaders, bindings, f.reset);
    // The graph stays in place after giving up its store, so the helpers below can still read its
    // passes and resources until the next trace.
    store = std::move(graph->store());
    // Must come after the store is back. The texture takes this frame's description, so a
    // following frame of another width finds one of the old size and has to restart its
    // accumulation.
    store.insert(tracer->persistent_handle(), device.create_texture(kAccumulationOutputName, output->desc));
  }

  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& pass : graph->passes()) names.emplace_back(pass.name.view());
    return names;
  }
  // The pointers lead into the current graph's records and dangle once the next trace replaces
  // that graph. Matches keep their recording order, which the tests use as sample order.
  std::vector<const rg::PassRecord*> passes_named(std::string_view name) const {
    std::vector<const rg::PassRecord*> found;
    for (const rg::PassRecord& pass : graph->passes()) {
      if (pass.name.view() == name) found.push_back(&pass);
    }
    return found;
  }
  // Throws on an index out of range or an empty entry, which fails the test at once instead of
  // giving a misleading name.
  std::string resource_name(std::uint32_t index) const {
    return rg::display_name(graph->resources().at(index).value());
  }
  // Bindings of all kinds go through one visitor that asks at compile time whether the kind has a
  // handle. Kinds without one, such as constants, give a dash, which the tests also read as an
  // empty slot.
  std::string bound_name(const rg::PassRecord& pass, std::size_t slot) const {
    return std::visit(
        [this](const auto& b) -> std::string {
          if constexpr (requires { b.handle; }) {
            return resource_name(b.handle.index);
          } else {
            return "-";
          }
        },
        pass.bindings.at(slot));
  }
  // Uses the same compile-time question for pass kinds: a kind without a pipeline gives a dash.
  static std::string pipeline_of(const rg::PassRecord& pass) {
    return std::visit(
        [](const auto& kind) -> std::string {
          if constexpr (requires { kind.pipeline; }) {
            return std::string(kind.pipeline->name());
          } else {
            return "-";
          }
        },
        pass.kind);
  }
  // T must be trivially copyable and laid out like the shader's block. A binding of another kind
  // throws. A size mismatch only records a failure and carries on, so the copy is bounded by the
  // smaller size and the rest of the value stays zero.
  template <class T>
  static T constants_at(const rg::PassRecord& pass, std::size_t slot) {
    const auto& bytes = std::get<rg::binding::Constants>(pass.bindings.at(slot)).bytes;
    EXPECT_EQ(bytes.size(), sizeof(T));
    T value{};
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
    return value;
  }
  static std::vector<std::uint32_t> pushed(const rg::PassRecord& pass) {
    const auto words = pass.push_constants.words();
    return {words.begin(), words.end()};
  }
  // The samples each resolve of the frame was told were already accumulated.
  std::vector<std::uint32_t> resolved_from() const {
    // Stays empty when the frame records no resolve, which is how a test recognises a frame
    // skipped at the sample limit.
    std::vector<std::uint32_t> from;
    for (const rg::PassRecord* pass : passes_named(kResolvePassName)) from.push_back(pushed(*pass).at(0));
    return from;
  }

  // Declared first because the store is built from it: members are initialised in this order and
  // destroyed in reverse, so the device outlives the rest.
  WorkGraphDevice device{true, api::TextureFormatSupport::STORAGE | api::TextureFormatSupport::SAMPLING};
  rg::RenderGraphPersistentStore store{device};
  std::optional<rg::RenderGraph> graph;
  std::optional<WorkGraphPathTracer> tracer;
  // Zero means no limit: the accumulation test runs six frames with it and each one still adds a
  // sample.
  std::uint32_t limit = 0;
  std::optional<rg::RenderGraphBuffer> tlas, marker;
  std::optional<tavik_sky::SkyResources> sky;
  std::optional<rg::RenderGraphTexture> output;
  WorkGraphPathTracerConstants constants;
  testing::WorkGraphPipelines shaders;
};

TEST(WorkGraphPathTracerCreation, ATracerNeedsWorkGraphsAndStorageOfFourFloatTexels) {
  using Support = api::TextureFormatSupport;
  // The last case lacks both requirements and expects the format's message, which fixes the order
  // of the checks: storage support first, then work graphs.
  const struct {
    bool work_graphs;
    Support support;
    std::optional<std::string> error;
  } cases[] = {
      {true, Support::SAMPLING | Support::STORAGE, std::nullopt},
      {false, Support::SAMPLING | Support::STORAGE, "Device does not support workgraphs!"},
      {true, Support::SAMPLING | Support::RENDER_TARGET, "R32g32b32a32Sfloat does not support STORAGE"},
      {false, Support::SAMPLING, "R32g32b32a32Sfloat does not support STORAGE"},
  };
  for (const auto& c : cases) {
    WorkGraphDevice device(c.work_graphs, c.support);
    rg::RenderGraphPersistentStore store(device);
    // Taking one handle reveals where the store's keys stand. The tracer must then claim the very
    // next key, so this has to happen before create.
    const std::uint64_t next = store.allocate_persistent_handles(1).at(0).key + 1;
    const auto tracer = WorkGraphPathTracer::create(device, store);
    ASSERT_EQ(tracer.has_value(), !c.error) << c.work_graphs;
    if (!tracer) {
      EXPECT_EQ(tracer.error(), *c.error);
      EXPECT_TRUE(device.created_buffers.empty()) << "nothing is made for a refused device";
      continue;
    }
    EXPECT_EQ(tracer->persistent_handle().key, next);
    EXPECT_EQ(tracer->accumulated_samples(), 0u);
    EXPECT_EQ(tracer->sample_limit(), 0u);
    const api::Buffer& args = *tracer->indirect_args();
    EXPECT_EQ(args.name(), "Wg indirect args");
    EXPECT_EQ(args.size_in_bytes(), 28u);
    EXPECT_EQ(args.desc(), (api::BufferCreateDesc{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage}));
  }
}

TEST_F(WorkGraphRecordingTest, AFramesPassesFollowItsSamplesAndBounces) {
  const std::string fill = std::string(kFillBounceArgsPassName);
  const std::string path = std::string(kPathPassName);
  // Builds the expected list: three passes per frame, then three per sample and two per bounce of
  // each sample. Three samples of one bounce give 3 + 3 × (3 + 2) = 18 names.
  const auto frame_of = [&](std::uint32_t spp, std::uint32_t bounces) {
    std::vector<std::string> names{"Clear work graph accumulation buffer", "Clear path counter", "Fill workgraph desc"};
    for (std::uint32_t s = 0; s < spp; ++s) {
      names.insert(names.end(), {"Fill path tracing records", path + " generate_paths"});
      for (std::uint32_t b = 0; b < bounces; ++b) names.insert(names.end(), {fill, path + " process_bounce"});
      names.emplace_back("Resolve workgraph pt results");
    }
    return names;
  };
  const struct {
    std::uint32_t spp, bounces;
    std::optional<std::uint32_t> cache_bounces;
    // The larger of the frame's own bounce count and the cache's: 3 against 5 traces 5, and 7
    // against 5 stays at 7.
    std::uint32_t traced_bounces;
  } cases[] = {
      {1, 3, std::nullopt, 3},
      {1, 0, std::nullopt, 0},
      {3, 1, std::nullopt, 1},
      {1, 3, 5, 5},  // a cache that wants more bounces gets them
      {1, 7, 5, 7},
  };
  for (const auto& c : cases) {
    // Without a new tracer the frames would accumulate on top of each other, and the sample count
    // checked at the end of the loop would exceed the case's own.
    tracer.reset();
    trace({.spp = c.spp, .bounces = c.bounces, .cache_bounces = c.cache_bounces});
    std::vector<std::string> names;
    for (const rg::PassRecord& pass : graph->passes()) {
      const std::string name(pass.name.view());
      // Making paths and processing a bounce share one pass name, so the pipeline's name is added
      // to tell them apart.
      names.push_back(name == path ? name + " " + pipeline_of(pass) : name);
    }
    EXPECT_EQ(names, frame_of(c.spp, c.traced_bounces))
        << c.spp << " spp, " << c.bounces << " bounces, cache " << c.cache_bounces.value_or(0);
    EXPECT_EQ(tracer->accumulated_samples(), c.spp);
  }
}

TEST_F(WorkGraphRecordingTest, TheFramesResourcesAndSmallPassesHaveTheirSizesConstantsAndDispatches) {
  trace({.width = 161, .height = 90, .spp = 2, .bounces = 1});
  // 14,490 pixels. Each path output buffer takes 48 bytes per pixel, 695,520 in all, and the
  // radiance takes 16 bytes per pixel, 231,840 in all.
  const std::uint64_t n = 161 * 90;
  std::map<std::string, std::uint64_t> sizes;
  // Entries can be empty or hold other kinds of resource, and both are skipped. The name filter
  // includes the space, so the WorkGraph backing buffer does not enter the map.
  for (const auto& entry : graph->resources()) {
    if (const auto* buffer = entry ? std::get_if<rg::TransientBuffer>(&*entry) : nullptr) {
      if (buffer->name.view().starts_with("Work graph")) {
        sizes[std::string(buffer->name.view())] = buffer->size_in_bytes;
        EXPECT_EQ(buffer->desc, (api::BufferCreateDesc{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage}));
      }
    }
  }
  EXPECT_EQ(sizes, (std::map<std::string, std::uint64_t>{{"Work graph path output 0", 48 * n},
                                                         {"Work graph path output 1", 48 * n},
                                                         {"Work graph path counter", 8},
                                                         {"Work graph path output", 16 * n}}));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->name.view(), "Work graph accumulation output");
  EXPECT_EQ(std::tie(output->desc.width, output->desc.height, output->desc.mip_levels), std::make_tuple(161u, 90u, 1u));
  EXPECT_EQ(output->desc.format,
            api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat));
  EXPECT_EQ(output->desc.usage, api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);

  const auto clears =
      std::vector{passes_named(kClearRadiancePassName).at(0), passes_named(kClearCounterPassName).at(0)};
  const std::vector<std::string> cleared{"Work graph path output", "Work graph path counter"};
  for (std::size_t i = 0; i < clears.size(); ++i) {
    const auto& clear = std::get<rg::pass_kind::ClearBuffer>(clears[i]->kind);
    EXPECT_EQ(resource_name(clear.buffer.index), cleared[i]);
    EXPECT_EQ(clear.value, 0u);
  }

  const rg::PassRecord& desc = *passes_named(kFillDescPassName).at(0);
  EXPECT_EQ(bound_name(desc, 0), "Wg indirect args (imported)");
  // The shader gets the address of the record inside the same buffer it writes. At 16 bytes in, 12
  // of the buffer's 28 bytes remain for it.
  EXPECT_EQ(constants_at<std::uint64_t>(desc, 1), kIndirectAddress + 16);
  EXPECT_EQ(pipeline_of(desc), "prepare_wg_records");

  // Mirrors a constant block of two 32-bit words. The resolve check below reuses it for the size
  // in pixels, so the fields are tiles in one place and pixels in the other.
  struct Tiles {
    std::uint32_t x, y;
  };
  const auto records = passes_named(kFillRecordsPassName);
  ASSERT_EQ(records.size(), 2u);
  for (std::uint32_t s = 0; s < 2; ++s) {
    EXPECT_EQ(bound_name(*records[s], 0), "Wg indirect args (imported)");
    const auto tiles = constants_at<Tiles>(*records[s], 1);
    // 161 / 8 = 20.125 becomes 21 and 90 / 8 = 11.25 becomes 12. Rounding down would leave the
    // right and bottom edges without paths.
    EXPECT_EQ(std::tie(tiles.x, tiles.y), std::make_tuple(21u, 12u)) << "8 × 8 tiles, rounded up";
    EXPECT_EQ(pushed(*records[s]), std::vector<std::uint32_t>{s}) << "the sample index";
    EXPECT_EQ(pipeline_of(*records[s]), "prepare_wg_indirect_args");
  }
  const rg::PassRecord& bounce = *passes_named(kFillBounceArgsPassName).at(0);
  EXPECT_EQ(
      (std::vector<std::string>{bound_name(bounce, 0), bound_name(bounce, 1), bound_name(bounce, 2)}),
      (std::vector<std::string>{"Wg indirect args (imported)", "Work graph path counter", "Work graph path output"}));
  EXPECT_EQ(pipeline_of(bounce), "prepare_wg_bounce_indirect_args");

  const auto resolves = passes_named(kResolvePassName);
  ASSERT_EQ(resolves.size(), 2u);
  for (std::uint32_t s = 0; s < 2; ++s) {
    const rg::PassRecord& resolve = *resolves[s];
    EXPECT_EQ(bound_name(resolve, 0), "Work graph path output");
    EXPECT_EQ(bound_name(resolve, 1), "Work graph accumulation output");
    EXPECT_TRUE(std::holds_alternative<rg::binding::ReadWrite>(resolve.bindings.at(1)));
    const auto size = constants_at<Tiles>(resolve, 2);
    EXPECT_EQ(std::tie(size.x, size.y), std::make_tuple(161u, 90u));
    // The tracer is new here, so the samples already in equal the loop index: the first resolve
    // pushes 0 and 1, the second 1 and 1.
    EXPECT_EQ(pushed(resolve), (std::vector<std::uint32_t>{s, 1u})) << "samples already in, then 1";
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(resolve.kind);
    // The resolve covers the image in the same 21 × 12 groups of 8 × 8 pixels as the path records.
    EXPECT_EQ(std::tie(dispatch.x, dispatch.y, dispatch.z), std::make_tuple(21u, 12u, 1u));
  }
  for (const rg::PassRecord& pass : graph->passes()) {
    // Clears and path passes are of other kinds and drop out here, which leaves the small passes
    // that prepare arguments. Each of them needs a single group.
    if (const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&pass.kind);
        dispatch != nullptr && pass.name.view() != kResolvePassName) {
      EXPECT_EQ(std::tie(dispatch->x, dispatch->y, dispatch->z), std::make_tuple(1u, 1u, 1u)) << pass.name.view();
    }
  }
}

TEST_F(WorkGraphRecordingTest, APathPassBindsItsFixedLayoutAndLaunchesTheWorkGraphFromTheIndirectBuffer) {
  const struct {
    bool light_sampling;
    // The second case asks for one bounce while its cache wants two, so it records three path
    // passes, and the checks below run on each of them.
    std::optional<std::uint32_t> cache_bounces;
  } cases[] = {{true, std::nullopt}, {false, 2}};
  for (const auto& c : cases) {
    trace({.spp = 1, .bounces = 1, .cache_bounces = c.cache_bounces, .light_sampling = c.light_sampling});
    const std::string label =
        "lights " + std::to_string(c.light_sampling) + ", cache " + std::to_string(c.cache_bounces.has_value());
    for (const rg::PassRecord* pass : passes_named(kPathPassName)) {
      // An assertion rather than an expectation, because the slot lookups below would throw on a
      // shorter list.
      ASSERT_EQ(pass->bindings.size(), kConstantsSlot + 1) << label;
      EXPECT_EQ(bound_name(*pass, 0), "Tlas") << label;
      // Slots 1 to 17 hold the geometry, the mesh and the scene, all bound through the marker.
      for (std::size_t slot = 1; slot < kLightSlot; ++slot) EXPECT_EQ(bound_name(*pass, slot), "Marker") << slot;
      EXPECT_EQ(bound_name(*pass, kMeshSlot), "Marker");
      EXPECT_EQ(bound_name(*pass, kSceneSlot), "Marker");
      for (std::size_t slot = kLightSlot; slot < kSkySlot; ++slot) {
        EXPECT_EQ(bound_name(*pass, slot), c.light_sampling ? "Marker" : "-") << label << " light slot " << slot;
      }
      EXPECT_EQ(bound_name(*pass, kSkySlot), "Sky disk") << label << ": the sky's slots follow the lights'";
      // No blue-noise textures are passed in, yet their three slots must be present, or the hash
      // grid would start too early.
      for (std::size_t slot = kBlueNoiseSlot; slot < kHashGridSlot; ++slot) EXPECT_EQ(bound_name(*pass, slot), "-");
      for (std::size_t slot = kHashGridSlot; slot < kWaterSlot; ++slot) {
        EXPECT_EQ(bound_name(*pass, slot), c.cache_bounces ? "Marker" : "-") << label << " cache slot " << slot;
      }
      EXPECT_EQ(bound_name(*pass, kCounterSlot), "Work graph path counter");
      EXPECT_TRUE(std::holds_alternative<rg::binding::ReadWrite>(pass->bindings.at(kCounterSlot)));
      // The input paths are the one read-only binding among the five. The counter, the output
      // paths, the radiance and the training indices are all written by the pass.
      EXPECT_TRUE(std::holds_alternative<rg::binding::Read>(pass->bindings.at(kCounterSlot + 1)));
      for (std::size_t slot = kCounterSlot + 2; slot < kConstantsSlot; ++slot) {
        EXPECT_TRUE(std::holds_alternative<rg::binding::ReadWrite>(pass->bindings.at(slot))) << slot;
      }
      EXPECT_EQ(bound_name(*pass, kCounterSlot + 3), "Work graph path output");
      EXPECT_EQ(bound_name(*pass, kCounterSlot + 4), "Work graph training path indices");
      // The block reaches the shader unchanged even where the cache raises the number of recorded
      // bounces: in the second case it still says 1 bounce while two are traced.
      const auto bound = constants_at<WorkGraphPathTracerConstants>(*pass, kConstantsSlot);
      EXPECT_EQ(std::memcmp(&bound, &constants, sizeof constants), 0) << label << ": the caller's block";

      // get_if gives null for another kind of pass, so the assertion after it reports a wrong
      // dispatch with its label instead of throwing.
      const auto* launch = std::get_if<rg::pass_kind::DispatchGraphIndirect>(&pass->kind);
      ASSERT_NE(launch, nullptr) << label;
      EXPECT_EQ(resource_name(launch->args.index), "Wg indirect args (imported)");
      const auto& backing = std::get<rg::TransientBuffer>(graph->resources().at(launch->backing_buffer.index).value());
      EXPECT_EQ(backing.name.view(), "WorkGraph backing buffer");
      EXPECT_EQ(backing.size_in_bytes, kBackingBytes) << "the pipeline's largest memory requirement";
    }
  }
}

// Every path pass of a frame (two samples of two bounces) pushes the water's
// transmittance colour, then the distance it holds at, as the other tracers do.
TEST_F(WorkGraphRecordingTest, TheWaterWordsAreTheWatersTransmittanceColourThenItsDistance) {
  // A named object, so it lives until the end of the test and covers the recording below. A
  // temporary would be gone before the trace.
  const tavik_water_api::testing::ScopedTransmittance water({0.25f, 0.5f, 0.75f}, 2.5f);
  trace({.spp = 2, .bounces = 2});
  const std::vector<const rg::PassRecord*> passes = passes_named(kPathPassName);
  ASSERT_EQ(passes.size(), 6u) << "per sample, one pass to make paths and one per bounce";
  // All four values are exact in binary floating point, so they can be compared for equality
  // without a tolerance.
  const float expected[] = {0.25f, 0.5f, 0.75f, 2.5f};
  for (const rg::PassRecord* pass : passes) {
    for (std::size_t i = 0; i < 4; ++i) {
      // Each word has a constant binding of its own, four bytes long, so the index moves by slot
      // and not by offset inside a block.
      EXPECT_EQ(constants_at<float>(*pass, kWaterSlot + i), expected[i]) << "water word " << i;
    }
  }
}

TEST_F(WorkGraphRecordingTest, PathBuffersSwapEveryBounceAndKeepTheirRolesIntoTheNextSample) {
  // (input, output) of each path pass; the first sample starts from output 1.
  using Roles = std::vector<std::pair<std::string, std::string>>;
  const std::string p0 = "Work graph path output 0", p1 = "Work graph path output 1";
  // With two samples of one bounce, the first sample writes output 0 and its bounce reads that and
  // writes output 1. The second sample keeps those roles, and its bounce swaps them back. With no
  // bounces nothing swaps, so both samples have equal roles.
  const struct {
    std::uint32_t spp, bounces;
    Roles roles;
  } cases[] = {
      {2, 1, {{p1, p0}, {p0, p1}, {p0, p1}, {p1, p0}}},
      {2, 0, {{p1, p0}, {p1, p0}}},
      {1, 3, {{p1, p0}, {p0, p1}, {p1, p0}, {p0, p1}}},
  };
  for (const auto& c : cases) {
    trace({.spp = c.spp, .bounces = c.bounces});
    Roles roles;
    for (const rg::PassRecord* pass : passes_named(kPathPassName)) {
      // Slot 60 is the buffer a pass reads and slot 61 the one it writes. A bounce works only if
      // its input is the previous pass's output.
      roles.emplace_back(bound_name(*pass, kCounterSlot + 1), bound_name(*pass, kCounterSlot + 2));
    }
    EXPECT_EQ(roles, c.roles) << c.spp << " spp, " << c.bounces << " bounces";
  }
}

TEST_F(WorkGraphRecordingTest, PathPipelinesAreKeyedByTheGeometryKindAlone) {
  const struct {
    std::uint64_t tag;
    std::optional<std::uint32_t> key;
  } cases[] = {{tavik_path_tracer::WorldGeometryBindings::kClassic, std::nullopt},
               {tavik_path_tracer::WorldGeometryBindings::kCluster, 32}};
  for (const auto& c : cases) {
    trace({.spp = 1, .bounces = 1, .geometry_tag = c.tag});
    std::vector<std::pair<std::string, std::optional<std::uint32_t>>> path_lookups;
    // The recorder also sees the lookups of the small passes, so these are filtered out. What
    // remains must be exactly one lookup per path pipeline, the generating one first.
    for (const auto& lookup : shaders.lookups) {
      if (lookup.first == kGeneratePathsPipeline || lookup.first == kProcessBouncePipeline)
        path_lookups.push_back(lookup);
    }
    EXPECT_EQ(path_lookups, (decltype(path_lookups){{"generate_paths", c.key}, {"process_bounce", c.key}}))
        << "tag " << c.tag;
    // Here the geometry group itself is one slot shorter for clusters, which makes 64 bindings
    // instead of 65.
    EXPECT_EQ(passes_named(kPathPassName).at(0)->bindings.size(), c.tag == 0 ? kConstantsSlot + 1 : kConstantsSlot)
        << "the geometry's own slot count";
  }
}

TEST_F(WorkGraphRecordingTest, AccumulationRestartsOnResetAndNewSizesAndStopsAtTheSampleLimit) {
  // Each step: the frame, then the samples its resolves start from (empty:
  // only the clears are recorded and the stored texture comes back).
  struct Step {
    Frame frame;
    std::vector<std::uint32_t> resolved_from;
  };
  // In the first case four frames fill the limit of 4 and the next two add nothing. The reset
  // lifts the stop, since the count starts again at 0. The last step comes with 2 samples in,
  // below the limit, so its restart at 0 can only stem from the new width.
  const struct {
    std::uint32_t limit;
    std::vector<Step> steps;
  } cases[] = {
      {4,
       {{{}, {0}},
        {{}, {1}},
        {{}, {2}},
        {{}, {3}},
        {{}, {}},
        {{}, {}},
        {{.reset = true}, {0}},
        {{}, {1}},
        {{.width = 24}, {0}}}},
      {0, {{{}, {0}}, {{}, {1}}, {{}, {2}}, {{}, {3}}, {{}, {4}}, {{}, {5}}}},
      // A frame that starts below the limit runs all its samples.
      {4, {{{.spp = 3}, {0, 1, 2}}, {{.spp = 3}, {3, 4, 5}}, {{.spp = 3}, {}}}},
  };
  for (const auto& c : cases) {
    // Needed for the new limit to take effect as well as for the count to start at zero, since
    // trace applies the limit when it makes a tracer.
    tracer.reset();
    limit = c.limit;
    std::size_t index = 0;
    for (const Step& step : c.steps) {
      trace(step.frame);
      const std::string label = "limit " + std::to_string(c.limit) + ", frame " + std::to_string(index++);
      EXPECT_EQ(resolved_from(), step.resolved_from) << label;
      for (const rg::PassRecord* pass : passes_named(kPathPassName)) {
        EXPECT_EQ(pushed(*pass).size(), 1u) << label;
      }
      if (step.resolved_from.empty()) {
        EXPECT_EQ(pass_names(),
                  (std::vector<std::string>{"Clear work graph accumulation buffer", "Clear path counter"}))
            << label;
        // The skipped frame must still return a usable output, at the size of the frames that
        // filled it.
        EXPECT_EQ(output->desc.width, step.frame.width) << label << ": the stored texture";
      } else {
        const auto paths = passes_named(kPathPassName);
        ASSERT_FALSE(paths.empty()) << label;
        // The first path pass and the first resolve must be told the same sample number, even when
        // the frame continues an earlier accumulation.
        EXPECT_EQ(pushed(*paths.front()).at(0), step.resolved_from.front()) << label;
        // Each resolve adds one sample, so the count ends one above the last starting value: a
        // frame that resolves from 3, 4 and 5 leaves 6, even with a limit of 4.
        EXPECT_EQ(tracer->accumulated_samples(), step.resolved_from.back() + 1) << label;
      }
    }
  }
}

TEST_F(WorkGraphRecordingTest, RenderSizesUpTo3840By2160TraceAndOneMorePixelStops) {
  // The largest size that is accepted. It divides evenly into 8 × 8 tiles, 3840 / 8 = 480 and 2160
  // / 8 = 270, and leaving out bounces keeps the graph small.
  trace({.width = 3840, .height = 2160, .spp = 1, .bounces = 0});
  EXPECT_EQ(resolved_from(), std::vector<std::uint32_t>{0});
  const auto& dispatch = std::get<rg::pass_kind::Dispatch>(passes_named(kResolvePassName).at(0)->kind);
  EXPECT_EQ(std::tie(dispatch.x, dispatch.y), std::make_tuple(480u, 270u));
  // In this style the child process starts the test binary anew and runs this test again up to the
  // death statement, so the trace above runs there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so the store it moves away and the graph it replaces
  // leave this process's fixture as it was. Each call exceeds one bound by a single pixel, so the
  // message shows which check stopped it.
  EXPECT_DEATH(trace({.width = 3841, .height = 2160}), "MAX_GRAPH_WIDTH");
  EXPECT_DEATH(trace({.width = 3840, .height = 2161}), "MAX_GRAPH_HEIGHT");
}

}  // namespace
}  // namespace tavik_workgraph_path_tracer
