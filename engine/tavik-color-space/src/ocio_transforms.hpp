#pragma once
// OpenColorIO forms of our colour transforms, for the table baker and the
// tests only (the program does not link OpenColorIO): the unbaked output
// transform of a display colour space, on ACEScct input, and any process list
// as the equivalent chain of OpenColorIO range, 1D and 3D table transforms,
// evaluated by OpenColorIO's own interpolation.

#include <OpenColorIO/OpenColorIO.h>

#include <array>
#include <cstring>
#include <variant>

#include "tavik_color_space/aces_table_sources.hpp"
#include "tavik_color_space/process_list.hpp"

namespace tavik_color_space::ocio {

namespace OCIO = OCIO_NAMESPACE;

inline OCIO::TransformRcPtr builtin(const char* style) {
  OCIO::BuiltinTransformRcPtr transform = OCIO::BuiltinTransform::Create();
  transform->setStyle(style);
  return transform;
}

inline OCIO::GroupTransformRcPtr output_transform(DisplayColorSpace space) {
  const aces_tables::OutputTransformSource source = aces_tables::output_transform_source(space);
  OCIO::GroupTransformRcPtr group = OCIO::GroupTransform::Create();
  group->appendTransform(builtin(aces_tables::kAcesCctToAces));
  group->appendTransform(builtin(source.output));
  if (source.display) {
    group->appendTransform(builtin(source.display));
    return group;
  }
  // Display P3: its primaries with the sRGB curve, for which the registry has no display.
  OCIO::MatrixTransformRcPtr matrix = OCIO::MatrixTransform::Create();
  std::array<double, 16> m{};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) m[row * 4 + column] = aces_tables::kXyzD65ToDisplayP3[row * 3 + column];
  }
  m[15] = 1.0;
  matrix->setMatrix(m.data());
  group->appendTransform(matrix);
  OCIO::ExponentWithLinearTransformRcPtr curve = OCIO::ExponentWithLinearTransform::Create();
  const double gamma[4] = {2.4, 2.4, 2.4, 1.0};
  const double offset[4] = {0.055, 0.055, 0.055, 0.0};
  curve->setGamma(gamma);
  curve->setOffset(offset);
  curve->setDirection(OCIO::TRANSFORM_DIR_INVERSE);  // linear to encoded
  group->appendTransform(curve);
  return group;
}

inline float float_at(const ProcessedLutOperator& lut, std::size_t index) {
  float value;
  std::memcpy(&value, lut.data.data() + index * sizeof(float), sizeof(float));
  return value;
}

inline OCIO::GroupTransformRcPtr process_list_transform(const ProcessList& list) {
  OCIO::GroupTransformRcPtr group = OCIO::GroupTransform::Create();
  for (const ProcessedOperator& op : list) {
    if (const auto* range = std::get_if<RangeOperator>(&op)) {
      // clamp(c * scale + offset, 0, 1) as OpenColorIO's range from [in_min, in_max] to [0, 1].
      OCIO::RangeTransformRcPtr transform = OCIO::RangeTransform::Create();
      transform->setMinInValue(-range->offset / double{range->scale});
      transform->setMaxInValue((1.0 - range->offset) / double{range->scale});
      transform->setMinOutValue(0.0);
      transform->setMaxOutValue(1.0);
      group->appendTransform(transform);
      continue;
    }
    const auto& lut = std::get<ProcessedLutOperator>(op);
    const unsigned long n = lut.size[0];
    if (lut.lut_type == LutType::Lut1d) {
      OCIO::Lut1DTransformRcPtr transform = OCIO::Lut1DTransform::Create();
      transform->setLength(n);
      transform->setInterpolation(OCIO::INTERP_LINEAR);
      for (unsigned long i = 0; i < n; ++i) {
        if (lut.is_per_channel_1d()) {
          transform->setValue(i, float_at(lut, i * 3), float_at(lut, i * 3 + 1), float_at(lut, i * 3 + 2));
        } else {
          transform->setValue(i, float_at(lut, i), float_at(lut, i), float_at(lut, i));
        }
      }
      group->appendTransform(transform);
      continue;
    }
    OCIO::Lut3DTransformRcPtr transform = OCIO::Lut3DTransform::Create();
    transform->setGridSize(n);
    transform->setInterpolation(OCIO::INTERP_TETRAHEDRAL);
    for (unsigned long r = 0; r < n; ++r) {
      for (unsigned long g = 0; g < n; ++g) {
        for (unsigned long b = 0; b < n; ++b) {
          const std::size_t texel = ((r * n + g) * n + b) * 4;
          transform->setValue(r, g, b, float_at(lut, texel), float_at(lut, texel + 1), float_at(lut, texel + 2));
        }
      }
    }
    group->appendTransform(transform);
  }
  return group;
}

// OpenColorIO's CPU processor of `transform`, applied to packed RGB floats in place.
inline void apply(const OCIO::ConstTransformRcPtr& transform, std::vector<float>& rgb) {
  const OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
  const OCIO::ConstCPUProcessorRcPtr cpu = config->getProcessor(transform)->getDefaultCPUProcessor();
  OCIO::PackedImageDesc image(rgb.data(), static_cast<long>(rgb.size() / 3), 1, 3);
  cpu->apply(image);
}

}  // namespace tavik_color_space::ocio
