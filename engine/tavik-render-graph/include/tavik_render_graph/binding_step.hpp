#pragma once
// A set of bindings that another system owns and adds to a pass, such as the
// ray-tracing world's or the scene's. A kernel finds the bindings after a set
// by position, so a pass binds each set with exactly the slots the kernel
// expects, and an absent set as that many empty slots.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_render_graph {

using BindingStep = std::function<PassBuilder(PassBuilder)>;

// Runs `step` and stops the program unless it bound `count` slots; an absent
// step binds `count` empty ones. `what` names the set in the message.
inline PassBuilder bind_exactly(PassBuilder builder, const BindingStep& step, std::size_t count,
                                std::string_view what) {
  if (!step) return std::move(builder).bind_empty_n(count);
  const std::size_t before = builder.record().bindings.size();
  PassBuilder bound = step(std::move(builder));
  if (bound.record().bindings.size() != before + count) {
    tavik_panic("assertion failed: the " + std::string(what) + " bind " + std::to_string(count) +
                " slots, as the pass's kernel reads them");
  }
  return bound;
}

// Words a run of bindings takes in the pass's binding record: a constants
// block its own size, every other binding (empty slots too) one word.
inline std::size_t binding_words(std::span<const Binding> bindings) {
  std::size_t words = 0;
  for (const Binding& binding : bindings) {
    const auto* constants = std::get_if<binding::Constants>(&binding);
    words += constants != nullptr ? constants->bytes.size() / 4 : 1;
  }
  return words;
}

// `bind_exactly` for a set that carries a constants block, such as a
// world-space cache's: the kernel reads the set as `words` record words, which
// an absent step fills with as many empty slots.
inline PassBuilder bind_words_exactly(PassBuilder builder, const BindingStep& step, std::size_t words,
                                      std::string_view what) {
  if (!step) return std::move(builder).bind_empty_n(words);
  const std::size_t before = builder.record().bindings.size();
  PassBuilder bound = step(std::move(builder));
  const std::span<const Binding> added = std::span<const Binding>(bound.record().bindings).subspan(before);
  if (binding_words(added) != words) {
    tavik_panic("assertion failed: the " + std::string(what) + " bind " + std::to_string(words) +
                " words, as the pass's kernel reads them");
  }
  return bound;
}

}  // namespace tavik_render_graph
