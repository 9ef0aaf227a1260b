// The direct path on lavapipe (validation and synchronization checks on),
// through the real `VbufferRenderingSystem::render` over a raster world of
// quads: the opaque, cut-out, transparent and decal passes, each against a
// CPU ray cast of the same quads, and the GPU-driven path against the direct
// one over the same scenes. Texels where a triangle edge passes within a
// margin are left out (rasterization may go either way there).
#include <gtest/gtest.h>
#include <tavik_collections/tracking_map.hpp>
#include <tavik_scene_runtime/draw_block_composer.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/packing.hpp>
#include <glm/matrix.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_render_backend_vulkan/testing/validation_reports.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/testing/triangle_scene.hpp"
#include "tavik_virtual_texture/testing/checkerboard_alpha.hpp"
#include "tavik_visibility_buffer/toggles.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"
#include "tavik_visibility_buffer/vbuffer_rendering_system.hpp"

namespace tavik_visibility_buffer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace raster_world = tavik_scene_runtime::raster_world;
namespace draw_block_composer = tavik_scene_runtime::draw_block_composer;

constexpr std::uint32_t kVbufferRasterWidth = 160;
constexpr std::uint32_t kVbufferRasterHeight = 90;
constexpr std::uint32_t kVbufferRasterColumns = 20;
constexpr std::uint32_t kVbufferRasterRows = 15;
constexpr std::uint32_t kVbufferRasterFirstPart = 7;  // the mesh's global part index
constexpr float kSpacing = 0.5F;
constexpr float kHalfSize = 0.4F;  // wider than half the spacing: neighbours overlap

// One node of the scene: a quad of the shared mesh under `transform`, drawn in
// `stage` as global mesh part (and material slot) `part`.
struct SceneNode {
  glm::mat4 transform{1.0F};
  RasterStage stage = RasterStage::Opaque;
  std::uint32_t part = kVbufferRasterFirstPart;
};

// What a frame draws: the nodes, the material data buffer's words and the
// model they are packed in, the base colour texture the records may name, an
// acceleration structure (the transparent passes need one), the lit image
// the transparency is resolved onto (none: no resolve), whether the
// GPU-driven path draws it, from the culling tables of the same nodes, and
// the virtual-texture system whose set the scene binds (none: nothing is
// virtual).
struct FrameSetup {
  std::vector<SceneNode> nodes;
  std::vector<std::uint32_t> materials = std::vector<std::uint32_t>(16, 0);
  tavik_material_api::MaterialModel model = tavik_material_api::MaterialModel::WeidlichWilkie;
  bool tlas = false;
  std::shared_ptr<api::Texture> lit;
  bool indirect = false;
  const tavik_virtual_texture::VirtualTextureSystem* virtual_textures = nullptr;
};

// The read-back targets: the visibility texels, then the decal buffer's RGBA8
// texels and the resolved image's bytes when the frame has them.
struct FrameResult {
  std::vector<std::optional<VbufferTexel>> texels;
  std::vector<std::array<std::uint8_t, 4>> decals;
  std::vector<std::byte> resolved;
  bool has_transparency = false;
};

// What the synchronization checker reports of its own reading of the bindless
// arrays (it takes every entry of the sampled-image array that a pipeline
// uses as read by each draw): a descriptor access of a resource the pass does
// not bind (validation_reports.hpp; here the pass's own colour targets). The
// render graph never binds a pass's attachment as one of its descriptors, so
// this cannot be a hazard of what the pass declared.
bool bindless_reading_report(std::string_view line) {
  return rg::gpu_testing::vk_support::reports_bindless_reading(line);
}

class VbufferRasterGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // Every validation error but the checker's reading of the bindless arrays
  // fails the test; a report's object lines ("- IMAGE_VIEW ...") follow it.
  void TearDown() override {
    rg::gpu_testing::vk_support::wait_for_idle(*device().graphics_queue());
    store_.reset();
    bool left_out = false;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      if (record.target != tavik_render_backend_vulkan::kValidationLogTarget) continue;
      if (record.level != tavik_foundation::log::Level::Error) continue;
      if (record.message.starts_with("- ") && left_out) continue;
      left_out = bindless_reading_report(record.message);
      if (!left_out) ADD_FAILURE() << tavik_foundation::testing::record_line(record);
    }
  }

  // The quad in local x-y, facing the camera; triangles (0, 1, 2) and (0, 2, 3);
  // texture coordinates ((x + 1) / 2, (y + 1) / 2).
  static constexpr std::array<glm::vec3, 4> kCorners{glm::vec3{-1, -1, 0}, glm::vec3{1, -1, 0}, glm::vec3{1, 1, 0},
                                                     glm::vec3{-1, 1, 0}};
  static constexpr std::array<std::uint32_t, 6> kIndices{0, 1, 2, 0, 2, 3};

  void SetUp() override {
    GpuFrameTest::SetUp();
    const glm::vec3 eye{0.0F, 0.0F, -6.0F};
    matrices.world_to_view = glm::lookAtLH(eye, glm::vec3(0.0F), glm::vec3(0, 1, 0));
    matrices.view_to_world = glm::inverse(matrices.world_to_view);
    matrices.view_to_clip =
        tavik_camera::reversed_infinite_projection(60.0F, float(kVbufferRasterWidth) / kVbufferRasterHeight, 0.1F);
    matrices.clip_to_view = glm::inverse(matrices.view_to_clip);
    matrices.world_to_clip = matrices.view_to_clip * matrices.world_to_view;
    matrices.clip_to_world = glm::inverse(matrices.world_to_clip);
    matrices.position = glm::vec4(eye, 0.0F);
  }

  static glm::mat4 quad(float x, float y, float z, float half_width, float half_height) {
    return glm::translate(glm::mat4(1.0F), glm::vec3(x, y, z)) *
           glm::scale(glm::mat4(1.0F), glm::vec3(half_width, half_height, 1.0F));
  }

  // The camera ray through the centre of texel (x, y).
  glm::vec3 ray(std::uint32_t x, std::uint32_t y) const {
    const glm::vec2 ndc{(float(x) + 0.5F) / kVbufferRasterWidth * 2.0F - 1.0F,
                        1.0F - (float(y) + 0.5F) / kVbufferRasterHeight * 2.0F};
    const glm::vec4 far = matrices.clip_to_world * glm::vec4(ndc, 1.0F, 1.0F);
    return glm::normalize(glm::vec3(far) / far.w - glm::vec3(matrices.position));
  }

  // The nearest quad along a texel's ray among `nodes`: its node, triangle and
  // local hit point; `ambiguous` where any triangle's edge passes within the
  // margin (rasterization may go either way there).
  struct Hit {
    std::optional<VbufferTexel> texel;
    glm::vec2 local{0.0F};
    bool ambiguous = false;
  };
  Hit cast(const std::vector<SceneNode>& nodes, std::uint32_t x, std::uint32_t y) const {
    const glm::vec3 eye(matrices.position);
    const glm::vec3 direction = ray(x, y);
    Hit hit;
    float nearest = INFINITY;
    for (std::uint32_t n = 0; n < nodes.size(); ++n) {
      const glm::mat4& m = nodes[n].transform;
      for (std::uint32_t t = 0; t < 2; ++t) {
        const glm::vec3 p0(m * glm::vec4(kCorners[kIndices[3 * t]], 1.0F));
        const glm::vec3 e1 = glm::vec3(m * glm::vec4(kCorners[kIndices[3 * t + 1]], 1.0F)) - p0;
        const glm::vec3 e2 = glm::vec3(m * glm::vec4(kCorners[kIndices[3 * t + 2]], 1.0F)) - p0;
        const glm::vec3 q = glm::cross(direction, e2);
        const float det = glm::dot(e1, q);
        const glm::vec3 s = eye - p0;
        const float u = glm::dot(s, q) / det;
        const float v = glm::dot(direction, glm::cross(s, e1)) / det;
        const float distance = glm::dot(e2, glm::cross(s, e1)) / det;
        const float edge = std::min({u, v, 1.0F - u - v});
        if (std::fabs(edge) < 0.03F) hit.ambiguous = true;
        if (edge < 0.0F || distance <= 0.0F || distance >= nearest) continue;
        nearest = distance;
        hit.texel = VbufferTexel{n, nodes[n].part, t};
        const glm::vec3 local = (1.0F - u - v) * kCorners[kIndices[3 * t]] + u * kCorners[kIndices[3 * t + 1]] +
                                v * kCorners[kIndices[3 * t + 2]];
        hit.local = glm::vec2(local);
      }
    }
    return hit;
  }

  FrameResult render(const FrameSetup& setup) {
    const auto upload = [&](const char* name, api::BufferUsage usage, auto bytes) {
      return device().create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu, .usage = usage}, bytes);
    };
    std::vector<float> positions;
    std::vector<float> tex_coords;
    for (const glm::vec3& c : kCorners) {
      positions.insert(positions.end(), {c.x, c.y, c.z});
      tex_coords.insert(tex_coords.end(), {(c.x + 1.0F) / 2.0F, (c.y + 1.0F) / 2.0F});
    }
    auto mesh = std::make_shared<tavik_model_streamer::mesh::StreamedMesh>();
    mesh->num_mesh_parts_per_lod = {1};
    mesh->lod_part_offsets = {0};
    mesh->lodded_mesh_parts.resize(1);
    mesh->lodded_mesh_parts[0] = {.first_vertex = 0, .index_byte_offset = 0, .triangle_count = 2};
    mesh->buffers.index = upload("Quad indices", api::BufferUsage::IndexBuffer, std::as_bytes(std::span(kIndices)));
    mesh->buffers.positions = upload("Quad positions", api::BufferUsage::Storage, std::as_bytes(std::span(positions)));
    mesh->buffers.texture_coordinates_0 =
        upload("Quad texture coordinates", api::BufferUsage::Storage, std::as_bytes(std::span(tex_coords)));

    // One mesh key per global part index: the composer gives each its blocks.
    tavik_collections::TrackingSlotMap<int> meshes;
    std::map<std::uint32_t, tavik_scene_runtime::world::SharedMesh> keys;
    draw_block_composer::Composer composer;
    raster_world::RasterWorld raster;
    for (std::uint32_t n = 0; n < setup.nodes.size(); ++n) {
      const SceneNode& node = setup.nodes[n];
      if (!keys.contains(node.part)) keys.emplace(node.part, meshes.insert(int(node.part)));
      auto handle = composer.compose_draw_blocks(keys.at(node.part), mesh, node.part);
      EXPECT_TRUE(handle.has_value());
      raster.register_node(n, std::move(*handle), {raster_world::sort_key({node.stage, 0}, 0, n)});
    }
    raster.update_layout(composer);

    // The per-draw-instance records the raster world's kernel would fill.
    std::vector<std::uint32_t> records;
    for (const std::uint32_t n : raster.draw_instance_nodes()) {
      std::vector<std::uint32_t> record(47, 0);
      for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
          std::memcpy(&record[row * 4 + column], &setup.nodes[n].transform[column][row], 4);
        }
      }
      record[33] = n;
      record[34] = mesh->buffers.index->render_handle().raw();
      record[35] = mesh->buffers.positions->render_handle().raw();
      record[38] = mesh->buffers.texture_coordinates_0->render_handle().raw();
      records.insert(records.end(), record.begin(), record.end());
    }

    std::optional<rg::gpu_testing::TriangleTlas> tlas;
    if (setup.tlas) {
      const std::array<rg::gpu_testing::Triangle, 1> triangle{
          rg::gpu_testing::Triangle{glm::vec3(0), glm::vec3(1, 0, 0), glm::vec3(0, 1, 0)}};
      tlas = rg::gpu_testing::build_triangle_tlas(device(), triangle, "Scene");
    }

    rg::RenderGraph graph = new_graph();
    const auto buffer = [&](const char* name, std::span<const std::uint32_t> words) {
      return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, words);
    };
    const std::vector<std::uint32_t> zeros(16, 0);
    // What the GPU-driven path reads of the nodes: per node slot its world
    // transform, its "MeshData pointers" record and its local box, and the
    // culling tables, one draw slot and one record (its stage's bucket 0) per node.
    std::vector<std::uint32_t> world, mesh_data, slots, parts, node_slots, counts;
    std::vector<float> boxes;
    for (std::uint32_t n = 0; n < setup.nodes.size(); ++n) {
      const SceneNode& node = setup.nodes[n];
      std::array<std::uint32_t, 16> matrix{};
      std::memcpy(matrix.data(), &node.transform, sizeof(matrix));
      world.insert(world.end(), matrix.begin(), matrix.end());
      mesh_data.insert(mesh_data.end(),
                       {mesh->buffers.index->render_handle().raw(), mesh->buffers.positions->render_handle().raw(), 0,
                        0, mesh->buffers.texture_coordinates_0->render_handle().raw(), 0});
      boxes.insert(boxes.end(), {-1.0F, -1.0F, 0.0F, 1.0F, 1.0F, 0.0F});
      slots.insert(slots.end(), {0, std::uint32_t(kIndices.size()), 0, node.part});
      parts.push_back((3 * static_cast<std::uint32_t>(node.stage)) << 24 | n);
      node_slots.push_back(n);
      counts.push_back(1);
    }
    std::vector<std::uint32_t> box_words(boxes.size());
    std::memcpy(box_words.data(), boxes.data(), box_words.size() * 4);
    std::optional<mesh_bindings::VirtualTextureSet> virtual_textures;
    if (setup.virtual_textures) {
      const auto bindings = setup.virtual_textures->gpu_bindings();
      EXPECT_TRUE(bindings && bindings->texture_count > 0);
      if (bindings) {
        virtual_textures =
            mesh_bindings::VirtualTextureSet::from_imported(tavik_virtual_texture::import_bindings(*bindings, graph));
      }
    }
    mesh_bindings::SceneBindings scene{
        0, std::nullopt, buffer("Material data", setup.materials), {}, std::move(virtual_textures)};
    mesh_bindings::SceneBufferBindings transforms{buffer("World", world), buffer("Inverse transposes", zeros),
                                                  std::nullopt};
    mesh_bindings::RenderGraphMeshBindings mesh_slots{mesh_bindings::MeshSlots{
        buffer("Mesh parts", zeros), buffer("Part offsets", zeros), buffer("Selected LOD", zeros),
        buffer("MeshData pointers", mesh_data), buffer("Previous MeshData pointers", mesh_data),
        buffer("Node AABBs", box_words), std::nullopt, std::nullopt}};
    const auto nodes = static_cast<std::uint32_t>(setup.nodes.size());
    const mesh_bindings::IndirectRasterizationBindings indirect{graph.import_buffer(mesh->buffers.index),
                                                                buffer("Draw slots", slots),
                                                                buffer("Draw parts", parts),
                                                                buffer("Nodes with mesh", node_slots),
                                                                buffer("Node MeshPart Counts", counts),
                                                                nodes,
                                                                nodes,
                                                                nodes};
    const std::optional<rg::RenderGraphBuffer> per_draw = buffer("Per Draw Instance Data Buffer", records);
    const std::optional<rg::RenderGraphBuffer> to_node =
        buffer("draw instance to node index buffer", raster.draw_instance_nodes());
    const RasterPassInputs inputs{&device(),          &scene, &transforms, &per_draw, &to_node, std::cref(mesh_slots),
                                  std::cref(indirect)};
    const tavik_sky::SkyResources sky{std::nullopt, std::nullopt,         std::nullopt,
                                      std::nullopt, buffer("Sky", zeros), std::nullopt};
    const auto view = tavik_camera::Camera::gpu_constants(matrices).to_bytes();
    VbufferRenderingSystem system(graph.store());
    std::optional<rg::MutRenderGraphHandle> imported_tlas;
    if (tlas) imported_tlas = graph.import_top_level(tlas->tlas);
    kIndirectRasterization.set(setup.indirect);
    VbufferTargets targets =
        system.render(graph, shaders(), {&raster, static_cast<std::uint32_t>(setup.nodes.size()), setup.model}, inputs,
                      imported_tlas ? &*imported_tlas : nullptr, sky, view,
                      std::array<std::byte, kTraceConstantsBytes>{}, {kVbufferRasterWidth, kVbufferRasterHeight});
    kIndirectRasterization.set(false);
    std::optional<rg::RenderGraphTexture> lit;
    if (setup.lit && targets.has_transparency) {
      lit = graph.import_texture(setup.lit);
      VbufferRenderingSystem::apply_transparency(graph, shaders(), *targets.oit_sum, *targets.oit_alpha_product, *lit);
    }
    const bool has_decals = targets.decal_buffer.has_value();
    std::vector<rg::RenderGraphTexture> read;
    read.push_back(std::move(targets.vbuffer));
    if (has_decals) read.push_back(std::move(*targets.decal_buffer));
    if (lit) read.push_back(std::move(*lit));
    const std::uint64_t number = graph.enqueue_readback({}, read);
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    FrameResult result;
    result.has_transparency = targets.has_transparency;
    if (!contents) return result;
    const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
    const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Uint.aligned_row_pitch(kVbufferRasterWidth);
    for (std::uint32_t y = 0; y < kVbufferRasterHeight; ++y) {
      for (std::uint32_t x = 0; x < kVbufferRasterWidth; ++x) {
        VbufferChannels channels;
        std::memcpy(channels.data(), bytes.data() + y * pitch + x * 8, 8);
        result.texels.push_back(decode_texel(channels));
      }
    }
    std::size_t next = 1;
    if (has_decals) {
      result.decals =
          rgba8_texels(contents->textures.at(next++)->mapped_contents(), kVbufferRasterWidth, kVbufferRasterHeight,
                       api::TextureFormat::R8g8b8a8UnormSrgb.aligned_row_pitch(kVbufferRasterWidth));
    }
    if (next < contents->textures.size()) {
      const std::span<const std::byte> lit = contents->textures.at(next)->mapped_contents();
      result.resolved.assign(lit.begin(), lit.end());
    }
    return result;
  }

  // Texel mismatches between `got` and the nearest-hit prediction `expected`
  // (none where a prediction is ambiguous), the first few reported.
  static std::size_t mismatches(const std::vector<std::optional<VbufferTexel>>& got,
                                const std::vector<std::optional<std::optional<VbufferTexel>>>& expected) {
    EXPECT_EQ(got.size(), expected.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
      if (!expected[i] || got[i] == *expected[i]) continue;
      if (++wrong <= 5) {
        const auto text = [](const std::optional<VbufferTexel>& t) {
          return t ? std::to_string(t->node) + "/" + std::to_string(t->mesh_part) + "/" + std::to_string(t->triangle)
                   : std::string("none");
        };
        ADD_FAILURE() << "texel " << i % kVbufferRasterWidth << "," << i / kVbufferRasterWidth << ": " << text(got[i])
                      << ", expected " << text(*expected[i]);
      }
    }
    return wrong;
  }

  // A lit image of one colour, half floats, for the transparency resolve.
  std::shared_ptr<api::Texture> lit_image(glm::vec3 lit) const {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R16g16b16a16Sfloat;
    desc.width = kVbufferRasterWidth;
    desc.height = kVbufferRasterHeight;
    desc.usage = api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE;
    return texture_from_texels("Lit image", desc, [&](std::uint32_t, std::uint32_t) {
      std::vector<std::uint8_t> texel;
      for (const float v : {lit.r, lit.g, lit.b, 1.0F}) {
        const std::uint16_t h = glm::packHalf1x16(v);
        texel.insert(texel.end(), {std::uint8_t(h & 0xFF), std::uint8_t(h >> 8)});
      }
      return texel;
    });
  }

  tavik_camera::CameraMatrices matrices;
};

TEST_F(VbufferRasterGpuTest, TheDirectPathNamesTheNodePartAndTriangleACpuRayCastFindsNearest) {
  FrameSetup setup;
  for (std::uint32_t n = 0; n < kVbufferRasterColumns * kVbufferRasterRows; ++n) {
    const float x = (float(n % kVbufferRasterColumns) - (kVbufferRasterColumns - 1) / 2.0F) * kSpacing;
    const float y = (float(n / kVbufferRasterColumns) - (kVbufferRasterRows - 1) / 2.0F) * kSpacing;
    // Depths differ between every pair of neighbours, so no overlap is coplanar.
    const float z = 0.05F * float((n * 7) % 11);
    setup.nodes.push_back({quad(x, y, z, kHalfSize, kHalfSize)});
  }
  std::vector<std::optional<std::optional<VbufferTexel>>> expected;
  for (std::uint32_t y = 0; y < kVbufferRasterHeight; ++y) {
    for (std::uint32_t x = 0; x < kVbufferRasterWidth; ++x) {
      const Hit hit = cast(setup.nodes, x, y);
      if (hit.ambiguous) {
        expected.emplace_back();
      } else {
        expected.emplace_back(hit.texel);
      }
    }
  }
  const auto decided = std::count_if(expected.begin(), expected.end(), [](const auto& e) { return e.has_value(); });
  const auto covered = std::count_if(expected.begin(), expected.end(), [](const auto& e) { return e && *e; });
  ASSERT_GT(decided, static_cast<long>(expected.size() / 2));
  ASSERT_GT(covered, static_cast<long>(expected.size() / 3));
  EXPECT_EQ(mismatches(render(setup).texels, expected), 0u);
}

// Material records as the two models pack them, one slot each.
namespace records {
constexpr std::uint32_t kNoTexture = 0xFFFFFFFF;
constexpr std::uint32_t kLayeredWords = 17;
constexpr std::uint32_t kDiffuseSpecularWords = 8;

// One layer; colour bytes are eighths of 256 (the mantissa form), alpha is a unorm byte.
std::array<std::uint32_t, kLayeredWords> layered(std::uint32_t cutoff_byte, std::optional<std::uint32_t> texture,
                                                 std::array<std::uint32_t, 3> colour, std::uint32_t alpha) {
  std::array<std::uint32_t, kLayeredWords> w{};
  w[1] = 1u << 24;  // one layer, no normal map
  w[3] = cutoff_byte;
  w[4] = 0xFFFFFFFF;
  w[5] = texture ? (0x80000000u | *texture) : (colour[0] | colour[1] << 8 | colour[2] << 16);
  w[6] = alpha << 18;
  return w;
}

std::array<std::uint32_t, kDiffuseSpecularWords> diffuse_specular(std::optional<std::uint32_t> texture,
                                                                  std::array<std::uint32_t, 3> colour,
                                                                  std::uint32_t alpha) {
  std::array<std::uint32_t, kDiffuseSpecularWords> w{};
  w[0] = texture.value_or(kNoTexture);
  w[1] = kNoTexture;
  w[2] = kNoTexture;
  w[3] = colour[0] | colour[1] << 8 | colour[2] << 16 | alpha << 24;
  w[7] = 0xFFFFFFFF;
  return w;
}

// The record of slot `slot` in a buffer of `slots` records.
template <std::size_t N>
std::vector<std::uint32_t> at_slot(std::uint32_t slot, const std::array<std::uint32_t, N>& record,
                                   std::uint32_t slots) {
  std::vector<std::uint32_t> words(std::size_t{slots} * N, 0);
  std::copy(record.begin(), record.end(), words.begin() + std::ptrdiff_t{slot} * N);
  return words;
}
}  // namespace records

constexpr std::uint32_t kBackgroundPart = kVbufferRasterFirstPart;
constexpr std::uint32_t kSurfacePart = kVbufferRasterFirstPart + 1;
constexpr std::uint32_t kOccluderPart = kVbufferRasterFirstPart + 2;
constexpr std::uint32_t kSlots = kVbufferRasterFirstPart + 3;

// A cut-out quad, textured with an alpha ramp across its width, in front of an
// opaque backdrop: every texel whose filtered texture alpha times the
// material's factor reaches the material's cutoff names the cut-out quad, every
// other texel the backdrop behind it. One case per material model: the layered
// record carries its cutoff (0.5), the diffuse-specular one cuts at the
// default 0.8 and scales the alpha by its factor. The alpha is the map's
// finest level's, as the traced rays read it: the ramp has many texels to
// each pixel and the map's coarser levels are clear, so a pass that read the
// level the texel's footprint asks for would cut the whole quad.
TEST_F(VbufferRasterGpuTest, TheCutOutPassKeepsExactlyTheTexelsWhoseMaterialAlphaReachesTheCutoff) {
  constexpr std::uint32_t kSide = 1024;
  constexpr std::uint32_t kRows = 8;
  std::array<std::uint8_t, kSide> ramp{};
  for (std::uint32_t i = 0; i < kSide; ++i) ramp[i] = std::uint8_t(std::lround((i + 0.5F) / kSide * 255.0F));
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.width = kSide;
  desc.height = kRows;
  desc.mip_levels = 11;
  desc.usage = api::TextureUsage::SAMPLED;
  const auto texture =
      texture_from_level_texels("Cut-out base colour", desc, [&](std::uint32_t level, std::uint32_t x, std::uint32_t) {
        return std::vector<std::uint8_t>{255, 255, 255, level == 0 ? ramp[x] : std::uint8_t{0}};
      });
  const std::uint32_t index = texture->render_handle().index();
  // The linear, repeating filter across the finest level's width.
  const auto filtered = [&](float u) {
    const float t = u * kSide - 0.5F;
    const auto i = static_cast<int>(std::floor(t));
    const float f = t - float(i);
    const auto at = [&](int k) {
      return float(ramp[std::size_t((k % int(kSide) + int(kSide)) % int(kSide))]) / 255.0F;
    };
    return at(i) * (1.0F - f) + at(i + 1) * f;
  };

  struct Case {
    const char* name;
    tavik_material_api::MaterialModel model;
    std::vector<std::uint32_t> materials;
    float factor;
    float cutoff;
  };
  const std::vector<Case> cases{
      {"layered", tavik_material_api::MaterialModel::WeidlichWilkie,
       records::at_slot(kSurfacePart, records::layered(128, index, {}, 255), kSlots), 1.0F, 0.5F},
      {"diffuse-specular", tavik_material_api::MaterialModel::DiffuseSpecular,
       records::at_slot(kSurfacePart, records::diffuse_specular(index, {255, 255, 255}, 242), kSlots), 242.0F / 255.0F,
       0.8F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSetup setup;
    setup.nodes = {{quad(0, 0, 1, 4, 3), RasterStage::Opaque, kBackgroundPart},
                   {quad(0, 0, 0, 2.5F, 2.0F), RasterStage::AlphaTested, kSurfacePart}};
    setup.materials = c.materials;
    setup.model = c.model;
    const std::vector<SceneNode> backdrop{setup.nodes[0]};
    std::vector<std::optional<std::optional<VbufferTexel>>> expected;
    std::size_t kept = 0;
    std::size_t cut = 0;
    for (std::uint32_t y = 0; y < kVbufferRasterHeight; ++y) {
      for (std::uint32_t x = 0; x < kVbufferRasterWidth; ++x) {
        const Hit hit = cast(setup.nodes, x, y);
        const Hit behind = cast(backdrop, x, y);
        if (hit.ambiguous || behind.ambiguous) {
          expected.emplace_back();
          continue;
        }
        if (!hit.texel || hit.texel->node != 1) {
          expected.emplace_back(hit.texel);
          continue;
        }
        const float alpha = filtered((hit.local.x + 1.0F) / 2.0F) * c.factor;
        if (std::fabs(alpha - c.cutoff) < 0.02F) {
          expected.emplace_back();
        } else if (alpha >= c.cutoff) {
          expected.emplace_back(hit.texel);
          ++kept;
        } else {
          expected.emplace_back(behind.texel);
          ++cut;
        }
      }
    }
    ASSERT_GT(kept, 200u);
    ASSERT_GT(cut, 200u);
    EXPECT_EQ(mismatches(render(setup).texels, expected), 0u);
  }
}

// A cut-out quad in front of an opaque backdrop, its base colour the
// checkerboard-alpha map (checkerboard_alpha.hpp; the layered record's cutoff
// 0.5). Stored whole as a classical map it shows the holes (over a thousand
// of the frame's texels); as a virtual texture, before any of its pages is
// resident the quad is drawn solid, as with no map at all, and once level 0
// is resident the holes fall texel for texel where the classical map's do.
// Both the direct and the GPU-driven path.
TEST_F(VbufferRasterGpuTest, ACutOutVirtualMapIsDrawnSolidUntilResidentThenCutAsTheClassicalMap) {
  namespace vt = tavik_virtual_texture::testing;
  auto map = vt::CheckerboardAlphaMap::create(device());
  ASSERT_TRUE(map.has_value());
  bool indirect = false;
  const auto frame = [&](std::optional<std::uint32_t> reference) {
    FrameSetup setup;
    setup.indirect = indirect;
    setup.nodes = {{quad(0, 0, 1, 4, 3), RasterStage::Opaque, kBackgroundPart},
                   {quad(0, 0, 0, 2.5F, 2.0F), RasterStage::AlphaTested, kSurfacePart}};
    setup.materials = records::at_slot(kSurfacePart, records::layered(128, reference, {255, 255, 255}, 255), kSlots);
    setup.virtual_textures = map->system.get();
    return render(setup).texels;
  };
  const std::array<const char*, 2> paths{"direct", "GPU-driven"};
  vt::expect_solid_until_resident_then_classical<std::vector<std::optional<VbufferTexel>>>(
      device(), *map, paths, [&](std::size_t path) { indirect = path == 1; }, frame, 1000);
}

// A half-transparent quad between an opaque backdrop and an opaque occluder
// that hides its left part: "VBuffer Raster Alpha Blend Pass" accumulates it
// where it is in front, and "Apply transparency" lays it over a lit image.
// Every texel must be within 1/255 of the CPU's blend of the quad's colour by
// its alpha over the lit colour, and the lit colour where the quad is hidden
// or absent.
TEST_F(VbufferRasterGpuTest, AHalfTransparentQuadResolvesWithinOneStepOfACpuBlend) {
  const std::array<std::uint32_t, 3> bytes{51, 154, 230};
  const glm::vec3 colour = glm::vec3(bytes[0], bytes[1], bytes[2]) / 256.0F;  // the layered colour form
  const float alpha = 128.0F / 255.0F;
  const glm::vec3 lit{0.1F, 0.2F, 0.3F};
  FrameSetup setup;
  setup.lit = lit_image(lit);
  setup.nodes = {{quad(0, 0, 1, 4, 3), RasterStage::Opaque, kBackgroundPart},
                 {quad(0.3F, 0, 0, 1.5F, 1.2F), RasterStage::AlphaBlended, kSurfacePart},
                 {quad(-1.2F, 0, -1, 0.5F, 2), RasterStage::Opaque, kOccluderPart}};
  setup.materials = records::at_slot(kSurfacePart, records::layered(0, std::nullopt, bytes, 128), kSlots);
  setup.tlas = true;
  const FrameResult result = render(setup);
  EXPECT_TRUE(result.has_transparency);
  ASSERT_EQ(result.resolved.size(),
            api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(kVbufferRasterWidth) * kVbufferRasterHeight);

  const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(kVbufferRasterWidth);
  std::size_t wrong = 0;
  std::size_t blended = 0;
  for (std::uint32_t y = 0; y < kVbufferRasterHeight; ++y) {
    for (std::uint32_t x = 0; x < kVbufferRasterWidth; ++x) {
      const Hit hit = cast(setup.nodes, x, y);
      if (hit.ambiguous) continue;
      const bool in_front = hit.texel && hit.texel->node == 1;
      blended += in_front ? 1 : 0;
      const glm::vec3 expected = in_front ? colour * alpha + lit * (1.0F - alpha) : lit;
      std::array<std::uint16_t, 4> texel;
      std::memcpy(texel.data(), result.resolved.data() + y * pitch + x * 8, 8);
      for (int ch = 0; ch < 3; ++ch) {
        const float got = glm::unpackHalf1x16(texel[ch]);
        if (std::fabs(got - expected[ch]) <= 1.0F / 255.0F) continue;
        if (++wrong <= 5) {
          ADD_FAILURE() << "texel " << x << "," << y << " channel " << ch << ": " << got << ", expected "
                        << expected[ch];
        }
      }
    }
  }
  EXPECT_GT(blended, 500u);
  EXPECT_EQ(wrong, 0u);
}

// A decal quad just in front of an opaque backdrop, partly behind an opaque
// occluder: "VBuffer Raster Decals" writes the decal's colour (sRGB-encoded)
// with full alpha exactly where the decal is the nearest surface, and leaves
// the cleared (0, 0, 0, 0) everywhere else.
TEST_F(VbufferRasterGpuTest, ADecalWritesTheDecalBufferWhereItIsTheNearestSurface) {
  const std::array<std::uint32_t, 3> bytes{200, 100, 25};
  FrameSetup setup;
  setup.nodes = {{quad(0, 0, 1, 4, 3), RasterStage::Opaque, kBackgroundPart},
                 {quad(0.2F, 0, 0.9F, 1.2F, 1.0F), RasterStage::Decals, kSurfacePart},
                 {quad(-1.0F, 0, 0, 0.5F, 2), RasterStage::Opaque, kOccluderPart}};
  setup.materials = records::at_slot(kSurfacePart, records::layered(0, std::nullopt, bytes, 255), kSlots);
  const FrameResult result = render(setup);
  ASSERT_EQ(result.decals.size(), std::size_t{kVbufferRasterWidth} * kVbufferRasterHeight);
  const auto srgb = [](float linear) {
    const float v = linear <= 0.0031308F ? 12.92F * linear : 1.055F * std::pow(linear, 1.0F / 2.4F) - 0.055F;
    return v * 255.0F;
  };
  std::size_t wrong = 0;
  std::size_t decal = 0;
  for (std::uint32_t y = 0; y < kVbufferRasterHeight; ++y) {
    for (std::uint32_t x = 0; x < kVbufferRasterWidth; ++x) {
      const Hit hit = cast(setup.nodes, x, y);
      if (hit.ambiguous) continue;
      const bool visible = hit.texel && hit.texel->node == 1;
      decal += visible ? 1 : 0;
      const std::array<std::uint8_t, 4>& got = result.decals[std::size_t{y} * kVbufferRasterWidth + x];
      bool ok = true;
      for (int ch = 0; ch < 3; ++ch) {
        const float expected = visible ? srgb(float(bytes[ch]) / 256.0F) : 0.0F;
        ok = ok && std::fabs(float(got[ch]) - expected) <= 1.0F;
      }
      ok = ok && got[3] == (visible ? 255 : 0);
      if (!ok && ++wrong <= 5) {
        ADD_FAILURE() << "texel " << x << "," << y << ": " << int(got[0]) << " " << int(got[1]) << " " << int(got[2])
                      << " " << int(got[3]) << (visible ? ", expected the decal" : ", expected nothing");
      }
    }
  }
  EXPECT_GT(decal, 250u);
  EXPECT_EQ(wrong, 0u);
}

// The GPU-driven path over the scenes of the direct path's cut-out,
// transparent, particle and decal passes, drawn from the culling tables of
// the same nodes: its visibility texels are the direct ones bit for bit, its
// decal buffer the direct one, and its resolved transparency within 1/255 of
// the direct resolve. Every material reads an alpha ramp texture, so the
// texture coordinates, the material slot and the material model of the
// indirect draws all show in the result.
TEST_F(VbufferRasterGpuTest, TheGpuDrivenPathGivesTheDirectCutOutTransparencyAndDecals) {
  constexpr std::uint32_t kSide = 4;
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.width = kSide;
  desc.height = kSide;
  desc.usage = api::TextureUsage::SAMPLED;
  const auto ramp = texture_from_texels("Alpha ramp", desc, [](std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint8_t>{200, std::uint8_t(60 * y), 90, std::uint8_t(32 + 64 * x)};
  });
  const std::uint32_t texture = ramp->render_handle().index();
  const glm::vec3 lit{0.1F, 0.2F, 0.3F};
  const SceneNode backdrop{quad(0, 0, 1, 4, 3), RasterStage::Opaque, kBackgroundPart};
  const SceneNode occluder{quad(-1.2F, 0, -1, 0.5F, 2), RasterStage::Opaque, kOccluderPart};
  const auto surface = [](RasterStage stage, float z) {
    return SceneNode{quad(0.3F, 0, z, 1.5F, 1.2F), stage, kSurfacePart};
  };

  enum class Shows { Texels, Blend, Decals };
  struct Case {
    const char* name;
    RasterStage stage;
    float z;
    tavik_material_api::MaterialModel model;
    std::vector<std::uint32_t> materials;
    Shows shows;
  };
  const auto layered = [&](std::uint32_t cutoff, std::uint32_t alpha) {
    return records::at_slot(kSurfacePart, records::layered(cutoff, texture, {}, alpha), kSlots);
  };
  const std::vector<Case> cases{
      {"cut-out, layered", RasterStage::AlphaTested, 0, tavik_material_api::MaterialModel::WeidlichWilkie,
       layered(128, 255), Shows::Texels},
      {"cut-out, diffuse-specular", RasterStage::AlphaTested, 0, tavik_material_api::MaterialModel::DiffuseSpecular,
       records::at_slot(kSurfacePart, records::diffuse_specular(texture, {255, 255, 255}, 255), kSlots), Shows::Texels},
      {"alpha-blended", RasterStage::AlphaBlended, 0, tavik_material_api::MaterialModel::WeidlichWilkie,
       layered(0, 200), Shows::Blend},
      {"particles", RasterStage::Particles, 0, tavik_material_api::MaterialModel::WeidlichWilkie, layered(0, 200),
       Shows::Blend},
      {"decals", RasterStage::Decals, 0.9F, tavik_material_api::MaterialModel::WeidlichWilkie, layered(0, 255),
       Shows::Decals},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSetup setup;
    setup.nodes = {backdrop, surface(c.stage, c.z), occluder};
    setup.materials = c.materials;
    setup.model = c.model;
    setup.tlas = c.shows == Shows::Blend;
    // The resolve writes the lit image in place: each frame has its own.
    if (setup.tlas) setup.lit = lit_image(lit);
    const FrameResult direct = render(setup);
    setup.indirect = true;
    if (setup.tlas) setup.lit = lit_image(lit);
    const FrameResult indirect = render(setup);

    ASSERT_EQ(direct.texels.size(), std::size_t{kVbufferRasterWidth} * kVbufferRasterHeight);
    ASSERT_EQ(indirect.texels.size(), direct.texels.size());
    std::size_t surface_texels = 0;
    std::size_t different = 0;
    for (std::size_t i = 0; i < direct.texels.size(); ++i) {
      surface_texels += direct.texels[i] && direct.texels[i]->node == 1 ? 1 : 0;
      if (direct.texels[i] != indirect.texels[i] && ++different <= 5) ADD_FAILURE() << "visibility texel " << i;
    }
    EXPECT_EQ(different, 0u);
    EXPECT_EQ(indirect.has_transparency, direct.has_transparency);

    std::size_t shown = 0;
    if (c.shows == Shows::Texels) {
      // The ramp cuts part of the quad away and keeps the rest.
      std::size_t whole = 0;
      for (std::uint32_t y = 0; y < kVbufferRasterHeight; ++y) {
        for (std::uint32_t x = 0; x < kVbufferRasterWidth; ++x) {
          const Hit hit = cast(setup.nodes, x, y);
          whole += hit.texel && hit.texel->node == 1 ? 1 : 0;
        }
      }
      shown = surface_texels;
      EXPECT_LT(surface_texels, whole * 4 / 5);
    } else if (c.shows == Shows::Decals) {
      ASSERT_EQ(direct.decals.size(), std::size_t{kVbufferRasterWidth} * kVbufferRasterHeight);
      ASSERT_EQ(indirect.decals.size(), direct.decals.size());
      std::set<std::uint8_t> alphas;
      for (std::size_t i = 0; i < direct.decals.size(); ++i) {
        if (direct.decals[i][3] != 0) ++shown, alphas.insert(direct.decals[i][3]);
      }
      EXPECT_GT(alphas.size(), 2u);  // the ramp's alpha across the decal
      EXPECT_TRUE(indirect.decals == direct.decals);
    } else {
      EXPECT_TRUE(direct.has_transparency);
      const std::size_t bytes =
          api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(kVbufferRasterWidth) * kVbufferRasterHeight;
      ASSERT_EQ(direct.resolved.size(), bytes);
      ASSERT_EQ(indirect.resolved.size(), bytes);
      std::size_t wrong = 0;
      for (std::size_t at = 0; at < bytes; at += 2) {
        std::uint16_t a = 0;
        std::uint16_t b = 0;
        std::memcpy(&a, direct.resolved.data() + at, 2);
        std::memcpy(&b, indirect.resolved.data() + at, 2);
        const float lit_value = glm::vec4(lit, 1.0F)[int(at / 2 % 4)];
        if (std::fabs(glm::unpackHalf1x16(a) - lit_value) > 2.0F / 255.0F) ++shown;
        if (std::fabs(glm::unpackHalf1x16(a) - glm::unpackHalf1x16(b)) > 1.0F / 255.0F && ++wrong <= 5) {
          ADD_FAILURE() << "resolved byte " << at << ": " << glm::unpackHalf1x16(b) << ", direct "
                        << glm::unpackHalf1x16(a);
        }
      }
      EXPECT_EQ(wrong, 0u);
    }
    EXPECT_GT(shown, 120u);
  }
}

// The node marking over an indices target: the flags start with every bit set
// (a stale frame), so only a clear followed by the marking gives exactly the
// bits of the nodes that cover texels; a node past the flags sets nothing.
TEST_F(VbufferRasterGpuTest, TheNodeFlagsHoldExactlyTheNodesThatCoverTexels) {
  const std::vector<std::uint32_t> visible{0, 5, 31, 32, 33, 70};
  constexpr std::uint32_t kFlagWords = 3;  // nodes 0 to 95
  constexpr std::uint32_t kSide = 64;
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R16g16b16a16Uint;
  desc.width = kSide;
  desc.height = kSide;
  desc.usage = api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE;
  const auto indices = texture_from_texels("Marked indices", desc, [&](std::uint32_t x, std::uint32_t y) {
    VbufferChannels channels{};
    const std::uint32_t cell = (y / 8) * 8 + x / 8;
    if (cell < visible.size()) channels = encode_texel({visible[cell], 3, cell});
    if (cell == visible.size()) channels = encode_texel({200, 0, 0});  // beyond the flags
    std::vector<std::uint8_t> bytes(8);
    std::memcpy(bytes.data(), channels.data(), 8);
    return bytes;
  });
  rg::RenderGraph graph = new_graph();
  const std::vector<std::uint32_t> stale(kFlagWords, 0xFFFFFFFF);
  const rg::RenderGraphBuffer flags = graph.create_buffer_from_data(
      "Node Visibility Flags", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, std::span(stale));
  VbufferRenderingSystem::mark_visible_nodes(graph, shaders(), graph.import_texture(indices), flags, kFlagWords);
  const std::uint64_t number = graph.enqueue_readback(std::span(&flags, 1), {});
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
  ASSERT_TRUE(contents.has_value());
  std::array<std::uint32_t, kFlagWords> words{};
  std::memcpy(words.data(), contents->buffers.at(0)->mapped_contents().data(), sizeof(words));
  std::array<std::uint32_t, kFlagWords> expected{};
  for (const std::uint32_t node : visible) expected[node / 32] |= 1u << (node % 32);
  EXPECT_EQ(words, expected);
}

}  // namespace
}  // namespace tavik_visibility_buffer
