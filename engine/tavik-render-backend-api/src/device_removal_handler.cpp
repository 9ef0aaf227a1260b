#include "tavik_render_backend_api/device_removal_handler.hpp"

namespace tavik_render_backend_api::device_removal_handler {

TAVIK_FEATURE_TOGGLE(kTdrLogging, "e2f8e95d384a8a9c", TdrLogLevel::Minimal);

}  // namespace tavik_render_backend_api::device_removal_handler
