#pragma once
// For tests that read back or tear down right after a submission, without
// reaching into the back end's queue type.

#include <tavik_render_backend_api/queue.hpp>

namespace tavik_render_backend_vulkan::test_support {

// Blocks until `queue` (a queue of this back end) and its upload queue are
// idle, then retires its finished submissions, so their read-backs are ready.
void wait_for_idle(tavik_render_backend_api::Queue& queue);

}  // namespace tavik_render_backend_vulkan::test_support
