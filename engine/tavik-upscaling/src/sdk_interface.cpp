#include "tavik_upscaling/sdk_interface.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/utf8.hpp"

namespace tavik_upscaling::sdk {

namespace {

using Kind = rb::TextureFormat::Kind;

struct ReturnCodeRow {
  std::string_view name;
  std::string_view description;
};
constexpr std::array<ReturnCodeRow, 8> kReturnCodes{{
    {"OK", "The operation was successful."},
    {"ERROR", "An error occurred that is not further specified."},
    {"ERROR_UNKNOWN_DESCTYPE",
     "The structure type given was not recognized for the function or context with which it was used. This is "
     "likely a programming error."},
    {"ERROR_RUNTIME_ERROR", "The underlying runtime (e.g. D3D12, Vulkan) or effect returned an error code."},
    {"NO_PROVIDER", "No provider was found for the given structure type. This is likely a programming error."},
    {"ERROR_MEMORY", "A memory allocation failed."},
    {"ERROR_PARAMETER", "A parameter was invalid, e.g. a null pointer, empty resource or out-of-bounds enum value."},
    {"PROVIDER_NO_SUPPORT_NEW_DESCTYPE",
     "The structure type given is new and not supported in the old provider. This is likely fixed with driver "
     "upgrade or effect DLL upgrade."},
}};

const ReturnCodeRow* known_code(std::uint32_t code, Flavour flavour) {
  const std::uint32_t known = flavour == Flavour::FidelityFx ? 8 : 7;
  return code < known ? &kReturnCodes[code] : nullptr;
}

std::string_view log_target(Flavour flavour) {
  return flavour == Flavour::FidelityFx ? "tavik_upscaling::ffx" : "tavik_upscaling::arm_ng";
}

struct FormatRow {
  Kind kind;
  std::uint32_t ffx;
  std::uint32_t ng;
};
constexpr FormatRow kFormats[] = {
    {Kind::R8Unorm, 25, 26},          {Kind::R8Uint, 7, 7},
    {Kind::R8g8Unorm, 26, 28},        {Kind::R8g8b8a8Unorm, 10, 11},
    {Kind::B8g8r8a8Unorm, 14, 15},    {Kind::R8g8b8a8UnormSrgb, 12, 13},
    {Kind::R10g10b10a2Unorm, 17, 18}, {Kind::R16Sfloat, 21, 22},
    {Kind::R16Unorm, 23, 24},         {Kind::R16Uint, 22, 23},
    {Kind::R16g16Uint, 19, 20},       {Kind::R32Uint, 8, 9},
    {Kind::D32Float, 28, 31},         {Kind::R16g16b16a16Sfloat, 4, 4},
    {Kind::R32g32b32a32Uint, 2, 2},   {Kind::R16g16Sfloat, 18, 19},
    {Kind::R11g11b10Ufloat, 16, 17},
};

std::optional<std::uint32_t> mapped_format(const rb::TextureFormat& format, Flavour flavour) {
  const bool ffx = flavour == Flavour::FidelityFx;
  if (const auto sub = format.must_query_support_format()) {
    switch (*sub) {
      case rb::MustQuerySupportFormat::R32Sfloat: return ffx ? 28U : 31U;
      case rb::MustQuerySupportFormat::R32g32Sfloat: return 6U;
      case rb::MustQuerySupportFormat::R32g32b32a32Sfloat: return 3U;
    }
  }
  for (const FormatRow& row : kFormats) {
    if (row.kind == format.kind()) return ffx ? row.ffx : row.ng;
  }
  return std::nullopt;
}

std::string decode_utf16(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    const char32_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      tavik_foundation::append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      tavik_foundation::append_code_point(out, 0xFFFD);
    } else {
      tavik_foundation::append_code_point(out, unit);
    }
  }
  return out;
}

std::string decode_lossy(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto point = tavik_foundation::decode_code_point(text, i);
    tavik_foundation::append_code_point(out, point.value_or(0xFFFD));
  }
  return out;
}

void log_message(std::string_view target, std::uint32_t type, const std::string& text) {
  switch (type) {
    case 0: TAVIK_ERROR(target, "{}", text); return;
    case 1: TAVIK_WARN(target, "{}", text); return;
    default: TAVIK_PANIC("Unknown message type MsgType({})", type);
  }
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

SdkError error_of(std::uint32_t code, Flavour flavour, std::string_view what) {
  return {code, fmt::format("{}: {}", what, return_code_description(code, flavour))};
}

}  // namespace

std::string return_code_name(std::uint32_t code, Flavour flavour) {
  if (const ReturnCodeRow* row = known_code(code, flavour)) return std::string(row->name);
  return fmt::format("ReturnCodes({})", code);
}

std::string return_code_description(std::uint32_t code, Flavour flavour) {
  if (const ReturnCodeRow* row = known_code(code, flavour)) return std::string(row->description);
  return fmt::format("Unknown error code {}", code);
}

void push_descriptor(Header& head, Header& descriptor) {
  TAVIK_ASSERT(descriptor.next == nullptr, "`next` should not have an existing pointer chain");
  descriptor.next = head.next;
  head.next = &descriptor;
}

std::optional<std::uint32_t> query_phase_count(SdkContext& context, Header& descriptor, const std::int32_t& count,
                                               const char* target) {
  if (auto queried = context.query(descriptor); !queried) {
    TAVIK_TRACE(target, "Failed to query jitter phase count: {}", queried.error().message);
    return std::nullopt;
  }
  if (count < 0) return std::nullopt;
  return static_cast<std::uint32_t>(count);
}

std::uint32_t surface_format(const rb::TextureFormat& format, Flavour flavour) {
  if (const auto number = mapped_format(format, flavour)) return *number;
  TAVIK_ERROR(log_target(flavour), "{} has no representation in FFX", format.name());
  return 0;
}

std::uint32_t resource_type(rb::TextureType type) {
  switch (type) {
    case rb::TextureType::Type1d: return 1;
    case rb::TextureType::Type2d: return 2;
    case rb::TextureType::Type3d: return 4;
    case rb::TextureType::TypeCube: return 3;
  }
  TAVIK_PANIC("internal error: entered unreachable code");
}

std::uint32_t resource_usage(rb::TextureUsage usage) {
  std::uint32_t bits = 0;
  if (rb::contains_any(usage, rb::TextureUsage::RENDER_TARGET)) bits |= 0x1;
  if (rb::contains_any(usage, rb::TextureUsage::STORAGE)) bits |= 0x2;
  if (rb::contains_any(usage, rb::TextureUsage::DEPTH)) bits |= 0x4;
  if (rb::contains_any(usage, rb::TextureUsage::STENCIL)) bits |= 0x20;
  return bits;
}

std::uint32_t ng_state(std::uint32_t layout) {
  switch (layout) {
    case kLayoutUndefined: TAVIK_PANIC("Uninitialized texture must be transitioned first");
    case kLayoutGeneral: return 1;
    case kLayoutShaderReadOnly: return 24;
    default: TAVIK_PANIC("not yet implemented: layout {}", layout);
  }
}

namespace {

// The record of `native`, both libraries' layouts naming the same members.
template <typename Resource>
Resource resource_record(std::uint64_t native, const rb::TextureCreateDesc& desc, Flavour flavour,
                         std::uint32_t state) {
  Resource resource{};
  resource.native = native;
  resource.type = resource_type(desc.texture_type);
  resource.format = surface_format(desc.format, flavour);
  resource.width = desc.width;
  resource.height = desc.height;
  resource.depth = desc.depth;
  resource.mip_count = desc.mip_levels;
  resource.usage = resource_usage(desc.usage);
  resource.state = state;
  return resource;
}

}  // namespace

FfxResource ffx_resource(std::uint64_t native, const rb::TextureCreateDesc& desc, std::uint32_t state) {
  return resource_record<FfxResource>(native, desc, Flavour::FidelityFx, state);
}

NgResource ng_resource(std::uint64_t native, const rb::TextureCreateDesc& desc, std::uint32_t state) {
  return resource_record<NgResource>(native, desc, Flavour::ArmNg, state);
}

std::expected<std::shared_ptr<const SdkApi>, std::string> SdkApi::load(const platform_vendor::TrustedLoader& loader,
                                                                       std::string_view file_name, Flavour flavour) {
  auto library = loader.open(file_name);
  if (!library) return std::unexpected(std::move(library.error()));
  auto api = std::make_shared<SdkApi>();
  api->flavour = flavour;
  api->library = *library;
  const auto resolve = [&](const char* name, auto& entry) -> std::expected<void, std::string> {
    auto address = (*library)->symbol(name);
    if (!address) return std::unexpected(std::move(address.error()));
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(*address);
    return {};
  };
  // In this order: the first missing name is the error, and the library closes with `api`.
  for (auto step : {resolve("ffxCreateContext", api->create_context),
                    resolve("ffxDestroyContext", api->destroy_context), resolve("ffxConfigure", api->configure),
                    resolve("ffxQuery", api->query), resolve("ffxDispatch", api->dispatch)}) {
    if (!step) return std::unexpected(std::move(step.error()));
  }
  return api;
}

SdkContext::~SdkContext() {
  if (handle_ == nullptr) return;
  const std::uint32_t code = api_->destroy_context(&handle_, nullptr);
  if (code == 0) return;
  const std::string description = return_code_description(code, api_->flavour);
  if (api_->flavour == Flavour::FidelityFx) {
    TAVIK_ERROR("tavik_upscaling::ffx", "Failed to destroy FFX context: {}", description);
  } else {
    TAVIK_ERROR("tavik_upscaling::arm_ng", "Failed to destroy ARM Neural Graphics 'FFX' context: {}", description);
  }
}

std::expected<void, SdkError> SdkContext::query(Header& descriptor) {
  const std::uint32_t code = api_->query(&handle_, &descriptor);
  if (code == 0) return {};
  return std::unexpected(
      error_of(code, api_->flavour, fmt::format("Failed to query tagged structure `0x{:x}`", descriptor.type)));
}

std::expected<void, SdkError> SdkContext::dispatch(const Header& descriptor) {
  const std::uint32_t code = api_->dispatch(&handle_, &descriptor);
  if (code == 0) return {};
  return std::unexpected(
      error_of(code, api_->flavour, fmt::format("Failed to dispatch tagged structure `0x{:x}`", descriptor.type)));
}

std::expected<std::pair<std::uint64_t, std::string>, std::string> SdkContext::provider_version() {
  const char* name = nullptr;
  QueryProviderVersion descriptor{};
  descriptor.name = &name;
  if (auto queried = query(descriptor.header); !queried) {
    return std::unexpected(fmt::format("Failed to query provider version: {}", queried.error().message));
  }
  return std::pair{descriptor.version_id, decode_lossy(name != nullptr ? name : "")};
}

std::expected<std::shared_ptr<SdkContext>, std::string> create_context(std::shared_ptr<const SdkApi> api,
                                                                       std::optional<std::uint64_t> version,
                                                                       Header& head, Header& backend,
                                                                       MessageCallback callback) {
  Header* const caller_chain = head.next;
  CreateOverrideVersion override_version{};
  if (version) {
    override_version.version_id = *version;
    push_descriptor(head, override_version.header);
  }
  push_descriptor(head, backend);
  void* handle = nullptr;
  const std::uint32_t code = api->create_context(&handle, &head, nullptr);
  // The pushed descriptors live only for the call.
  head.next = caller_chain;
  backend.next = nullptr;
  if (code != 0) {
    return std::unexpected(fmt::format("Failed to create context: {}", return_code_description(code, api->flavour)));
  }
  TAVIK_ASSERT(handle != nullptr, "Expected CreateContext() to initialize the handle");
  auto context = std::make_shared<SdkContext>(api, handle);
  ConfigureGlobalDebug debug{};
  debug.callback = callback;
  const std::uint32_t configured = api->configure(&handle, &debug.header);
  if (configured != 0) {
    TAVIK_WARN(log_target(api->flavour), "Failed to configure global debug: {}",
               return_code_name(configured, api->flavour));
  }
  return context;
}

std::expected<std::vector<ProviderEntry>, SdkError> query_versions(const SdkApi& api, std::uint64_t effect_type,
                                                                   void* device) {
  std::uint64_t count = 0;
  QueryVersions descriptor{};
  descriptor.effect_type = effect_type;
  descriptor.device = device;
  descriptor.count = &count;
  if (const std::uint32_t code = api.query(nullptr, &descriptor.header); code != 0) {
    return std::unexpected(error_of(code, api.flavour, "Failed to query versions"));
  }
  // The library may claim any count: a bound keeps a broken one from exhausting memory.
  constexpr std::uint64_t kMaxProviders = 1024;
  if (count > kMaxProviders) {
    return std::unexpected(SdkError{1, fmt::format("The library reports {} versions", count)});
  }
  std::vector<std::uint64_t> ids(count);
  std::vector<const char*> names(count, nullptr);
  const std::uint64_t capacity = count;
  descriptor.ids = ids.data();
  descriptor.names = names.data();
  if (const std::uint32_t code = api.query(nullptr, &descriptor.header); code != 0) {
    return std::unexpected(error_of(code, api.flavour, "Failed to query versions"));
  }
  std::vector<ProviderEntry> entries;
  for (std::uint64_t i = 0; i < std::min(count, capacity); ++i) {
    entries.push_back({ids[i], decode_lossy(names[i] != nullptr ? names[i] : "")});
  }
  return entries;
}

std::optional<std::uint32_t> parse_major_version(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view digits = name.substr(0, dot);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint32_t major = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), major);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return major;
}

void ffx_debug_message(std::uint32_t type, const void* message) {
  log_message("FFX", type, decode_utf16(static_cast<const char16_t*>(message)));
}

void fsr_debug_message(std::uint32_t type, const void* message) {
  log_message("FSR", type, decode_utf16(static_cast<const char16_t*>(message)));
}

void ng_debug_message(std::uint32_t type, const void* message) {
  const char* text = static_cast<const char*>(message);
  log_message("ARM NG", type, std::string(trimmed(decode_lossy(text != nullptr ? text : ""))));
}

}  // namespace tavik_upscaling::sdk
