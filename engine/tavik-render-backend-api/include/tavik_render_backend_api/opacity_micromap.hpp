#pragma once
// The inputs of an opacity-micromap build and the attachment of a built
// micromap array to a triangle geometry, as `Device` and the
// acceleration-structure builders take them. Plain values; the buffers are
// shared and stay alive with the records.

#include <cstdint>
#include <memory>
#include <vector>

#include "tavik_render_backend_api/forward.hpp"
#include "tavik_render_backend_api/geometry.hpp"

namespace tavik_render_backend_api {

enum class OpacityMicromapFormat : std::uint32_t { Oc1_2State = 1, Oc1_4State = 2 };

// Vulkan reads an array of these unchanged as the usage counts of a build.
struct OpacityMicromapHistogramEntry {
  std::uint32_t count = 0;
  std::uint32_t subdivision_level = 0;
  OpacityMicromapFormat format = OpacityMicromapFormat::Oc1_2State;
};
static_assert(sizeof(OpacityMicromapHistogramEntry) == 12);

struct OpacityMicromapInputDesc {
  std::vector<OpacityMicromapHistogramEntry> histogram_entries;
  std::shared_ptr<Buffer> input_buffer;          // packed opacity data
  std::shared_ptr<Buffer> per_omm_descs_buffer;  // one 8-byte descriptor per micromap
};

// Attaches an opacity-micromap array to a triangle geometry.
struct OpacityMicromapAttachment {
  std::shared_ptr<Buffer> omm_index_buffer;  // one micromap index per triangle
  std::shared_ptr<OpacityMicromapArray> omm_array;
  std::uint32_t omm_base_index = 0;
  IndexFormat omm_index_format = IndexFormat::Uint32;
};

}  // namespace tavik_render_backend_api
