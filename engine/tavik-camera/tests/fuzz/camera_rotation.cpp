// Camera rotation and position settings arrive as JSON (inspection server,
// asset server, dev.yaml) and as YAML: every reader must answer a value or an
// error, and an accepted value must read back unchanged from its own JSON form.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tavik_camera/toggles.hpp"
#include "tavik_feature_toggles/form_definitions.hpp"
#include "tavik_foundation/panic.hpp"

namespace {

template <typename T>
void check_round_trip(const tavik_feature_toggles::FormResult<T>& value) {
  using Form = tavik_feature_toggles::ToggleValue<T>;
  if (!value) return;
  const auto json = Form::to_json(*value);
  if (json.dump().find("null") != std::string::npos) return;  // non-finite components have no JSON form
  const auto again = Form::from_json(json);
  TAVIK_ASSERT(again.has_value(), "{} refuses its own JSON form {}", Form::type_name(), json.dump());
  TAVIK_ASSERT_EQ(Form::to_json(*again).dump(), json.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tavik_feature_toggles::ToggleValue;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = tavik_feature_toggles::Json::parse(text, nullptr, false);
  if (!json.is_discarded()) {
    check_round_trip(ToggleValue<std::optional<tavik_camera::CameraRotation>>::from_json(json));
    check_round_trip(ToggleValue<tavik_camera::YawPitchRoll>::from_json(json));
    check_round_trip(ToggleValue<std::optional<tavik_camera::InitialPosition>>::from_json(json));
  }
  const auto yaml = tavik_feature_toggles::parse_yaml_document(text);
  if (yaml) {
    check_round_trip(ToggleValue<std::optional<tavik_camera::CameraRotation>>::from_yaml(*yaml));
    check_round_trip(ToggleValue<tavik_camera::YawPitchRoll>::from_yaml(*yaml));
  }
  return 0;
}
