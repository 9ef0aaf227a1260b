#pragma once
// Every pass the wavefront path tracer's host side records and every pipeline
// it dispatches, by name, so that the workload-bucket tables of the program
// can be checked against them.

#include <array>
#include <string_view>

namespace tavik_wavefront_path_tracer {

inline constexpr std::string_view kWriteCameraRaysPass = "WFPT - Write camera rays";
inline constexpr std::string_view kClearAccumulationPass = "Clear Texture";
inline constexpr std::string_view kResolvePass = "WFPT Resolve";

inline constexpr std::string_view kCameraRayPipeline = "generate_camera_ray";
inline constexpr std::string_view kResolvePipeline = "resolve";

inline constexpr std::array<std::string_view, 3> kPassNames = {kWriteCameraRaysPass, kClearAccumulationPass,
                                                               kResolvePass};
inline constexpr std::array<std::string_view, 2> kPipelineNames = {kCameraRayPipeline, kResolvePipeline};

}  // namespace tavik_wavefront_path_tracer
