/*
 * Builds the plain-text allocator and profiler reports from what the shared state provides. For
 * the profiler, scopes from the chosen frames are first merged into one tree per thread, then
 * printed as averages per frame, the most expensive first. Missing data is answered with 503,
 * while a query number that cannot be parsed falls back to its default.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "tavik_tolmar_server/handlers.hpp"

namespace tavik_tolmar_server::handlers {
namespace {

// The whole text must be a number, with at most one leading plus. "+12" gives 12; "", "-1", "12x"
// and values beyond 64 bits give nothing, so callers can apply a default with value_or.
std::optional<std::uint64_t> parse_unsigned(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string reports_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Holds sums over all frames merged so far; the division by the frame count waits until printing.
struct Merged {
  std::uint32_t id = 0;
  std::int64_t total_ns = 0;
  std::uint64_t count = 0;
  std::vector<Merged> children;
};

// Scopes of the same identifier under the same parent are one merged scope, in order of first occurrence.
void merge_into(std::vector<Merged>& into, const std::vector<ProfiledScope>& scopes) {
  for (const ProfiledScope& scope : scopes) {
    auto it = std::find_if(into.begin(), into.end(), [&](const Merged& m) { return m.id == scope.id; });
    if (it == into.end()) {
      into.push_back(Merged{scope.id, 0, 0, {}});
      // Adding an element may move the vector's storage, so the iterator is taken afresh. It then
      // stays valid through the recursion, which grows the children and not this vector.
      it = std::prev(into.end());
    }
    // Two runs of one scope, 0 to 300 and 500 to 700, become a single entry with total 500 and
    // count 2, and their children are merged under it.
    it->total_ns += scope.end_ns - scope.start_ns;
    it->count += 1;
    merge_into(it->children, scope.children);
  }
}

struct Writer {
  const ProfilerFrameSource& names;
  double frames;
  double thread_ms;
  double min_ms;
  std::optional<std::uint32_t> max_depth;
  std::string out;

  // Nanoseconds summed over all frames become milliseconds per frame: 6,000,000 ns over 3 frames
  // gives 2 ms.
  double per_frame_ms(const Merged& m) const { return static_cast<double>(m.total_ns) / frames / 1e6; }

  void write(const Merged& scope, std::uint32_t depth) {
    const double ms = per_frame_ms(scope);
    // Cuts off the whole subtree, so nothing below a hidden scope is printed. Depth starts at 0,
    // so a max_depth of 0 leaves just the top scopes.
    if (ms < min_ms || (max_depth && *max_depth < depth)) return;
    double children_ms = 0;
    for (const Merged& child : scope.children) children_ms += per_frame_ms(child);
    // Children are subtracted even if min_ms or max_depth hides them: 2.0 ms with children of 1.5
    // ms gives 0.5 ms self. The clamp keeps the result from going below zero when the children add
    // up to more than the parent.
    const double self_ms = std::max(0.0, ms - children_ms);
    const double share = thread_ms == 0 ? 0.0 : ms / thread_ms * 100.0;
    const std::string name = names.scope_name(scope.id).value_or(fmt::format("scope#{}", scope.id));
    std::string indent;
    for (std::uint32_t i = 0; i < depth; ++i) indent += "  ";
    out += fmt::format("{}{} ({:.1f})  {:.3f} ms  self {:.3f} ms  {:.1f}%\n", indent, name,
                       static_cast<double>(scope.count) / frames, ms, self_ms, share);
    // Sorts pointers, since the scope is const and copying would duplicate whole subtrees. The
    // stable sort keeps ties in order of first occurrence.
    std::vector<const Merged*> children;
    for (const Merged& child : scope.children) children.push_back(&child);
    std::stable_sort(children.begin(), children.end(),
                     [&](const Merged* a, const Merged* b) { return per_frame_ms(*a) > per_frame_ms(*b); });
    for (const Merged* child : children) write(*child, depth + 1);
  }
};

}  // namespace

std::string profile_text(const std::vector<ProfiledFrame>& frames, const ProfilerFrameSource& names,
                         std::optional<std::string> thread, double min_ms, std::optional<std::uint32_t> max_depth) {
  if (frames.empty()) return "No profiler frames could be unpacked.\n";
  // Sums nanoseconds; the division by 1e6 comes when the header is formatted.
  double total_ms = 0;
  for (const ProfiledFrame& f : frames) total_ms += static_cast<double>(f.end_ns - f.start_ns);
  const double n = static_cast<double>(frames.size());
  std::string out = fmt::format("Profiler markers: frames {}..={} ({} frame(s)), avg {:.3f} ms/frame\n",
                                frames.front().index, frames.back().index, frames.size(), total_ms / n / 1e6);
  out += "Columns: name (count/frame)  total_ms  self_ms  pct-of-thread\n\n";
  std::vector<std::string> order;
  std::map<std::string, std::vector<Merged>> merged;
  for (const ProfiledFrame& frame : frames) {
    for (const ProfiledThread& t : frame.threads) {
      // Must come before the next line, whose indexing creates the entry. The separate list keeps
      // threads in order of first appearance, while the map sorts them by name.
      if (!merged.contains(t.name)) order.push_back(t.name);
      merge_into(merged[t.name], t.scopes);
    }
  }
  for (const std::string& name : order) {
    if (thread && reports_lower(name).find(reports_lower(*thread)) == std::string::npos) continue;
    std::vector<Merged>& top = merged[name];
    double thread_ms = 0;
    // Divides by the number of all frames, even if the thread ran in fewer: 3 ms in one of 3
    // frames shows as 1 ms per frame.
    for (const Merged& m : top) thread_ms += static_cast<double>(m.total_ns) / n / 1e6;
    out += fmt::format("Thread '{}' \u2014 {:.3f} ms/frame\n", name, thread_ms);
    Writer writer{names, n, thread_ms, min_ms, max_depth, {}};
    std::stable_sort(top.begin(), top.end(), [&](const Merged& a, const Merged& b) { return a.total_ns > b.total_ns; });
    for (const Merged& m : top) writer.write(m, 0);
    out += writer.out;
    out += "\n";
  }
  return out;
}

Reply allocator_report(std::string_view query, TolmarState& state) {
  const std::uint64_t max_lines = parse_unsigned(query_value(query, "max_lines")).value_or(25);
  // Capped before narrowing to 32 bits; otherwise a huge value could wrap round to a small one.
  const auto sections = state.allocator_report(static_cast<std::uint32_t>(std::min<std::uint64_t>(max_lines, 65535)));
  Json error = Json::object();
  // No value means that no provider is registered, while an empty list means that the provider had
  // no device to report on.
  if (!sections) {
    error["error"] = "No allocator report provider registered yet.";
    return respond_json(503, error);
  }
  if (sections->empty()) {
    error["error"] = "No device available for allocator report.";
    return respond_json(503, error);
  }
  std::string text;
  for (const auto& [title, report] : *sections) text += fmt::format("=== {} ===\n{}\n", title, report);
  return respond_text(200, std::move(text));
}

Reply profiler_markers(std::string_view query, TolmarState& state) {
  const std::shared_ptr<ProfilerFrameSource> source = state.profiler_frame_source();
  if (!source || !source->scopes_on()) {
    // Turning scopes on still answers 503, because there is no captured frame to show yet; the
    // client has to ask again.
    if (source && query_value(query, "enable") == "true") {
      source->turn_scopes_on();
      return respond_text(503,
                          "Profiler scopes were off and are now on; repeat the request once a frame has been "
                          "captured.\n");
    }
    return respond_text(503,
                        "Profiler scopes are off; turn them on with the profiler's feature toggle or with "
                        "enable=true.\n");
  }
  // At least one frame is requested, even for frames=0; the upper bound is applied where the
  // frames are fetched.
  const std::uint64_t frames = std::max<std::uint64_t>(1, parse_unsigned(query_value(query, "frames")).value_or(1));
  const std::optional<std::string> thread = query_value(query, "thread");
  double min_ms = 0.01;
  if (const auto text = query_value(query, "min_ms")) {
    double value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // Text that is not a number in full, such as "0.5ms", leaves the default of 0.01 in place.
    if (error == std::errc{} && end == text->data() + text->size()) min_ms = value;
  }
  std::optional<std::uint32_t> max_depth;
  // A depth too large for 32 bits is dropped rather than cut down, which leaves the tree
  // unlimited, as if the parameter were missing.
  if (const auto depth = parse_unsigned(query_value(query, "max_depth")); depth && *depth <= UINT32_MAX) {
    max_depth = static_cast<std::uint32_t>(*depth);
  }
  const std::vector<ProfiledFrame> latest =
      source->latest_frames(static_cast<std::size_t>(std::min<std::uint64_t>(frames, kProfilerFrameCapacity)));
  // Checked before formatting, so that a lack of frames gives 503 instead of a 200 with the
  // message from profile_text.
  if (latest.empty()) return respond_text(503, "No profiler frames captured yet.\n");
  return respond_text(200, profile_text(latest, *source, thread, min_ms, max_depth));
}

}  // namespace tavik_tolmar_server::handlers
