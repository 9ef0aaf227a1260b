/*
 * Gives the tracer's passes and pipelines one spelling each, as compile-time string views, and
 * gathers them into two arrays that a checker can walk. The single constants serve code that needs
 * one name; the arrays repeat them by reference, so a changed spelling reaches both. A new
 * constant joins a check only once it is also listed in its array.
 */
#pragma once
// Every pass the wavefront path tracer's host side records and every pipeline
// it dispatches, by name, so that the workload-bucket tables of the program
// can be checked against them.

#include <array>
#include <string_view>

namespace tavik_wavefront_path_tracer {

inline constexpr std::string_view kWriteCameraRaysPass = "WFPT - Write camera rays";
// Carries no "WFPT" prefix, like three others below, so a search by prefix would miss it.
inline constexpr std::string_view kClearAccumulationPass = "Clear Texture";
inline constexpr std::string_view kResolvePass = "WFPT Resolve";

inline constexpr std::string_view kClearOutputPass = "Clear wfpt output";
inline constexpr std::string_view kInitPathsPass = "WFPT - Init path tracer primary ray data";
inline constexpr std::string_view kFillRayArgsPass = "WFPT - Fill Indirect Args";
inline constexpr std::string_view kTraceRaysPass = "WFPT - Trace Rays";
inline constexpr std::string_view kClearCountersPass = "WFPT - Clear counters";
inline constexpr std::string_view kShadePass = "WFPT Shade Hits And Generate Bounces";
// Differs from kFillRayArgsPass only by the missing "- "; comparisons need the whole string, or
// the two passes merge into one.
inline constexpr std::string_view kFillShadowArgsPass = "WFPT Fill Indirect Args";
inline constexpr std::string_view kTraceShadowRaysPass = "WFPT Trace Shadow Rays";
inline constexpr std::string_view kApplyNrcPass = "Copy NRC output to texture";
inline constexpr std::string_view kClearNeuralCountersPass = "Clear neubtf atomics";
inline constexpr std::string_view kFillNeuralArgsPass = "WFPT Write neubtf shading indirect args";
// A name marks a kind of pass, not one recording: with two neural materials, a bounce can record
// this one twice.
inline constexpr std::string_view kNeuralShadePass = "WFPT NeuBTF shade";

// Pipeline names mix hyphens and underscores, and string_view equality is exact, so
// "init_path_data" would not match "init-path-data".
inline constexpr std::string_view kCameraRayPipeline = "generate_camera_ray";
inline constexpr std::string_view kInitPathsPipeline = "init-path-data";
inline constexpr std::string_view kFillArgsPipeline = "fill_indirect_args";
inline constexpr std::string_view kTraceRaysPipeline = "trace_rays";
inline constexpr std::string_view kClearCountersPipeline = "clear-all-counters";
inline constexpr std::string_view kShadingPipeline = "shading-basic";
inline constexpr std::string_view kShadowPipeline = "trace_shadow_rays";
inline constexpr std::string_view kResolvePipeline = "resolve";
inline constexpr std::string_view kApplyNrcPipeline = "nrc-wfpt-apply-nrc";
inline constexpr std::string_view kNeuralClearPipeline = "compute-clear";
inline constexpr std::string_view kFillNeuralArgsPipeline = "fill_shading_neubtf_indirect_args";
inline constexpr std::string_view kNeuralShadingPipeline = "neubtf_shading";

// The size is explicit: a sixteenth name without raising 15 fails to compile, while removing one
// leaves an empty view at the end.
inline constexpr std::array<std::string_view, 15> kPassNames = {
    kWriteCameraRaysPass,     kClearAccumulationPass, kResolvePass,
    kClearOutputPass,         kInitPathsPass,         kFillRayArgsPass,
    kTraceRaysPass,           kClearCountersPass,     kShadePass,
    kFillShadowArgsPass,      kTraceShadowRaysPass,   kApplyNrcPass,
    kClearNeuralCountersPass, kFillNeuralArgsPass,    kNeuralShadePass};
// Not parallel to kPassNames: index 1 is "resolve" here but "Clear Texture" there, so never pair
// them by index.
inline constexpr std::array<std::string_view, 12> kPipelineNames = {
    kCameraRayPipeline, kResolvePipeline,       kInitPathsPipeline,      kFillArgsPipeline,
    kTraceRaysPipeline, kClearCountersPipeline, kShadingPipeline,        kShadowPipeline,
    kApplyNrcPipeline,  kNeuralClearPipeline,   kFillNeuralArgsPipeline, kNeuralShadingPipeline};

}  // namespace tavik_wavefront_path_tracer
