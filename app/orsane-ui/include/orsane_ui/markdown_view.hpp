#pragma once
// Markdown text fetched from outside (the legal pages), read with md4c and
// drawn in the About screen's document flow: headings, paragraphs, lists,
// quotes, code, emphasis and links. Raw HTML is never interpreted (it reads as
// text), images show their alternative text, and a link opens only when it is
// an http or https address, through the system browser.
//
// Reading is bounded for any input: text over `kMaxMarkdownBytes` is refused,
// and a document stops growing at `kMaxMarkdownSpans` pieces or
// `kMaxMarkdownTextBytes` of text, and its reading stops after
// `kMaxMarkdownEvents` of md4c's calls. md4c pads each row of a table to the
// header's width, so a few bytes of a row can stand for thousands of cells and
// a table's work grows with its width times its rows; everywhere else md4c's
// work is linear in the text. `parse_markdown` may run on any thread; the cache and the viewer are
// interface thread only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orsane_ui/about_documents.hpp"

namespace orsane_ui::markdown {

inline constexpr std::size_t kMaxMarkdownBytes = 1024 * 1024;
inline constexpr std::size_t kMaxMarkdownSpans = 1 << 16;
inline constexpr std::size_t kMaxMarkdownTextBytes = 4 * kMaxMarkdownBytes;
// Blocks and spans entered and left and pieces of text: a text of
// kMaxMarkdownBytes gives at most a few per byte.
inline constexpr std::size_t kMaxMarkdownEvents = 8 * kMaxMarkdownBytes;

struct Span {
  std::string text;
  bool strong = false;
  bool emphasis = false;
  bool code = false;
  // The index in the document's links of the link the span belongs to; -1 outside links.
  int link = -1;
};

enum class BlockKind : std::uint8_t { Heading, Paragraph, ListItem, Code, Rule };

struct Block {
  BlockKind kind = BlockKind::Paragraph;
  int level = 0;  // heading level 1 to 6
  int depth = 0;  // nesting in lists and quotes
  std::vector<Span> spans;
};

struct MarkdownDocument {
  std::vector<Block> blocks;
  // Link addresses as written, once per link; together at most kMaxMarkdownBytes.
  std::vector<std::string> links;
};

enum class MarkdownError : std::uint8_t {
  TooLong,     // more than kMaxMarkdownBytes
  TooComplex,  // more than kMaxMarkdownSpans pieces, kMaxMarkdownTextBytes of text or kMaxMarkdownEvents
  Unreadable,  // md4c gave up
};

std::expected<MarkdownDocument, MarkdownError> parse_markdown(std::string_view text);

// Addresses a link may open: http or https only, scheme in any case.
bool is_openable_link(std::string_view url);

// The documents read so far, by viewer identifier; a text is read again only
// when it changes.
class MarkdownCache {
 public:
  const MarkdownDocument& document(std::string_view viewer, std::string_view text);

 private:
  struct Entry {
    std::size_t hash = 0;
    std::size_t size = 0;
    MarkdownDocument document;
  };
  std::unordered_map<std::string, Entry> entries_;
};

// What one frame of the viewer drew, and the link activated in it, if any.
struct MarkdownFrame {
  about_screen_group::DocumentTrace trace;
  std::optional<std::string> activated_link;
};

// Draws `text` in the current window under the identifier `viewer`. A text
// that cannot be read draws nothing.
MarkdownFrame show_markdown(MarkdownCache& cache, std::string_view viewer, std::string_view text,
                            about_screen_group::DocumentSizes sizes);

}  // namespace orsane_ui::markdown
