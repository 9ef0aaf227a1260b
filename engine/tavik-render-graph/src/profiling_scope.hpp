/*
 * Opens a profiler scope in a constructor and closes it in the destructor; the macro gives each
 * call site one static scope id and a guard, so the scope ends however the block is left.
 */
#pragma once
// A profiler scope that closes when the enclosing block ends, registered once per call site.

#include <tavik_profiler/profiler.hpp>

namespace tavik_render_graph::detail {

class ProfilingScope {
 public:
  explicit ProfilingScope(tavik_profiler::ScopeId id) : handle_(tavik_profiler::open_scope(id)) {}
  ~ProfilingScope() { tavik_profiler::close_scope(handle_); }
  ProfilingScope(const ProfilingScope&) = delete;
  ProfilingScope& operator=(const ProfilingScope&) = delete;

 private:
  tavik_profiler::ScopeHandle handle_;
};

}  // namespace tavik_render_graph::detail

// Two levels are needed: the outer macro expands __LINE__ before ## pastes it, giving names such
// as tavik_rg_scope_42.
#define TAVIK_RG_CONCAT_INNER(a, b) a##b
#define TAVIK_RG_CONCAT(a, b) TAVIK_RG_CONCAT_INNER(a, b)
#define TAVIK_RG_SCOPE(name)                                                             \
  static const ::tavik_profiler::ScopeId TAVIK_RG_CONCAT(tavik_rg_scope_id_, __LINE__) = \
      ::tavik_profiler::register_scope(name, __FILE__, __LINE__);                        \
  const ::tavik_render_graph::detail::ProfilingScope TAVIK_RG_CONCAT(                    \
      tavik_rg_scope_, __LINE__)(TAVIK_RG_CONCAT(tavik_rg_scope_id_, __LINE__))
