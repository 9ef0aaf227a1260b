/*
 * Turns pending page requests into GPU work once per frame, starting from `update_tiles`.
 * `resolve_inputs` maps the material's textures to virtual-texture ids, `take_ready_requests`
 * picks the pages whose inputs are resident, and `record_jobs` records them into the caller's
 * command buffer. Each stage returns early when it has nothing to hand on, so requests stay queued
 * until the material, its inputs and the pipeline are all there. `streaming_update` must have
 * requested the material before any of this can start. An untiled input sets a flag that lasts for
 * the life of the object and ends generation.
 */
#include "tavik_terrain/terrain.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_texture_streamer/texture_streamer.hpp"

namespace tavik_terrain {

namespace vt = tavik_virtual_texture;
using tavik_asset_streamer::TypedAssetStore;
using tavik_texture_streamer::StreamedTextureAsset;

namespace {

// Blocks a thread group covers per axis, as the group counts in `record_jobs` assume; it has to
// agree with the kernel.
constexpr std::uint32_t kBlocksPerGroup = 2;

// Pages of the inputs one job reads at `mip`, widened for the kernel's
// bilinear footprint; false when any is not resident (those are requested).
bool request_inputs(vt::VirtualTextureSystem& system, std::span<const std::uint32_t> ids, const InputRegion& region,
                    std::uint32_t mip) {
  // Level 0 texels to texels of level `mip`: at mip 3 the scale is 0.125, so texel 800 becomes
  // 100.
  const double scale = std::ldexp(1.0, -static_cast<int>(mip));
  const auto first = [&](std::size_t axis) {
    // A bilinear sample at p reads texel floor(p - 0.5) and the next one. At p = 100.0 that is 99
    // and 100, hence one below the floor. The result may be negative; it is passed on without
    // clamping or wrapping.
    return static_cast<std::int64_t>(std::floor(region.first[axis] * scale)) - 1;
  };
  const auto last = [&](std::size_t axis) {
    // The same footprint at the far end: a sample at 611.5 reads 611 and 612, and floor + 2 = 613
    // covers both.
    return static_cast<std::int64_t>(std::floor(region.last[axis] * scale)) + 2;
  };
  // In the loop the call stands left of `&&`; the other way round, the first missing input would
  // short-circuit the requests for the rest.
  bool resident = true;
  for (const std::uint32_t id : ids) {
    // Every input is asked for, so one frame brings all missing pages.
    resident = system.request_region(id, mip, first(0), first(1), last(0), last(1)) && resident;
  }
  return resident;
}

// The two global inputs come first whatever the role, then the texture of each layer that has one
// for it. Two layers with a normal each give four ids for role 1; a layer without one adds
// nothing.
std::vector<std::uint32_t> inputs_of_role(const ResolvedInputs& inputs, std::uint32_t role) {
  std::vector<std::uint32_t> ids(inputs.globals.begin(), inputs.globals.end());
  for (std::uint32_t layer = 0; layer < kLayerCount; ++layer) {
    if (const auto id = layer_texture(inputs, layer, role)) ids.push_back(*id);
  }
  return ids;
}

}  // namespace

// The callback's result decides the fate of a request: true takes it off the queue, false leaves
// it to be offered again. `jobs` and `requests` grow together, so index i means the same page in
// both.
ReadyRequests take_ready_requests(vt::VirtualTextureSystem& system, const ResolvedInputs& inputs,
                                  std::set<std::uint32_t>& refused) {
  ReadyRequests ready;
  system.take_generated_requests(kGeneratorName,
                                 [&](std::string_view generator, const vt::GeneratedTileRequest& request) {
                                   const auto destination = system.generated_tile_destination(generator, request);
                                   if (!destination) return false;
                                   // Has to come before `make_job`, which stops the program on a
                                   // role above 2.
                                   if (!decode_tile_params(destination->params)) {
                                     // The cooked texture is at fault; the rest of the terrain still draws.
                                     if (refused.insert(destination->texture_id).second) {
                                       TAVIK_ERROR(kLogTarget,
                                                   "virtual texture {} carries no terrain tile params (role {}): its "
                                                   "pages stay empty",
                                                   destination->texture_id, destination->params[0]);
                                     }
                                     // The request stays queued and comes back here on later
                                     // passes; the id already in `refused` keeps those silent.
                                     return false;
                                   }
                                   const TerrainTileJob job = make_job(*destination);
                                   const InputRegion region = input_region(job);
                                   const float level = input_mip_level(job.params, job.mip_size[0], job.mip_size[1]);
                                   // A fractional level needs both neighbours: 2.4 asks for levels
                                   // 2 and 3, an exact 2.0 only for level 2. As the level ends at
                                   // 9, `base + 1` never goes past 9.
                                   const auto base = static_cast<std::uint32_t>(std::floor(level));
                                   const std::vector<std::uint32_t> ids = inputs_of_role(inputs, job.params.role);
                                   bool resident = request_inputs(system, ids, region, base);
                                   if (level != std::floor(level))
                                     resident = request_inputs(system, ids, region, base + 1) && resident;
                                   if (!resident) return false;
                                   // Reached only with every input resident. Once true is returned
                                   // the request is gone from the queue, so the caller has to
                                   // record this job in the same frame, as `update_tiles` does.
                                   ready.jobs.push_back(job);
                                   ready.requests.push_back(request);
                                   return true;
                                 });
  return ready;
}

// True only when the atlas exists, has a cache format, was created with storage usage and lists
// the integer alias of that format as castable. Failing any one of these sends the job through
// staging.
bool supports_direct_write(const vt::VirtualTextureBindings& bindings, std::uint32_t cache_slot) {
  const auto& atlas = bindings.textures[cache_slot];
  if (!atlas) return false;
  const api::TextureCreateDesc& desc = atlas->desc();
  const auto cache = vt::cache_index(desc.format);
  if (!cache || (desc.usage & api::TextureUsage::STORAGE) == api::TextureUsage{}) return false;
  const api::TextureFormat view = vt::uint_alias(vt::kCacheFormats[*cache]);
  return std::ranges::find(desc.castable_formats, view) != desc.castable_formats.end();
}

void record_jobs(api::Device& device, api::CommandBuffer& command_buffer,
                 const std::shared_ptr<api::Pipeline>& pipeline, const vt::VirtualTextureBindings& bindings,
                 std::span<const TerrainTileJob> jobs, const ResolvedInputs& inputs) {
  std::vector<bool> direct;
  for (const TerrainTileJob& job : jobs) direct.push_back(supports_direct_write(bindings, job.cache_slot));
  const StagingPlan plan = plan_staging(jobs, direct);
  std::shared_ptr<api::Buffer> staging;
  // A total of zero means every job writes directly; `staging` then stays null and the copy pass
  // is skipped.
  if (plan.total_size > 0) {
    staging = device.create_buffer("terrain tile staging", plan.total_size,
                                   {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  }
  const struct {
    std::uint32_t feedback_shift, frame, shader_mode, texture_count;
  } header{bindings.feedback_shift, bindings.frame, bindings.shader_mode, bindings.texture_count};

  auto compute = command_buffer.begin_compute();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const TerrainTileJob& job = jobs[i];
    // The region is empty for a direct job and otherwise says where its blocks go in the staging
    // buffer.
    const TerrainTileConstants constants = make_constants(job, inputs, plan.regions[i]);
    api::DescriptorSetBuilder builder = api::DescriptorSetBuilder(pipeline)
                                            .label(std::string(kPipelineName))
                                            .bind_constants(0, constants)
                                            .bind_constants(1, header)
                                            .bind_buffer(2, bindings.descriptors)
                                            .bind_buffer(3, bindings.page_table)
                                            .bind_optional_buffer(4, nullptr);
    // Cache textures follow the five fixed slots. The highest cache slot, 26, lands on 31, which
    // leaves 32 for the output.
    for (std::uint32_t slot = 0; slot < vt::kBoundCacheTextures; ++slot) {
      builder = std::move(builder).bind_texture(5 + slot, bindings.textures[slot]);
    }
    const auto& atlas = bindings.textures[job.cache_slot];
    // Slot 32 holds either the staging buffer or the atlas itself, by the same test that shaped
    // the constants; the two must not disagree.
    if (plan.regions[i]) {
      builder = std::move(builder).bind_rw_buffer(32, staging);
    } else {
      builder = std::move(builder).bind_rw_texture_format(32, atlas, vt::uint_alias(job.cache_format));
    }
    auto set = api::DescriptorSet::create(std::move(builder), command_buffer);
    // Rounded up so that an odd edge is still covered: 33 blocks give (33 + 1) / 2 = 17 groups.
    compute->dispatch(pipeline, set, (job.atlas_rect[2] + kBlocksPerGroup - 1) / kBlocksPerGroup,
                      (job.atlas_rect[3] + kBlocksPerGroup - 1) / kBlocksPerGroup, 1);
  }
  // The compute encoder ends before the copy encoder begins, since the copies read what the
  // dispatches wrote to staging.
  command_buffer.end_compute(std::move(compute));
  if (!staging) return;
  auto copy = command_buffer.begin_dma();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!plan.regions[i]) continue;
    const TerrainTileJob& job = jobs[i];
    const auto& [x, y, width, height] = job.atlas_rect;
    // `atlas_rect` counts 4x4 blocks while the box wants texel corners: x = 10 and width = 34 give
    // 40 to 176.
    copy->copy_buffer_to_texture_subresource(staging, bindings.textures[job.cache_slot],
                                             api::TextureSubresourceCopyDesc{
                                                 .texture_box = {4 * x, 4 * y, 0, 4 * (x + width), 4 * (y + height), 1},
                                                 .first_layer = 0,
                                                 .layer_count = 1,
                                                 .mip_level = 0,
                                                 .plane = 0,
                                                 .buffer_offset_in_bytes = plan.regions[i]->offset,
                                                 .buffer_row_pitch_in_bytes = plan.regions[i]->row_pitch,
                                             });
  }
  command_buffer.end_dma(std::move(copy));
}

Terrain::Terrain(std::optional<tavik_asset_streamer::Cid> material,
                 std::shared_ptr<tavik_asset_streamer::AssetDatabase> database)
    : asset_ref_(std::move(material)), database_(std::move(database)) {}

void Terrain::update_pipeline(const tavik_shader_database::ShaderPipelineSource& shaders) {
  pipeline_ = shaders.get_pipeline(kPipelineName);
}

// Meant to be called repeatedly: the first call issues the request, later ones only follow its
// progress.
void Terrain::streaming_update(tavik_asset_streamer::StreamingContext& context, const std::function<void()>& pump) {
  if (!asset_ref_) return;
  if (!asset_) {
    // A group of its own makes `is_complete` speak for this request alone, not for other loads of
    // the caller's context.
    tavik_asset_streamer::StreamingContext own = context.with_new_group();
    asset_ = own.request_asset<MaterialAsset>(*asset_ref_);
    pending_request_ = own.group();
  }
  if (pending_request_ && block_until_loaded && pump) {
    const auto deadline = std::chrono::steady_clock::now() + kBlockingLoadLimit;
    // The deadline is checked between pumps, so a slow `pump` can overrun it. After a timeout the
    // group is kept, and the next call with `block_until_loaded` set waits again.
    while (!pending_request_->is_complete() && std::chrono::steady_clock::now() < deadline) {
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!pending_request_->is_complete()) {
      TAVIK_WARN(kLogTarget, "the terrain material was still loading after {} s", kBlockingLoadLimit.count());
    }
  }
  // Only the group is dropped; `asset_` keeps its handle, which also prevents a second request.
  if (pending_request_ && pending_request_->is_complete()) pending_request_.reset();
}

// Also false before the first `streaming_update`, when no group exists yet.
bool Terrain::is_loading() const { return pending_request_ && !pending_request_->is_complete(); }

// Reads and clears in one step, so one button press causes one regeneration.
bool Terrain::take_rerender_request() { return std::exchange(rerender_requested_, false); }

void Terrain::debug_ui(bool* open) {
  if (open != nullptr && !*open) return;
  const std::string title(kDebugWindowTitle);
  if (ImGui::Begin(title.c_str(), open)) {
    const std::string button(kRerenderButton);
    if (ImGui::Button(button.c_str())) request_rerender();
  }
  // ImGui requires `End` even when `Begin` returned false for a collapsed window.
  ImGui::End();
}

InputResolution Terrain::resolve_input(api::Device& device, vt::VirtualTextureSystem& system,
                                       const tavik_terrain_streamer::TextureHandle* texture) {
  // A missing texture yields `None`, unlike one still loading, which yields `NotReady`;
  // `resolve_inputs` tolerates the first in layers but waits for the second.
  if (texture == nullptr || !*texture) return {};
  auto& store = TypedAssetStore<StreamedTextureAsset>::get(*database_);
  const auto asset = store.try_get(texture->key());
  if (!asset) return {InputStatus::NotReady};
  // The slot is remembered on the asset, so a texture shared by several layers is registered once.
  if (const auto slot = (*asset)->virtual_texture_slot()) return {InputStatus::Ready, *slot};
  if (!(*asset)->virtual_source) {
    // Such an input can never be paged: the terrain stays without pages
    // rather than ending the program.
    untiled_ = true;
    if (!std::exchange(untiled_logged_, true)) {
      TAVIK_ERROR(kLogTarget, "a terrain input ({}) is not tiled: the terrain cook stores its inputs tiled, recook it",
                  (*asset)->desc.debug_text());
    }
    return {InputStatus::NotReady};
  }
  const auto id = system.register_texture(device, *(*asset)->virtual_source);
  // Nothing is stored on failure, so registration is tried again on the next frame.
  if (!id) return {InputStatus::NotReady};
  (*asset)->set_virtual_texture_slot(*id);
  return {InputStatus::Ready, *id};
}

InputsState Terrain::resolve_inputs(api::Device& device, vt::VirtualTextureSystem& system, ResolvedInputs& inputs) {
  if (!asset_ || untiled_) return untiled_ ? InputsState::Untiled : InputsState::Waiting;
  auto& store = TypedAssetStore<MaterialAsset>::get(*database_);
  const auto material = store.try_get(asset_->key());
  if (!material) return InputsState::Waiting;
  bool ready = true;
  for (std::size_t i = 0; i < 2; ++i) {
    const InputResolution global =
        resolve_input(device, system, i == 0 ? &(*material)->terrain_texture_0 : &(*material)->terrain_texture_1);
    // Both globals must be `Ready`; a material lacking one stays at `Waiting`. The loop does not
    // stop early, so the other inputs still get registered in this frame.
    ready = ready && global.status == InputStatus::Ready;
    inputs.globals[i] = global.id;
  }
  for (std::size_t layer = 0; layer < kLayerCount; ++layer) {
    const tavik_terrain_streamer::StreamedTerrainMaterialLayer& source = (*material)->layers[layer];
    inputs.layers[layer].reset();
    // The first channel decides whether a layer exists; without it the other two are ignored.
    if (!source.channel_0) continue;
    const InputResolution first = resolve_input(device, system, &*source.channel_0);
    const InputResolution second = resolve_input(device, system, source.channel_1 ? &*source.channel_1 : nullptr);
    const InputResolution third = resolve_input(device, system, source.channel_2 ? &*source.channel_2 : nullptr);
    for (const InputResolution& resolved : {first, second, third}) {
      // `None` passes here because layer textures are optional.
      ready = ready && resolved.status != InputStatus::NotReady;
    }
    if (first.status != InputStatus::Ready) continue;
    ResolvedLayer resolved{first.id, std::nullopt, std::nullopt};
    if (second.status == InputStatus::Ready) resolved.second = second.id;
    if (third.status == InputStatus::Ready) resolved.third = third.id;
    inputs.layers[layer] = resolved;
  }
  // Checked again because `resolve_input` may have set the flag during this very call.
  if (untiled_) return InputsState::Untiled;
  return ready ? InputsState::Ready : InputsState::Waiting;
}

void Terrain::update_tiles(api::Device& device, api::CommandBuffer& command_buffer, vt::VirtualTextureSystem& system) {
  TAVIK_PROFILE_SCOPE("tavik_terrain::Terrain::update_tiles");
  if (!pipeline_ || !asset_) return;
  ResolvedInputs inputs;
  // Leaves before any request is taken, so none is lost while inputs load.
  if (resolve_inputs(device, system, inputs) != InputsState::Ready) return;
  const ReadyRequests ready = take_ready_requests(system, inputs, refused_textures_);
  if (ready.jobs.empty()) return;
  // Pending uploads go into the command buffer ahead of the dispatches that read the page table
  // and descriptors.
  system.flush_uploads(device, command_buffer);
  const auto bindings = system.gpu_bindings();
  if (!bindings) TAVIK_PANIC("tables exist once anything has registered");
  record_jobs(device, command_buffer, pipeline_, *bindings, ready.jobs, inputs);
}

}  // namespace tavik_terrain
