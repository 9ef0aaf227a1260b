#include "tavik_workgraph_path_tracer/workgraph_path_tracer.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "tavik_foundation/panic.hpp"
#include "tavik_path_tracer/path_tracer.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_render_backend_api/work_graph.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_workgraph_path_tracer {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using Features = tavik_shader_database::ShaderFeatureFlags;

namespace {

const api::TextureFormat kAccumulationFormat =
    api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);
constexpr api::BufferCreateDesc kGpuStorage{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage};

struct TwoWords {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

std::uint32_t tiles(std::uint32_t pixels) { return (pixels + kTileSize - 1) / kTileSize; }

// The frame's transient path state.
struct PathBuffers {
  rg::RenderGraphBuffer paths[2];
  rg::RenderGraphBuffer counter;
  rg::RenderGraphBuffer radiance;
};

// One path pass: the scene, the caches, the path state and the constants,
// then a work-graph dispatch of `pipeline_name` launched by the records the
// GPU wrote into the indirect buffer.
void add_path_pass(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                   const WorkGraphPathTracingBindings& bindings, std::string_view pipeline_name,
                   const PathBuffers& buffers, const rg::RenderGraphBuffer& input, const rg::RenderGraphBuffer& output,
                   const rg::RenderGraphTexture& training_indices, const rg::RenderGraphBuffer& indirect,
                   std::uint32_t accumulated_samples) {
  using Bindings = WorkGraphPathTracingBindings;
  const std::uint64_t tag = bindings.geometry.tag;
  const std::size_t geometry_slots =
      tavik_path_tracer::WorldGeometryBindings::kSlots[tag == tavik_path_tracer::WorldGeometryBindings::kClassic ? 0
                                                                                                                 : 1];
  rg::PassBuilder pass = rg::PassBuilder(graph, std::string(kPathPassName)).read(*bindings.tlas);
  pass = rg::bind_exactly(std::move(pass), bindings.geometry.bind_to_pass, geometry_slots, "world geometry");
  pass = rg::bind_exactly(std::move(pass), bindings.mesh_bindings, Bindings::kMeshSlots, "mesh bindings");
  pass = rg::bind_exactly(std::move(pass), bindings.scene_bindings, Bindings::kSceneSlots, "scene bindings");
  pass = rg::bind_exactly(std::move(pass), bindings.light_sampling, Bindings::kLightSlots, "light hierarchy");
  pass = tavik_sky::Sky::bind_resources(std::move(pass), *bindings.sky);
  if (bindings.blue_noise != nullptr) {
    pass = std::move(pass)
               .read(bindings.blue_noise->sobol)
               .read(bindings.blue_noise->scrambling)
               .read(bindings.blue_noise->ranking);
  } else {
    pass = std::move(pass).bind_empty_n(3);
  }
  const rg::BindingStep no_cache;
  // The cache's set carries its grid's constants block: counted in record words.
  pass = rg::bind_words_exactly(std::move(pass), bindings.hash_grid ? bindings.hash_grid->bind_to_pass : no_cache,
                                Bindings::kHashGridSlots, "hash-grid cache");
  static_assert(Bindings::kWaterWords == tavik_path_tracer::kWaterWords);
  for (const std::uint32_t word : tavik_path_tracer::water_words()) pass = std::move(pass).constants(word);
  pass = std::move(pass)
             .write(buffers.counter)
             .read(input)
             .write(output)
             .write(buffers.radiance)
             .write(training_indices)
             .constants(bindings.constants);

  const std::shared_ptr<api::Pipeline> pipeline =
      tag == tavik_path_tracer::WorldGeometryBindings::kClassic
          ? shaders.get_pipeline(pipeline_name)
          : shaders.get_pipeline_with_features(pipeline_name, static_cast<Features>(kGeometryFeatureBit));
  const std::uint64_t backing = pipeline->work_graph_data().memory_requirements.max_size_in_bytes;
  std::move(pass).push_constants({accumulated_samples}).dispatch_graph_indirect(pipeline, indirect, backing);
}

}  // namespace

std::expected<WorkGraphPathTracer, std::string> WorkGraphPathTracer::create(api::Device& device,
                                                                            rg::RenderGraphPersistentStore& store) {
  const api::TextureFormatSupport support =
      device.must_query_format_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);
  if (!api::contains_any(support, api::TextureFormatSupport::STORAGE)) {
    return std::unexpected(std::string("R32g32b32a32Sfloat does not support STORAGE"));
  }
  if (!device.capabilities().supports_work_graphs) {
    return std::unexpected(std::string("Device does not support workgraphs!"));
  }
  std::shared_ptr<api::Buffer> indirect = device.create_buffer(kIndirectArgsName, kIndirectArgsBytes, kGpuStorage);
  return WorkGraphPathTracer(std::move(indirect), store.allocate_persistent_handles(1).at(0));
}

rg::RenderGraphTexture WorkGraphPathTracer::trace_paths(rg::RenderGraph& graph,
                                                        const tavik_shader_database::ShaderPipelineSource& shaders,
                                                        const WorkGraphPathTracingBindings& bindings, bool reset) {
  TAVIK_PROFILE_SCOPE("tavik_workgraph_path_tracer::WorkGraphPathTracer::trace_paths");
  TAVIK_ASSERT(bindings.tlas != nullptr && bindings.sky != nullptr,
               "assertion failed: the work-graph path tracer is given the structure and the sky");
  const WorkGraphPathTracerConstants& constants = bindings.constants;
  const std::uint32_t width = constants.width;
  const std::uint32_t height = constants.height;
  // In 32 bits, as the kernels index the buffers.
  const std::uint32_t pixels = width * height;

  auto [accumulation, reused] =
      graph.persistent_texture(persistent_handle_, std::string(kAccumulationOutputName),
                               rg::TextureDesc::create(rg::TextureDimension::d2(width, height), kAccumulationFormat,
                                                       api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
  PathBuffers buffers{
      {graph.create_buffer(std::string(kPathOutput0Name), kPathRecordBytes * pixels, kGpuStorage),
       graph.create_buffer(std::string(kPathOutput1Name), kPathRecordBytes * pixels, kGpuStorage)},
      graph.create_buffer(std::string(kPathCounterName), kPathCounterBytes, kGpuStorage),
      graph.create_buffer(std::string(kRadianceOutputName), kRadianceRecordBytes * pixels, kGpuStorage)};
  rg::PassBuilder(graph, std::string(kClearRadiancePassName)).clear_buffer(buffers.radiance, 0);
  rg::PassBuilder(graph, std::string(kClearCounterPassName)).clear_buffer(buffers.counter, 0);

  if (reset || !reused) {
    accumulated_samples_ = 0;
  } else if (sample_limit_ - 1u < accumulated_samples_) {
    // Saturated (never with limit 0, where the difference wraps): the image stays as it is.
    return std::move(accumulation);
  }

  const rg::RenderGraphTexture training_indices =
      graph.create_texture(std::string(kTrainingPathIndicesName),
                           rg::TextureDesc::create(rg::TextureDimension::d2(width, height), api::TextureFormat::R16Uint,
                                                   api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
  const std::uint32_t bounces =
      bindings.hash_grid ? std::max(constants.bounces, bindings.hash_grid->bounce_count) : constants.bounces;
  TAVIK_ASSERT(width <= MAX_GRAPH_WIDTH, "assertion failed: width <= MAX_GRAPH_WIDTH ({} > {})", width,
               MAX_GRAPH_WIDTH);
  TAVIK_ASSERT(height <= MAX_GRAPH_HEIGHT, "assertion failed: height <= MAX_GRAPH_HEIGHT ({} > {})", height,
               MAX_GRAPH_HEIGHT);
  const TwoWords tile_count{tiles(width), tiles(height)};

  const rg::RenderGraphBuffer indirect = graph.import_buffer(indirect_args_);
  const std::uint64_t launch_records = indirect_args_->gpu_va() + kLaunchRecordsOffset;
  rg::PassBuilder(graph, std::string(kFillDescPassName))
      .write(indirect)
      .constants(launch_records)
      .dispatch(shaders.get_pipeline(kPrepareRecordsPipeline), 1, 1, 1);

  // The buffers' roles carry over from sample to sample within the frame.
  std::size_t input = 1;
  for (std::uint32_t sample = 0; sample < constants.samples_per_pixel; ++sample) {
    rg::PassBuilder(graph, std::string(kFillRecordsPassName))
        .write(indirect)
        .constants(tile_count)
        .push_constants({sample})
        .dispatch(shaders.get_pipeline(kPrepareIndirectArgsPipeline), 1, 1, 1);
    add_path_pass(graph, shaders, bindings, kGeneratePathsPipeline, buffers, buffers.paths[input],
                  buffers.paths[1 - input], training_indices, indirect, accumulated_samples_);
    for (std::uint32_t bounce = 0; bounce < bounces; ++bounce) {
      input = 1 - input;
      rg::PassBuilder(graph, std::string(kFillBounceArgsPassName))
          .write(indirect)
          .write(buffers.counter)
          .write(buffers.radiance)
          .dispatch(shaders.get_pipeline(kPrepareBounceArgsPipeline), 1, 1, 1);
      add_path_pass(graph, shaders, bindings, kProcessBouncePipeline, buffers, buffers.paths[input],
                    buffers.paths[1 - input], training_indices, indirect, accumulated_samples_);
    }
    rg::PassBuilder(graph, std::string(kResolvePassName))
        .read(buffers.radiance)
        .write(accumulation)
        .constants(TwoWords{width, height})
        .push_constants({accumulated_samples_, 1u})
        .dispatch(shaders.get_pipeline(kResolvePipeline), tile_count.x, tile_count.y, 1);
    ++accumulated_samples_;
  }
  return std::move(accumulation);
}

}  // namespace tavik_workgraph_path_tracer
