#include "gpu_scopes.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <cstring>

namespace tavik_render_backend_vulkan {

bool timestamps_are_taken_late(std::string_view driver_id) { return driver_id == "MESA_LLVMPIPE"; }

TimestampWriter::TimestampWriter(const ResourceContext& resources, TimestampProperties timestamps, std::uint32_t waits)
    : resources_(resources), wait_count_(timestamps.taken_late ? waits : 0) {}

void TimestampWriter::write(VkCommandBuffer command_buffer, VkQueryPool pool, std::uint32_t query) {
  const DeviceFunctions& vk = *resources_.device;
  vk.vkCmdWriteTimestamp(command_buffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, query);
  if (wait_count_ == 0 || inside_render_pass_) return;
  if (next_wait_ == wait_count_) {
    if (!reported_) {
      TAVIK_ERROR(kCommandBufferProfilingLogTarget,
                  "All `{}` timestamp waits of this command buffer are used: its later timestamps may be taken "
                  "after the work that follows them",
                  wait_count_);
      reported_ = true;
    }
    return;
  }
  if (waits_ == nullptr) {
    // Kept out of the bindless table (as build scratch is): no shader reaches
    // it, so the synchronization checks see no access of it but the copies.
    waits_ = Buffer::create(resources_, "Timestamp wait buffer", std::uint64_t{wait_count_} * 8,
                            {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::ScratchBuild});
  }
  // Each copy has a slot of its own, so no two copies write the same bytes.
  vk.vkCmdCopyQueryPoolResults(command_buffer, pool, query, 1, waits_->handle(), std::uint64_t{next_wait_} * 8, 8,
                               VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
  ++next_wait_;
}

CommandBufferProfiler::CommandBufferProfiler(const ResourceContext& resources, TimestampProperties timestamps,
                                             std::uint32_t capacity, VkCommandBuffer command_buffer)
    : resources_(resources),
      timestamps_(timestamps),
      query_pool_("CommandBufferProfiler query pool", resources.device, api::QueryType::Timestamp, capacity,
                  timestamps),
      capacity_(capacity) {
  resources_.device->vkCmdResetQueryPool(command_buffer, query_pool_.handle(), 0, capacity_);
}

std::optional<std::uint32_t> CommandBufferProfiler::start_scope(VkCommandBuffer command_buffer,
                                                                TimestampWriter& writer) {
  const std::uint32_t begin = next_query_;
  // The last pair of the pool is never handed out, so a refused scope is the
  // first one whose pair would reach the end of the pool.
  if (static_cast<std::uint64_t>(begin) + 2 >= capacity_) {
    TAVIK_ERROR(kCommandBufferProfilingLogTarget,
                "Exceeding queries, totalling `{}`, please increase `NUM_QUERIES_PER_PROFILING_POOL`", begin + 2);
    return std::nullopt;
  }
  next_query_ = begin + 2;
  writer.write(command_buffer, query_pool_.handle(), begin);
  return begin + 1;
}

void CommandBufferProfiler::end_scope(VkCommandBuffer command_buffer, std::uint32_t end_query,
                                      TimestampWriter& writer) const {
  writer.write(command_buffer, query_pool_.handle(), end_query);
}

void CommandBufferProfiler::resolve_timestamp_queries(VkCommandBuffer command_buffer) {
  if (next_query_ == 0) {
    results_.reset();
    return;
  }
  results_ = Buffer::create(resources_, "Internal query result buffer", std::uint64_t{next_query_} * 8,
                            {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
  resources_.device->vkCmdCopyQueryPoolResults(command_buffer, query_pool_.handle(), 0, next_query_, results_->handle(),
                                               0, 8, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
}

std::vector<ScopeTime> scope_times(std::span<const std::byte> results, TimestampProperties timestamps) {
  const std::uint64_t mask =
      timestamps.valid_bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << timestamps.valid_bits) - 1;
  const auto to_ns = [&](std::size_t query) {
    std::uint64_t ticks = 0;
    std::memcpy(&ticks, results.data() + query * 8, 8);
    return static_cast<std::uint64_t>(static_cast<double>(ticks & mask) * static_cast<double>(timestamps.period));
  };
  std::vector<ScopeTime> times;
  times.reserve(results.size() / 16);
  for (std::size_t scope = 0; (scope + 1) * 16 <= results.size(); ++scope) {
    times.push_back({to_ns(2 * scope), to_ns(2 * scope + 1)});
  }
  return times;
}

}  // namespace tavik_render_backend_vulkan
