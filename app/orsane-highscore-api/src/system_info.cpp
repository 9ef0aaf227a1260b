/*
 * Converts operating system details and loaded modules to and from JSON. An OS version is a tagged
 * choice: Unknown is written as a bare string, the other forms as an object whose one key names
 * the form. Reading first takes that head, then the payload the form calls for, then closes the
 * form. A loaded module is handled as a pair of name and path rather than by field names.
 */
#include <orsane_highscore_api/system_info.hpp>

#include <array>

namespace orsane_highscore_api {
namespace record_json {
namespace {

// Serves as an index into kOsVersionNames and as the meaning of head.index, so both lists must
// keep the same order.
enum class OsVersionVariant : std::size_t { Unknown, Semantic, Rolling, Custom };
constexpr std::array<std::string_view, 4> kOsVersionNames = {"Unknown", "Semantic", "Rolling", "Custom"};

// Leaves the object open: the caller must write exactly one value and then call end_object.
void write_variant_key(Writer& writer, OsVersionVariant variant) {
  writer.begin_object();
  writer.key(kOsVersionNames[static_cast<std::size_t>(variant)]);
}

OsVersion::Semantic read_semantic(Reader& reader, const VariantHead& head) {
  // Refuses the bare string "Semantic", which carries no numbers to read.
  if (!head.object_form) Reader::fail_unpositioned("invalid type: unit variant, expected tuple variant");
  std::array<std::uint64_t, 3> parts{};
  detail::read_fixed_array(reader, parts.size(), "tuple variant Version::Semantic with 3 elements",
                           [&](std::size_t i) { parts[i] = read_value<std::uint64_t>(reader); });
  return OsVersion::Semantic{parts[0], parts[1], parts[2]};
}

}  // namespace

void Codec<OsVersion>::write(Writer& writer, const OsVersion& version) {
  // Returns early because no object was opened, so the end_object at the bottom must not run.
  if (std::holds_alternative<OsVersion::Unknown>(version.value)) return writer.string("Unknown");
  if (const auto* semantic = std::get_if<OsVersion::Semantic>(&version.value)) {
    write_variant_key(writer, OsVersionVariant::Semantic);
    // Major, minor, patch is the order in which read_semantic takes the numbers back.
    write_value(writer, std::tuple{semantic->major, semantic->minor, semantic->patch});
  } else if (const auto* rolling = std::get_if<OsVersion::Rolling>(&version.value)) {
    write_variant_key(writer, OsVersionVariant::Rolling);
    write_value(writer, rolling->label);
  } else {
    write_variant_key(writer, OsVersionVariant::Custom);
    write_value(writer, std::get<OsVersion::Custom>(version.value).text);
  }
  writer.end_object();
}

OsVersion Codec<OsVersion>::read(Reader& reader) {
  const VariantHead head = reader.read_variant_head(kOsVersionNames);
  OsVersion version;
  switch (static_cast<OsVersionVariant>(head.index)) {
    // Leaves `version` as it was default-constructed, so this case relies on Unknown being the
    // default state.
    case OsVersionVariant::Unknown: reader.read_unit_payload(head); break;
    case OsVersionVariant::Semantic: version.value = read_semantic(reader, head); break;
    case OsVersionVariant::Rolling:
      Reader::require_payload(head);
      // The label is optional, unlike the text of Custom.
      version.value = OsVersion::Rolling{read_value<std::optional<std::string>>(reader)};
      break;
    case OsVersionVariant::Custom:
      Reader::require_payload(head);
      version.value = OsVersion::Custom{read_value<std::string>(reader)};
      break;
  }
  reader.end_variant(head);
  return version;
}

void Codec<LoadedModule>::write(Writer& writer, const LoadedModule& module) {
  write_value(writer, std::pair{module.name, module.path});
}

LoadedModule Codec<LoadedModule>::read(Reader& reader) {
  // Name comes first, as in write; both are strings, so swapping them would still compile.
  auto [name, path] = read_value<std::pair<std::string, std::string>>(reader);
  return LoadedModule{std::move(name), std::move(path)};
}

}  // namespace record_json

std::string_view os_type_name(OsType type) { return record_json::Codec<OsType>::name_of(type); }
std::string_view bitness_name(Bitness bitness) { return record_json::Codec<Bitness>::name_of(bitness); }

std::string OsInfo::to_json() const { return record_json::to_json(*this); }
std::expected<OsInfo, record_json::ReadError> OsInfo::from_json(std::string_view text) {
  return record_json::from_json<OsInfo>(text);
}

std::string SystemInfo::to_json() const { return record_json::to_json(*this); }
std::expected<SystemInfo, record_json::ReadError> SystemInfo::from_json(std::string_view text) {
  return record_json::from_json<SystemInfo>(text);
}

}  // namespace orsane_highscore_api
