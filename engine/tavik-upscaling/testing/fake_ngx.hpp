#pragma once
// The state of the NGX stand-in: what the tests make it answer and what it
// received. The stand-in exports `fake_ngx_state`.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavik_upscaling::testing {

// One parameter set: unsigned and float values and pointers by name.
struct FakeNgxParameters {
  std::map<std::string, std::uint32_t> ui;
  std::map<std::string, float> f;
  std::map<std::string, void*> voidp;
};

struct FakeNgxState {
  static constexpr std::uint32_t kFail = 0xBAD00000;

  std::vector<std::string> instance_extensions;
  std::vector<std::string> device_extensions;
  std::uint32_t feature_supported = 0;  // the requirement's reason bits
  std::uint32_t min_hw_architecture = 0;
  std::string min_os_version;
  std::uint32_t create_result = 1;
  std::uint32_t evaluate_result = 1;
  // Qualities whose optimal render size the stand-in answers as 0.
  std::set<std::uint32_t> rejected_qualities;

  std::vector<std::string> calls;
  std::string project_id;
  std::string engine_version;
  std::wstring data_path;
  std::uint64_t vk_objects[3] = {0, 0, 0};  // instance, physical device, device
  int live_parameter_sets = 0;
  int live_features = 0;
  std::uint64_t created_command_buffer = 0;
  std::uint64_t evaluated_command_buffer = 0;
  FakeNgxParameters created_with;    // the set as the last creation saw it
  FakeNgxParameters evaluated_with;  // the set as the last evaluation saw it

  // The names `c_str` of the extension lists point into.
  std::vector<const char*> instance_names, device_names;

  void reset() { *this = FakeNgxState{}; }
};

using FakeNgxStateFunction = FakeNgxState* (*)();

}  // namespace tavik_upscaling::testing
