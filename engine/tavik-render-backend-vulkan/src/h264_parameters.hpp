#pragma once
// Conversions of the engine's H.264 records (sequence and picture parameter
// sets, per-picture and per-reference information) into the Vulkan video
// standard structures. Video sessions use the parameter-set conversions when
// they create session parameters; decode recording uses the picture and
// reference conversions. Pure functions, safe from any thread.

#include <tavik_render_backend_api/video_decode_records.hpp>

#include <vk_video/vulkan_video_codec_h264std.h>
#include <vk_video/vulkan_video_codec_h264std_decode.h>

#include <cstdint>
#include <vector>

namespace tavik_render_backend_vulkan {

// A standard SPS together with the offset list its `pOffsetForRefFrame` points
// into. Neither copyable nor movable, so that pointer cannot dangle: keep the
// record in place for as long as Vulkan structures refer to it.
struct H264SequenceParameterSet {
  explicit H264SequenceParameterSet(const tavik_render_backend_api::H264Sps& sps);
  H264SequenceParameterSet(const H264SequenceParameterSet&) = delete;
  H264SequenceParameterSet& operator=(const H264SequenceParameterSet&) = delete;

  std::vector<std::int32_t> offset_for_ref_frame;
  StdVideoH264SequenceParameterSet std{};
};

StdVideoH264ProfileIdc to_std_profile_idc(std::uint8_t profile_idc);
StdVideoH264LevelIdc to_std_level_idc(std::uint8_t level_idc);

StdVideoH264PictureParameterSet to_std_pps(const tavik_render_backend_api::H264Pps& pps);
StdVideoDecodeH264PictureInfo to_std_picture_info(const tavik_render_backend_api::H264PictureInfo& info);
StdVideoDecodeH264ReferenceInfo to_std_reference_info(const tavik_render_backend_api::H264ReferenceInfo& info);

}  // namespace tavik_render_backend_vulkan
