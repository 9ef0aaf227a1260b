/*
 * Answers whether a device can decode 4:2:0 8-bit H.264 and builds the session that holds the
 * decoder, its heap and the stored parameter sets. Probing and creation run the same steps, first
 * the profile check and then the query for the video device, but creation does not call the probe.
 * A new session fills its parameter maps from its description; later updates go through the same
 * method, and readers get copies by key.
 */
#include "video.hpp"

#include <tavik_foundation/log.hpp>

namespace tavik_render_backend_dx12 {
namespace {

// Shared by the support query, the decoder and the heap, because Direct3D 12 needs a heap to match
// the configuration of the decoder it is used with.
constexpr D3D12_VIDEO_DECODE_CONFIGURATION kH264Configuration{kDecodeProfileH264, D3D12_BITSTREAM_ENCRYPTION_TYPE_NONE,
                                                              D3D12_VIDEO_FRAME_CODED_INTERLACE_TYPE_NONE};

bool decodable(const api::VideoProfile& profile) {
  return profile.chroma == api::VideoChroma::Yuv420 && profile.luma_bit_depth == 8;
}

// `device` must not be null, since it is dereferenced at once. The reference that QueryInterface
// adds belongs to the returned pointer, which is empty when the interface is missing.
ComPtr<ID3D12VideoDevice> video_device(IUnknown* device) {
  ComPtr<ID3D12VideoDevice> video;
  if (FAILED(device->QueryInterface(kIidVideoDevice, video.put()))) return {};
  return video;
}

}  // namespace

VideoDecodeProbe probe_video_decode(IUnknown* device, const api::VideoProfile& profile) {
  // Checked before the device is touched, so an unsuitable profile gives ProfileRefused even on a
  // device without video support.
  if (!decodable(profile)) return {VideoDecodeAnswer::ProfileRefused, std::nullopt};
  const ComPtr<ID3D12VideoDevice> video = video_device(device);
  if (!video) return {VideoDecodeAnswer::NoVideoDevice, std::nullopt};
  D3D12_FEATURE_DATA_VIDEO_DECODE_SUPPORT support{};
  support.NodeIndex = 0;
  support.Configuration = kH264Configuration;
  support.Width = kVideoDecodeExtent.width;
  support.Height = kVideoDecodeExtent.height;
  support.DecodeFormat = DXGI_FORMAT_NV12;
  // The call can succeed for a configuration the device cannot decode, so the support flag has to
  // be tested as well.
  if (FAILED(video->CheckFeatureSupport(D3D12_FEATURE_VIDEO_DECODE_SUPPORT, &support, sizeof support)) ||
      (support.SupportFlags & D3D12_VIDEO_DECODE_SUPPORT_FLAG_SUPPORTED) == 0) {
    return {VideoDecodeAnswer::Unsupported, std::nullopt};
  }
  return {VideoDecodeAnswer::Supported,
          api::VideoDecodeCapabilities{
              {support.Width, support.Height}, kMaxVideoReferencePictures, kMaxVideoReferencePictures}};
}

VideoSession::VideoSession(api::VideoCreateDesc desc, ComPtr<ID3D12VideoDecoder> decoder,
                           ComPtr<ID3D12VideoDecoderHeap> heap)
    : desc_(std::move(desc)), decoder_(std::move(decoder)), heap_(std::move(heap)) {
  // Reads `desc_` and not `desc`, which has been moved from by now.
  update_parameters(desc_.parameter_sets);
}

std::string VideoSession::debug_text() const {
  const std::lock_guard sps_lock(sps_mutex_);
  const std::lock_guard pps_lock(pps_mutex_);
  return fmt::format("VideoSession {{ desc: {}, decoder: {}, heap: {}, sps: {}, pps: {} }}", api::debug_text(desc_),
                     static_cast<const void*>(decoder_.get()), static_cast<const void*>(heap_.get()), sps_.size(),
                     pps_.size());
}

void VideoSession::update_parameters(const api::VideoSessionParameters& parameters) {
  const auto& h264 = std::get<api::H264SessionParameters>(parameters);
  // Both locks are held over both loops, so `debug_text` cannot count the maps halfway through an
  // update. Taking them in another order here or there could deadlock.
  const std::lock_guard sps_lock(sps_mutex_);
  const std::lock_guard pps_lock(pps_mutex_);
  for (const api::H264Sps& sps : h264.sps)
    sps_.insert_or_assign(static_cast<std::uint8_t>(sps.seq_parameter_set_id), sps);
  for (const api::H264Pps& pps : h264.pps)
    pps_.insert_or_assign(static_cast<std::uint8_t>(pps.pic_parameter_set_id), pps);
}

// Returns a copy, which stays valid when a later update replaces the stored set.
std::optional<api::H264Sps> VideoSession::sps(std::uint8_t key) const {
  const std::lock_guard lock(sps_mutex_);
  const auto found = sps_.find(key);
  return found == sps_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<api::H264Pps> VideoSession::pps(std::uint8_t key) const {
  const std::lock_guard lock(pps_mutex_);
  const auto found = pps_.find(key);
  return found == pps_.end() ? std::nullopt : std::optional(found->second);
}

std::unique_ptr<VideoSession> create_video_session(IUnknown* device, const api::VideoCreateDesc& desc) {
  if (!decodable(desc.profile)) return nullptr;
  const ComPtr<ID3D12VideoDevice> video = video_device(device);
  if (!video) return nullptr;
  D3D12_VIDEO_DECODER_DESC decoder_desc{};
  decoder_desc.NodeMask = 0;
  decoder_desc.Configuration = kH264Configuration;
  ComPtr<ID3D12VideoDecoder> decoder;
  // A success code without an object also counts as failure, so the session made below has a
  // decoder.
  if (const HRESULT result = video->CreateVideoDecoder(&decoder_desc, kIidVideoDecoder, decoder.put());
      FAILED(result) || !decoder) {
    TAVIK_ERROR(kVideoLogTarget, "CreateVideoDecoder failed: {}", hresult_text(result));
    return nullptr;
  }
  D3D12_VIDEO_DECODER_HEAP_DESC heap_desc{};
  heap_desc.NodeMask = 0;
  heap_desc.Configuration = kH264Configuration;
  heap_desc.DecodeWidth = desc.max_coded_extent.width;
  heap_desc.DecodeHeight = desc.max_coded_extent.height;
  heap_desc.Format = DXGI_FORMAT_NV12;
  // Zero rates leave the frame rate and bit rate unstated; the denominator of 1 keeps the fraction
  // valid.
  heap_desc.FrameRate = {0, 1};
  heap_desc.BitRate = 0;
  heap_desc.MaxDecodePictureBufferCount = desc.max_reference_pictures;
  ComPtr<ID3D12VideoDecoderHeap> heap;
  if (const HRESULT result = video->CreateVideoDecoderHeap(&heap_desc, kIidVideoDecoderHeap, heap.put());
      FAILED(result) || !heap) {
    TAVIK_ERROR(kVideoLogTarget, "CreateVideoDecoderHeap failed: {}", hresult_text(result));
    return nullptr;
  }
  return std::make_unique<VideoSession>(desc, std::move(decoder), std::move(heap));
}

}  // namespace tavik_render_backend_dx12
