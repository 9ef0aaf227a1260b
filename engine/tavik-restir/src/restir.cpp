/*
 * Records one frame of reservoir resampling as compute passes on a render graph, with the state
 * they share gathered in a `Frame`. `run` checks its inputs, fills the `Frame` with the output,
 * the constants and the persistent slots, then passes it to one helper per stage; the light bags
 * are made once, while sampling, reuse and shading repeat for each ReSTIR pass. Reservoir slots 0
 * and 1 swap between this frame's result and the previous frame's by `parity_`, and slots 2 and 3
 * take the spatial searches' results; the light samples at the same index belong to the same slot.
 * Binding order within a pass is a contract with its kernel, and the order of `advance` calls
 * decides which random word a pass gets.
 */
#include "tavik_restir/restir.hpp"

#include <bit>
#include <string>
#include <utility>
#include <vector>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_profiler/scope.hpp"
#include "tavik_render_graph/binding_step.hpp"

namespace tavik_restir {

namespace api = tavik_render_backend_api;

TAVIK_FEATURE_TOGGLE(kTemporalReuse, "ef8b92b2042cfc59", true);
TAVIK_FEATURE_TOGGLE(kSpatialReuse, "917142db6a6eb412", true);
TAVIK_FEATURE_TOGGLE(kConverge, "fd7f83e1399f5c16", false);
TAVIK_FEATURE_TOGGLE(kLastSearchFlag, "dca7e65706ff9628", true);

static_assert(std::endian::native == std::endian::little, "the constant record is copied as the host lays it out");

namespace {

constexpr const char* kOutputName = "ReSTIR output";
// All four reservoir slots share this name, and all four sample buffers the next one; the
// persistent handle is what tells the slots apart.
constexpr const char* kReservoirName = "Reservoir Texture";
constexpr const char* kLightSampleName = "Light Sample Buffer";

// Rounds up without forming `value + by - 1`, which could wrap for a large value: 65 by 8 gives 8
// + 1 = 9, 64 by 8 gives 8. `by` must not be zero.
std::uint32_t ceil_div(std::uint32_t value, std::uint32_t by) { return value / by + (value % by != 0 ? 1 : 0); }

std::uint32_t as_word(bool value) { return value ? 1u : 0u; }

// Both usages are needed because one pass writes these textures as storage and a later one may
// read them.
rg::TextureDesc storage_desc(std::uint32_t width, std::uint32_t height, api::TextureFormat format) {
  return rg::TextureDesc::create(rg::TextureDimension::d2(width, height), format,
                                 api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);
}

rg::RenderGraphBuffer gpu_buffer(rg::RenderGraph& graph, const char* name, std::uint64_t size) {
  return graph.create_buffer(name, size,
                             {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
}

void clear(rg::RenderGraph& graph, const rg::RenderGraphTexture& texture) {
  rg::PassBuilder(graph, std::string(kClearPass)).clear_texture_unchecked(texture);
}

// `index` is the sum of the feature bits in the header: world variant 1 with inline ray queries is
// 1 * 32 + 1 = 33, variant 0 without them is 0.
std::shared_ptr<api::Pipeline> permutation(const tavik_shader_database::ShaderPipelineSource& pipelines,
                                           std::string_view name, std::uint32_t index) {
  return pipelines.get_pipeline_with_features(name, static_cast<tavik_shader_database::ShaderFeatureFlags>(index));
}

// Returns a reference to the caller's own texture, not a copy, so the result is valid only as long
// as the caller's object is. A null pointer stops the program with `what` in the message.
const rg::RenderGraphTexture& required(const rg::RenderGraphTexture* texture, const char* what) {
  if (texture == nullptr) tavik_panic(std::string("ReSTIR needs ") + what);
  return *texture;
}

// A group must bind exactly its slots: the kernels count positions.
rg::PassBuilder bind_group(rg::PassBuilder pass, const BindingStep& step, std::size_t slots, const char* what) {
  if (!step) tavik_panic(std::string("ReSTIR needs ") + what);
  // The step takes the builder by value and hands back another, so the slots it added are found by
  // comparing the record's binding count before and after. One slot too many or too few would
  // shift the position of whatever is bound next.
  const std::size_t before = pass.record().bindings.size();
  pass = step(std::move(pass));
  const std::size_t added = pass.record().bindings.size() - before;
  if (added != slots) {
    tavik_panic(std::string(what) + " bound " + std::to_string(added) + " slots, not " + std::to_string(slots));
  }
  return pass;
}

// Everything a frame's passes share, checked once.
struct Frame {
  // This and the five references below borrow from the caller's `RestirInputs`, so a `Frame` must
  // not outlive the `run` call that made it.
  const RestirInputs& in;
  const rg::RenderGraphTexture& reference;
  const rg::RenderGraphTexture& a;
  const rg::RenderGraphTexture& b;
  const rg::RenderGraphTexture& c;
  const rg::RenderGraphTexture& temporal;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t variant;
  RestirSwitches switches;
  rg::RenderGraphTexture output;
  rg::RenderGraphBuffer constants;
  // Empty until `generate_light_bags` has run; `primary_sampling` dereferences it without a check,
  // so the bags must be recorded first.
  std::optional<rg::RenderGraphBuffer> light_bags;
  // Indexed by slot, 0 to 3, in step with `light_samples`: a reservoir and the light sample it
  // refers to are read and written at the same index.
  std::vector<rg::RenderGraphTexture> reservoirs;
  std::vector<rg::RenderGraphBuffer> light_samples;
  // Current state of the frame's random stream, starting from the caller's seed.
  std::uint32_t state;

  // Moves the stream on and returns the new state, so two passes that each call it get successive
  // words. Adding, dropping or reordering a call changes the words of the passes after it.
  std::uint32_t advance() {
    state = xorshift32(state);
    return state;
  }
  // Binds the three groups in a fixed order: world, mesh, scene. The world group has 8 slots for
  // variant 0 and 7 for variant 1, which is why the kernels need a permutation per variant.
  rg::PassBuilder world_mesh_scene(rg::PassBuilder pass) const {
    pass = bind_group(std::move(pass), in.world_bindings.bind_to_pass, kWorldBindingSlots[variant],
                      "the ray-tracing world bindings");
    pass = in.mesh_bindings->bind_to_pass(std::move(pass));
    return bind_group(std::move(pass), in.scene_bindings, kSceneBindingSlots, "the scene bindings");
  }
  // The caller's surface as the kernels read it: the reference texture, then a and b.
  rg::PassBuilder surface(rg::PassBuilder pass) const { return std::move(pass).read(reference).read(a).read(b); }
  // Thread groups needed to cover the width when a group spans `group` pixels; a partly filled
  // last group still counts, so the right edge is covered. `screen_y` does the same for the bottom
  // edge.
  std::uint32_t screen_x(std::uint32_t group) const { return ceil_div(width, group); }
  std::uint32_t screen_y(std::uint32_t group) const { return ceil_div(height, group); }
};

// What one round of `primary_sampling` hands to the later stages of the same ReSTIR pass. These
// are made anew each round and are not kept in the persistent store, unlike the slots in `Frame`.
struct PassResources {
  rg::RenderGraphTexture primary_reservoirs;
  rg::RenderGraphBuffer primary_samples;
  rg::RenderGraphBuffer temporal_indices;
};

void generate_light_bags(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
                         Frame& frame, std::uint32_t bags, std::uint32_t per_bag) {
  // Widened before multiplying, since the product of two 32-bit counts may not fit in 32 bits. The
  // renderer's 256 bags of 1024 lights make 262144 entries, at 44 bytes each 11534336 bytes.
  const std::uint64_t entries = std::uint64_t{bags} * per_bag;
  frame.light_bags.emplace(gpu_buffer(graph, "ReSTIR Light Bags", entries * kLightBagEntryBytes));
  rg::PassBuilder pass = frame.world_mesh_scene(rg::PassBuilder(graph, std::string(kGenerateLightBagsPass)));
  // `run` has already checked that exactly one of the two light structures is given, so a null BVH
  // means that the CDF hierarchy is there. The same flag picks the matching kernel below, entry 8
  // or 0 of the pipeline names.
  const bool light_bvh = frame.in.light_bvh != nullptr;
  pass = light_bvh ? frame.in.light_bvh->bind_to_pass(std::move(pass))
                   : frame.in.light_sampling_buffers->bind_to_pass(std::move(pass));
  // Pushes the seed itself, not a word from `advance`, so the stream's first word is left for
  // primary sampling. One group is dispatched per 256 entries, rounded up: 16 bags of 64 lights
  // give 1024 entries and 4 groups.
  std::move(pass)
      .read(frame.constants)
      .write(*frame.light_bags)
      .push_constants({frame.in.seed})
      .dispatch(permutation(pipelines, kPipelineNames[light_bvh ? 8 : 0], frame.variant * kWorldVariantBit),
                static_cast<std::uint32_t>((entries + 255) / 256), 1, 1);
}

PassResources primary_sampling(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
                               Frame& frame) {
  // One light sample and one temporal index are stored per pixel, so both buffers scale with this
  // count; at 64 × 64 it is 4096, and the samples take 81920 bytes.
  const std::uint64_t pixels = std::uint64_t{frame.width} * frame.height;
  PassResources r{graph.create_texture("ReSTIR: Primary Reservoirs",
                                       storage_desc(frame.width, frame.height, api::TextureFormat::R32g32Uint)),
                  gpu_buffer(graph, "ReSTIR: Primary Light Sample Buffer", pixels * kLightSampleBytes),
                  gpu_buffer(graph, "ReSTIR temporal indices", pixels * kTemporalIndexBytes)};
  // The acceleration structure is bound ahead of the world group here and in the spatial search,
  // the two passes whose permutation carries the ray-query bit.
  rg::PassBuilder pass =
      rg::PassBuilder(graph, std::string(kPrimarySamplingPass)).read(*frame.in.acceleration_structure);
  pass = frame.surface(frame.world_mesh_scene(std::move(pass)));
  const std::uint32_t word = frame.advance();
  std::move(pass)
      .read(frame.constants)
      .write(r.primary_reservoirs)
      .write(r.primary_samples)
      .read(*frame.light_bags)
      .read(frame.c)
      .push_constants({word})
      .dispatch(permutation(pipelines, kPipelineNames[1], frame.variant * kWorldVariantBit + kRayQueryBit),
                frame.screen_x(4), frame.screen_y(8), 1);
  return r;
}

void temporal_reuse(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines, Frame& frame,
                    const PassResources& r, std::uint32_t z, std::uint32_t p) {
  // With temporal reuse off, the primary result is copied into slot `z` instead, so the spatial
  // passes and the next frame find this frame's reservoirs in the same place either way. No random
  // word is drawn on this path.
  if (!frame.switches.temporal_reuse) {
    rg::PassBuilder(graph, std::string(kCopyReservoirsPass))
        .read(frame.constants)
        .read(r.primary_reservoirs)
        .read(r.primary_samples)
        .write(frame.reservoirs[z])
        .write(frame.light_samples[z])
        .dispatch(pipelines.get_pipeline(kPipelineNames[3]), frame.screen_x(16), frame.screen_y(16), 1);
    return;
  }
  rg::PassBuilder pass = frame.surface(frame.world_mesh_scene(rg::PassBuilder(graph, std::string(kTemporalReusePass))));
  const std::uint32_t word = frame.advance();
  // Slot `p` is the history and slot `z` receives the merged result; they must differ, as the pass
  // reads one while writing the other. The optional reads keep their place in the chain, because
  // the kernel finds bindings by position.
  pass = std::move(pass)
             .read(frame.temporal)
             .read_optional(frame.in.optional_temporal_input_a)
             .read(frame.constants)
             .read(r.primary_reservoirs)
             .read(r.primary_samples)
             .read(frame.reservoirs[p])
             .read(frame.light_samples[p])
             .write(frame.reservoirs[z])
             .write(frame.light_samples[z])
             .write(frame.output)
             .write(r.temporal_indices)
             .read(frame.c)
             .read_optional(frame.in.optional_temporal_input_b)
             .read_optional(frame.in.tex_coords);
  // This group goes after all the others, where the shading kernels expect it.
  pass = rg::bind_words_exactly(std::move(pass), frame.in.virtual_textures, kVirtualTextureBindingWords,
                                "virtual textures");
  std::move(pass)
      .push_constants({word, frame.in.material_model})
      .dispatch(permutation(pipelines, kPipelineNames[2], frame.variant * kWorldVariantBit), frame.screen_x(32),
                frame.height, 1);
}

void spatial_reuse(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines, Frame& frame,
                   std::uint32_t z) {
  // At least 1 here: `run` rejects 0 while spatial reuse is on. With 0 the loop would leave `last`
  // at `z`, and the final pass would read and write the same slot.
  const std::uint32_t count = frame.in.spatial_pass_count;
  std::uint32_t last = z;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The searches alternate between slots 3 and 2 and leave `z` untouched. With `z` = 0 and three
    // searches the path is 0 to 3, 3 to 2, 2 to 3; the closing pass then reads 3 and writes 0.
    const SearchSlots slots = spatial_search_slots(z, i);
    rg::PassBuilder pass =
        rg::PassBuilder(graph, std::string(kSpatialSearchPass)).read(*frame.in.acceleration_structure);
    pass = frame.surface(frame.world_mesh_scene(std::move(pass)));
    const std::uint32_t word = frame.advance();
    // Set for the final search only, and only while the toggle is on; with one search, that search
    // is already the last.
    const bool last_pass = i + 1 == count && frame.switches.last_search;
    std::move(pass)
        .read(frame.constants)
        .read(frame.reservoirs[slots.source])
        .write(frame.reservoirs[slots.destination])
        .read(frame.light_samples[slots.source])
        .write(frame.light_samples[slots.destination])
        .read(frame.c)
        .push_constants({word, as_word(last_pass)})
        .dispatch(permutation(pipelines, kPipelineNames[4], frame.variant * kWorldVariantBit + kRayQueryBit),
                  frame.screen_x(8), frame.screen_y(8), 1);
    last = slots.destination;
  }
  // The closing pass puts the spatial result back into slot `z`, which the next frame reads as its
  // history, so spatial reuse feeds later frames too.
  const std::uint32_t word = frame.advance();
  rg::PassBuilder(graph, std::string(kSpatialReusePass))
      .read(frame.constants)
      .read(frame.reservoirs[last])
      .write(frame.reservoirs[z])
      .read(frame.light_samples[last])
      .write(frame.light_samples[z])
      .write(frame.output)
      .push_constants({word})
      .dispatch(pipelines.get_pipeline(kPipelineNames[5]), frame.screen_x(8), frame.screen_y(8), 1);
}

void shading(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines, Frame& frame,
             const PassResources& r, std::uint32_t p) {
  // The slot the last search wrote, worked out from the count alone: odd counts end in 3, even
  // ones in 2. It must stay in step with `spatial_search_slots`; one search gives 2 + 1 = 3, two
  // give 2 + 0 = 2.
  const std::uint32_t spatial = 2 + frame.in.spatial_pass_count % 2;
  rg::PassBuilder pass = frame.surface(frame.world_mesh_scene(rg::PassBuilder(graph, std::string(kShadingPass))));
  pass = std::move(pass)
             .read(frame.constants)
             .write(frame.output)
             .read(r.primary_reservoirs)
             .read(r.primary_samples)
             .read(frame.reservoirs[p])
             .read(frame.light_samples[p])
             .read(frame.reservoirs[spatial])
             .read(frame.light_samples[spatial])
             .read(r.temporal_indices)
             .read(frame.c)
             .read_optional(frame.in.tex_coords);
  pass = rg::bind_words_exactly(std::move(pass), frame.in.virtual_textures, kVirtualTextureBindingWords,
                                "virtual textures");
  std::move(pass)
      .push_constants({frame.in.material_model})
      .dispatch(permutation(pipelines, kPipelineNames[6], frame.variant * kWorldVariantBit), frame.screen_x(8),
                frame.screen_y(8), 1);
}

}  // namespace

// The shifts 13, 17 and 5 must keep this order for the sequence to stay the same: state 1 becomes
// 8193, stays 8193 after the right shift, and ends as 270369. Zero maps to zero, and a nonzero
// state never reaches zero, since each step can be undone.
std::uint32_t xorshift32(std::uint32_t state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// `z` must be 0 or 1. Then source and destination always differ, and each search reads the slot
// that the one before it wrote.
SearchSlots spatial_search_slots(std::uint32_t z, std::uint32_t pass) {
  if (pass == 0) return {z, 3};
  return pass % 2 == 1 ? SearchSlots{3, 2} : SearchSlots{2, 3};
}

RestirConstants restir_constants(const RestirInputs& inputs, const RestirSwitches& switches,
                                 std::uint32_t light_bag_count, std::uint32_t lights_per_bag, std::uint32_t width,
                                 std::uint32_t height) {
  // The fields are named in declaration order, which is also their byte order in the uploaded
  // record. With both reuse toggles on and two ReSTIR passes, `estimate_count` is (1 + 1 + 1) * 2
  // = 6. `last_search` holds the bare toggle; which search is the last one travels in that pass's
  // push constants.
  return RestirConstants{
      .camera_matrix_a = inputs.camera_matrix_a,
      .camera_matrix_b = inputs.camera_matrix_b,
      .camera_position = inputs.camera_position,
      .camera_direction = inputs.camera_direction,
      .camera_record = inputs.camera_record,
      .previous_camera_matrix = inputs.previous_camera_matrix,
      .previous_camera_position = inputs.previous_camera_position,
      .previous_camera_direction = inputs.previous_camera_direction,
      .previous_camera_record = inputs.previous_camera_record,
      .width = width,
      .height = height,
      .light_bag_count = light_bag_count,
      .lights_per_bag = lights_per_bag,
      .estimate_count = (1 + as_word(switches.temporal_reuse) + as_word(switches.spatial_reuse)) * inputs.pass_count,
      .spatial_reuse = as_word(switches.spatial_reuse),
      .temporal_reuse = as_word(switches.temporal_reuse),
      .last_search = as_word(switches.last_search),
  };
}

Restir::Restir(rg::RenderGraphPersistentStore& store, std::uint32_t light_bag_count, std::uint32_t lights_per_bag)
    : light_bag_count_(light_bag_count), lights_per_bag_(lights_per_bag) {
  // Both counts are checked before the store is touched, so a rejected configuration takes no
  // handles.
  if (light_bag_count == 0) tavik_panic("Number of lightbags cannot be 0.");
  if (lights_per_bag == 0) tavik_panic("Lights per light bag cannot be 0.");
  const std::vector<rg::RenderGraphPersistentHandle> handles = store.allocate_persistent_handles(9);
  // Reservoirs take handles 0 to 3 and light samples 4 to 7, so slot 2 pairs handle 2 with handle
  // 6; handle 8 is left for the converge texture.
  for (std::size_t i = 0; i < 4; ++i) {
    reservoir_handles_[i] = handles[i];
    light_sample_handles_[i] = handles[4 + i];
  }
  converge_handle_ = handles[8];
}

rg::RenderGraphTexture Restir::run(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
                                   const RestirInputs& inputs) {
  TAVIK_PROFILE_SCOPE("tavik_restir::Restir::run");
  // This one copy both fills the constants and chooses the passes, so the kernels and the recorded
  // chain agree even if a toggle changes while the frame is being recorded.
  const RestirSwitches switches{.temporal_reuse = kTemporalReuse.get(),
                                .spatial_reuse = kSpatialReuse.get(),
                                .converge = kConverge.get(),
                                .last_search = kLastSearchFlag.get()};
  if (inputs.pass_count == 0) tavik_panic("At least one ReSTIR pass is required.");
  // Zero is accepted while spatial reuse is off, since no search is recorded then.
  if (switches.spatial_reuse && inputs.spatial_pass_count == 0) {
    tavik_panic("When spatial reuse is enabled, number of spatial passes must be bigger than 0.");
  }
  const rg::RenderGraphTexture& reference = required(inputs.reference_texture, "the reference texture");
  const auto [width, height] = tavik_gpu_shared::resolutions::texture_resolution(reference.desc);
  if (width == 0 || height == 0) tavik_panic("Resolution cannot be 0.");
  const std::uint32_t variant = inputs.world_bindings.variant;
  // The variant indexes `kWorldBindingSlots` and is multiplied into the permutation index, so it
  // must be in range before any pass is built.
  TAVIK_ASSERT(variant < kWorldBindingSlots.size(), "the ray-tracing world's variant is 0 or 1");

  // The initialisers run in the order written, so a missing input texture stops the program before
  // the output texture and the constants buffer are created.
  Frame frame{
      .in = inputs,
      .reference = reference,
      .a = required(inputs.input_texture_a, "input texture a"),
      .b = required(inputs.input_texture_b, "input texture b"),
      .c = required(inputs.input_texture_c, "input texture c"),
      .temporal = required(inputs.temporal_input, "the temporal input"),
      .width = width,
      .height = height,
      .variant = variant,
      .switches = switches,
      .output = graph.create_texture(kOutputName, storage_desc(width, height, api::TextureFormat::R11g11b10Ufloat)),
      .constants = graph.create_buffer_from_data(
          "ReSTIR constants", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
          std::span<const RestirConstants>(
              std::array{restir_constants(inputs, switches, light_bag_count_, lights_per_bag_, width, height)})),
      .light_bags = std::nullopt,
      .reservoirs = {},
      .light_samples = {},
      .state = inputs.seed};
  // Done before the early return below, so a frame with no world to trace still hands back a
  // cleared texture when a clear was asked for.
  if (inputs.clear_output || switches.converge) clear(graph, frame.output);
  // Leaves `parity_` and `converge_frames_` as they were: this frame writes no reservoirs, so the
  // next full frame still finds its history in the slot it expects.
  if (variant == 0 && !inputs.world_bindings.first_resource_present) return std::move(frame.output);
  // The two null tests are equal when both light structures are missing and also when both are
  // given, so either mistake is caught. The check follows the early return, so a caller whose
  // world lacks its first resource need not supply any of these.
  if ((inputs.light_sampling_buffers == nullptr) == (inputs.light_bvh == nullptr) || inputs.mesh_bindings == nullptr ||
      inputs.acceleration_structure == nullptr) {
    tavik_panic(
        "ReSTIR needs one light structure (the CDF hierarchy or the light BVH), the mesh bindings and the "
        "acceleration structure");
  }

  // Recorded once, outside the loop below: all ReSTIR passes of the frame draw from the same bags.
  generate_light_bags(graph, pipelines, frame, light_bag_count_, lights_per_bag_);
  // A reservoir texture made anew holds no sample yet: it is cleared before
  // any pass reads it as history. Light samples are only read where a
  // reservoir holds one.
  for (const rg::RenderGraphPersistentHandle handle : reservoir_handles_) {
    auto [texture, reused] =
        graph.persistent_texture(handle, kReservoirName, storage_desc(width, height, api::TextureFormat::R32g32Uint));
    if (!reused) clear(graph, texture);
    // Pushed in handle order, which is what makes the vector index equal the slot number; the
    // light samples below rely on the same.
    frame.reservoirs.push_back(std::move(texture));
  }
  // Widened first, because width times height times 20 can exceed 32 bits at large resolutions.
  const std::uint64_t sample_bytes = std::uint64_t{width} * height * kLightSampleBytes;
  for (const rg::RenderGraphPersistentHandle handle : light_sample_handles_) {
    frame.light_samples.push_back(graph
                                      .persistent_buffer(handle, kLightSampleName, sample_bytes,
                                                         api::MemoryLocation::GpuOnly, api::BufferUsage::Storage)
                                      .first);
  }

  // As `parity_` flips at the end of the frame, this frame's `z` is the next one's `p`: frame one
  // writes slot 0 and reads 1, frame two writes 1 and reads 0.
  const std::uint32_t z = parity_;
  const std::uint32_t p = 1 - z;
  // No pass in this loop writes slot `p`, so each round reuses the same history, while slot `z` is
  // written again each time and ends up with the last round's result. Shading comes last because
  // it reads the slots that the reuse passes fill.
  for (std::uint32_t pass = 0; pass < inputs.pass_count; ++pass) {
    const PassResources resources = primary_sampling(graph, pipelines, frame);
    temporal_reuse(graph, pipelines, frame, resources, z, p);
    if (switches.spatial_reuse) spatial_reuse(graph, pipelines, frame, z);
    shading(graph, pipelines, frame, resources, p);
  }

  if (switches.converge) {
    auto [converge, reused] = graph.persistent_texture(
        converge_handle_, "ReSTIR converge texture", storage_desc(width, height, api::TextureFormat::R11g11b10Ufloat));
    // A texture made anew holds nothing accumulated, for instance on first use, so the count
    // restarts with it.
    if (!reused) converge_frames_ = 0;
    // The kernel is given the number of frames accumulated before this one, so the first frame
    // pushes 0 and the second 1. The count is raised only after the pass is recorded.
    rg::PassBuilder(graph, std::string(kConvergePass))
        .read(frame.constants)
        .write(converge)
        .write(frame.output)
        .push_constants({converge_frames_})
        .dispatch(pipelines.get_pipeline(kPipelineNames[7]), frame.screen_x(8), frame.screen_y(8), 1);
    ++converge_frames_;
  } else {
    // A frame without accumulation breaks the run, so switching the toggle on again starts from 0
    // even if the old texture is still in the store.
    converge_frames_ = 0;
  }
  // Flipped only once the reservoir passes are recorded, and once per frame however many ReSTIR
  // passes ran.
  parity_ = 1 - parity_;
  // The explicit move is needed because a member of a local object is not moved implicitly on
  // return; without it the texture handle would be copied.
  return std::move(frame.output);
}

}  // namespace tavik_restir
