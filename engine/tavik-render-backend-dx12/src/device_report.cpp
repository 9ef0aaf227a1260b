/*
 * Builds a JSON document of what a device answers to Direct3D feature queries, together with the
 * driver information and capabilities already gathered. For each feature, `query` passes a
 * structure to the device, and the `text` overload for that structure's type writes its fields as
 * one line through `Rendering`. `build_device_report` collects those lines under the feature names
 * in a sorted map, then copies them into an ordered JSON object and returns its text with a
 * suggested file name. The values are raw answers, so support has to be judged from the numbers.
 */
#include "device_report.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <type_traits>
#include <utility>

namespace tavik_render_backend_dx12 {
namespace {

// "<type> { <member>: <value>, ... }": enumerations and flags as numbers,
// pointers as addresses.
class Rendering {
 public:
  // Opens the brace at once; `member` and `finish` add the space after it, so a type without
  // members ends as "{}" and not "{ }".
  explicit Rendering(std::string_view type) : text_(type) { text_ += " {"; }
  // Returns the object itself, so that calls can be chained on a temporary. The temporary lives
  // until the end of the full expression, and `finish` returns a separate string before then.
  template <typename T>
  Rendering& member(std::string_view name, const T& value) {
    // The first member is set off by a space and later ones by a comma, giving for example "{
    // NodeIndex: 0, HeapSerializationTier: 0 }".
    text_ += first_ ? " " : ", ";
    first_ = false;
    // Selected at compile time, since the general branch would not compile for pointers to other
    // types: fmt refuses to format those unless they are wrapped in `fmt::ptr`.
    if constexpr (std::is_pointer_v<T>) {
      text_ += fmt::format("{}: {}", name, fmt::ptr(value));
    } else if constexpr (std::is_enum_v<T>) {
      // Widened to a signed 64-bit number, so that enumerations print without a formatter of their
      // own and negative enumerators keep their sign.
      text_ += fmt::format("{}: {}", name, static_cast<std::int64_t>(value));
    } else {
      // Direct3D's BOOL is a plain int, so flags print as 0 or 1 and not as false or true.
      text_ += fmt::format("{}: {}", name, value);
    }
    return *this;
  }
  std::string finish() { return text_ + (first_ ? "}" : " }"); }

 private:
  std::string text_;
  bool first_ = true;
};

// First of the `text` overloads, one for each structure reported. Field names are written out by
// hand and the compiler does not compare them with the fields, so a new entry needs the same name
// in both places. An overload for a new structure must stand above `query`, which looks these up
// where it is defined.
std::string text(const D3D12_FEATURE_DATA_ARCHITECTURE1& d) {
  return Rendering("D3D12_FEATURE_DATA_ARCHITECTURE1")
      .member("NodeIndex", d.NodeIndex)
      .member("TileBasedRenderer", d.TileBasedRenderer)
      .member("UMA", d.UMA)
      .member("CacheCoherentUMA", d.CacheCoherentUMA)
      .member("IsolatedMMU", d.IsolatedMMU)
      .finish();
}
// The first two fields are the question and only the third is the answer. They are printed
// together, as the flag means nothing without the type and priority it was asked for.
std::string text(const D3D12_FEATURE_DATA_COMMAND_QUEUE_PRIORITY& d) {
  return Rendering("D3D12_FEATURE_DATA_COMMAND_QUEUE_PRIORITY")
      .member("CommandListType", d.CommandListType)
      .member("Priority", d.Priority)
      .member("PriorityForTypeIsSupported", d.PriorityForTypeIsSupported)
      .finish();
}
// `SharingTier` uses the same enumeration as `CrossNodeSharingTier` in the next structure, so the
// two numbers can be compared directly.
std::string text(const D3D12_FEATURE_DATA_CROSS_NODE& d) {
  return Rendering("D3D12_FEATURE_DATA_CROSS_NODE")
      .member("SharingTier", d.SharingTier)
      .member("AtomicShaderInstructions", d.AtomicShaderInstructions)
      .finish();
}
// The factory's feature gate reads `MinPrecisionSupport` and `ResourceBindingTier` from this
// structure. The former is a mask in which 1 stands for 10-bit and 2 for 16-bit precision, so 3
// means both. Tiers print as their enumerator's value, with 0 for no support where the enumeration
// has such an entry.
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS")
      .member("DoublePrecisionFloatShaderOps", d.DoublePrecisionFloatShaderOps)
      .member("OutputMergerLogicOp", d.OutputMergerLogicOp)
      .member("MinPrecisionSupport", d.MinPrecisionSupport)
      .member("TiledResourcesTier", d.TiledResourcesTier)
      .member("ResourceBindingTier", d.ResourceBindingTier)
      .member("PSSpecifiedStencilRefSupported", d.PSSpecifiedStencilRefSupported)
      .member("TypedUAVLoadAdditionalFormats", d.TypedUAVLoadAdditionalFormats)
      .member("ROVsSupported", d.ROVsSupported)
      .member("ConservativeRasterizationTier", d.ConservativeRasterizationTier)
      .member("MaxGPUVirtualAddressBitsPerResource", d.MaxGPUVirtualAddressBitsPerResource)
      .member("StandardSwizzle64KBSupported", d.StandardSwizzle64KBSupported)
      .member("CrossNodeSharingTier", d.CrossNodeSharingTier)
      .member("CrossAdapterRowMajorTextureSupported", d.CrossAdapterRowMajorTextureSupported)
      .member("VPAndRTArrayIndexFromAnyShaderFeedingRasterizerSupportedWithoutGSEmulation",
              d.VPAndRTArrayIndexFromAnyShaderFeedingRasterizerSupportedWithoutGSEmulation)
      .member("ResourceHeapTier", d.ResourceHeapTier)
      .finish();
}
// The source of the wave lane counts, 64-bit integer support and wave operations among the
// capabilities, so the raw answers here can be checked against the report's `capabilities` entry.
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS1& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS1")
      .member("WaveOps", d.WaveOps)
      .member("WaveLaneCountMin", d.WaveLaneCountMin)
      .member("WaveLaneCountMax", d.WaveLaneCountMax)
      .member("TotalLaneCount", d.TotalLaneCount)
      .member("ExpandedComputeResourceStates", d.ExpandedComputeResourceStates)
      .member("Int64ShaderOps", d.Int64ShaderOps)
      .finish();
}
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS2& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS2")
      .member("DepthBoundsTestSupported", d.DepthBoundsTestSupported)
      .member("ProgrammableSamplePositionsTier", d.ProgrammableSamplePositionsTier)
      .finish();
}
// `WriteBufferImmediateSupportFlags` is a mask of command list types: direct 1, bundle 2, compute
// 4, copy 8. A printed 13 therefore means direct, compute and copy lists (1 + 4 + 8).
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS3& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS3")
      .member("CopyQueueTimestampQueriesSupported", d.CopyQueueTimestampQueriesSupported)
      .member("CastingFullyTypedFormatSupported", d.CastingFullyTypedFormatSupported)
      .member("WriteBufferImmediateSupportFlags", d.WriteBufferImmediateSupportFlags)
      .member("ViewInstancingTier", d.ViewInstancingTier)
      .member("BarycentricsSupported", d.BarycentricsSupported)
      .finish();
}
// The factory copies `Native16BitShaderOpsSupported` into both the 16-bit float and the 16-bit
// integer capability.
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS4& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS4")
      .member("MSAA64KBAlignedTextureSupported", d.MSAA64KBAlignedTextureSupported)
      .member("SharedResourceCompatibilityTier", d.SharedResourceCompatibilityTier)
      .member("Native16BitShaderOpsSupported", d.Native16BitShaderOpsSupported)
      .finish();
}
// These tiers are numbered as major and minor digits run together: a `RaytracingTier` of 11 is
// tier 1.1, and 0 means no ray tracing.
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS5& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS5")
      .member("SRVOnlyTiledResourceTier3", d.SRVOnlyTiledResourceTier3)
      .member("RenderPassesTier", d.RenderPassesTier)
      .member("RaytracingTier", d.RaytracingTier)
      .finish();
}
// `ShadingRateImageTileSize` is a plain size and not a tier; it has a use only where
// `VariableShadingRateTier` allows shading-rate images.
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS6& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS6")
      .member("AdditionalShadingRatesSupported", d.AdditionalShadingRatesSupported)
      .member("PerPrimitiveShadingRateSupportedWithViewportIndexing",
              d.PerPrimitiveShadingRateSupportedWithViewportIndexing)
      .member("VariableShadingRateTier", d.VariableShadingRateTier)
      .member("ShadingRateImageTileSize", d.ShadingRateImageTileSize)
      .member("BackgroundProcessingSupported", d.BackgroundProcessingSupported)
      .finish();
}
// The two tiers are scaled differently: mesh shader tier 1 prints as 10, while sampler feedback
// prints 90 for tier 0.9 and 100 for tier 1.0.
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS7& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS7")
      .member("MeshShaderTier", d.MeshShaderTier)
      .member("SamplerFeedbackTier", d.SamplerFeedbackTier)
      .finish();
}
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS8& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS8")
      .member("UnalignedBlockTexturesSupported", d.UnalignedBlockTexturesSupported)
      .finish();
}
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS9& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS9")
      .member("MeshShaderPipelineStatsSupported", d.MeshShaderPipelineStatsSupported)
      .member("MeshShaderSupportsFullRangeRenderTargetArrayIndex", d.MeshShaderSupportsFullRangeRenderTargetArrayIndex)
      .member("AtomicInt64OnTypedResourceSupported", d.AtomicInt64OnTypedResourceSupported)
      .member("AtomicInt64OnGroupSharedSupported", d.AtomicInt64OnGroupSharedSupported)
      .member("DerivativesInMeshAndAmplificationShadersSupported", d.DerivativesInMeshAndAmplificationShadersSupported)
      .member("WaveMMATier", d.WaveMMATier)
      .finish();
}
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS10& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS10")
      .member("VariableRateShadingSumCombinerSupported", d.VariableRateShadingSumCombinerSupported)
      .member("MeshShaderPerPrimitiveShadingRateSupported", d.MeshShaderPerPrimitiveShadingRateSupported)
      .finish();
}
// A structure of its own in Direct3D, so it is not merged with the two related 64-bit atomic flags
// printed for OPTIONS9.
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS11& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS11")
      .member("AtomicInt64OnDescriptorHeapResourceSupported", d.AtomicInt64OnDescriptorHeapResourceSupported)
      .finish();
}
// The first field is a tri-state and not a BOOL: -1 is unknown, 0 false and 1 true, which is where
// the signed conversion in `member` matters. `EnhancedBarriersSupported` is one of the inputs to
// the factory's gate.
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS12& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS12")
      .member("MSPrimitivesPipelineStatisticIncludesCulledPrimitives",
              d.MSPrimitivesPipelineStatisticIncludesCulledPrimitives)
      .member("EnhancedBarriersSupported", d.EnhancedBarriersSupported)
      .member("RelaxedFormatCastingSupported", d.RelaxedFormatCastingSupported)
      .finish();
}
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS13& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS13")
      .member("UnrestrictedBufferTextureCopyPitchSupported", d.UnrestrictedBufferTextureCopyPitchSupported)
      .member("UnrestrictedVertexElementAlignmentSupported", d.UnrestrictedVertexElementAlignmentSupported)
      .member("InvertedViewportHeightFlipsYSupported", d.InvertedViewportHeightFlipsYSupported)
      .member("InvertedViewportDepthFlipsZSupported", d.InvertedViewportDepthFlipsZSupported)
      .member("TextureCopyBetweenDimensionsSupported", d.TextureCopyBetweenDimensionsSupported)
      .member("AlphaBlendFactorSupported", d.AlphaBlendFactorSupported)
      .finish();
}
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS14& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS14")
      .member("AdvancedTextureOpsSupported", d.AdvancedTextureOpsSupported)
      .member("WriteableMSAATexturesSupported", d.WriteableMSAATexturesSupported)
      .member("IndependentFrontAndBackStencilRefMaskSupported", d.IndependentFrontAndBackStencilRefMaskSupported)
      .finish();
}
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS15& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS15")
      .member("TriangleFanSupported", d.TriangleFanSupported)
      .member("DynamicIndexBufferStripCutSupported", d.DynamicIndexBufferStripCutSupported)
      .finish();
}
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS16& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS16")
      .member("DynamicDepthBiasSupported", d.DynamicDepthBiasSupported)
      .member("GPUUploadHeapSupported", d.GPUUploadHeapSupported)
      .finish();
}
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS17& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS17")
      .member("NonNormalizedCoordinateSamplersSupported", d.NonNormalizedCoordinateSamplersSupported)
      .member("ManualWriteTrackingResourceSupported", d.ManualWriteTrackingResourceSupported)
      .finish();
}
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS18& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS18").member("RenderPassesValid", d.RenderPassesValid).finish();
}
// Mixes flags with plain numbers: the heap sizes are descriptor counts, and
// `SupportedSampleCountsWithNoOutputs` is a mask, not a count.
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS19& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS19")
      .member("MismatchingOutputDimensionsSupported", d.MismatchingOutputDimensionsSupported)
      .member("SupportedSampleCountsWithNoOutputs", d.SupportedSampleCountsWithNoOutputs)
      .member("PointSamplingAddressesNeverRoundUp", d.PointSamplingAddressesNeverRoundUp)
      .member("RasterizerDesc2Supported", d.RasterizerDesc2Supported)
      .member("NarrowQuadrilateralLinesSupported", d.NarrowQuadrilateralLinesSupported)
      .member("AnisoFilterWithPointMipSupported", d.AnisoFilterWithPointMipSupported)
      .member("MaxSamplerDescriptorHeapSize", d.MaxSamplerDescriptorHeapSize)
      .member("MaxSamplerDescriptorHeapSizeWithStaticSamplers", d.MaxSamplerDescriptorHeapSizeWithStaticSamplers)
      .member("MaxViewDescriptorHeapSize", d.MaxViewDescriptorHeapSize)
      .member("ComputeOnlyCustomHeapSupported", d.ComputeOnlyCustomHeapSupported)
      .finish();
}
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS20& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS20")
      .member("ComputeOnlyWriteWatchSupported", d.ComputeOnlyWriteWatchSupported)
      .member("RecreateAtTier", d.RecreateAtTier)
      .finish();
}
// `WorkGraphsTier` and `ExecuteIndirectTier` are printed with digits run together as well, so 10
// is tier 1.0 and 11 is tier 1.1.
std::string text(const D3D12_FEATURE_DATA_D3D12_OPTIONS21& d) {
  return Rendering("D3D12_FEATURE_DATA_D3D12_OPTIONS21")
      .member("WorkGraphsTier", d.WorkGraphsTier)
      .member("ExecuteIndirectTier", d.ExecuteIndirectTier)
      .member("SampleCmpGradientAndBiasSupported", d.SampleCmpGradientAndBiasSupported)
      .member("ExtendedCommandInfoSupported", d.ExtendedCommandInfoSupported)
      .finish();
}
std::string text(const D3D12_FEATURE_DATA_EXISTING_HEAPS& d) {
  return Rendering("D3D12_FEATURE_DATA_EXISTING_HEAPS").member("Supported", d.Supported).finish();
}
// Both values are address widths in bits, not sizes: 40 bits span 2^40 bytes, which is 1 TiB.
std::string text(const D3D12_FEATURE_DATA_GPU_VIRTUAL_ADDRESS_SUPPORT& d) {
  return Rendering("D3D12_FEATURE_DATA_GPU_VIRTUAL_ADDRESS_SUPPORT")
      .member("MaxGPUVirtualAddressBitsPerResource", d.MaxGPUVirtualAddressBitsPerResource)
      .member("MaxGPUVirtualAddressBitsPerProcess", d.MaxGPUVirtualAddressBitsPerProcess)
      .finish();
}
// With its flag set this gives "D3D12_FEATURE_DATA_HARDWARE_COPY { Supported: 1 }".
std::string text(const D3D12_FEATURE_DATA_HARDWARE_COPY& d) {
  return Rendering("D3D12_FEATURE_DATA_HARDWARE_COPY").member("Supported", d.Supported).finish();
}
std::string text(const D3D12_FEATURE_DATA_PREDICATION& d) {
  return Rendering("D3D12_FEATURE_DATA_PREDICATION").member("Supported", d.Supported).finish();
}
// `SupportFlags` is a mask of cache kinds, printed as one decimal number.
std::string text(const D3D12_FEATURE_DATA_SHADER_CACHE& d) {
  return Rendering("D3D12_FEATURE_DATA_SHADER_CACHE").member("SupportFlags", d.SupportFlags).finish();
}
std::string text(const D3D12_FEATURE_DATA_SERIALIZATION& d) {
  return Rendering("D3D12_FEATURE_DATA_SERIALIZATION")
      .member("NodeIndex", d.NodeIndex)
      .member("HeapSerializationTier", d.HeapSerializationTier)
      .finish();
}
// Prints the enumerator's value and not the version: 1 is version 1.0, 2 is 1.1 and 3 is 1.2.
std::string text(const D3D12_FEATURE_DATA_ROOT_SIGNATURE& d) {
  return Rendering("D3D12_FEATURE_DATA_ROOT_SIGNATURE").member("HighestVersion", d.HighestVersion).finish();
}
// The pointer prints as the address of the requested list, not as the levels in it, and that
// address can differ between runs. Levels print in decimal, so 11_0 (0xb000) appears as 45056.
std::string text(const D3D12_FEATURE_DATA_FEATURE_LEVELS& d) {
  return Rendering("D3D12_FEATURE_DATA_FEATURE_LEVELS")
      .member("NumFeatureLevels", d.NumFeatureLevels)
      .member("pFeatureLevelsRequested", d.pFeatureLevelsRequested)
      .member("MaxSupportedFeatureLevel", d.MaxSupportedFeatureLevel)
      .finish();
}
// Prints the model in decimal: 6.5 is 0x65 and appears as 101.
std::string text(const D3D12_FEATURE_DATA_SHADER_MODEL& d) {
  return Rendering("D3D12_FEATURE_DATA_SHADER_MODEL").member("HighestShaderModel", d.HighestShaderModel).finish();
}

// `Data` must be the structure that belongs to `feature`. The compiler does not check the pairing,
// and CheckFeatureSupport rejects a size that does not fit the feature. The default argument asks
// with a zeroed structure; features that need an input get a prepared one.
template <typename Data>
std::string query(ID3D12Device* device, D3D12_FEATURE feature, Data data = {}) {
  // Whatever the answer, the structure is reported as the call left it.
  (void)device->CheckFeatureSupport(feature, &data, sizeof data);
  // A refused call that leaves the structure alone shows up as zeros or as the values put in
  // beforehand. The factory's `feature` helper differs: it resets the structure on failure.
  return text(data);
}

// D3D_SHADER_MODEL_5_1, 6_0 ... 6_9 and 6_10.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 12> kShaderModels{{
    {"D3D_SHADER_MODEL_5_1", 0x51},
    {"D3D_SHADER_MODEL_6_0", 0x60},
    {"D3D_SHADER_MODEL_6_1", 0x61},
    {"D3D_SHADER_MODEL_6_2", 0x62},
    {"D3D_SHADER_MODEL_6_3", 0x63},
    {"D3D_SHADER_MODEL_6_4", 0x64},
    {"D3D_SHADER_MODEL_6_5", 0x65},
    {"D3D_SHADER_MODEL_6_6", 0x66},
    {"D3D_SHADER_MODEL_6_7", 0x67},
    {"D3D_SHADER_MODEL_6_8", 0x68},
    {"D3D_SHADER_MODEL_6_9", 0x69},
    {"D3D_SHADER_MODEL_6_10", 0x6A},
}};

// The levels put to the device in a single query, which answers with the highest one it supports.
// Static storage keeps the pointer stored in the query structure valid.
constexpr std::array<D3D_FEATURE_LEVEL, 10> kReportedLevels{
    D3D_FEATURE_LEVEL_9_1,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_10_0,
    D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_12_0,
    D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_12_2};

}  // namespace

// Makes its queries one after another on the given device and changes nothing on it. The driver
// information and capabilities are passed in, so the report shows the same values the device
// itself was built with.
DeviceReport build_device_report(ID3D12Device* device, const api::DriverInfo& driver_info,
                                 const api::DeviceCapabilities& capabilities) {
  // Ordered by key; the members' own members keep their order.
  std::map<std::string, nlohmann::ordered_json> members;
  // This entry and the next are converted to nested JSON objects by their types' own conversions,
  // while the feature entries are plain strings.
  members["driver_info"] = driver_info;
  members["capabilities"] = capabilities;
  members["D3D12_FEATURE_ARCHITECTURE1"] = query<D3D12_FEATURE_DATA_ARCHITECTURE1>(device, D3D12_FEATURE_ARCHITECTURE1);
  // Asked with a zeroed structure, which means a direct command list at normal priority. The
  // answer says nothing about other queue types or high priority.
  members["D3D12_FEATURE_COMMAND_QUEUE_PRIORITY"] =
      query<D3D12_FEATURE_DATA_COMMAND_QUEUE_PRIORITY>(device, D3D12_FEATURE_COMMAND_QUEUE_PRIORITY);
  members["D3D12_FEATURE_CROSS_NODE"] = query<D3D12_FEATURE_DATA_CROSS_NODE>(device, D3D12_FEATURE_CROSS_NODE);
  members["D3D12_FEATURE_D3D12_OPTIONS"] = query<D3D12_FEATURE_DATA_D3D12_OPTIONS>(device, D3D12_FEATURE_D3D12_OPTIONS);
  // The order of these calls does not shape the output, as the map sorts by key. Keys compare as
  // text, so OPTIONS10 to OPTIONS19 come between OPTIONS1 and OPTIONS2.
  members["D3D12_FEATURE_D3D12_OPTIONS1"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS1>(device, D3D12_FEATURE_D3D12_OPTIONS1);
  members["D3D12_FEATURE_D3D12_OPTIONS2"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS2>(device, D3D12_FEATURE_D3D12_OPTIONS2);
  members["D3D12_FEATURE_D3D12_OPTIONS3"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS3>(device, D3D12_FEATURE_D3D12_OPTIONS3);
  members["D3D12_FEATURE_D3D12_OPTIONS4"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS4>(device, D3D12_FEATURE_D3D12_OPTIONS4);
  members["D3D12_FEATURE_D3D12_OPTIONS5"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS5>(device, D3D12_FEATURE_D3D12_OPTIONS5);
  members["D3D12_FEATURE_D3D12_OPTIONS6"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS6>(device, D3D12_FEATURE_D3D12_OPTIONS6);
  members["D3D12_FEATURE_D3D12_OPTIONS7"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS7>(device, D3D12_FEATURE_D3D12_OPTIONS7);
  members["D3D12_FEATURE_D3D12_OPTIONS8"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS8>(device, D3D12_FEATURE_D3D12_OPTIONS8);
  members["D3D12_FEATURE_D3D12_OPTIONS9"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS9>(device, D3D12_FEATURE_D3D12_OPTIONS9);
  members["D3D12_FEATURE_D3D12_OPTIONS10"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS10>(device, D3D12_FEATURE_D3D12_OPTIONS10);
  members["D3D12_FEATURE_D3D12_OPTIONS11"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS11>(device, D3D12_FEATURE_D3D12_OPTIONS11);
  members["D3D12_FEATURE_D3D12_OPTIONS12"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS12>(device, D3D12_FEATURE_D3D12_OPTIONS12);
  members["D3D12_FEATURE_D3D12_OPTIONS13"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS13>(device, D3D12_FEATURE_D3D12_OPTIONS13);
  members["D3D12_FEATURE_D3D12_OPTIONS14"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS14>(device, D3D12_FEATURE_D3D12_OPTIONS14);
  members["D3D12_FEATURE_D3D12_OPTIONS15"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS15>(device, D3D12_FEATURE_D3D12_OPTIONS15);
  members["D3D12_FEATURE_D3D12_OPTIONS16"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS16>(device, D3D12_FEATURE_D3D12_OPTIONS16);
  members["D3D12_FEATURE_D3D12_OPTIONS17"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS17>(device, D3D12_FEATURE_D3D12_OPTIONS17);
  members["D3D12_FEATURE_D3D12_OPTIONS18"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS18>(device, D3D12_FEATURE_D3D12_OPTIONS18);
  members["D3D12_FEATURE_D3D12_OPTIONS19"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS19>(device, D3D12_FEATURE_D3D12_OPTIONS19);
  members["D3D12_FEATURE_D3D12_OPTIONS20"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS20>(device, D3D12_FEATURE_D3D12_OPTIONS20);
  members["D3D12_FEATURE_D3D12_OPTIONS21"] =
      query<D3D12_FEATURE_DATA_D3D12_OPTIONS21>(device, D3D12_FEATURE_D3D12_OPTIONS21);
  members["D3D12_FEATURE_EXISTING_HEAPS"] =
      query<D3D12_FEATURE_DATA_EXISTING_HEAPS>(device, D3D12_FEATURE_EXISTING_HEAPS);
  members["D3D12_FEATURE_GPU_VIRTUAL_ADDRESS_SUPPORT"] =
      query<D3D12_FEATURE_DATA_GPU_VIRTUAL_ADDRESS_SUPPORT>(device, D3D12_FEATURE_GPU_VIRTUAL_ADDRESS_SUPPORT);
  members["D3D12_FEATURE_HARDWARE_COPY"] = query<D3D12_FEATURE_DATA_HARDWARE_COPY>(device, D3D12_FEATURE_HARDWARE_COPY);
  members["D3D12_FEATURE_PREDICATION"] = query<D3D12_FEATURE_DATA_PREDICATION>(device, D3D12_FEATURE_PREDICATION);
  members["D3D12_FEATURE_SHADER_CACHE"] = query<D3D12_FEATURE_DATA_SHADER_CACHE>(device, D3D12_FEATURE_SHADER_CACHE);
  // A zeroed structure asks about node 0, as it does for ARCHITECTURE1 above; on an adapter with
  // several nodes, the others are not reported.
  members["D3D12_FEATURE_SERIALIZATION"] = query<D3D12_FEATURE_DATA_SERIALIZATION>(device, D3D12_FEATURE_SERIALIZATION);
  D3D12_FEATURE_DATA_ROOT_SIGNATURE root_signature{};
  // Needed as an input: it names the highest version the caller knows, and the device answers with
  // that or a lower one. Left at zero, it would name no valid version.
  root_signature.HighestVersion = D3D_ROOT_SIGNATURE_VERSION_1_2;
  members["D3D12_FEATURE_ROOT_SIGNATURE"] = query(device, D3D12_FEATURE_ROOT_SIGNATURE, root_signature);
  D3D12_FEATURE_DATA_FEATURE_LEVELS levels{};
  // Count and pointer describe the same array, so changing the list above needs no edit here.
  levels.NumFeatureLevels = static_cast<UINT>(kReportedLevels.size());
  levels.pFeatureLevelsRequested = kReportedLevels.data();
  // The lowest level in the list, and what the report shows should the call leave this field
  // untouched.
  levels.MaxSupportedFeatureLevel = D3D_FEATURE_LEVEL_9_1;
  members["D3D12_FEATURE_FEATURE_LEVELS"] = query(device, D3D12_FEATURE_FEATURE_LEVELS, levels);
  // Asks about each model separately, since a query answers with no more than the model it was
  // given. On a device whose highest model is 6.5, the entry for 6_4 reads 100 (0x64), the one for
  // 6_5 reads 101 (0x65), and an answered query for 6_6 also reads 101.
  for (const auto& [name, model] : kShaderModels) {
    D3D12_FEATURE_DATA_SHADER_MODEL shader_model{};
    // Converted from a number, so the table also works for models that the Direct3D header in use
    // has no enumerator for.
    shader_model.HighestShaderModel = static_cast<D3D_SHADER_MODEL>(model);
    members[std::string(name)] = query(device, D3D12_FEATURE_SHADER_MODEL, shader_model);
  }
  // An ordered object keeps the order of insertion, so filling it from the sorted map fixes the
  // key order. Capitals sort before small letters and digits before the underscore: the D3D12_
  // entries come first, then D3D_SHADER_MODEL_, then `capabilities` and `driver_info`.
  nlohmann::ordered_json report = nlohmann::ordered_json::object();
  // Moves each value out, which leaves `members` with its keys but emptied values; it is not read
  // again.
  for (auto& [key, value] : members) report[key] = std::move(value);
  // The first part is a file name made from the device name as the driver gives it. `dump()`
  // without an indent puts the whole report on one line, and it throws if a string is not valid
  // UTF-8.
  return {driver_info.device_name + "-dx-info.json", report.dump()};
}

}  // namespace tavik_render_backend_dx12
