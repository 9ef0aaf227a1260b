#pragma once
// The H.264 decode capability of a device, as Direct3D 12 video answers it:
// 4:2:0 with 8-bit luma, decoded to NV12, asked at 1920 × 1080. A device
// without `ID3D12VideoDevice` (vkd3d has none) has no capability. Pure
// queries, from any thread.

#include <tavik_render_backend_api/video.hpp>

#include <optional>

#include "native.hpp"

namespace tavik_render_backend_dx12 {

// {1F052807-0B46-4ACC-8A89-364F793718A4}: not among the identifiers the
// headers' Linux helpers define once the core header is in.
inline constexpr GUID kIidVideoDevice = {0x1F052807, 0x0B46, 0x4ACC, {0x8A, 0x89, 0x36, 0x4F, 0x79, 0x37, 0x18, 0xA4}};
// DXVA2_ModeH264_E, {1B81BE68-A0C7-11D3-B984-00C04F2E73C5}.
inline constexpr GUID kDecodeProfileH264 = {
    0x1B81BE68, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
inline constexpr api::VideoExtent kVideoDecodeExtent{1920, 1080};
inline constexpr std::uint32_t kMaxVideoReferencePictures = 16;

enum class VideoDecodeAnswer : std::uint8_t { Supported, ProfileRefused, NoVideoDevice, Unsupported };

struct VideoDecodeProbe {
  VideoDecodeAnswer answer = VideoDecodeAnswer::Unsupported;
  std::optional<api::VideoDecodeCapabilities> capabilities;
};

// `device` is the native device, or anything answering `ID3D12VideoDevice` for it.
VideoDecodeProbe probe_video_decode(IUnknown* device, const api::VideoProfile& profile);

}  // namespace tavik_render_backend_dx12
