/*
 * Renders the video decode descriptors as text for debugging, one `debug_text` overload per
 * record. Outer records call the overloads of the records nested in them, so a whole frame or
 * session description comes out as a single string. Plain members go through `field`, while text
 * that has already been rendered, such as enum names and nested records, goes in through
 * `raw_field`. Nothing here checks whether the values make sense together; they are shown as
 * stored.
 */
#include "tavik_render_backend_api/video_decode_records.hpp"

#include "debug_struct.hpp"

namespace tavik_render_backend_api {

using detail::DebugStruct;

namespace {

// These overloads leave out a default case and put the fallback after the switch. A value outside
// the enumerators, for example from a bad cast, then still gives readable text. A new enumerator
// needs its own case, or it will print as invalid.
std::string_view name_of(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::H264: return "H264";
  }
  return "<invalid VideoCodec>";
}

std::string_view name_of(VideoChroma chroma) {
  switch (chroma) {
    case VideoChroma::Monochrome: return "Monochrome";
    case VideoChroma::Yuv420: return "Yuv420";
    case VideoChroma::Yuv422: return "Yuv422";
    case VideoChroma::Yuv444: return "Yuv444";
  }
  return "<invalid VideoChroma>";
}

std::string_view name_of(H264Profile profile) {
  switch (profile) {
    case H264Profile::ConstrainedBaseline: return "ConstrainedBaseline";
    case H264Profile::Baseline: return "Baseline";
    case H264Profile::Main: return "Main";
    case H264Profile::High: return "High";
  }
  return "<invalid H264Profile>";
}

}  // namespace

// Labels are string literals separate from the members they describe, so renaming a member means
// changing both. The order of the calls is the order of the output. `bottom_field_flag` is printed
// even when `field_pic_flag` is false, although H.264 gives it meaning only for field pictures.
std::string debug_text(const H264PictureInfo& info) {
  return DebugStruct("H264PictureInfo")
      .field("seq_parameter_set_id", info.seq_parameter_set_id)
      .field("pic_parameter_set_id", info.pic_parameter_set_id)
      .field("frame_num", info.frame_num)
      .field("idr_pic_id", info.idr_pic_id)
      .field("pic_order_cnt", info.pic_order_cnt)
      .field("is_idr", info.is_idr)
      .field("is_reference", info.is_reference)
      .field("field_pic_flag", info.field_pic_flag)
      .field("bottom_field_flag", info.bottom_field_flag)
      .finish();
}

// The two field flags are printed separately because a reference can use the top field, the bottom
// field or both.
std::string debug_text(const H264ReferenceInfo& info) {
  return DebugStruct("H264ReferenceInfo")
      .field("frame_num", info.frame_num)
      .field("pic_order_cnt", info.pic_order_cnt)
      .field("long_term", info.long_term)
      .field("top_field_used", info.top_field_used)
      .field("bottom_field_used", info.bottom_field_used)
      .finish();
}

// `std::get` throws `std::bad_variant_access` if the variant holds another alternative, so a new
// codec needs a branch here before its parameters can be printed. The "H264" prefix is fixed text
// and does not come from the variant.
std::string debug_text(const VideoPictureParams& params) {
  return fmt::format("H264({})", debug_text(std::get<H264PictureInfo>(params)));
}

std::string debug_text(const VideoReferenceInfo& info) {
  return fmt::format("H264({})", debug_text(std::get<H264ReferenceInfo>(info)));
}

std::string debug_text(const VideoReferenceSlot& slot) {
  return DebugStruct("VideoReferenceSlot")
      .field("slot_index", slot.slot_index)
      .field("texture", slot.texture)
      .raw_field("reference_info", debug_text(slot.reference_info))
      .finish();
}

std::string debug_text(const VideoDecodeOutput& output) {
  // `std::get_if` gives null instead of throwing when another alternative is held, so anything but
  // `DistinctOutput` prints as "Coincident". Only the distinct case has a texture of its own to
  // show.
  if (const auto* distinct = std::get_if<DistinctOutput>(&output)) {
    return fmt::format("Distinct({})", detail::debug_value(distinct->texture));
  }
  return "Coincident";
}

// The picture parameters and the output are variants, so their own overloads unwrap them first. If
// `picture_params` does not hold H.264 data, the exception from `std::get` leaves this function
// and no partial text is returned.
std::string debug_text(const VideoDecodeFrameDesc& desc) {
  return DebugStruct("VideoDecodeFrameDesc")
      .field("session", desc.session)
      .field("bitstream", desc.bitstream)
      .field("bitstream_offset", desc.bitstream_offset)
      .field("bitstream_size", desc.bitstream_size)
      .field("slice_offsets", desc.slice_offsets)
      .raw_field("picture_params", debug_text(desc.picture_params))
      .raw_field("output", debug_text(desc.output))
      .field("output_slot", desc.output_slot)
      .field("setup_reference", desc.setup_reference)
      .field("reference_slots", desc.reference_slots)
      .finish();
}

// Values keep their H.264 coded form, so the minus fields need adjusting when read. A progressive
// 1920x1080 4:2:0 stream shows `pic_width_in_mbs_minus1` as 119, since (119 + 1) * 16 = 1920, and
// `pic_height_in_map_units_minus1` as 67, which gives 1088 rows. A `frame_crop_bottom_offset` of 4
// then removes 8 rows, because each unit is two rows there. Likewise, `bit_depth_luma_minus8` is 0
// for 8-bit video.
std::string debug_text(const H264Sps& sps) {
  return DebugStruct("H264Sps")
      .field("profile_idc", sps.profile_idc)
      .field("constraint_set_flags", sps.constraint_set_flags)
      .field("level_idc", sps.level_idc)
      .field("seq_parameter_set_id", sps.seq_parameter_set_id)
      .field("chroma_format_idc", sps.chroma_format_idc)
      .field("separate_colour_plane_flag", sps.separate_colour_plane_flag)
      .field("bit_depth_luma_minus8", sps.bit_depth_luma_minus8)
      .field("bit_depth_chroma_minus8", sps.bit_depth_chroma_minus8)
      .field("log2_max_frame_num_minus4", sps.log2_max_frame_num_minus4)
      .field("pic_order_cnt_type", sps.pic_order_cnt_type)
      .field("log2_max_pic_order_cnt_lsb_minus4", sps.log2_max_pic_order_cnt_lsb_minus4)
      .field("delta_pic_order_always_zero_flag", sps.delta_pic_order_always_zero_flag)
      .field("offset_for_non_ref_pic", sps.offset_for_non_ref_pic)
      .field("offset_for_top_to_bottom_field", sps.offset_for_top_to_bottom_field)
      .field("offset_for_ref_frame", sps.offset_for_ref_frame)
      .field("max_num_ref_frames", sps.max_num_ref_frames)
      .field("gaps_in_frame_num_value_allowed_flag", sps.gaps_in_frame_num_value_allowed_flag)
      .field("video_full_range_flag", sps.video_full_range_flag)
      .field("matrix_coefficients", sps.matrix_coefficients)
      .field("pic_width_in_mbs_minus1", sps.pic_width_in_mbs_minus1)
      .field("pic_height_in_map_units_minus1", sps.pic_height_in_map_units_minus1)
      .field("frame_mbs_only_flag", sps.frame_mbs_only_flag)
      .field("mb_adaptive_frame_field_flag", sps.mb_adaptive_frame_field_flag)
      .field("direct_8x8_inference_flag", sps.direct_8x8_inference_flag)
      .field("frame_cropping_flag", sps.frame_cropping_flag)
      .field("frame_crop_left_offset", sps.frame_crop_left_offset)
      .field("frame_crop_right_offset", sps.frame_crop_right_offset)
      .field("frame_crop_top_offset", sps.frame_crop_top_offset)
      .field("frame_crop_bottom_offset", sps.frame_crop_bottom_offset)
      .finish();
}

// `seq_parameter_set_id` names the sequence parameter set this one depends on, so the two dumps
// can be matched by it. Offsets stay in coded form here too: a `pic_init_qp_minus26` of 0 means an
// initial QP of 26, and a `num_ref_idx_l0_default_active_minus1` of 0 means one active reference.
std::string debug_text(const H264Pps& pps) {
  return DebugStruct("H264Pps")
      .field("pic_parameter_set_id", pps.pic_parameter_set_id)
      .field("seq_parameter_set_id", pps.seq_parameter_set_id)
      .field("entropy_coding_mode_flag", pps.entropy_coding_mode_flag)
      .field("bottom_field_pic_order_in_frame_present_flag", pps.bottom_field_pic_order_in_frame_present_flag)
      .field("num_slice_groups_minus1", pps.num_slice_groups_minus1)
      .field("num_ref_idx_l0_default_active_minus1", pps.num_ref_idx_l0_default_active_minus1)
      .field("num_ref_idx_l1_default_active_minus1", pps.num_ref_idx_l1_default_active_minus1)
      .field("weighted_pred_flag", pps.weighted_pred_flag)
      .field("weighted_bipred_idc", pps.weighted_bipred_idc)
      .field("pic_init_qp_minus26", pps.pic_init_qp_minus26)
      .field("pic_init_qs_minus26", pps.pic_init_qs_minus26)
      .field("chroma_qp_index_offset", pps.chroma_qp_index_offset)
      .field("deblocking_filter_control_present_flag", pps.deblocking_filter_control_present_flag)
      .field("constrained_intra_pred_flag", pps.constrained_intra_pred_flag)
      .field("redundant_pic_cnt_present_flag", pps.redundant_pic_cnt_present_flag)
      .field("transform_8x8_mode_flag", pps.transform_8x8_mode_flag)
      .field("second_chroma_qp_index_offset", pps.second_chroma_qp_index_offset)
      .finish();
}

std::string debug_text(const VideoSessionParameters& parameters) {
  const auto& h264 = std::get<H264SessionParameters>(parameters);
  // The doubled braces are fmt escapes and print as single ones, giving `H264 { sps: ..., pps: ...
  // }`.
  return fmt::format("H264 {{ sps: {}, pps: {} }}", detail::debug_value(h264.sps), detail::debug_value(h264.pps));
}

std::string debug_text(const VideoProfile& profile) {
  return DebugStruct("VideoProfile")
      .raw_field("codec", name_of(profile.codec))
      .field("luma_bit_depth", profile.luma_bit_depth)
      .field("chroma_bit_depth", profile.chroma_bit_depth)
      .raw_field("chroma", name_of(profile.chroma))
      .raw_field("codec_profile", fmt::format("H264({})", name_of(profile.codec_profile)))
      .finish();
}

std::string debug_text(const VideoCreateDesc& desc) {
  return DebugStruct("VideoCreateDesc")
      .raw_field("profile", debug_text(desc.profile))
      .raw_field("max_coded_extent", fmt::format("VideoExtent {{ width: {}, height: {} }}", desc.max_coded_extent.width,
                                                 desc.max_coded_extent.height))
      .field("max_reference_pictures", desc.max_reference_pictures)
      .field("max_active_references", desc.max_active_references)
      .raw_field("parameter_sets", debug_text(desc.parameter_sets))
      .finish();
}

}  // namespace tavik_render_backend_api
