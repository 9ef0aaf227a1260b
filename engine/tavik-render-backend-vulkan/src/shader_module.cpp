/*
 * Turns compiled SPIR-V into a Vulkan shader module and owns that module until destruction. The
 * bytes are first viewed as words or, on one driver, copied and patched; the resulting words feed
 * both module creation and the scan for the group-count built-in. Failures in the patch step fall
 * back to the received bytes, whereas unusable bytes or a failed creation end the program.
 */
#include "shader_module.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <cstring>
#include <variant>

#include "spirv_patch.hpp"
#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {
namespace {

constexpr std::string_view kShaderLogTarget = "tavik_render_backend_vulkan::shader";

// Returns a view and copies nothing, so the caller's bytes must outlive the result. Both checks
// are needed before the cast: the address must suit a 32-bit read, and a size such as 10 would
// leave 2 bytes over.
std::span<const std::uint32_t> as_words(std::span<const std::byte> code) {
  if (reinterpret_cast<std::uintptr_t>(code.data()) % alignof(std::uint32_t) != 0) {
    TAVIK_PANIC("called `Result::unwrap()` on an `Err` value: TargetAlignmentGreaterAndInputNotAligned");
  }
  if (code.size() % sizeof(std::uint32_t) != 0) {
    TAVIK_PANIC("called `Result::unwrap()` on an `Err` value: OutputSliceWouldHaveSlop");
  }
  return {reinterpret_cast<const std::uint32_t*>(code.data()), code.size() / sizeof(std::uint32_t)};
}

// The patch step reads a copy, so that misaligned or odd-sized input reaches
// the reader as a parse failure and only the unpatched path stops on it.
std::vector<std::uint32_t> copy_words(std::span<const std::byte> code) {
  std::vector<std::uint32_t> words(code.size() / sizeof(std::uint32_t));
  std::memcpy(words.data(), code.data(), words.size() * sizeof(std::uint32_t));
  return words;
}

// Prints the size of the code in place of its bytes, which keeps the panic message short.
std::string container_debug_text(const api::ShaderContainer& container) {
  return std::visit(
      [&](const auto& code) {
        return fmt::format("{} {{ entry_point: {:?}, shader: [{} bytes] }}", api::container_name(container),
                           code.entry_point, code.shader.size());
      },
      container);
}

}  // namespace

ShaderWords shader_words(const api::DriverInfo& driver, std::span<const std::byte> code) {
  ShaderWords result;
  if (driver.driver_id == kPatchedDriverId) {
    if (!driver.shader_compiler_version) {
      TAVIK_WARN(kShaderLogTarget,
                 "No shader compiler version available for `{}` driver, skipping Brenhold `OpSpecConstant` patch-away",
                 driver.driver_id);
    } else if (code.size() % sizeof(std::uint32_t) != 0) {
      TAVIK_ERROR(kShaderLogTarget,
                  "Failed to parse SPIR-V shader ({} bytes is not a whole number of words), skipping Brenhold "
                  "`OpSpecConstant` patch-away",
                  code.size());
    } else {
      // An empty result here means nothing was patched, which leads to the unpatched view below.
      result.patched = spirv::brenhold_velmaro_atomic_descriptor_index_stride_workaround(
          copy_words(code), *driver.shader_compiler_version);
    }
  }
  // When patched, the span points into the vector's heap storage. Moving ShaderWords keeps that
  // storage in place, but a copy's span would still view the source's vector.
  result.words = result.patched ? std::span<const std::uint32_t>(*result.patched) : as_words(code);
  return result;
}

Shader Shader::from_spirv(std::shared_ptr<const DeviceFunctions> device, const api::DriverInfo& driver,
                          std::string_view name, const api::CompiledShaderAsset& compiled_shader) {
  const auto* spirv = std::get_if<api::SpirvCode>(&compiled_shader.container);
  if (spirv == nullptr) TAVIK_PANIC("Expected SPIR-V, got {}", container_debug_text(compiled_shader.container));
  // This local must live past both vkCreateShaderModule and the built-in scan, since each reads
  // through its span.
  const ShaderWords code = shader_words(driver, spirv->shader);
  const VkShaderModuleCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
      .pNext = nullptr,
      .flags = 0,
      .codeSize = code.words.size_bytes(),
      .pCode = code.words.data(),
  };
  VkShaderModule module = VK_NULL_HANDLE;
  if (const VkResult result = device->vkCreateShaderModule(device->device, &info, nullptr, &module);
      result != VK_SUCCESS) {
    TAVIK_PANIC("Failed to create shader module for {}: {}", name, result_name(result));
  }
  // The scan runs over the same words the driver received, after any patching.
  return Shader(spirv->entry_point, std::move(device), module,
                spirv::declares_builtin(code.words, spirv::kBuiltInNumWorkgroups));
}

Shader::Shader(Shader&& other) noexcept
    : entry_point_(std::move(other.entry_point_)),
      device_(std::move(other.device_)),
      module_(std::exchange(other.module_, VK_NULL_HANDLE)),
      reads_group_count_(other.reads_group_count_) {}

Shader::~Shader() {
  if (module_ != VK_NULL_HANDLE) device_->vkDestroyShaderModule(device_->device, module_, nullptr);
}

}  // namespace tavik_render_backend_vulkan
