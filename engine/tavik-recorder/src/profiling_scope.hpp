#pragma once
// A named profiler scope, registered once per use site and closed on every way
// out of the enclosing block.

#include <tavik_profiler/profiler.hpp>

namespace tavik_recorder::detail {

class ProfilingScope {
 public:
  explicit ProfilingScope(tavik_profiler::ScopeId id) : handle_(tavik_profiler::open_scope(id)) {}
  ~ProfilingScope() { tavik_profiler::close_scope(handle_); }
  ProfilingScope(const ProfilingScope&) = delete;
  ProfilingScope& operator=(const ProfilingScope&) = delete;

 private:
  tavik_profiler::ScopeHandle handle_;
};

}  // namespace tavik_recorder::detail

#define TAVIK_RECORDER_CONCAT_INNER(a, b) a##b
#define TAVIK_RECORDER_CONCAT(a, b) TAVIK_RECORDER_CONCAT_INNER(a, b)
#define PROFILING_SCOPE(name)                                                                   \
  static const ::tavik_profiler::ScopeId TAVIK_RECORDER_CONCAT(profiling_scope_id_, __LINE__) = \
      ::tavik_profiler::register_scope(name, __FILE__, __LINE__);                               \
  ::tavik_recorder::detail::ProfilingScope TAVIK_RECORDER_CONCAT(                               \
      profiling_scope_, __LINE__)(TAVIK_RECORDER_CONCAT(profiling_scope_id_, __LINE__))
