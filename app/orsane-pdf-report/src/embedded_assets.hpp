/*
 * Declares views of SVG text: three certificate variants and nine icons, which score_icon hands
 * out by score kind.
 */
#pragma once
// The report's SVG design data, compiled in from assets/pdf-report.

#include <string_view>

namespace orsane_pdf_report::assets {

// The extern matters: a namespace-scope const is otherwise private to the source file that defines
// it.
extern const std::string_view certificate_dark;
extern const std::string_view certificate_light;
extern const std::string_view certificate_print;

extern const std::string_view ray_tracing;
extern const std::string_view acceleration_structure;
extern const std::string_view rasterization;
extern const std::string_view compute;
extern const std::string_view driver;
extern const std::string_view energy;
extern const std::string_view image_quality_1;
extern const std::string_view image_quality_2;
extern const std::string_view upscaler_performance;

}  // namespace orsane_pdf_report::assets
