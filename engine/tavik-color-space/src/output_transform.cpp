#include "tavik_color_space/output_transform.hpp"

#include <fmt/format.h>

#include <span>

namespace tavik_color_space {

namespace api = tavik_render_backend_api;

namespace {

// ACEScg (AP1, D60) to the display's linear primaries (D65), Bradford-adapted.
constexpr std::array<float, 9> kAp1ToRec709{1.70505f,  -0.62179f, -0.08326f, -0.13026f, 1.14080f,
                                            -0.01055f, -0.02400f, -0.12897f, 1.15297f};
constexpr std::array<float, 9> kAp1ToDisplayP3{1.37921f,  -0.30886f, -0.07035f, -0.06933f, 1.08229f,
                                               -0.01296f, -0.00216f, -0.04547f, 1.04763f};
constexpr std::array<float, 9> kAp1ToRec2020{1.02582f,  -0.02005f, -0.00577f, -0.00223f, 1.00458f,
                                             -0.00235f, -0.00501f, -0.02529f, 1.03030f};
// Scene value 1.0 shown at 100 cd/m² on a PQ display whose code 1.0 is 10,000 cd/m².
constexpr float kPqLuminanceScale = 100.0f / 10000.0f;

template <typename Record>
std::shared_ptr<api::Buffer> upload(api::Device& device, const std::string& name, const Record& record) {
  return device.create_buffer_with_data(name,
                                        {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage},
                                        std::as_bytes(std::span<const Record, 1>(&record, 1)));
}

}  // namespace

OutputTransformRecord output_transform_record(DisplayColorSpace space) {
  switch (space) {
    case DisplayColorSpace::Srgb: return {kAp1ToRec709, DisplayEncoding::Srgb, 1.0f};
    case DisplayColorSpace::DisplayP3: return {kAp1ToDisplayP3, DisplayEncoding::Srgb, 1.0f};
    case DisplayColorSpace::Hdr10: return {kAp1ToRec2020, DisplayEncoding::Pq, kPqLuminanceScale};
  }
  return {kAp1ToRec709, DisplayEncoding::Srgb, 1.0f};
}

LmtRecord lmt_record(tavik_color_space_api::LmtVariant) { return {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}}; }

std::shared_ptr<api::Buffer> upload_transform_data(api::Device& device, DisplayColorSpace space) {
  return upload(device, fmt::format("Aces output transform - ACEScg to {}", debug_name(space)),
                output_transform_record(space));
}

std::shared_ptr<api::Buffer> upload_lmt_data(api::Device& device, tavik_color_space_api::LmtVariant variant) {
  return upload(device, fmt::format("Aces LMT - {}", tavik_color_space_api::debug_name(variant)), lmt_record(variant));
}

}  // namespace tavik_color_space
