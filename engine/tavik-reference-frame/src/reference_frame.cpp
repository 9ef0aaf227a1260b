/*
 * Renders a small lit mesh through a render graph and computes the same picture on the CPU, so
 * that the two can be compared. FrameScene uploads the mesh and builds its acceleration structures
 * once; the declare functions each add a pass to a graph and pass handles on to later passes.
 * FrameRenderer runs this for each frame: its resource store moves into a graph, comes back out of
 * the executed graph, and must be in place again before the next call. The CPU references cast one
 * camera ray per pixel through a shared trace, so image and mask agree on which pixels the mesh
 * covers.
 */
#include "tavik_reference_frame/reference_frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <tavik_acceleration_structures/native.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/queue.hpp>
#include <tavik_render_graph/compile.hpp>
#include <tavik_render_graph/execute.hpp>
#include <tavik_render_graph/pass_execution.hpp>

namespace tavik_reference_frame {

namespace {

glm::vec3 to_glm(const Vec3& v) { return {v[0], v[1], v[2]}; }
Vec3 from_glm(const glm::vec3& v) { return {v.x, v.y, v.z}; }

// glm stores matrices column by column and the copy keeps that order, so to_mat restores exactly
// the same matrix.
std::array<float, 16> to_array(const glm::mat4& m) {
  std::array<float, 16> out;
  std::memcpy(out.data(), glm::value_ptr(m), sizeof(out));
  return out;
}

glm::mat4 to_mat(const std::array<float, 16>& a) {
  glm::mat4 m;
  std::memcpy(glm::value_ptr(m), a.data(), sizeof(a));
  return m;
}

template <class T>
std::shared_ptr<backend::Buffer> upload(backend::Device& device, std::string_view name, const std::vector<T>& values,
                                        backend::BufferUsage usage) {
  return device.create_buffer_with_data(name, {.location = backend::MemoryLocation::GpuOnly, .usage = usage},
                                        std::as_bytes(std::span(values)));
}

// Blocks until the GPU has finished the recorded work. The callback runs before this returns, so
// it may capture the caller's locals by reference.
void submit_and_wait(backend::Device& device, const std::function<void(backend::CommandBuffer&)>& record) {
  auto queue = device.graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  record(*command_buffer);
  std::vector<std::unique_ptr<backend::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue->submit(std::move(list), {})->wait();
}

// Nearest hit of the ray with the mesh (Moeller-Trumbore, as the shaders do),
// giving the triangle and the barycentrics of its vertices 1 and 2.
struct Hit {
  std::uint32_t triangle;
  glm::vec2 bary;
};
// Solves origin + distance * direction = p0 + u * e1 + v * e2 for each triangle and keeps the
// smallest positive distance. The sign of the determinant is not tested, so a triangle is hit from
// either side.
std::optional<Hit> trace(const Mesh& mesh, const glm::vec3& origin, const glm::vec3& direction) {
  std::optional<Hit> nearest;
  float nearest_t = std::numeric_limits<float>::max();
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    const glm::vec3 p0 = to_glm(mesh.positions[mesh.indices[t * 3]]);
    const glm::vec3 e1 = to_glm(mesh.positions[mesh.indices[t * 3 + 1]]) - p0;
    const glm::vec3 e2 = to_glm(mesh.positions[mesh.indices[t * 3 + 2]]) - p0;
    const glm::vec3 q = glm::cross(direction, e2);
    const float det = glm::dot(e1, q);
    // A determinant near zero means that the ray runs parallel to the triangle or that the
    // triangle has no area; the divisions below would then give infinite or meaningless values.
    if (std::abs(det) < 1e-12f) continue;
    const glm::vec3 s = origin - p0;
    const float u = glm::dot(s, q) / det;
    const glm::vec3 r = glm::cross(s, e1);
    const float v = glm::dot(direction, r) / det;
    const float distance = glm::dot(e2, r) / det;
    // Hits behind the origin are dropped, and of two hits at the same distance the triangle with
    // the lower index stays. Points on an edge (u, v or 1 - u - v equal to 0) count as hits.
    if (u < 0 || v < 0 || u + v > 1 || distance <= 0 || distance >= nearest_t) continue;
    nearest_t = distance;
    nearest = Hit{t, {u, v}};
  }
  return nearest;
}

// Rounds to the nearest step: 0.5 becomes 127.5 and then 128. The clamp comes first because a
// value such as 1.1 would give 281, which does not fit in a byte.
std::uint8_t unorm8(float value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

Mesh Mesh::octahedron() {
  // A pure rotation keeps the corners at distance 1 from the centre, so each rotated axis serves
  // both as a position and as a unit normal.
  const glm::mat3 turn = glm::mat3(glm::rotate(glm::mat4(1.0f), 0.6f, glm::normalize(glm::vec3(1.0f, 0.7f, 0.2f))));
  // The index list below depends on this order: 0 is +X, 1 is -X, 2 is +Y, 3 is -Y, 4 is +Z, 5 is
  // -Z. Its first triangle, 0 2 4, joins +X, +Y and +Z, and the cross product of its edges is (1,
  // 1, 1) before the turn, which points outwards.
  const glm::vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  Mesh mesh;
  for (const glm::vec3& axis : axes) {
    mesh.positions.push_back(from_glm(turn * axis));
    mesh.normals.push_back(from_glm(turn * axis));
  }
  // Counter-clockwise seen from outside.
  mesh.indices = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
  return mesh;
}

// The aspect ratio comes from the image size, so height must not be zero, and a camera made for
// one size fits images of the same proportions. The eye is about 3.15 units from the centre of the
// octahedron, whose corners are 1 unit out, so that mesh lies well between the planes at 0.1 and
// 100.
Camera Camera::looking_at_mesh(std::uint32_t width, std::uint32_t height) {
  const glm::vec3 eye(0.5f, 0.8f, 3.0f);
  const glm::mat4 view = glm::lookAt(eye, glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  // Depth runs from 1 at the near plane to 0 at the far plane (the raster
  // pipelines test "greater or equal" against a depth cleared to 0).
  const glm::mat4 projection = glm::perspectiveRH_ZO(glm::radians(50.0f), float(width) / float(height), 100.0f, 0.1f);
  const glm::mat4 clip_from_world = projection * view;
  return Camera{to_array(clip_from_world), to_array(glm::inverse(clip_from_world)), from_glm(eye)};
}

// The matrices take bytes 0 to 63 and 64 to 127, and the eye takes bytes 512 to 523. Everything
// else stays zero through the initialiser, so the record has the same bytes for the same camera.
std::array<std::byte, 528> Camera::gpu_constants() const {
  std::array<std::byte, 528> record{};
  std::memcpy(record.data(), clip_from_world.data(), 64);
  std::memcpy(record.data() + 64, world_from_clip.data(), 64);
  std::memcpy(record.data() + 512, eye.data(), 12);
  return record;
}

// Gives the ray through the centre of pixel (x, y), with y counted downwards from the top row. For
// pixel (0, 0) of a 64 by 48 image, ndc is (-0.984, 0.979), just inside the top-left corner.
void Camera::ray(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, Vec3& origin,
                 Vec3& direction) const {
  const glm::vec2 ndc((float(x) + 0.5f) / float(width) * 2.0f - 1.0f, 1.0f - (float(y) + 0.5f) / float(height) * 2.0f);
  // Depth 1 is the plane nearest to the eye here, because depth is reversed. Another depth between
  // the planes would do as well, since the points behind one pixel lie on one line through the
  // eye.
  const glm::vec4 far = to_mat(world_from_clip) * glm::vec4(ndc, 1.0f, 1.0f);
  origin = eye;
  // Dividing by w undoes the perspective projection. The direction has unit length, so the
  // distances in trace are in world units.
  direction = from_glm(glm::normalize(glm::vec3(far) / far.w - to_glm(eye)));
}

std::shared_ptr<FrameScene> FrameScene::create(const std::shared_ptr<backend::Device>& device) {
  return create(device, Mesh::octahedron());
}

// Checks the mesh, uploads it, then creates and builds both acceleration structures. It returns
// after the builds have finished on the GPU, so the scene can be traced at once.
std::shared_ptr<FrameScene> FrameScene::create(const std::shared_ptr<backend::Device>& device, Mesh mesh_in) {
  namespace as = tavik_acceleration_structures;
  TAVIK_ASSERT(mesh_in.triangle_count() > 0 && mesh_in.indices.size() % 3 == 0, "the frame's mesh has no triangles");
  TAVIK_ASSERT(mesh_in.normals.size() == mesh_in.positions.size(), "the frame's mesh needs one normal per vertex");
  // trace looks up positions with these indices and has no bounds check of its own, so a bad index
  // has to be stopped here.
  TAVIK_ASSERT(std::ranges::all_of(mesh_in.indices, [&](std::uint32_t i) { return i < mesh_in.positions.size(); }),
               "an index of the frame's mesh names no vertex");
  auto scene = std::make_shared<FrameScene>();
  // mesh_in is moved from at this point; the code below reads the scene's own copy, which keeps
  // the buffers and the CPU mesh identical.
  scene->mesh_ = std::move(mesh_in);
  const Mesh& mesh = scene->mesh_;
  scene->positions_ = upload(*device, "Reference Frame Positions", mesh.positions, backend::BufferUsage::Storage);
  scene->normals_ = upload(*device, "Reference Frame Normals", mesh.normals, backend::BufferUsage::Storage);
  scene->indices_ = upload(*device, "Reference Frame Indices", mesh.indices, backend::BufferUsage::Storage);

  backend::TriangleGeometryCreateDesc desc;
  desc.vertex_count = mesh.positions.size();
  desc.index_format = backend::IndexFormat::Uint32;
  desc.index_count = mesh.indices.size();
  scene->geometry_ = device->create_triangle_geometry("Reference Frame Mesh", scene->positions_, scene->indices_,
                                                      nullptr, desc, nullptr);

  const auto builder = as::native::AccelerationStructureBuilderNativeDevice::create(*device);
  const std::array geometries{scene->geometry_};
  // The build info gives the size of the buffer to allocate and is used again in the build
  // request, so the structure is built from the same description it was sized for.
  auto bottom_info = builder->bottom_level_build_info(*device, backend::BuildFlags::None, geometries);
  scene->bottom_level_ = builder->create_bottom_level(
      *device, "Reference Frame BLAS",
      device->create_buffer("Reference Frame BLAS", bottom_info->build_sizes().acceleration_structure_size_in_bytes,
                            {.location = builder->acceleration_structure_memory_location(),
                             .usage = backend::BufferUsage::AccelerationStructure}));
  // Three rows of four, each ending in its translation, so the mesh stays where its vertices put
  // it.
  const std::array<float, 12> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // The instance stores the bottom level's GPU address, so the bottom level must have been created
  // by now, although its contents are built later.
  const std::vector<backend::TlasInstance> instances{
      backend::TlasInstance::make(identity, 0, 0xFF, 0, 0, scene->bottom_level_->gpu_address(false))};
  auto top_info = builder->top_level_build_info(
      *device, backend::BuildFlags::None,
      upload(*device, "Reference Frame Instances", instances, backend::BufferUsage::Storage), 1);
  scene->top_level_ = builder->create_top_level(
      *device, "Reference Frame TLAS",
      device->create_buffer(
          "Reference Frame TLAS", top_info->build_sizes().acceleration_structure_size_in_bytes,
          {.location = backend::MemoryLocation::GpuOnly, .usage = backend::BufferUsage::AccelerationStructure}));
  const std::array requests{backend::BottomLevelBuildRequest{scene->bottom_level_, bottom_info}};
  // Both builds go into one command buffer, bottom level first, because the top level refers to
  // it.
  submit_and_wait(*device, [&](backend::CommandBuffer& command_buffer) {
    const as::BuildArguments arguments{device, command_buffer};
    builder->build_bottom_level(arguments, requests);
    builder->build_top_level(arguments, {scene->top_level_, top_info});
  });
  return scene;
}

// Searches the name map backwards, from index to name, by going through its entries. An index
// without a name gives an empty string.
std::string display_name(const rg::RenderGraph& graph, std::uint32_t index) {
  for (const auto& [name, listed] : graph.resource_debug_name_to_index_map()) {
    if (listed == index) return name;
  }
  return {};
}

// The handles belong to the graph passed in, so each new graph needs its own import.
MeshResources import_mesh(rg::RenderGraph& graph, const FrameScene& scene) {
  return {graph.import_buffer(scene.positions()), graph.import_buffer(scene.normals()),
          graph.import_buffer(scene.indices())};
}

rg::RenderGraphTexture declare_visibility(rg::RenderGraph& graph, const MeshResources& mesh, std::uint32_t triangles,
                                          const Camera& camera, const FramePipelines& pipelines, std::uint32_t width,
                                          std::uint32_t height) {
  const rg::TextureDimension extent = rg::TextureDimension::d2(width, height);
  rg::RenderGraphTexture visibility = graph.create_texture(
      "Reference Frame Visibility", rg::TextureDesc::simple(extent, backend::TextureFormat::R32Uint));
  // No later pass gets this handle: depth serves the test within the one render pass and is
  // discarded at its end. The clear value 0 stands for the far plane.
  rg::RenderGraphTexture depth =
      graph.create_texture("Reference Frame Depth", rg::TextureDesc::depth(extent, backend::TextureFormat::D32Float));
  // The draw is not indexed: positions and indices are bound as plain buffers, and three vertices
  // are requested per triangle, 24 for the octahedron's 8.
  rg::PassBuilder(graph, "Reference Frame Visibility")
      .into_render_pass()
      .render_target(visibility, backend::LoadOp::Clear, backend::StoreOp::Store)
      .depth_stencil(depth, backend::LoadOp::Clear, backend::StoreOp::Discard, 0, backend::LoadOp::Discard,
                     backend::StoreOp::Discard)
      .constants(camera.gpu_constants())
      .read(mesh.positions)
      .read(mesh.indices)
      .draw(pipelines.visibility, triangles * 3, 1);
  return visibility;
}

// The returned source keeps a reference to mesh, not a copy. The MeshResources must outlive it, so
// don't pass a temporary.
tavik_gbuffer::GBufferGeometrySource mesh_bindings(const MeshResources& mesh) {
  return {[&mesh](rg::RenderPassBuilder pass) {
    return std::move(pass).read(mesh.positions).read(mesh.normals).read(mesh.indices);
  }};
}

rg::RenderGraphTexture declare_lighting(rg::RenderGraph& graph, const tavik_gbuffer::GBuffers& gbuffers,
                                        const FramePipelines& pipelines, std::uint32_t width, std::uint32_t height) {
  rg::RenderGraphTexture lit = graph.create_texture(
      std::string(kLitTextureName),
      rg::TextureDesc::storage(rg::TextureDimension::d2(width, height), backend::TextureFormat::R8g8b8a8Unorm));
  // Group counts round up so that the last columns and rows are covered: a width of 64 gives 8
  // groups and 65 gives 9. The constants carry the exact size, which the group count alone does
  // not tell.
  rg::PassBuilder(graph, "Reference Frame Lighting")
      .constants(LightingConstants{width, height})
      .read(gbuffers.shading_normal)
      .read(gbuffers.gbuffer_stencil)
      .write(lit)
      .dispatch(pipelines.lighting, (width + 7) / 8, (height + 7) / 8, 1);
  return lit;
}

rg::RenderGraphBuffer declare_hit_mask(rg::RenderGraph& graph, const FrameScene& scene, const Camera& camera,
                                       const FramePipelines& pipelines, std::uint32_t width, std::uint32_t height) {
  // One 32-bit word per pixel without row padding, 12288 bytes for 64 by 48. Widening to 64 bits
  // before multiplying keeps large sizes from overflowing.
  rg::RenderGraphBuffer mask =
      graph.create_buffer("Reference Frame Hit Mask", std::uint64_t{width} * height * 4,
                          {.location = backend::MemoryLocation::GpuToCpu, .usage = backend::BufferUsage::Storage});
  rg::PassBuilder(graph, "Reference Frame Hit Mask")
      .constants(HitMaskConstants{camera.gpu_constants(), width, height})
      .read(graph.import_top_level(scene.top_level()))
      .write(mask)
      .dispatch(pipelines.hit_mask, (width + 7) / 8, (height + 7) / 8, 1);
  return mask;
}

// The blit runs when the graph executes, not when the pass is declared. Whatever it captures by
// reference must still be alive then.
void declare_present(rg::RenderGraph& graph, const FrameOutputs& outputs, PresentBlit blit) {
  rg::PassBuilder(graph, "Present Reference Frame")
      .read_raw_handle(outputs.presented.index, outputs.presented.version)
      .read_without_binding(outputs.hit_mask)
      .root_marker(1)
      .custom([blit = std::move(blit)](std::span<const rg::Binding> bindings, std::span<const std::uint32_t>,
                                       rg::CustomPassContext& context) {
        // Relies on the presented image being the first read declared above. The hit mask is read
        // without a binding, so it takes no place in this list.
        const auto& read = std::get<rg::binding::Read>(bindings.front());
        auto resource = rg::resource_entry(context.resources, read.handle.index);
        TAVIK_ASSERT(resource.has_value(), "the presented image is gone before the present pass");
        auto texture = rg::as_texture(std::move(*resource));
        TAVIK_ASSERT(texture.has_value(), "the presented resource is not a texture");
        auto dma = context.command_buffer.begin_dma();
        blit(*dma, *texture);
        context.command_buffer.end_dma(std::move(dma));
      });
}

// The scene is made from the member device_, because the constructor's argument has already been
// moved from.
FrameRenderer::FrameRenderer(std::shared_ptr<backend::Device> device,
                             std::shared_ptr<tavik_shader_database::AheadOfTimeShaderDatabase> shaders)
    : device_(std::move(device)), shaders_(std::move(shaders)), scene_(FrameScene::create(device_)) {
  store_.emplace(*device_);
  // The same persistent handle goes into every frame's graph, which lets its contents carry over
  // from one frame to the next.
  history_ = store_->allocate_persistent_handles(1)[0];
}

FrameRenderer::Submitted FrameRenderer::render(tavik_render_loop::RenderLoopSwapchain& swapchain, std::uint32_t index,
                                               const std::shared_ptr<backend::SwapchainSync>& sync,
                                               std::optional<std::uint64_t>* readback) {
  const auto [width, height] = swapchain.size();
  rg::RenderGraph graph(std::move(*store_));
  // From here until the emplace near the end, the renderer has no store. An early return added in
  // between would leave the next render or take_readback without one.
  store_.reset();
  FrameOutputs outputs = declare_frame(graph, *device_, *shaders_, *scene_, history_, width, height);
  backend::Swapchain* device_swapchain = swapchain.device_swapchain();
  // Capturing locals by reference works because the graph is executed further down in this same
  // function.
  declare_present(graph, outputs, [&](backend::DmaCommandEncoder& dma, const std::shared_ptr<backend::Texture>& image) {
    // Without a device swapchain, as when running headless, the image goes into the back buffer
    // texture instead.
    if (device_swapchain != nullptr) {
      dma.final_blit_to_swapchain(image, *device_swapchain, index);
    } else {
      dma.final_blit(image, swapchain.back_buffer(index));
    }
  });
  // The read-back has to be queued before compile, which takes the graph over. The number written
  // here is what take_readback expects later.
  if (readback != nullptr) {
    *readback = graph.enqueue_readback(std::span(&outputs.hit_mask, 1), std::span(&outputs.lit, 1));
  }
  auto queue = device_->graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  rg::ExecutionResult result = rg::compile(std::move(graph)).execute(*device_, *command_buffer);
  std::vector<std::unique_ptr<backend::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  const bool presents = device_swapchain != nullptr;
  last_submission_ = rg::CompiledRenderGraph::submit(
      result.signal, std::move(list), *queue,
      {.wait_fences = {}, .signal_fences = {}, .swapchain_sync = presents ? sync : nullptr, .frame_token = nullptr});
  // The texture pointer is taken before the store leaves result.executed. It owns nothing and
  // serves to tell texture objects apart.
  Submitted submitted{result.signal.value, result.executed.get_texture(outputs.lit).get(), false};
  store_.emplace(std::move(result.executed).release_store());
  // Presenting follows the submission that fills the back buffer, and its result tells the caller
  // whether the swapchain must be recreated.
  submitted.recreate_swapchain = swapchain.present(queue, index, *sync);
  return submitted;
}

// Waits for the latest submission, and returns at once if nothing has been rendered yet.
void FrameRenderer::wait_for_gpu() {
  if (last_submission_) last_submission_->wait();
}

// Waits first, because the copies are complete only when the GPU is done. The store is lent to an
// otherwise empty graph, since the read-back is taken through a graph, and then put back for the
// next frame.
std::optional<rg::ReadbackContents> FrameRenderer::take_readback(std::uint64_t number) {
  wait_for_gpu();
  rg::RenderGraph graph(std::move(*store_));
  std::optional<rg::ReadbackContents> contents = graph.take_readback(number);
  store_.emplace(std::move(graph.store()));
  return contents;
}

std::vector<std::array<std::uint8_t, 4>> reference_image(const Mesh& mesh, std::uint32_t width, std::uint32_t height) {
  return reference_image(mesh, Camera::looking_at_mesh(width, height), width, height);
}

std::vector<std::array<std::uint8_t, 4>> reference_image(const Mesh& mesh, const Camera& camera, std::uint32_t width,
                                                         std::uint32_t height) {
  // The same struct that declare_lighting passes to the GPU, so both sides take light direction,
  // albedo, ambient and background from one place.
  const LightingConstants light{width, height};
  std::vector<std::array<std::uint8_t, 4>> image;
  image.reserve(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      Vec3 origin;
      Vec3 direction;
      camera.ray(x, y, width, height, origin, direction);
      glm::vec3 colour = to_glm(light.background);
      if (const auto hit = trace(mesh, to_glm(origin), to_glm(direction))) {
        const std::uint32_t* corner = &mesh.indices[hit->triangle * 3];
        // The barycentrics belong to corners 1 and 2, so corner 0 gets the rest: (0.2, 0.3) leaves
        // it 0.5. Blending unit normals shortens them, hence the normalisation.
        const glm::vec3 n = glm::normalize((1.0f - hit->bary.x - hit->bary.y) * to_glm(mesh.normals[corner[0]]) +
                                           hit->bary.x * to_glm(mesh.normals[corner[1]]) +
                                           hit->bary.y * to_glm(mesh.normals[corner[2]]));
        // Surfaces turned away from the light have a negative dot product; the clamp leaves them
        // the ambient part.
        const float diffuse = std::max(glm::dot(n, to_glm(light.towards_light)), 0.0f);
        // The weights add up to 1, so brightness runs from ambient times albedo at diffuse 0 to
        // the full albedo at diffuse 1.
        colour = to_glm(light.albedo) * (light.ambient + (1.0f - light.ambient) * diffuse);
      }
      image.push_back({unorm8(colour.r), unorm8(colour.g), unorm8(colour.b), 255});
    }
  }
  return image;
}

std::vector<std::uint32_t> reference_hit_mask(const Mesh& mesh, std::uint32_t width, std::uint32_t height) {
  return reference_hit_mask(mesh, Camera::looking_at_mesh(width, height), width, height);
}

// Rows run from top to bottom, as in reference_image, with 1 for a hit and 0 for a miss, so entry
// y * width + x describes the same pixel in both.
std::vector<std::uint32_t> reference_hit_mask(const Mesh& mesh, const Camera& camera, std::uint32_t width,
                                              std::uint32_t height) {
  std::vector<std::uint32_t> mask;
  mask.reserve(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      Vec3 origin;
      Vec3 direction;
      camera.ray(x, y, width, height, origin, direction);
      mask.push_back(trace(mesh, to_glm(origin), to_glm(direction)) ? 1 : 0);
    }
  }
  return mask;
}

}  // namespace tavik_reference_frame
