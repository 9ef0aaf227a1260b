// The GPU-driven path on lavapipe (validation and synchronization checks on)
// at 160x90: 300 quads, neighbours overlapping at distinct depths and every
// fourth one mirrored (bucket 1), drawn once through the raster world's lists
// and once through the culling's indirect draws. Nodes n and n + 150 share a
// draw slot, and the slots lie spread over 5,000, so the bucket prefix sums
// run over two levels. A second scene puts a wall before 1,000 quads for the
// occlusion culling of the second phase.
#include <gtest/gtest.h>
#include <tavik_collections/tracking_map.hpp>
#include <tavik_rasterization/culling.hpp>
#include <tavik_scene_runtime/draw_block_composer.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_render_backend_vulkan/testing/validation_reports.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_visibility_buffer/toggles.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"
#include "tavik_visibility_buffer/vbuffer_rendering_system.hpp"

namespace tavik_visibility_buffer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace raster_world = tavik_scene_runtime::raster_world;
namespace draw_block_composer = tavik_scene_runtime::draw_block_composer;
namespace culling = tavik_rasterization::culling;

constexpr std::uint32_t kVbufferIndirectWidth = 160;
constexpr std::uint32_t kVbufferIndirectHeight = 90;
constexpr std::uint32_t kColumns = 20;
constexpr std::uint32_t kRows = 15;
constexpr std::uint32_t kNodes = kColumns * kRows;
constexpr std::uint32_t kSharedSlots = 150;
constexpr std::uint32_t kDrawSlots = 5000;
constexpr std::uint32_t kFirstPart = 7;
constexpr std::array<glm::vec3, 4> kCorners{glm::vec3{-1, -1, 0}, glm::vec3{1, -1, 0}, glm::vec3{1, 1, 0},
                                            glm::vec3{-1, 1, 0}};
constexpr std::array<std::uint32_t, 6> kIndices{0, 1, 2, 0, 2, 3};

std::uint32_t draw_slot(std::uint32_t node) { return (node % kSharedSlots) * 32 + node % 3; }
// Every fourth node is mirrored: raster category 1, drawn from bucket 1.
bool mirrored(std::uint32_t node) { return node % 4 == 1; }

template <class T>
std::vector<std::uint32_t> words_of(const std::vector<T>& values) {
  std::vector<std::uint32_t> words(values.size() * sizeof(T) / 4);
  std::memcpy(words.data(), values.data(), words.size() * 4);
  return words;
}

// What one frame's graph binds of the scene; built in place, since the
// inputs point into it.
struct FrameBindings {
  mesh_bindings::SceneBindings scene;
  mesh_bindings::SceneBufferBindings transforms;
  mesh_bindings::RenderGraphMeshBindings mesh;
  std::optional<rg::RenderGraphBuffer> per_draw;
  std::optional<rg::RenderGraphBuffer> to_node;
  std::optional<mesh_bindings::IndirectRasterizationBindings> indirect;
  tavik_sky::SkyResources sky;
  RasterPassInputs inputs;
};

// The quad scaled by `size` at `at`, mirrored where the node is.
glm::mat4 quad(std::uint32_t node, glm::vec3 at, glm::vec3 size) {
  if (mirrored(node)) size.x = -size.x;
  return glm::translate(glm::mat4(1.0F), at) * glm::scale(glm::mat4(1.0F), size);
}

class VbufferIndirectGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // The scene's node transforms, one quad each; the grid of kNodes by default.
  virtual std::vector<glm::mat4> scene_nodes() const {
    std::vector<glm::mat4> nodes;
    for (std::uint32_t n = 0; n < kNodes; ++n) {
      const float x = (float(n % kColumns) - (kColumns - 1) / 2.0F) * 0.5F;
      const float y = (float(n / kColumns) - (kRows - 1) / 2.0F) * 0.5F;
      const float z = 0.05F * float((n * 7) % 11);
      nodes.push_back(quad(n, {x, y, z}, glm::vec3(0.4F)));
    }
    return nodes;
  }

  std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }

  void SetUp() override {
    GpuFrameTest::SetUp();
    nodes_ = scene_nodes();
    const auto upload = [&](const char* name, api::BufferUsage usage, auto bytes) {
      return device().create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu, .usage = usage}, bytes);
    };
    std::vector<float> positions;
    for (const glm::vec3& c : kCorners) positions.insert(positions.end(), {c.x, c.y, c.z});
    mesh_ = std::make_shared<tavik_model_streamer::mesh::StreamedMesh>();
    mesh_->num_mesh_parts_per_lod = {1};
    mesh_->lod_part_offsets = {0};
    mesh_->lodded_mesh_parts.resize(1);
    mesh_->lodded_mesh_parts[0] = {.first_vertex = 0, .index_byte_offset = 0, .triangle_count = 2};
    mesh_->buffers.index = upload("Quad indices", api::BufferUsage::IndexBuffer, std::as_bytes(std::span(kIndices)));
    mesh_->buffers.positions = upload("Quad positions", api::BufferUsage::Storage, std::as_bytes(std::span(positions)));
    const tavik_scene_runtime::world::SharedMesh key = meshes_.insert(1);
    for (std::uint32_t n = 0; n < node_count(); ++n) {
      auto handle = composer_.compose_draw_blocks(key, mesh_, kFirstPart);
      ASSERT_TRUE(handle.has_value());
      raster_.register_node(n, std::move(*handle),
                            {raster_world::sort_key({RasterStage::Opaque, mirrored(n) ? 1u : 0u}, 0, n)});
    }
    raster_.update_layout(composer_);
    look(glm::vec3(0.0F, 0.0F, -6.0F), glm::vec3(0.0F));
  }

  // Every validation error fails the test but the checker's reading of the
  // bindless arrays: the cut-out and decal pipelines sample textures, so the
  // checker takes every sampled image as read by their draws, the pass's own
  // attachments among them (validation_reports.hpp). A report's object lines
  // ("- IMAGE_VIEW ...") follow it.
  void TearDown() override {
    kIndirectRasterization.set(false);
    kNodeVisibilityFlags.set(false);
    rg::gpu_testing::vk_support::wait_for_idle(*device().graphics_queue());
    store_.reset();
    bool left_out = false;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      if (record.target != tavik_render_backend_vulkan::kValidationLogTarget) continue;
      if (record.level != tavik_foundation::log::Level::Error) continue;
      if (!(record.message.starts_with("- ") && left_out)) {
        const std::string_view line = record.message;
        left_out = rg::gpu_testing::vk_support::reports_bindless_reading(line);
        if (!left_out) ADD_FAILURE() << tavik_foundation::testing::record_line(record);
      }
    }
  }

  // The camera at `eye` looking at `at`, its projection shifted by `jitter` texels.
  void look(glm::vec3 eye, glm::vec3 at, glm::vec2 jitter = glm::vec2(0.0F)) {
    tavik_camera::CameraMatrices m;
    m.world_to_view = glm::lookAtLH(eye, at, glm::vec3(0, 1, 0));
    m.view_to_world = glm::inverse(m.world_to_view);
    const glm::vec2 shift = 2.0F * jitter / glm::vec2(kVbufferIndirectWidth, kVbufferIndirectHeight);
    m.view_to_clip =
        glm::translate(glm::mat4(1.0F), glm::vec3(shift, 0.0F)) *
        tavik_camera::reversed_infinite_projection(60.0F, float(kVbufferIndirectWidth) / kVbufferIndirectHeight, 0.1F);
    m.clip_to_view = glm::inverse(m.view_to_clip);
    m.world_to_clip = m.view_to_clip * m.world_to_view;
    m.clip_to_world = glm::inverse(m.world_to_clip);
    m.position = glm::vec4(eye, 0.0F);
    view_ = tavik_camera::Camera::gpu_constants(m).to_bytes();
  }

  std::unique_ptr<FrameBindings> bind(rg::RenderGraph& graph) const {
    const auto buffer = [&](const char* name, std::span<const std::uint32_t> words) {
      return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, words);
    };
    const std::uint32_t indices = mesh_->buffers.index->render_handle().raw();
    const std::uint32_t positions = mesh_->buffers.positions->render_handle().raw();
    // The direct path's per-draw-instance records, as the raster world's kernel fills them.
    std::vector<std::uint32_t> records;
    for (const std::uint32_t n : raster_.draw_instance_nodes()) {
      std::vector<std::uint32_t> record(47, 0);
      for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) std::memcpy(&record[row * 4 + column], &nodes_[n][column][row], 4);
      }
      record[33] = n;
      record[34] = indices;
      record[35] = positions;
      records.insert(records.end(), record.begin(), record.end());
    }
    // Per node slot: the "MeshData pointers" record and the local box.
    std::vector<std::uint32_t> mesh_data;
    std::vector<float> boxes;
    for (std::uint32_t n = 0; n < node_count(); ++n) {
      mesh_data.insert(mesh_data.end(), {indices, positions, 0, 0, 0, 0});
      boxes.insert(boxes.end(), {-1.0F, -1.0F, 0.0F, 1.0F, 1.0F, 0.0F});
    }
    // The indirect tables: every slot draws the quad as mesh part 7; one record per instance.
    std::vector<std::uint32_t> slots(4 * kDrawSlots, 0);
    std::vector<std::uint32_t> parts, nodes, counts;
    for (std::uint32_t n = 0; n < node_count(); ++n) {
      const std::uint32_t s = draw_slot(n);
      slots[4 * s + 1] = 6;
      slots[4 * s + 3] = kFirstPart;
      parts.push_back((mirrored(n) ? 1u << 24 : 0u) | s);  // opaque, bucket 0 or 1
      nodes.push_back(n);
      counts.push_back(1);
    }
    const std::vector<std::uint32_t> zeros(16, 0);
    auto frame = std::unique_ptr<FrameBindings>(new FrameBindings{
        {0, std::nullopt, buffer("Material data", zeros), {}, std::nullopt},
        {buffer("World", words_of(nodes_)), buffer("Inverse transposes", zeros), std::nullopt},
        {mesh_bindings::MeshSlots{buffer("Mesh parts", zeros), buffer("Part offsets", zeros),
                                  buffer("Selected LOD", zeros), buffer("MeshData pointers", mesh_data),
                                  buffer("Previous MeshData pointers", mesh_data),
                                  buffer("Node AABBs", words_of(boxes)), std::nullopt, std::nullopt}},
        buffer("Per Draw Instance Data Buffer", records),
        buffer("draw instance to node index buffer", raster_.draw_instance_nodes()),
        mesh_bindings::IndirectRasterizationBindings{
            graph.import_buffer(mesh_->buffers.index), buffer("Draw slots", slots), buffer("Draw parts", parts),
            buffer("Nodes with mesh", nodes), buffer("Node MeshPart Counts", counts), kDrawSlots, node_count(),
            node_count()},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, buffer("Sky", zeros), std::nullopt},
        {}});
    frame->inputs = {&device(),       &frame->scene,          &frame->transforms,         &frame->per_draw,
                     &frame->to_node, std::cref(frame->mesh), std::cref(*frame->indirect)};
    return frame;
  }

  // One frame through `system`; the raw visibility texels, row by row, and
  // whatever else `extra` asks to read back of the frame's graph.
  struct Frame {
    std::vector<std::uint64_t> texels;
    std::vector<std::vector<std::uint32_t>> buffers;
  };
  Frame render(const VbufferRenderingSystem& system, bool indirect,
               const std::function<std::vector<rg::RenderGraphBuffer>(rg::RenderGraph&)>& extra = {}) {
    kIndirectRasterization.set(indirect);
    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<FrameBindings> frame = bind(graph);
    VbufferTargets targets =
        system.render(graph, shaders(), {&raster_, node_count()}, frame->inputs, nullptr, frame->sky, view_,
                      std::array<std::byte, kTraceConstantsBytes>{}, {kVbufferIndirectWidth, kVbufferIndirectHeight});
    std::vector<rg::RenderGraphBuffer> buffers;
    if (extra) buffers = extra(graph);
    const std::uint64_t number = graph.enqueue_readback(buffers, std::span(&targets.vbuffer, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    Frame result;
    if (!contents) return result;
    const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
    const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Uint.aligned_row_pitch(kVbufferIndirectWidth);
    for (std::uint32_t y = 0; y < kVbufferIndirectHeight; ++y) {
      for (std::uint32_t x = 0; x < kVbufferIndirectWidth; ++x) {
        std::memcpy(&result.texels.emplace_back(), bytes.data() + y * pitch + x * 8, 8);
      }
    }
    for (const auto& buffer : contents->buffers) {
      const std::span<const std::byte> data = buffer->mapped_contents();
      std::vector<std::uint32_t>& words = result.buffers.emplace_back(data.size() / 4);
      std::memcpy(words.data(), data.data(), words.size() * 4);
    }
    return result;
  }

  // The nodes that cover at least one texel.
  static std::set<std::uint32_t> covering_nodes(const std::vector<std::uint64_t>& texels) {
    std::set<std::uint32_t> nodes;
    for (const std::uint64_t raw : texels) {
      VbufferChannels channels;
      std::memcpy(channels.data(), &raw, 8);
      if (const auto texel = decode_texel(channels)) nodes.insert(texel->node);
    }
    return nodes;
  }

  // The frame's buffer whose label holds `name`, as its last pass left it
  // (the flags the rendering system keeps in the persistent store).
  static rg::RenderGraphBuffer named_buffer(rg::RenderGraph& graph, const std::string& name, std::uint64_t bytes) {
    const auto& names = graph.resource_debug_name_to_index_map();
    const auto found = std::find_if(names.begin(), names.end(),
                                    [&](const auto& entry) { return entry.first.find(name) != std::string::npos; });
    EXPECT_NE(found, names.end()) << name;
    const std::uint32_t index = found == names.end() ? 0 : found->second;
    // Its version after the frame's last write (a write records the version it replaces).
    std::uint32_t version = 0;
    for (const rg::PassRecord& pass : graph.passes()) {
      for (const rg::RenderGraphHandle& h : pass.reads) {
        if (h.index == index) version = std::max(version, h.version);
      }
      for (const rg::RenderGraphHandle& h : pass.writes) {
        if (h.index == index) version = std::max(version, h.version + 1);
      }
    }
    return {std::make_unique<rg::RenderGraphBufferMetaData>(
                rg::RenderGraphBufferMetaData{name, bytes, {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage}}),
            rg::MutRenderGraphHandle(index, version)};
  }

  // The labels of the cullings whose buckets drew this frame's second phase:
  // the last culling's plain names, and the near culling's where the frame
  // has one (see `kNearFirstDistance`).
  static std::vector<std::string> second_phase_labels(const rg::RenderGraph& graph) {
    std::vector<std::string> labels{""};
    const auto& names = graph.resource_debug_name_to_index_map();
    if (std::any_of(names.begin(), names.end(),
                    [](const auto& entry) { return entry.first.starts_with("MDI Count Buffer (near first) 0"); })) {
      labels.emplace_back(" (near first)");
    }
    return labels;
  }

  static std::set<std::uint32_t> flagged_nodes(const std::vector<std::uint32_t>& words) {
    std::set<std::uint32_t> nodes;
    for (std::uint32_t n = 0; n < 32 * words.size(); ++n) {
      if ((words[n / 32] >> (n % 32)) & 1u) nodes.insert(n);
    }
    return nodes;
  }

  // The nodes whose box has a corner on the inner side of every plane of the
  // view (the sides and the near plane) through the frame's camera.
  std::set<std::uint32_t> nodes_in_view() const {
    glm::mat4 world_to_clip;
    std::memcpy(&world_to_clip, view_.data() + 256, 64);
    std::set<std::uint32_t> result;
    for (std::uint32_t n = 0; n < node_count(); ++n) {
      unsigned outside = 31;
      for (const glm::vec3& corner : kCorners) {
        const glm::vec4 c = world_to_clip * nodes_[n] * glm::vec4(corner, 1.0F);
        outside &= (c.x < -c.w ? 1u : 0u) | (c.x > c.w ? 2u : 0u) | (c.y < -c.w ? 4u : 0u) | (c.y > c.w ? 8u : 0u) |
                   (c.z > c.w ? 16u : 0u);
      }
      if (outside == 0) result.insert(n);
    }
    return result;
  }

  std::vector<glm::mat4> nodes_;
  std::shared_ptr<tavik_model_streamer::mesh::StreamedMesh> mesh_;
  tavik_collections::TrackingSlotMap<int> meshes_;
  draw_block_composer::Composer composer_;
  raster_world::RasterWorld raster_;
  std::array<std::byte, kViewConstantsBytes> view_{};
};

TEST_F(VbufferIndirectGpuTest, TheIndirectVisibilityBufferIsBitIdenticalToTheDirectOne) {
  const VbufferRenderingSystem direct_system(*store_);
  const VbufferRenderingSystem indirect_system(*store_);
  const Frame direct = render(direct_system, false);
  const Frame indirect = render(indirect_system, true);
  ASSERT_EQ(direct.texels.size(), std::size_t{kVbufferIndirectWidth} * kVbufferIndirectHeight);
  // The frame shows most of the grid, so a blank or partial draw cannot pass.
  EXPECT_GT(covering_nodes(direct.texels).size(), kNodes / 2);
  ASSERT_EQ(indirect.texels.size(), direct.texels.size());
  std::size_t different = 0;
  for (std::size_t i = 0; i < direct.texels.size(); ++i) {
    if (direct.texels[i] != indirect.texels[i] && ++different <= 5) {
      ADD_FAILURE() << "texel " << i % kVbufferIndirectWidth << "," << i / kVbufferIndirectWidth << ": " << std::hex
                    << indirect.texels[i] << ", direct " << direct.texels[i];
    }
  }
  EXPECT_EQ(different, 0u);
}

// The culling alone, its buffers read back: each bucket's count and
// commands and the nodes of its per-draw entries, for the view and the node
// flags of each case; the two-sided bucket stays empty. The expected
// nodes are those a CPU test of the boxes against the view keeps.
TEST_F(VbufferIndirectGpuTest, TheCountsCommandsAndEntriesHoldExactlyTheSurvivingInstances) {
  struct Case {
    const char* name;
    glm::vec3 eye, at;
    std::optional<std::set<std::uint32_t>> flagged;  // last frame's visible nodes
    std::uint8_t phase = 0;
  };
  std::set<std::uint32_t> first_ten;
  for (std::uint32_t n = 0; n < 10; ++n) first_ten.insert(n);
  const std::vector<Case> cases{
      {"facing the grid", {0, 0, -6}, {0, 0, 0}, std::nullopt},
      {"close to one corner", {3, 2, -2}, {3, 2, 0}, std::nullopt},
      {"behind the camera", {0, 0, -6}, {0, 0, -12}, std::nullopt},
      // Node 154 right behind the eye, its corners on both sides: only the near
      // plane rejects it.
      {"just behind the camera", {2.25F, 0, -0.05F}, {2.25F, 0, -10}, std::nullopt},
      {"first phase: last frame's nodes", {0, 0, -6}, {0, 0, 0}, first_ten, 1},
      {"second phase: the others", {0, 0, -6}, {0, 0, 0}, first_ten, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    look(c.eye, c.at);
    std::set<std::uint32_t> want;
    for (const std::uint32_t n : nodes_in_view()) {
      if (!c.flagged || c.flagged->contains(n) == (c.phase == 1)) want.insert(n);
    }
    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<FrameBindings> frame = bind(graph);
    rg::RenderGraphTexture depth = graph.create_texture(
        "Depth",
        rg::TextureDesc::create(rg::TextureDimension::d2(kVbufferIndirectWidth, kVbufferIndirectHeight),
                                api::TextureFormat::D32Float, api::TextureUsage::DEPTH | api::TextureUsage::SAMPLED));
    rg::PassBuilder(graph, "Clear depth").clear_texture(depth);
    std::optional<rg::RenderGraphBuffer> flags;
    if (c.flagged) {
      std::vector<std::uint32_t> words((kNodes + 31) / 32, 0);
      for (const std::uint32_t n : *c.flagged) words[n / 32] |= 1u << (n % 32);
      flags = graph.create_buffer_from_data("Flags", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                            std::span<const std::uint32_t>(words));
    }
    const std::array<culling::StageEntry, 1> stages{culling::StageEntry{"vbuffer-indirect"}};
    std::vector<culling::Bucket> buckets =
        culling::prefix_sum_mesh_parts(graph, depth, shaders(), frame->inputs,
                                       std::span<const std::byte, kViewConstantsBytes>(view_).subspan<256, 64>(),
                                       {nullptr, flags ? &*flags : nullptr, false, c.phase}, stages);
    ASSERT_EQ(buckets.size(), 3u);
    std::vector<rg::RenderGraphBuffer> read;
    for (culling::Bucket& bucket : buckets) {
      read.push_back(std::move(bucket.buffers->count));
      read.push_back(std::move(bucket.buffers->indirect_draw_indexed));
      read.push_back(std::move(bucket.buffers->per_draw_data_compacted));
    }
    const std::uint64_t number = graph.enqueue_readback(read, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    ASSERT_TRUE(contents.has_value());
    const auto words = [&](std::size_t i) {
      const std::span<const std::byte> bytes = contents->buffers.at(i)->mapped_contents();
      std::vector<std::uint32_t> result(bytes.size() / 4);
      std::memcpy(result.data(), bytes.data(), result.size() * 4);
      return result;
    };
    for (std::uint32_t bucket = 0; bucket < 3; ++bucket) {
      SCOPED_TRACE(bucket);
      std::set<std::uint32_t> want_nodes, want_slots;
      for (const std::uint32_t n : want) {
        if ((mirrored(n) ? 1u : 0u) != bucket) continue;
        want_nodes.insert(n);
        want_slots.insert(draw_slot(n));
      }
      const std::vector<std::uint32_t> count = words(3 * bucket);
      EXPECT_EQ(count[0], want_slots.size());
      // Each command draws the quad from its slot's range of entries; the
      // ranges tile the entries, which name the bucket's surviving nodes once each.
      const std::vector<std::uint32_t> commands = words(3 * bucket + 1);
      const std::vector<std::uint32_t> entries = words(3 * bucket + 2);
      std::set<std::uint32_t> slots;
      std::multiset<std::uint32_t> drawn;
      std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
      for (std::uint32_t k = 0; k < std::min<std::uint32_t>(count[0], kDrawSlots); ++k) {
        const std::uint32_t* command = &commands[6 * k];
        slots.insert(command[0]);
        EXPECT_EQ(command[1], 6u);
        EXPECT_EQ(command[3], 0u);
        EXPECT_EQ(command[4], 0u);
        ranges.emplace_back(command[5], command[2]);
        for (std::uint32_t i = command[5]; i < command[5] + command[2] && 3 * i + 1 < entries.size(); ++i) {
          drawn.insert(entries[3 * i]);
          EXPECT_EQ(draw_slot(entries[3 * i]), command[0]);
          EXPECT_EQ(entries[3 * i + 1], kFirstPart);
        }
      }
      std::sort(ranges.begin(), ranges.end());
      std::uint32_t next = 0;
      for (const auto& [first, instances] : ranges) {
        EXPECT_EQ(first, next);
        next = first + instances;
      }
      EXPECT_EQ(next, want_nodes.size());
      EXPECT_EQ(slots, want_slots);
      EXPECT_EQ(std::set<std::uint32_t>(drawn.begin(), drawn.end()), want_nodes);
      EXPECT_EQ(drawn.size(), want_nodes.size());
    }
  }
}

// Two frames of the GPU-driven path with node flags: the first culls once and
// marks the nodes it drew; the second reads them back as last frame's flags,
// draws them first, culls the rest against them, and still gives the direct
// path's texels for its new view. Its own flags are the nodes visible in
// either frame.
TEST_F(VbufferIndirectGpuTest, NodeFlagsCarryOverToTheNextFrameAndTwoPhasesGiveTheDirectTexels) {
  kNodeVisibilityFlags.set(true);
  const VbufferRenderingSystem system(*store_);
  const VbufferRenderingSystem direct_system(*store_);
  constexpr std::uint64_t kFlagBytes = 4 * ((kNodes + 31) / 32);
  std::vector<std::size_t> cull_passes;
  const auto flags = [&](bool previous) {
    return [&, previous](rg::RenderGraph& graph) {
      cull_passes.push_back(std::count_if(graph.passes().begin(), graph.passes().end(), [](const rg::PassRecord& pass) {
        return pass.name.view() == "Cull Instances";
      }));
      std::vector<rg::RenderGraphBuffer> buffers;
      buffers.push_back(named_buffer(graph, "Current Node Visibility Flags", kFlagBytes));
      if (previous) buffers.push_back(named_buffer(graph, "Previous Node Visibility Flags", kFlagBytes));
      return buffers;
    };
  };
  look({-2, -1, -4}, {-2, -1, 0});
  const Frame first = render(system, true, flags(false));
  look({-1, -1, -4}, {-1, -1, 0});
  const Frame second = render(system, true, flags(true));
  const Frame direct = render(direct_system, false);
  ASSERT_EQ(first.buffers.size(), 1u);
  ASSERT_EQ(second.buffers.size(), 2u);
  EXPECT_EQ(cull_passes, (std::vector<std::size_t>{1, 3}));

  const std::set<std::uint32_t> first_visible = covering_nodes(first.texels);
  const std::set<std::uint32_t> second_visible = covering_nodes(second.texels);
  ASSERT_GT(first_visible.size(), 10u);
  ASSERT_NE(first_visible, second_visible);  // the second frame needs its second phase
  EXPECT_EQ(flagged_nodes(first.buffers[0]), first_visible);
  EXPECT_EQ(flagged_nodes(second.buffers[1]), first_visible);
  std::set<std::uint32_t> either = first_visible;
  either.insert(second_visible.begin(), second_visible.end());
  EXPECT_EQ(flagged_nodes(second.buffers[0]), either);
  EXPECT_TRUE(second.texels == direct.texels);
}

// Occlusion with node flags on: 1,000 small quads in a 40 x 25 grid at z = 2
// and a wall (the last node, not mirrored) that the camera at z = -6 sees in
// front of them or elsewhere. Each frame counts the instances the frame's last
// culling kept in the opaque buckets, the sum of their instance counters, and
// compares its texels with the direct path's, which draws every node.
constexpr std::uint32_t kHiddenColumns = 40;
constexpr std::uint32_t kHidden = 1000;
constexpr std::uint32_t kWall = kHidden;

class VbufferOcclusionGpuTest : public VbufferIndirectGpuTest {
 protected:
  std::vector<glm::mat4> scene_nodes() const override {
    std::vector<glm::mat4> nodes;
    for (std::uint32_t n = 0; n < kHidden; ++n) {
      const float x = (float(n % kHiddenColumns) - (kHiddenColumns - 1) / 2.0F) * 0.36F;
      const float y = (float(n / kHiddenColumns) - 12.0F) * 0.3F;
      nodes.push_back(quad(n, {x, y, 2.0F}, glm::vec3(0.15F)));
    }
    nodes.push_back(wall({0.0F, 0.0F, 0.0F}));
    return nodes;
  }

  // At z = 0 and x = 0 the default size covers the whole view.
  static glm::mat4 wall(glm::vec3 at, glm::vec3 size = {8.0F, 5.0F, 1.0F}) { return quad(kWall, at, size); }

  struct Culled {
    std::vector<std::uint64_t> texels;
    std::size_t cullings = 0;
    std::uint64_t kept = 0;
  };
  Culled render_culled(const VbufferRenderingSystem& system, const glm::mat4& wall_transform) {
    nodes_[kWall] = wall_transform;
    Culled culled;
    const Frame frame = render(system, true, [&](rg::RenderGraph& graph) {
      culled.cullings = std::count_if(graph.passes().begin(), graph.passes().end(),
                                      [](const rg::PassRecord& pass) { return pass.name.view() == "Cull Instances"; });
      // Of a label given twice, the graph lists the later resource: the last culling's.
      std::vector<rg::RenderGraphBuffer> counters;
      for (const std::string& label : second_phase_labels(graph)) {
        for (int bucket = 0; bucket < 3; ++bucket) {
          counters.push_back(named_buffer(graph, "MDI Instance Counter Buffer" + label + " " + std::to_string(bucket),
                                          4 * std::uint64_t{kDrawSlots}));
        }
      }
      return counters;
    });
    culled.texels = frame.texels;
    for (const std::vector<std::uint32_t>& counters : frame.buffers) {
      culled.kept = std::accumulate(counters.begin(), counters.end(), culled.kept);
    }
    EXPECT_EQ(frame.buffers.size() % 3, 0u);
    EXPECT_GE(frame.buffers.size(), 3u);
    return culled;
  }

  void TearDown() override {
    rg::gpu_testing::vk_support::wait_for_idle(*device().graphics_queue());
    direct_store_.reset();
    VbufferIndirectGpuTest::TearDown();
  }

  // The direct path's texels of the same scene, drawn with a store of their
  // own: a frame keeps only the persistent resources it used, so a frame in
  // the indirect system's store would end that system's node flags.
  std::vector<std::uint64_t> direct_texels() {
    if (!direct_store_) direct_store_.emplace(device());
    std::swap(store_, direct_store_);
    const VbufferRenderingSystem direct(*store_);
    std::vector<std::uint64_t> texels = render(direct, false).texels;
    std::swap(store_, direct_store_);
    return texels;
  }

  static std::set<std::uint32_t> all_hidden() {
    std::set<std::uint32_t> nodes;
    for (std::uint32_t n = 0; n < kHidden; ++n) nodes.insert(n);
    return nodes;
  }

  // Two frames with the wall in front: the first culls once and draws all;
  // the second draws the wall first and none of the quads behind it.
  void hide_behind_the_wall(const VbufferRenderingSystem& system) {
    const Culled first = render_culled(system, wall({0, 0, 0}));
    EXPECT_EQ(first.cullings, 1u);
    EXPECT_EQ(first.kept, kHidden + 1);
    EXPECT_EQ(covering_nodes(first.texels), std::set<std::uint32_t>{kWall});
    const Culled second = render_culled(system, wall({0, 0, 0}));
    EXPECT_EQ(second.cullings, 3u);
    EXPECT_EQ(second.kept, 0u);
    EXPECT_TRUE(second.texels == direct_texels());
  }

  std::optional<rg::RenderGraphPersistentStore> direct_store_;
};

TEST_F(VbufferOcclusionGpuTest, AWallHidesTheInstancesBehindItUntilItMovesAway) {
  kNodeVisibilityFlags.set(true);
  const VbufferRenderingSystem system(*store_);
  {
    SCOPED_TRACE("wall in front");
    hide_behind_the_wall(system);
  }
  // Behind the grid and larger, the wall shows around it: it is drawn first
  // and lies farther than every quad, so the second culling, which now tests
  // all of them, keeps all.
  SCOPED_TRACE("wall behind the grid");
  const Culled behind = render_culled(system, wall({0, 0, 6}, {20.0F, 12.0F, 1.0F}));
  EXPECT_EQ(behind.cullings, 3u);
  EXPECT_EQ(behind.kept, kHidden);
  std::set<std::uint32_t> want = all_hidden();
  want.insert(kWall);
  EXPECT_EQ(covering_nodes(behind.texels), want);
  EXPECT_TRUE(behind.texels == direct_texels());
}

// The wall moved left covers about two thirds of the view: the quads wholly
// behind it stay culled, and every quad that shows even in part is drawn, so
// the frame is the direct path's. A pyramid of the nearest depth would cull
// the quads along the wall's edge, whose footprint holds the wall and the open
// background.
TEST_F(VbufferOcclusionGpuTest, AWallCoveringPartOfTheViewHidesOnlyWhatIsWhollyBehindIt) {
  kNodeVisibilityFlags.set(true);
  const VbufferRenderingSystem system(*store_);
  hide_behind_the_wall(system);
  const Culled partly = render_culled(system, wall({-6, 0, 0}));
  EXPECT_EQ(partly.cullings, 3u);
  const std::vector<std::uint64_t> direct = direct_texels();
  std::set<std::uint32_t> shown = covering_nodes(direct);
  shown.erase(kWall);
  ASSERT_GT(shown.size(), kHidden / 10);
  ASSERT_LT(shown.size(), kHidden / 2);
  EXPECT_GE(partly.kept, shown.size());
  EXPECT_LT(partly.kept, kHidden - kHidden / 4);
  EXPECT_TRUE(partly.texels == direct);
}

// The grid's bottom row made tall quads across the view's lower edge, behind
// the wall: their footprints reach the target's last rows, which the
// pyramid's level 1 (45 rows of level 0 halved to 22) holds in its last row.
class VbufferEdgeOcclusionGpuTest : public VbufferOcclusionGpuTest {
 protected:
  std::vector<glm::mat4> scene_nodes() const override {
    std::vector<glm::mat4> nodes = VbufferOcclusionGpuTest::scene_nodes();
    // The view's lower edge at z = 2, eight units before the camera.
    const float edge = -8.0F * std::tan(glm::radians(30.0F));
    for (std::uint32_t n = 0; n < kHiddenColumns; ++n) {
      nodes[n] = quad(n, {glm::vec3(nodes[n][3]).x, edge, 2.0F}, {0.15F, 1.2F, 1.0F});
    }
    return nodes;
  }
};

TEST_F(VbufferEdgeOcclusionGpuTest, AWallHidesTheQuadsAcrossTheViewsLowerEdge) {
  kNodeVisibilityFlags.set(true);
  const VbufferRenderingSystem system(*store_);
  hide_behind_the_wall(system);
}

// A wall of 6 x 4 tiles with gaps of about four texels between them at z = 0
// before the 1,000 quads of about three texels each; between two frames the
// wall shifts by a fraction of a tile, so the second frame's first phase
// draws the tiles and the quads the first frame showed, and its second phase
// must find the quads that now show through the gaps. Against a CPU
// projection of the quads and tiles (axis-aligned rectangles on the screen,
// a texel owned where its centre falls inside): every quad that owns a texel
// is drawn by one phase or the other, and the second phase keeps no quad
// whose texels lie on tile texels only: those whose centre its rectangle,
// grown by a quarter texel each way for the rasterizer's snapping, reaches,
// which is all the occlusion test reads for a box this small.
constexpr std::uint32_t kTileColumns = 6;
constexpr std::uint32_t kTileRows = 4;
constexpr std::uint32_t kTiles = kTileColumns * kTileRows;
constexpr float kSnapMargin = 0.25F;

class VbufferPerforatedWallGpuTest : public VbufferOcclusionGpuTest {
 protected:
  std::vector<glm::mat4> scene_nodes() const override {
    std::vector<glm::mat4> nodes = VbufferOcclusionGpuTest::scene_nodes();
    nodes.resize(kHidden);
    for (std::uint32_t t = 0; t < kTiles; ++t) nodes.push_back(tile(t, glm::vec2(0.0F)));
    return nodes;
  }

  // Tile t of the wall moved by `shift`: 2.07 x 1.75 apart, 0.3 apart from the next.
  static glm::mat4 tile(std::uint32_t t, glm::vec2 shift) {
    const glm::vec2 pitch{2.07F, 1.75F};
    const glm::vec2 centre = (glm::vec2(float(t % kTileColumns), float(t / kTileColumns)) -
                              (glm::vec2(kTileColumns, kTileRows) - 1.0F) / 2.0F) *
                                 pitch +
                             shift;
    return quad(kHidden + t, {centre, 0.0F}, {pitch.x / 2 - 0.15F, pitch.y / 2 - 0.15F, 1.0F});
  }

  // A node's quad on the screen: texel columns and rows [lo, hi) whose
  // centres it covers, with its rectangle grown by `grow` texels each way.
  struct Rect {
    glm::ivec2 lo, hi;
  };
  Rect screen_rect(std::uint32_t node, float grow = 0.0F) const {
    glm::mat4 world_to_clip;
    std::memcpy(&world_to_clip, view_.data() + 256, 64);
    const glm::vec2 size{kVbufferIndirectWidth, kVbufferIndirectHeight};
    glm::vec2 lo{1e30F}, hi{-1e30F};
    for (const glm::vec3& corner : kCorners) {
      const glm::vec4 c = world_to_clip * nodes_[node] * glm::vec4(corner, 1.0F);
      // Row 0 is the top of the target, clip-space +y points up.
      const glm::vec2 texel = glm::vec2(c.x / c.w * 0.5F + 0.5F, 0.5F - c.y / c.w * 0.5F) * size;
      lo = glm::min(lo, texel);
      hi = glm::max(hi, texel);
    }
    // Centres x + 0.5 inside [lo - grow, hi + grow).
    return {glm::ivec2(glm::ceil(lo - grow - 0.5F)), glm::ivec2(glm::ceil(hi + grow - 0.5F))};
  }

  // Per texel, whether a wall tile covers its centre.
  std::vector<bool> tile_texels() const {
    std::vector<bool> covered(std::size_t{kVbufferIndirectWidth} * kVbufferIndirectHeight, false);
    for (std::uint32_t t = 0; t < kTiles; ++t) {
      const Rect r = screen_rect(kHidden + t);
      for (int y = std::max(r.lo.y, 0); y < std::min<int>(r.hi.y, kVbufferIndirectHeight); ++y) {
        for (int x = std::max(r.lo.x, 0); x < std::min<int>(r.hi.x, kVbufferIndirectWidth); ++x) {
          covered[std::size_t(y) * kVbufferIndirectWidth + x] = true;
        }
      }
    }
    return covered;
  }

  // The quads owning a texel that no tile covers, and those whose texels as
  // the occlusion test bounds them lie on tile texels only (off the screen
  // counts as open).
  std::pair<std::set<std::uint32_t>, std::set<std::uint32_t>> shown_and_hidden() const {
    const std::vector<bool> wall = tile_texels();
    const auto on_screen = [](int x, int y) {
      return x >= 0 && y >= 0 && x < int(kVbufferIndirectWidth) && y < int(kVbufferIndirectHeight);
    };
    const auto on_wall = [&](int x, int y) {
      return on_screen(x, y) && wall[std::size_t(y) * kVbufferIndirectWidth + x];
    };
    std::set<std::uint32_t> shown, hidden;
    for (std::uint32_t n = 0; n < kHidden; ++n) {
      const Rect r = screen_rect(n);
      bool owns = false;
      for (int y = r.lo.y; y < r.hi.y; ++y) {
        for (int x = r.lo.x; x < r.hi.x; ++x) owns = owns || (on_screen(x, y) && !on_wall(x, y));
      }
      if (owns) shown.insert(n);
      const Rect bounded = screen_rect(n, kSnapMargin);
      bool covered = true;
      for (int y = bounded.lo.y; y < bounded.hi.y; ++y) {
        for (int x = bounded.lo.x; x < bounded.hi.x; ++x) covered = covered && on_wall(x, y);
      }
      if (covered) hidden.insert(n);
    }
    return {shown, hidden};
  }

  // One frame with the wall moved by `shift`: its texels and the nodes the
  // frame's last culling kept in the opaque buckets (the entries of their
  // per-draw data, as many as the instance counters add up to).
  std::pair<std::vector<std::uint64_t>, std::multiset<std::uint32_t>> render_shifted(
      const VbufferRenderingSystem& system, glm::vec2 shift) {
    for (std::uint32_t t = 0; t < kTiles; ++t) nodes_[kHidden + t] = tile(t, shift);
    const Frame frame = render(system, true, [&](rg::RenderGraph& graph) {
      std::vector<rg::RenderGraphBuffer> buffers;
      for (const std::string& label : second_phase_labels(graph)) {
        for (int bucket = 0; bucket < 2; ++bucket) {
          buffers.push_back(named_buffer(graph, "MDI Instance Counter Buffer" + label + " " + std::to_string(bucket),
                                         4 * std::uint64_t{kDrawSlots}));
          buffers.push_back(named_buffer(graph, "MDI Per Draw Data Compacted" + label + " " + std::to_string(bucket),
                                         12 * (std::uint64_t{kDrawSlots} + node_count())));
        }
      }
      return buffers;
    });
    std::multiset<std::uint32_t> kept;
    EXPECT_EQ(frame.buffers.size() % 4, 0u);
    for (std::size_t b = 0; b + 1 < frame.buffers.size(); b += 2) {
      const std::vector<std::uint32_t>& counters = frame.buffers[b];
      const std::vector<std::uint32_t>& entries = frame.buffers[b + 1];
      const std::uint32_t total = std::accumulate(counters.begin(), counters.end(), 0u);
      for (std::uint32_t e = 0; e < total && 3 * e < entries.size(); ++e) kept.insert(entries[3 * e]);
    }
    return {frame.texels, kept};
  }
};

TEST_F(VbufferPerforatedWallGpuTest, TheSecondPhaseKeepsWhatShowsThroughTheGapsAndNoQuadWhollyBehindATile) {
  kNodeVisibilityFlags.set(true);
  const VbufferRenderingSystem system(*store_);
  const auto [first_texels, first_kept] = render_shifted(system, {0.0F, 0.0F});
  const std::set<std::uint32_t> first_shown = covering_nodes(first_texels);
  const auto [texels, kept] = render_shifted(system, {0.7F, 0.45F});
  const auto [shown, hidden] = shown_and_hidden();
  // The CPU's projection is the frame's: the direct path shows exactly its quads.
  const std::vector<std::uint64_t> direct = direct_texels();
  std::set<std::uint32_t> direct_quads = covering_nodes(direct);
  for (std::uint32_t t = 0; t < kTiles; ++t) direct_quads.erase(kHidden + t);
  EXPECT_EQ(direct_quads, shown);
  EXPECT_TRUE(texels == direct);
  ASSERT_GT(shown.size(), 50u);
  ASSERT_GT(hidden.size(), kHidden / 5);
  // The second phase sees what the first frame did not show and keeps each once.
  EXPECT_EQ(std::set<std::uint32_t>(kept.begin(), kept.end()).size(), kept.size());
  std::vector<std::uint32_t> lost, kept_hidden;
  for (const std::uint32_t n : shown) {
    if (!first_shown.contains(n) && !kept.contains(n)) lost.push_back(n);
  }
  for (const std::uint32_t n : hidden) {
    if (kept.contains(n)) kept_hidden.push_back(n);
  }
  EXPECT_EQ(lost, std::vector<std::uint32_t>{}) << "quads that show but neither phase drew";
  EXPECT_EQ(kept_hidden.size(), 0u) << "of " << hidden.size() << " quads wholly behind a tile";
}

// A held camera whose projection alternates between two sub-texel jitters
// before a wall split by a slit narrower than a texel, with a bar as narrow
// just in front of the slit: under one jitter no texel centre falls in the
// slit and the bar shows nowhere; under the other one column of centres does,
// and the bar covers it. The bar thus shows every other frame, and all of the
// view is the wall or the bar, so every one of the 1,000 quads behind lies
// hidden. A first phase that misses the bar leaves that column open in its
// depth, and the pyramid above it reaches past the quads nearby: from the
// third frame on, when the flags have seen the bar, the second phase keeps
// none.
constexpr std::uint32_t kRightWall = kWall + 1;
constexpr std::uint32_t kBar = kWall + 2;

class VbufferJitteredSlitGpuTest : public VbufferOcclusionGpuTest {
 protected:
  // World x at `texel` (a column coordinate at jitter 0) for depth `z`: the
  // camera at z = -6 sees 80 texels each side of x = 0 over 6 * tan 30° * 16 / 9.
  static float x_at(float texel, float z) {
    return (texel - 80.0F) / 80.0F * (z + 6.0F) * std::tan(glm::radians(30.0F)) * 16.0F / 9.0F;
  }
  // A quad over world x [lo, hi] and all the view's height at depth `z`.
  static glm::mat4 band(std::uint32_t node, float lo, float hi, float z) {
    return quad(node, {(lo + hi) / 2, 0.0F, z}, {(hi - lo) / 2, 5.0F, 1.0F});
  }
  std::vector<glm::mat4> scene_nodes() const override {
    std::vector<glm::mat4> nodes = VbufferOcclusionGpuTest::scene_nodes();
    // The slit spans columns 80.6 to 81.1, the bar 80.55 to 81.15.
    nodes[kWall] = band(kWall, -10.0F, x_at(80.6F, 0.0F), 0.0F);
    nodes.push_back(band(kRightWall, x_at(81.1F, 0.0F), 10.0F, 0.0F));
    nodes.push_back(band(kBar, x_at(80.55F, -0.5F), x_at(81.15F, -0.5F), -0.5F));
    return nodes;
  }
};

TEST_F(VbufferJitteredSlitGpuTest, ANodeShownEveryOtherFrameKeepsThePyramidWholeBehindIt) {
  kNodeVisibilityFlags.set(true);
  const VbufferRenderingSystem system(*store_);
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    const bool bar_shows = frame % 2 == 1;
    look({0, 0, -6}, {0, 0, 0}, {bar_shows ? 0.5F : 0.0F, 0.0F});
    const Culled culled = render_culled(system, nodes_[kWall]);
    const std::set<std::uint32_t> want =
        bar_shows ? std::set<std::uint32_t>{kWall, kRightWall, kBar} : std::set<std::uint32_t>{kWall, kRightWall};
    EXPECT_EQ(covering_nodes(culled.texels), want);
    EXPECT_TRUE(culled.texels == direct_texels());
    if (frame >= 2) {
      EXPECT_EQ(culled.kept, 0u) << "instances the second phase kept";
    }
  }
}

// A held camera before a wall across the whole view with a slit of three
// texels at columns 79 to 81, and behind it quads of about sixteen texels a
// side: one over the slit in the top row, in each row below one left and one
// right of the slit whose nearest edge lies 5 to 8 texels from it, the rest
// of the 1,000 nodes above the view. A footprint that wide is first judged
// on texels of eight frame texels each way, one of which reaches into the
// slit; the second, finer look reads the pyramid's first level over the quad
// alone and culls every quad but the one the slit shows.
class VbufferSlitWallGpuTest : public VbufferJitteredSlitGpuTest {
 protected:
  // A quad over texel columns [lo, hi] and texel rows centred on `row` at z = 2.
  static glm::mat4 quad_at(std::uint32_t node, float lo, float hi, float row) {
    const float y = (45.0F - row) / 45.0F * 8.0F * std::tan(glm::radians(30.0F));
    const float half = 7.8F / 45.0F * 8.0F * std::tan(glm::radians(30.0F));
    return quad(node, {(x_at(lo, 2.0F) + x_at(hi, 2.0F)) / 2, y, 2.0F},
                {(x_at(hi, 2.0F) - x_at(lo, 2.0F)) / 2, half, 1.0F});
  }
  std::vector<glm::mat4> scene_nodes() const override {
    std::vector<glm::mat4> nodes = VbufferOcclusionGpuTest::scene_nodes();
    for (std::uint32_t n = 0; n < kHidden; ++n) nodes[n] = quad(n, {0.0F, 40.0F, 2.0F}, glm::vec3(0.15F));
    nodes[0] = quad_at(0, 72.0F, 88.0F, 9.0F);
    for (std::uint32_t r = 1; r < 5; ++r) {
      const float gap = 4.0F + float(r);
      nodes[2 * r - 1] = quad_at(2 * r - 1, 79.0F - gap - 16.0F, 79.0F - gap, 9.0F + 18.0F * float(r));
      nodes[2 * r] = quad_at(2 * r, 82.0F + gap, 82.0F + gap + 16.0F, 9.0F + 18.0F * float(r));
    }
    nodes[kWall] = band(kWall, -10.0F, x_at(79.0F, 0.0F), 0.0F);
    nodes.push_back(band(kRightWall, x_at(82.0F, 0.0F), 10.0F, 0.0F));
    return nodes;
  }
};

TEST_F(VbufferSlitWallGpuTest, TheSecondPhaseCullsWideQuadsBesideTheSlitThatOnlyACoarseTexelReaches) {
  kNodeVisibilityFlags.set(true);
  const VbufferRenderingSystem system(*store_);
  look({0, 0, -6}, {0, 0, 0});
  const Culled first = render_culled(system, nodes_[kWall]);
  EXPECT_EQ(first.kept, 9u + 2u) << "the quads in view and the wall's halves";
  const std::set<std::uint32_t> shown{0, kWall, kRightWall};
  EXPECT_EQ(covering_nodes(first.texels), shown);
  const Culled second = render_culled(system, nodes_[kWall]);
  EXPECT_EQ(second.cullings, 3u);
  EXPECT_EQ(covering_nodes(second.texels), shown);
  EXPECT_TRUE(second.texels == direct_texels());
  EXPECT_EQ(second.kept, 0u) << "quads the second phase kept";
}

// A held camera before a wall across the whole view at z = 0 with a slit at
// texel columns 76 to 84, which a leaf at z = -0.5 covers for two frames and
// leaves open in the third (it moves out of the view): the first phase's
// depth then lies open down the slit. Behind it: a plug at z = 1 over the
// slit's upper half, three quads at z = 8 wholly behind the plug and the
// wall, a strip tilted from z = 1 to z = 6 seen through the lower half, and
// a quad at z = 8 below it that shows under the strip. Neither the plug, the
// strip nor the lower quad showed before. With the near-first distance at 9
// (the plug at 7 from the eye, the strip from 7 to 12 with its centre beyond
// 9), the second phase draws the plug and the strip first and tests the rest
// against a pyramid that holds them: the quads behind the plug are culled,
// everything that shows is drawn that frame. Tested against the first
// phase's depth alone, the open slit keeps the quads behind the plug.
constexpr std::uint32_t kLeaf = kWall + 2;
constexpr std::array<std::uint32_t, 3> kBehindPlug{0, 1, 2};
constexpr std::uint32_t kLowerQuad = 4;
constexpr std::uint32_t kPlug = 6;
constexpr std::uint32_t kStrip = 7;

class VbufferNearFirstGpuTest : public VbufferJitteredSlitGpuTest {
 protected:
  static float y_at(float row, float z) { return (45.0F - row) / 45.0F * (z + 6.0F) * std::tan(glm::radians(30.0F)); }
  // A quad facing the camera over texel columns [left, right] and rows [top, bottom] at depth `z`.
  static glm::mat4 rect(std::uint32_t node, glm::vec2 columns, glm::vec2 rows, float z) {
    const glm::vec2 lo{x_at(columns.x, z), y_at(rows.y, z)};
    const glm::vec2 hi{x_at(columns.y, z), y_at(rows.x, z)};
    return quad(node, {(lo + hi) / 2.0F, z}, {(hi - lo) / 2.0F, 1.0F});
  }
  static glm::mat4 leaf(bool covering) {
    return covering ? band(kLeaf, x_at(73.0F, -0.5F), x_at(87.0F, -0.5F), -0.5F) : band(kLeaf, 40.0F, 41.0F, -0.5F);
  }
  std::vector<glm::mat4> scene_nodes() const override {
    std::vector<glm::mat4> nodes = VbufferOcclusionGpuTest::scene_nodes();
    for (std::uint32_t n = 0; n < kHidden; ++n) nodes[n] = quad(n, {0.0F, 40.0F, 2.0F}, glm::vec3(0.15F));
    for (std::uint32_t i = 0; i < kBehindPlug.size(); ++i) {
      nodes[kBehindPlug[i]] =
          rect(kBehindPlug[i], {70.0F, 90.0F}, {4.0F + 11.0F * float(i), 13.0F + 11.0F * float(i)}, 8.0F);
    }
    nodes[kLowerQuad] = rect(kLowerQuad, {70.0F, 90.0F}, {74.0F, 88.0F}, 8.0F);
    nodes[kPlug] = rect(kPlug, {72.0F, 88.0F}, {-5.0F, 45.0F}, 1.0F);
    // Tilted about x by 60 degrees: from z = 1 (its lower edge) to z = 6.
    const float half_width = (x_at(86.0F, 3.5F) - x_at(74.0F, 3.5F)) / 2.0F;
    nodes[kStrip] = glm::translate(glm::mat4(1.0F), {x_at(80.0F, 3.5F), y_at(60.0F, 3.5F), 3.5F}) *
                    glm::rotate(glm::mat4(1.0F), glm::radians(60.0F), glm::vec3(1.0F, 0.0F, 0.0F)) *
                    glm::scale(glm::mat4(1.0F), {half_width, 2.5F / std::sin(glm::radians(60.0F)), 1.0F});
    nodes[kWall] = band(kWall, -10.0F, x_at(76.0F, 0.0F), 0.0F);
    nodes.push_back(band(kRightWall, x_at(84.0F, 0.0F), 10.0F, 0.0F));
    nodes.push_back(leaf(true));
    return nodes;
  }

  void SetUp() override {
    VbufferJitteredSlitGpuTest::SetUp();
    near_first_ = kNearFirstDistance.get();
  }
  void TearDown() override {
    kNearFirstDistance.set(near_first_);
    VbufferJitteredSlitGpuTest::TearDown();
  }
  float near_first_ = 0.0F;

  // One frame: its texels and the nodes its second phase drew, both cullings.
  std::pair<std::vector<std::uint64_t>, std::set<std::uint32_t>> render_second_phase(
      const VbufferRenderingSystem& system) {
    const Frame frame = render(system, true, [&](rg::RenderGraph& graph) {
      std::vector<rg::RenderGraphBuffer> buffers;
      for (const std::string& label : second_phase_labels(graph)) {
        for (int bucket = 0; bucket < 2; ++bucket) {
          buffers.push_back(named_buffer(graph, "MDI Instance Counter Buffer" + label + " " + std::to_string(bucket),
                                         4 * std::uint64_t{kDrawSlots}));
          buffers.push_back(named_buffer(graph, "MDI Per Draw Data Compacted" + label + " " + std::to_string(bucket),
                                         12 * (std::uint64_t{kDrawSlots} + node_count())));
        }
      }
      return buffers;
    });
    std::set<std::uint32_t> drawn;
    for (std::size_t b = 0; b + 1 < frame.buffers.size(); b += 2) {
      const std::uint32_t total = std::accumulate(frame.buffers[b].begin(), frame.buffers[b].end(), 0u);
      const std::vector<std::uint32_t>& entries = frame.buffers[b + 1];
      for (std::uint32_t e = 0; e < total && 3 * e < entries.size(); ++e) drawn.insert(entries[3 * e]);
    }
    return {frame.texels, drawn};
  }
};

TEST_F(VbufferNearFirstGpuTest, WhatTheSecondPhaseDrawsNearFirstHidesWhatLiesBehindItAndNothingThatShows) {
  kNodeVisibilityFlags.set(true);
  struct Case {
    const char* name;
    float near_first;
    bool culls_behind_the_plug;
  };
  for (const Case& c :
       {Case{"near first within 9", 9.0F, true}, Case{"against the first phase's depth", 0.0F, false}}) {
    SCOPED_TRACE(c.name);
    kNearFirstDistance.set(c.near_first);
    store_.emplace(device());
    const VbufferRenderingSystem system(*store_);
    look({0, 0, -6}, {0, 0, 0});
    nodes_[kLeaf] = leaf(true);
    for (int frame = 0; frame < 2; ++frame) {
      const auto [texels, drawn] = render_second_phase(system);
      EXPECT_EQ(covering_nodes(texels), (std::set<std::uint32_t>{kWall, kRightWall, kLeaf}));
    }
    nodes_[kLeaf] = leaf(false);
    const auto [texels, drawn] = render_second_phase(system);
    const std::vector<std::uint64_t> direct = direct_texels();
    const std::set<std::uint32_t> newly_shown{kLowerQuad, kPlug, kStrip};
    std::set<std::uint32_t> shown = newly_shown;
    shown.insert({kWall, kRightWall});
    ASSERT_EQ(covering_nodes(direct), shown);
    EXPECT_TRUE(texels == direct);
    for (const std::uint32_t n : newly_shown)
      EXPECT_TRUE(drawn.contains(n)) << "node " << n << " shows but was not drawn";
    for (const std::uint32_t n : kBehindPlug) {
      EXPECT_EQ(drawn.contains(n), !c.culls_behind_the_plug) << "node " << n << " behind the plug";
    }
  }
}

// A held camera before a wall at z = 0 whose edge runs diagonally through
// the view's centre, up and to the right, the upper left open. Behind it at
// z = 2 two rods of about a texel's width: one along the edge, 64 texels
// long and 24 below it, wholly hidden, whose box's screen rectangle (the
// square of which the rod is the diagonal) reaches 8 texels past the edge
// into the open; and one that the first frame holds hidden farther down and
// the second moves across the edge at one end. Cut in halves, the first
// rod's parts each lie on wall texels only, so the second phase culls it;
// the second rod shows, and is drawn that frame.
constexpr std::uint32_t kHiddenRod = 0;
constexpr std::uint32_t kCrossingRod = 2;

class VbufferSlantedBoxGpuTest : public VbufferNearFirstGpuTest {
 protected:
  // World units a texel spans at depth 2, and the screen point `along` the
  // edge and `below` it (texels) from the view's centre.
  static constexpr float kTexelAtRods = 8.0F * 0.57735027F * 2.0F / 90.0F;
  static glm::vec2 screen(float along, float below) {
    return glm::vec2(80.0F, 45.0F) + along * glm::vec2(1.0F, -1.0F) / std::sqrt(2.0F) +
           below * glm::vec2(1.0F, 1.0F) / std::sqrt(2.0F);
  }
  // A rod at z = 2 between two screen points, 1.2 texels wide.
  static glm::mat4 rod(glm::vec2 from, glm::vec2 to) {
    const auto world = [](glm::vec2 texel) { return glm::vec2(texel.x - 80.0F, 45.0F - texel.y) * kTexelAtRods; };
    const glm::vec2 a = world(from);
    const glm::vec2 b = world(to);
    const glm::vec2 d = b - a;
    return glm::translate(glm::mat4(1.0F), glm::vec3((a + b) / 2.0F, 2.0F)) *
           glm::rotate(glm::mat4(1.0F), std::atan2(d.y, d.x), glm::vec3(0.0F, 0.0F, 1.0F)) *
           glm::scale(glm::mat4(1.0F), {glm::length(d) / 2.0F, 0.6F * kTexelAtRods, 1.0F});
  }
  static glm::mat4 crossing_rod(bool across) {
    const float deeper = across ? 0.0F : 30.0F;
    return rod(screen(-16.0F, 34.0F + deeper), screen(16.0F, -4.0F + deeper));
  }
  std::vector<glm::mat4> scene_nodes() const override {
    std::vector<glm::mat4> nodes = VbufferOcclusionGpuTest::scene_nodes();
    for (std::uint32_t n = 0; n < kHidden; ++n) nodes[n] = quad(n, {0.0F, 40.0F, 2.0F}, glm::vec3(0.15F));
    nodes[kHiddenRod] = rod(screen(-32.0F, 24.0F), screen(32.0F, 24.0F));
    nodes[kCrossingRod] = crossing_rod(false);
    // A square of 40 turned by 45 degrees, its upper left edge on the line y = x.
    nodes[kWall] = glm::translate(glm::mat4(1.0F), {20.0F / std::sqrt(2.0F), -20.0F / std::sqrt(2.0F), 0.0F}) *
                   glm::rotate(glm::mat4(1.0F), glm::radians(45.0F), glm::vec3(0.0F, 0.0F, 1.0F)) *
                   glm::scale(glm::mat4(1.0F), glm::vec3(20.0F, 20.0F, 1.0F));
    return nodes;
  }
  void SetUp() override {
    VbufferNearFirstGpuTest::SetUp();
    box_splits_ = kOcclusionBoxSplits.get();
  }
  void TearDown() override {
    kOcclusionBoxSplits.set(box_splits_);
    VbufferNearFirstGpuTest::TearDown();
  }
  std::uint32_t box_splits_ = 0;
};

TEST_F(VbufferSlantedBoxGpuTest, TheSecondPhaseCullsABoxWhoseEveryPartLiesBehindAndDrawsWhatShows) {
  kNodeVisibilityFlags.set(true);
  struct Case {
    const char* name;
    std::uint32_t splits;
    bool culls_the_hidden_rod;
  };
  for (const Case& c : {Case{"the box cut in halves", 2, true}, Case{"the whole box alone", 1, false}}) {
    SCOPED_TRACE(c.name);
    kOcclusionBoxSplits.set(c.splits);
    store_.emplace(device());
    const VbufferRenderingSystem system(*store_);
    look({0, 0, -6}, {0, 0, 0});
    nodes_[kCrossingRod] = crossing_rod(false);
    const auto [first, first_drawn] = render_second_phase(system);
    EXPECT_EQ(covering_nodes(first), std::set<std::uint32_t>{kWall});
    nodes_[kCrossingRod] = crossing_rod(true);
    const auto [texels, drawn] = render_second_phase(system);
    const std::vector<std::uint64_t> direct = direct_texels();
    ASSERT_EQ(covering_nodes(direct), (std::set<std::uint32_t>{kWall, kCrossingRod}));
    EXPECT_TRUE(texels == direct);
    EXPECT_TRUE(drawn.contains(kCrossingRod)) << "the crossing rod shows but was not drawn";
    EXPECT_EQ(drawn.contains(kHiddenRod), !c.culls_the_hidden_rod) << "the hidden rod";
  }
}

// Four quads at z = 2 in an open view, none bigger than a texel's width
// across in one direction at least: a square of 0.4 texels around a corner
// of four texels, one as small around a texel centre, a sliver 40 texels
// long between two rows of centres and one as long across a row. Without
// jitter the direct path shows only the second and the fourth; a jitter of
// half a texel each way moves the first and the third onto centres and the
// others off them. The one culling (no node flags) keeps exactly the quads
// that show, so the frame stays the direct path's; with the test off it
// keeps all four.
constexpr std::array<std::uint32_t, 4> kSpecks{0, 1, 2, 3};

class VbufferBetweenCentresGpuTest : public VbufferNearFirstGpuTest {
 protected:
  std::vector<glm::mat4> scene_nodes() const override {
    std::vector<glm::mat4> nodes = VbufferOcclusionGpuTest::scene_nodes();
    for (glm::mat4& node : nodes) node = quad(0, {0.0F, 40.0F, 2.0F}, glm::vec3(0.15F));
    nodes[kSpecks[0]] = rect(kSpecks[0], {79.8F, 80.2F}, {44.8F, 45.2F}, 2.0F);
    nodes[kSpecks[1]] = rect(kSpecks[1], {84.3F, 84.7F}, {44.3F, 44.7F}, 2.0F);
    nodes[kSpecks[2]] = rect(kSpecks[2], {60.0F, 100.0F}, {49.8F, 50.2F}, 2.0F);
    nodes[kSpecks[3]] = rect(kSpecks[3], {60.0F, 100.0F}, {55.3F, 55.7F}, 2.0F);
    return nodes;
  }
  void SetUp() override {
    VbufferNearFirstGpuTest::SetUp();
    between_centres_ = kSkipBetweenTexelCentres.get();
  }
  void TearDown() override {
    kSkipBetweenTexelCentres.set(between_centres_);
    VbufferNearFirstGpuTest::TearDown();
  }
  bool between_centres_ = false;
};

TEST_F(VbufferBetweenCentresGpuTest, TheCullingDropsExactlyTheBoxesThatCoverNoTexelCentreUnderTheJitter) {
  struct Case {
    const char* name;
    glm::vec2 jitter;
    bool skip;
    std::set<std::uint32_t> shown;
    std::set<std::uint32_t> kept;
  };
  const std::set<std::uint32_t> all(kSpecks.begin(), kSpecks.end());
  const std::vector<Case> cases{
      {"no jitter", {0.0F, 0.0F}, true, {kSpecks[1], kSpecks[3]}, {kSpecks[1], kSpecks[3]}},
      {"half a texel of jitter", {0.5F, 0.5F}, true, {kSpecks[0], kSpecks[2]}, {kSpecks[0], kSpecks[2]}},
      {"the test off", {0.0F, 0.0F}, false, {kSpecks[1], kSpecks[3]}, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kSkipBetweenTexelCentres.set(c.skip);
    look({0, 0, -6}, {0, 0, 0}, c.jitter);
    const VbufferRenderingSystem system(*store_);
    const auto [texels, kept] = render_second_phase(system);
    const std::vector<std::uint64_t> direct = direct_texels();
    ASSERT_EQ(covering_nodes(direct), c.shown);
    EXPECT_TRUE(texels == direct);
    EXPECT_EQ(kept, c.kept);
  }
}

// A held camera before a wall at z = 0 whose right edge lies at texel
// column 81.4 (column 81's centre open), and behind it at z = 2, moved into
// the view in the second frame, quads of ten texel rows from column 70 to a
// column between the last centre the wall covers and the first it leaves
// open. A quad reaching past 81.5 shows in column 81 alone and is
// drawn that frame; one ending at 81.2 or 81.05 covers only wall centres and
// is culled, though the texel it ends in is open: a test reading a texel of
// margin round the box keeps it, and so does one reading the pyramid's first
// level, whose texel over column 80 also holds column 81.
constexpr std::array<float, 4> kQuadEnds{81.6F, 81.52F, 81.2F, 81.05F};
class VbufferWallEdgeGpuTest : public VbufferNearFirstGpuTest {
 protected:
  static glm::mat4 edge_quad(std::uint32_t n, bool in_view) {
    if (!in_view) return quad(n, {0.0F, 40.0F, 2.0F}, glm::vec3(0.15F));
    const float top = 4.0F + 20.0F * float(n);
    return rect(n, {70.0F, kQuadEnds[n]}, {top, top + 10.0F}, 2.0F);
  }
  std::vector<glm::mat4> scene_nodes() const override {
    std::vector<glm::mat4> nodes = VbufferOcclusionGpuTest::scene_nodes();
    for (std::uint32_t n = 0; n < kHidden; ++n) nodes[n] = edge_quad(n, false);
    nodes[kWall] = band(kWall, -10.0F, x_at(81.4F, 0.0F), 0.0F);
    return nodes;
  }
};

TEST_F(VbufferWallEdgeGpuTest, AQuadShowingInOneColumnPastTheEdgeIsDrawnAndOnesEndingShortOfItsCentresAreCulled) {
  kNodeVisibilityFlags.set(true);
  const VbufferRenderingSystem system(*store_);
  look({0, 0, -6}, {0, 0, 0});
  const auto [first, first_drawn] = render_second_phase(system);
  EXPECT_EQ(covering_nodes(first), std::set<std::uint32_t>{kWall});
  for (std::uint32_t n = 0; n < kQuadEnds.size(); ++n) nodes_[n] = edge_quad(n, true);
  const auto [texels, drawn] = render_second_phase(system);
  const std::vector<std::uint64_t> direct = direct_texels();
  ASSERT_EQ(covering_nodes(direct), (std::set<std::uint32_t>{0, 1, kWall}));
  EXPECT_TRUE(texels == direct);
  for (std::uint32_t n = 0; n < kQuadEnds.size(); ++n) {
    EXPECT_EQ(drawn.contains(n), kQuadEnds[n] > 81.5F) << "the quad ending at column " << kQuadEnds[n];
  }
}
}  // namespace
}  // namespace tavik_visibility_buffer
