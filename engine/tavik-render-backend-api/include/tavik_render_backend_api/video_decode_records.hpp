#pragma once
// The records of H.264 video decoding: the per-frame description a video
// encoder records (picture information, output, reference slots), and the
// sequence and picture parameter sets a video session is created or updated
// with. Plain values; copying clones the references. Syntax-element names are
// those of the H.264 standard.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_render_backend_api/video.hpp"

namespace tavik_render_backend_api {

struct H264PictureInfo {
  std::uint8_t seq_parameter_set_id = 0;
  std::uint8_t pic_parameter_set_id = 0;
  std::uint16_t frame_num = 0;
  std::uint16_t idr_pic_id = 0;
  std::array<std::int32_t, 2> pic_order_cnt{};  // top and bottom field order counts
  bool is_idr = false;
  bool is_reference = false;
  bool field_pic_flag = false;
  bool bottom_field_flag = false;
  friend constexpr bool operator==(const H264PictureInfo&, const H264PictureInfo&) = default;
};

struct H264ReferenceInfo {
  std::uint16_t frame_num = 0;
  std::array<std::int32_t, 2> pic_order_cnt{};
  bool long_term = false;
  bool top_field_used = false;
  bool bottom_field_used = false;
  friend constexpr bool operator==(const H264ReferenceInfo&, const H264ReferenceInfo&) = default;
};

// One alternative per codec; H.264 is the only one.
using VideoPictureParams = std::variant<H264PictureInfo>;
using VideoReferenceInfo = std::variant<H264ReferenceInfo>;

struct VideoReferenceSlot {
  std::uint8_t slot_index = 0;
  std::shared_ptr<Texture> texture;
  VideoReferenceInfo reference_info;
};

// The decoded picture goes into the texture of the frame's setup reference.
struct CoincidentOutput {};
// The decoded picture goes into a texture of its own.
struct DistinctOutput {
  std::shared_ptr<Texture> texture;
};
using VideoDecodeOutput = std::variant<CoincidentOutput, DistinctOutput>;

struct VideoDecodeFrameDesc {
  std::shared_ptr<VideoSession> session;
  std::shared_ptr<Buffer> bitstream;  // the compressed frame
  std::uint64_t bitstream_offset = 0;
  std::uint64_t bitstream_size = 0;
  std::vector<std::uint32_t> slice_offsets;  // of the slices within the bitstream
  VideoPictureParams picture_params;
  VideoDecodeOutput output;
  std::uint8_t output_slot = 0;  // reference slot of the decoded picture
  // The slot that receives the decoded picture for later frames; a coincident
  // output requires one.
  std::optional<VideoReferenceSlot> setup_reference;
  std::vector<VideoReferenceSlot> reference_slots;  // the pictures the frame predicts from
};

struct H264Sps {
  std::uint8_t profile_idc = 0;
  std::uint8_t constraint_set_flags = 0;
  std::uint8_t level_idc = 0;
  std::uint32_t seq_parameter_set_id = 0;
  std::uint32_t chroma_format_idc = 0;
  bool separate_colour_plane_flag = false;
  std::uint32_t bit_depth_luma_minus8 = 0;
  std::uint32_t bit_depth_chroma_minus8 = 0;
  std::uint32_t log2_max_frame_num_minus4 = 0;
  std::uint32_t pic_order_cnt_type = 0;
  std::uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  bool delta_pic_order_always_zero_flag = false;
  std::int32_t offset_for_non_ref_pic = 0;
  std::int32_t offset_for_top_to_bottom_field = 0;
  std::vector<std::int32_t> offset_for_ref_frame;
  std::uint32_t max_num_ref_frames = 0;
  bool gaps_in_frame_num_value_allowed_flag = false;
  bool video_full_range_flag = false;
  std::uint8_t matrix_coefficients = 0;
  std::uint32_t pic_width_in_mbs_minus1 = 0;
  std::uint32_t pic_height_in_map_units_minus1 = 0;
  bool frame_mbs_only_flag = false;
  bool mb_adaptive_frame_field_flag = false;
  bool direct_8x8_inference_flag = false;
  bool frame_cropping_flag = false;
  std::uint32_t frame_crop_left_offset = 0;
  std::uint32_t frame_crop_right_offset = 0;
  std::uint32_t frame_crop_top_offset = 0;
  std::uint32_t frame_crop_bottom_offset = 0;
  friend bool operator==(const H264Sps&, const H264Sps&) = default;
};

struct H264Pps {
  std::uint32_t pic_parameter_set_id = 0;
  std::uint32_t seq_parameter_set_id = 0;
  bool entropy_coding_mode_flag = false;
  bool bottom_field_pic_order_in_frame_present_flag = false;
  std::uint32_t num_slice_groups_minus1 = 0;
  std::uint32_t num_ref_idx_l0_default_active_minus1 = 0;
  std::uint32_t num_ref_idx_l1_default_active_minus1 = 0;
  bool weighted_pred_flag = false;
  std::uint8_t weighted_bipred_idc = 0;
  std::int32_t pic_init_qp_minus26 = 0;
  std::int32_t pic_init_qs_minus26 = 0;
  std::int32_t chroma_qp_index_offset = 0;
  bool deblocking_filter_control_present_flag = false;
  bool constrained_intra_pred_flag = false;
  bool redundant_pic_cnt_present_flag = false;
  bool transform_8x8_mode_flag = false;
  std::int32_t second_chroma_qp_index_offset = 0;
  friend constexpr bool operator==(const H264Pps&, const H264Pps&) = default;
};

struct H264SessionParameters {
  std::vector<H264Sps> sps;
  std::vector<H264Pps> pps;
  friend bool operator==(const H264SessionParameters&, const H264SessionParameters&) = default;
};

struct VideoSessionParameters : std::variant<H264SessionParameters> {
  using std::variant<H264SessionParameters>::variant;
};

struct VideoCreateDesc {
  VideoProfile profile;
  VideoExtent max_coded_extent;
  std::uint32_t max_reference_pictures = 0;
  std::uint32_t max_active_references = 0;
  VideoSessionParameters parameter_sets;
};

// Field-by-field debug texts for logs ("H264Pps { pic_parameter_set_id: 0, ... }";
// a union shows its variant: "H264(H264PictureInfo { ... })", "Coincident").
std::string debug_text(const H264PictureInfo& info);
std::string debug_text(const H264ReferenceInfo& info);
std::string debug_text(const VideoPictureParams& params);
std::string debug_text(const VideoReferenceInfo& info);
std::string debug_text(const VideoReferenceSlot& slot);
std::string debug_text(const VideoDecodeOutput& output);
std::string debug_text(const VideoDecodeFrameDesc& desc);
std::string debug_text(const H264Sps& sps);
std::string debug_text(const H264Pps& pps);
std::string debug_text(const VideoSessionParameters& parameters);
std::string debug_text(const VideoProfile& profile);
std::string debug_text(const VideoCreateDesc& desc);

}  // namespace tavik_render_backend_api
