// Display names of cpuinfo's vendor and microarchitecture codes. They reach the
// run record and the score service, so they are part of the record format and
// must not follow later renamings in the library.

#include <orsane_highscore_api/processor_topology.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace orsane_highscore_api {
namespace {

// Stands for a code that the tables do not list. It differs from the plain "unknown", which is the
// name of code 0, so a record shows whether the code itself was 0 or merely had no entry.
constexpr std::string_view kUnknownCode = "<unknown>";

// The position is the vendor code, from 0 to 16, so entries cannot be reordered or removed without
// renaming existing codes; a new one belongs at the end.
constexpr std::array<std::string_view, 17> kVendorNames = {
    "unknown", "Intel",   "AMD", "ARM",    "Brenhold", "Apple",         "Samsung", "Nvidia", "MIPS",
    "IBM",     "Ingenic", "VIA", "Cavium", "Broadcom", "Applied Micro", "Huawei",  "Hygon",
};

// Sorted by code so a lookup is a binary search. The low byte of a code is a
// hexadecimal digit pair, not a decimal number (Cortex-A53 is 0x00300353).
constexpr std::pair<std::int32_t, std::string_view> kUarchNames[] = {
    {0, "unknown"},
    {0x00100100, "P5"},
    {0x00100101, "Quark"},
    {0x00100200, "P6"},
    {0x00100201, "Dothan"},
    {0x00100202, "Yonah"},
    {0x00100203, "Conroe"},
    {0x00100204, "Penryn"},
    {0x00100205, "Nehalem"},
    {0x00100206, "Sandy Bridge"},
    {0x00100207, "Ivy Bridge"},
    {0x00100208, "Haswell"},
    {0x00100209, "Broadwell"},
    {0x0010020A, "Sky Lake"},
    {0x0010020B, "Palm Cove"},
    {0x0010020C, "Sunny Cove"},
    {0x00100300, "Willamette"},
    {0x00100301, "Prescott"},
    {0x00100400, "Bonnell"},
    {0x00100401, "Saltwell"},
    {0x00100402, "Silvermont"},
    {0x00100403, "Airmont"},
    {0x00100404, "Goldmont"},
    {0x00100405, "Goldmont Plus"},
    {0x00100500, "Knights Ferry"},
    {0x00100501, "Knights Corner"},
    {0x00100502, "Knights Landing"},
    {0x00100503, "Knights Hill"},
    {0x00100504, "Knights Mill"},
    {0x00100600, "XScale"},
    {0x00200100, "K5"},
    {0x00200101, "K6"},
    {0x00200102, "K7"},
    {0x00200103, "K8"},
    {0x00200104, "K10"},
    {0x00200105, "Bulldozer"},
    {0x00200106, "Piledriver"},
    {0x00200107, "Steamroller"},
    {0x00200108, "Excavator"},
    {0x00200109, "Zen"},
    {0x0020010A, "Zen 2"},
    {0x0020010B, "Zen 3"},
    {0x0020010C, "Zen 4"},
    {0x00200200, "Geode"},
    {0x00200201, "Bobcat"},
    {0x00200202, "Jaguar"},
    {0x00200203, "Puma"},
    {0x00300100, "ARM7"},
    {0x00300101, "ARM9"},
    {0x00300102, "ARM11"},
    {0x00300205, "Cortex-A5"},
    {0x00300207, "Cortex-A7"},
    {0x00300208, "Cortex-A8"},
    {0x00300209, "Cortex-A9"},
    {0x00300212, "Cortex-A12"},
    {0x00300215, "Cortex-A15"},
    {0x00300217, "Cortex-A17"},
    {0x00300332, "Cortex-A32"},
    {0x00300335, "Cortex-A35"},
    {0x00300353, "Cortex-A53"},
    {0x00300354, "Cortex-A55r0"},
    {0x00300355, "Cortex-A55"},
    {0x00300357, "Cortex-A57"},
    {0x00300365, "Cortex-A65"},
    {0x00300372, "Cortex-A72"},
    {0x00300373, "Cortex-A73"},
    {0x00300375, "Cortex-A75"},
    {0x00300376, "Cortex-A76"},
    {0x00300377, "Cortex-A77"},
    {0x00300378, "Cortex-A78"},
    {0x00300400, "Neoverse N1"},
    {0x00300401, "Neoverse E1"},
    {0x00300402, "Neoverse V1"},
    {0x00300403, "Neoverse N2"},
    {0x00300404, "Neoverse V2"},
    {0x00300501, "Cortex-X1"},
    {0x00300502, "Cortex-X2"},
    {0x00300503, "Cortex-X3"},
    {0x00300551, "Cortex-A510"},
    {0x00300571, "Cortex-A710"},
    {0x00300572, "Cortex-A715"},
    // cpuinfo's own names for the five microarchitectures of vendor code 4.
    {0x00400100, "Scorpion"},
    {0x00400101, "Krait"},
    {0x00400102, "Kryo"},
    {0x00400103, "Falkor"},
    {0x00400104, "Saphira"},
    {0x00500100, "Denver"},
    {0x00500101, "Denver 2"},
    {0x00500102, "Carmel"},
    {0x00600100, "Exynos M1"},
    {0x00600101, "Exynos M2"},
    {0x00600102, "Exynos M3"},
    {0x00600103, "Exynos M4"},
    {0x00600104, "Exynos M5"},
    {0x00700100, "Swift"},
    {0x00700101, "Cyclone"},
    {0x00700102, "Typhoon"},
    {0x00700103, "Twister"},
    {0x00700104, "Hurricane"},
    {0x00700105, "Monsoon"},
    {0x00700106, "Mistral"},
    {0x00700107, "Vortex"},
    {0x00700108, "Tempest"},
    {0x00700109, "Lightning"},
    {0x0070010A, "Thunder"},
    {0x0070010B, "Firestorm"},
    {0x0070010C, "Icestorm"},
    {0x0070010D, "Avalanche"},
    {0x0070010E, "Blizzard"},
    {0x00800100, "ThunderX"},
    {0x00800200, "ThunderX2"},
    {0x00900100, "PJ4"},
    {0x00A00100, "Brahma B15"},
    {0x00A00101, "Brahma B53"},
    {0x00B00100, "X-Gene"},
    {0x00C00100, "TaiShan v110"},
    {0x01000100, "Dhyana"},
};

// The binary search in uarch_name needs this order, and an entry out of place could make lookups
// miss codes that are present. Equal neighbours still count as sorted, so a duplicate code would
// pass, and the search would return the first of the two.
static_assert(std::ranges::is_sorted(kUarchNames, {}, &std::pair<std::int32_t, std::string_view>::first));
// Stops the build when an entry is lost or added by accident; a deliberate change to the table has
// to update this number too.
static_assert(std::size(kUarchNames) == 117);

}  // namespace

// The code is checked on both sides because it is signed and is used directly as an index. Code 16
// gives the last name, while 17 and -1 both give "<unknown>". The returned view refers to a string
// literal, so it stays valid for the whole run.
std::string_view vendor_name(std::int32_t code) {
  if (code < 0 || static_cast<std::size_t>(code) >= kVendorNames.size()) return kUnknownCode;
  return kVendorNames[static_cast<std::size_t>(code)];
}

// Finds the first entry whose code is not below the wanted one. That is the entry itself if it is
// listed, and otherwise its next larger neighbour or the end of the table.
std::string_view uarch_name(std::int32_t code) {
  const auto* found =
      std::ranges::lower_bound(kUarchNames, code, {}, &std::pair<std::int32_t, std::string_view>::first);
  // The end test must come first, since there is no entry to read there; codes above 0x01000100
  // take that path. The comparison then rejects a neighbour: 0x00300356 is not listed, so the
  // search stops at 0x00300357 and the result is "<unknown>".
  if (found == std::end(kUarchNames) || found->first != code) return kUnknownCode;
  return found->second;
}

// Keeps the numeric code beside the name, so a vendor without an entry can still be told from
// others: code 40 gives 40 with "<unknown>". The name is copied into a string that the result
// owns.
Vendor vendor_of(std::int32_t code) { return Vendor{code, std::string(vendor_name(code))}; }
// Works like vendor_of, with the name taken from the sorted table instead of by position.
Uarch uarch_of(std::int32_t code) { return Uarch{code, std::string(uarch_name(code))}; }

}  // namespace orsane_highscore_api
