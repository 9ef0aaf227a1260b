/*
 * Passes the JSON conversion of a capabilities record, and the name lookup of a shader model, on
 * to the generic record_json templates.
 */
#include <orsane_highscore_api/device_capabilities.hpp>

namespace orsane_highscore_api {

std::string_view shader_model_name(ShaderModel model) { return record_json::Codec<ShaderModel>::name_of(model); }

std::string DeviceCapabilities::to_json() const { return record_json::to_json(*this); }
std::expected<DeviceCapabilities, record_json::ReadError> DeviceCapabilities::from_json(std::string_view text) {
  return record_json::from_json<DeviceCapabilities>(text);
}

}  // namespace orsane_highscore_api
