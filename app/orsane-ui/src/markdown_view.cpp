/*
 * Reads Markdown with md4c into a flat list of blocks made of styled spans, and draws that list
 * with ImGui. parse_markdown sets up a padded copy of the text and hands md4c callbacks that feed
 * one MarkdownBuilder, which stops the reading once a limit on events, pieces or bytes is passed.
 * MarkdownCache keeps the result for each viewer, so show_markdown parses again only when the text
 * changes. Links are stored once per use in the document, and spans refer to them by index.
 */
#include "orsane_ui/markdown_view.hpp"

#include <md4c.h>

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "orsane_integrations/browser.hpp"
#include "tavik_foundation/utf8.hpp"

namespace orsane_ui::markdown {

namespace {

// Builds the blocks as md4c walks the text. Every callback is constant work
// plus the bytes it is handed, so reading stays linear in the text.
class MarkdownBuilder {
 public:
  MarkdownDocument document;
  // Never reset once set. Callbacks return nonzero to make md4c stop, and parse_markdown turns the
  // flag into TooComplex.
  bool too_complex = false;
  std::size_t events = 0;
  // md4c 0.4.8 reads up to a few bytes past the end of its input on some
  // malformed texts and may hand back pieces that run into them: it reads a
  // copy followed by kTextPadding line ends, and every piece within that copy
  // is cut at the text's end.
  static constexpr std::size_t kTextPadding = 64;
  // Both bounds must be set before md_parse runs, since within_text compares every piece with
  // them.
  const char* text_begin = nullptr;
  const char* text_end = nullptr;

  std::string_view within_text(const char* data, std::size_t size) const {
    // For a text of 10 bytes, a piece of 5 starting at byte 8 is cut to 2, and one starting at
    // byte 12 becomes empty. Pieces from outside the copy, such as md4c's own strings, pass
    // unchanged.
    if (data >= text_begin && data <= text_end + kTextPadding) {
      size = data >= text_end ? 0 : std::min(size, static_cast<std::size_t>(text_end - data));
    }
    return {data, size};
  }

  // Lists and quotes create no block; they only raise the depth that open() records in the blocks
  // inside them.
  int enter_block(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
      case MD_BLOCK_QUOTE: ++depth_; break;
      case MD_BLOCK_LI: open(BlockKind::ListItem); break;
      case MD_BLOCK_H:
        open(BlockKind::Heading, static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level));
        break;
      case MD_BLOCK_CODE: open(BlockKind::Code); break;
      case MD_BLOCK_HR: open(BlockKind::Rule); break;
      case MD_BLOCK_P:
        // The first paragraph of a list item is the item's own text.
        if (!(current_ != kNone && document.blocks[current_].kind == BlockKind::ListItem &&
              document.blocks[current_].spans.empty())) {
          open(BlockKind::Paragraph);
        }
        break;
      // A table row becomes one paragraph, with its cells joined by " | ".
      case MD_BLOCK_TR: open(BlockKind::Paragraph); break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        // Nothing is added before the row's first text, so a row of cells a and b reads "a | b".
        if (current_ != kNone && !document.blocks[current_].spans.empty()) append(" | ");
        break;
      default: break;
    }
    return too_complex ? 1 : 0;
  }
  // Closing a block that holds text unsets current_, so later text can't run on into it.
  int leave_block(MD_BLOCKTYPE type) {
    switch (type) {
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
      case MD_BLOCK_QUOTE: --depth_; break;
      case MD_BLOCK_P:
      case MD_BLOCK_H:
      case MD_BLOCK_CODE:
      case MD_BLOCK_HR:
      case MD_BLOCK_TR: current_ = kNone; break;
      default: break;
    }
    return 0;
  }
  // Counters rather than flags, because the same emphasis may nest and the inner end mustn't
  // switch off the outer one.
  int enter_span(MD_SPANTYPE type, void* detail) {
    switch (type) {
      case MD_SPAN_STRONG: ++strong_; break;
      case MD_SPAN_EM: ++emphasis_; break;
      case MD_SPAN_CODE: ++code_; break;
      case MD_SPAN_A: {
        // A reference link repeats its definition's address at every use: the
        // addresses' total is bounded, not only their number.
        const MD_ATTRIBUTE& href = static_cast<MD_SPAN_A_DETAIL*>(detail)->href;
        link_bytes_ += href.size;
        if (link_bytes_ > kMaxMarkdownBytes || document.links.size() >= kMaxMarkdownSpans) {
          too_complex = true;
          return 1;
        }
        document.links.emplace_back(within_text(href.text, href.size));
        // The index is what append() writes into each span, so entries of document.links must keep
        // their order.
        links_.push_back(static_cast<int>(document.links.size() - 1));
        break;
      }
      default: break;
    }
    return too_complex ? 1 : 0;
  }
  int leave_span(MD_SPANTYPE type) {
    switch (type) {
      case MD_SPAN_STRONG: --strong_; break;
      case MD_SPAN_EM: --emphasis_; break;
      case MD_SPAN_CODE: --code_; break;
      case MD_SPAN_A:
        if (!links_.empty()) links_.pop_back();
        break;
      default: break;
    }
    return 0;
  }
  int text(MD_TEXTTYPE type, std::string_view text) {
    switch (type) {
      // The UTF-8 form of U+FFFD, the replacement character, stands in for a null byte.
      case MD_TEXT_NULLCHAR: append("\xEF\xBF\xBD"); break;
      case MD_TEXT_BR:
      // Hard and soft breaks both become a space; lines are broken by the viewer's layout instead.
      case MD_TEXT_SOFTBR: append(" "); break;
      case MD_TEXT_ENTITY: append(entity(text)); break;
      default: append(text); break;
    }
    return too_complex ? 1 : 0;
  }

 private:
  void open(BlockKind kind, int level = 0) {
    if (document.blocks.size() >= kMaxMarkdownSpans) {
      too_complex = true;
      return;
    }
    // The outermost list or quote adds no indent: depth_ 1 gives 0, and a list inside it gives 1.
    // Text outside any list is held at 0 too.
    document.blocks.push_back({kind, level, std::max(depth_ - 1, 0), {}});
    current_ = document.blocks.size() - 1;
    ++pieces_;
  }
  // Adds text to the current block in the style now open, starting a paragraph if there is no
  // block. Bytes are counted before the merge below, so merged text counts against the limit as
  // well.
  void append(std::string_view text) {
    if (text.empty()) return;
    text_bytes_ += text.size();
    if (text_bytes_ > kMaxMarkdownTextBytes) {
      too_complex = true;
      return;
    }
    if (current_ == kNone) open(BlockKind::Paragraph);
    // open() leaves current_ unset when the block limit is reached, and indexing with it would run
    // out of bounds.
    if (current_ == kNone) return;
    const int link = links_.empty() ? -1 : links_.back();
    std::vector<Span>& spans = document.blocks[current_].spans;
    const bool strong = strong_ > 0, emphasis = emphasis_ > 0, code = code_ > 0;
    // md4c delivers "a &amp; b" in several pieces; as style and link agree, they join into one
    // span "a & b". Only a new span counts as a piece.
    if (!spans.empty() && spans.back().strong == strong && spans.back().emphasis == emphasis &&
        spans.back().code == code && spans.back().link == link) {
      spans.back().text += text;
      return;
    }
    if (++pieces_ > kMaxMarkdownSpans) {
      too_complex = true;
      return;
    }
    spans.push_back({std::string(text), strong, emphasis, code, link});
  }
  // The few entities legal texts use; others read as written.
  static std::string entity(std::string_view text) {
    if (text == "&amp;") return "&";
    if (text == "&lt;") return "<";
    if (text == "&gt;") return ">";
    if (text == "&quot;") return "\"";
    if (text == "&nbsp;") return " ";
    // At most 11 characters leaves room for 8 decimal digits, so the sum below can't overflow even
    // a 32-bit unsigned long.
    if (text.size() > 3 && text.size() < 12 && text[1] == '#') {
      unsigned long code = 0;
      const bool hex = text[2] == 'x' || text[2] == 'X';
      // Skips "&#" or "&#x" and stops before the semicolon: "&#x41;" gives 4 * 16 + 1 = 65, the
      // letter A.
      for (std::size_t i = hex ? 3 : 2; i + 1 < text.size(); ++i) {
        const int digit = std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0'
                          : hex && std::isxdigit(static_cast<unsigned char>(text[i]))
                              ? std::tolower(static_cast<unsigned char>(text[i])) - 'a' + 10
                              : -1;
        if (digit < 0) return std::string(text);
        code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
      }
      // Zero, surrogates and values above the Unicode range are no characters that can be encoded,
      // so they read as U+FFFD.
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return "\xEF\xBF\xBD";
      std::string out;
      tavik_foundation::append_code_point(out, static_cast<char32_t>(code));
      return out;
    }
    return std::string(text);
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t current_ = kNone;  // the block text goes to
  int depth_ = 0;
  int strong_ = 0;
  int emphasis_ = 0;
  int code_ = 0;
  std::size_t pieces_ = 0;
  std::size_t link_bytes_ = 0;
  std::size_t text_bytes_ = 0;
  std::vector<int> links_;  // the open link, innermost last
};

// The builder of md4c's `user` argument, counting md4c's calls: past
// kMaxMarkdownEvents the reading is stopped.
MarkdownBuilder* builder(void* user) {
  auto* built = static_cast<MarkdownBuilder*>(user);
  if (++built->events > kMaxMarkdownEvents) {
    built->too_complex = true;
    return nullptr;
  }
  return built;
}

}  // namespace

std::expected<MarkdownDocument, MarkdownError> parse_markdown(std::string_view text) {
  if (text.size() > kMaxMarkdownBytes) return std::unexpected(MarkdownError::TooLong);
  MarkdownBuilder built;
  MD_PARSER parser{};
  parser.abi_version = 0;
  // HTML is read as ordinary text. Strikethrough has no case in the builder, so its markers vanish
  // and the words stay plain.
  parser.flags = MD_FLAG_NOHTML | MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH;
  parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* user) {
    MarkdownBuilder* built = builder(user);
    return built ? built->enter_block(type, detail) : 1;
  };
  parser.leave_block = [](MD_BLOCKTYPE type, void*, void* user) {
    MarkdownBuilder* built = builder(user);
    return built ? built->leave_block(type) : 1;
  };
  parser.enter_span = [](MD_SPANTYPE type, void* detail, void* user) {
    MarkdownBuilder* built = builder(user);
    return built ? built->enter_span(type, detail) : 1;
  };
  parser.leave_span = [](MD_SPANTYPE type, void*, void* user) {
    MarkdownBuilder* built = builder(user);
    return built ? built->leave_span(type) : 1;
  };
  parser.text = [](MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size, void* user) {
    MarkdownBuilder* built = builder(user);
    return built ? built->text(type, built->within_text(data, size)) : 1;
  };
  std::string padded;
  padded.reserve(text.size() + MarkdownBuilder::kTextPadding);
  padded.append(text).append(MarkdownBuilder::kTextPadding, '\n');
  built.text_begin = padded.data();
  built.text_end = padded.data() + text.size();
  // md4c is given the text's own length, so the padding is never parsed as content but is there to
  // be read.
  const int result = md_parse(padded.data(), static_cast<MD_SIZE>(text.size()), &parser, &built);
  // Tested first, because stopping early also makes md_parse return nonzero and would otherwise be
  // reported as Unreadable.
  if (built.too_complex) return std::unexpected(MarkdownError::TooComplex);
  if (result != 0) return std::unexpected(MarkdownError::Unreadable);
  return std::move(built.document);
}

bool is_openable_link(std::string_view url) {
  if (!orsane_integrations::is_web_address(url)) return false;
  // Nothing the desktop's opener might read as a second argument or a control.
  return std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

// Keeps one entry per viewer name and compares hash and length instead of storing the text.
// Viewers showing different texts need different names, or each call would replace the other's
// entry. The returned reference is to the entry, whose content changes when that viewer's text
// does.
const MarkdownDocument& MarkdownCache::document(std::string_view viewer, std::string_view text) {
  Entry& entry = entries_[std::string(viewer)];
  const std::size_t hash = std::hash<std::string_view>{}(text);
  if (entry.hash != hash || entry.size != text.size()) {
    entry.hash = hash;
    entry.size = text.size();
    // A text that fails to parse is cached as an empty document, so it draws nothing and isn't
    // tried again until it changes.
    entry.document = parse_markdown(text).value_or(MarkdownDocument{});
  }
  return entry.document;
}

// Draws the cached document in the current window and returns the activated link's address,
// opening nothing itself.
MarkdownFrame show_markdown(MarkdownCache& cache, std::string_view viewer, std::string_view text,
                            about_screen_group::DocumentSizes sizes) {
  const MarkdownDocument& document = cache.document(viewer, text);
  // Scopes the ImGui ids by viewer, so two documents in one window don't share them. PopID at the
  // end must match it.
  ImGui::PushID(viewer.data(), viewer.data() + viewer.size());
  MarkdownFrame frame;
  about_screen_group::DocumentFlow flow(sizes);
  constexpr float kIndent = 16.0F;
  for (const Block& block : document.blocks) {
    flow.line_break();
    // Depth 2 moves the block in by 32 units; depth 0 adds no space.
    if (block.depth > 0) flow.space(kIndent * static_cast<float>(block.depth));
    // Level 1 gets the full heading difference, level 2 its own size, and all deeper levels share
    // the third.
    const float size = block.kind == BlockKind::Heading ? (block.level <= 1   ? sizes.body + sizes.heading_difference
                                                           : block.level == 2 ? about_screen_group::level2_size(sizes)
                                                                              : about_screen_group::level3_size(sizes))
                                                        : sizes.body;
    if (block.kind == BlockKind::ListItem) {
      flow.bullet();
      flow.space(4.0F);
    }
    for (const Span& span : block.spans) {
      // A heading is strong throughout, whatever its spans say. A link of -1 marks words outside
      // any link.
      flow.words(span.text, size, span.strong || block.kind == BlockKind::Heading, span.link);
    }
    flow.line_break();
  }
  flow.finish();
  if (const std::optional<int> activated = flow.activated_link()) {
    // The index was passed to flow.words from this same document, so it matches the links here.
    frame.activated_link = document.links.at(static_cast<std::size_t>(*activated));
  }
  frame.trace = flow.trace();
  ImGui::PopID();
  return frame;
}

}  // namespace orsane_ui::markdown
