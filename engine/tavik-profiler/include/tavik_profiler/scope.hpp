#pragma once
// A profiler scope that ends with the enclosing C++ block, on every way out of
// it. `TAVIK_PROFILE_SCOPE(name)` registers the scope once per call site (the
// first time the line runs; `name` is read only then) and opens it for the
// rest of the block:
//
//   void FreelistBuffer::update(...) {
//     TAVIK_PROFILE_SCOPE("FreelistBuffer::update");
//     ...
//
// `ScopeGuard` opens a scope registered elsewhere. Threads and costs are those
// of `open_scope` and `close_scope` (profiler.hpp): any thread, no lock.

#include "tavik_profiler/profiler.hpp"

namespace tavik_profiler {

class ScopeGuard {
 public:
  explicit ScopeGuard(ScopeId id) : handle_(open_scope(id)) {}
  ~ScopeGuard() { close_scope(handle_); }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  ScopeHandle handle_;
};

}  // namespace tavik_profiler

#define TAVIK_PROFILE_SCOPE_CONCAT2(a, b) a##b
#define TAVIK_PROFILE_SCOPE_CONCAT(a, b) TAVIK_PROFILE_SCOPE_CONCAT2(a, b)
#define TAVIK_PROFILE_SCOPE(name) TAVIK_PROFILE_SCOPE_AT(name, __COUNTER__)
#define TAVIK_PROFILE_SCOPE_AT(name, counter)                                                           \
  static const ::tavik_profiler::ScopeId TAVIK_PROFILE_SCOPE_CONCAT(tavik_profile_scope_id_, counter) = \
      ::tavik_profiler::register_scope((name), __FILE__, __LINE__);                                     \
  const ::tavik_profiler::ScopeGuard TAVIK_PROFILE_SCOPE_CONCAT(                                        \
      tavik_profile_scope_, counter)(TAVIK_PROFILE_SCOPE_CONCAT(tavik_profile_scope_id_, counter))
