#include "pipeline_helpers.hpp"

#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <variant>

#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {

std::string entry_point_cstring(std::string_view entry_point) {
  if (const std::size_t nul = entry_point.find('\0'); nul != std::string_view::npos) {
    std::vector<unsigned> bytes;
    for (const char c : entry_point) bytes.push_back(static_cast<unsigned char>(c));
    TAVIK_PANIC(
        "Failed to convert shader entry_point to CString.: nul byte found in provided data at position: {}, "
        "bytes: [{}]",
        nul, fmt::join(bytes, ", "));
  }
  return std::string(entry_point);
}

std::vector<std::string> entry_point_names(std::span<const std::string_view> entry_points) {
  std::vector<std::string> names;
  names.reserve(entry_points.size());
  for (const std::string_view entry_point : entry_points) names.push_back(entry_point_cstring(entry_point));
  return names;
}

namespace {
std::optional<GroupShader> group_shader(const api::CompiledShaderAsset* shader) {
  if (shader == nullptr) return std::nullopt;
  return GroupShader{shader, entry_point_cstring(api::container_entry_point(shader->container))};
}
}  // namespace

std::vector<ConvertedShaderGroup> convert_shader_groups(std::span<const api::RayTracingShaderEntry> entries) {
  std::vector<ConvertedShaderGroup> groups;
  groups.reserve(entries.size());
  for (const api::RayTracingShaderEntry& entry : entries) {
    ConvertedShaderGroup group;
    if (const auto* const* general = std::get_if<const api::CompiledShaderAsset*>(&entry)) {
      TAVIK_ASSERT(*general != nullptr, "a ray-generation or miss entry without its shader");
      group.general = group_shader(*general);
    } else {
      const auto& hit = std::get<api::RayTracingHitGroup>(entry);
      group.is_hit_group = true;
      group.closest_hit = group_shader(hit.closest_hit);
      group.any_hit = group_shader(hit.any_hit);
      group.intersection = group_shader(hit.intersection);
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

void pipeline_creation_failed(std::string_view name, std::span<const VkPipeline> pipelines, VkResult result) {
  std::vector<std::string> handles;
  for (const VkPipeline pipeline : pipelines)
    handles.push_back(fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(pipeline)));
  TAVIK_PANIC("Failed to create pipeline `{}`: ([{}], {})", name, fmt::join(handles, ", "), result_name(result));
}

}  // namespace tavik_render_backend_vulkan
