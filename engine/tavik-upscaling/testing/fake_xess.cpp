// A stand-in for the XeSS runtime: every entry point the loader resolves, each
// answering success; `xessGetVersion` reports 1.3.2. Built once complete and
// once without `xessVKExecute`.
#include <cstdint>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#define FAKE_ENTRY(name) \
  FAKE_EXPORT std::int32_t name() { return 0; }

struct FakeVersion {
  std::uint16_t major, minor, patch, reserved;
};
FAKE_EXPORT std::int32_t xessGetVersion(FakeVersion* version) {
  *version = {1, 3, 2, 0};
  return 0;
}
FAKE_ENTRY(xessGetIntelXeFXVersion)
FAKE_ENTRY(xessGetProperties)
FAKE_ENTRY(xessGetInputResolution)
FAKE_ENTRY(xessGetOptimalInputResolution)
FAKE_ENTRY(xessGetJitterScale)
FAKE_ENTRY(xessGetVelocityScale)
FAKE_ENTRY(xessDestroyContext)
FAKE_ENTRY(xessSetJitterScale)
FAKE_ENTRY(xessSetVelocityScale)
FAKE_ENTRY(xessSetExposureMultiplier)
FAKE_ENTRY(xessGetExposureMultiplier)
FAKE_ENTRY(xessSetMaxResponsiveMaskValue)
FAKE_ENTRY(xessGetMaxResponsiveMaskValue)
FAKE_ENTRY(xessSetLoggingCallback)
FAKE_ENTRY(xessIsOptimalDriver)
FAKE_ENTRY(xessForceLegacyScaleFactors)
FAKE_ENTRY(xessGetPipelineBuildStatus)
FAKE_ENTRY(xessSelectNetworkModel)
FAKE_ENTRY(xessStartDump)
FAKE_ENTRY(xessGetProfilingData)
FAKE_ENTRY(xessVKGetRequiredInstanceExtensions)
FAKE_ENTRY(xessVKGetRequiredDeviceExtensions)
FAKE_ENTRY(xessVKGetRequiredDeviceFeatures)
FAKE_ENTRY(xessVKCreateContext)
FAKE_ENTRY(xessVKBuildPipelines)
FAKE_ENTRY(xessVKInit)
FAKE_ENTRY(xessVKGetInitParams)
#ifndef FAKE_XESS_WITHOUT_VK_EXECUTE
FAKE_ENTRY(xessVKExecute)
#endif
FAKE_ENTRY(xessVKGetResourcesToDump)
FAKE_ENTRY(xessD3D12GetResourcesToDump)
FAKE_ENTRY(xessD3D12GetProfilingData)
FAKE_ENTRY(xessD3D12CreateContext)
FAKE_ENTRY(xessD3D12BuildPipelines)
FAKE_ENTRY(xessD3D12Init)
FAKE_ENTRY(xessD3D12GetInitParams)
FAKE_ENTRY(xessD3D12Execute)
