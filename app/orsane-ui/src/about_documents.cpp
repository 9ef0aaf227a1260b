/*
 * Lays out styled text as a flow of lines in the current ImGui window and builds the credits page
 * with it. Block calls such as headings, paragraphs and lists break down into items, which are
 * queued on the current line and painted only when that line ends, since its height depends on its
 * tallest item. The flow works from the cursor position, width and font found at construction, and
 * reserves its total height with ImGui when it finishes. Alongside the drawing it records a trace
 * of lines, breaks and sizes, which the credits page returns.
 */
#include "orsane_ui/about_documents.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>

namespace orsane_ui::about_screen_group {

namespace {

constexpr float kDocumentFallbackBody = 14.0F;
constexpr float kDocumentFallbackHeading = 32.0F;
constexpr float kDocumentBulletGap = 4.0F;

ImU32 document_text_colour(bool strong) {
  // Strong text stands out in full opacity even where the style fades body text.
  ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  if (strong) colour.w = 1.0F;
  return ImGui::ColorConvertFloat4ToU32(colour);
}

}  // namespace

// The heading size is kept as its difference from the body, so the lower levels can be
// interpolated between the two. With neither value given the result is {14, 18}; with a body of 16
// alone it is {16, 16}.
DocumentSizes document_sizes(std::optional<float> body, std::optional<float> heading) {
  const float b = body.value_or(kDocumentFallbackBody);
  return {b, heading.value_or(kDocumentFallbackHeading) - b};
}

// The factors are single-precision and scale the difference before the body
// size is added, so 14 and 32 give exactly 29.03 and 26.024.
float level2_size(DocumentSizes sizes) { return 0.835F * sizes.heading_difference + sizes.body; }
float level3_size(DocumentSizes sizes) { return 0.668F * sizes.heading_difference + sizes.body; }

// Cuts the text before and after each double quote, so every quote becomes a piece of its own and
// the pieces joined give the text again. For example, say "hi" now yields five pieces: the word
// with its space, a quote, hi, a quote, and the rest. An empty text yields no pieces. The pieces
// are views into the argument and live no longer than its characters.
std::vector<std::string_view> quoted_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t quote = text.find('"', start);
    if (quote == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    if (quote > start) pieces.push_back(text.substr(start, quote - start));
    pieces.push_back(text.substr(quote, 1));
    start = quote + 1;
  }
  return pieces;
}

// The font is captured here and used for both measuring and drawing, so the wanted face has to be
// current at construction. space_width_ is measured through font_, which must therefore be
// declared before it. The width is kept to at least 1 so a collapsed region still gives a usable
// value.
DocumentFlow::DocumentFlow(DocumentSizes sizes)
    : sizes_(sizes),
      font_(ImGui::GetFont()),
      line_height_(sizes.body),
      space_width_(font_->CalcTextSizeA(sizes.body, FLT_MAX, 0.0F, " ").x),
      origin_(ImGui::GetCursorScreenPos()),
      width_(std::max(ImGui::GetContentRegionAvail().x, 1.0F)) {}

DocumentFlow::~DocumentFlow() { finish(); }

// Runs once, whether called directly or by the destructor. The items were painted at absolute
// positions without moving ImGui's cursor, so the cursor goes back to the origin and one dummy
// item claims the whole area; without it, later widgets would overlap the text and the window
// would not know its content height.
void DocumentFlow::finish() {
  if (finished_) return;
  finished_ = true;
  // A trailing line break leaves the cursor on an empty line that takes no height.
  if (!line_.empty()) end_line();
  ImGui::SetCursorScreenPos(origin_);
  ImGui::Dummy(ImVec2(width_, std::max(y_, 1.0F)));
}

// Wraps before an item that would cross the right edge: at width 100 and x_ 80, an item 30 wide
// starts a new line and leaves x_ at 30. The x_ > 0 test keeps an item wider than the whole line
// from leaving an empty line before it; it simply overruns. A wrap adds a line to the trace but
// does not count as a line break. trace_.lines must already hold an entry, as back() is taken.
void DocumentFlow::place(Item item) {
  if (x_ > 0 && x_ + item.size.x > width_) {
    end_line();
    trace_.lines.emplace_back();
  }
  line_.emplace_back(x_, item);
  x_ += item.size.x;
  if (!item.dot) trace_.lines.back() += item.text;
}

// Paints and clears the queued items, then moves down by the line's height. An empty line still
// advances by the body size, which is what makes two breaks in a row show as a gap. Item texts are
// views read only here, so their characters must stay alive until the line has ended.
void DocumentFlow::end_line() {
  float height = line_height_;
  for (const auto& [x, item] : line_) height = std::max(height, item.size.y);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const auto& [x, item] : line_) {
    // Items of a line share its bottom.
    const ImVec2 at(origin_.x + x, origin_.y + y_ + height - item.size.y);
    if (item.dot) {
      const ImVec2 centre(at.x + item.size.x * 0.5F, at.y + item.size.y * 0.5F);
      // The divisor has to match the radius that bullet_shape reports.
      draw->AddCircleFilled(centre, item.size.y / 6.0F, document_text_colour(true), 16);
    } else if (!item.text.empty()) {
      const ImU32 colour =
          item.link >= 0 ? ImGui::GetColorU32(ImGuiCol_ButtonActive) : document_text_colour(item.strong);
      draw->AddText(font_, item.font_size, at, colour, item.text.data(), item.text.data() + item.text.size());
      if (item.link >= 0) link_word(item, at, colour);
    }
  }
  line_.clear();
  x_ = 0;
  y_ += height;
}

// Each word of a link is a separate button reporting the same link index, so a link can wrap
// across lines.
void DocumentFlow::link_word(const Item& item, ImVec2 at, ImU32 colour) {
  const ImRect rect(at, ImVec2(at.x + item.size.x, at.y + item.size.y));
  ImGui::GetWindowDrawList()->AddLine(ImVec2(rect.Min.x, rect.Max.y - 1), ImVec2(rect.Max.x, rect.Max.y - 1), colour);
  // The counter advances even for words that ItemAdd then clips, so a word's ID does not change
  // while the document scrolls.
  const ImGuiID id = ImGui::GetCurrentWindow()->GetID(link_words_++);
  if (!ImGui::ItemAdd(rect, id)) return;
  bool hovered = false;
  bool held = false;
  if (ImGui::ButtonBehavior(rect, id, &hovered, &held)) activated_ = item.link;
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// Queues the text word by word, so it can wrap at spaces, unlike label, which queues its text as
// one unbreakable item. The trailing spaces count towards a word's width when the wrap is decided.
void DocumentFlow::words(std::string_view text, float size, bool strong, int link) {
  std::size_t start = 0;
  while (start < text.size()) {
    // A word keeps the spaces after it, so joined words read as the text.
    std::size_t end = text.find(' ', start);
    end = end == std::string_view::npos ? text.size() : text.find_first_not_of(' ', end);
    // Only spaces were left after the word, so it takes them all and the loop ends.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    const ImVec2 extent = font_->CalcTextSizeA(size, FLT_MAX, 0.0F, word.data(), word.data() + word.size());
    place({ImVec2(extent.x, size), word, size, strong, false, link});
    start = end;
  }
}

void DocumentFlow::line_break() {
  ++trace_.line_breaks;
  end_line();
  trace_.lines.emplace_back();
}

void DocumentFlow::label(std::string_view text, float size, bool strong) {
  // An empty text may have no characters at all to point at.
  const float width =
      text.empty() ? 0.0F : font_->CalcTextSizeA(size, FLT_MAX, 0.0F, text.data(), text.data() + text.size()).x;
  place({ImVec2(width, size), text, size, strong, false, -1});
}

BulletShape DocumentFlow::bullet_shape() const {
  return {ImVec2(4.0F * space_width_, line_height_), line_height_ / 6.0F};
}

void DocumentFlow::bullet() { place({bullet_shape().size, {}, 0, true, true, -1}); }

void DocumentFlow::space(float width) { place({ImVec2(width, 0), {}, 0, false, false, -1}); }

// QuotedText gives the line a chance to wrap at each quote. Inside a list, TextAndLineBreak is
// followed by the list's own break, which leaves an empty line after the entry.
void DocumentFlow::row(const TextRow& row) {
  switch (row.form) {
    case RowForm::Text: label(row.text, sizes_.body, false); break;
    case RowForm::TextAndLineBreak:
      label(row.text, sizes_.body, false);
      line_break();
      break;
    case RowForm::QuotedText:
      for (const std::string_view piece : quoted_pieces(row.text)) label(piece, sizes_.body, false);
      break;
  }
}

void DocumentFlow::block_edge() {
  // The first block's leading break is the document's first line break; a
  // block's trailing break and the next block's leading one leave one empty line.
  line_break();
}

// Levels of 1 or less take the full heading size and levels of 3 or more share the smallest. Each
// quoted piece is its own label, so a title like A "B" adds one to headings but four to
// heading_labels and heading_sizes.
void DocumentFlow::heading(int level, std::string_view text) {
  const float size = level <= 1   ? sizes_.body + sizes_.heading_difference
                     : level == 2 ? level2_size(sizes_)
                                  : level3_size(sizes_);
  block_edge();
  ++trace_.headings;
  for (const std::string_view piece : quoted_pieces(text)) {
    label(piece, size, true);
    ++trace_.heading_labels;
    trace_.heading_sizes.push_back(size);
  }
  block_edge();
}

void DocumentFlow::paragraph(std::string_view text) {
  block_edge();
  ++trace_.paragraphs;
  label(text, sizes_.body, false);
  block_edge();
}

// Breaks go between entries only, because block_edge already supplies those around the list. An
// empty list would still add both edge breaks.
void DocumentFlow::list(std::span<const TextRow> rows) {
  block_edge();
  bool first = true;
  for (const TextRow& entry : rows) {
    if (!first) line_break();
    first = false;
    ++trace_.list_items;
    label({}, sizes_.body, false);  // the item's indentation: none at the top level
    bullet();
    space(kDocumentBulletGap);
    row(entry);
  }
  block_edge();
}

// An item without height that takes the remaining width; the clamp covers a cursor already past
// the region's right edge.
void fill_available_width() { ImGui::Dummy(ImVec2(std::max(ImGui::GetContentRegionAvail().x, 0.0F), 0.0F)); }

namespace {

// The projects the program builds on and who made it, one credit per line.
constexpr std::array kCreditsLeadership{TextRow{"The Orsane contributors"}};
constexpr std::array kCreditsOperations{TextRow{"The Orsane maintainers"}};
constexpr std::array kCreditsMarketing{TextRow{"The Orsane community"}};
// The application's contributors work on the engine too, so the engine team
// lists them first, then the engine's own parts.
constexpr std::array kCreditsOrsaneTeam{
    TextRow{"Application contributors"},      TextRow{"Screen and interface contributors"},
    TextRow{"Benchmark runner contributors"}, TextRow{"Results and export contributors"},
    TextRow{"Score service contributors"},    TextRow{"Integration contributors"},
    TextRow{"Translation contributors"},      TextRow{"Test and tooling contributors"},
};
constexpr std::array kCreditsEngineParts{
    TextRow{"Render graph contributors"},         TextRow{"Vulkan back-end contributors"},
    TextRow{"Direct3D 12 back-end contributors"}, TextRow{"Streaming contributors"},
    TextRow{"Scene runtime contributors"},        TextRow{"Renderer contributors"},
};
// Concatenates at compile time, a before b; the engine team's 8 and 6 rows become 14. The result
// needs a named constant, because the section table refers to rows stored elsewhere.
template <std::size_t A, std::size_t B>
constexpr std::array<TextRow, A + B> joined_rows(const std::array<TextRow, A>& a, const std::array<TextRow, B>& b) {
  std::array<TextRow, A + B> rows{};
  for (std::size_t i = 0; i < A; ++i) rows[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) rows[A + i] = b[i];
  return rows;
}
constexpr std::array kCreditsEngineLead{TextRow{"The Tavik maintainers"}};
constexpr std::array kCreditsEngineTeam = joined_rows(kCreditsOrsaneTeam, kCreditsEngineParts);
constexpr std::array kCreditsDevOps{TextRow{"Build and continuous-integration contributors"}};
constexpr std::array kCreditsWebsite{TextRow{"Score service contributors"}};
constexpr std::array kCreditsArt{
    TextRow{"Default scene contributors"},
    TextRow{"Interface design contributors"},
    TextRow{"Icon and font designers of the projects we embed"},
};
constexpr std::array kCreditsAnimation{TextRow{"Default scene contributors"}};
constexpr std::array kCreditsCinematics{TextRow{"Benchmark camera contributors"}};
constexpr std::array kCreditsConceptArt{TextRow{"Interface design contributors"}};
constexpr std::array kCreditsThanks{
    TextRow{"The Debian project"},
    TextRow{"The Khronos Group and the Vulkan community"},
    TextRow{"The Mesa developers, for lavapipe"},
    TextRow{"The vkd3d developers"},
    TextRow{"Dear ImGui and its contributors"},
    TextRow{"The SDL developers"},
    TextRow{"The FreeType and HarfBuzz developers"},
    TextRow{"The curl developers"},
    TextRow{"The Boost developers"},
    TextRow{"The oneTBB developers"},
    TextRow{"The md4c developers"},
    TextRow{"Everyone who reported a problem"},
};
constexpr std::array kCreditsBranding{
    TextRow{"Interface design contributors"},
    TextRow{"The Orsane community"},
    TextRow{"Icon and font designers of the projects we embed"},
};
constexpr std::array kCreditsLegal{TextRow{"The Orsane maintainers"}};
constexpr std::array kCreditsProductionBabies{TextRow{"Every late-night build of the project"}};

// Sections appear in this order. The size is explicit: an extra section fails to compile until it
// is raised, while too large a size would add blank sections at the end.
constexpr std::array<CreditsSection, 17> kCreditsSections{{
    {"Orsane", {}},
    {"CEO", kCreditsLeadership},
    {"Operations Manager", kCreditsOperations},
    {"Marketing", kCreditsMarketing},
    {"Orsane Team", kCreditsOrsaneTeam},
    {"Tavik Engine Team Lead", kCreditsEngineLead},
    {"Tavik Engine Team", kCreditsEngineTeam},
    {"DevOps", kCreditsDevOps},
    {"Website", kCreditsWebsite},
    {"Art", kCreditsArt},
    {"Lead Animation", kCreditsAnimation},
    {"Cinematics", kCreditsCinematics},
    {"Concept art", kCreditsConceptArt},
    {"Special Thanks", kCreditsThanks},
    {"Branding", kCreditsBranding},
    {"Legal", kCreditsLegal},
    {"Production Babies", kCreditsProductionBabies},
}};

}  // namespace

std::span<const CreditsSection> credits_sections() { return kCreditsSections; }

DocumentTrace credits_page(DocumentSizes sizes) {
  DocumentFlow flow(sizes);
  for (const CreditsSection& section : kCreditsSections) {
    flow.heading(1, section.heading);
    // The first section is a bare title; skipping its list avoids two further line breaks below
    // it.
    if (!section.entries.empty()) flow.list(section.entries);
  }
  // The returned trace is built before the flow's destructor runs, and finishing the flow changes
  // nothing in the trace.
  return flow.trace();
}

}  // namespace orsane_ui::about_screen_group
