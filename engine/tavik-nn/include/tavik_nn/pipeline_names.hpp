/*
 * One compile-time array of string literals, with no functions or mutable state; being an inline
 * constant, it is a single object shared by every source file that includes it.
 */
#pragma once
// Every pipeline the network library dispatches, by name, so that the
// workload-bucket tables of the program can be checked against them.

#include <array>
#include <string_view>

namespace tavik_nn {

// The length is written by hand and must change with the list: a 40th name under 39 fails to
// compile, but removing one without lowering it compiles and leaves an empty name at the end.
// Spelling counts, as "random_init" has an underscore where the other names use hyphens. Each
// fused-mlp width (16, 32, 64) takes three entries, nine in total.
inline constexpr std::array<std::string_view, 39> kPipelineNames = {
    "random_init",
    "linear-forward",
    "linear-transpose-prev-activation-forward",
    "linear-transpose-next-activation-backward",
    "linear-backward-weight-small",
    "linear-backward-weight",
    "linear-backward-input",
    "linear-backward-bias",
    "unary-forward",
    "unary-backward",
    "adam-step",
    "sgd-step",
    "fused-mlp-forward-inference-16",
    "fused-mlp-forward-training-16",
    "fused-mlp-backward-16",
    "fused-mlp-forward-inference-32",
    "fused-mlp-forward-training-32",
    "fused-mlp-backward-32",
    "fused-mlp-forward-inference-64",
    "fused-mlp-forward-training-64",
    "fused-mlp-backward-64",
    "concat-forward",
    "concat-backward-lhs",
    "concat-backward-rhs",
    "triangle-wave-encoding-forward",
    "triangle-wave-encoding-backward",
    "space-to-depth-forward",
    "depth-to-space-forward",
    "upsample2d-forward",
    "latent-grid-forward",
    "latent-grid-backward",
    "fpp-to-f16",
    "conv2d-forward",
    "pool2d-forward",
    "slice-forward",
    "tensor-to-texture",
    "element-wise-gen-indirect-args",
    "gen-indirect-args",
    "gen-indirect-tiled-args",
};

}  // namespace tavik_nn
