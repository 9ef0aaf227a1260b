/*
 * Maps a column's logical type to the physical type its values are stored as, in one direction
 * only: signedness and the dictionary form are not kept in the result.
 */
#pragma once
// How each column type is stored in Parquet's physical types.

#include "metadata.hpp"
#include "tavik_parquet/table.hpp"

namespace tavik_parquet::physical {

inline format::PhysicalType type_of(DataType type) {
  switch (type) {
    case DataType::kUInt32:
    case DataType::kInt32: return format::PhysicalType::kInt32;
    case DataType::kUInt64:
    case DataType::kInt64: return format::PhysicalType::kInt64;
    case DataType::kFloat32: return format::PhysicalType::kFloat;
    case DataType::kFloat64: return format::PhysicalType::kDouble;
    case DataType::kUtf8:
    case DataType::kDictionaryUtf8: break;
  }
  // Both text types leave the switch and land here.
  return format::PhysicalType::kByteArray;
}

}  // namespace tavik_parquet::physical
