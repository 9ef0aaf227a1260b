// What the wavefront tracer's host side declares in a recording graph: the
// per-pixel dispatch rule, the ray queues, the camera-ray pass and the
// accumulation resolve over several frames (restart, size change, frame limit).
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>

#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_wavefront_path_tracer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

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

class WavefrontRecordingTest : public ::testing::Test {
 protected:
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& record : graph.passes()) names.emplace_back(record.name.view());
    return names;
  }
  const rg::PassRecord& last_pass() const { return graph.passes().back(); }
  static Dispatch dispatch_of(const rg::PassRecord& record) {
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(record.kind);
    return {dispatch.x, dispatch.y, dispatch.z};
  }
  static std::string pipeline_of(const rg::PassRecord& record) {
    return std::string(std::get<rg::pass_kind::Dispatch>(record.kind).pipeline->name());
  }
  template <class T>
  static T constants_at(const rg::PassRecord& record, std::size_t slot) {
    const auto& bytes = std::get<rg::binding::Constants>(record.bindings.at(slot)).bytes;
    EXPECT_EQ(bytes.size(), sizeof(T));
    T value{};
    std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
    return value;
  }
  static WavefrontPathTracerConstants constants(std::uint32_t width, std::uint32_t height) {
    WavefrontPathTracerConstants c;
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
    rg::RenderGraph frame(std::move(store));
    const rg::RenderGraphBuffer accumulated =
        frame.create_buffer("WFPT accumulated", std::uint64_t{width} * height * 12, api::BufferCreateDesc{});
    const rg::RenderGraphTexture output =
        WavefrontPathTracer::resolve(accumulation, frame, pipelines, constants(width, height), accumulated, reset);
    EXPECT_EQ(std::tie(output.desc.width, output.desc.height), std::tie(width, height));
    EXPECT_EQ(output.name.view(), kAccumulationOutputName);
    std::vector<std::string> names;
    for (const rg::PassRecord& record : frame.passes()) {
      names.emplace_back(record.name.view());
      if (names.back() != "WFPT Resolve") continue;
      EXPECT_EQ(pipeline_of(record), "resolve#0");
      EXPECT_EQ(dispatch_of(record), per_pixel_dispatch(std::uint64_t{width} * height));
      const auto words = record.push_constants.words();
      EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.end()),
                (std::vector<std::uint32_t>{accumulation.accumulated_frames - 1, 2}))
          << "this frame's index and the samples per pixel";
      EXPECT_EQ(std::get<rg::binding::Read>(record.bindings.at(1)).handle.index, accumulated.handle.current().index);
    }
    store = std::move(frame.store());
    store.insert(accumulation.persistent_key, device.create_texture(kAccumulationOutputName, output.desc));
    return names;
  }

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
    rg::testing::TestDevice answering;
    answering.format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat, c.support);
    rg::RenderGraphPersistentStore own_store(answering);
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
  EXPECT_EQ(graph.resource_debug_name_to_index_map().size(), 7u) << "no pixel mapping for the primary queue";
  // The counter starts every frame at zero rays.
  const auto& counter = graph.resources().at(primary.queue.counter.handle.current().index);
  ASSERT_TRUE(counter.has_value());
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
  for (std::size_t slot = 0; slot < 3; ++slot) {
    const auto* written = std::get_if<rg::binding::ReadWrite>(&pass.bindings[2 + slot]);
    ASSERT_NE(written, nullptr) << slot;
    EXPECT_EQ(written->handle.index, queue_buffers[slot]->handle.current().index) << slot;
  }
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
    WavefrontAccumulation accumulation = WavefrontAccumulation::create(store);
    accumulation.frame_limit = c.frame_limit;
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      const Frame& frame = c.frames[f];
      const std::vector<std::string> passes = resolve_frame(accumulation, frame.width, frame.width / 2, frame.reset);
      EXPECT_EQ(passes, frame.passes) << "limit " << c.frame_limit << " frame " << f;
      EXPECT_EQ(accumulation.accumulated_frames, frame.index_after) << "limit " << c.frame_limit << " frame " << f;
    }
  }
}

}  // namespace
}  // namespace tavik_wavefront_path_tracer
