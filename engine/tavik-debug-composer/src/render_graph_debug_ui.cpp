/*
 * Draws the render graph debug windows with ImGui: a searchable resource list with a buffer
 * inspector or texture composer beside it, and a list of passes. Helpers for search, filtering,
 * byte formatting, decoding and file output come first, and the draw functions build on them.
 * State is kept in the composer and in the structures passed in, so a click is stored on one frame
 * and may show its effect on the next. A buffer capture spans several frames: the button stores a
 * request, and the bytes are copied once the store hands over the readback.
 */
#include "tavik_debug_composer/render_graph_debug_ui.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <unistd.h>
#include <tavik_foundation/panic.hpp>
#include <tavik_foundation/utf8.hpp>
#include <tavik_interface/debug_windows.hpp>
#include <tavik_interface/extended_context.hpp>
#include <tavik_interface/styling.hpp>
#include <tavik_local_persistent_data/local_persistent_data.hpp>
#include <tavik_profiler/scope.hpp>

#include <locale.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <optional>
#include <system_error>

namespace tavik_debug_composer {

namespace {

using rg::RenderGraphResourceType;

// The C library's Unicode case tables, independent of the process's locale.
locale_t unicode_locale() {
  // Made once on first use, even if several threads arrive together, and kept until the process
  // ends, because every case lookup here needs it.
  static const locale_t locale = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    TAVIK_ASSERT(made != static_cast<locale_t>(nullptr), "The C.UTF-8 locale is missing");
    return made;
  }();
  return locale;
}

// Digits, blanks and punctuation are neither upper nor lower case, so they count as a word
// boundary in the sigma rule of unicode_lowercase.
bool is_cased_letter(char32_t c) {
  const auto wide = static_cast<wint_t>(c);
  return iswupper_l(wide, unicode_locale()) || iswlower_l(wide, unicode_locale());
}

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kCapitalIWithDot = 0x0130;

}  // namespace

// Lowercases UTF-8 text one code point at a time, with decode_code_point moving the read position
// forward. The result can differ in byte length from the input, so offsets in one are not valid in
// the other.
std::string unicode_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool previous_cased = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const std::optional<char32_t> point = tavik_foundation::decode_code_point(text, at);
    if (!point) {
      out += text[start];  // a malformed byte is kept as it is
      previous_cased = false;
      continue;
    }
    const char32_t c = *point;
    if (c == kCapitalSigma) {
      // A capital sigma takes its final form only when a cased letter stands before it and none
      // follows. In ΟΔΟΣ the last letter becomes ς, while a lone Σ becomes σ. The lookahead
      // decodes from a copy of the position, so the next character is still handled by the loop;
      // the end of the text or a malformed byte counts as no letter.
      const bool next_cased = at < text.size() && [&] {
        std::size_t next_at = at;
        const std::optional<char32_t> next = tavik_foundation::decode_code_point(text, next_at);
        return next && is_cased_letter(*next);
      }();
      tavik_foundation::append_code_point(out, previous_cased && !next_cased ? kFinalSigma : 0x03C3);
    } else if (c == kCapitalIWithDot) {
      out += "i\xCC\x87";  // "i" and a combining dot above
    } else {
      tavik_foundation::append_code_point(out,
                                          static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), unicode_locale())));
    }
    // Judged on the original character rather than its lowercase form, ready for a sigma that may
    // come next.
    previous_cased = is_cased_letter(c);
  }
  return out;
}

// Finds the search text anywhere in the name, ignoring case. An empty search accepts every name
// without any conversion.
bool name_matches_search(std::string_view name, std::string_view search) {
  if (search.empty()) return true;
  return unicode_lowercase(name).find(unicode_lowercase(search)) != std::string::npos;
}

std::string_view resource_type_label(RenderGraphResourceType type) {
  // Indexed by the numeric value of the type, so the order must match the enumeration. A value
  // past the end throws from at() instead of reading outside the table.
  static constexpr std::array<std::string_view, DefaultFiltersMap::kTypeCount> kLabels{"Buffer", "Texture", "Blas",
                                                                                       "Tlas", "Sbt"};
  return kLabels.at(static_cast<std::size_t>(type));
}

std::string resource_row_text(const rg::DebugResourceRow& row) {
  // Versions count from 0, so a final version of 2 reads "3 versions" and a final version of 0
  // reads "1 version". The value is widened before 1 is added so that the sum cannot wrap in a
  // narrower type.
  return fmt::format("{} | {} version{}{}", row.label, std::uint64_t{row.final_version} + 1,
                     row.final_version != 0 ? "s" : "", row.stripped != 0 ? " | deadstripped" : "");
}

// A row must pass the type filter, the deadstripped filter and the search. The name comparison
// comes last because it converts both strings, which the two flag tests can spare.
bool resource_row_shown(const rg::DebugResourceRow& row, const ResourceFilters& filters, std::string_view search) {
  if (!filters.shown.at(static_cast<std::size_t>(row.type))) return false;
  if (row.stripped != 0 && !filters.show_deadstripped) return false;
  return name_matches_search(row.label, search);
}

void apply_filter_buttons(ResourceFilters& filters, bool all, bool none) {
  if (!all && !none) return;
  // Filling with the value of all serves both buttons: it is true when All was pressed and false
  // when only None was. If both are set, All wins.
  filters.shown.fill(all);
  filters.show_deadstripped = all;
}

std::uint32_t clamp_row_width(std::int64_t width) {
  // The signed 64-bit parameter lets a negative entry arrive intact and be raised to 1, so -5
  // gives 1. The lower bound also matters to byte_table_rows and the Go to button, which divide by
  // the row width.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(width, 1, kMaxRowWidth));
}

// Rounds down and adds one, so there is always at least one row. With a width of 8, 20 bytes give
// 3 rows; 16 bytes also give 3, the last showing an offset but no bytes.
std::uint64_t byte_table_rows(std::uint64_t length, std::uint32_t row_width) { return length / row_width + 1; }

// Counts the characters of the widest offset, "0x" included. Each hex digit covers 4 bits: a
// length of 255 has 8 bits and gives 7 / 4 + 3 = 4 characters, while 256 has 9 bits and gives 8 /
// 4 + 3 = 5. Zero is handled apart because its bit width of 0 has no highest bit to count from.
std::size_t offset_column_width(std::uint64_t length) {
  if (length == 0) return 3;
  return static_cast<std::size_t>((std::bit_width(length) - 1) / 4) + 3;
}

std::string offset_text(std::uint64_t offset, std::uint64_t length) {
  // The two characters of "0x" are outside the padded field, hence the subtraction. For a length
  // of 256, offset 16 is printed as 0x010.
  return fmt::format("0x{:0{}x}", offset, offset_column_width(length) - 2);
}

// Grows the selection from a fixed anchor, the first byte pressed, so it can turn round during a
// drag. With anchor 10, moving to byte 4 gives start 4 and end 11; moving on to byte 12 gives
// start 10 and end 13. The end is exclusive, so the anchor byte is always part of the range.
ByteSelection extend_selection(const std::optional<ByteSelection>& current, std::uint64_t byte) {
  const std::uint64_t anchor = current ? current->anchor : byte;
  return ByteSelection{std::min(anchor, byte), std::max(anchor, byte) + 1, anchor};
}

DecodedSelection decode_selection(std::span<const std::byte> bytes, const std::optional<ByteSelection>& selection,
                                  bool u32_hexadecimal) {
  // A selection can outlive the bytes it was made on when a new and shorter capture arrives, so
  // its end is checked against the current size before anything is read.
  if (!selection || selection->end > bytes.size() || selection->start >= selection->end) return {"N/A", {}, {}};
  if (selection->start % 4 != 0) return {"Bad alignment", {}, {}};
  // A long selection is cut to kMaxDecodedBytes rather than refused. The multiple-of-4 test that
  // follows applies to the cut length, so 8 selected bytes give two words and 7 give N/A.
  const std::uint64_t length = std::min<std::uint64_t>(selection->end - selection->start, kMaxDecodedBytes);
  if (length < 4 || length % 4 != 0) return {"N/A", {}, {}};
  std::vector<std::uint32_t> words(length / 4);
  // Copying avoids reading the byte buffer through a word pointer, which would need suitable
  // alignment and break the aliasing rules. The words are taken in the byte order of the machine
  // running this code.
  std::memcpy(words.data(), bytes.data() + selection->start, length);
  const auto as_float = [](std::uint32_t word) { return std::bit_cast<float>(word); };
  DecodedSelection decoded;
  if (words.size() == 1) {
    decoded.u32 = u32_hexadecimal ? fmt::format("u32: 0x{:x}", words[0]) : fmt::format("u32: {}", words[0]);
    decoded.f32 = fmt::format("f32: {:.3f}", as_float(words[0]));
    // A single word smaller than the buffer size may be an offset into the same buffer, so it is
    // offered as a jump target. In a 256-byte buffer the word 128 qualifies and 256 does not.
    if (words[0] < bytes.size()) decoded.go_to = words[0];
    return decoded;
  }
  std::vector<std::string> u32s, f32s;
  for (std::uint32_t word : words) {
    u32s.push_back(u32_hexadecimal ? fmt::format("{:x}", word) : fmt::format("{}", word));
    f32s.push_back(fmt::format("{:.3f}", as_float(word)));
  }
  decoded.u32 = fmt::format("u32: [{}]", fmt::join(u32s, ", "));
  decoded.f32 = fmt::format("f32: [{}]", fmt::join(f32s, ", "));
  return decoded;
}

// Turns a resource name into a single file name component: "gbuffer/depth" becomes
// "gbuffer_depth". Different names can give the same result, since each replaced character becomes
// the same underscore.
std::string safe_file_name(std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t start = at;
    const std::optional<char32_t> point = tavik_foundation::decode_code_point(name, at);
    const bool control = point && (*point < 0x20 || (*point >= 0x7F && *point <= 0x9F));
    const bool reserved =
        point && *point < 0x80 && std::u32string_view(U"/\\<>:\"|?*").find(*point) != std::u32string_view::npos;
    if (control || reserved) {
      safe += '_';
    } else {
      // Other characters are copied with their original bytes, and so is malformed input, for
      // which no code point was decoded.
      safe.append(name.substr(start, at - start));
    }
  }
  // "." and "..", and the reserved device names of the other platform (with any extension), become "_".
  std::string lower = safe.substr(0, safe.find('.'));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool device = lower == "con" || lower == "prn" || lower == "aux" || lower == "nul" ||
                      (lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
                       std::isdigit(static_cast<unsigned char>(lower[3])));
  if (safe.empty() || safe.find_first_not_of('.') == std::string::npos || device) return "_";
  // Trailing dots and blanks become one "_".
  const std::size_t kept = safe.find_last_not_of(". ");
  if (kept + 1 < safe.size()) safe = safe.substr(0, kept + 1) + "_";
  if (safe.size() > 255) {
    // The byte at index 255 exists because the size is larger. Continuation bytes have the top
    // bits 10, so if a three-byte character starts at 254, the cut moves back to 254 and drops
    // that character whole.
    std::size_t cut = 255;
    // Never split a character.
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
    safe.resize(cut);
  }
  return safe;
}

std::filesystem::path buffer_inspector_directory() {
  return tavik_local_persistent_data::directory() / "output" / "buffer-inspector";
}

// Writes the bytes to a temporary file, flushes it and renames it to the target, replacing an
// earlier dump of the same name. A reader of the target therefore never sees a half-written file,
// and failures after the temporary file exists try to remove it.
std::expected<std::filesystem::path, std::string> dump_buffer(std::span<const std::byte> bytes, std::string_view name,
                                                              const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return std::unexpected(fmt::format("Unable to create `{}`: {}", directory.string(), error.message()));
  const std::filesystem::path target = directory / fmt::format("{}.bin", safe_file_name(name));
  // The bytes go to a new file beside the target first; the rename replaces
  // the name itself, so a link planted under that name is never written through.
  std::string temporary = (directory / ".buffer-inspector-XXXXXX").string();
  // The call replaces the X characters in place, so temporary then holds the real name that the
  // later unlink and rename calls need. Keeping the file in the target directory lets the rename
  // stay within one file system.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0)
    return std::unexpected(
        fmt::format("Unable to create a file in `{}`: {}", directory.string(), std::strerror(errno)));
  const auto fail = [&](std::string_view what) {
    // The message is built before the clean-up calls, which could overwrite errno.
    const std::string message = fmt::format("Unable to {} `{}`: {}", what, target.string(), std::strerror(errno));
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(message);
  };
  const auto* data = reinterpret_cast<const char*>(bytes.data());
  // A write may take only part of the data, so the loop carries on from the count reached and
  // repeats a call interrupted by a signal. A count of 0 is treated as failure, since it would
  // otherwise loop forever. An empty buffer skips the loop and yields an empty file.
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t count = ::write(fd, data + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return fail("write");
    written += static_cast<std::size_t>(count);
  }
  // The data is flushed before the rename, so that a crash does not leave the final name pointing
  // at contents that never reached the disk.
  if (::fsync(fd) != 0) return fail("write");
  // Closing can still report a delayed write error. The shared failure path is not used here
  // because it would close the same descriptor twice.
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(fmt::format("Unable to write `{}`: {}", target.string(), std::strerror(errno)));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::string message = fmt::format("Unable to write `{}`: {}", target.string(), std::strerror(errno));
    ::unlink(temporary.c_str());
    return std::unexpected(message);
  }
  return target;
}

namespace {

// Draws the hex table and updates the selection from the mouse. The captured bytes must be
// present, since they are dereferenced at once; draw_buffer_inspector returns early when there are
// none.
void draw_byte_table(BufferInspectorState& state) {
  const std::vector<std::byte>& bytes = *state.captured;
  const std::uint64_t length = bytes.size();
  const std::uint32_t row_width = state.row_width;
  ImFont* mono = tavik_interface::text_style_font(tavik_interface::TextStyle::Monospace);
  if (mono != nullptr) ImGui::PushFont(mono);
  const float glyph = ImGui::CalcTextSize("0").x;
  const std::size_t offset_width = offset_column_width(length);
  const ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit;
  const ImVec2 outer(0.0f, ImGui::GetTextLineHeightWithSpacing() * 12.0f);
  if (ImGui::BeginTable("bytes", static_cast<int>(row_width) + 1, flags, outer)) {
    ImGui::TableSetupColumn("offset", ImGuiTableColumnFlags_WidthFixed, glyph * offset_width + 1.0f);
    for (std::uint32_t c = 0; c < row_width; ++c) {
      ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, glyph * 2.0f);
    }
    // A jump asked for on an earlier frame is applied once and then cleared, so the user can
    // scroll freely afterwards. It has to happen inside the table, whose scrolling region is the
    // current window here.
    if (state.scroll_to_row) {
      ImGui::SetScrollY(static_cast<float>(*state.scroll_to_row) * ImGui::GetTextLineHeightWithSpacing());
      state.scroll_to_row.reset();
    }
    const std::uint64_t rows = byte_table_rows(length, row_width);
    ImGuiListClipper clipper;
    // The clipper submits only the visible rows, which keeps large captures affordable. It counts
    // in int, so the row count is capped before the cast.
    clipper.Begin(static_cast<int>(std::min<std::uint64_t>(rows, INT32_MAX)));
    bool pressed_on_byte = false;
    while (clipper.Step()) {
      for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        const std::uint64_t row_offset = static_cast<std::uint64_t>(row) * row_width;
        ImGui::TextUnformatted(offset_text(row_offset, length).c_str());
        for (std::uint32_t c = 0; c < row_width; ++c) {
          ImGui::TableNextColumn();
          const std::uint64_t at = row_offset + c;
          // The cell has already been entered, so skipping the text leaves a blank at the end of
          // the last row.
          if (at >= length) continue;
          const bool selected = state.selection && at >= state.selection->start && at < state.selection->end;
          const float grey = selected ? 0.8f : 0.5f;
          ImGui::TextColored(ImVec4(grey, grey, grey, 1.0f), "%02x", std::to_integer<unsigned>(bytes[at]));
          // Tests for a held button rather than a fresh click, so dragging across bytes keeps
          // extending the selection.
          if (ImGui::IsItemHovered() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            state.selection = extend_selection(state.selection, at);
            pressed_on_byte = true;
          }
        }
      }
    }
    // A click in the table that lands on no byte clears the selection.
    if (!pressed_on_byte && ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      state.selection.reset();
    }
    ImGui::EndTable();
  }
  if (mono != nullptr) ImGui::PopFont();
}

}  // namespace

void draw_buffer_inspector(BufferInspectorState& state, SelectedResource& selected, const rg::DebugResourceRow& row,
                           rg::RenderGraphPersistentStore& store) {
  using State = rg::BufferInspectorRequest::State;
  if (state.capture.state == State::Pending) {
    // The readback may take several frames, so this is tried on each one while the capture is
    // pending. The mapped bytes are copied into the state because the contents object ends with
    // this block. If no buffer came back, the previous capture stays, and the state returns to
    // Idle either way.
    if (std::optional<rg::ReadbackContents> contents = store.try_take_readback(state.capture.readback_number)) {
      if (!contents->buffers.empty()) {
        const std::span<const std::byte> mapped = contents->buffers.front()->mapped_contents();
        state.captured.emplace(mapped.begin(), mapped.end());
      }
      state.capture.state = State::Idle;
    }
  }
  ImGui::TextUnformatted("Buffer inspector");
  if (state.capture.state == State::NotFound) {
    ImGui::TextWrapped(
        "Readback of buffer %s failed. Note that readbacks are enqueued on the next frame, and not immediately.",
        state.capture.name.c_str());
  }
  int version = static_cast<int>(selected.version);
  if (ImGui::SliderInt("Version", &version, 0, static_cast<int>(row.final_version))) {
    // ImGui lets the user type a value into a slider, even one outside its range, so the result is
    // clamped again.
    selected.version = static_cast<std::uint32_t>(std::clamp(version, 0, static_cast<int>(row.final_version)));
  }
  if (state.capture.state == State::Idle || state.capture.state == State::NotFound) {
    if (ImGui::Button("Capture Buffer")) {
      // Only records the request; the name and version are fixed now, so moving the slider while
      // waiting does not change them. The old message and selection are dropped, but the old bytes
      // stay on screen until new ones arrive.
      state.capture.state = State::Requested;
      state.capture.name = selected.name;
      state.requested_version = selected.version;
      state.dump_message.reset();
      state.selection.reset();
    }
  } else {
    ImGui::TextUnformatted("Buffer readback enqueued, waiting for it...");
  }
  if (!state.captured) return;

  int row_width = static_cast<int>(state.row_width);
  ImGui::SetNextItemWidth(80.0f);
  ImGui::InputInt("Row width", &row_width);
  state.row_width = clamp_row_width(row_width);
  ImGui::SameLine();
  ImGui::Checkbox("u32 hexadecimal", &state.u32_hexadecimal);
  if (ImGui::Button("Dump to .bin")) {
    const std::filesystem::path directory = state.dump_directory.value_or(buffer_inspector_directory());
    auto written = dump_buffer(*state.captured, selected.name, directory);
    state.dump_message = written ? fmt::format("Buffer contents stored to\n{}", written->string()) : written.error();
  }
  if (state.dump_message) ImGui::TextUnformatted(state.dump_message->c_str());
  draw_byte_table(state);
  if (state.selection) {
    ImGui::Text("range: %llu..%llu", static_cast<unsigned long long>(state.selection->start),
                static_cast<unsigned long long>(state.selection->end));
  } else {
    ImGui::TextUnformatted("range: -");
  }
  const DecodedSelection decoded = decode_selection(*state.captured, state.selection, state.u32_hexadecimal);
  ImGui::TextUnformatted(decoded.u32.c_str());
  if (!decoded.f32.empty()) ImGui::TextUnformatted(decoded.f32.c_str());
  // Converts a byte offset to its row: offset 100 at a width of 16 is row 6. The table has already
  // been drawn, so the jump happens on the next frame.
  if (decoded.go_to && ImGui::Button("Go to")) state.scroll_to_row = *decoded.go_to / state.row_width;
}

RenderGraphDebugComposer::RenderGraphDebugComposer(PipelineLookup pipelines) : pipelines_(std::move(pipelines)) {
  // The toggle is read once, at construction, so later changes come only from the filter menu. It
  // sets the type filters and leaves show_deadstripped at its own default.
  filters.shown = kDefaultFilters.read()->shown;
}

std::optional<rg::RenderGraphHandle> RenderGraphDebugComposer::add_debug_composer_passes(rg::RenderGraph& graph) {
  // Adapts the stored callable to an object with a get_pipeline method. It holds only a pointer to
  // pipelines_ and is local, so it must not be used after the call returns.
  struct Lookup {
    PipelineLookup* lookup;
    std::shared_ptr<rg::backend::Pipeline> get_pipeline(std::string_view name) { return (*lookup)(name); }
  } source{&pipelines_};
  return tavik_debug_composer::add_debug_composer_passes(graph, source, texture_composer);
}

std::optional<rg::RenderGraphHandle> RenderGraphDebugComposer::copy_debug_texture(std::string_view label,
                                                                                  const rg::RenderGraph& graph) {
  // Uses the version stored when Capture Buffer was pressed, not the one the slider shows now.
  return find_resource_by_debug_name(graph, TextureSelection{std::string(label), inspector.requested_version});
}

void RenderGraphDebugComposer::draw(tavik_interface::ExtendedContext& context, bool& open,
                                    rg::ExecutedRenderGraph& graph) {
  draw(context, open, graph.resource_infos(), graph.store());
}

void RenderGraphDebugComposer::draw(tavik_interface::ExtendedContext& context, bool& open,
                                    std::span<const rg::DebugResourceRow> rows, rg::RenderGraphPersistentStore& store) {
  TAVIK_PROFILE_SCOPE("tavik_render_graph::debug_ui::RenderGraphDebugComposer::draw");
  const tavik_interface::WindowOptions options = tavik_interface::debug_window_options(ImVec2(640, 400));
  (void)context.window_with_frame("Render Graph Debug Composer", &open, options, std::nullopt,
                                  [&] { draw_contents(rows, store); });
}

void RenderGraphDebugComposer::draw_filter_menu() {
  ImGui::SetNextItemWidth(150.0f);
  // ImGui wants EndCombo only when BeginCombo returned true, so a closed menu leaves at once.
  if (!ImGui::BeginCombo("##Filter", "Filter")) return;
  // Each label drives the flag at the same index in shown, so this order must agree with
  // resource_type_label.
  static constexpr std::array<const char*, DefaultFiltersMap::kTypeCount> kLabels{"Buffer", "Texture", "Blas", "Tlas",
                                                                                  "Sbt"};
  for (std::size_t i = 0; i < kLabels.size(); ++i) ImGui::Checkbox(kLabels[i], &filters.shown[i]);
  ImGui::Checkbox("Deadstripped", &filters.show_deadstripped);
  ImGui::Separator();
  const bool all = ImGui::Button("All");
  ImGui::SameLine();
  const bool none = ImGui::Button("None");
  apply_filter_buttons(filters, all, none);
  ImGui::EndCombo();
}

void RenderGraphDebugComposer::draw_contents(std::span<const rg::DebugResourceRow> rows,
                                             rg::RenderGraphPersistentStore& store) {
  ImGui::SetNextItemWidth(200.0f);
  ImGui::InputTextWithHint("##search", "Search", &search);
  ImGui::SameLine();
  draw_filter_menu();
  ImGui::Text("Number of resources: %zu", rows.size());
  ImGui::Separator();
  if (ImGui::BeginTable("resources", 2, ImGuiTableFlags_SizingStretchSame | ImGuiTableFlags_Resizable)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    if (ImGui::BeginChild("resource list", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar)) {
      for (const rg::DebugResourceRow& row : rows) {
        if (!resource_row_shown(row, filters, search)) continue;
        const std::string text = resource_row_text(row);
        // The selection is kept by name, not by address, so it survives the rows being rebuilt
        // between frames. Rows that share a name are highlighted together.
        const bool selected = selected_resource && selected_resource->name == row.label;
        if (row.stripped != 0) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
        // The row address serves as the ImGui identifier, so rows with identical text can still be
        // clicked separately.
        ImGui::PushID(&row);
        if (ImGui::Selectable(text.c_str(), selected)) {
          // A newly clicked resource starts at its final version.
          selected_resource =
              SelectedResource{row.label, row.final_version, row.final_version, row.stripped != 0, row.type};
        }
        ImGui::PopID();
        if (row.stripped != 0) ImGui::PopStyleColor();
      }
    }
    // EndChild is needed even when BeginChild returned false, unlike the EndTable call below.
    ImGui::EndChild();
    ImGui::TableNextColumn();
    if (selected_resource) {
      // Searches all rows, not just those the filters show, so hiding a row does not close its
      // panel. If the resource is gone from this frame, the panel is empty but the selection
      // remains and works again when the name returns.
      const auto found = std::find_if(rows.begin(), rows.end(), [&](const rg::DebugResourceRow& row) {
        return row.label == selected_resource->name;
      });
      if (found != rows.end()) {
        if (found->type == RenderGraphResourceType::Texture) {
          draw_texture_composer(*found);
        } else {
          draw_buffer_inspector(inspector, *selected_resource, *found, store);
        }
      }
    }
    ImGui::EndTable();
  }
  ImGui::Dummy(ImGui::GetContentRegionAvail());
}

namespace {

std::string slot_text(const std::optional<TextureSelection>& slot) {
  return slot ? fmt::format("{} v{}", slot->display_name, slot->version) : std::string("Not Selected");
}

// Offers the values 0 to Count - 1, so name must accept each of them. The names are copied into
// strings because ImGui needs a terminating null, which a string_view does not promise.
template <std::size_t Count>
void index_combo(const char* label, std::uint32_t& value, std::string_view (*name)(std::uint32_t)) {
  const std::string current(name(value));
  if (!ImGui::BeginCombo(label, current.c_str())) return;
  for (std::uint32_t i = 0; i < Count; ++i) {
    const std::string text(name(i));
    if (ImGui::Selectable(text.c_str(), i == value)) value = i;
  }
  ImGui::EndCombo();
}

std::string_view operation_name_of(std::uint32_t value) { return operation_name(static_cast<DebugOperation>(value)); }

}  // namespace

void RenderGraphDebugComposer::draw_texture_composer(const rg::DebugResourceRow& row) {
  ComposerState& state = texture_composer;
  ImFont* heading = tavik_interface::text_style_font(tavik_interface::TextStyle::Heading);
  if (heading != nullptr) ImGui::PushFont(heading);
  ImGui::TextUnformatted("Texture Composer");
  if (heading != nullptr) ImGui::PopFont();
  ImGui::TextUnformatted("Texture Debug Operation");
  auto operation = static_cast<std::uint32_t>(state.operation);
  index_combo<6>("##operation", operation, operation_name_of);
  state.operation = static_cast<DebugOperation>(operation);
  const DebugOperation op = state.operation;
  // Taken after the combo box has been drawn, so the slots and options below already follow a
  // choice made on this frame.
  const bool two_slots = op == DebugOperation::CompareTextures || op == DebugOperation::OverlayTexture ||
                         op == DebugOperation::DiffTextures;
  if (op != DebugOperation::ShowMainOutput) {
    ImGui::Text("Slot 1 texture: %s", slot_text(state.slot1).c_str());
    if (two_slots) ImGui::Text("Slot 2 texture: %s", slot_text(state.slot2).c_str());
  }
  const auto mode_combo = [](const std::string& label, std::uint32_t& mode) {
    ImGui::SetNextItemWidth(250.0f);
    index_combo<10>(label.c_str(), mode, visualization_mode_name);
  };
  // The two modes are shared by the operations that use this pair, and the first also by
  // ViewTexture. Only the labels differ, so a mode chosen under one operation carries over to the
  // next.
  const auto labelled_pair = [&](const char* first, const char* second) {
    mode_combo(fmt::format("Visualization Mode {}", first), state.visualization_mode_a);
    mode_combo(fmt::format("Visualization Mode {}", second), state.visualization_mode_b);
  };
  switch (op) {
    case DebugOperation::ViewTexture: mode_combo("Visualization Mode", state.visualization_mode_a); break;
    case DebugOperation::CompareTextures:
      if (state.split_horizontally) {
        labelled_pair("Top", "Bottom");
      } else {
        labelled_pair("Left", "Right");
      }
      ImGui::SliderFloat("Split", &state.split, 0.0f, 1.0f);
      ImGui::Checkbox("Split horizontally", &state.split_horizontally);
      ImGui::Checkbox("Side by Side", &state.side_by_side);
      break;
    case DebugOperation::OverlayTexture:
      labelled_pair("A", "B");
      ImGui::SliderFloat("Overlay Opacity", &state.overlay_opacity, 0.0f, 1.0f);
      break;
    case DebugOperation::InspectNanInfNeg:
      ImGui::TextUnformatted("Red - NaN");
      ImGui::TextUnformatted("Green - Inf");
      ImGui::TextUnformatted("Blue - Negative Number");
      break;
    case DebugOperation::DiffTextures:
      labelled_pair("Base", "Overlay");
      ImGui::TextUnformatted("Diff mode");
      index_combo<3>("##diff mode", state.diff_mode, diff_mode_name);
      break;
    case DebugOperation::ShowMainOutput: break;
  }
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  ImGui::Separator();
  ImGui::Text("Type: %s", std::string(resource_type_label(row.type)).c_str());
  ImGui::Text("Version count: %llu", static_cast<unsigned long long>(row.final_version) + 1);
  if (!selected_resource) return;
  ImGui::TextUnformatted("Resource version:");
  int version = static_cast<int>(selected_resource->version);
  if (ImGui::SliderInt("##version", &version, 0, static_cast<int>(row.final_version))) {
    selected_resource->version =
        static_cast<std::uint32_t>(std::clamp(version, 0, static_cast<int>(row.final_version)));
  }
  // A slot receives its own copy of the name and version, so moving the version slider later does
  // not change what the slot holds until its button is pressed again.
  const TextureSelection selection{selected_resource->name, selected_resource->version};
  if (ImGui::Button("Render in Slot 1")) state.slot1 = selection;
  if (two_slots && ImGui::Button("Render in Slot 2")) state.slot2 = selection;
}

void draw_render_passes(std::span<const rg::DebugPassGroupInfo> groups, std::string& pass_search) {
  ImGui::InputTextWithHint("##pass search", "Search...", &pass_search);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Search passes");
  for (std::size_t group = 0; group < groups.size(); ++group) {
    // Points at names inside groups, so nothing is copied; the pointers are used only before the
    // function returns.
    std::vector<const std::string*> matching;
    for (const rg::DebugPassInfo& pass : groups[group].passes) {
      if (name_matches_search(pass.name, pass_search)) matching.push_back(&pass.name);
    }
    // The title uses the original index, so hiding a group does not renumber the others or mix up
    // their open states.
    if (matching.empty()) continue;
    const std::string title = fmt::format("Pass Group [{}]", group);
    // Groups with up to three matches start open and larger ones closed. The condition applies
    // this once, so later clicks by the user are kept even when the search changes the number of
    // matches.
    ImGui::SetNextItemOpen(matching.size() < 4, ImGuiCond_Once);
    if (ImGui::CollapsingHeader(title.c_str())) {
      for (const std::string* name : matching) ImGui::TextUnformatted(name->c_str());
    }
  }
  ImGui::Dummy(ImGui::GetContentRegionAvail());
}

void draw_render_passes_window(tavik_interface::ExtendedContext& context, bool& open,
                               std::span<const rg::DebugPassGroupInfo> groups, std::string& pass_search) {
  const tavik_interface::WindowOptions options = tavik_interface::debug_window_options(ImVec2(300, 200));
  (void)context.window_with_frame("Render Graph Render Passes", &open, options, std::nullopt,
                                  [&] { draw_render_passes(groups, pass_search); });
}

void draw_render_passes_window(tavik_interface::ExtendedContext& context, bool& open, rg::CompiledRenderGraph& graph) {
  // The local vector owns the groups and outlives the nested call, which takes only a span. The
  // search text is stored with the graph's store, so it lasts between frames if the store does.
  const std::vector<rg::DebugPassGroupInfo> groups = graph.debug_pass_groups();
  draw_render_passes_window(context, open, groups, graph.store.pass_search);
}

}  // namespace tavik_debug_composer
