// The visibility buffer's GPU-driven raster pass at 320×180 on the benchmark
// scene, at cameras along its main sequence, on the first Vulkan device
// (lavapipe on CI machines), against the least raw-Vulkan program that draws
// what that camera sees. The engine's time is the GPU time of the frame's
// "VBuffer Raster Opaque Pass (indirect)" scopes (both phases of the
// two-phase occlusion cull; the cull's own dispatches are not in them), read
// from the timestamp pair the program times every pass with, in frames the
// program composes with the inline ray-tracing kind's preset. The peer has a
// device of its own: every distinct mesh in a vertex and an index buffer, and
// per instance that its box leaves in the camera's frustum one
// `vkCmdDrawIndexed` per mesh part of the level of detail the engine's rule
// designates, into depth and one visibility target, timed with a timestamp
// pair around the rendering. Counters per camera: `engine_ms`, `peer_ms`,
// `over_peer` (the engine's time over the peer's; 1 is as cheap as the
// peer), and the peer's `instances` and `triangles`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "benchmark_scene.hpp"
#include "peers/raw_vulkan.hpp"
#include "scene_geometry.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace rv = tavik_bench::raw_vulkan;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr int kCameras = 5;
constexpr std::string_view kRasterPass = "VBuffer Raster Opaque Pass (indirect)";
// Frames drawn at a new camera before one is timed: the histories of the
// occlusion cull and the frames still in flight from the last camera.
constexpr int kWarmUpFrames = 2 * tavik_bench::BenchmarkScene::kFramesInFlight;
constexpr int kPeerRuns = 5;

struct PushConstants {
  glm::mat4 local_to_clip;
  std::uint32_t instance;
};
static_assert(sizeof(PushConstants) == 68);

struct PeerDraw {
  std::uint32_t mesh = 0;
  bool mirrored = false;
  PushConstants constants{};
  std::uint32_t index_count = 0;
  std::uint32_t first_index = 0;
  std::int32_t vertex_offset = 0;
};

// The raw draw loop and what it draws from.
struct RasterPeer {
  explicit RasterPeer(const tavik_bench::SceneGeometry& geometry) {
    for (const tavik_bench::SceneMesh& mesh : geometry.meshes) {
      vertices.push_back(device.buffer(mesh.positions.size() * 4, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                       std::as_bytes(std::span(mesh.positions))));
      indices.push_back(device.buffer(mesh.indices.size() * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                                      std::as_bytes(std::span(mesh.indices))));
    }
    color = device.image(kWidth, kHeight, VK_FORMAT_R16G16B16A16_UINT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                         VK_IMAGE_ASPECT_COLOR_BIT);
    depth = device.image(kWidth, kHeight, VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                         VK_IMAGE_ASPECT_DEPTH_BIT);
    layout = device.push_constant_layout(sizeof(PushConstants));
    const VkShaderModule vertex = device.shader(rv::read_spirv(TAVIK_RASTER_PEER_VERTEX));
    const VkShaderModule fragment = device.shader(rv::read_spirv(TAVIK_RASTER_PEER_FRAGMENT));
    rv::Device::RasterState state{.color = VK_FORMAT_R16G16B16A16_UINT};
    authored = device.graphics_pipeline(vertex, fragment, layout, state);
    state.cull = VK_CULL_MODE_FRONT_BIT;
    mirrored = device.graphics_pipeline(vertex, fragment, layout, state);
  }

  // The GPU seconds of one rendering of `draws`, in the order given.
  double draw(std::span<const PeerDraw> draws) {
    return device.submit(
        [&](VkCommandBuffer commands) {
          const std::array<VkImageMemoryBarrier, 2> barriers{{
              {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
               nullptr,
               0,
               VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
               VK_IMAGE_LAYOUT_UNDEFINED,
               VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
               VK_QUEUE_FAMILY_IGNORED,
               VK_QUEUE_FAMILY_IGNORED,
               color.image,
               {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}},
              {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
               nullptr,
               0,
               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
               VK_IMAGE_LAYOUT_UNDEFINED,
               VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
               VK_QUEUE_FAMILY_IGNORED,
               VK_QUEUE_FAMILY_IGNORED,
               depth.image,
               {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1}},
          }};
          vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                               VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                   VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                   VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                               0, 0, nullptr, 0, nullptr, barriers.size(), barriers.data());
          auto color_attachment = rv::with_type<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
          color_attachment.imageView = color.view;
          color_attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
          color_attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
          color_attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
          auto depth_attachment = rv::with_type<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
          depth_attachment.imageView = depth.view;
          depth_attachment.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
          depth_attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
          depth_attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
          depth_attachment.clearValue.depthStencil = {0.0F, 0};
          auto rendering = rv::with_type<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
          rendering.renderArea = {{0, 0}, {kWidth, kHeight}};
          rendering.layerCount = 1;
          rendering.colorAttachmentCount = 1;
          rendering.pColorAttachments = &color_attachment;
          rendering.pDepthAttachment = &depth_attachment;
          vkCmdBeginRendering(commands, &rendering);
          const VkViewport viewport{0.0F, float(kHeight), float(kWidth), -float(kHeight), 0.0F, 1.0F};
          vkCmdSetViewport(commands, 0, 1, &viewport);
          const VkRect2D scissor{{0, 0}, {kWidth, kHeight}};
          vkCmdSetScissor(commands, 0, 1, &scissor);
          std::optional<bool> bound_mirrored;
          std::optional<std::uint32_t> bound_mesh;
          for (const PeerDraw& d : draws) {
            if (bound_mirrored != d.mirrored) {
              vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, d.mirrored ? mirrored : authored);
              bound_mirrored = d.mirrored;
            }
            if (bound_mesh != d.mesh) {
              const VkDeviceSize offset = 0;
              vkCmdBindVertexBuffers(commands, 0, 1, &vertices[d.mesh].buffer, &offset);
              vkCmdBindIndexBuffer(commands, indices[d.mesh].buffer, 0, VK_INDEX_TYPE_UINT32);
              bound_mesh = d.mesh;
            }
            vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_ALL, 0, sizeof(PushConstants), &d.constants);
            vkCmdDrawIndexed(commands, d.index_count, 1, d.first_index, d.vertex_offset, 0);
          }
          vkCmdEndRendering(commands);
        },
        true);
  }

  rv::Device device;
  std::vector<rv::Buffer> vertices, indices;
  rv::Image color, depth;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline authored = VK_NULL_HANDLE, mirrored = VK_NULL_HANDLE;
};

// What the camera sees, as the peer draws it: per instance in the frustum,
// the parts of its designated level of detail, grouped by winding and mesh.
std::vector<PeerDraw> visible_draws(const tavik_bench::SceneGeometry& geometry, const tavik_camera::Camera& camera) {
  const glm::mat4& world_to_clip = camera.current.world_to_clip;
  const auto lod_constants = tavik_bench::lod_constants_of(camera);
  std::vector<PeerDraw> draws;
  for (std::uint32_t i = 0; i < geometry.instances.size(); ++i) {
    const tavik_bench::SceneInstance& instance = geometry.instances[i];
    if (!tavik_bench::in_frustum(geometry, instance, world_to_clip)) continue;
    const auto& mesh = *geometry.meshes[instance.mesh].streamed;
    if (mesh.num_mesh_parts_per_lod.empty()) continue;
    const std::uint32_t lod = std::min<std::uint32_t>(tavik_bench::designated_lod(geometry, instance, lod_constants),
                                                      mesh.num_mesh_parts_per_lod.size() - 1);
    const bool mirrored = glm::determinant(glm::mat3(instance.world_from_local)) < 0.0F;
    for (std::uint32_t part = 0; part < mesh.num_mesh_parts_per_lod[lod]; ++part) {
      const auto& record = mesh.lodded_mesh_parts.at(mesh.lod_part_offsets.at(lod) + part);
      draws.push_back({instance.mesh,
                       mirrored,
                       {world_to_clip * instance.world_from_local, i},
                       static_cast<std::uint32_t>(record.triangle_count * 3),
                       record.index_byte_offset / 4,
                       static_cast<std::int32_t>(record.first_vertex)});
    }
  }
  std::ranges::sort(draws, {}, [](const PeerDraw& d) { return std::pair(d.mirrored, d.mesh); });
  return draws;
}

void BM_RasterOpaquePass(benchmark::State& state) {
  tavik_bench::BenchmarkScene* scene = tavik_bench::benchmark_scene(state, "raster_pass_bench", kWidth, kHeight);
  if (scene == nullptr) return;
  tavik_bench::Gpu* g = tavik_bench::shipped_gpu("raster_pass_bench");
  const auto camera = static_cast<int>(state.range(0));
  // Evenly along the sequence, its first frame to just before its end.
  const double at = scene->sequence_seconds() * 0.999 * camera / (kCameras - 1);
  state.SetLabel(fmt::format("camera at {:.1f} s", at));
  if (!scene->hold(tavik_bench::BenchmarkKind::RayTracingInline, tavik_bench::RenderMode::Inline, at)) {
    state.SkipWithError("the scene has no benchmark sequence");
    return;
  }
  const double engine_seconds = tavik_bench::timed_iterations(
      state, *scene, kWarmUpFrames, [](std::string_view name) { return name == kRasterPass; });
  if (engine_seconds < 0.0) return;

  // Read once the shown frames have composed the world's meshes.
  static const tavik_bench::SceneGeometry* const geometry =
      new tavik_bench::SceneGeometry(tavik_bench::read_scene_geometry(*g->devices[0], scene->content().world()));
  static RasterPeer* const peer = new RasterPeer(*geometry);
  const std::vector<PeerDraw> draws = visible_draws(*geometry, scene->composer().camera());
  peer->draw(draws);  // the driver compiles the pipelines on first use
  double peer_seconds = 0;
  for (int run = 0; run < kPeerRuns; ++run) peer_seconds += peer->draw(draws);
  peer_seconds /= kPeerRuns;
  std::uint64_t triangles = 0;
  std::vector<std::uint32_t> instances;
  for (const PeerDraw& d : draws) {
    triangles += d.index_count / 3;
    instances.push_back(d.constants.instance);
  }
  std::ranges::sort(instances);
  instances.erase(std::unique(instances.begin(), instances.end()), instances.end());
  state.counters["engine_ms"] = engine_seconds * 1e3;
  state.counters["peer_ms"] = peer_seconds * 1e3;
  state.counters["over_peer"] = engine_seconds / peer_seconds;
  state.counters["instances"] = static_cast<double>(instances.size());
  state.counters["triangles"] = static_cast<double>(triangles);
}

BENCHMARK(BM_RasterOpaquePass)
    ->DenseRange(0, kCameras - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
