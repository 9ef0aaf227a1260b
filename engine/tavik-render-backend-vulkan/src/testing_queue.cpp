/*
 * Lets tests block on an API-level queue by downcasting it to this backend's `Queue` and
 * forwarding the wait.
 */
#include <tavik_render_backend_api/backend_object.hpp>

#include "queue.hpp"
#include "tavik_render_backend_vulkan/testing/queue.hpp"

namespace tavik_render_backend_vulkan::test_support {

void wait_for_idle(tavik_render_backend_api::Queue& queue) {
  tavik_render_backend_api::downcast<Queue>(queue).wait_for_idle();
}

}  // namespace tavik_render_backend_vulkan::test_support
