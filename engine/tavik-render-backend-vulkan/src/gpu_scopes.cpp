#include "gpu_scopes.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <cstring>

namespace tavik_render_backend_vulkan {

CommandBufferProfiler::CommandBufferProfiler(const ResourceContext& resources, TimestampProperties timestamps,
                                             std::uint32_t capacity, VkCommandBuffer command_buffer)
    : resources_(resources),
      timestamps_(timestamps),
      query_pool_("CommandBufferProfiler query pool", resources.device, api::QueryType::Timestamp, capacity,
                  timestamps),
      capacity_(capacity) {
  resources_.device->vkCmdResetQueryPool(command_buffer, query_pool_.handle(), 0, capacity_);
}

std::optional<std::uint32_t> CommandBufferProfiler::start_scope(VkCommandBuffer command_buffer) {
  const std::uint32_t begin = next_query_;
  // The last pair of the pool is never handed out, so a refused scope is the
  // first one whose pair would reach the end of the pool.
  if (static_cast<std::uint64_t>(begin) + 2 >= capacity_) {
    TAVIK_ERROR(kCommandBufferProfilingLogTarget,
                "Exceeding queries, totalling `{}`, please increase `NUM_QUERIES_PER_PROFILING_POOL`", begin + 2);
    return std::nullopt;
  }
  next_query_ = begin + 2;
  resources_.device->vkCmdWriteTimestamp(command_buffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query_pool_.handle(),
                                         begin);
  return begin + 1;
}

void CommandBufferProfiler::end_scope(VkCommandBuffer command_buffer, std::uint32_t end_query) const {
  resources_.device->vkCmdWriteTimestamp(command_buffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query_pool_.handle(),
                                         end_query);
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
