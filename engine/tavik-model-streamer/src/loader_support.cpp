#include "loader_support.hpp"

namespace tavik_model_streamer::detail {

namespace api = tavik_render_backend_api;

std::expected<const tavik_asset_streamer::LoaderServices*, std::string> loader_services(
    const tavik_asset_streamer::StreamingContext& context) {
  const auto& services = context.services();
  if (services == nullptr || services->resources == nullptr) {
    return std::unexpected(std::string("the streaming context has no device to create GPU resources on"));
  }
  return services.get();
}

std::shared_ptr<api::Buffer> create_streamed_buffer(const tavik_asset_streamer::LoaderServices& services,
                                                    std::string_view name, api::BufferUsage usage,
                                                    std::span<const std::byte> bytes) {
  if (services.acquire_budget) services.acquire_budget(bytes.size());
  return services.resources->create_buffer_with_data(name, api::BufferCreateDesc{api::MemoryLocation::GpuOnly, usage},
                                                     bytes);
}

tavik_archive::Check check_bool(const tavik_archive::Validator& validator, std::uint64_t at) {
  return validator.tag(at, 2, "bool");
}

tavik_archive::Check check_option(const tavik_archive::Validator& validator, std::uint64_t at) {
  return validator.tag(at, 2, "Option");
}

}  // namespace tavik_model_streamer::detail
