#pragma once
// The video-decode profile a decode texture or session is made for, and the
// capability answer of the device. Plain values. The per-frame decode records
// and the session parameter sets (sequence and picture parameter sets) are
// declared beside the video encoder; here they are only named.

#include <cstdint>

namespace tavik_render_backend_api {

enum class VideoCodec : std::uint8_t { H264 };
enum class VideoChroma : std::uint8_t { Monochrome, Yuv420, Yuv422, Yuv444 };
enum class H264Profile : std::uint8_t { ConstrainedBaseline, Baseline, Main, High };

struct VideoProfile {
  VideoCodec codec = VideoCodec::H264;
  std::uint8_t luma_bit_depth = 8;
  std::uint8_t chroma_bit_depth = 8;
  VideoChroma chroma = VideoChroma::Yuv420;
  H264Profile codec_profile = H264Profile::Main;  // the profile of the codec (only H.264 exists)

  friend constexpr bool operator==(const VideoProfile&, const VideoProfile&) = default;
};

struct VideoExtent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend constexpr bool operator==(const VideoExtent&, const VideoExtent&) = default;
};

// What the device can decode for a profile.
struct VideoDecodeCapabilities {
  VideoExtent max_coded_extent;
  std::uint32_t max_reference_pictures = 0;
  std::uint32_t max_active_references = 0;
};

// Declared with the video-decode records.
struct VideoCreateDesc;
struct VideoSessionParameters;

}  // namespace tavik_render_backend_api
