#include "tavik_gpu_sort/gpu_sort.hpp"

#include <fmt/format.h>

#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"

namespace tavik_gpu_sort {

namespace api = tavik_render_backend_api;

namespace {

std::uint64_t ceil_div(std::uint64_t value, std::uint64_t divisor) { return (value + divisor - 1) / divisor; }

// Pipeline names by [key width][payload: none, u32, u64].
constexpr std::string_view kScatter[2][3] = {
    {"ffx-sort-scatter32", "ffx-sort-scatter32-payload32", "ffx-sort-scatter32-payload64"},
    {"ffx-sort-scatter64", "ffx-sort-scatter64-payload32", "ffx-sort-scatter64-payload64"}};
constexpr std::string_view kSingleWorkgroup[2][3] = {
    {"sort-single-workgroup-32", "sort-single-workgroup-32-payload32", "sort-single-workgroup-32-payload64"},
    {"sort-single-workgroup-64", "sort-single-workgroup-64-payload32", "sort-single-workgroup-64-payload64"}};

int key_index(GpuSortWidth keys) { return keys == GpuSortWidth::U32 ? 0 : 1; }
int payload_index(std::optional<GpuSortWidth> payload) {
  return !payload ? 0 : *payload == GpuSortWidth::U32 ? 1 : 2;
}

}  // namespace

std::array<std::uint32_t, 6> GpuSortDispatch::constants() const {
  return {count, blocks_per_thread_group, thread_groups, thread_groups_with_additional_block, reduce_groups / 16,
          reduce_groups};
}

GpuSortDispatch plan_gpu_sort(std::uint64_t keys_size_in_bytes, GpuSortWidth keys,
                              std::optional<GpuSortWidth> payload) {
  GpuSortDispatch d;
  d.count = static_cast<std::uint32_t>(keys_size_in_bytes >> (keys == GpuSortWidth::U32 ? 2 : 3));
  const std::uint32_t element_size = size_of(keys) + (payload ? size_of(*payload) : 0);
  const std::uint32_t limit = element_size <= 8 ? 2048 : 1024;
  d.single_workgroup = d.count <= limit;
  if (d.single_workgroup) return d;
  d.blocks = static_cast<std::uint32_t>(ceil_div(d.count, kBlockSize));
  if (d.blocks >= kMaxThreadGroups) {
    d.thread_groups = kMaxThreadGroups;
    d.blocks_per_thread_group = d.blocks / kMaxThreadGroups;
    d.thread_groups_with_additional_block = d.blocks % kMaxThreadGroups;
    d.reduce_groups = 32;
  } else {
    d.thread_groups = d.blocks;
    d.blocks_per_thread_group = 1;
    d.thread_groups_with_additional_block = 0;
    d.reduce_groups = static_cast<std::uint32_t>(16 * ceil_div(d.blocks, kBlockSize));
  }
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
    passes.push_back({"GPU Sort: Single Workgroup",
                      kSingleWorkgroup[key_index(keys)][payload_index(payload)],
                      {write(SortBuffer::KeysA), payload ? write(SortBuffer::PayloadA) : SortBinding{}},
                      dispatch.count,
                      1});
    return passes;
  }
  const std::string_view count = keys == GpuSortWidth::U32 ? "ffx-sort-count32" : "ffx-sort-count64";
  const std::string_view scatter = kScatter[key_index(keys)][payload_index(payload)];
  const std::uint32_t repetitions = (keys == GpuSortWidth::U32 ? 32 : 64) / kBitsPerPass;
  SortBuffer keys_source = SortBuffer::KeysA;
  SortBuffer keys_destination = SortBuffer::KeysB;
  SortBuffer payload_source = SortBuffer::PayloadA;
  SortBuffer payload_destination = SortBuffer::PayloadB;
  for (std::uint32_t r = 0; r < repetitions; ++r) {
    const std::uint32_t shift = r * kBitsPerPass;
    passes.push_back({"GPU Sort: Count Pass",
                      count,
                      {read(SortBuffer::Constants), read(keys_source), write(SortBuffer::Scratch)},
                      shift,
                      dispatch.thread_groups});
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
    passes.push_back({"GPU Sort: Scatter Pass",
                      scatter,
                      {read(SortBuffer::Constants), read(SortBuffer::Scratch), read(keys_source),
                       write(keys_destination), payload ? read(payload_source) : SortBinding{},
                       payload ? write(payload_destination) : SortBinding{}},
                      shift,
                      dispatch.thread_groups});
    std::swap(keys_source, keys_destination);
    std::swap(payload_source, payload_destination);
  }
  return passes;
}

GpuSortResult GpuSort::sort_keys_with_payload(api::Device& device, api::CommandBuffer& command_buffer,
                                              const tavik_shader_database::ShaderPipelineSource& pipelines,
                                              GpuSortKeys keys, std::optional<GpuSortPayload> payload) {
  TAVIK_ASSERT(keys.buffer != nullptr);
  TAVIK_ASSERT(!payload || payload->buffer != nullptr);
  const std::optional<GpuSortWidth> payload_width =
      payload ? std::optional<GpuSortWidth>(payload->width) : std::nullopt;
  const GpuSortDispatch dispatch = plan_gpu_sort(keys.buffer->size_in_bytes(), keys.width, payload_width);
  const std::vector<GpuSortPass> passes = gpu_sort_passes(dispatch, keys.width, payload_width);

  std::array<std::shared_ptr<api::Buffer>, 8> buffers;
  buffers[static_cast<int>(SortBuffer::KeysA)] = keys.buffer;
  if (payload) buffers[static_cast<int>(SortBuffer::PayloadA)] = payload->buffer;
  if (!dispatch.single_workgroup) {
    const api::BufferCreateDesc gpu_storage{.location = api::MemoryLocation::GpuOnly,
                                            .usage = api::BufferUsage::Storage};
    const auto constants = dispatch.constants();
    buffers[static_cast<int>(SortBuffer::Constants)] = device.create_buffer_with_data(
        "GPU Sort u32 with Data: Constants",
        {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage},
        std::as_bytes(std::span(constants)));
    buffers[static_cast<int>(SortBuffer::Scratch)] =
        device.create_buffer("GPU Sort: Scratch Buffer", dispatch.scratch_size_in_bytes, gpu_storage);
    buffers[static_cast<int>(SortBuffer::ReduceScratch)] =
        device.create_buffer("GPU Sort: Reduce Scratch Buffer", dispatch.reduce_scratch_size_in_bytes, gpu_storage);
    buffers[static_cast<int>(SortBuffer::KeysB)] =
        device.create_buffer(fmt::format("FFX Parallel Sort Keys Scratch: {}", keys.buffer->name()),
                             keys.buffer->size_in_bytes(), keys.buffer->desc());
    if (payload) {
      buffers[static_cast<int>(SortBuffer::PayloadB)] =
          device.create_buffer(fmt::format("FFX Parallel Sort Payload Scratch: {}", payload->buffer->name()),
                               payload->buffer->size_in_bytes(), payload->buffer->desc());
    }
  }

  auto compute = command_buffer.begin_compute();
  for (const GpuSortPass& pass : passes) {
    const auto pipeline = pipelines.get_pipeline(pass.pipeline);
    api::DescriptorSetBuilder builder(pipeline);
    for (std::uint32_t slot = 0; slot < pass.bindings.size(); ++slot) {
      const SortBinding& binding = pass.bindings[slot];
      auto buffer = buffers[static_cast<int>(binding.buffer)];
      if (binding.buffer == SortBuffer::Empty) {
        builder = std::move(builder).bind_optional_buffer(slot, nullptr);
      } else if (binding.write) {
        builder = std::move(builder).bind_rw_buffer(slot, std::move(buffer));
      } else {
        builder = std::move(builder).bind_buffer(slot, std::move(buffer));
      }
    }
    const auto set = api::DescriptorSet::create(std::move(builder), command_buffer);
    std::span<const std::uint32_t> push_constants;
    if (pass.push_constant) push_constants = std::span(&*pass.push_constant, 1);
    compute->dispatch(pipeline, set, pass.groups, 1, 1, push_constants);
  }
  command_buffer.end_compute(std::move(compute));
  return {keys.buffer, payload ? payload->buffer : nullptr};
}

}  // namespace tavik_gpu_sort
