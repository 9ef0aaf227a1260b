#pragma once
// `VideoCommandEncoder`: records video-decode frames and session resets as
// `VideoPacket`s. Made by `VideoCommandBuffer::begin_video` and consumed by
// `VideoCommandBuffer::end_video`; both back ends skip its timestamp packets.
// Single owner.

#include <memory>
#include <string_view>

#include "tavik_render_backend_api/command_encoder.hpp"

namespace tavik_render_backend_api {

inline constexpr std::string_view kVideoCommandEncoderName = "VideoCommandEncoder";

class VideoCommandEncoder : public CommandEncoder<VideoPacket, kVideoCommandEncoderName> {
 public:
  VideoCommandEncoder() = default;

  void decode_frame(VideoDecodeFrameDesc desc) { record(video_packet::DecodeFrame{std::move(desc)}); }
  // Starts the session's decoding state afresh (Vulkan); nothing on Direct3D 12.
  void reset_session(std::shared_ptr<VideoSession> session) { record(video_packet::ResetSession{std::move(session)}); }
};

}  // namespace tavik_render_backend_api
