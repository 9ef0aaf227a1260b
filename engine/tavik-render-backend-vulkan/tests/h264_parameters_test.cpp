/*
 * Checks how the API's H.264 sequence, picture, picture-info and reference descriptions become the
 * StdVideo structures that Vulkan video decoding reads. The conversions work on plain values, so
 * no device is created. Flag structures are compared as whole 32-bit words through one helper,
 * which also catches bits set by mistake, not only missing ones. The sequence set is converted
 * into an object whose std member can point at storage the object holds, while the other
 * conversions return plain structures. Several cases feed values outside the known range, to pin
 * down the fallback chosen for them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "h264_parameters.hpp"

namespace tavik_render_backend_vulkan {
namespace {

namespace api = tavik_render_backend_api;

// Copies a bit-field structure into an integer so that one comparison covers all its flags.
// Expected values count from the lowest bit, the order in which the common ABIs lay out
// bit-fields. Bits without a flag have to be zero as well, or the comparison fails.
template <typename Flags>
std::uint32_t flag_word(const Flags& flags) {
  // A larger structure would be cut off by the copy and a smaller one read past its end, so a size
  // change stops the build.
  static_assert(sizeof(Flags) == 4);
  std::uint32_t word = 0;
  std::memcpy(&word, &flags, sizeof(word));
  return word;
}

TEST(H264Sps, ProfileAndLevelMapToTheStandardEnumerations) {
  struct Case {
    std::uint8_t idc;
    StdVideoH264ProfileIdc profile;
  };
  // 66, 77 and 100 have direct counterparts. 88 and 244 pin the fallback: both come out as HIGH.
  for (const Case& c : {Case{66, STD_VIDEO_H264_PROFILE_IDC_BASELINE}, Case{77, STD_VIDEO_H264_PROFILE_IDC_MAIN},
                        Case{100, STD_VIDEO_H264_PROFILE_IDC_HIGH}, Case{88, STD_VIDEO_H264_PROFILE_IDC_HIGH},
                        Case{244, STD_VIDEO_H264_PROFILE_IDC_HIGH}}) {
    EXPECT_EQ(to_std_profile_idc(c.idc), c.profile) << int(c.idc);
  }
  struct Level {
    std::uint8_t idc;
    StdVideoH264LevelIdc level;
  };
  // The input is ten times the level, so 41 means 4.1. 9 and 14 match none of the mapped levels
  // and come out as 6.2, the highest one listed here, not as the nearest.
  for (const Level& c : {Level{10, STD_VIDEO_H264_LEVEL_IDC_1_0}, Level{13, STD_VIDEO_H264_LEVEL_IDC_1_3},
                         Level{20, STD_VIDEO_H264_LEVEL_IDC_2_0}, Level{32, STD_VIDEO_H264_LEVEL_IDC_3_2},
                         Level{41, STD_VIDEO_H264_LEVEL_IDC_4_1}, Level{52, STD_VIDEO_H264_LEVEL_IDC_5_2},
                         Level{61, STD_VIDEO_H264_LEVEL_IDC_6_1}, Level{62, STD_VIDEO_H264_LEVEL_IDC_6_2},
                         Level{9, STD_VIDEO_H264_LEVEL_IDC_6_2}, Level{14, STD_VIDEO_H264_LEVEL_IDC_6_2}}) {
    EXPECT_EQ(to_std_level_idc(c.idc), c.level) << int(c.idc);
  }
}

TEST(H264Sps, ConstraintSetByteIsReadFromTheTopBitDown) {
  struct Case {
    std::uint8_t byte;
    std::uint32_t flags;  // the six constraint bits of the standard flag word
  };
  // The order of the bits is mirrored: bit 7 of the byte becomes flag bit 0 and bit 2 becomes flag
  // bit 5. 0xC0 (bits 7 and 6) therefore gives 0b000011, and the two lowest bits of the byte, as
  // in 0x03, are dropped.
  for (const Case& c :
       {Case{0x80, 0b000001}, Case{0x04, 0b100000}, Case{0x03, 0}, Case{0xC0, 0b000011}, Case{0xFF, 0b111111}}) {
    api::H264Sps in;
    in.constraint_set_flags = c.byte;
    const H264SequenceParameterSet sps(in);
    // The mask keeps just the six constraint bits, so the defaults of the other sequence flags
    // cannot affect the result.
    EXPECT_EQ(flag_word(sps.std.flags) & 0x3F, c.flags) << std::hex << int(c.byte);
  }
}

TEST(H264Sps, FieldsAndFlagsAreCarriedOver) {
  // Chroma format 7 and order count type 9 are invalid on purpose. The sizes stay in their
  // minus-one form: 119 and 67 stand for 120 by 68 macroblocks, or 1920 by 1088 luma samples.
  const api::H264Sps in{.profile_idc = 100,
                        .level_idc = 41,
                        .seq_parameter_set_id = 3,
                        .chroma_format_idc = 7,
                        .separate_colour_plane_flag = true,
                        .bit_depth_luma_minus8 = 2,
                        .log2_max_frame_num_minus4 = 5,
                        .pic_order_cnt_type = 9,
                        .log2_max_pic_order_cnt_lsb_minus4 = 4,
                        .offset_for_non_ref_pic = -7,
                        .offset_for_top_to_bottom_field = 11,
                        .offset_for_ref_frame = {5, -6, 7},
                        .max_num_ref_frames = 4,
                        .video_full_range_flag = true,
                        .matrix_coefficients = 1,
                        .pic_width_in_mbs_minus1 = 119,
                        .pic_height_in_map_units_minus1 = 67,
                        .frame_mbs_only_flag = true,
                        .direct_8x8_inference_flag = true,
                        .frame_cropping_flag = true,
                        .frame_crop_bottom_offset = 4};
  const H264SequenceParameterSet sps(in);
  const auto& s = sps.std;
  EXPECT_EQ(s.chroma_format_idc, STD_VIDEO_H264_CHROMA_FORMAT_IDC_420);  // out of range
  EXPECT_EQ(s.pic_order_cnt_type, STD_VIDEO_H264_POC_TYPE_0);            // out of range
  EXPECT_EQ(s.seq_parameter_set_id, 3);
  EXPECT_EQ(s.bit_depth_luma_minus8, 2);
  EXPECT_EQ(s.log2_max_frame_num_minus4, 5);
  EXPECT_EQ(s.log2_max_pic_order_cnt_lsb_minus4, 4);
  EXPECT_EQ(s.offset_for_non_ref_pic, -7);
  EXPECT_EQ(s.offset_for_top_to_bottom_field, 11);
  EXPECT_EQ(s.max_num_ref_frames, 4);
  EXPECT_EQ(s.pic_width_in_mbs_minus1, 119U);
  EXPECT_EQ(s.pic_height_in_map_units_minus1, 67U);
  EXPECT_EQ(s.frame_crop_bottom_offset, 4U);
  // direct_8x8 (6), frame_mbs_only (8), separate_colour_plane (10), frame_cropping (13).
  EXPECT_EQ(flag_word(s.flags), (1U << 6) | (1U << 8) | (1U << 10) | (1U << 13));
  // The count is derived from the length of the offset list; the input has no count of its own
  // here. It is asserted first because the element read below depends on it.
  ASSERT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 3);
  // The structure points into the vector held by sps itself, so sps must stay alive for as long as
  // its std member is in use.
  ASSERT_EQ(s.pOffsetForRefFrame, sps.offset_for_ref_frame.data());
  EXPECT_EQ(s.pOffsetForRefFrame[1], -6);
  EXPECT_EQ(s.pScalingLists, nullptr);
  // The input sets video_full_range_flag and matrix_coefficients, yet neither leads to a VUI
  // block, and the exact flag word above shows no additional bit for them.
  EXPECT_EQ(s.pSequenceParameterSetVui, nullptr);
}

TEST(H264Sps, NoRefFrameOffsetsGiveANullList) {
  // An empty offset list has to give a null pointer and not whatever data() returns for an empty
  // vector.
  const H264SequenceParameterSet sps(api::H264Sps{});
  EXPECT_EQ(sps.std.num_ref_frames_in_pic_order_cnt_cycle, 0);
  EXPECT_EQ(sps.std.pOffsetForRefFrame, nullptr);
}

TEST(H264Pps, SignedValuesAreNarrowedAndEnumerationsClamped) {
  struct Case {
    std::int32_t qp;
    std::uint8_t bipred;
    std::uint8_t qp_byte;
    StdVideoH264WeightedBipredIdc bipred_std;
  };
  // The one qp value feeds three signed fields. Stored in 8 bits, -26 is 256 - 26 = 230 = 0xE6 and
  // -1 is 0xFF. Weighted bipred 2 maps to IMPLICIT, while 3 is out of range and falls back to
  // DEFAULT.
  for (const Case& c : {Case{-26, 0, 0xE6, STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_DEFAULT},
                        Case{25, 2, 0x19, STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_IMPLICIT},
                        Case{-1, 3, 0xFF, STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_DEFAULT}}) {
    const auto pps = to_std_pps({.weighted_bipred_idc = c.bipred,
                                 .pic_init_qp_minus26 = c.qp,
                                 .chroma_qp_index_offset = c.qp,
                                 .second_chroma_qp_index_offset = c.qp});
    // The cast compares the stored byte pattern, so the expected values can be written as plain
    // hex.
    EXPECT_EQ(static_cast<std::uint8_t>(pps.pic_init_qp_minus26), c.qp_byte);
    EXPECT_EQ(static_cast<std::uint8_t>(pps.chroma_qp_index_offset), c.qp_byte);
    EXPECT_EQ(static_cast<std::uint8_t>(pps.second_chroma_qp_index_offset), c.qp_byte);
    EXPECT_EQ(pps.weighted_bipred_idc, c.bipred_std);
  }
}

TEST(H264Pps, FlagsAndIdentifiers) {
  // num_slice_groups_minus1 is set to a nonzero value, but none of the flags checked below may
  // change because of it.
  const auto pps = to_std_pps({.pic_parameter_set_id = 2,
                               .seq_parameter_set_id = 1,
                               .entropy_coding_mode_flag = true,
                               .num_slice_groups_minus1 = 5,
                               .num_ref_idx_l0_default_active_minus1 = 3,
                               .num_ref_idx_l1_default_active_minus1 = 258,
                               .weighted_pred_flag = true,
                               .transform_8x8_mode_flag = true});
  // transform_8x8 (0), weighted_pred (4), entropy_coding_mode (6).
  EXPECT_EQ(flag_word(pps.flags), 0b1010001U);
  EXPECT_EQ(pps.pic_parameter_set_id, 2);
  EXPECT_EQ(pps.seq_parameter_set_id, 1);
  EXPECT_EQ(pps.num_ref_idx_l0_default_active_minus1, 3);
  // 258 is 256 + 2, so only the 2 survives.
  EXPECT_EQ(pps.num_ref_idx_l1_default_active_minus1, 2);  // narrowed to 8 bits
  EXPECT_EQ(pps.pScalingLists, nullptr);
}

TEST(H264Picture, FlagWordsOfPicturesAndReferences) {
  struct PictureCase {
    api::H264PictureInfo info;
    std::uint32_t flags;
  };
  // Bits: field_pic 0, is_intra 1, IdrPicFlag 2, bottom_field 3, is_reference 4.
  for (const PictureCase& c :
       {PictureCase{{.is_idr = true, .is_reference = true}, 0x16}, PictureCase{{.is_reference = true}, 0x10},
        PictureCase{{.field_pic_flag = true, .bottom_field_flag = true}, 0x09}, PictureCase{{}, 0x00}}) {
    EXPECT_EQ(flag_word(to_std_picture_info(c.info).flags), c.flags) << api::debug_text(c.info);
  }
  struct ReferenceCase {
    api::H264ReferenceInfo info;
    std::uint32_t flags;
  };
  // Bits: top_field 0, bottom_field 1, long_term 2.
  for (const ReferenceCase& c :
       {ReferenceCase{{.long_term = true}, 0x4}, ReferenceCase{{.top_field_used = true}, 0x1},
        ReferenceCase{{.long_term = true, .top_field_used = true, .bottom_field_used = true}, 0x7},
        ReferenceCase{{}, 0x0}}) {
    EXPECT_EQ(flag_word(to_std_reference_info(c.info).flags), c.flags) << api::debug_text(c.info);
  }
}

TEST(H264Picture, NumbersAreCopied) {
  // 300 does not fit in 8 bits, so a frame number narrowed to a byte would come out as 44. The
  // order count pair must keep both its signs and its order.
  const auto picture = to_std_picture_info({.seq_parameter_set_id = 1,
                                            .pic_parameter_set_id = 2,
                                            .frame_num = 300,
                                            .idr_pic_id = 7,
                                            .pic_order_cnt = {-4, 9}});
  EXPECT_EQ(picture.seq_parameter_set_id, 1);
  EXPECT_EQ(picture.pic_parameter_set_id, 2);
  EXPECT_EQ(picture.frame_num, 300);
  EXPECT_EQ(picture.idr_pic_id, 7);
  EXPECT_EQ(picture.PicOrderCnt[0], -4);
  EXPECT_EQ(picture.PicOrderCnt[1], 9);
  // 65535 is the largest value a 16-bit frame number holds, and it has to survive unchanged.
  const auto reference = to_std_reference_info({.frame_num = 65535, .pic_order_cnt = {3, -3}});
  EXPECT_EQ(reference.FrameNum, 65535);
  EXPECT_EQ(reference.PicOrderCnt[0], 3);
  EXPECT_EQ(reference.PicOrderCnt[1], -3);
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
