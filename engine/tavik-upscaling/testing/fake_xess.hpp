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
  std::uint64_t vk_objects[3] = {0, 0, 0};  // instance, physical device, device
  std::vector<std::uint8_t> init_params;    // the 64 bytes `xessVKInit` received
  std::uint32_t queried_quality = 0;

  void reset() { *this = FakeXessState{}; }
};

using FakeXessStateFunction = FakeXessState* (*)();

}  // namespace tavik_upscaling::testing
