/*
 * Sets which form factor and memory type codes are accepted, reads them from JSON with an error
 * that lists the valid ones, and generates the JSON functions of the machine records.
 */
#include <orsane_highscore_api/machine_info.hpp>

#include <fmt/format.h>

namespace orsane_highscore_api {

bool is_form_factor(std::uint16_t code) { return code <= 24; }
// The set has a gap: 22 and 24 are accepted, 23 is not.
bool is_memory_type(std::uint16_t code) { return code <= 26 && code != 23; }

namespace record_json {
namespace {

// Bounds the listing in read_code, so it must grow with either set. For form factors the loop also
// visits 25 and 26, which the predicate leaves out.
constexpr std::uint16_t kLargestCode = 26;  // of both sets

// "invalid value: 23, expected one of: 0, 1, ..., 22, 24, 25, 26"
template <class Code>
Code read_code(Reader& reader, bool (*is_member)(std::uint16_t)) {
  const auto code = read_value<std::uint16_t>(reader);
  if (is_member(code)) return static_cast<Code>(code);
  std::string members;
  for (std::uint16_t candidate = 0; candidate <= kLargestCode; ++candidate) {
    if (!is_member(candidate)) continue;
    if (!members.empty()) members += ", ";
    members += std::to_string(candidate);
  }
  // Nothing is returned after this call, so fail must not come back to the caller.
  reader.fail(fmt::format("invalid value: {}, expected one of: {}", code, members));
}

}  // namespace

FormFactor Codec<FormFactor>::read(Reader& reader) { return read_code<FormFactor>(reader, is_form_factor); }
MemoryType Codec<MemoryType>::read(Reader& reader) { return read_code<MemoryType>(reader, is_memory_type); }

}  // namespace record_json

// Both functions have the same body for each record, so the macro keeps them alike; it is removed
// again after its last use.
#define ORSANE_RECORD_JSON(Type)                                                       \
  std::string Type::to_json() const { return record_json::to_json(*this); }            \
  std::expected<Type, record_json::ReadError> Type::from_json(std::string_view text) { \
    return record_json::from_json<Type>(text);                                         \
  }

ORSANE_RECORD_JSON(OperatingSystem)
ORSANE_RECORD_JSON(Motherboard)
ORSANE_RECORD_JSON(Bios)
ORSANE_RECORD_JSON(Cpu)
ORSANE_RECORD_JSON(Memory)
ORSANE_RECORD_JSON(Disk)
ORSANE_RECORD_JSON(MachineInfo)

#undef ORSANE_RECORD_JSON

}  // namespace orsane_highscore_api
