// The CPU cost of the engine's frame: declaring, compiling and recording the
// reference frame's render graph (visibility, G-buffer, lighting, hit mask,
// debug composer, present blit) against recording the same passes by hand on
// the back end with objects made once. Both record into a command buffer that
// is then submitted and waited for outside the measured time; "ratio" is the
// graph's time over the hand-written loop's, measured in the same iterations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tavik_reference_frame/reference_frame.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/command_encoders.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_backend_vulkan/instance.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace rf = tavik_reference_frame;
namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;
using Clock = std::chrono::steady_clock;

// Both recordings share this size: the hand-written textures and declare_frame take the same two
// constants, so a change here moves both sides of the ratio together.
constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;

// Returns the first device the instance offers, or null when there is none, which the caller must
// check. Creating the directory throws on failure, since no error code is passed.
std::shared_ptr<api::Device> open_device() {
  const auto cache = std::filesystem::current_path() / "bench-mesa-shader-cache";
  std::filesystem::create_directories(cache);
  ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
  // The cache variable is set before the instance exists, because the driver reads it from the
  // environment when it sets up its shader cache. No present platform is asked for, so the frame's
  // back buffer is an ordinary texture.
  auto devices = tavik_render_backend_vulkan::create_instance("reference-frame-bench", {0, 1, 0}, {},
                                                              tavik_render_backend_vulkan::PresentPlatform::None);
  return devices.empty() ? nullptr : devices.front();
}

std::shared_ptr<api::Texture> texture(api::Device& device, const char* name, const rg::TextureDesc& desc) {
  return device.create_texture(name, desc.to_create_desc());
}

// The frame recorded straight on the back end: every object made once.
class HandWrittenFrame {
 public:
  // Makes everything that lives longer than one frame, outside any timed span. The scene is kept
  // by reference, so it must outlive this object.
  HandWrittenFrame(api::Device& device, tavik_shader_database::AheadOfTimeShaderDatabase& shaders,
                   const rf::FrameScene& scene)
      : scene_(scene) {
    const auto extent = rg::TextureDimension::d2(kWidth, kHeight);
    visibility_ = texture(device, "visibility", rg::TextureDesc::simple(extent, api::TextureFormat::R32Uint));
    depth_ = texture(device, "depth", rg::TextureDesc::depth(extent, api::TextureFormat::D32Float));
    // The order matters twice: it is the order of the render targets in the G-buffer pass, and the
    // lighting dispatch picks its inputs by index, 1 for the shading normal and 4 for the stencil.
    // A texture inserted in the middle would shift both.
    gbuffer_ = {texture(device, "tex coords",
                        rg::TextureDesc::simple(
                            extent, api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32Sfloat))),
                texture(device, "shading normal", rg::TextureDesc::simple(extent, api::TextureFormat::R16g16Sfloat)),
                texture(device, "geometric normal", rg::TextureDesc::simple(extent, api::TextureFormat::R16g16Sfloat)),
                texture(device, "velocity", rg::TextureDesc::simple(extent, api::TextureFormat::R16g16b16a16Sfloat)),
                texture(device, "stencil", rg::TextureDesc::simple(extent, api::TextureFormat::R8Uint))};
    // This and the composed texture are bound for writing by compute dispatches, hence the storage
    // description; the back buffer is only blitted into and does without.
    lit_ = texture(device, "lit", rg::TextureDesc::storage(extent, api::TextureFormat::R8g8b8a8Unorm));
    composed_ = texture(device, "composed", rg::TextureDesc::storage(extent, api::TextureFormat::R8g8b8a8Unorm));
    back_buffer_ = texture(device, "back buffer", rg::TextureDesc::simple(extent, api::TextureFormat::R8g8b8a8Unorm));
    // Four bytes a pixel, 320 * 240 * 4 = 307,200 bytes. The first factor is widened to 64 bits,
    // so the product cannot wrap at larger sizes.
    mask_ = device.create_buffer("mask", std::uint64_t{kWidth} * kHeight * 4,
                                 {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
    visibility_pipeline_ = shaders.get_pipeline("reference-frame-visibility");
    gbuffer_pipeline_ = shaders.get_pipeline("build-gbuffers");
    lighting_pipeline_ = shaders.get_pipeline("reference-frame-lighting");
    hit_mask_pipeline_ = shaders.get_pipeline("reference-frame-hit-mask");
    compose_pipeline_ = shaders.get_pipeline("debug-visualize");
    camera_ = rf::Camera::looking_at_mesh(kWidth, kHeight);
  }

  // Records the passes in dependency order, each reading what earlier ones wrote. Descriptor sets
  // are built and render passes requested on every call, so their cost counts in the hand-written
  // time, while textures, buffers and pipelines are reused.
  void record(api::Device& device, api::CommandBuffer& command_buffer) {
    const std::uint32_t triangles = scene_.mesh().triangle_count();
    {
      auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(visibility_pipeline_)
                                                .bind_constants(0, camera_.gpu_constants())
                                                .bind_buffer(1, scene_.positions())
                                                .bind_buffer(2, scene_.indices()),
                                            command_buffer);
      api::RenderPassCreateDesc desc;
      // The format is read from the texture itself, so the pass description and the attachment
      // cannot drift apart.
      desc.render_targets.push_back({api::LoadOp::Clear, api::StoreOp::Store, visibility_->desc().format});
      // Depth is cleared at the start and discarded at the end, as nothing later in this method
      // reads it. A new pass that samples depth_ would need it stored.
      desc.depth_stencil_target =
          api::DepthStencilTargetDesc{depth_->desc().format, api::LoadOp::Clear,    api::StoreOp::Discard,
                                      api::LoadOp::Discard,  api::StoreOp::Discard, false};
      api::RenderPassBeginInfo info{"Visibility",
                                    kWidth,
                                    kHeight,
                                    device.create_render_pass(desc, "Visibility"),
                                    set,
                                    {visibility_},
                                    api::DepthStencilState{api::DepthStencilMode::DepthStencilRenderTarget, depth_},
                                    {}};
      auto encoder = command_buffer.begin_render(info);
      // A plain draw of three vertices a triangle: positions and indices are bound as buffers in
      // the set, and no index buffer is given to the draw.
      encoder->draw(visibility_pipeline_, set, triangles * 3, 1, {});
      // The encoder is given back by move, which closes the pass; it must not be used afterwards,
      // and the next encoder is begun only after this.
      command_buffer.end_render(std::move(encoder));
    }
    {
      tavik_gbuffer::GBufferFrameInputs inputs;
      inputs.camera_constants = camera_.gpu_constants();
      auto set =
          api::DescriptorSet::create(api::DescriptorSetBuilder(gbuffer_pipeline_)
                                         .bind_constants(0, tavik_gbuffer::gbuffer_constants(inputs, kWidth, kHeight))
                                         .bind_texture(1, visibility_)
                                         .bind_buffer(2, scene_.positions())
                                         .bind_buffer(3, scene_.normals())
                                         .bind_buffer(4, scene_.indices()),
                                     command_buffer);
      api::RenderPassCreateDesc desc;
      // Walks gbuffer_ in the same order as the attachment list below, so description i always
      // matches texture i.
      for (const auto& target : gbuffer_) {
        desc.render_targets.push_back({api::LoadOp::Clear, api::StoreOp::Store, target->desc().format});
      }
      api::RenderPassBeginInfo info{"Build GBuffers",
                                    kWidth,
                                    kHeight,
                                    device.create_render_pass(desc, "Build GBuffers"),
                                    set,
                                    {gbuffer_.begin(), gbuffer_.end()},
                                    std::nullopt,
                                    {}};
      auto encoder = command_buffer.begin_render(info);
      // Six vertices whatever the size of the mesh: the pass works from the visibility texture
      // bound above instead of drawing the scene's triangles again.
      encoder->draw(gbuffer_pipeline_, set, 6, 1, {});
      command_buffer.end_render(std::move(encoder));
    }
    auto compute = command_buffer.begin_compute();
    // Rounds up so that a partly filled last group is still dispatched: 320 gives 327 / 8 = 40
    // groups, and 321 would give 41. The divisor has to match the group size of the lighting and
    // hit mask shaders.
    const std::uint32_t groups_x = (kWidth + 7) / 8;
    const std::uint32_t groups_y = (kHeight + 7) / 8;
    compute->dispatch(lighting_pipeline_,
                      api::DescriptorSet::create(api::DescriptorSetBuilder(lighting_pipeline_)
                                                     .bind_constants(0, rf::LightingConstants{kWidth, kHeight})
                                                     .bind_texture(1, gbuffer_[1])
                                                     .bind_texture(2, gbuffer_[4])
                                                     .bind_rw_texture(3, lit_),
                                                 command_buffer),
                      groups_x, groups_y, 1);
    // Takes the camera and the scene's top level rather than any earlier pass's output, and no
    // later pass here reads the mask.
    compute->dispatch(hit_mask_pipeline_,
                      api::DescriptorSet::create(
                          api::DescriptorSetBuilder(hit_mask_pipeline_)
                              .bind_constants(0, rf::HitMaskConstants{camera_.gpu_constants(), kWidth, kHeight})
                              .bind_resource(1, scene_.top_level())
                              .bind_rw_buffer(2, mask_),
                          command_buffer),
                      groups_x, groups_y, 1);
    const tavik_debug_composer::Extent extent{kWidth, kHeight};
    // The composer works out its own group count, so this dispatch does not depend on the division
    // by 8 above.
    const auto groups = tavik_debug_composer::dispatch_size(extent);
    compute->dispatch(
        compose_pipeline_,
        api::DescriptorSet::create(
            api::DescriptorSetBuilder(compose_pipeline_)
                .bind_constants(0, tavik_debug_composer::VisualizeConstants{kWidth, kHeight, kWidth, kHeight, 0})
                .bind_texture(1, lit_)
                .bind_rw_texture(2, composed_),
            command_buffer),
        groups[0], groups[1], groups[2]);
    command_buffer.end_compute(std::move(compute));
    auto dma = command_buffer.begin_dma();
    // The compute encoder has to be ended before this one begins, and the blit comes last because
    // it reads what the compose dispatch wrote.
    dma->final_blit(composed_, back_buffer_);
    command_buffer.end_dma(std::move(dma));
  }

  // Lets the graph's frame blit into the very same texture, so both frames end in an identical
  // copy.
  const std::shared_ptr<api::Texture>& back_buffer() const { return back_buffer_; }

 private:
  const rf::FrameScene& scene_;
  rf::Camera camera_{};
  std::shared_ptr<api::Texture> visibility_, depth_, lit_, composed_, back_buffer_;
  std::vector<std::shared_ptr<api::Texture>> gbuffer_;
  std::shared_ptr<api::Buffer> mask_;
  std::shared_ptr<api::Pipeline> visibility_pipeline_, gbuffer_pipeline_, lighting_pipeline_, hit_mask_pipeline_,
      compose_pipeline_;
};

// Takes ownership of the command buffer and blocks until the GPU is done, so no frame's work is
// still running while the next one is timed. With a signal, submission goes through the graph's
// own submit; without one, straight to the queue.
void submit_and_wait(api::Queue& queue, std::unique_ptr<api::CommandBuffer> command_buffer,
                     const std::optional<rg::RenderGraphFenceSignal>& signal = std::nullopt) {
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  if (signal) {
    rg::CompiledRenderGraph::submit(*signal, std::move(list), queue, {})->wait();
  } else {
    queue.submit(std::move(list), {})->wait();
  }
}

// Runs both recordings in each iteration but reports only the graph's time as the iteration time;
// the hand-written time shows up in the counters.
void engine_frame_overhead(benchmark::State& state) {
  const auto device = open_device();
  if (!device) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  auto opened = tavik_shader_database::open_local_shader_database(TAVIK_BENCH_SHADER_STORE, device);
  if (!opened) {
    state.SkipWithError("the cooked shader database cannot be opened");
    return;
  }
  // A reference into the opened result, which therefore has to stay alive for the whole benchmark.
  auto& shaders = *opened->database;
  const auto scene = rf::FrameScene::create(device);
  auto queue = device->graphics_queue();
  HandWrittenFrame hand(*device, shaders, *scene);
  // Optional because the store travels: each frame moves it into the graph and puts the released
  // one back at the end.
  std::optional<rg::RenderGraphPersistentStore> store(std::in_place, *device);
  // Allocated once, before the store first moves, and passed to every graph frame.
  const rg::RenderGraphPersistentHandle history = store->allocate_persistent_handles(1)[0];
  const std::shared_ptr<api::Texture>& back_buffer = hand.back_buffer();

  double graph_seconds = 0;
  double hand_seconds = 0;
  // Times declaring, compiling and executing into the command buffer. Creating that buffer,
  // submitting, waiting and taking the store back fall outside, as the matching steps do in
  // hand_frame.
  const auto graph_frame = [&] {
    auto command_buffer = queue->create_command_buffer();
    const auto start = Clock::now();
    rg::RenderGraph graph(std::move(*store));
    rf::FrameOutputs outputs = rf::declare_frame(graph, *device, shaders, *scene, history, kWidth, kHeight);
    rf::declare_present(graph, outputs, [&](api::DmaCommandEncoder& dma, const std::shared_ptr<api::Texture>& image) {
      dma.final_blit(image, back_buffer);
    });
    rg::ExecutionResult result = rg::compile(std::move(graph)).execute(*device, *command_buffer);
    const auto end = Clock::now();
    submit_and_wait(*queue, std::move(command_buffer), result.signal);
    // Must run before the next frame, which would otherwise build its graph on a moved-from store.
    // It follows the wait, so the GPU has finished with the frame by then.
    store.emplace(std::move(result.executed).release_store());
    return std::chrono::duration<double>(end - start).count();
  };
  const auto hand_frame = [&] {
    auto command_buffer = queue->create_command_buffer();
    const auto start = Clock::now();
    hand.record(*device, *command_buffer);
    const auto end = Clock::now();
    submit_and_wait(*queue, std::move(command_buffer));
    return std::chrono::duration<double>(end - start).count();
  };
  // The driver compiles pipelines on first use.
  for (int warm_up = 0; warm_up < 3; ++warm_up) {
    // The returned times are dropped, so the three warm-up rounds enter neither sum.
    graph_frame();
    hand_frame();
  }
  for (auto _ : state) {
    // The two frames alternate, so a slow drift in machine speed affects both sums about equally.
    const double graph = graph_frame();
    const double by_hand = hand_frame();
    graph_seconds += graph;
    hand_seconds += by_hand;
    state.SetIterationTime(graph);
  }
  const auto iterations = static_cast<double>(state.iterations());
  // Mean per iteration in microseconds: 0.05 s over 200 iterations gives 250.
  state.counters["graph_us"] = graph_seconds / iterations * 1e6;
  state.counters["hand_us"] = hand_seconds / iterations * 1e6;
  // Sums are divided, not per-iteration ratios averaged: 0.06 s against 0.04 s gives 1.5. A zero
  // hand-written sum yields 0 instead of a division by zero.
  state.counters["ratio"] = hand_seconds > 0 ? graph_seconds / hand_seconds : 0.0;
}

// Manual time makes the library use the value given to SetIterationTime. The fixed count means 200
// measured frames of each kind, 203 with warm-up, however short the recorded times are.
BENCHMARK(engine_frame_overhead)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
