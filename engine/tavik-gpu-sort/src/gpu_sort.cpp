/*
 * Turns the size of a keys buffer into compute passes and declares them in a render graph.
 * plan_gpu_sort does the arithmetic, gpu_sort_passes expands its result into a list that names
 * buffers only by role, and GpuSort::sort_keys_with_payload creates the scratch buffers, resolves
 * the roles and records the list in order. The first two touch no graph and can be checked on the
 * CPU alone. Planning and pass list must be given the same key and payload widths, since these
 * choose the path, the pipelines and the number of digits.
 */
#include "tavik_gpu_sort/gpu_sort.hpp"

#include <fmt/format.h>

#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_gpu_sort {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

// Rounds up: 513 over 512 gives 2, 512 over 512 gives 1, and a zero value gives 0. The divisor
// must not be zero.
std::uint64_t ceil_div(std::uint64_t value, std::uint64_t divisor) { return (value + divisor - 1) / divisor; }

// Pipeline names by [key width][payload: none, u32, u64].
constexpr std::string_view kScatter[2][3] = {
    {"ffx-sort-scatter32", "ffx-sort-scatter32-payload32", "ffx-sort-scatter32-payload64"},
    {"ffx-sort-scatter64", "ffx-sort-scatter64-payload32", "ffx-sort-scatter64-payload64"}};
constexpr std::string_view kSingleWorkgroup[2][3] = {
    {"sort-single-workgroup-32", "sort-single-workgroup-32-payload32", "sort-single-workgroup-32-payload64"},
    {"sort-single-workgroup-64", "sort-single-workgroup-64-payload32", "sort-single-workgroup-64-payload64"}};

// These two indices must follow the row and column order of the pipeline tables. A missing payload
// is simply column 0.
int key_index(GpuSortWidth keys) { return keys == GpuSortWidth::U32 ? 0 : 1; }
int payload_index(std::optional<GpuSortWidth> payload) { return !payload ? 0 : *payload == GpuSortWidth::U32 ? 1 : 2; }

}  // namespace

// The order here is the layout of the constants buffer and differs from the member order. The
// fifth word divides the reduce groups by 16, so 32 groups give 2.
std::array<std::uint32_t, 6> GpuSortDispatch::constants() const {
  return {count,        blocks_per_thread_group, thread_groups, thread_groups_with_additional_block, reduce_groups / 16,
          reduce_groups};
}

GpuSortDispatch plan_gpu_sort(std::uint64_t keys_size_in_bytes, GpuSortWidth keys,
                              std::optional<GpuSortWidth> payload) {
  GpuSortDispatch d;
  d.count = static_cast<std::uint32_t>(keys_size_in_bytes >> (keys == GpuSortWidth::U32 ? 2 : 3));
  const std::uint32_t element_size = size_of(keys) + (payload ? size_of(*payload) : 0);
  // Elements of 4 or 8 bytes, key and payload together, allow 2048 keys in the single pass; 12 or
  // 16 bytes allow 1024. Keys of 64 bits without payload still fall under the larger limit.
  const std::uint32_t limit = element_size <= 8 ? 2048 : 1024;
  d.single_workgroup = d.count <= limit;
  // An empty buffer leaves here too. Block, group and size fields stay zero, so they must not be
  // used for this path.
  if (d.single_workgroup) return d;
  d.blocks = static_cast<std::uint32_t>(ceil_div(d.count, kBlockSize));
  if (d.blocks >= kMaxThreadGroups) {
    d.thread_groups = kMaxThreadGroups;
    // Blocks are dealt out evenly and the remainder goes one each to some groups: 1954 blocks give
    // 2 per group and 354 groups with a third, 800 * 2 + 354 = 1954.
    d.blocks_per_thread_group = d.blocks / kMaxThreadGroups;
    d.thread_groups_with_additional_block = d.blocks % kMaxThreadGroups;
    // The same value as the formula below would give for 800 thread groups: 16 * ceil(800 / 512) =
    // 32.
    d.reduce_groups = 32;
  } else {
    d.thread_groups = d.blocks;
    d.blocks_per_thread_group = 1;
    d.thread_groups_with_additional_block = 0;
    d.reduce_groups = static_cast<std::uint32_t>(16 * ceil_div(d.blocks, kBlockSize));
  }
  // Both sizes follow the block count, not the capped group count: 1954 blocks need 125056 and 256
  // bytes.
  d.scratch_size_in_bytes = 64ull * d.blocks;
  d.reduce_scratch_size_in_bytes = 64ull * ceil_div(d.blocks, kBlockSize);
  return d;
}

std::vector<GpuSortPass> gpu_sort_passes(const GpuSortDispatch& dispatch, GpuSortWidth keys,
                                         std::optional<GpuSortWidth> payload) {
  const auto read = [](SortBuffer b) { return SortBinding{b, false}; };
  const auto write = [](SortBuffer b) { return SortBinding{b, true}; };
  std::vector<GpuSortPass> passes;
  if (dispatch.single_workgroup) {
    // Keys and payload are sorted in place, hence bound for writing with no scratch partner. The
    // push constant is the key count here, not a shift.
    passes.push_back({"GPU Sort: Single Workgroup",
                      kSingleWorkgroup[key_index(keys)][payload_index(payload)],
                      {write(SortBuffer::KeysA), payload ? write(SortBuffer::PayloadA) : SortBinding{}},
                      dispatch.count,
                      1});
    return passes;
  }
  const std::string_view count = keys == GpuSortWidth::U32 ? "ffx-sort-count32" : "ffx-sort-count64";
  const std::string_view scatter = kScatter[key_index(keys)][payload_index(payload)];
  // 8 rounds for 32-bit keys, 16 for 64-bit keys. The number must stay even: source and
  // destination swap after each round, and only an even number puts the last write into the
  // caller's buffers.
  const std::uint32_t repetitions = (keys == GpuSortWidth::U32 ? 32 : 64) / kBitsPerPass;
  SortBuffer keys_source = SortBuffer::KeysA;
  SortBuffer keys_destination = SortBuffer::KeysB;
  SortBuffer payload_source = SortBuffer::PayloadA;
  SortBuffer payload_destination = SortBuffer::PayloadB;
  for (std::uint32_t r = 0; r < repetitions; ++r) {
    // Digits go from least to most significant, shifts 0, 4, 8 and so on. This order works only
    // because each scatter keeps the order of keys with equal digits.
    const std::uint32_t shift = r * kBitsPerPass;
    passes.push_back({"GPU Sort: Count Pass",
                      count,
                      {read(SortBuffer::Constants), read(keys_source), write(SortBuffer::Scratch)},
                      shift,
                      dispatch.thread_groups});
    // Reduce condenses the counts in Scratch into ReduceScratch, Scan rewrites ReduceScratch in
    // place, and Scan Add carries it back into Scratch, where the scatter reads it. Each step
    // needs the one before it.
    passes.push_back({"GPU Sort: Reduce Pass",
                      "ffx-sort-reduce",
                      {read(SortBuffer::Constants), read(SortBuffer::Scratch), write(SortBuffer::ReduceScratch)},
                      std::nullopt,
                      dispatch.reduce_groups});
    passes.push_back({"GPU Sort: Scan Pass",
                      "ffx-sort-scan",
                      {read(SortBuffer::Constants), write(SortBuffer::ReduceScratch)},
                      std::nullopt,
                      1});
    passes.push_back({"GPU Sort: Scan Add Pass",
                      "ffx-sort-scan-add",
                      {read(SortBuffer::Constants), write(SortBuffer::Scratch), read(SortBuffer::ReduceScratch)},
                      std::nullopt,
                      dispatch.reduce_groups});
    // Shift and group count must equal those of the count pass, because the scatter relies on
    // counts taken for the same digit and the same split into blocks.
    passes.push_back(
        {"GPU Sort: Scatter Pass",
         scatter,
         {read(SortBuffer::Constants), read(SortBuffer::Scratch), read(keys_source), write(keys_destination),
          payload ? read(payload_source) : SortBinding{}, payload ? write(payload_destination) : SortBinding{}},
         shift,
         dispatch.thread_groups});
    std::swap(keys_source, keys_destination);
    std::swap(payload_source, payload_destination);
  }
  return passes;
}

GpuSortResult GpuSort::sort_keys_with_payload(tavik_render_graph::RenderGraph& graph,
                                              const tavik_shader_database::ShaderPipelineSource& pipelines,
                                              GpuSortKeys keys, std::optional<GpuSortPayload> payload) {
  const std::optional<GpuSortWidth> payload_width =
      payload ? std::optional<GpuSortWidth>(payload->width) : std::nullopt;
  const GpuSortDispatch dispatch = plan_gpu_sort(keys.buffer.size_in_bytes(), keys.width, payload_width);
  const std::vector<GpuSortPass> passes = gpu_sort_passes(dispatch, keys.width, payload_width);

  // Transient buffers of the multi-pass path; the graph drops them with the frame.
  std::optional<rg::RenderGraphBuffer> constants_buffer, scratch, reduce_scratch, keys_scratch, payload_scratch;
  if (!dispatch.single_workgroup) {
    const auto constants = dispatch.constants();
    constants_buffer =
        graph.create_buffer_from_data("GPU Sort u32 with Data: Constants", api::MemoryLocation::CpuToGpu,
                                      api::BufferUsage::Storage, std::span<const std::uint32_t>(constants));
    const api::BufferCreateDesc gpu_storage{.location = api::MemoryLocation::GpuOnly,
                                            .usage = api::BufferUsage::Storage};
    scratch = graph.create_buffer("GPU Sort: Scratch Buffer", dispatch.scratch_size_in_bytes, gpu_storage);
    reduce_scratch =
        graph.create_buffer("GPU Sort: Reduce Scratch Buffer", dispatch.reduce_scratch_size_in_bytes, gpu_storage);
    // The scratch partner takes the size and description of the caller's buffer, since the two
    // trade roles every round.
    keys_scratch = graph.create_buffer(fmt::format("FFX Parallel Sort Keys Scratch: {}", keys.buffer.name()),
                                       keys.buffer.size_in_bytes(), keys.buffer.meta_data->desc);
    if (payload) {
      payload_scratch =
          graph.create_buffer(fmt::format("FFX Parallel Sort Payload Scratch: {}", payload->buffer.name()),
                              payload->buffer.size_in_bytes(), payload->buffer.meta_data->desc);
    }
  }
  // Returns a reference, so the passes all bind the one handle of a role. The optionals are filled
  // only for the radix path; the single-workgroup list names just KeysA, PayloadA and Empty and
  // never dereferences them.
  const auto buffer_of = [&](SortBuffer role) -> const rg::RenderGraphBuffer& {
    switch (role) {
      case SortBuffer::Constants: return *constants_buffer;
      case SortBuffer::Scratch: return *scratch;
      case SortBuffer::ReduceScratch: return *reduce_scratch;
      case SortBuffer::KeysA: return keys.buffer;
      case SortBuffer::KeysB: return *keys_scratch;
      case SortBuffer::PayloadA: return payload->buffer;
      case SortBuffer::PayloadB: return *payload_scratch;
      case SortBuffer::Empty: break;
    }
    tavik_foundation::panic_missing_value();
  };

  for (const GpuSortPass& pass : passes) {
    // The borrowed name is a view of a string literal from gpu_sort_passes, so it outlives the
    // local pass list. A name built at run time would dangle.
    rg::PassBuilder builder(graph, rg::DebugName::borrowed(pass.name));
    // Slots are assigned by call order, so an absent payload must still take its place through
    // bind_empty.
    for (const SortBinding& binding : pass.bindings) {
      if (binding.buffer == SortBuffer::Empty) {
        builder = std::move(builder).bind_empty();
      } else if (binding.write) {
        builder = std::move(builder).write(buffer_of(binding.buffer));
      } else {
        builder = std::move(builder).read(buffer_of(binding.buffer));
      }
    }
    if (pass.push_constant) builder = std::move(builder).push_constants({*pass.push_constant});
    std::move(builder).dispatch(pipelines.get_pipeline(pass.pipeline), pass.groups, 1, 1);
  }
  // The handles may be moved out only now, because buffer_of refers to them until the last pass is
  // declared.
  GpuSortResult result{std::move(keys.buffer), std::nullopt};
  if (payload) result.payload = std::move(payload->buffer);
  return result;
}

}  // namespace tavik_gpu_sort
