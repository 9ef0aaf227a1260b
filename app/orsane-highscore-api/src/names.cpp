/*
 * Translates platforms and rendering backends to names and back, with one table per enumeration
 * that serves both directions.
 */
#include "orsane_highscore_api/names.hpp"

#include <array>
#include <utility>

namespace orsane_highscore_api {
namespace {

constexpr std::array<std::pair<Platform, std::string_view>, 3> kPlatformNames{{
    {Platform::Desktop, "Desktop"},
    {Platform::Phone, "Phone"},
    {Platform::Handheld, "Handheld"},
}};

constexpr std::array<std::pair<RenderingBackend, std::string_view>, 4> kBackendNames{{
    {RenderingBackend::Vulkan, "Vulkan"},
    {RenderingBackend::Dx12, "Dx12"},
    {RenderingBackend::Metal, "Metal"},
    {RenderingBackend::None, "None"},
}};

template <typename Enum, std::size_t N>
std::string_view name_of(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
  // Uses the enumerator's value as the position and does not look at the enumerator stored there,
  // so each table must follow the declaration order without gaps.
  return table[static_cast<std::size_t>(value)].second;
}

// Searches by exact text, so case matters: "Desktop" is found, while "desktop" gives nullopt. The
// aliases that the JSON name table has for platforms are not known here.
template <typename Enum, std::size_t N>
std::optional<Enum> parse_name(const std::array<std::pair<Enum, std::string_view>, N>& table, std::string_view name) {
  for (const auto& [value, text] : table) {
    if (text == name) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view platform_name(Platform platform) { return name_of(kPlatformNames, platform); }
std::string_view rendering_backend_name(RenderingBackend backend) { return name_of(kBackendNames, backend); }
std::optional<Platform> parse_platform(std::string_view name) { return parse_name(kPlatformNames, name); }
std::optional<RenderingBackend> parse_rendering_backend(std::string_view name) {
  return parse_name(kBackendNames, name);
}

}  // namespace orsane_highscore_api
