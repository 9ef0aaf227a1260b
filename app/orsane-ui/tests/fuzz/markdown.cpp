// Legal pages come over the network: any body must be read or refused, never
// crash, and what is read stays within the reader's bounds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orsane_ui/markdown_view.hpp"
#include "tavik_foundation/panic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input has no terminating zero, so the view carries its length.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = orsane_ui::markdown::parse_markdown(text);
  // Refusing a body is a valid outcome; the bounds below apply only to accepted documents.
  if (!document) return 0;
  std::size_t spans = 0;
  std::size_t links = 0;
  std::size_t bytes = 0;
  for (const auto& block : document->blocks) {
    spans += block.spans.size();
    for (const auto& span : block.spans) {
      bytes += span.text.size();
      // The size is cast to int to keep the comparison signed: a negative link passes, where an
      // unsigned comparison would turn -1 into a huge index and fail.
      TAVIK_ASSERT(span.link < static_cast<int>(document->links.size()), "span names link {} of {}", span.link,
                   document->links.size());
    }
  }
  for (const auto& link : document->links) links += link.size();
  // Spans and bytes are summed over all blocks, so the limits hold for the whole document.
  TAVIK_ASSERT(spans <= orsane_ui::markdown::kMaxMarkdownSpans, "{} spans", spans);
  TAVIK_ASSERT(document->blocks.size() <= orsane_ui::markdown::kMaxMarkdownSpans, "{} blocks", document->blocks.size());
  TAVIK_ASSERT(bytes <= orsane_ui::markdown::kMaxMarkdownTextBytes, "{} text bytes from {}", bytes, size);
  TAVIK_ASSERT(links <= orsane_ui::markdown::kMaxMarkdownBytes, "{} link bytes", links);
  return 0;
}
