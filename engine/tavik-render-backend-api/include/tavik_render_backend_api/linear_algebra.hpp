#pragma once
// Matrix descriptions of the linear-algebra matrix conversion (a Direct3D 12
// facility): the device's layout query returns the destination description and
// the compute encoder's conversion packet carries both. Plain values.

#include <cstdint>

namespace tavik_render_backend_api {

enum class LinearAlgebraDataType : std::uint8_t { F16, F32 };
enum class LinearAlgebraMatrixLayout : std::uint8_t { RowMajor, ColumnMajor, MulOptimal, OuterProductOptimal };

struct MatrixSrcDesc {
  LinearAlgebraDataType data_type = LinearAlgebraDataType::F16;
  LinearAlgebraMatrixLayout layout = LinearAlgebraMatrixLayout::RowMajor;
  std::uint32_t size_in_bytes = 0;
  std::uint32_t stride_in_bytes = 0;
  friend constexpr bool operator==(const MatrixSrcDesc&, const MatrixSrcDesc&) = default;
};

struct MatrixDstDesc {
  LinearAlgebraDataType data_type = LinearAlgebraDataType::F16;
  LinearAlgebraMatrixLayout layout = LinearAlgebraMatrixLayout::RowMajor;
  std::uint32_t size_in_bytes = 0;
  std::uint32_t stride_in_bytes = 0;
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  friend constexpr bool operator==(const MatrixDstDesc&, const MatrixDstDesc&) = default;
};

// The stride the layout query passes: columns (row-major) or rows
// (column-major) times the element size; 0 for the optimal layouts.
constexpr std::uint32_t linear_algebra_stride_in_bytes(std::uint32_t rows, std::uint32_t columns,
                                                       LinearAlgebraDataType type, LinearAlgebraMatrixLayout layout) {
  const std::uint32_t element = type == LinearAlgebraDataType::F16 ? 2 : 4;
  switch (layout) {
    case LinearAlgebraMatrixLayout::RowMajor: return columns * element;
    case LinearAlgebraMatrixLayout::ColumnMajor: return rows * element;
    default: return 0;
  }
}

}  // namespace tavik_render_backend_api
