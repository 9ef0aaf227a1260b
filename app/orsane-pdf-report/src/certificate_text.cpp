/*
 * Turns a run into the words of the certificate and fills them into the theme's SVG template.
 * system_summary builds three lists of label and value rows, and row_value finds a value again by
 * its label, so the labels in both places must agree. Text from outside passes through
 * printable_text and, before it enters the SVG, through escape_xml. filled_certificate_svg joins
 * these pieces in one pass over the template and removes the badge group from a run that was not
 * submitted.
 */
#include "certificate_text.hpp"

#include <tavik_foundation/utf8.hpp>

#include <algorithm>
#include <ctime>
#include <numeric>

#include <fmt/format.h>

#include "embedded_assets.hpp"
#include "score_card.hpp"

namespace orsane_pdf_report {

namespace {

constexpr std::size_t kWrapWidth = 24;  // bytes of escaped text per summary line
// Left edges of the three summary columns; further lines of a wrapped value restart there.
// draw_text_layer uses the same numbers for its text.
constexpr float kGeneralX = 49;
constexpr float kGpuX = 228;
constexpr float kProcessorsX = 409;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The views point into the given text, which must outlive the result. A run of spaces counts as
// one break, and trailing ones add no empty word.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const auto start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// "{:.0} MHz" of the mean of the present values; "-" without any.
std::string mean_mhz(const NullableColumn<double>& column) {
  // Null samples count neither in the sum nor in the number: 1500, null and 1600 give "1550 MHz".
  double sum = 0;
  std::size_t count = 0;
  for (const auto& value : column) {
    if (value) {
      sum += *value;
      ++count;
    }
  }
  if (count == 0) return "-";
  return fmt::format("{:.0f} MHz", sum / static_cast<double>(count));
}

}  // namespace

std::string_view platform_text(orsane_highscore_api::Platform platform) {
  switch (platform) {
    case orsane_highscore_api::Platform::Desktop: return "Desktop";
    case orsane_highscore_api::Platform::Phone: return "Phone";
    case orsane_highscore_api::Platform::Handheld: return "Handheld";
  }
  return "Desktop";
}

std::string row_value(const std::vector<InfoRow>& rows, std::string_view label) {
  for (const auto& [key, value] : rows) {
    if (key == label) return value;
  }
  return "-";
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, and the loop would not end.
  if (from.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Steps over the inserted text, otherwise the "&" of a fresh "&amp;" would be found again
    // forever.
    at += to.size();
  }
}

std::string printable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t index = 0; index < text.size();) {
    // Decoding moves the index forward. The loop has no other step, so it depends on this for
    // malformed bytes as well.
    const char32_t c = tavik_foundation::decode_code_point(text, index).value_or(U'\uFFFD');
    if (c == U'\t' || c == U'\n' || c == U'\r') {
      out += ' ';
    } else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      continue;
    } else {
      tavik_foundation::append_code_point(out, c);
    }
  }
  return out;
}

// Tries three ways in turn: the full size, a smaller size, and a cut with an ellipsis at the
// smallest size. The text is cleaned first, so byte positions refer to the printable form.
FittedText fit_text(std::string_view text, double size, double min_size, double width, const TextMeasure& measure) {
  constexpr std::size_t kMeasuredCharacters = 512;
  std::string printable = printable_text(text);
  // Cuts are made only at these ends so that no UTF-8 sequence is split: "aé" has the ends 1 and
  // 3.
  std::vector<std::size_t> ends;  // byte end of each character
  for (std::size_t index = 0; index < printable.size();) {
    (void)tavik_foundation::decode_code_point(printable, index);
    ends.push_back(index);
  }
  if (ends.size() > kMeasuredCharacters) {
    ends.resize(kMeasuredCharacters);
    printable.resize(ends.back());
  }
  const double full = measure(printable, size);
  if (full <= width) return {printable, size};
  // Hinted advances do not scale exactly with the size: step down from the
  // proportional size until the line fits or the smallest size is reached.
  double shrunk = std::max(min_size, size * width / full);
  while (shrunk > min_size && measure(printable, shrunk) > width) shrunk = std::max(min_size, shrunk - 0.25);
  if (measure(printable, shrunk) <= width) return {printable, shrunk};
  // The longest start of the text that fits with the ellipsis; trailing spaces go.
  const auto cut = [&](std::size_t characters) {
    std::string head = printable.substr(0, characters == 0 ? 0 : ends[characters - 1]);
    while (!head.empty() && head.back() == ' ') head.pop_back();
    return head + "\u2026";
  };
  // Binary search between a length taken as short enough and one known to be too long. The whole
  // text starts as too long, since it did not fit even without the ellipsis. 100 characters take
  // at most seven measurements.
  std::size_t fitting = 0;
  std::size_t too_long = ends.size();
  while (too_long - fitting > 1) {
    const std::size_t middle = fitting + (too_long - fitting) / 2;
    (measure(cut(middle), min_size) <= width ? fitting : too_long) = middle;
  }
  // When not even one character fits, the ellipsis stands alone, without a further check of its
  // width.
  return {cut(fitting), min_size};
}

std::string escape_xml(std::string_view text) {
  std::string out = printable_text(text);
  replace_all(out, "&", "&amp;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  replace_all(out, "\"", "&quot;");
  replace_all(out, "'", "&apos;");
  return out;
}

std::string wrap_svg_text(std::string_view text, float x) {
  // Lines are measured after escaping, so an "&" counts as the five bytes of "&amp;". Entities
  // hold no space and are therefore not split between lines.
  const auto escaped = escape_xml(text);
  const auto parts = words(escaped);
  if (parts.empty()) return "-";
  std::vector<std::string> lines{std::string(parts.front())};
  for (std::size_t i = 1; i < parts.size(); ++i) {
    auto& line = lines.back();
    // Words of 10 and 13 bytes share a line, as 10 + 1 + 13 = 24; a further word of 5 would make
    // 30 and starts the next line.
    if (line.size() + 1 + parts[i].size() <= kWrapWidth) {
      line += ' ';
      line += parts[i];
    } else {
      lines.emplace_back(parts[i]);
    }
  }
  std::string out = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The x brings each line back to the column's left edge, and dy moves it 13 units below the
    // previous one.
    out += fmt::format("<tspan x=\"{}\" dy=\"{}\">{}</tspan>", x, 13, lines[i]);
  }
  return out;
}

std::string_view cpu_vendor(std::string_view cpu_name) {
  for (const std::string_view vendor : {"AMD", "Intel", "Apple", "Brenhold"}) {
    if (cpu_name.find(vendor) != std::string_view::npos) return vendor;
  }
  return "Unknown";
}

std::string local_date_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  const auto size = std::strftime(text, sizeof text, "%Y/%m/%d", &local);
  return std::string(text, size);
}

std::string submission_date_text(const ReportInput& run) {
  return run.submitted ? local_date_today() : std::string("Not submitted");
}

namespace {

// `svg` without the group whose id is `id`, nested groups and all.
std::string without_group(std::string svg, std::string_view id) {
  // The tag is matched as plain text, so the id must be the group's first attribute. Without a
  // match the SVG comes back unchanged.
  const auto start = svg.find(fmt::format("<g id=\"{}\"", id));
  if (start == std::string::npos) return svg;
  // Starts just past the "<", so the group's own opening tag, already counted in the depth, is not
  // counted twice.
  std::size_t at = start + 1;
  for (int depth = 1; depth > 0;) {
    const auto open = svg.find("<g", at);
    const auto close = svg.find("</g>", at);
    if (close == std::string::npos) return svg;
    // The nearer tag decides: an opening one raises the depth, a closing one lowers it. With one
    // group nested inside, the depth runs 1, 2, 1, 0.
    if (open != std::string::npos && open < close) {
      ++depth;
      at = open + 2;
    } else {
      --depth;
      at = close + 4;
    }
  }
  if (at < svg.size() && svg[at] == '\n') ++at;
  svg.erase(start, at - start);
  return svg;
}

}  // namespace

// Missing data becomes "N/A", "Unknown" or "-", so no row is left out.
SystemSummary system_summary(const ReportInput& run, std::string submission_date) {
  const auto& record = run.record;
  const auto& system = record.system_info;
  SystemSummary summary;

  std::string motherboard = "N/A";
  if (record.machine_info && record.machine_info->motherboard.product) {
    motherboard = *record.machine_info->motherboard.product;
  }
  summary.general = {
      {"Submission Date", std::move(submission_date)},
      {"OS", run.os_text},
      {"Motherboard", motherboard},
      {"Memory", system.total_memory},
      {"Orsane Version", record.orsane_version
                             ? fmt::format("{}.{}", record.orsane_version->major, record.orsane_version->minor)
                             : std::string("Unknown")},
  };

  // The shift by 20 below turns bytes into whole mebibytes and drops the rest: 8589934592 bytes
  // print as "8192 MB".
  const auto& driver = record.driver_info;
  summary.gpu = {
      {"Graphics Card", driver.device_name},
      {"Memory", run.dedicated_memory_bytes ? fmt::format("{} MB", *run.dedicated_memory_bytes >> 20) : "-"},
      {"Clock speed", mean_mhz(run.metrics.gpu_clock_mhz)},
      {"Memory clock speed", mean_mhz(run.metrics.vram_clock_mhz)},
      {"Driver Version",
       driver.version ? fmt::format("{}.{}.{}", driver.version->major, driver.version->minor, driver.version->patch)
                      : std::string("Unknown")},
  };

  const std::string cpu_name = system.cpu_name.value_or("Unknown");
  // Only the first processor listed is described. The pointer is null without machine information
  // or processors, and the three numeric rows then show "-".
  const orsane_highscore_api::Cpu* first_cpu =
      record.machine_info && !record.machine_info->cpus.empty() ? &record.machine_info->cpus.front() : nullptr;
  // The field is a pointer to a member of Cpu, so one function serves numbers of different
  // members.
  const auto cpu_value = [&](auto field, std::string_view unit) -> std::string {
    if (first_cpu == nullptr) return "-";
    return fmt::format("{}{}", first_cpu->*field, unit);
  };
  summary.processors = {
      {"CPU Name", cpu_name},
      {"CPU Vendor", std::string(cpu_vendor(cpu_name))},
      {"Clock speed", cpu_value(&orsane_highscore_api::Cpu::current_clock_speed, " MHz")},
      {"Physical Cores", cpu_value(&orsane_highscore_api::Cpu::number_of_cores, "")},
      {"Logical Cores", cpu_value(&orsane_highscore_api::Cpu::number_of_logical_processors, "")},
  };
  return summary;
}

std::string_view certificate_template(ReportTheme theme) {
  switch (theme) {
    case ReportTheme::Dark: return assets::certificate_dark;
    case ReportTheme::Light: return assets::certificate_light;
    case ReportTheme::Print: return assets::certificate_print;
  }
  return assets::certificate_dark;
}

std::string filled_certificate_svg(const ReportInput& run, ReportTheme theme, std::optional<std::string_view> user_name,
                                   const std::string& submission_date, double user_name_size) {
  const auto& record = run.record;
  const auto summary = system_summary(run, submission_date);
  const auto value = [](const std::vector<InfoRow>& rows, std::string_view label, float x) {
    return wrap_svg_text(row_value(rows, label), x);
  };

  // fit_text returns the size it was given unchanged when nothing had to shrink, so the exact
  // comparison of doubles works; any other size is carried by a tspan. Outside values are already
  // escaped here, while the scores section goes in as ready SVG.
  const std::pair<std::string_view, std::string> replacements[] = {
      {"{{USER_NAME}}", user_name_size == kUserNameSize
                            ? escape_xml(user_name.value_or(record.system_info.host_name))
                            : fmt::format("<tspan font-size=\"{:.2f}\">{}</tspan>", user_name_size,
                                          escape_xml(user_name.value_or(record.system_info.host_name)))},
      {"{{TAB_1}}", escape_xml(run.definition.display_name)},
      {"{{TAB_2}}", escape_xml(platform_text(record.platform))},
      {"{{SCORES_SECTION}}", scores_section(run.scores, run.definition.scores, score_card_colors(theme))},
      {"{{GENERAL_SUBMISSION_DATE}}", value(summary.general, "Submission Date", kGeneralX)},
      {"{{GENERAL_OS}}", value(summary.general, "OS", kGeneralX)},
      {"{{GENERAL_MOTHERBOARD}}", value(summary.general, "Motherboard", kGeneralX)},
      {"{{GENERAL_MEMORY}}", value(summary.general, "Memory", kGeneralX)},
      {"{{GENERAL_ORSANE_VERSION}}", value(summary.general, "Orsane Version", kGeneralX)},
      {"{{GPU_CARD}}", value(summary.gpu, "Graphics Card", kGpuX)},
      {"{{GPU_MEMORY}}", value(summary.gpu, "Memory", kGpuX)},
      {"{{GPU_CLOCK}}", value(summary.gpu, "Clock speed", kGpuX)},
      {"{{GPU_MEMCLOCK}}", value(summary.gpu, "Memory clock speed", kGpuX)},
      {"{{GPU_DRIVER}}", value(summary.gpu, "Driver Version", kGpuX)},
      {"{{CPU_NAME}}", value(summary.processors, "CPU Name", kProcessorsX)},
      {"{{CPU_VENDOR}}", value(summary.processors, "CPU Vendor", kProcessorsX)},
      {"{{CPU_CLOCK}}", value(summary.processors, "Clock speed", kProcessorsX)},
      {"{{CPU_PHYS_CORES}}", value(summary.processors, "Physical Cores", kProcessorsX)},
      {"{{CPU_LOGICAL_CORES}}", value(summary.processors, "Logical Cores", kProcessorsX)},
  };
  // One pass over the template: a value that itself looks like a placeholder
  // (a user name "{{SCORES_SECTION}}") is written as it is, never expanded.
  const std::string_view source = certificate_template(theme);
  std::string svg;
  svg.reserve(source.size() + 16384);
  std::size_t at = 0;
  while (at < source.size()) {
    const auto open = source.find("{{", at);
    if (open == std::string_view::npos) break;
    const auto close = source.find("}}", open + 2);
    // No complete placeholder remains; the line after the loop copies what is left.
    if (close == std::string_view::npos) break;
    const auto token = source.substr(open, close + 2 - open);
    const std::string* text = nullptr;
    for (const auto& [placeholder, value] : replacements) {
      if (placeholder == token) text = &value;
    }
    svg += source.substr(at, open - at);
    if (text != nullptr) {
      svg += *text;
      at = close + 2;
    } else {
      // Only the two braces are written for an unknown token, and the search goes on right behind
      // them. A known placeholder inside that stretch is then still found.
      svg += "{{";
      at = open + 2;
    }
  }
  svg += source.substr(std::min(at, source.size()));
  // The badge is cut after filling. Outside text holds no bare "<" once escaped, so it cannot be
  // taken for a group tag here.
  return run.submitted ? svg : without_group(std::move(svg), "badge");
}

}  // namespace orsane_pdf_report
