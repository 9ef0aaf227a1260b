/*
 * Converts a GPU vendor and the driver record to and from JSON. One name table serves writing and
 * reading, so a vendor kind doubles as an index into it.
 */
#include <orsane_highscore_api/driver_info.hpp>

#include <array>

namespace orsane_highscore_api {
namespace {

// In declaration order of `GpuVendor::Kind`, which is also the order of the error list.
constexpr std::array<std::string_view, 11> kVendorNames = {
    "Unknown", "Arm", "Amd", "Imagination", "Intel", "Nvidia", "Brenhold", "Microsoft", "Samsung", "Apple", "LlvmPipe"};

}  // namespace

std::string_view gpu_vendor_name(GpuVendor::Kind kind) { return kVendorNames[static_cast<std::size_t>(kind)]; }

namespace record_json {

// A named vendor becomes a bare string. The unknown kind becomes an object so that its id is kept:
// id 77 is written as {"Unknown":77}.
void Codec<GpuVendor>::write(Writer& writer, const GpuVendor& vendor) {
  if (vendor.kind != GpuVendor::Kind::Unknown) return writer.string(gpu_vendor_name(vendor.kind));
  writer.begin_object();
  writer.key(gpu_vendor_name(vendor.kind));
  writer.unsigned_integer(vendor.unknown_id);
  writer.end_object();
}

GpuVendor Codec<GpuVendor>::read(Reader& reader) {
  const VariantHead head = reader.read_variant_head(kVendorNames);
  // The head's index is a position in kVendorNames, so this cast is right only while the table and
  // Kind keep the same order.
  GpuVendor vendor = GpuVendor::named(static_cast<GpuVendor::Kind>(head.index));
  if (vendor.kind == GpuVendor::Kind::Unknown) {
    Reader::require_payload(head);
    vendor.unknown_id = read_value<std::uint32_t>(reader);
  } else {
    reader.read_unit_payload(head);
  }
  reader.end_variant(head);
  return vendor;
}

}  // namespace record_json

std::string DriverInfo::to_json() const { return record_json::to_json(*this); }
std::expected<DriverInfo, record_json::ReadError> DriverInfo::from_json(std::string_view text) {
  return record_json::from_json<DriverInfo>(text);
}

}  // namespace orsane_highscore_api
