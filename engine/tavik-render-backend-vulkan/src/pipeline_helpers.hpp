#pragma once
// What the Vulkan pipeline-creation operations share: entry-point names handed
// to Vulkan as NUL-terminated copies, the conversion of ray-tracing shader
// groups, and the one way a failed vkCreate*Pipelines call ends the program.
// Pure functions apart from the fatal ones; safe from any thread.

#include <tavik_render_backend_api/device.hpp>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_render_backend_api/compiled_shader.hpp"
#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

// A NUL-terminated copy of `entry_point` (std::string keeps the terminator);
// an interior NUL ends the program with "Failed to convert shader entry_point
// to CString.: nul byte found in provided data at position: <i>, bytes: [...]".
std::string entry_point_cstring(std::string_view entry_point);

// One NUL-terminated name per stage, in stage order.
std::vector<std::string> entry_point_names(std::span<const std::string_view> entry_points);

// One shader of a converted group with the name Vulkan will read.
struct GroupShader {
  const api::CompiledShaderAsset* shader = nullptr;
  std::string entry_point;
};

// A ray-generation or miss entry keeps its one shader in `general`; a hit
// group fills `closest_hit`, `any_hit` and `intersection` for the members it has.
struct ConvertedShaderGroup {
  bool is_hit_group = false;
  std::optional<GroupShader> general;
  std::optional<GroupShader> closest_hit;
  std::optional<GroupShader> any_hit;
  std::optional<GroupShader> intersection;
};

std::vector<ConvertedShaderGroup> convert_shader_groups(std::span<const api::RayTracingShaderEntry> entries);

// Ends the program with "Failed to create pipeline `<name>`: ([<handles>], <RESULT>)".
[[noreturn]] void pipeline_creation_failed(std::string_view name, std::span<const VkPipeline> pipelines,
                                           VkResult result);

}  // namespace tavik_render_backend_vulkan
