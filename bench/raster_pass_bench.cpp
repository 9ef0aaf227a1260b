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
// `vkCmdDrawIndexed` per mesh part the world's raster lists draw for its node
// in the pass's stages (the first level of detail, as the engine's raster
// world draws), culled as its raster category says, into depth and one
// visibility target, timed with a timestamp pair around the rendering; the
// frame's depth target and the peer's must show about as many surfaces.
// Counters per camera: `engine_ms`, `peer_ms`, `over_peer` (the engine's time
// over the peer's; 1 is as cheap as the peer), the peer's `instances` and
// `triangles`, the share of the frame's (`engine_covered`) and the peer's
// (`peer_covered`) depth target with a surface; and two bounds the engine's
// culling and level-of-detail rule are measured against, drawn by the same
// peer: only the instances whose nodes the frame shows (`shown_instances`,
// `shown_triangles`, `over_peer_shown`), and every instance at the level of
// detail the world's designation picks for it (`designated_triangles`,
// `over_peer_designated`).
//
// Measured on lavapipe, 320×180, 2027-01-01 (cameras at 0, 7.5, 15, 22.5 and
// 30 s): engine 2362, 3396, 1952, 2740, 1155 ms; peer 7574, 5503, 4576, 2959,
// 880 ms; `over_peer` 0.31, 0.62, 0.43, 0.93, 1.31, within 1.5 at every
// camera. The peer drew 16147, 10863, 9615, 5909, 1541 instances (68.8, 46.4,
// 41.8, 27.3, 8.7 million triangles) and covered about the same share of its
// depth target as the frame (0.98, 0.99, 0.74, 0.92, 0.75 against 0.97, 0.99,
// 0.73, 0.90, 0.74). The frame shows only 286, 330, 271, 711 and 1092 of those
// nodes, and the designated levels hold 20, 20, 20, 23 and 19 % of their first
// levels' triangles: what makes the pass cost seconds is that the raster world
// draws every instance at its first level of detail, which the two-phase cull
// only partly hides. Against the two bounds the engine took 6.7, 8.8, 7.2, 6.3
// and 2.2 times as long as the peer drawing only the shown nodes, and 1.4,
// 3.0, 2.0, 3.9 and 6.3 times as long as the peer drawing every instance in
// view at its designated level.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "benchmark_scene.hpp"
#include "peers/raw_vulkan.hpp"
#include "scene_geometry.hpp"
#include "tavik_source_root.hpp"
#include "tavik_visibility_buffer/toggles.hpp"

namespace {

namespace rv = tavik_bench::raw_vulkan;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr int kCameras = 5;
constexpr std::string_view kRasterPass = "VBuffer Raster Opaque Pass (indirect)";
constexpr std::string_view kEngineDepth = "Current Depth Target";
constexpr std::string_view kVisibleNodes = "Current Node Visibility Flags";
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
  std::uint32_t category = 0;  // 0 as authored, 1 mirrored, 2 two-sided: the engine's raster categories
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
    depth = device.image(kWidth, kHeight, VK_FORMAT_D32_SFLOAT,
                         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                         VK_IMAGE_ASPECT_DEPTH_BIT);
    depth_copy = device.buffer(std::uint64_t{kWidth} * kHeight * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    layout = device.push_constant_layout(sizeof(PushConstants));
    const VkShaderModule vertex = device.shader(rv::read_spirv(TAVIK_RASTER_PEER_VERTEX));
    const VkShaderModule fragment = device.shader(rv::read_spirv(TAVIK_RASTER_PEER_FRAGMENT));
    rv::Device::RasterState state{.color = VK_FORMAT_R16G16B16A16_UINT};
    constexpr std::array<VkCullModeFlags, 3> kCull{VK_CULL_MODE_BACK_BIT, VK_CULL_MODE_FRONT_BIT, VK_CULL_MODE_NONE};
    for (std::size_t category = 0; category < kCull.size(); ++category) {
      state.cull = kCull[category];
      pipelines[category] = device.graphics_pipeline(vertex, fragment, layout, state);
    }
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
          std::optional<std::uint32_t> bound_category;
          std::optional<std::uint32_t> bound_mesh;
          for (const PeerDraw& d : draws) {
            if (bound_category != d.category) {
              vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines.at(d.category));
              bound_category = d.category;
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

  // The share of the depth target's texels the last rendering wrote a surface to.
  double covered() {
    device.submit([&](VkCommandBuffer commands) {
      const VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
                                         nullptr,
                                         VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                                         VK_ACCESS_TRANSFER_READ_BIT,
                                         VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                                         VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                         VK_QUEUE_FAMILY_IGNORED,
                                         VK_QUEUE_FAMILY_IGNORED,
                                         depth.image,
                                         {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1}};
      vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &barrier);
      const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1}, {0, 0, 0}, {kWidth, kHeight, 1}};
      vkCmdCopyImageToBuffer(commands, depth.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, depth_copy.buffer, 1,
                             &region);
    });
    return tavik_bench::covered_share(
        std::span(static_cast<const std::byte*>(depth_copy.mapped), std::size_t{kWidth} * kHeight * 4), kWidth * 4,
        kWidth, kHeight);
  }

  rv::Device device;
  std::vector<rv::Buffer> vertices, indices;
  rv::Image color, depth;
  rv::Buffer depth_copy;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::array<VkPipeline, 3> pipelines{};
};

// What the camera sees, as the engine's opaque raster pass draws it: per
// instance in the frustum, the parts the world's raster lists hold for its
// node (the first level of detail), grouped by category and mesh.
std::vector<PeerDraw> visible_draws(const tavik_bench::SceneGeometry& geometry,
                                    const std::map<std::uint32_t, std::vector<tavik_bench::NodeRasterPart>>& parts,
                                    const tavik_camera::Camera& camera) {
  const glm::mat4& world_to_clip = camera.current.world_to_clip;
  std::vector<PeerDraw> draws;
  for (std::uint32_t i = 0; i < geometry.instances.size(); ++i) {
    const tavik_bench::SceneInstance& instance = geometry.instances[i];
    const auto node = parts.find(instance.slot);
    if (node == parts.end() || !tavik_bench::in_frustum(geometry, instance, world_to_clip)) continue;
    for (const tavik_bench::NodeRasterPart& part : node->second) {
      draws.push_back({part.mesh,
                       part.category,
                       {world_to_clip * geometry.instances[i].world_from_local, i},
                       part.index_count,
                       part.first_index,
                       part.vertex_offset});
    }
  }
  std::ranges::sort(draws, {}, [](const PeerDraw& d) { return std::pair(d.category, d.mesh); });
  return draws;
}

// The draws of `draws` whose instance's node the engine's frame showed:
// what drawing no hidden instance would draw.
std::vector<PeerDraw> shown_draws(const tavik_bench::SceneGeometry& geometry, std::span<const PeerDraw> draws,
                                  std::span<const std::byte> shown_nodes) {
  std::vector<PeerDraw> shown;
  for (const PeerDraw& d : draws) {
    const std::uint32_t node = geometry.instances[d.constants.instance].slot;
    std::uint32_t word = 0;
    if (std::size_t{node / 32 + 1} * 4 <= shown_nodes.size()) std::memcpy(&word, shown_nodes.data() + node / 32 * 4, 4);
    if (((word >> (node % 32)) & 1U) != 0) shown.push_back(d);
  }
  return shown;
}

// The same instances at the level of detail the world's level-of-detail
// designation picks for each: an instance it keeps at the first level draws
// as in `draws`, any other every part of its level, in the category of its
// first draw.
std::vector<PeerDraw> designated_draws(const tavik_bench::SceneGeometry& geometry, std::span<const PeerDraw> draws,
                                       const tavik_camera::Camera& camera) {
  const auto lod_constants = tavik_bench::lod_constants_of(camera);
  std::map<std::uint32_t, std::uint32_t> lod_of;  // by instance
  std::vector<PeerDraw> designated;
  for (const PeerDraw& d : draws) {
    const tavik_bench::SceneInstance& instance = geometry.instances[d.constants.instance];
    const auto& mesh = *geometry.meshes[instance.mesh].streamed;
    const auto [at, first] = lod_of.try_emplace(d.constants.instance, 0);
    if (first) {
      at->second = std::min<std::uint32_t>(tavik_bench::designated_lod(geometry, instance, lod_constants),
                                           mesh.num_mesh_parts_per_lod.size() - 1);
      for (std::uint32_t part = 0; at->second > 0 && part < mesh.num_mesh_parts_per_lod[at->second]; ++part) {
        const auto& record = mesh.lodded_mesh_parts.at(mesh.lod_part_offsets.at(at->second) + part);
        designated.push_back({d.mesh, d.category, d.constants, static_cast<std::uint32_t>(record.triangle_count * 3),
                              record.index_byte_offset / 4, static_cast<std::int32_t>(record.first_vertex)});
      }
    }
    if (at->second == 0) designated.push_back(d);
  }
  std::ranges::sort(designated, {}, [](const PeerDraw& d) { return std::pair(d.category, d.mesh); });
  return designated;
}

// The instances and the triangles of `draws`.
std::pair<std::uint64_t, std::uint64_t> work_of(std::span<const PeerDraw> draws) {
  std::uint64_t triangles = 0;
  std::vector<std::uint32_t> instances;
  for (const PeerDraw& d : draws) {
    triangles += d.index_count / 3;
    instances.push_back(d.constants.instance);
  }
  std::ranges::sort(instances);
  instances.erase(std::unique(instances.begin(), instances.end()), instances.end());
  return {instances.size(), triangles};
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

  // What the engine's last frame drew: the share of its depth target with a
  // surface, and the nodes its visibility buffer shows.
  const auto answers = scene->inspect(std::array{kEngineDepth}, std::array{kVisibleNodes});
  const auto engine_depth = answers.find(kEngineDepth);
  const auto visible_nodes = answers.find(kVisibleNodes);
  if (engine_depth == answers.end() || !engine_depth->second.texture || visible_nodes == answers.end()) {
    state.SkipWithError("the frame has no depth target or no node visibility flags to read back");
    return;
  }
  const auto& layout = *engine_depth->second.texture;
  const double engine_covered =
      tavik_bench::covered_share(engine_depth->second.contents, layout.row_pitch, layout.width, layout.height);

  // Read once the shown frames have composed the world's meshes.
  static const tavik_bench::SceneGeometry* const geometry =
      new tavik_bench::SceneGeometry(tavik_bench::read_scene_geometry(*g->devices[0], scene->content().world()));
  static RasterPeer* const peer = new RasterPeer(*geometry);
  const auto* raster = dynamic_cast<const tavik_scene_runtime::raster_world::RasterWorld*>(
      scene->content().world().neighbours().raster_world.get());
  if (raster == nullptr) {
    state.SkipWithError("the world has no raster lists");
    return;
  }
  using tavik_scene_runtime::raster_world::RasterStage;
  // The stages the opaque pass draws: water too unless it has targets of its own.
  std::vector<RasterStage> stages{RasterStage::Opaque, RasterStage::AlphaTested};
  if (!tavik_visibility_buffer::kSeparateWaterTargets.get()) stages.push_back(RasterStage::Water);
  const std::vector<PeerDraw> draws = visible_draws(
      *geometry, tavik_bench::raster_parts_by_node(*geometry, *raster, stages), scene->composer().camera());
  // The GPU seconds of one rendering of `list`, and the share of the depth target it covered.
  const auto peer_time = [&](std::span<const PeerDraw> list) {
    peer->draw(list);  // the driver compiles the pipelines on first use
    double seconds = 0;
    for (int run = 0; run < kPeerRuns; ++run) seconds += peer->draw(list);
    return std::pair(seconds / kPeerRuns, peer->covered());
  };
  const auto [peer_seconds, peer_covered] = peer_time(draws);
  if (peer_covered == 0.0) {
    state.SkipWithError("the peer drew no surface into its depth target");
    return;
  }
  const std::vector<PeerDraw> shown = shown_draws(*geometry, draws, visible_nodes->second.contents);
  const double shown_seconds = peer_time(shown).first;
  const std::vector<PeerDraw> designated = designated_draws(*geometry, draws, scene->composer().camera());
  const double designated_seconds = peer_time(designated).first;
  const auto [instances, triangles] = work_of(draws);
  state.counters["engine_ms"] = engine_seconds * 1e3;
  state.counters["peer_ms"] = peer_seconds * 1e3;
  state.counters["over_peer"] = engine_seconds / peer_seconds;
  state.counters["instances"] = static_cast<double>(instances);
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["engine_covered"] = engine_covered;
  state.counters["peer_covered"] = peer_covered;
  state.counters["shown_instances"] = static_cast<double>(work_of(shown).first);
  state.counters["shown_triangles"] = static_cast<double>(work_of(shown).second);
  state.counters["over_peer_shown"] = engine_seconds / shown_seconds;
  state.counters["designated_triangles"] = static_cast<double>(work_of(designated).second);
  state.counters["over_peer_designated"] = engine_seconds / designated_seconds;
}

BENCHMARK(BM_RasterOpaquePass)
    ->DenseRange(0, kCameras - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
