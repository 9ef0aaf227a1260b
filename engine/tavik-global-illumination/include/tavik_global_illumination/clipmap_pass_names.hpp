/*
 * Fixed compile-time tables of strings, with no functions and no mutable state: pass names and
 * kernel names for the cache update, then a smaller pair for its debug views. The views point at
 * string literals, so they stay valid for the whole run. Pass and kernel tables differ in length
 * and order, so an index in one says nothing about the other.
 */
#pragma once
// Every pass the irradiance clipmap records and every kernel it dispatches,
// by name, so that the workload-bucket tables of the program can be checked against them.

#include <array>
#include <string_view>

namespace tavik_global_illumination {

// The size is written out, so a new name needs the count raised too: one name too many fails to
// compile, while a count too high leaves empty names at the end without an error.
inline constexpr std::array<std::string_view, 24> kClipmapPassNames = {
    "Clear clipmap buffer",
    "Clear determinism buffer",
    "Clear determinism index buffer",
    "Clear determinism cache location indices buffer",
    "Clear initial lifetime data",
    "Clear cache origins",
    "Clear spherical harmonics",
    "Initialize irradiance cache indices",
    "Clear cache data",
    "Clear shadow mask data",
    "Clamp allocation indices",
    "Update lifetimes",
    "Update votes",
    "Count asked cells",
    "Offset asked cells",
    "Give asked cells entries",
    "Determinism: Prepare indirect origin trace args",
    "Determinism: Trace cache origins",
    "Clear shadow mask",
    "Trace shadow mask",
    "List traced cache entries",
    "Validate irradiance cache ReSTIR",
    "Trace cache diffuse rays",
    "Build spherical harmonics",
};

// Twelve single kernels come first, then the variants of the two ray kernels: 2 kernels x 3
// qualities x 2 tracing forms x 2 light structures = 24, which makes 36. A new quality level would
// therefore add 8 names.
inline constexpr std::array<std::string_view, 36> kClipmapPipelineNames = {
    "initialize-allocation-indices",
    "clamp-allocation-indices",
    "update-lifetimes",
    "update-clipmap",
    "count-asked-cells",
    "offset-asked-cells",
    "give-asked-cells-entries",
    "prepare-determinism-trace-origins",
    "trace-determinism-origins",
    "trace-shadow-mask",
    "build-spherical-harmonics",
    "list-traced-cache-entries",
    "trace-cache-validation-rays-low",
    "trace-cache-validation-rays-medium",
    "trace-cache-validation-rays-high",
    "trace-cache-validation-rays-low-pipeline",
    "trace-cache-validation-rays-medium-pipeline",
    "trace-cache-validation-rays-high-pipeline",
    "trace-cache-diffuse-rays-low",
    "trace-cache-diffuse-rays-medium",
    "trace-cache-diffuse-rays-high",
    "trace-cache-diffuse-rays-low-pipeline",
    "trace-cache-diffuse-rays-medium-pipeline",
    "trace-cache-diffuse-rays-high-pipeline",
    "trace-cache-validation-rays-low-lightbvh",
    "trace-cache-validation-rays-medium-lightbvh",
    "trace-cache-validation-rays-high-lightbvh",
    "trace-cache-validation-rays-low-pipeline-lightbvh",
    "trace-cache-validation-rays-medium-pipeline-lightbvh",
    "trace-cache-validation-rays-high-pipeline-lightbvh",
    "trace-cache-diffuse-rays-low-lightbvh",
    "trace-cache-diffuse-rays-medium-lightbvh",
    "trace-cache-diffuse-rays-high-lightbvh",
    "trace-cache-diffuse-rays-low-pipeline-lightbvh",
    "trace-cache-diffuse-rays-medium-pipeline-lightbvh",
    "trace-cache-diffuse-rays-high-pipeline-lightbvh",
};

// The cache's two debug views and their one kernel.
inline constexpr std::array<std::string_view, 2> kClipmapViewPassNames = {"Visualize Irradiance Cache",
                                                                          "Visualize Irradiance votes"};
// One entry serves both views above, so a check must not expect as many kernels as passes.
inline constexpr std::array<std::string_view, 1> kClipmapViewPipelineNames = {
    "visualize-new-irradiance-cache-depth-project"};

}  // namespace tavik_global_illumination
