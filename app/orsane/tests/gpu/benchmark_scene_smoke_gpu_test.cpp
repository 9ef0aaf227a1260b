// The only frame tests at the benchmark scale: the test build's renderer, and
// the hybrid renderer through the frame composer as the program draws it, each
// draw one 64×36 frame of the benchmark scene the build cooked, streamed in as
// the program streams it, on lavapipe with validation on and nothing reported.
// The geometry the test renderer gathers stays within what one storage buffer
// may reach.
// Validation reports of bindless entries outside the pass that reports them
// are the synchronization checker's reading of the bindless arrays, as in the
// renderer's own tests. The main sequence's first, middle and last frames are
// then drawn at 320×180 into the build folder's previews, for a reader to look at.
// The two ray-tracing kinds then draw the same first frames at 64×36 with
// their own presets, and their shadow, reflection and cache rays are compared;
// the pipeline kind then draws a still view until its irradiance cache holds.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <ranges>
#include <set>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "benchmark_store_test.hpp"
#include "orsane_app/testing/composer_gpu_test.hpp"
#include "orsane_benchmark_camera/benchmark_sequencing.hpp"
#include "orsane_benchmark_settings/benchmark_settings.hpp"
#include "orsane_hybrid_frame/hybrid_scene_renderer.hpp"
#include "orsane_program/testing/test_renderer.hpp"
#include "orsane_program/testing/world_geometry.hpp"
#include "tavik_camera/controller.hpp"
#include "tavik_foundation/channel.hpp"
#include "tavik_render_backend_vulkan/testing/queue.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_source_root.hpp"
#include "validation_reports.hpp"

namespace orsane_program::testing {
namespace {

namespace rg = tavik_render_graph;

constexpr std::uint32_t kSmokeWidth = 64;
constexpr std::uint32_t kSmokeHeight = 36;

constexpr std::uint32_t kPreviewWidth = 320;
constexpr std::uint32_t kPreviewHeight = 180;

// Writes `height` rows of `width` RGBA8 texels, `row_bytes` apart, as an 8-bit RGBA PNG.
bool write_png(const std::filesystem::path& path, std::span<const std::byte> texels, std::uint32_t width,
               std::uint32_t height, std::size_t row_bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool written = false;
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) {
      png_write_row(png, reinterpret_cast<png_const_bytep>(texels.data() + y * row_bytes));
    }
    png_write_end(png, nullptr);
    written = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && written;
}

// The engine's camera at a sampled pose: looking along the pose's z axis, its y axis up.
tavik_camera::Camera camera_at(const tavik_camera::CameraPose& pose, float vertical_fov_radians) {
  tavik_camera::Camera camera(tavik_camera::Camera::from_description({}));
  const glm::vec3 eye = pose.translation;
  const glm::mat4 world_to_view =
      glm::lookAtLH(eye, eye + glm::vec3(pose.z_axis), glm::normalize(glm::vec3(pose.y_axis)));
  const glm::mat4 world_to_clip =
      tavik_camera::reversed_infinite_projection(glm::degrees(vertical_fov_radians),
                                                 float(kPreviewWidth) / float(kPreviewHeight), 0.1f) *
      world_to_view;
  camera.current.world_to_clip = world_to_clip;
  camera.current.clip_to_world = glm::inverse(world_to_clip);
  camera.current.position = glm::vec4(eye, 0.0f);
  return camera;
}

class BenchmarkSceneSmokeTest : public BenchmarkStoreGpuTest {
 protected:
  void TearDown() override {
    if (TAVIK_BENCHMARK_SCENE) {
      tavik_render_backend_vulkan::test_support::wait_for_idle(*device().graphics_queue());
      expect_no_validation_errors_but_unbound_descriptor_entries();
    }
    BenchmarkStoreGpuTest::TearDown();
  }
  // Free frames until the scene has streamed in and stayed so for two frames.
  void load_the_scene() {
    flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::Free));
    // What the loading screen waits for at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    int settled = 0;
    while (settled < 2 && std::chrono::steady_clock::now() < deadline) {
      frame();
      settled = content_->ready(true) ? settled + 1 : 0;
    }
    ASSERT_EQ(settled, 2) << "the benchmark scene did not load within the deadline";
    ASSERT_GT(world_mesh_instances(content_->world()).size(), 10'000U);
  }
  orsane_app::SceneContentDesc content_desc() const override { return {std::string(tavik_scene_cook::kWorldName), {}}; }
};

// Above the scene's middle, looking down at it from the south.
tavik_camera::Camera camera_over(const std::array<float, 6>& bounds) {
  tavik_camera::Camera camera(tavik_camera::Camera::from_description({}));
  const glm::vec3 low(bounds[0], bounds[1], bounds[2]), high(bounds[3], bounds[4], bounds[5]);
  const glm::vec3 middle = 0.5f * (low + high);
  const float extent = glm::length(high - low);
  const glm::vec3 eye = middle + glm::vec3(0.0f, 0.3f * extent, -0.4f * extent);
  const glm::mat4 world_to_view = glm::lookAtLH(eye, middle, glm::vec3(0.0f, 1.0f, 0.0f));
  const glm::mat4 world_to_clip =
      tavik_camera::reversed_infinite_projection(50.0f, float(kSmokeWidth) / float(kSmokeHeight), 0.1f) * world_to_view;
  camera.current.world_to_clip = world_to_clip;
  camera.current.clip_to_world = glm::inverse(world_to_clip);
  camera.current.position = glm::vec4(eye, 0.0f);
  return camera;
}

TEST_F(BenchmarkSceneSmokeTest, OneFrameOfTheTestRendererRunsUnderValidation) {
  load_the_scene();
  if (HasFatalFailure()) return;

  TestSceneRenderer renderer;
  rg::RenderGraph graph = new_graph();
  auto bindings = content_->world().render_graph_mesh_bindings(graph, false);
  ASSERT_TRUE(bindings.has_value());
  const tavik_camera::Camera camera = camera_over(content_->world().scene_bounds());
  const orsane_app::SceneRenderContext context{
      device(), shaders(), *bindings, content_->world(), camera, kSmokeWidth, kSmokeHeight, 0, 7, true};
  renderer.render(graph, context);
  ASSERT_NE(renderer.scene(), nullptr);
  const auto& mesh = renderer.scene()->mesh();
  RecordProperty("triangles drawn", std::to_string(mesh.triangle_count()));
  EXPECT_LE(std::uint64_t{mesh.positions.size()} * sizeof(tavik_reference_frame::Vec3), kGatherBudgetBytes);
  EXPECT_LE(std::uint64_t{mesh.indices.size()} * sizeof(std::uint32_t), kGatherBudgetBytes);
  ASSERT_TRUE(renderer.last_mask().has_value());
  const std::uint64_t readback = graph.enqueue_readback(std::span(&*renderer.last_mask(), 1), {});
  auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
  ASSERT_TRUE(contents.has_value());
  ASSERT_EQ(contents->buffers.size(), 1U);
  const auto bytes = contents->buffers[0]->mapped_contents();
  ASSERT_GE(bytes.size(), std::size_t{kSmokeWidth} * kSmokeHeight * 4);
  std::vector<std::uint32_t> mask(std::size_t{kSmokeWidth} * kSmokeHeight);
  std::memcpy(mask.data(), bytes.data(), mask.size() * 4);
  // The scene is in view: some rays hit it.
  EXPECT_GT(std::ranges::count(mask, 1U), 0);

  // The previews, through the main sequence's preset camera.
  const orsane_benchmark_camera::ScenePresetCameras presets(content_->scene(), *content_->streaming().asset_database());
  std::optional<orsane_benchmark_camera::PresetCamera> main;
  for (std::uint64_t i = 0; i < presets.camera_count(); ++i) {
    auto preset = presets.camera(i);
    if (preset && preset->name == orsane_benchmark_camera::kMainSequenceCamera) main = std::move(preset);
  }
  ASSERT_TRUE(main.has_value() && main->animation.has_value()) << "no main sequence with its animation";
  const std::filesystem::path previews = ORSANE_BENCHMARK_PREVIEWS;
  std::filesystem::create_directories(previews);
  const float length = main->animation->duration_seconds();
  const std::array<std::pair<const char*, float>, 3> shots{{{"first", 0.0f}, {"middle", 0.5f}, {"last", 1.0f}}};
  for (const auto& [which, at] : shots) {
    rg::RenderGraph preview = new_graph();
    auto preview_bindings = content_->world().render_graph_mesh_bindings(preview, false);
    ASSERT_TRUE(preview_bindings.has_value());
    const tavik_camera::Camera shot = camera_at(main->animation->sample(at * length), main->vertical_fov_radians);
    const orsane_app::SceneRenderContext shot_context{
        device(), shaders(), *preview_bindings, content_->world(), shot, kPreviewWidth, kPreviewHeight, 0, 7, true};
    const rg::RenderGraphTexture lit = renderer.render(preview, shot_context).color;
    const std::uint64_t shot_readback = preview.enqueue_readback({}, std::span(&lit, 1));
    auto image = run_and_read_back(rg::compile(std::move(preview)), shot_readback);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->textures.size(), 1U);
    const std::size_t row_bytes = ((kPreviewWidth * 4 + 255) / 256) * 256;
    const auto texels = image->textures[0]->mapped_contents();
    ASSERT_GE(texels.size(), row_bytes * (kPreviewHeight - 1) + kPreviewWidth * 4);
    const std::filesystem::path file = previews / fmt::format("main-sequence-{}.png", which);
    EXPECT_TRUE(write_png(file, texels, kPreviewWidth, kPreviewHeight, row_bytes)) << file;
  }
}

// The program's renderer for frames outside runs draws one frame of the loaded
// scene at 64×36 through the composer, with the world's acceleration
// structure, sky and light sampling the composer gives it.
TEST_F(BenchmarkSceneSmokeTest, OneFrameOfTheHybridRendererRunsUnderValidation) {
  output_ = orsane_app::FrameComposer::create_output(device(), kSmokeWidth, kSmokeHeight, true);
  load_the_scene();
  if (HasFatalFailure()) return;

  auto renderer = std::make_shared<orsane_hybrid_frame::HybridSceneRenderer>();
  composer_->renderers().set(std::nullopt, renderer);
  frame();
  ASSERT_NE(renderer->renderer(), nullptr) << "the composer did not draw the frame with the hybrid renderer";
  ASSERT_TRUE(renderer->last_outputs().has_value());

  rg::RenderGraph graph = new_graph();
  const rg::RenderGraphTexture imported = graph.import_texture(output_);
  const std::uint64_t readback = graph.enqueue_readback({}, std::span(&imported, 1));
  auto image = run_and_read_back(rg::compile(std::move(graph)), readback);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->textures.size(), 1U);
  const std::size_t row_bytes = ((kSmokeWidth * 4 + 255) / 256) * 256;
  const auto texels = image->textures[0]->mapped_contents();
  ASSERT_GE(texels.size(), row_bytes * (kSmokeHeight - 1) + kSmokeWidth * 4);
  // The scene is drawn, not one cleared colour.
  std::set<std::uint32_t> colours;
  for (std::uint32_t y = 0; y < kSmokeHeight; ++y) {
    for (std::uint32_t x = 0; x < kSmokeWidth; ++x) {
      std::uint32_t texel = 0;
      std::memcpy(&texel, texels.data() + y * row_bytes + x * 4, 4);
      colours.insert(texel & 0x00ffffffU);
    }
  }
  EXPECT_GT(colours.size(), 16U);
}

// What one frame's ray passes wrote, read back by name through the render
// graph's inspection link, as the inspection server reads a running frame.
struct TracedFrame {
  std::map<std::string, std::vector<std::byte>> textures;  // texel rows, padding dropped
  std::uint32_t cache_entries = 0;                         // in use after the frame
  std::uint32_t traced_entries = 0;                        // traced by the frame's diffuse cache pass
  std::uint64_t cache_rays = 0;
  std::vector<std::uint32_t> live_entries;  // in use and not expired, after each frame
};

// The shadow trace's hit mask and the reflection trace's hits: what the
// inline and the pipeline kernels write from the same code.
constexpr std::array<const char*, 3> kTracedTextures = {"Shadow Ray Hit Result Texture",
                                                        "Refl hit distance and eye-centric ray origin WS",
                                                        "Refl hit vbuffer - packed data"};
constexpr const char* kCacheAllocation = "Allocation buffer";
constexpr const char* kCacheData = "Irradiance cache data";
// The cache kernels' entry record: 128 words, the frame its diffuse rays were
// traced in at word 48 and their count at word 49.
constexpr std::size_t kCacheDataWords = 128;
constexpr std::size_t kRayFrameWord = 48;
constexpr std::size_t kRayCountWord = 49;
constexpr std::size_t kCacheDataBytes = std::size_t{0xffff} * kCacheDataWords * 4;
constexpr std::uint32_t kExpiredPlace = 0x80000000U;

std::uint32_t word_at(const std::vector<std::byte>& bytes, std::size_t word) {
  std::uint32_t value = 0;
  if ((word + 1) * 4 <= bytes.size()) std::memcpy(&value, bytes.data() + word * 4, 4);
  return value;
}

// The entries of the allocation's in-use part that did not expire this frame.
std::vector<std::uint32_t> live_entries(const std::vector<std::byte>& allocation) {
  std::vector<std::uint32_t> live;
  const std::uint32_t in_use = std::min(word_at(allocation, 0), 0xffffU);
  for (std::uint32_t place = 0; place < in_use; ++place) {
    const std::uint32_t entry = word_at(allocation, 1 + place);
    if ((entry & kExpiredPlace) == 0) live.push_back(entry);
  }
  return live;
}

std::vector<std::byte> packed_rows(const tavik_render_graph::InspectionReadbackAnswer& answer) {
  const tavik_render_graph::InspectionTextureLayout& layout = *answer.texture;
  const std::size_t row = std::size_t{layout.width} * layout.bytes_per_block;
  std::vector<std::byte> rows;
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    const std::size_t at = std::size_t{y} * layout.row_pitch;
    if (at + row > answer.contents.size()) break;
    rows.insert(rows.end(), answer.contents.begin() + at, answer.contents.begin() + at + row);
  }
  return rows;
}

class TraceFormsTest : public BenchmarkSceneSmokeTest {
 protected:
  // `frames` frames of the kind with its preset and defaults, from the
  // composer's first frame, with the cache's live entries after each, and
  // what the last one traced.
  TracedFrame trace_frames(orsane_benchmark_settings::BenchmarkKind kind, orsane_benchmark_settings::RenderMode mode,
                           int frames = kFrames) {
    orsane_core::RunSettings run;
    run.kind = kind;
    run.mode = mode;
    run.values = orsane_core::BenchmarkDefinition::for_kind(kind).defaults();
    std::vector<orsane_benchmark_settings::WindowRequest> requests;
    orsane_benchmark_settings::BenchmarkSettings::from_run(run).apply_to_toggles(requests);
    // A new composer counts its frames from zero, as a run's does, and times them as the determinism check does.
    composer_.emplace(orsane_app::FrameComposerDesc{devices_->at(0), &shaders(), content_.get(),
                                                    std::chrono::nanoseconds(16'666'667), std::nullopt, true});
    composer_->renderers().set(std::nullopt, std::make_shared<orsane_hybrid_frame::HybridSceneRenderer>());
    auto [sender, receiver] = tavik_foundation::channel<tavik_render_graph::InspectionReadbackRequest>();
    auto [reply, answers] = tavik_foundation::channel<tavik_render_graph::InspectionReadbackAnswer>();
    store_->set_link(std::make_shared<tavik_render_graph::InspectionLink>(std::move(receiver)));
    std::map<std::uint64_t, std::string> names;
    for (int f = 0; f < frames; ++f) {
      (void)sender.send(tavik_render_graph::InspectionBufferRequest{reply, kCacheAllocation, std::nullopt});
      if (f == frames - 1) {
        for (std::uint8_t i = 0; i < kTracedTextures.size(); ++i) {
          (void)sender.send(tavik_render_graph::InspectionTextureRequest{reply, kTracedTextures[i], std::nullopt, i});
        }
        (void)sender.send(tavik_render_graph::InspectionBufferRequest{reply, kCacheData, std::nullopt});
      }
      frame();
    }
    // The answers come with the next frame's execution.
    frame();
    store_->set_link(nullptr);
    TracedFrame traced;
    std::vector<std::byte> allocation;
    std::vector<std::byte> data;
    std::vector<tavik_render_graph::InspectionReadbackAnswer> received = answers.drain();
    EXPECT_EQ(received.size(), kTracedTextures.size() + 1 + std::size_t(frames))
        << "every requested resource is read back";
    // Readback numbers follow the frames, so the allocations come in frame order.
    std::ranges::sort(received, {}, &tavik_render_graph::InspectionReadbackAnswer::readback_number);
    for (tavik_render_graph::InspectionReadbackAnswer& answer : received) {
      if (answer.texture) {
        traced.textures[kTracedTextures.at(answer.texture->extra)] = packed_rows(answer);
      } else if (answer.contents.size() == kCacheDataBytes) {
        data = std::move(answer.contents);
      } else {
        allocation = std::move(answer.contents);
        traced.live_entries.push_back(static_cast<std::uint32_t>(live_entries(allocation).size()));
      }
    }
    traced.cache_entries = std::min(word_at(allocation, 0), 0xffffU);
    std::uint32_t last_frame = 0;
    const std::vector<std::uint32_t> in_use = live_entries(allocation);
    for (const std::uint32_t entry : in_use) {
      last_frame = std::max(last_frame, word_at(data, entry * kCacheDataWords + kRayFrameWord));
    }
    for (const std::uint32_t entry : in_use) {
      if (word_at(data, entry * kCacheDataWords + kRayFrameWord) != last_frame) continue;
      ++traced.traced_entries;
      traced.cache_rays += word_at(data, entry * kCacheDataWords + kRayCountWord);
    }
    return traced;
  }

  static constexpr int kFrames = 4;
};

std::size_t set_bits(const std::vector<std::byte>& bytes) {
  std::size_t bits = 0;
  for (const std::byte b : bytes) bits += static_cast<std::size_t>(std::popcount(std::to_integer<unsigned>(b)));
  return bits;
}

// Kinds 0 and 1 measure one workload through two APIs. With each kind's
// preset and defaults, from the same first frame, the benchmark scene's
// shadow and reflection rays hit the same surfaces inline as by pipeline, and
// the irradiance cache traces as many rays either way. Its entries take their
// places in the order lavapipe's threads reach the allocation, and each
// entry's directions follow its place, so the cache's counts agree within a
// tenth, not to the ray. Runs about two minutes: most of it streams the
// benchmark scene in.
TEST_F(TraceFormsTest, TheInlineAndThePipelineKindTraceTheSameRays) {
  output_ = orsane_app::FrameComposer::create_output(device(), kSmokeWidth, kSmokeHeight, true);
  load_the_scene();
  if (HasFatalFailure()) return;
  using orsane_benchmark_settings::BenchmarkKind;
  using orsane_benchmark_settings::RenderMode;
  const TracedFrame inline_kind = trace_frames(BenchmarkKind::RayTracingInline, RenderMode::Inline);
  const TracedFrame pipeline_kind = trace_frames(BenchmarkKind::RayTracingPipeline, RenderMode::Pipeline);

  for (const char* name : kTracedTextures) {
    ASSERT_TRUE(inline_kind.textures.contains(name) && pipeline_kind.textures.contains(name)) << name;
    const std::vector<std::byte>& a = inline_kind.textures.at(name);
    const std::vector<std::byte>& b = pipeline_kind.textures.at(name);
    EXPECT_FALSE(a.empty()) << name;
    EXPECT_TRUE(a == b) << name << ": " << std::ranges::mismatch(a, b).in1 - a.begin() << " equal bytes of " << a.size()
                        << "; " << set_bits(a) << " set bits inline, " << set_bits(b) << " by pipeline";
  }
  // The sun is up and the scene stands in it: some shadow rays are blocked.
  EXPECT_GT(set_bits(pipeline_kind.textures.at(kTracedTextures[0])), 0U);

  RecordProperty("cache rays inline", std::to_string(inline_kind.cache_rays));
  RecordProperty("cache rays by pipeline", std::to_string(pipeline_kind.cache_rays));
  std::cout << "cache: inline " << inline_kind.cache_entries << " entries, " << inline_kind.traced_entries
            << " traced, " << inline_kind.cache_rays << " rays; pipeline " << pipeline_kind.cache_entries
            << " entries, " << pipeline_kind.traced_entries << " traced, " << pipeline_kind.cache_rays << " rays\n";
  EXPECT_GT(pipeline_kind.cache_rays, 0U);
  EXPECT_NEAR(double(inline_kind.cache_rays), double(pipeline_kind.cache_rays), 0.1 * double(pipeline_kind.cache_rays));
}

// In a still view only the frame's consumers extend the irradiance cache: the
// diffuse GI's hits claim the cells they land in, while the cache's own rays
// only read theirs. An entry no hit votes for lives 8 frames, so the count of
// live entries rises while the cells the GI's random rays reach fill that
// window, then holds. When the cache's own rays claimed too, each frame's new
// entries sent rays that claimed further out, and the count kept rising by
// hundreds a frame. Runs about two minutes: the scene streams in, then
// lavapipe draws the frames the entries need to run out of lifetime.
TEST_F(TraceFormsTest, InAStillViewTheIrradianceCacheStopsGrowing) {
  output_ = orsane_app::FrameComposer::create_output(device(), kSmokeWidth, kSmokeHeight, true);
  load_the_scene();
  if (HasFatalFailure()) return;
  constexpr int kStillFrames = 16;
  // Placement takes two frames and the unvoted age limit eight more.
  constexpr std::size_t kSettled = 11;
  const TracedFrame still = trace_frames(orsane_benchmark_settings::BenchmarkKind::RayTracingPipeline,
                                         orsane_benchmark_settings::RenderMode::Pipeline, kStillFrames);
  ASSERT_EQ(still.live_entries.size(), std::size_t{kStillFrames});
  std::string counts;
  for (const std::uint32_t live : still.live_entries) counts += " " + std::to_string(live);
  RecordProperty("live cache entries per frame", counts);
  std::cout << "live cache entries per frame:" << counts << "\n";
  const std::uint32_t settled = still.live_entries[kSettled - 1];
  const std::uint32_t highest = *std::ranges::max_element(still.live_entries | std::views::drop(kSettled));
  EXPECT_GT(settled, 0U);
  // What the consumer's random rays reach moves the count by a few per cent.
  EXPECT_LE(highest, settled + settled / 20) << "live entries after each frame:" << counts;
}

}  // namespace
}  // namespace orsane_program::testing
