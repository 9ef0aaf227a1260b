#pragma once
// What the program knows of every run before it starts, in the form the run
// record carries it: the adapter's driver information and capabilities, the
// rendering back end, the build, the platform, the client's identity and
// whether development feature values were loaded. Made once from the opened
// device; each run's record starts from a copy (the runner adds the run's
// settings, the system and machine information and the run's stamps). Pure
// functions; any thread.

#include <orsane_core/features.hpp>
#include <orsane_highscore_api/run_record.hpp>
#include <tavik_build_info/build_info.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/device_capabilities.hpp>
#include <tavik_render_backend_api/driver_info.hpp>

namespace orsane_benchmark_run {

// The record's driver information: everything the back end reports but the
// shader compiler version.
orsane_highscore_api::DriverInfo driver_record(const tavik_render_backend_api::DriverInfo& driver);

// The record's 22 capability keys; the shader model and the single
// opacity-micromap flag are not reported by the back end, and a dedicated
// memory of 0 means the device did not tell.
orsane_highscore_api::DeviceCapabilities capabilities_record(
    const tavik_render_backend_api::DeviceCapabilities& capabilities);

struct RunFacts {
  tavik_render_backend_api::DriverInfo driver;
  tavik_render_backend_api::DeviceCapabilities capabilities;
  tavik_render_backend_api::RenderBackendType backend = tavik_render_backend_api::RenderBackendType::Vulkan;
  tavik_build_info::BuildInfo build;
  orsane_core::PlatformKind platform = orsane_core::PlatformKind::Desktop;
  orsane_highscore_api::ClientId client_id;  // this process's session and the installation's id
  bool loaded_external_features = false;     // feature values were loaded from outside the build
};

// The record every run of this program starts from.
orsane_highscore_api::ClientHighscoreData record_base(const RunFacts& facts);

// The program's version as the record carries it (major and minor).
orsane_highscore_api::OrsaneVersion orsane_version(const tavik_build_info::BuildInfo& build);

}  // namespace orsane_benchmark_run
