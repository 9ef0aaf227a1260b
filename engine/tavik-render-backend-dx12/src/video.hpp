#pragma once
// H.264 decoding through Direct3D 12 video: the decode capability of a device
// (4:2:0 with 8-bit luma, decoded to NV12, asked at 1920 × 1080) and the video
// session (decoder, decoder heap and the stored sequence and picture parameter
// sets). A device without `ID3D12VideoDevice` (vkd3d has none) has neither.
//
// Thread safety: the probes are pure. A session's parameter sets sit behind
// their own locks, taken SPS first, then PPS, so one thread may record
// decodes while another adds sets; the decoder and heap are used by the
// recording thread only.

#include <tavik_render_backend_api/video.hpp>
#include <tavik_render_backend_api/video_decode_records.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "native.hpp"

// After the prelude (native.hpp), so the video interfaces take its calling convention.
#include <directx/d3d12video.h>

namespace tavik_render_backend_dx12 {

inline constexpr std::string_view kVideoLogTarget = "tavik_render_backend_dx12::video";

// Identifiers the headers' Linux helpers do not define once the core header is in.
// {1F052807-0B46-4ACC-8A89-364F793718A4}
inline constexpr GUID kIidVideoDevice = {0x1F052807, 0x0B46, 0x4ACC, {0x8A, 0x89, 0x36, 0x4F, 0x79, 0x37, 0x18, 0xA4}};
// {C59B6BDC-7720-4074-A136-17A156037470}
inline constexpr GUID kIidVideoDecoder = {0xC59B6BDC, 0x7720, 0x4074, {0xA1, 0x36, 0x17, 0xA1, 0x56, 0x03, 0x74, 0x70}};
// {0946B7C9-EBF6-4047-BB73-8683E27DBB1F}
inline constexpr GUID kIidVideoDecoderHeap = {
    0x0946B7C9, 0xEBF6, 0x4047, {0xBB, 0x73, 0x86, 0x83, 0xE2, 0x7D, 0xBB, 0x1F}};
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

class VideoSession final : public api::VideoSession {
 public:
  VideoSession(api::VideoCreateDesc desc, ComPtr<ID3D12VideoDecoder> decoder, ComPtr<ID3D12VideoDecoderHeap> heap);

  std::string debug_text() const override;
  const api::VideoCreateDesc& desc() const override { return desc_; }
  // Stores every set under the low byte of its id; a later set with that key replaces an earlier one.
  void update_parameters(const api::VideoSessionParameters& parameters) override;

  std::optional<api::H264Sps> sps(std::uint8_t key) const;
  std::optional<api::H264Pps> pps(std::uint8_t key) const;
  ID3D12VideoDecoder* decoder() const { return decoder_.get(); }
  ID3D12VideoDecoderHeap* heap() const { return heap_.get(); }

 private:
  api::VideoCreateDesc desc_;
  ComPtr<ID3D12VideoDecoder> decoder_;
  ComPtr<ID3D12VideoDecoderHeap> heap_;
  mutable std::mutex sps_mutex_;
  std::map<std::uint8_t, api::H264Sps> sps_;
  mutable std::mutex pps_mutex_;
  std::map<std::uint8_t, api::H264Pps> pps_;
};

// A session for `desc` on `device` (as for `probe_video_decode`), or none: for
// a profile other than 4:2:0 8-bit, without a video device, or when the
// decoder or its heap cannot be made (logged under kVideoLogTarget).
std::unique_ptr<VideoSession> create_video_session(IUnknown* device, const api::VideoCreateDesc& desc);

}  // namespace tavik_render_backend_dx12
