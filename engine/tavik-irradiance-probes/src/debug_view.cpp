/*
 * Draws the probe grid as spheres over the frame. The host builds one record per probe and uploads
 * them; then one pass clears an intermediate colour target, one draws the spheres into it against
 * the frame's depth, and a compute pass composites it over the caller's target. Each pass needs
 * the result of the one before. Sphere positions come from the volume's current placement but the
 * constants from the update's output, so the two agree only if no `recenter` runs in between.
 */
#include <algorithm>

#include "tavik_foundation/panic.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_irradiance_probes/irradiance_probes.hpp"
#include "tavik_irradiance_probes/toggles.hpp"
#include "tavik_profiler/scope.hpp"

namespace tavik_irradiance_probes {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

// Each probe is a camera-facing quad of two triangles; the sphere is traced in its pixels.
constexpr std::uint32_t kVerticesPerProbe = 6;
// With a spacing of 6 on each axis the radius is 0.9, which leaves wide gaps between neighbours.
constexpr float kRadiusOfSpacing = 0.15f;
constexpr std::uint32_t kCompositeGroup = 8;

}  // namespace

std::vector<ProbeDebugInstance> IrradianceProbes::debug_instances() const {
  // The smallest spacing sets the radius, so spheres do not touch along the tightest axis either.
  const float radius = kRadiusOfSpacing * std::min({probe_spacing[0], probe_spacing[1], probe_spacing[2]});
  std::vector<ProbeDebugInstance> instances;
  // The first factor is widened so that the product is not computed in 32 bits.
  instances.reserve(std::size_t{probe_counts[0]} * probe_counts[1] * probe_counts[2]);
  for (std::uint32_t z = 0; z < probe_counts[2]; ++z) {
    for (std::uint32_t y = 0; y < probe_counts[1]; ++y) {
      for (std::uint32_t x = 0; x < probe_counts[0]; ++x) {
        // There is no half-step offset: probe (0, 0, 0) sits exactly on the origin.
        const Float3 centre{origin[0] + static_cast<float>(x) * probe_spacing[0],
                            origin[1] + static_cast<float>(y) * probe_spacing[1],
                            origin[2] + static_cast<float>(z) * probe_spacing[2]};
        instances.push_back({centre, radius, {1, 1, 1, 0}});
      }
    }
  }
  return instances;
}

void IrradianceProbes::render_debug(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                                    const ProbeDebugTargets& targets, const IrradianceProbesOutput& output) const {
  if (!kDebugVisualizeProbes.get()) return;
  TAVIK_PROFILE_SCOPE("IrradianceProbes::render_debug");
  TAVIK_ASSERT(targets.colour != nullptr && targets.depth != nullptr,
               "assertion failed: the probe debug view is given the colour and depth targets");
  const auto [width, height] = tavik_gpu_shared::resolutions::texture_resolution(targets.colour->desc);

  const std::vector<ProbeDebugInstance> records = debug_instances();
  const rg::RenderGraphBuffer instances =
      graph.create_buffer_from_data("Probe debug instances", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                    std::span<const ProbeDebugInstance>(records));
  const rg::RenderGraphTexture debug_colour = graph.create_texture(
      "Irradiance Probe Debug Color",
      rg::TextureDesc::create(rg::TextureDimension::d2(width, height), api::TextureFormat::R16g16b16a16Sfloat,
                              api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET));
  // Cleared by a pass of its own rather than by the attachment's load: the
  // sphere shaders reach the atlases through the global texture array, which
  // also holds this target, and a load-time clear inside the draw's render
  // pass counts as a write that every entry of that array is read after.
  rg::PassBuilder(graph, "Clear Irradiance Probe Debug Color").clear_texture(debug_colour);
  const ProbeDebugConstants sphere{targets.camera_constants, width, height,
                                   static_cast<std::uint32_t>(kDebugMode.get())};
  // The draw is a single instance of six vertices per probe, so 24 × 8 × 24 probes give 27,648
  // vertices. Colour is loaded to keep the cleared background, and depth is loaded and stored so
  // that the frame's depth outlives the pass; stencil is dropped.
  rg::PassBuilder(graph, "Render Irradiance Probe Debug Spheres")
      .constants(output.constants)
      .read(output.irradiance_atlas)
      .read(output.visibility_atlas)
      .read(output.probe_state)
      .constants(sphere)
      .read(instances)
      .into_render_pass()
      .render_target(debug_colour, api::LoadOp::Load, api::StoreOp::Store)
      .depth_stencil(*targets.depth, api::LoadOp::Load, api::StoreOp::Store, 0, api::LoadOp::Discard,
                     api::StoreOp::Discard)
      .draw(shaders.get_pipeline("irradiance-probe-debug"),
            static_cast<std::uint32_t>(records.size()) * kVerticesPerProbe, 1);

  const std::array<std::uint32_t, 2> extent{width, height};
  // Group counts round up so that partial groups cover the right and bottom edges: a width of 1366
  // gives 171 groups, as 170 would stop at pixel 1360.
  rg::PassBuilder(graph, "Composite Irradiance Probe Debug")
      .constants(extent)
      .read(debug_colour)
      .write(*targets.colour)
      .dispatch(shaders.get_pipeline("irradiance-probe-debug-composite"),
                (width + kCompositeGroup - 1) / kCompositeGroup, (height + kCompositeGroup - 1) / kCompositeGroup, 1);
}

}  // namespace tavik_irradiance_probes
