#include "tavik_render_backend_api/shader_logging.hpp"

namespace tavik_render_backend_api::shader_logging {

TAVIK_FEATURE_TOGGLE(kShaderLogging, "84de22404eeedd51");

}  // namespace tavik_render_backend_api::shader_logging
