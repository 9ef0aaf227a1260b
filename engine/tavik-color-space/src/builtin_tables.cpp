/*
 * Picks the embedded byte range for a display colour space or a look and hands it to
 * `read_process_list`, whose result or error text is returned as is. No state is kept between
 * calls.
 */
#include <cstddef>
#include <span>

#include "tavik_color_space/process_list.hpp"

// Assembled into the library by the generated source of the table baker.
#define TAVIK_ACES_TABLE(symbol) extern "C" const std::byte symbol##_begin[], symbol##_end[];
// Each use declares a begin and an end symbol. C linkage keeps the names unmangled, so they must
// match the generated source exactly or linking fails.
TAVIK_ACES_TABLE(tavik_aces_output_srgb)
TAVIK_ACES_TABLE(tavik_aces_output_display_p3)
TAVIK_ACES_TABLE(tavik_aces_output_hdr10)
TAVIK_ACES_TABLE(tavik_aces_lmt_arri)
TAVIK_ACES_TABLE(tavik_aces_lmt_red)
TAVIK_ACES_TABLE(tavik_aces_lmt_sony)
#undef TAVIK_ACES_TABLE

namespace tavik_color_space {

namespace {

// `end` points one past the last byte, so the difference is the table's size; both pointers must
// belong to the same table.
std::span<const std::byte> table(const std::byte* begin, const std::byte* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

// A value outside the enumerators passes the switch and becomes an error, not a panic.
std::expected<ProcessList, std::string> output_transform_process_list(DisplayColorSpace space) {
  switch (space) {
    case DisplayColorSpace::Srgb:
      return read_process_list(table(tavik_aces_output_srgb_begin, tavik_aces_output_srgb_end));
    case DisplayColorSpace::DisplayP3:
      return read_process_list(table(tavik_aces_output_display_p3_begin, tavik_aces_output_display_p3_end));
    case DisplayColorSpace::Hdr10:
      return read_process_list(table(tavik_aces_output_hdr10_begin, tavik_aces_output_hdr10_end));
  }
  return std::unexpected(std::string("no output transform table for this colour space"));
}

// A new look needs its symbol pair declared above as well as a case here.
std::expected<ProcessList, std::string> lmt_process_list(tavik_color_space_api::LmtVariant variant) {
  switch (variant) {
    case tavik_color_space_api::LmtVariant::Arri:
      return read_process_list(table(tavik_aces_lmt_arri_begin, tavik_aces_lmt_arri_end));
    case tavik_color_space_api::LmtVariant::Red:
      return read_process_list(table(tavik_aces_lmt_red_begin, tavik_aces_lmt_red_end));
    case tavik_color_space_api::LmtVariant::Sony:
      return read_process_list(table(tavik_aces_lmt_sony_begin, tavik_aces_lmt_sony_end));
  }
  return std::unexpected(std::string("no look table for this variant"));
}

}  // namespace tavik_color_space
