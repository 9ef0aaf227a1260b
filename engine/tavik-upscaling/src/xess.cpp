#include "tavik_upscaling/xess.hpp"

#include <fmt/format.h>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_upscaling::xess {

namespace {

struct CodeRow {
  std::int32_t code;
  std::string_view description;
};
constexpr CodeRow kCodes[] = {
    {0, "XeSS operation was successful."},
    {1, "Warning. Folder to store dump data doesn't exist. Write operation skipped."},
    {2, "An old or outdated driver."},
    {-1, "XeSS not supported on the GPU. An SM 6.4 capable GPU is required."},
    {-2, "An unsupported driver."},
    {-3, "Execute called without initialization."},
    {-4, "Invalid argument such as descriptor handles."},
    {-5, "Not enough available GPU memory."},
    {-6, "Device function such as resource or descriptor creation."},
    {-7, "The function is not implemented"},
    {-8, "Invalid context."},
    {-9, "Operation not finished yet."},
    {-10, "Operation not supported in current configuration."},
    {-11, "The library cannot be loaded."},
    {-12, "Call to function done in invalid order."},
    {-1000, "Unknown internal failure"},
};

constexpr std::array<std::string_view, 7> kQualityNames{
    "ULTRA_PERFORMANCE", "PERFORMANCE", "BALANCED", "QUALITY", "ULTRA_QUALITY", "ULTRA_QUALITY_PLUS", "AA"};

template <std::size_t N>
std::expected<EntryTable<N>, std::string> open_table(const platform_vendor::TrustedLoader& loader,
                                                     const std::array<const char*, N>& names) {
  auto library = loader.open(kLibraryFileName);
  if (!library) return std::unexpected(std::move(library.error()));
  EntryTable<N> table{*library, {}};
  for (std::size_t i = 0; i < N; ++i) {
    auto entry = table.library->symbol(names[i]);
    if (!entry) return std::unexpected(std::move(entry.error()));
    table.entries[i] = *entry;
  }
  return table;
}

}  // namespace

std::string_view code_description(std::int32_t code) {
  for (const CodeRow& row : kCodes) {
    if (row.code == code) return row.description;
  }
  return {};
}

std::string error_text(std::int32_t code) {
  const std::string_view description = code_description(code);
  if (description.empty()) return fmt::format("Xess error: Unmapped XeSS error code `{}`", code);
  return fmt::format("Xess error: {}", description);
}

std::string_view quality_name(std::uint32_t quality) {
  return quality >= 100 && quality <= 106 ? kQualityNames[quality - 100] : std::string_view{};
}

void logging_callback(const char* message, std::int32_t level) {
  const std::string_view text = message != nullptr ? message : "";
  switch (level) {
    case 0: TAVIK_DEBUG("XeSS", "{}", text); return;
    case 1: TAVIK_INFO("XeSS", "{}", text); return;
    case 2: TAVIK_WARN("XeSS", "{}", text); return;
    case 3: TAVIK_ERROR("XeSS", "{}", text); return;
    default: TAVIK_PANIC("Unknown logging level _xess_logging_level_t({})", level);
  }
}

std::expected<std::shared_ptr<XessLibrary>, std::string> XessLibrary::load(
    const platform_vendor::TrustedLoader& loader) {
  const auto failed = [](const std::string& cause) {
    return std::unexpected(fmt::format("Could not load `{}`: {}", kLibraryFileName, cause));
  };
  // Each table opens the library once more; a failure releases what was opened with the tables.
  auto common = open_table(loader, kCommonEntryPoints);
  if (!common) return failed(common.error());
  auto vulkan = open_table(loader, kVulkanEntryPoints);
  if (!vulkan) return failed(vulkan.error());
  auto d3d12 = open_table(loader, kD3d12EntryPoints);
  if (!d3d12) return failed(d3d12.error());
  auto library = std::make_shared<XessLibrary>();
  library->common_ = std::move(*common);
  library->vulkan_ = std::move(*vulkan);
  library->d3d12_ = std::move(*d3d12);
  return library;
}

template <std::size_t N>
void* XessLibrary::find(const EntryTable<N>& table, const std::array<const char*, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return table.entries[i];
  }
  TAVIK_PANIC("`{}` is not an XeSS entry point", name);
}

std::string XessLibrary::version() const {
  using GetVersion = std::int32_t (*)(Version*);
  Version version{};
  if (common<GetVersion>("xessGetVersion")(&version) != 0) return {};
  return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

}  // namespace tavik_upscaling::xess
