// What the wavefront tracer's host side declares in a recording graph: the
// per-pixel dispatch rule, the ray queues, the camera-ray pass, the tracing
// passes per sample and bounce (queues in turn, indirect dispatches, keyed
// pipelines, light-sampling groups) and the accumulation resolve over several
// frames (restart, size change, frame limit).
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_nrc/neural_radiance_cache.hpp"
#include "tavik_path_tracer/testing/key_recording_pipelines.hpp"
#include "tavik_path_tracer/tracing_bindings.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_wavefront_path_tracer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// The scene runtime's G-buffer flag, registered here as the scene runtime
// (not linked into this program) registers it.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kSceneRuntimeFlag;
TAVIK_FEATURE_TOGGLE(kSceneRuntimeFlag, "7c081c60f6b32e50", false);

// The expected x is the pixel count divided by 64, rounded up and at least 1: 65 pixels need 2
// groups, and 0 pixels still give 1. Past 65535 groups x stays at the limit and y grows: 3840 ×
// 2160 is 8294400 pixels or 129600 groups, which 65535 × 2 = 131070 covers.
TEST(WavefrontDispatch, GroupsOfSixtyFourSpillIntoYOnlyPastTheDimensionLimit) {
  const struct {
    std::uint64_t pixels;
    Dispatch expected;
  } cases[] = {
      {0, {1, 1, 1}},
      {1, {1, 1, 1}},
      {64, {1, 1, 1}},
      {65, {2, 1, 1}},
      {1920ull * 1080, {32400, 1, 1}},
      {65535ull * 64, {65535, 1, 1}},
      {65535ull * 64 + 1, {65535, 2, 1}},
      {3840ull * 2160, {65535, 2, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(per_pixel_dispatch(c.pixels), c.expected) << c.pixels;
}

// Holds two separate stores. The one in `graph` serves tests that record a single frame, while
// `store` is passed from frame to frame by resolve_frame(), so that accumulation can find its
// texture again.
class WavefrontRecordingTest : public ::testing::Test {
 protected:
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& record : graph.passes()) names.emplace_back(record.name.view());
    return names;
  }
  // At least one pass must have been recorded, because back() on an empty list is undefined.
  const rg::PassRecord& last_pass() const { return graph.passes().back(); }
  static Dispatch dispatch_of(const rg::PassRecord& record) {
    // std::get throws when the pass is not a direct dispatch, so passes with indirect arguments
    // have to be examined through get_if instead.
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(record.kind);
    return {dispatch.x, dispatch.y, dispatch.z};
  }
  static std::string pipeline_of(const rg::PassRecord& record) {
    return std::string(std::get<rg::pass_kind::Dispatch>(record.kind).pipeline->name());
  }
  // Reads the constants bound at `slot` back as a T, which must be trivially copyable and have the
  // layout the pass wrote. A slot that holds another kind of binding makes std::get throw.
  template <class T>
  static T constants_at(const rg::PassRecord& record, std::size_t slot) {
    const auto& bytes = std::get<rg::binding::Constants>(record.bindings.at(slot)).bytes;
    EXPECT_EQ(bytes.size(), sizeof(T));
    T value{};
    // A size mismatch above is reported without ending the function, so the copy is limited to the
    // smaller size; bytes that were not supplied stay zero.
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
    return value;
  }
  static WavefrontPathTracerConstants constants(std::uint32_t width, std::uint32_t height) {
    WavefrontPathTracerConstants c;
    // The frame counter, the bounces and the samples all differ, so a pass that mixes them up
    // fails the comparisons that expect 41, 3 or 2.
    c.frame_counter = 41;
    c.accumulation_width = c.render_width = width;
    c.accumulation_height = c.render_height = height;
    c.bounces = 3;
    c.samples_per_pixel = 2;
    return c;
  }
  // One frame's resolve in a graph of its own, as the application records it.
  // Execution leaves the texture in the store, where the next frame finds it.
  std::vector<std::string> resolve_frame(WavefrontAccumulation& accumulation, std::uint32_t width, std::uint32_t height,
                                         bool reset) {
    // The frame takes the store over, and the member is moved-from until it is assigned back near
    // the end. Nothing in between may use it.
    rg::RenderGraph frame(std::move(store));
    // Twelve bytes per pixel, so 64 × 32 pixels take 24576 bytes. Widening the first factor keeps
    // the whole product in 64 bits.
    const rg::RenderGraphBuffer accumulated =
        frame.create_buffer("WFPT accumulated", std::uint64_t{width} * height * 12, api::BufferCreateDesc{});
    const rg::RenderGraphTexture output =
        WavefrontPathTracer::resolve(accumulation, frame, pipelines, constants(width, height), accumulated, reset);
    EXPECT_EQ(std::tie(output.desc.width, output.desc.height), std::tie(width, height));
    EXPECT_EQ(output.name.view(), kAccumulationOutputName);
    // Stays empty for a frame past the limit, where no pass is recorded; the returned texture's
    // size and name are still checked above.
    std::vector<std::string> names;
    for (const rg::PassRecord& record : frame.passes()) {
      names.emplace_back(record.name.view());
      if (names.back() != "WFPT Resolve") continue;
      EXPECT_EQ(pipeline_of(record), "resolve#0");
      EXPECT_EQ(dispatch_of(record), per_pixel_dispatch(std::uint64_t{width} * height));
      const auto words = record.push_constants.words();
      // The count has already been raised when resolve returns, so the index pushed for this frame
      // is one less: a restarted accumulation has the count 1 and pushes {0, 2}.
      EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.end()),
                (std::vector<std::uint32_t>{accumulation.accumulated_frames - 1, 2}))
          << "this frame's index and the samples per pixel";
      EXPECT_EQ(std::get<rg::binding::Read>(record.bindings.at(1)).handle.index, accumulated.handle.current().index);
    }
    store = std::move(frame.store());
    // The graph here is recorded but not executed, so the texture is put into the store by hand.
    // It takes the description this frame asked for, which lets a later frame of another size be
    // told apart and restart.
    store.insert(accumulation.persistent_key, device.create_texture(kAccumulationOutputName, output.desc));
    return names;
  }

  // The name of the resource behind a pass's binding `slot`.
  std::string bound_name(const rg::PassRecord& record, std::size_t slot) const {
    const rg::Binding& binding = record.bindings.at(slot);
    // No resource is expected at this index, so constants and empty bindings match nothing in the
    // map and fall through to the last line.
    std::uint32_t index = ~0u;
    if (const auto* read = std::get_if<rg::binding::Read>(&binding)) index = read->handle.index;
    if (const auto* written = std::get_if<rg::binding::ReadWrite>(&binding)) index = written->handle.index;
    for (const auto& [name, at] : graph.resource_debug_name_to_index_map()) {
      // The map's names carry a size after the plain name, which is cut off here. When the suffix
      // is absent, find() gives npos and substr() keeps the whole name.
      if (at == index) return name.substr(0, name.find(" - Size: "));
    }
    return std::holds_alternative<rg::binding::Empty>(binding) ? "(empty)" : "(other)";
  }

  // The store and the graph are built from the device, so it is declared first and destroyed last.
  rg::testing::TestDevice device;
  rg::RenderGraphPersistentStore store{device};
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
};

TEST_F(WavefrontRecordingTest, ATracerNeedsStorageOfFourFloatTexelsAndTakesTheStoresNextKey) {
  using Support = api::TextureFormatSupport;
  const struct {
    Support support;
    bool made;
  } cases[] = {
      {Support::SAMPLING | Support::STORAGE, true},
      {Support::STORAGE, true},
      {Support::SAMPLING | Support::RENDER_TARGET, false},
      {Support::None, false},
  };
  for (const auto& c : cases) {
    // A device for each case, so that the support entry of one case cannot answer for another.
    rg::testing::TestDevice answering;
    answering.format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat, c.support);
    rg::RenderGraphPersistentStore own_store(answering);
    // Taking one handle reveals where the store's counter stands: if it returns key k, the tracer
    // made next must hold k + 1.
    const std::uint64_t next = own_store.allocate_persistent_handles(1).at(0).key + 1;
    const auto tracer = WavefrontPathTracer::create(answering, own_store);
    ASSERT_EQ(tracer.has_value(), c.made) << static_cast<std::uint32_t>(c.support);
    if (tracer) {
      EXPECT_EQ(tracer->persistent_key().key, next);
    } else {
      EXPECT_EQ(tracer.error(), "R32g32b32a32Sfloat does not support STORAGE");
    }
  }
}

TEST_F(WavefrontRecordingTest, QueuesDeclareTheirBuffersWithSizesFromTheDirectionForm) {
  // Both queues hold six rays. Plain directions take 12 bytes each, 72 in all, and the compressed
  // form takes 4 each, 24 in all; positions stay at 72 in both. The pixel mapping adds 4 bytes per
  // ray and exists only for the second queue.
  const PrimaryRayQueue primary{WavefrontRayQueue::with_options(graph, 6, false, false, "primary"), 3, 2};
  const WavefrontRayQueue bounce = WavefrontRayQueue::with_options(graph, 6, true, true, "indirect 1");
  const struct {
    const rg::RenderGraphBuffer* buffer;
    std::string_view name;
    std::uint64_t size;
  } cases[] = {
      {&primary.queue.directions, "WFPT ray directions primary", 72},
      {&primary.queue.positions, "WFPT ray positions primary", 72},
      {&primary.queue.counter, "WFPT ray counter primary", 4},
      {&bounce.directions, "WFPT ray directions indirect 1", 24},
      {&bounce.positions, "WFPT ray positions indirect 1", 72},
      {&bounce.counter, "WFPT ray counter indirect 1", 4},
      {&*bounce.pixel_mapping, "WFPT pixel mapping indirect 1", 24},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.buffer->name(), c.name);
    EXPECT_EQ(c.buffer->size_in_bytes(), c.size) << c.name;
    EXPECT_EQ(c.buffer->meta_data->desc,
              (api::BufferCreateDesc{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage}))
        << c.name;
  }
  EXPECT_FALSE(primary.queue.pixel_mapping.has_value());
  // Three buffers of the primary queue and four of the bounce queue make seven, so a mapping
  // declared but not returned would show up here as an eighth.
  EXPECT_EQ(graph.resource_debug_name_to_index_map().size(), 7u) << "no pixel mapping for the primary queue";
  // The counter starts every frame at zero rays.
  const auto& counter = graph.resources().at(primary.queue.counter.handle.current().index);
  ASSERT_TRUE(counter.has_value());
  // A buffer recorded together with its contents needs no clear pass before the first ray is
  // counted; the four bytes are one 32-bit zero.
  const auto* data = std::get_if<rg::BufferWithData>(&*counter);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(*data->contents, std::vector<std::byte>(4, std::byte{0}));
}

TEST_F(WavefrontRecordingTest, CameraRaysBindTheFrameCounterTheConstantsAndTheWholePrimaryQueue) {
  const PrimaryRayQueue primary{WavefrontRayQueue::with_options(graph, 1920ull * 1080, false, false, "primary"), 1920,
                                1080};
  WavefrontPathTracer::write_camera_rays(graph, pipelines, constants(1920, 1080), primary);
  ASSERT_EQ(pass_names(), std::vector<std::string>{"WFPT - Write camera rays"});
  const rg::PassRecord& pass = last_pass();
  ASSERT_EQ(pass.bindings.size(), 7u);
  EXPECT_EQ(constants_at<std::uint32_t>(pass, 0), 41u);
  EXPECT_EQ(constants_at<WavefrontPathTracerConstants>(pass, 1).bounces, 3u);
  const rg::RenderGraphBuffer* queue_buffers[] = {&primary.queue.directions, &primary.queue.positions,
                                                  &primary.queue.counter};
  // The queue starts at slot 2, after the frame counter and the constants, in the order
  // directions, positions, counter.
  for (std::size_t slot = 0; slot < 3; ++slot) {
    const auto* written = std::get_if<rg::binding::ReadWrite>(&pass.bindings[2 + slot]);
    ASSERT_NE(written, nullptr) << slot;
    EXPECT_EQ(written->handle.index, queue_buffers[slot]->handle.current().index) << slot;
  }
  // The primary queue has no pixel mapping, but its slot is still bound as empty. This keeps the
  // word for the direction form at slot 6 for either kind of queue.
  EXPECT_TRUE(std::holds_alternative<rg::binding::Empty>(pass.bindings[5]));
  EXPECT_EQ(constants_at<std::uint32_t>(pass, 6), 0u) << "uncompressed directions";
  EXPECT_EQ(pipeline_of(pass), "generate_camera_ray#0");
  EXPECT_EQ(dispatch_of(pass), (Dispatch{32400, 1, 1}));
}

TEST_F(WavefrontRecordingTest, ResolveRestartsOnResetOrANewTextureAndStopsAtTheFrameLimit) {
  const std::vector<std::string> cleared = {"Clear Texture", "WFPT Resolve"};
  const std::vector<std::string> resolved = {"WFPT Resolve"};
  const std::vector<std::string> none;
  struct Frame {
    std::uint32_t width;
    bool reset;
    std::vector<std::string> passes;
    std::uint32_t index_after;  // accumulated frames after the frame
  };
  const struct {
    std::uint32_t frame_limit;
    std::vector<Frame> frames;
  } cases[] = {
      // Without a limit every frame resolves, a reset or a new size restarts at index 0.
      {0,
       {{64, false, cleared, 1},
        {64, false, resolved, 2},
        {64, false, resolved, 3},
        {64, false, resolved, 4},
        {64, true, cleared, 1},
        {64, false, resolved, 2},
        {32, false, cleared, 1}}},
      // A limit of three resolves indices 0, 1, 2 and then leaves the texture alone until a restart.
      {3,
       {{64, false, cleared, 1},
        {64, false, resolved, 2},
        {64, false, resolved, 3},
        {64, false, none, 3},
        {64, false, none, 3},
        {64, true, cleared, 1}}},
  };
  for (const auto& c : cases) {
    // Each case begins with a new accumulation on the shared store. The second case's first frame
    // is expected to clear, although the first case has left its own texture there.
    WavefrontAccumulation accumulation = WavefrontAccumulation::create(store);
    accumulation.frame_limit = c.frame_limit;
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      const Frame& frame = c.frames[f];
      // The height is half the width, so going from 64 to 32 changes both sides: 64 × 32 becomes
      // 32 × 16.
      const std::vector<std::string> passes = resolve_frame(accumulation, frame.width, frame.width / 2, frame.reset);
      EXPECT_EQ(passes, frame.passes) << "limit " << c.frame_limit << " frame " << f;
      EXPECT_EQ(accumulation.accumulated_frames, frame.index_after) << "limit " << c.frame_limit << " frame " << f;
    }
  }
}

using tavik_path_tracer::testing::KeyRecordingPipelines;

// Records whole trace_paths() calls over a tiny world whose geometry and light bindings are
// placeholders. Only the order of passes, their bindings and their pipelines can be checked, since
// no shader runs.
class TracePathsRecordingTest : public WavefrontRecordingTest {
 protected:
  // trace() makes a tracer on this device in every call, which needs the storage support to be
  // present beforehand.
  TracePathsRecordingTest() {
    device.format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat, api::TextureFormatSupport::STORAGE);
  }
  // One `trace_paths` call over an 8 × 4 primary queue; the passes it added
  // after the camera rays.
  std::vector<const rg::PassRecord*> trace(std::uint32_t samples, std::uint32_t bounces, std::uint64_t geometry_tag = 0,
                                           std::uint64_t light_tag = 0, bool use_flags = true,
                                           std::uint32_t flags = 33) {
    caller = constants(8, 4);
    // Replaces the 2 samples and 3 bounces that constants() fills in.
    caller.samples_per_pixel = samples;
    caller.bounces = bounces;
    primary = create_primary_queue(graph, 8, 4);
    tlas = graph.create_buffer("Tlas", 64, {.usage = api::BufferUsage::AccelerationStructure});
    sky.emplace(tavik_sky::SkyResources{
        .cubemap = std::nullopt,
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants = graph.create_buffer("Sky disk constants", 40, api::BufferCreateDesc{}),
        .atmosphere_constants = std::nullopt});
    // The placeholder has to fill exactly as many slots as its geometry kind uses; one too many or
    // too few would shift every later slot that the tests address by number.
    const std::size_t geometry_slots = WorldGeometryBindings::kSlots[geometry_tag == 1 ? 1 : 0];
    const WavefrontPathTracingBindings bindings{
        .geometry = {.tag = geometry_tag,
                     .bind_to_pass = [=](rg::PassBuilder b) { return std::move(b).bind_empty_n(geometry_slots); }},
        .light_sampling = {.tag = light_tag,
                           .bind_to_pass =
                               [=, this](rg::PassBuilder b) {
                                 // Tag 0 binds the six slots of one light-sampling group and any
                                 // other tag the five slots of the other group. A real buffer is
                                 // bound rather than an empty slot, so that bound_name() can tell
                                 // the filled group from the one left empty.
                                 const std::size_t slots = light_tag == 0 ? 6 : 5;
                                 for (std::size_t i = 0; i < slots; ++i) b = std::move(b).read(sky->sky_disk_constants);
                                 return b;
                               }},
        .primary_queue = &*primary,
        .tlas = &tlas->handle,
        .mesh_bindings = {},
        .scene_bindings = {},
        .sky = &*sky,
        .constants = &caller,
        .blue_noise = nullptr,
        .hash_grid = nullptr,
        .nrc = nrc,
        .nrc_cache = nrc_cache,
    };
    // The graph may already hold passes, so the length before the call marks where the new ones
    // begin.
    const std::size_t before = graph.passes().size();
    auto tracer = WavefrontPathTracer::create(device, store);
    EXPECT_TRUE(tracer);
    result = tracer->trace_paths(graph, keyed, bindings, use_flags, flags);
    std::vector<const rg::PassRecord*> added;
    // These pointers lead into the graph's own list. They hold only until another pass is recorded
    // or the graph is replaced, so a test has to finish with them first.
    for (std::size_t i = before; i < graph.passes().size(); ++i) added.push_back(&graph.passes()[i]);
    return added;
  }
  static std::vector<std::string> names_of(const std::vector<const rg::PassRecord*>& passes) {
    std::vector<std::string> names;
    for (const rg::PassRecord* pass : passes) names.emplace_back(pass->name.view());
    return names;
  }

  // Kept as a member because the bindings point to it and a test reads it after the call, to see
  // that the tracer did not write to it.
  WavefrontPathTracerConstants caller;
  std::optional<PrimaryRayQueue> primary;
  std::optional<rg::RenderGraphBuffer> tlas;
  std::optional<tavik_sky::SkyResources> sky;
  std::optional<rg::RenderGraphBuffer> result;
  KeyRecordingPipelines keyed;
  // A neural cache's frame buffers and the cache, handed to the next `trace`.
  const tavik_nrc::NrcBindings* nrc = nullptr;
  tavik_nrc::NeuralRadianceCache* nrc_cache = nullptr;
};

TEST_F(TracePathsRecordingTest, EachSampleRunsItsBouncesAndZeroBouncesOrSamplesLeaveTheClearedBuffer) {
  const std::vector<std::string> first = {"WFPT - Init path tracer primary ray data",
                                          "WFPT - Fill Indirect Args",
                                          "WFPT - Trace Rays",
                                          "WFPT - Clear counters",
                                          "WFPT Shade Hits And Generate Bounces",
                                          "WFPT Fill Indirect Args",
                                          "WFPT Trace Shadow Rays",
                                          "WFPT - Clear counters"};
  // The later bounces of a sample run the same passes without the first one, since the primary ray
  // data is set up once per sample.
  const std::vector<std::string> later(first.begin() + 1, first.end());
  // Each list starts with the clear of the output, which runs even when nothing is traced. One
  // sample with three bounces gives 1 + 8 + 7 + 7 = 23 passes, and two samples with one bounce
  // give 1 + 8 + 8 = 17.
  const auto join = [](std::initializer_list<const std::vector<std::string>*> parts) {
    std::vector<std::string> all = {"Clear wfpt output"};
    for (const auto* part : parts) all.insert(all.end(), part->begin(), part->end());
    return all;
  };
  const struct {
    std::uint32_t samples, bounces;
    std::vector<std::string> passes;
  } cases[] = {
      {1, 3, join({&first, &later, &later})},
      {2, 1, join({&first, &first})},
      {1, 0, join({})},
      {0, 3, join({})},
  };
  for (const auto& c : cases) {
    // A new graph for each case drops the previous case's passes and buffers, so names and indices
    // start afresh.
    graph = rg::RenderGraph(rg::RenderGraphPersistentStore(device));
    EXPECT_EQ(names_of(trace(c.samples, c.bounces)), c.passes) << c.samples << " × " << c.bounces;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name(), "WFPT accumulated");
    // 8 × 4 pixels at 12 bytes are 384 bytes, also for the cases that trace nothing and return the
    // cleared buffer.
    EXPECT_EQ(result->size_in_bytes(), 8u * 4 * 12);
  }
}

TEST_F(TracePathsRecordingTest, BouncesTakeTheQueuesInTurnAndDispatchFromTheGpuCounts) {
  const std::vector<const rg::PassRecord*> passes = trace(1, 3);
  // Trace pass: structure, 8 geometry, 1 scene, constants, then the input queue.
  const struct {
    std::uint32_t bounce;
    // The output of one bounce is the input of the next. The primary queue is read only by bounce
    // 0, after which two bounce queues swap roles, so no bounce reads the queue it writes.
    std::string in, out;
  } cases[] = {{0, "primary", "indirect 1"}, {1, "indirect 1", "indirect 0"}, {2, "indirect 0", "indirect 1"}};
  std::size_t traced = 0, shaded = 0;
  for (const rg::PassRecord* pass : passes) {
    const std::string_view name = pass->name.view();
    if (name == "WFPT - Trace Rays") {
      const auto& c = cases[traced++];
      // The structure takes slot 0, geometry 1 to 8, the scene 9 and the constants 10, so the
      // queue begins at 11, with its counter at 13 and its direction form at 15.
      EXPECT_EQ(bound_name(*pass, 11), "WFPT ray directions " + c.in);
      EXPECT_EQ(bound_name(*pass, 13), "WFPT ray counter " + c.in);
      EXPECT_EQ(constants_at<std::uint32_t>(*pass, 15), c.in == "primary" ? 0u : 1u) << "compressed directions";
      EXPECT_EQ(bound_name(*pass, 17), "WFPT traced visibility buffer");
      EXPECT_EQ(constants_at<WavefrontPathTracerConstants>(*pass, 10).bounces, 3u);
      // The bounce, the material records' model, whose alpha a cut-out hit
      // is tested against (the recording's world gives none), no neural
      // material, and the ray slots of a neural material's bucket.
      const auto words = pass->push_constants.words();
      EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.end()),
                (std::vector<std::uint32_t>{c.bounce, tavik_path_tracer::kNoMaterialModel, 0, 32}));
    }
    if (name == "WFPT Shade Hits And Generate Bounces") {
      const auto& c = cases[shaded++];
      // 8 geometry, 8 mesh, 1 scene, 6 + 5 lights, 6 sky, 3 blue noise, constants, {b, s, v}, then queue I.
      EXPECT_EQ((constants_at<std::array<std::uint32_t, 3>>(*pass, 38)), (std::array<std::uint32_t, 3>{c.bounce, 0, 0}))
          << "bounce, sample, scene-runtime flag";
      EXPECT_EQ(bound_name(*pass, 39), "WFPT ray directions " + c.in);
      EXPECT_EQ(bound_name(*pass, 44), "WFPT traced visibility buffer");
      EXPECT_EQ(bound_name(*pass, 47), "WFPT ray directions " + c.out);
      EXPECT_EQ(bound_name(*pass, 50), "WFPT pixel mapping " + c.out);
      EXPECT_EQ(bound_name(*pass, 56), "WFPT accumulated");
    }
    if (name == "WFPT - Trace Rays" || name == "WFPT Shade Hits And Generate Bounces" ||
        name == "WFPT Trace Shadow Rays") {
      // The thread counts come from a buffer filled on the GPU, as the number of rays that survive
      // a bounce is not known while recording. The arguments are read from the start of that
      // buffer.
      const auto* indirect = std::get_if<rg::pass_kind::DispatchIndirect>(&pass->kind);
      ASSERT_NE(indirect, nullptr) << name;
      EXPECT_EQ(indirect->offset, 0u);
    }
    if (name == "WFPT - Fill Indirect Args") {
      // This pass comes before the trace pass of the same bounce, so `traced` has not been raised
      // yet and still selects this bounce's row.
      EXPECT_EQ(bound_name(*pass, 0), "WFPT ray counter " + cases[traced].in) << "sized from the input queue";
      EXPECT_EQ(bound_name(*pass, 1), "WFPT indirect args");
    }
    // Differs from the name above only by the missing dash: this one sizes the shadow-ray
    // dispatch, the other the tracing of the input queue.
    if (name == "WFPT Fill Indirect Args") {
      EXPECT_EQ(bound_name(*pass, 0), "WFPT shadow rays counter");
    }
  }
  // The checks in the loop run only for passes found by name, so without these counts a missing or
  // renamed pass would go unnoticed.
  EXPECT_EQ(traced, 3u);
  EXPECT_EQ(shaded, 3u);
}

TEST_F(TracePathsRecordingTest, ShadingTakesTheSceneRuntimeFlagAndTheSampleIndex) {
  // The flag is read while the passes are recorded and copied into their constants. It can be set
  // back right after the call, before the checks, and no later test sees it.
  kSceneRuntimeFlag.set(true);
  const std::vector<const rg::PassRecord*> passes = trace(2, 1);
  kSceneRuntimeFlag.set(false);
  std::vector<std::array<std::uint32_t, 3>> shading;
  for (const rg::PassRecord* pass : passes) {
    if (pass->name.view() == "WFPT Shade Hits And Generate Bounces") {
      shading.push_back(constants_at<std::array<std::uint32_t, 3>>(*pass, 38));
    }
  }
  // Two samples of one bounce give two shading passes: the bounce is 0 in both, the sample index
  // goes from 0 to 1 and the flag is 1.
  EXPECT_EQ(shading, (std::vector<std::array<std::uint32_t, 3>>{{0, 0, 1}, {0, 1, 1}}));
}

TEST_F(TracePathsRecordingTest, TracedKernelsAreKeyedByTheFlagsAndTheGeometryKind) {
  const struct {
    std::uint64_t geometry;
    bool use_flags;
    std::uint32_t flags;
    // Bit 5, worth 32, says whether the geometry is of kind 1, whatever the flags hold there.
    // Flags 33 with kind 0 lose it and give 1, flags 1 with kind 1 give 1 + 32 = 33, and with
    // flags unused the 7 is dropped and only 32 is left.
    std::optional<std::uint32_t> key;  // absent: looked up by name
  } cases[] = {
      {0, true, 33, 1},  // bit 5 of the flags gives way to the geometry kind
      {1, true, 1, 33},
      {1, false, 7, 32},  // cluster geometry is keyed even without flags
      {0, false, 7, std::nullopt},
  };
  for (const auto& c : cases) {
    graph = rg::RenderGraph(rg::RenderGraphPersistentStore(device));
    // The recorder is a member and would otherwise still hold the keys of the previous case.
    keyed.keys.clear();
    trace(1, 1, c.geometry, 0, c.use_flags, c.flags);
    std::vector<std::pair<std::string, std::uint32_t>> expected;
    // Without a key the expected list stays empty, so the last case also proves that no kernel was
    // asked for by key.
    if (c.key) {
      for (const char* name : {"trace_rays", "shading-basic", "trace_shadow_rays"}) expected.emplace_back(name, *c.key);
    }
    EXPECT_EQ(keyed.keys, expected) << c.geometry << " " << c.use_flags << " " << c.flags;
  }
}

TEST_F(TracePathsRecordingTest, TheLightSamplingTagFillsOneGroupAndReachesOnlyTheTracersCopyOfTheConstants) {
  // The tag 7 shows that any value other than 0 selects the second group, and that the value
  // itself is passed on unchanged.
  for (const std::uint64_t tag : {0ull, 1ull, 7ull}) {
    graph = rg::RenderGraph(rg::RenderGraphPersistentStore(device));
    const std::vector<const rg::PassRecord*> passes = trace(1, 1, 0, tag);
    EXPECT_EQ(caller.light_sampling, 0u) << "the caller's block is left alone";
    for (const rg::PassRecord* pass : passes) {
      if (pass->name.view() != "WFPT Shade Hits And Generate Bounces") continue;
      EXPECT_EQ(constants_at<WavefrontPathTracerConstants>(*pass, 37).light_sampling, tag);
      // Slots 17-22 the hierarchy's, 23-27 the BVH's.
      for (std::size_t slot = 17; slot < 28; ++slot) {
        // Tag 0 fills the six slots 17 to 22 and leaves 23 to 27 empty; the other tags fill just
        // those last five. Both groups keep their slots in each case, so the bindings after them
        // do not move.
        const bool filled = tag == 0 ? slot < 23 : slot >= 23;
        EXPECT_EQ(bound_name(*pass, slot), filled ? "Sky disk constants" : "(empty)")
            << "tag " << tag << " slot " << slot;
      }
    }
  }
}

// With a neural cache answering queries, each sample's bounces are followed
// by the cache's inference and the apply pass: also with bounces 0 (nothing
// was recorded, the pass still runs) and 1; a frame that only trains adds
// neither. The apply pass takes the primary queue's extent, the samples, the
// caller's bounces and frame counter, and runs one thread per pixel.
TEST_F(TracePathsRecordingTest, EachSamplesPathEndsAreAnsweredByTheCacheWhenItInfers) {
  const struct {
    tavik_nrc::NrcFrameMode mode;
    std::uint32_t samples, bounces;
    // Equals the number of samples whenever the mode infers, whatever the bounces, and 0 for a
    // frame that only trains.
    std::size_t applies;
  } cases[] = {
      {tavik_nrc::NrcFrameMode::InferenceAndTraining, 2, 3, 2},
      {tavik_nrc::NrcFrameMode::InferenceOnly, 1, 1, 1},
      {tavik_nrc::NrcFrameMode::InferenceOnly, 3, 0, 3},
      {tavik_nrc::NrcFrameMode::TrainingOnly, 2, 2, 0},
  };
  for (const auto& c : cases) {
    graph = rg::RenderGraph(rg::RenderGraphPersistentStore(device));
    // The cache is made for 8 × 4 pixels, the extent of the primary queue that trace() creates. It
    // is made on the new graph, so the graph has to be replaced first.
    auto made = tavik_nrc::NeuralRadianceCache::create(
        tavik_nrc::NrcCreateInfo::from_config(tavik_nrc_config::NrcConfig::high(), 8, 4, false, 1, 3), graph, device);
    ASSERT_TRUE(made) << made.error();
    const tavik_nrc::NrcBindings frame_buffers = made->create_frame_buffers(graph, c.mode, "tracer");
    nrc = &frame_buffers;
    nrc_cache = &*made;
    const std::vector<const rg::PassRecord*> passes = trace(c.samples, c.bounces);
    // The frame buffers and the cache are locals of this pass of the loop, so the fixture's
    // pointers are dropped before they can dangle.
    nrc = nullptr;
    nrc_cache = nullptr;
    const std::string label = std::to_string(c.samples) + " × " + std::to_string(c.bounces);

    std::size_t applies = 0;
    // Follows the order of the passes: the cache's extraction pass sets it, and a sample's first
    // pass or any shading pass clears it. An apply pass that came before its own sample's
    // inference would find it false.
    bool inferred_since_bounces = false;
    for (const rg::PassRecord* pass : passes) {
      const std::string_view name = pass->name.view();
      if (name == "NRC Extract Vertex Positions") inferred_since_bounces = true;
      if (name == "WFPT - Init path tracer primary ray data" || name == "WFPT Shade Hits And Generate Bounces")
        inferred_since_bounces = false;
      if (name != "Copy NRC output to texture") continue;
      ++applies;
      EXPECT_TRUE(inferred_since_bounces) << label << ": the cache answers this sample's queries first";
      EXPECT_EQ(pipeline_of(*pass), "nrc-wfpt-apply-nrc#0");
      EXPECT_EQ((constants_at<std::array<std::uint32_t, 5>>(*pass, 0)),
                (std::array<std::uint32_t, 5>{8, 4, c.samples, c.bounces, 41}))
          << label;
      EXPECT_EQ(dispatch_of(*pass).x, 1u);
      EXPECT_EQ(dispatch_of(*pass).y, 1u);
      // The apply pass has the tracer's output as its last binding, so the cache's answers go to
      // the same buffer that the bounces write to.
      EXPECT_EQ(bound_name(*pass, pass->bindings.size() - 1), "WFPT accumulated") << label;
    }
    // Catches what the loop cannot: a mode that infers but records no apply pass would skip every
    // check above.
    EXPECT_EQ(applies, c.applies) << label;
  }
}

}  // namespace
}  // namespace tavik_wavefront_path_tracer
