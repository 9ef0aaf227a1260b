#include "h264_parameters.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

StdVideoH264ProfileIdc to_std_profile_idc(std::uint8_t profile_idc) {
  switch (profile_idc) {
    case 66: return STD_VIDEO_H264_PROFILE_IDC_BASELINE;
    case 77: return STD_VIDEO_H264_PROFILE_IDC_MAIN;
    default: return STD_VIDEO_H264_PROFILE_IDC_HIGH;
  }
}

StdVideoH264LevelIdc to_std_level_idc(std::uint8_t level_idc) {
  switch (level_idc) {
    case 10: return STD_VIDEO_H264_LEVEL_IDC_1_0;
    case 11: return STD_VIDEO_H264_LEVEL_IDC_1_1;
    case 12: return STD_VIDEO_H264_LEVEL_IDC_1_2;
    case 13: return STD_VIDEO_H264_LEVEL_IDC_1_3;
    case 20: return STD_VIDEO_H264_LEVEL_IDC_2_0;
    case 21: return STD_VIDEO_H264_LEVEL_IDC_2_1;
    case 22: return STD_VIDEO_H264_LEVEL_IDC_2_2;
    case 30: return STD_VIDEO_H264_LEVEL_IDC_3_0;
    case 31: return STD_VIDEO_H264_LEVEL_IDC_3_1;
    case 32: return STD_VIDEO_H264_LEVEL_IDC_3_2;
    case 40: return STD_VIDEO_H264_LEVEL_IDC_4_0;
    case 41: return STD_VIDEO_H264_LEVEL_IDC_4_1;
    case 42: return STD_VIDEO_H264_LEVEL_IDC_4_2;
    case 50: return STD_VIDEO_H264_LEVEL_IDC_5_0;
    case 51: return STD_VIDEO_H264_LEVEL_IDC_5_1;
    case 52: return STD_VIDEO_H264_LEVEL_IDC_5_2;
    case 60: return STD_VIDEO_H264_LEVEL_IDC_6_0;
    case 61: return STD_VIDEO_H264_LEVEL_IDC_6_1;
    default: return STD_VIDEO_H264_LEVEL_IDC_6_2;
  }
}

namespace {

// The bitstream carries constraint_set0 in the byte's top bit.
std::uint32_t constraint_bit(std::uint8_t flags, int set) { return (flags >> (7 - set)) & 1U; }

StdVideoH264ChromaFormatIdc to_std_chroma_format(std::uint32_t idc) {
  return idc <= 3 ? static_cast<StdVideoH264ChromaFormatIdc>(idc) : STD_VIDEO_H264_CHROMA_FORMAT_IDC_420;
}

StdVideoH264PocType to_std_poc_type(std::uint32_t type) {
  return type <= 2 ? static_cast<StdVideoH264PocType>(type) : STD_VIDEO_H264_POC_TYPE_0;
}

StdVideoH264WeightedBipredIdc to_std_weighted_bipred(std::uint8_t idc) {
  return idc <= 2 ? static_cast<StdVideoH264WeightedBipredIdc>(idc) : STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_DEFAULT;
}

// Two's-complement narrowing: the standard stores these syntax elements in 8 bits.
std::int8_t low_byte(std::int32_t value) { return static_cast<std::int8_t>(static_cast<std::uint8_t>(value & 0xFF)); }

}  // namespace

H264SequenceParameterSet::H264SequenceParameterSet(const api::H264Sps& sps)
    : offset_for_ref_frame(sps.offset_for_ref_frame) {
  StdVideoH264SpsFlags flags{};
  flags.constraint_set0_flag = constraint_bit(sps.constraint_set_flags, 0);
  flags.constraint_set1_flag = constraint_bit(sps.constraint_set_flags, 1);
  flags.constraint_set2_flag = constraint_bit(sps.constraint_set_flags, 2);
  flags.constraint_set3_flag = constraint_bit(sps.constraint_set_flags, 3);
  flags.constraint_set4_flag = constraint_bit(sps.constraint_set_flags, 4);
  flags.constraint_set5_flag = constraint_bit(sps.constraint_set_flags, 5);
  flags.direct_8x8_inference_flag = sps.direct_8x8_inference_flag;
  flags.mb_adaptive_frame_field_flag = sps.mb_adaptive_frame_field_flag;
  flags.frame_mbs_only_flag = sps.frame_mbs_only_flag;
  flags.delta_pic_order_always_zero_flag = sps.delta_pic_order_always_zero_flag;
  flags.separate_colour_plane_flag = sps.separate_colour_plane_flag;
  flags.gaps_in_frame_num_value_allowed_flag = sps.gaps_in_frame_num_value_allowed_flag;
  flags.frame_cropping_flag = sps.frame_cropping_flag;

  std.flags = flags;
  std.profile_idc = to_std_profile_idc(sps.profile_idc);
  std.level_idc = to_std_level_idc(sps.level_idc);
  std.chroma_format_idc = to_std_chroma_format(sps.chroma_format_idc);
  std.seq_parameter_set_id = static_cast<std::uint8_t>(sps.seq_parameter_set_id);
  std.bit_depth_luma_minus8 = static_cast<std::uint8_t>(sps.bit_depth_luma_minus8);
  std.bit_depth_chroma_minus8 = static_cast<std::uint8_t>(sps.bit_depth_chroma_minus8);
  std.log2_max_frame_num_minus4 = static_cast<std::uint8_t>(sps.log2_max_frame_num_minus4);
  std.pic_order_cnt_type = to_std_poc_type(sps.pic_order_cnt_type);
  std.offset_for_non_ref_pic = sps.offset_for_non_ref_pic;
  std.offset_for_top_to_bottom_field = sps.offset_for_top_to_bottom_field;
  std.log2_max_pic_order_cnt_lsb_minus4 = static_cast<std::uint8_t>(sps.log2_max_pic_order_cnt_lsb_minus4);
  std.num_ref_frames_in_pic_order_cnt_cycle = static_cast<std::uint8_t>(offset_for_ref_frame.size());
  std.max_num_ref_frames = static_cast<std::uint8_t>(sps.max_num_ref_frames);
  std.pic_width_in_mbs_minus1 = sps.pic_width_in_mbs_minus1;
  std.pic_height_in_map_units_minus1 = sps.pic_height_in_map_units_minus1;
  std.frame_crop_left_offset = sps.frame_crop_left_offset;
  std.frame_crop_right_offset = sps.frame_crop_right_offset;
  std.frame_crop_top_offset = sps.frame_crop_top_offset;
  std.frame_crop_bottom_offset = sps.frame_crop_bottom_offset;
  std.pOffsetForRefFrame = offset_for_ref_frame.empty() ? nullptr : offset_for_ref_frame.data();
  std.pScalingLists = nullptr;
  std.pSequenceParameterSetVui = nullptr;
}

StdVideoH264PictureParameterSet to_std_pps(const api::H264Pps& pps) {
  StdVideoH264PictureParameterSet out{};
  out.flags.transform_8x8_mode_flag = pps.transform_8x8_mode_flag;
  out.flags.redundant_pic_cnt_present_flag = pps.redundant_pic_cnt_present_flag;
  out.flags.constrained_intra_pred_flag = pps.constrained_intra_pred_flag;
  out.flags.deblocking_filter_control_present_flag = pps.deblocking_filter_control_present_flag;
  out.flags.weighted_pred_flag = pps.weighted_pred_flag;
  out.flags.bottom_field_pic_order_in_frame_present_flag = pps.bottom_field_pic_order_in_frame_present_flag;
  out.flags.entropy_coding_mode_flag = pps.entropy_coding_mode_flag;
  out.seq_parameter_set_id = static_cast<std::uint8_t>(pps.seq_parameter_set_id);
  out.pic_parameter_set_id = static_cast<std::uint8_t>(pps.pic_parameter_set_id);
  out.num_ref_idx_l0_default_active_minus1 = static_cast<std::uint8_t>(pps.num_ref_idx_l0_default_active_minus1);
  out.num_ref_idx_l1_default_active_minus1 = static_cast<std::uint8_t>(pps.num_ref_idx_l1_default_active_minus1);
  out.weighted_bipred_idc = to_std_weighted_bipred(pps.weighted_bipred_idc);
  out.pic_init_qp_minus26 = low_byte(pps.pic_init_qp_minus26);
  out.pic_init_qs_minus26 = low_byte(pps.pic_init_qs_minus26);
  out.chroma_qp_index_offset = low_byte(pps.chroma_qp_index_offset);
  out.second_chroma_qp_index_offset = low_byte(pps.second_chroma_qp_index_offset);
  out.pScalingLists = nullptr;
  return out;
}

// IdrPicFlag must be set for IDR pictures: decoders use it to flush their
// reference state, and leaving it clear makes an IDR decode against stale
// references.
StdVideoDecodeH264PictureInfo to_std_picture_info(const api::H264PictureInfo& info) {
  StdVideoDecodeH264PictureInfo out{};
  out.flags.field_pic_flag = info.field_pic_flag;
  out.flags.is_intra = info.is_idr;
  out.flags.IdrPicFlag = info.is_idr;
  out.flags.bottom_field_flag = info.bottom_field_flag;
  out.flags.is_reference = info.is_reference;
  out.seq_parameter_set_id = info.seq_parameter_set_id;
  out.pic_parameter_set_id = info.pic_parameter_set_id;
  out.frame_num = info.frame_num;
  out.idr_pic_id = info.idr_pic_id;
  out.PicOrderCnt[0] = info.pic_order_cnt[0];
  out.PicOrderCnt[1] = info.pic_order_cnt[1];
  return out;
}

// A field reference must say which fields it holds, or the decoder predicts
// from a field that was never decoded.
StdVideoDecodeH264ReferenceInfo to_std_reference_info(const api::H264ReferenceInfo& info) {
  StdVideoDecodeH264ReferenceInfo out{};
  out.flags.top_field_flag = info.top_field_used;
  out.flags.bottom_field_flag = info.bottom_field_used;
  out.flags.used_for_long_term_reference = info.long_term;
  out.FrameNum = info.frame_num;
  out.PicOrderCnt[0] = info.pic_order_cnt[0];
  out.PicOrderCnt[1] = info.pic_order_cnt[1];
  return out;
}

}  // namespace tavik_render_backend_vulkan
