#include "tavik_render_backend_api/command_encoder.hpp"

#include <tavik_foundation/panic.hpp>

namespace tavik_render_backend_api::detail {

std::uint32_t take_scope_query(EncoderProfilingContext& context) {
  const std::uint32_t index = context.next_query_index;
  // A timestamp written past the pool is invalid on both graphics APIs; stop
  // here, where the scope that overflowed it is still known.
  if (context.query_pool && index >= context.query_pool->query_count()) {
    TAVIK_PANIC("Profiling scope needs timestamp query {} but the query pool holds {} queries", index,
                context.query_pool->query_count());
  }
  ++context.next_query_index;
  return index;
}

void log_scope_start(std::string_view name, std::uint32_t index) {
  TAVIK_TRACE(kCommandEncodersLogTarget, "Start profiling {} at {}", name, index);
}

void finish_scope(EncoderProfilingContext& context, const EncoderScope& scope, std::uint32_t end_index) {
  TAVIK_TRACE(kCommandEncodersLogTarget, "Stop profiling {} {}-{}", scope.name, scope.first_query_index, end_index);
  context.scopes.insert_or_assign(scope.name, ScopeQueries{scope.first_query_index, end_index});
}

void warn_unended_encoder(std::string_view encoder_name, const void* encoder) {
  TAVIK_WARN(kCommandEncodersLogTarget, "{} @ {} was not written to command buffer!", encoder_name, encoder);
}

}  // namespace tavik_render_backend_api::detail
