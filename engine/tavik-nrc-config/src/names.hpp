#pragma once
// The spellings of the configuration's choices without content, in
// declaration order (the enumerators' numbers), shared by the readers, the
// writer and the schema.

#include <array>
#include <string_view>

namespace tavik_nrc_config::names {

inline constexpr std::array<std::string_view, 3> kAuxiliaryEncoding{"OneBlob", "RawInput", "CartesianInput"};
inline constexpr std::array<std::string_view, 2> kOutputActivation{"no-op", "exponential"};
inline constexpr std::array<std::string_view, 4> kLoss{"mae", "mse", "rmse", "rmse-luminance"};
inline constexpr std::array<std::string_view, 3> kFactorization{"combined", "separated", "no-factorization"};
inline constexpr std::array<std::string_view, 2> kOutputTransform{"raw", "weighted"};
inline constexpr std::array<std::string_view, 3> kExecutionMode{"scalar", "cooperative-vectors", "cooperative-matrix"};

}  // namespace tavik_nrc_config::names
