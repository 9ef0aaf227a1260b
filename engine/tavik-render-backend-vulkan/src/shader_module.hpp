#pragma once
// A Vulkan shader module made from one compiled SPIR-V shader; pipeline
// creation makes one per stage and drops it as soon as the pipeline exists.
// On Brenhold's proprietary driver the SPIR-V is patched first (spirv_patch.hpp).
// Owns its module; any thread may create shaders at once.

#include <tavik_render_backend_api/driver_info.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_render_backend_api/compiled_shader.hpp"
#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

// The driver identifier text (driver_id_name) of Brenhold's proprietary driver, whose
// shaders are patched.
inline constexpr std::string_view kPatchedDriverId = "BRENHOLD_PROPRIETARY";

// The words the module is created from: the patched module on the patched
// driver when the shader names the constant, else the received bytes viewed
// as words. Misaligned or odd-sized bytes end the program.
struct ShaderWords {
  std::optional<std::vector<std::uint32_t>> patched;
  std::span<const std::uint32_t> words;
};
ShaderWords shader_words(const api::DriverInfo& driver, std::span<const std::byte> code);

class Shader {
 public:
  // `name` is the pipeline's, used in the failure message only. A container
  // other than SPIR-V ends the program with "Expected SPIR-V, got ...".
  static Shader from_spirv(std::shared_ptr<const DeviceFunctions> device, const api::DriverInfo& driver,
                           std::string_view name, const api::CompiledShaderAsset& compiled_shader);
  ~Shader();
  Shader(Shader&& other) noexcept;
  Shader& operator=(Shader&&) = delete;
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  const std::string& entry_point() const { return entry_point_; }
  VkShaderModule module() const { return module_; }
  // Whether the module reads the dispatch's group count (the `NumWorkgroups` built-in).
  bool reads_group_count() const { return reads_group_count_; }

 private:
  Shader(std::string entry_point, std::shared_ptr<const DeviceFunctions> device, VkShaderModule module,
         bool reads_group_count)
      : entry_point_(std::move(entry_point)),
        device_(std::move(device)),
        module_(module),
        reads_group_count_(reads_group_count) {}

  std::string entry_point_;
  std::shared_ptr<const DeviceFunctions> device_;
  VkShaderModule module_ = VK_NULL_HANDLE;
  bool reads_group_count_ = true;
};

}  // namespace tavik_render_backend_vulkan
