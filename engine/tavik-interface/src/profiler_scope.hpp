/*
 * Used inside a function, the macro creates a static scope id on the first pass and then a guard
 * object whose constructor opens the scope and whose destructor closes it, so nested guards close
 * in reverse order.
 */
#pragma once
// A profiler scope that closes when it leaves the C++ scope, registered once
// per call site.

#include <tavik_profiler/profiler.hpp>

namespace tavik_interface::detail {

class ProfilerScope {
 public:
  explicit ProfilerScope(tavik_profiler::ScopeId id) : handle_(tavik_profiler::open_scope(id)) {}
  ~ProfilerScope() { tavik_profiler::close_scope(handle_); }
  ProfilerScope(const ProfilerScope&) = delete;
  ProfilerScope& operator=(const ProfilerScope&) = delete;

 private:
  tavik_profiler::ScopeHandle handle_;
};

}  // namespace tavik_interface::detail

#define TAVIK_INTERFACE_SCOPE_CAT2(a, b) a##b
// The extra level expands __LINE__ before ## pastes it, as in tavik_scope_id_42.
#define TAVIK_INTERFACE_SCOPE_CAT(a, b) TAVIK_INTERFACE_SCOPE_CAT2(a, b)
// Expands to two declarations, so it cannot be the unbraced body of an if.
#define TAVIK_INTERFACE_SCOPE(name)                                                             \
  static const ::tavik_profiler::ScopeId TAVIK_INTERFACE_SCOPE_CAT(tavik_scope_id_, __LINE__) = \
      ::tavik_profiler::register_scope(name, __FILE__, __LINE__);                               \
  const ::tavik_interface::detail::ProfilerScope TAVIK_INTERFACE_SCOPE_CAT(                     \
      tavik_scope_, __LINE__)(TAVIK_INTERFACE_SCOPE_CAT(tavik_scope_id_, __LINE__))
