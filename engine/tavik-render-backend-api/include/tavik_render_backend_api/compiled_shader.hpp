#pragma once
// The compiled shader that pipeline creation takes: one container of code
// (DXIL, SPIR-V or a Metal library) with its entry point. The back-end API
// declares `CompiledShaderAsset` and leaves its members to the shader
// database, which does not exist yet; until it does, the definition lives here
// so that the Vulkan back end and its tests can build and read one.
// A plain value that owns its bytes.

#include <tavik_render_backend_api/forward.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavik_render_backend_api {

struct DxilCode {
  std::string entry_point;
  std::vector<std::byte> shader;
};
struct SpirvCode {
  std::string entry_point;
  std::vector<std::byte> shader;
};
struct MetalCode {
  std::string entry_point;
  std::vector<std::byte> shader;
};
using ShaderContainer = std::variant<DxilCode, SpirvCode, MetalCode>;

// "Dxil", "Spirv" or "Metal".
inline std::string_view container_name(const ShaderContainer& container) {
  constexpr std::string_view kNames[] = {"Dxil", "Spirv", "Metal"};
  return kNames[container.index()];
}

// The entry point the container's code names.
inline const std::string& container_entry_point(const ShaderContainer& container) {
  return std::visit([](const auto& code) -> const std::string& { return code.entry_point; }, container);
}

struct CompiledShaderAsset {
  std::string entry_point;
  ShaderContainer container;
};

}  // namespace tavik_render_backend_api
