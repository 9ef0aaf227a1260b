#pragma once
// Every pass the probe volume records and every pipeline it dispatches, by
// name, so that the workload-bucket tables of the program can be checked against them.

#include <array>
#include <string_view>

namespace tavik_irradiance_probes {

inline constexpr std::array<std::string_view, 9> kPassNames = {
    "Clear Probe State",
    "Irradiance Probe Classify",
    "Irradiance Probe Trace",
    "Irradiance Probe Post-Classify",
    "Irradiance Probe Update Irradiance",
    "Irradiance Probe Update Visibility",
    "Clear Irradiance Probe Debug Color",
    "Render Irradiance Probe Debug Spheres",
    "Composite Irradiance Probe Debug",
};

inline constexpr std::array<std::string_view, 8> kPipelineNames = {
    "irradiance-probe-classify",
    "irradiance-probe-trace",
    "irradiance-probe-trace-pipeline",
    "irradiance-probe-post-classify",
    "irradiance-probe-update-irradiance",
    "irradiance-probe-update-visibility",
    "irradiance-probe-debug",
    "irradiance-probe-debug-composite",
};

}  // namespace tavik_irradiance_probes
