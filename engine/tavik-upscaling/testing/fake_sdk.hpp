#pragma once
// The state of the fake FFX-style SDK the tests build: what the tests make it
// answer, and what it received. The fake library exports `fake_sdk_state`;
// tests reach it through the library the loader opened.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavik_upscaling::testing {

struct FakeSdkState {
  // Answers.
  std::vector<std::uint64_t> version_ids;
  std::vector<std::string> version_names;
  std::uint32_t create_code = 0;
  std::uint32_t configure_code = 0;
  std::uint32_t destroy_code = 0;
  std::uint32_t dispatch_code = 0;
  std::uint32_t memory_query_code = 0;
  std::int32_t phase_count = 32;
  std::uint64_t claimed_count = 0;  // when not 0, the count the versions query claims
  std::uint64_t provider_id = 0x1234;
  std::string provider_name = "3.1.4";

  // Received.
  std::vector<std::string> calls;
  std::vector<std::uint64_t> create_chain;  // descriptor types in chain order
  std::vector<std::uint8_t> create_head;    // the head descriptor's bytes (48 for FSR, 56 for NSS)
  std::uint64_t override_version = 0;
  std::vector<std::uint8_t> last_dispatch;  // the dispatch descriptor's bytes (432)
  std::uint32_t debug_level = 0;
  void* debug_callback = nullptr;
  int live_contexts = 0;

  // NSS's dispatch records a barrier, a copy of the colour texture into the
  // output and a barrier back (fake_vulkan_work.hpp) on the Vulkan device of
  // the create chain's back-end descriptor.
  bool record_copy = false;
  std::uint64_t vk_device = 0;
  void* get_device_proc_addr = nullptr;
  int dispatches = 0;

  void reset() { *this = FakeSdkState{}; }
};

using FakeSdkStateFunction = FakeSdkState* (*)();

}  // namespace tavik_upscaling::testing
