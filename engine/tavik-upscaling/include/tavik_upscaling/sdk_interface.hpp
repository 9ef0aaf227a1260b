#pragma once
// The plain function interface two vendor upscaling libraries share: the AMD
// FidelityFX API (FSR 2/3/4, Direct3D 12) and the Arm neural-graphics library
// (NSS, Vulkan). Both export `ffxCreateContext`, `ffxDestroyContext`,
// `ffxConfigure`, `ffxQuery` and `ffxDispatch`, which take chains of tagged
// descriptors. This header holds what the two share: the entry-point table
// (`SdkApi`), the descriptor wire formats, return codes and their texts, the
// context's life (`SdkContext`), the versions query, the debug-message
// callbacks and the resource record by which a texture is handed over.
//
// The descriptors are this program's own declarations of the bytes the
// libraries read (little-endian, 64-bit pointers); their sizes and offsets are
// checked at compile time, and padding is spelled out as members so that every
// byte handed over is defined. Calls run on the render thread or the thread
// that executes the render graph; nothing here is shared between threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_vendor/trusted_loader.hpp"
#include "tavik_render_backend_api/resource_desc.hpp"

namespace tavik_upscaling::sdk {

// Which of the two libraries: their return codes, formats and texts differ.
enum class Flavour : std::uint8_t { FidelityFx, ArmNg };

// --- Return codes --------------------------------------------------------------

std::string return_code_name(std::uint32_t code, Flavour flavour);
std::string return_code_description(std::uint32_t code, Flavour flavour);

// A non-zero return code with the text that describes the failed call.
struct SdkError {
  std::uint32_t code = 0;
  std::string message;
};

// --- Descriptors ---------------------------------------------------------------

struct Header {
  std::uint64_t type = 0;
  Header* next = nullptr;
};

using MessageCallback = void (*)(std::uint32_t type, const void* message);

struct ConfigureGlobalDebug {  // type 1
  Header header{1, nullptr};
  MessageCallback callback = nullptr;
  std::uint32_t debug_level = 0x0FFFFFFF;
  std::uint32_t padding = 0;
};
struct CreateBackendDx12 {  // type 2
  Header header{2, nullptr};
  void* device = nullptr;
};
struct CreateBackendVulkan {  // type 3
  Header header{3, nullptr};
  std::uint64_t vk_device = 0;
  std::uint64_t vk_physical_device = 0;
  std::uint64_t vk_instance = 0;
  void* get_device_proc_addr = nullptr;
  void* get_instance_proc_addr = nullptr;
};
struct QueryVersions {  // type 4
  Header header{4, nullptr};
  std::uint64_t effect_type = 0;
  void* device = nullptr;
  std::uint64_t* count = nullptr;
  std::uint64_t* ids = nullptr;
  const char** names = nullptr;
};
struct CreateOverrideVersion {  // type 5
  Header header{5, nullptr};
  std::uint64_t version_id = 0;
};
struct QueryProviderVersion {  // type 6
  Header header{6, nullptr};
  std::uint64_t version_id = 0;
  const char** name = nullptr;
};

static_assert(sizeof(Header) == 16 && sizeof(ConfigureGlobalDebug) == 32 && sizeof(CreateBackendDx12) == 24 &&
              sizeof(CreateBackendVulkan) == 56 && sizeof(QueryVersions) == 56 && sizeof(CreateOverrideVersion) == 24 &&
              sizeof(QueryProviderVersion) == 32);

// Pushes `descriptor` directly behind `head`; a descriptor that already leads
// a chain is a broken invariant.
void push_descriptor(Header& head, Header& descriptor);

// --- Resource records ----------------------------------------------------------

struct FfxResource {
  std::uint64_t native = 0;
  std::uint32_t type = 0;
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;
  std::uint32_t mip_count = 0;
  std::uint32_t flags = 0;
  std::uint32_t usage = 0;
  std::uint32_t state = 0;
  std::uint32_t padding = 0;
};
struct NgResource {
  std::uint64_t native = 0;
  std::uint32_t type = 0;
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;
  std::uint32_t mip_count = 0;
  std::uint32_t flags = 0;
  std::uint32_t usage = 0;
  std::uint64_t reserved = 0;
  std::uint32_t state = 0;
  std::uint32_t padding = 0;
};
static_assert(sizeof(FfxResource) == 48 && sizeof(NgResource) == 56 && offsetof(NgResource, state) == 48);

namespace rb = tavik_render_backend_api;

// The surface format number; 0 and an error log for a format neither library knows.
std::uint32_t surface_format(const rb::TextureFormat& format, Flavour flavour);
std::uint32_t resource_type(rb::TextureType type);
std::uint32_t resource_usage(rb::TextureUsage usage);

// The Vulkan layouts the Arm library's states are derived from.
inline constexpr std::uint32_t kLayoutUndefined = 0;
inline constexpr std::uint32_t kLayoutGeneral = 1;
inline constexpr std::uint32_t kLayoutShaderReadOnly = 5;
// The state of a texture in `layout`; undefined and unmapped layouts are broken invariants.
std::uint32_t ng_state(std::uint32_t layout);

// Direct3D 12 textures: the state is always 1, the pass moves them to the common layout first.
FfxResource ffx_resource(std::uint64_t native, const rb::TextureCreateDesc& desc, std::uint32_t state = 1);
NgResource ng_resource(std::uint64_t native, const rb::TextureCreateDesc& desc, std::uint32_t state);

// --- Entry points and contexts ---------------------------------------------------

struct SdkApi {
  using CreateContext = std::uint32_t (*)(void** context, Header* descriptor, const void* memory);
  using DestroyContext = std::uint32_t (*)(void** context, const void* memory);
  using Configure = std::uint32_t (*)(void** context, const Header* descriptor);
  using Query = std::uint32_t (*)(void** context, Header* descriptor);
  using Dispatch = std::uint32_t (*)(void** context, const Header* descriptor);

  Flavour flavour = Flavour::FidelityFx;
  std::shared_ptr<platform_vendor::VendorLibrary> library;
  CreateContext create_context = nullptr;
  DestroyContext destroy_context = nullptr;
  Configure configure = nullptr;
  Query query = nullptr;
  Dispatch dispatch = nullptr;

  // Opens `file_name` through the loader and resolves the five entry points;
  // a missing one closes the library again and is the error.
  static std::expected<std::shared_ptr<const SdkApi>, std::string> load(const platform_vendor::TrustedLoader& loader,
                                                                        std::string_view file_name, Flavour flavour);
};

// One SDK context; destroyed (and the library released) with its last holder.
class SdkContext {
 public:
  SdkContext(std::shared_ptr<const SdkApi> api, void* handle) : api_(std::move(api)), handle_(handle) {}
  ~SdkContext();
  SdkContext(const SdkContext&) = delete;
  SdkContext& operator=(const SdkContext&) = delete;

  std::expected<void, SdkError> query(Header& descriptor);
  std::expected<void, SdkError> dispatch(const Header& descriptor);
  // The provider serving this context: (version id, name).
  std::expected<std::pair<std::uint64_t, std::string>, std::string> provider_version();
  const SdkApi& api() const { return *api_; }

 private:
  std::shared_ptr<const SdkApi> api_;
  void* handle_;
};

// Creates a context from the chain `head` → `backend` → the override-version
// descriptor (when `version` is given) → what `head` already chained, then
// configures global debug with `callback`.
std::expected<std::shared_ptr<SdkContext>, std::string> create_context(std::shared_ptr<const SdkApi> api,
                                                                       std::optional<std::uint64_t> version,
                                                                       Header& head, Header& backend,
                                                                       MessageCallback callback);

// Runs the jitter-phase-count query `descriptor`, which points its
// `phase_count` at `count`; nothing when the query fails (traced to `target`)
// or the library answers a negative count.
std::optional<std::uint32_t> query_phase_count(SdkContext& context, Header& descriptor, const std::int32_t& count,
                                               const char* target);

// The jitter phase count for `render_width` → `display_width` through the
// library's own query descriptor `JitterQuery`; nothing without a context.
template <typename JitterQuery>
std::optional<std::uint32_t> jitter_phase_count(SdkContext* context, std::uint32_t render_width,
                                                std::uint32_t display_width, const char* target) {
  if (context == nullptr) return std::nullopt;
  std::int32_t count = -1;
  JitterQuery query{};
  query.render_width = render_width;
  query.display_width = display_width;
  query.phase_count = &count;
  return query_phase_count(*context, query.header, count, target);
}

struct ProviderEntry {
  std::uint64_t id = 0;
  std::string name;
};
// The providers of `effect_type`, in the library's order.
std::expected<std::vector<ProviderEntry>, SdkError> query_versions(const SdkApi& api, std::uint64_t effect_type,
                                                                   void* device);

// The decimal number before the first '.' of a version name ("2.1.0" → 2; one
// leading '+' allowed); nothing when there is none.
std::optional<std::uint32_t> parse_major_version(std::string_view name);

// The libraries' message callbacks: type 0 is logged as an error, 1 as a
// warning; any other type stops the program.
void ffx_debug_message(std::uint32_t type, const void* message);  // UTF-16, target "FFX"
void fsr_debug_message(std::uint32_t type, const void* message);  // UTF-16, target "FSR"
void ng_debug_message(std::uint32_t type, const void* message);   // narrow, target "ARM NG"

}  // namespace tavik_upscaling::sdk
