#include "video.hpp"

// After the prelude (native.hpp), so the video interfaces take its calling convention.
#include <directx/d3d12video.h>

namespace tavik_render_backend_dx12 {

VideoDecodeProbe probe_video_decode(IUnknown* device, const api::VideoProfile& profile) {
  if (profile.chroma != api::VideoChroma::Yuv420 || profile.luma_bit_depth != 8) {
    return {VideoDecodeAnswer::ProfileRefused, std::nullopt};
  }
  ComPtr<ID3D12VideoDevice> video;
  if (FAILED(device->QueryInterface(kIidVideoDevice, video.put())) || !video) {
    return {VideoDecodeAnswer::NoVideoDevice, std::nullopt};
  }
  D3D12_FEATURE_DATA_VIDEO_DECODE_SUPPORT support{};
  support.NodeIndex = 0;
  support.Configuration = {kDecodeProfileH264, D3D12_BITSTREAM_ENCRYPTION_TYPE_NONE,
                           D3D12_VIDEO_FRAME_CODED_INTERLACE_TYPE_NONE};
  support.Width = kVideoDecodeExtent.width;
  support.Height = kVideoDecodeExtent.height;
  support.DecodeFormat = DXGI_FORMAT_NV12;
  if (FAILED(video->CheckFeatureSupport(D3D12_FEATURE_VIDEO_DECODE_SUPPORT, &support, sizeof support)) ||
      (support.SupportFlags & D3D12_VIDEO_DECODE_SUPPORT_FLAG_SUPPORTED) == 0) {
    return {VideoDecodeAnswer::Unsupported, std::nullopt};
  }
  return {VideoDecodeAnswer::Supported,
          api::VideoDecodeCapabilities{
              {support.Width, support.Height}, kMaxVideoReferencePictures, kMaxVideoReferencePictures}};
}

}  // namespace tavik_render_backend_dx12
