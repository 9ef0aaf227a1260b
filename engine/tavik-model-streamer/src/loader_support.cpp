#include "loader_support.hpp"

namespace tavik_model_streamer::detail {

namespace api = tavik_render_backend_api;

std::expected<const tavik_asset_streamer::GpuLoading*, std::string> gpu_loading(
    const tavik_asset_streamer::StreamingContext& context) {
  const auto& services = context.gpu();
  if (services == nullptr || services->device == nullptr) {
    return std::unexpected(std::string("the streaming context has no device to create GPU resources on"));
  }
  return services.get();
}

std::shared_ptr<api::Buffer> create_streamed_buffer(const tavik_asset_streamer::GpuLoading& services,
                                                    std::string_view name, api::BufferUsage usage,
                                                    std::span<const std::byte> bytes) {
  services.acquire(bytes.size());
  return services.device->create_buffer_with_data(name, api::BufferCreateDesc{api::MemoryLocation::GpuOnly, usage},
                                                  bytes);
}

tavik_archive::Check check_bool(const tavik_archive::Validator& validator, std::uint64_t at) {
  return validator.tag(at, 2, "bool");
}

tavik_archive::Check check_option(const tavik_archive::Validator& validator, std::uint64_t at) {
  return validator.tag(at, 2, "Option");
}

}  // namespace tavik_model_streamer::detail
