#pragma once
// The ADLX helper: AMD's device library loaded at run time and initialised,
// its system interface presented through the program's own ADLX interfaces
// (orsane_hardware_metrics::amd::adlx). Start-up creates it for an AMD render
// device only and shares it with the display-driver interface and the
// hardware-metrics collector. The library is terminated once the helper and
// every interface obtained through it are gone.
//
// Thread safety: ADLX's interfaces may be used from any thread; the helper
// itself is immutable.

#include <orsane_hardware_metrics/amd/adlx.hpp>

#include <tavik_render_backend_api/driver_info.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace orsane_auxiliary_driver_api {

// The installed library's name on this platform.
inline constexpr const char* kAdlxLibrary = "libamdadlx64.so";

// The interface version the program is written against: 1.4, release 0, build 110.
inline constexpr std::uint64_t kAdlxInterfaceVersion = (1ull << 48) | (4ull << 32) | (0ull << 16) | 110ull;

// Loads `library`, reads its full version ("ADLXQueryFullVersion") and
// initialises it ("ADLXInitialize"). The error says which step failed.
std::expected<std::shared_ptr<orsane_hardware_metrics::AdlxHelper>, std::string> load_adlx_helper(
    const char* library = kAdlxLibrary);

// The helper for the render device: none for an adapter of another vendor;
// for an AMD adapter the loaded helper, or none after the warning "Could not
// create ADLX helper. Reason: {}." (target "orsane") when it cannot be loaded.
std::shared_ptr<orsane_hardware_metrics::AdlxHelper> adlx_helper_for(
    const tavik_render_backend_api::DriverInfo& driver_info, const char* library = kAdlxLibrary);

}  // namespace orsane_auxiliary_driver_api
