#pragma once
// Every pipeline the neural radiance cache dispatches by name besides the
// network library's, so that the workload-bucket tables of the program can
// be checked against them: its own kernels, then the `high` preset's
// cooperative-matrix inference kernels, then the standalone cache's
// injection and visualisation kernels, then the debug pictures of training
// and inference.

#include <array>
#include <string_view>

namespace tavik_nrc {

inline constexpr std::array<std::string_view, 10> kPipelineNames = {
    "nrc-radiance-operator-forward",
    "nrc-radiance-operator-backward",
    "nrc-loss-backward",
    "nrc-extract-vertex-positions",
    "nrc-gather-and-extract-positions",
    "nrc-gather-and-encode-auxiliary",
    "gather-forward",
    "nrc-propagate-radiance",
    "nrc-validate-training-paths",
    "nrc-ema",
};

inline constexpr std::array<std::string_view, 3> kCooperativeMatrixPipelineNames = {
    "nrc-mlp-high-forward-inference-coopmat-nv-amd",
    "nrc-mlp-high-forward-inference-coopmat-arm",
    "nrc-mlp-high-forward-inference-coopmat-brenhold",
};

inline constexpr std::array<std::string_view, 3> kStandalonePipelineNames = {
    "inject-radiance-for-diffuse-gi",
    "inject-radiance-for-reflections",
    "nrc-visualize-raw-output",
};

inline constexpr std::array<std::string_view, 2> kDebugPipelineNames = {
    "nrc-propagate-radiance-debug",
    "nrc-visualize-encoded-inputs",
};

}  // namespace tavik_nrc
