#pragma once
// The fixed spellings with which run records and score-service requests name
// the device platform and the rendering back end ("Handheld", "Dx12").

#include <cstdint>
#include <optional>
#include <string_view>

namespace orsane_highscore_api {

enum class Platform : std::uint8_t { Desktop = 0, Phone = 1, Handheld = 2 };
enum class RenderingBackend : std::uint8_t { Vulkan = 0, Dx12 = 1, Metal = 2, None = 3 };

std::string_view platform_name(Platform platform);
std::string_view rendering_backend_name(RenderingBackend backend);

// Exact, case-sensitive matches of the names above.
std::optional<Platform> parse_platform(std::string_view name);
std::optional<RenderingBackend> parse_rendering_backend(std::string_view name);

}  // namespace orsane_highscore_api
