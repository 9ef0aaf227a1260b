#pragma once
// The About screen's two fixed documents, the credits and the "Third Party
// Licenses" page, and the flow both are laid out in: one text of labels that
// runs left to right and wraps at the area's width, with headings of three
// levels, paragraphs and bullet lists. Every block is preceded and followed by
// one line break, so a document begins with an empty line and one empty line
// separates two blocks; the items of a list follow each other on consecutive
// lines. The documents are constants of the program: nothing is parsed or
// assembled while they are drawn.
//
// Drawing is interface thread only, inside an ImGui window; a `DocumentFlow`
// draws into the window current when it is made.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orsane_ui::about_screen_group {

// The two sizes a page with level 2 or 3 headings is laid out with, in points.
struct DocumentSizes {
  float body = 14.0F;
  // The heading style's size minus the body size.
  float heading_difference = 18.0F;
};
// From the style's body and heading text sizes; a style without them counts
// as 14 (body) and 32 (heading).
DocumentSizes document_sizes(std::optional<float> body, std::optional<float> heading);
// The explicit sizes of level 2 and level 3 headings.
float level2_size(DocumentSizes sizes);
float level3_size(DocumentSizes sizes);

// What one list entry's row draws after the list item's bullet.
enum class RowForm : std::uint8_t {
  Text,              // one plain label
  TextAndLineBreak,  // one plain label, then a line break inside the row
  QuotedText,        // one plain label per piece, cut before and after every double quote
};
struct TextRow {
  std::string_view text;
  RowForm form = RowForm::Text;
};

// The pieces a quoted text is drawn as: the runs between double quotes and
// each double quote on its own; empty runs are left out.
std::vector<std::string_view> quoted_pieces(std::string_view text);

// What a flow drew, counted as it drew: heading blocks and the labels they
// took, list items, line breaks, and the text of every line (labels joined,
// a wrapped label continuing on the next line).
struct DocumentTrace {
  int headings = 0;
  int heading_labels = 0;
  int paragraphs = 0;
  int list_items = 0;
  int line_breaks = 0;
  std::vector<std::string> lines{std::string()};
  // The explicit size of every heading label, in drawing order.
  std::vector<float> heading_sizes;
};

// One bullet as drawn: its rectangle (4 space widths by the body line height)
// and the radius of its dot.
struct BulletShape {
  ImVec2 size;
  float radius = 0;
};

// A wrapping flow of labels in the current window, from the cursor to the
// right edge of the content region. Items of one line align to its bottom;
// the flow's items touch (no spacing between them). It reserves the space
// it covered in the window when it ends.
class DocumentFlow {
 public:
  explicit DocumentFlow(DocumentSizes sizes);
  ~DocumentFlow();
  DocumentFlow(const DocumentFlow&) = delete;
  DocumentFlow& operator=(const DocumentFlow&) = delete;

  // A heading block of level 1 (the heading size) to 3; a text with double
  // quotes is drawn as one label per piece.
  void heading(int level, std::string_view text);
  void paragraph(std::string_view text);
  void list(std::span<const TextRow> rows);

  // The parts the blocks are made of.
  void line_break();
  void label(std::string_view text, float size, bool strong);
  void bullet();
  void space(float width);
  void row(const TextRow& row);
  // Running text cut into words, so the flow may wrap between them. A run
  // with `link` at 0 or above is that link's: underlined, and clicking a word
  // of it activates the link (`activated_link` in the frame after).
  void words(std::string_view text, float size, bool strong, int link = -1);
  std::optional<int> activated_link() const { return activated_; }
  // Draws the open line and reserves the space the flow covered; nothing may
  // be added after. The flow's end does it when it has not been done.
  void finish();

  float body_line_height() const { return line_height_; }
  BulletShape bullet_shape() const;
  const DocumentTrace& trace() const { return trace_; }

 private:
  struct Item {
    ImVec2 size;
    std::string_view text;
    float font_size = 0;
    bool strong = false;
    bool dot = false;
    int link = -1;
  };
  void place(Item item);
  void end_line();
  void link_word(const Item& item, ImVec2 at, ImU32 colour);
  void block_edge();

  DocumentSizes sizes_;
  ImFont* font_ = nullptr;
  float line_height_ = 0;
  float space_width_ = 0;
  ImVec2 origin_;
  float width_ = 0;
  float x_ = 0;
  float y_ = 0;
  std::vector<std::pair<float, Item>> line_;  // the open line's items by x
  DocumentTrace trace_;
  std::optional<int> activated_;
  int link_words_ = 0;
  bool finished_ = false;
};

// The credits page: the project's name as a title, then 16 roles, each a
// level 1 heading with a bullet list of the credits under it.
struct CreditsSection {
  std::string_view heading;
  std::span<const TextRow> entries;
};
std::span<const CreditsSection> credits_sections();
DocumentTrace credits_page(DocumentSizes sizes);

// The licences page: the title, one sentence, the overview of licences with
// their counts, then one section per licence naming the components under it.
struct LicenceSection {
  std::string_view spdx;
  std::string_view name;
  std::span<const TextRow> used_by;
};
std::span<const LicenceSection> licence_sections();
// The overview rows: "<name> (<count>)", by count, most first; equal counts
// keep the sections' order.
std::span<const TextRow> licence_overview();
DocumentTrace licenses_page(DocumentSizes sizes);

// A row of space as wide as the width left in the current window's line.
void fill_available_width();

}  // namespace orsane_ui::about_screen_group
