#pragma once
// The constant pass-name tables behind both sortings: for each workload
// category and each frame bucket, the pass names that belong to it, handed out
// as keys of the caller's interner. Names are compared whole and
// case-sensitively; numbered or quality variants are entries of their own.
// The tables are immutable; both functions may run on any thread while others
// use the same interner.

#include <cstdint>
#include <vector>

#include <tavik_render_backend_api/profiling.hpp>

#include "orsane_frame_bucketing/categories.hpp"

namespace orsane_frame_bucketing {

// The run's scope-name interner (or a fresh one): equal texts, equal keys.
using PassNameInterner = tavik_render_backend_api::ScopeNameInterner;

// One key per name of the category's table, including the names no bucket
// lists; order carries no meaning. Interns every name (names the interner
// already holds keep their key); an interner that refuses ends the program.
std::vector<std::uint32_t> intern_pass_names(WorkloadCategory category, PassNameInterner& interner);

// One key per name of the bucket's table; empty for codes 20 to 25.
std::vector<std::uint32_t> intern_budget_pass_names(BudgetCategory bucket, PassNameInterner& interner);

}  // namespace orsane_frame_bucketing
