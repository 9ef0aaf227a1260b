#pragma once
// A named profiler scope closed on every way out of the enclosing block.
#include <source_location>
#include <string_view>

#include "tavik_profiler/profiler.hpp"

namespace tavik_gpu_shared::detail {

class ProfilingScope {
 public:
  explicit ProfilingScope(std::string_view name, std::source_location where = std::source_location::current())
      : handle_(tavik_profiler::open_scope(tavik_profiler::register_scope(name, where.file_name(), where.line()))) {}
  ~ProfilingScope() { tavik_profiler::close_scope(handle_); }
  ProfilingScope(const ProfilingScope&) = delete;
  ProfilingScope& operator=(const ProfilingScope&) = delete;

 private:
  tavik_profiler::ScopeHandle handle_;
};

}  // namespace tavik_gpu_shared::detail
