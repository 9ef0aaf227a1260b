// A stand-in for NGX's Vulkan entry points: parameter sets are maps, the
// optimal-settings callback answers a fixed scale per quality (0 for the
// rejected ones), features are counted, and every call is recorded in
// `FakeNgxState`.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fake_ngx.hpp"

using tavik_upscaling::testing::FakeNgxParameters;
using tavik_upscaling::testing::FakeNgxState;

namespace {

FakeNgxState& state() {
  static FakeNgxState fake;
  return fake;
}

struct Requirement {
  std::uint32_t feature_supported;
  std::uint32_t min_hw_architecture;
  char min_os_version[255];
};
struct Discovery {
  std::uint32_t feature;
  std::uint32_t engine_type;
  const char* engine_version;
  const wchar_t* application_data_path;
};

int feature_token;

std::uint32_t optimal_settings(FakeNgxParameters* parameters) {
  constexpr float kScales[] = {0.5F, 0.58F, 0.667F, 0.333F, 0.77F, 1.0F};
  const std::uint32_t quality = parameters->ui["PerfQualityValue"];
  if (quality > 5) return FakeNgxState::kFail;
  const bool rejected = state().rejected_qualities.contains(quality);
  const float scale = rejected ? 0.0F : kScales[quality];
  parameters->ui["OutWidth"] = static_cast<std::uint32_t>(std::floor(parameters->ui["Width"] * scale));
  parameters->ui["OutHeight"] = static_cast<std::uint32_t>(std::floor(parameters->ui["Height"] * scale));
  return 1;
}

}  // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT FakeNgxState* fake_ngx_state() { return &state(); }

FAKE_EXPORT std::uint32_t NVSDK_NGX_VULKAN_RequiredExtensions(std::uint32_t* instance_count,
                                                              const char* const** instance_extensions,
                                                              std::uint32_t* device_count,
                                                              const char* const** device_extensions) {
  FakeNgxState& fake = state();
  fake.calls.push_back("RequiredExtensions");
  fake.instance_names.clear();
  fake.device_names.clear();
  for (const auto& name : fake.instance_extensions) fake.instance_names.push_back(name.c_str());
  for (const auto& name : fake.device_extensions) fake.device_names.push_back(name.c_str());
  *instance_count = static_cast<std::uint32_t>(fake.instance_names.size());
  *instance_extensions = fake.instance_names.data();
  *device_count = static_cast<std::uint32_t>(fake.device_names.size());
  *device_extensions = fake.device_names.data();
  return 1;
}

FAKE_EXPORT std::uint32_t NVSDK_NGX_VULKAN_GetFeatureRequirements(std::uint64_t instance, std::uint64_t physical,
                                                                  const Discovery* discovery,
                                                                  Requirement* requirement) {
  FakeNgxState& fake = state();
  fake.calls.push_back("GetFeatureRequirements");
  fake.vk_objects[0] = instance;
  fake.vk_objects[1] = physical;
  fake.engine_version = discovery->engine_version;
  fake.data_path = discovery->application_data_path;
  requirement->feature_supported = fake.feature_supported;
  requirement->min_hw_architecture = fake.min_hw_architecture;
  std::memset(requirement->min_os_version, 'x', sizeof requirement->min_os_version);
  if (fake.min_os_version.size() < sizeof requirement->min_os_version) {
    std::memcpy(requirement->min_os_version, fake.min_os_version.c_str(), fake.min_os_version.size() + 1);
  }
  return 1;
}

FAKE_EXPORT std::uint32_t NVSDK_NGX_VULKAN_Init_with_ProjectID(const char* project_id, std::uint32_t,
                                                               const char* engine_version, const wchar_t* data_path,
                                                               std::uint64_t instance, std::uint64_t physical,
                                                               std::uint64_t device, void*, void*) {
  FakeNgxState& fake = state();
  fake.calls.push_back("Init_with_ProjectID");
  fake.project_id = project_id;
  fake.engine_version = engine_version;
  fake.data_path = data_path;
  fake.vk_objects[0] = instance;
  fake.vk_objects[1] = physical;
  fake.vk_objects[2] = device;
  return 1;
}

FAKE_EXPORT std::uint32_t NVSDK_NGX_VULKAN_Shutdown1(std::uint64_t) {
  state().calls.push_back("Shutdown1");
  return 1;
}

FAKE_EXPORT std::uint32_t NVSDK_NGX_VULKAN_GetCapabilityParameters(FakeNgxParameters** parameters) {
  state().calls.push_back("GetCapabilityParameters");
  ++state().live_parameter_sets;
  *parameters = new FakeNgxParameters{};
  (*parameters)->voidp["DLSSOptimalSettingsCallback"] = reinterpret_cast<void*>(&optimal_settings);
  return 1;
}

FAKE_EXPORT std::uint32_t NVSDK_NGX_VULKAN_DestroyParameters(FakeNgxParameters* parameters) {
  state().calls.push_back("DestroyParameters");
  --state().live_parameter_sets;
  delete parameters;
  return 1;
}

FAKE_EXPORT std::uint32_t NVSDK_NGX_VULKAN_CreateFeature1(std::uint64_t device, std::uint64_t command_buffer,
                                                          std::uint32_t feature, FakeNgxParameters* parameters,
                                                          void** handle) {
  FakeNgxState& fake = state();
  fake.calls.push_back("CreateFeature1");
  fake.vk_objects[2] = device;
  fake.created_command_buffer = command_buffer;
  fake.created_with = *parameters;
  if (feature != 1 || fake.create_result != 1)
    return fake.create_result != 1 ? fake.create_result : FakeNgxState::kFail;
  ++fake.live_features;
  *handle = &feature_token;
  return 1;
}

FAKE_EXPORT std::uint32_t NVSDK_NGX_VULKAN_EvaluateFeature_C(std::uint64_t command_buffer, const void* handle,
                                                             const FakeNgxParameters* parameters, void*) {
  FakeNgxState& fake = state();
  fake.calls.push_back(handle == &feature_token ? "EvaluateFeature_C" : "EvaluateFeature_C(unknown)");
  fake.evaluated_command_buffer = command_buffer;
  fake.evaluated_with = *parameters;
  return fake.evaluate_result;
}

FAKE_EXPORT std::uint32_t NVSDK_NGX_VULKAN_ReleaseFeature(void* handle) {
  state().calls.push_back(handle == &feature_token ? "ReleaseFeature" : "ReleaseFeature(unknown)");
  --state().live_features;
  return 1;
}

FAKE_EXPORT void NVSDK_NGX_Parameter_SetUI(FakeNgxParameters* parameters, const char* name, std::uint32_t value) {
  parameters->ui[name] = value;
}
FAKE_EXPORT void NVSDK_NGX_Parameter_SetF(FakeNgxParameters* parameters, const char* name, float value) {
  parameters->f[name] = value;
}
FAKE_EXPORT void NVSDK_NGX_Parameter_SetVoidp(FakeNgxParameters* parameters, const char* name, void* value) {
  parameters->voidp[name] = value;
}
FAKE_EXPORT std::uint32_t NVSDK_NGX_Parameter_GetUI(const FakeNgxParameters* parameters, const char* name,
                                                    std::uint32_t* value) {
  const auto found = parameters->ui.find(name);
  if (found == parameters->ui.end()) return FakeNgxState::kFail;
  *value = found->second;
  return 1;
}
FAKE_EXPORT std::uint32_t NVSDK_NGX_Parameter_GetVoidp(const FakeNgxParameters* parameters, const char* name,
                                                       void** value) {
  const auto found = parameters->voidp.find(name);
  if (found == parameters->voidp.end()) return FakeNgxState::kFail;
  *value = found->second;
  return 1;
}
