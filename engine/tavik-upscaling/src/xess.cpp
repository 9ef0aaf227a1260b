#include "tavik_upscaling/xess.hpp"

#include <fmt/format.h>

#include <functional>
#include <utility>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/pass_builders.hpp"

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

namespace tavik_upscaling::xess {

namespace {

using Context = void*;
using CreateVk = std::int32_t (*)(std::uint64_t instance, std::uint64_t physical_device, std::uint64_t device,
                                  Context* context);
using SetScale = std::int32_t (*)(Context context, float x, float y);
using SetLogging = std::int32_t (*)(Context context, std::int32_t level, LoggingCallback callback);
using GetXefxVersion = std::int32_t (*)(Context context, Version* version);
using OptimalResolution = std::int32_t (*)(Context context, const Size2d* output, std::uint32_t quality,
                                           Size2d* optimal, Size2d* minimum, Size2d* maximum);
struct Properties {
  std::uint32_t descriptor_count = 0;
  std::uint64_t temp_buffer_heap_size = 0;
  std::uint64_t temp_texture_heap_size = 0;
};
using GetProperties = std::int32_t (*)(Context context, const Size2d* output, Properties* properties);
using IsOptimalDriver = std::int32_t (*)(Context context);
using InitVk = std::int32_t (*)(Context context, const InitParams* params);
using DestroyContext = std::int32_t (*)(Context context);

std::expected<void, std::string> checked(std::int32_t code) {
  if (code == 0) return {};
  return std::unexpected(error_text(code));
}

}  // namespace

std::expected<XessUpscaler, std::string> XessUpscaler::create(std::shared_ptr<XessLibrary> library,
                                                              const VulkanHandles& device, std::uint32_t quality) {
  TAVIK_CPU_MARKER("tavik_upscaling::xess::XessLibrary::create_upscaler");
  Context context = nullptr;
  if (auto created = checked(library->vulkan<CreateVk>("xessVKCreateContext")(device.instance, device.physical_device,
                                                                              device.device, &context));
      !created) {
    return std::unexpected(std::move(created.error()));
  }
  // From here the upscaler owns the context, so a failing set-up call destroys it.
  XessUpscaler upscaler(library, context, quality);
  Version xefx{};
  const std::function<std::int32_t()> steps[] = {
      [&] { return library->common<SetScale>("xessSetVelocityScale")(context, -2.0F, 2.0F); },
      [&] { return library->common<SetScale>("xessSetJitterScale")(context, -1.0F, 1.0F); },
      [&] { return library->common<SetLogging>("xessSetLoggingCallback")(context, 0, &logging_callback); },
      [&] { return library->common<GetXefxVersion>("xessGetIntelXeFXVersion")(context, &xefx); },
  };
  for (const auto& step : steps) {
    if (auto done = checked(step()); !done) return std::unexpected(std::move(done.error()));
  }
  TAVIK_TRACE("tavik_upscaling::xess", "XeFX version: {}.{}.{}", xefx.major, xefx.minor, xefx.patch);
  return upscaler;
}

XessUpscaler::XessUpscaler(XessUpscaler&& other) noexcept
    : library_(std::move(other.library_)), context_(std::exchange(other.context_, nullptr)), quality_(other.quality_) {}

XessUpscaler::~XessUpscaler() {
  if (context_ == nullptr) return;
  if (auto destroyed = checked(library_->common<DestroyContext>("xessDestroyContext")(context_)); !destroyed) {
    TAVIK_ERROR("tavik_upscaling::xess", "Failed to destroy XeSS context: {}", destroyed.error());
  }
}

std::expected<Resolution, std::string> XessUpscaler::render_resolution(Resolution output) const {
  const Size2d size{output[0], output[1]};
  Size2d optimal{}, minimum{}, maximum{};
  if (auto queried = checked(library_->common<OptimalResolution>("xessGetOptimalInputResolution")(
          context_, &size, quality_, &optimal, &minimum, &maximum));
      !queried) {
    return std::unexpected(std::move(queried.error()));
  }
  return Resolution{optimal.width, optimal.height};
}

std::expected<void, std::string> XessUpscaler::init(Resolution output) {
  TAVIK_CPU_MARKER("tavik_upscaling::xess::XessUpscaler::init");
  constexpr const char* kTarget = "tavik_upscaling::xess";
  const Size2d size{output[0], output[1]};
  Properties properties{};
  if (auto queried = checked(library_->common<GetProperties>("xessGetProperties")(context_, &size, &properties));
      !queried) {
    return std::unexpected(std::move(queried.error()));
  }
  TAVIK_TRACE(kTarget, "Xess required descriptor count: {}", properties.descriptor_count);
  TAVIK_TRACE(kTarget, "Xess temp buffer heap size: {}", properties.temp_buffer_heap_size);
  TAVIK_TRACE(kTarget, "Xess temp texture heap size: {}", properties.temp_texture_heap_size);
  // An old driver is a warning to the library and a failure here.
  if (auto optimal = checked(library_->common<IsOptimalDriver>("xessIsOptimalDriver")(context_)); !optimal) {
    return std::unexpected(std::move(optimal.error()));
  }
  Size2d optimal{}, minimum{}, maximum{};
  if (auto queried = checked(library_->common<OptimalResolution>("xessGetOptimalInputResolution")(
          context_, &size, quality_, &optimal, &minimum, &maximum));
      !queried) {
    return std::unexpected(std::move(queried.error()));
  }
  TAVIK_TRACE(kTarget, "Xess optimal input resolution: ({}, {})", optimal.width, optimal.height);
  TAVIK_TRACE(kTarget, "Xess min input resolution: ({}, {})", minimum.width, minimum.height);
  TAVIK_TRACE(kTarget, "Xess max input resolution: ({}, {})", maximum.width, maximum.height);
  InitParams params{};
  params.output = size;
  params.quality = quality_;
  return checked(library_->vulkan<InitVk>("xessVKInit")(context_, &params));
}

namespace {

using ExecuteVk = std::int32_t (*)(Context context, std::uint64_t command_buffer, const ExecuteParams* params);

}  // namespace

ExecuteParams execute_params(const std::array<vk_native::ImageHandles, kVendorPassTextures>& images,
                             const UpscaleParams& params) {
  ExecuteParams execute{};
  execute.colour = image_view(images[kColourTexture]);
  execute.velocity = image_view(images[kMotionVectorTexture]);
  execute.depth = image_view(images[kDepthTexture]);
  execute.output = image_view(images[kOutputTexture]);
  execute.jitter_offset_x = params.jitter_offset[0];
  execute.jitter_offset_y = params.jitter_offset[1];
  execute.exposure_scale_value = params.exposure;
  execute.reset_history = params.reset ? 1U : 0U;
  execute.input_width = images[kColourTexture].width;
  execute.input_height = images[kColourTexture].height;
  return execute;
}

void XessUpscaler::record(const XessLibrary& library, void* context, NativeRecorder& recorder,
                          const std::array<vk_native::ImageHandles, kVendorPassTextures>& images,
                          const UpscaleParams& params) {
  TAVIK_CPU_MARKER("tavik_upscaling::xess::XessUpscaler::execute");
  recorder.begin_scope("Xess execute");
  to_vendor_states(recorder);
  const ExecuteParams execute = execute_params(images, params);
  recorder.flush_barriers();
  const auto command_buffer = reinterpret_cast<std::uintptr_t>(recorder.native_command_list());
  if (auto executed = checked(library.vulkan<ExecuteVk>("xessVKExecute")(context, command_buffer, &execute));
      !executed) {
    TAVIK_ERROR("tavik_upscaling::xess", "Xess execute error: {}", executed.error());
  }
  from_vendor_states(recorder);
  recorder.restore_bindings();
  recorder.end_scope();
}

void XessUpscaler::upscale(tavik_render_graph::RenderGraph& graph, const tavik_render_graph::RenderGraphTexture& colour,
                           const tavik_render_graph::RenderGraphTexture& depth,
                           const tavik_render_graph::RenderGraphTexture& motion_vectors,
                           const tavik_render_graph::RenderGraphTexture& output, const UpscaleParams& params) const {
  TAVIK_CPU_MARKER("tavik_upscaling::xess::XessUpscaler::upscale");
  namespace rg = tavik_render_graph;
  UpscaleParams used{};
  used.jitter_offset = params.jitter_offset;
  used.exposure = params.exposure;
  used.reset = params.reset;
  rg::PassBuilder(graph, "Xess upscale")
      .read_texture(colour)
      .read_texture(depth)
      .read_texture(motion_vectors)
      .write_texture(output)
      .custom([library = library_, context = context_, used](
                  std::span<const rg::Binding> bindings, std::span<const std::uint32_t>, rg::CustomPassContext& pass) {
        VulkanNativeRecorder recorder(pass.command_buffer, vendor_pass_textures(bindings, pass.resources),
                                      "Could not downcast the command buffer or a texture to the Vulkan back end");
        record(*library, context, recorder, recorder.images(), used);
      });
}

}  // namespace tavik_upscaling::xess
