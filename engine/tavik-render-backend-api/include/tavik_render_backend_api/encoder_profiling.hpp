#pragma once
// The context through which encoders time named scopes of their work with GPU
// timestamps. The profiling component owns it: it sizes the timestamp query
// pool (two queries per scope), hands the context to `begin_profiling_scope` /
// `end_profiling_scope` while recording, and after the timestamps are resolved
// reads `scopes` to pair each name with its two queries. A scope whose query
// would lie past the end of the pool ends the program. One owner, no locks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tavik_render_backend_api/forward.hpp"

namespace tavik_render_backend_api {

// The first and the last timestamp query of a scope.
struct ScopeQueries {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  friend constexpr bool operator==(const ScopeQueries&, const ScopeQueries&) = default;
};

struct EncoderProfilingContext {
  std::shared_ptr<QueryPool> query_pool;  // of timestamp queries
  std::uint32_t next_query_index = 0;
  // A later scope of the same name replaces the earlier entry.
  std::map<std::string, ScopeQueries, std::less<>> scopes;
};

// What `begin_profiling_scope` returns and `end_profiling_scope` takes back.
struct EncoderScope {
  std::string name;
  std::uint32_t first_query_index = 0;
};

}  // namespace tavik_render_backend_api
