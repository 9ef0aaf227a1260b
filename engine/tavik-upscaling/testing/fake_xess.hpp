#pragma once
// The state of the fake XeSS runtime: what the tests make it answer and what
// it received. The fake exports `fake_xess_state`.

#include <cstdint>
#include <string>
#include <vector>

namespace tavik_upscaling::testing {

struct FakeXessState {
  std::int32_t optimal_driver_code = 0;
  std::int32_t destroy_code = 0;
  std::int32_t create_code = 0;
  std::int32_t velocity_scale_code = 0;

  std::vector<std::string> calls;
  float velocity_scale[2] = {0, 0};
  float jitter_scale[2] = {0, 0};
  std::int32_t logging_level = -1;
  void* logging_callback = nullptr;
  void* context = nullptr;                  // the context `xessVKCreateContext` made
  std::uint64_t vk_objects[3] = {0, 0, 0};  // instance, physical device, device
  std::vector<std::uint8_t> init_params;    // the 64 bytes `xessVKInit` received
  std::uint32_t queried_quality = 0;

  // `xessVKExecute`: what it answers, what it received, and whether it
  // records work of its own into the command buffer (a barrier, a copy of the
  // colour texture into the output's top-left corner, a barrier back), through
  // the loader's `vkGetDeviceProcAddr` the test puts here.
  std::int32_t execute_code = 0;
  void* get_device_proc_addr = nullptr;
  bool record_copy = false;
  std::uint64_t executed_command_buffer = 0;
  std::vector<std::uint8_t> execute_params;  // the 360 bytes
  int executions = 0;

  // The Vulkan requirement queries: what each answers (a non-zero code
  // fails the query), the instance extensions and minimum API version (packed
  // as Vulkan packs it), the device extensions, and the features it requests:
  // "shaderInt8" (a Vulkan 1.2 feature structure), "shaderIntegerDotProduct"
  // (Vulkan 1.3) and "mutableDescriptorType" (the extension's structure), each
  // set in a structure of its own behind one the engine must pass over.
  std::int32_t instance_query_code = 0;
  std::int32_t device_extensions_code = 0;
  std::int32_t features_code = 0;
  std::vector<std::string> instance_extensions;
  std::uint32_t min_api_version = 0;
  std::vector<std::string> device_extensions;
  std::vector<std::string> features;

  void reset() { *this = FakeXessState{}; }
};

using FakeXessStateFunction = FakeXessState* (*)();

}  // namespace tavik_upscaling::testing
