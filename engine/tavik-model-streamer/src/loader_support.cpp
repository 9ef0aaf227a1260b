/*
 * Gives the loaders their device settings, their budgeted buffer creation and the checks of
 * one-byte tags.
 */
#include "loader_support.hpp"

namespace tavik_model_streamer::detail {

namespace api = tavik_render_backend_api;

// On success the pointer is never null and refers to the context's own settings, so it must not
// outlive them.
std::expected<const tavik_asset_streamer::LoadSettings*, std::string> gpu_loading(
    const tavik_asset_streamer::StreamingContext& context) {
  const tavik_asset_streamer::LoadSettings& settings = context.settings();
  if (settings.resources == nullptr) {
    return std::unexpected(std::string("the streaming context has no device to create GPU resources on"));
  }
  return &settings;
}

std::shared_ptr<api::Buffer> create_streamed_buffer(const tavik_asset_streamer::LoadSettings& services,
                                                    std::string_view name, api::BufferUsage usage,
                                                    std::span<const std::byte> bytes) {
  // The budget is optional; without one the buffer is made at once.
  if (services.budget) services.budget->acquire(bytes.size());
  return services.resources->create_buffer_with_data(name, api::BufferCreateDesc{api::MemoryLocation::GpuOnly, usage},
                                                     bytes);
}

tavik_archive::Check check_bool(const tavik_archive::Validator& validator, std::uint64_t at) {
  return validator.tag(at, 2, "bool");
}

// Accepts the same two tag values as a bool; callers then read the byte themselves to learn
// whether a value follows.
tavik_archive::Check check_option(const tavik_archive::Validator& validator, std::uint64_t at) {
  return validator.tag(at, 2, "Option");
}

}  // namespace tavik_model_streamer::detail
