#pragma once
// DLSS super sampling through NVIDIA NGX, on Vulkan, with NGX's entry points
// loaded at run time from "libnvsdk_ngx.so" through the trusted vendor loader.
// `NgxLibrary` is the loaded library; `NgxSystem` is NGX initialised on the
// engine's device (shut down with its last reference); `DlssUpscaler` holds
// the quality and render preset asked for, the qualities NGX accepts at the
// current output resolution and the DLSS feature made for it.
//
// Render thread only, except the pass callback, which runs on the thread
// executing the render graph and borrows the feature for its evaluation.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_vendor/trusted_loader.hpp"
#include "tavik_render_backend_api_types/vendor.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_upscaling/native_recording.hpp"
#include "tavik_upscaling/upscale_params.hpp"
#include "tavik_upscaling/vulkan_recorder.hpp"

namespace tavik_upscaling::dlss {

inline constexpr std::string_view kLibraryFileName = "libnvsdk_ngx.so";

// NGX result codes: failures carry 0xBAD in their top twelve bits.
using NgxResult = std::uint32_t;
inline constexpr NgxResult kNgxSuccess = 1;
inline constexpr bool ngx_succeeded(NgxResult result) { return (result & 0xFFF00000U) != 0xBAD00000U; }
std::string ngx_error(NgxResult result);  // "NGX error 0x…"

inline constexpr std::uint32_t kFeatureSuperSampling = 1;
// Creation flags: high dynamic range (bit 0), low-resolution motion vectors (bit 1), inverted depth (bit 3).
inline constexpr std::uint32_t kCreationFlags = 11;
// Candidates for the supported-quality list, ultra performance first, DLAA last.
inline constexpr std::array<std::uint32_t, 6> kQualityCandidates{3, 0, 1, 2, 4, 5};
// NGX's render-preset value of preset index 0 to 4.
inline constexpr std::array<std::uint32_t, 5> kPresetValues{0, 6, 11, 12, 13};
inline constexpr std::array<const char*, 6> kPresetHints{
    "DLSS.Hint.Render.Preset.Performance",  "DLSS.Hint.Render.Preset.Balanced",
    "DLSS.Hint.Render.Preset.Quality",      "DLSS.Hint.Render.Preset.UltraPerformance",
    "DLSS.Hint.Render.Preset.UltraQuality", "DLSS.Hint.Render.Preset.DLAA"};

// "NVSDK_NGX_PerfQuality_Value_…" of quality 0 to 5; "" for another value.
std::string_view quality_printed_name(std::uint32_t quality);
// The settings widget's name of quality 0 to 5; "" for another value.
std::string_view quality_shown_name(std::uint32_t quality);

struct NgxParameter;  // NGX's parameter set, opaque here
struct NgxHandle;     // a feature NGX made, opaque here

// What NGX answers of a feature's requirements.
struct FeatureRequirement {
  std::uint32_t feature_supported = 0;  // 0: supported; otherwise the reasons, one bit each
  std::uint32_t min_hw_architecture = 0;
  char min_os_version[255]{};
};

// What the requirement query is asked with.
struct FeatureDiscoveryInfo {
  std::uint32_t feature = kFeatureSuperSampling;
  std::uint32_t engine_type = 0;  // custom
  const char* engine_version = "1.0";
  const wchar_t* application_data_path = nullptr;
};

// The NGX resource description of one Vulkan texture.
struct NgxResourceVk {
  VulkanImageView image{};
  std::uint32_t type = 0;  // image view
  bool read_write = false;
  std::array<std::uint8_t, 3> padding{};
};
static_assert(sizeof(NgxResourceVk) == 56);

using PFN_OptimalSettings = NgxResult (*)(NgxParameter* parameters);

// The entry points, all of which must resolve.
struct NgxEntries {
  NgxResult (*required_extensions)(std::uint32_t* instance_count, const char* const** instance_extensions,
                                   std::uint32_t* device_count, const char* const** device_extensions) = nullptr;
  NgxResult (*get_feature_requirements)(std::uint64_t instance, std::uint64_t physical_device,
                                        const FeatureDiscoveryInfo* discovery,
                                        FeatureRequirement* requirement) = nullptr;
  NgxResult (*init_with_project_id)(const char* project_id, std::uint32_t engine_type, const char* engine_version,
                                    const wchar_t* application_data_path, std::uint64_t instance,
                                    std::uint64_t physical_device, std::uint64_t device, void* get_instance_proc_addr,
                                    void* get_device_proc_addr) = nullptr;
  NgxResult (*shutdown)(std::uint64_t device) = nullptr;
  NgxResult (*get_capability_parameters)(NgxParameter** parameters) = nullptr;
  NgxResult (*destroy_parameters)(NgxParameter* parameters) = nullptr;
  NgxResult (*create_feature)(std::uint64_t device, std::uint64_t command_buffer, std::uint32_t feature,
                              NgxParameter* parameters, NgxHandle** handle) = nullptr;
  NgxResult (*evaluate_feature)(std::uint64_t command_buffer, const NgxHandle* handle, const NgxParameter* parameters,
                                void* progress_callback) = nullptr;
  NgxResult (*release_feature)(NgxHandle* handle) = nullptr;
  void (*set_ui)(NgxParameter* parameters, const char* name, std::uint32_t value) = nullptr;
  void (*set_f)(NgxParameter* parameters, const char* name, float value) = nullptr;
  void (*set_voidp)(NgxParameter* parameters, const char* name, void* value) = nullptr;
  NgxResult (*get_ui)(const NgxParameter* parameters, const char* name, std::uint32_t* value) = nullptr;
  NgxResult (*get_voidp)(const NgxParameter* parameters, const char* name, void** value) = nullptr;
};

inline constexpr std::array<const char*, 14> kEntryPoints{"NVSDK_NGX_VULKAN_RequiredExtensions",
                                                          "NVSDK_NGX_VULKAN_GetFeatureRequirements",
                                                          "NVSDK_NGX_VULKAN_Init_with_ProjectID",
                                                          "NVSDK_NGX_VULKAN_Shutdown1",
                                                          "NVSDK_NGX_VULKAN_GetCapabilityParameters",
                                                          "NVSDK_NGX_VULKAN_DestroyParameters",
                                                          "NVSDK_NGX_VULKAN_CreateFeature1",
                                                          "NVSDK_NGX_VULKAN_EvaluateFeature_C",
                                                          "NVSDK_NGX_VULKAN_ReleaseFeature",
                                                          "NVSDK_NGX_Parameter_SetUI",
                                                          "NVSDK_NGX_Parameter_SetF",
                                                          "NVSDK_NGX_Parameter_SetVoidp",
                                                          "NVSDK_NGX_Parameter_GetUI",
                                                          "NVSDK_NGX_Parameter_GetVoidp"};

class NgxLibrary {
 public:
  // A missing library or entry point: "Could not load `libnvsdk_ngx.so`: <cause>".
  static std::expected<std::shared_ptr<NgxLibrary>, std::string> load(const platform_vendor::TrustedLoader& loader);
  const NgxEntries& entries() const { return entries_; }

 private:
  std::shared_ptr<platform_vendor::VendorLibrary> library_;
  NgxEntries entries_;
};

// What DLSS needs to know of the engine's device.
struct DlssDevice {
  tavik_render_backend_api_types::Vendor vendor = tavik_render_backend_api_types::Vendor::unknown(0);
  // Present on the Vulkan back end.
  std::optional<vk_native::DeviceHandles> vulkan;
};

// Whether DLSS super sampling can run: a device that is not NVIDIA's or not
// on Vulkan is not supported, without an error; NGX's refusals are errors
// that give the reason. `data_path` is the engine's local persistent data folder.
std::expected<bool, std::string> supports_upscaler(const NgxLibrary& library, const DlssDevice& device,
                                                   const std::filesystem::path& data_path);

class NgxSystem {
 public:
  static std::expected<std::shared_ptr<NgxSystem>, std::string> create(std::shared_ptr<NgxLibrary> library,
                                                                       const DlssDevice& device,
                                                                       const std::filesystem::path& data_path);
  NgxSystem(std::shared_ptr<NgxLibrary> library, std::uint64_t device)
      : library_(std::move(library)), device_(device) {}
  NgxSystem(const NgxSystem&) = delete;
  NgxSystem& operator=(const NgxSystem&) = delete;
  // Shuts NGX down for the device; a failure is only logged.
  ~NgxSystem();

  const NgxEntries& entries() const { return library_->entries(); }
  std::uint64_t device() const { return device_; }

 private:
  std::shared_ptr<NgxLibrary> library_;
  std::uint64_t device_ = 0;
};

// The DLSS feature of one output resolution with the parameter set it was
// made with, which each evaluation updates in place. Dropping it releases both.
class DlssFeature {
 public:
  DlssFeature(std::shared_ptr<NgxSystem> system, NgxHandle* handle, NgxParameter* parameters)
      : system_(std::move(system)), handle_(handle), parameters_(parameters) {}
  DlssFeature(const DlssFeature&) = delete;
  DlssFeature& operator=(const DlssFeature&) = delete;
  ~DlssFeature();

  // One evaluation: the textures to DLSS's states, the evaluation
  // parameters, `EvaluateFeature` on the native command buffer, the mirrors
  // back and the engine's bindings again. A failed evaluation is logged.
  // Overlapping evaluations of one feature stop the program.
  void record(NativeRecorder& recorder, const std::array<vk_native::ImageHandles, kVendorPassTextures>& images,
              const UpscaleParams& params);
  // The resources of the last evaluation: colour, output, depth, motion vectors.
  const std::array<NgxResourceVk, 4>& resources() const { return resources_; }

 private:
  std::shared_ptr<NgxSystem> system_;
  NgxHandle* handle_ = nullptr;
  NgxParameter* parameters_ = nullptr;
  std::array<NgxResourceVk, 4> resources_{};
  bool borrowed_ = false;
};

// Records the creation commands on a command buffer of the device's main
// queue, submits them and waits until the GPU has run them.
class CreationQueue {
 public:
  virtual ~CreationQueue() = default;
  virtual std::expected<void, std::string> record_and_wait(
      const std::function<std::expected<void, std::string>(std::uint64_t command_buffer)>& record) = 0;
};

// The Vulkan back end's main queue.
class VulkanCreationQueue final : public CreationQueue {
 public:
  explicit VulkanCreationQueue(tavik_render_backend_api::Device& device) : device_(device) {}
  std::expected<void, std::string> record_and_wait(
      const std::function<std::expected<void, std::string>(std::uint64_t command_buffer)>& record) override;

 private:
  tavik_render_backend_api::Device& device_;
};

class DlssUpscaler {
 public:
  DlssUpscaler(std::shared_ptr<NgxSystem> system, std::uint32_t quality, std::uint8_t preset)
      : system_(std::move(system)), quality_(quality), preset_(preset) {}

  // The render resolution NGX suggests for `output` at the upscaler's quality.
  std::expected<Resolution, std::string> optimal_settings(Resolution output) const;
  // Makes the feature for `output` unless it exists already. A failed
  // creation keeps the previous feature and the previous output resolution,
  // so the next `init` at the same resolution tries again.
  std::expected<void, std::string> init(Resolution output, CreationQueue& queue);
  // Adds the "DLSS_Upsample" pass; without a feature only a warning.
  void upscale(tavik_render_graph::RenderGraph& graph, const tavik_render_graph::RenderGraphTexture& colour,
               const tavik_render_graph::RenderGraphTexture& depth,
               const tavik_render_graph::RenderGraphTexture& motion_vectors,
               const tavik_render_graph::RenderGraphTexture& output, const UpscaleParams& params) const;

  const std::vector<std::uint32_t>& supported_qualities() const { return supported_; }
  std::uint32_t quality() const { return quality_; }
  std::uint8_t preset() const { return preset_; }
  // The "DLSS Quality" list of the supported qualities (empty before the
  // first `init`); true when the quality changed.
  bool settings_ui();
  const std::shared_ptr<DlssFeature>& feature() const { return feature_; }
  std::optional<Resolution> output_resolution() const { return output_; }

 private:
  std::shared_ptr<NgxSystem> system_;
  std::vector<std::uint32_t> supported_;
  std::shared_ptr<DlssFeature> feature_;
  std::optional<Resolution> output_;
  std::uint32_t quality_ = 0;
  std::uint8_t preset_ = 0;
};

}  // namespace tavik_upscaling::dlss
