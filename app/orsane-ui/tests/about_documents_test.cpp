// The About screen's fixed documents: the lines the flow lays out (an empty
// first line, one empty line between blocks, list items on consecutive lines),
// the heading sizes, the bullet's dot, the quoted-text pieces and the credits
// page's headings, items and line breaks.
#include "orsane_ui/about_documents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"
#include "widget_window.hpp"

namespace orsane_ui::about_screen_group {
namespace {

using Lines = std::vector<std::string>;

// Runs a drawing callback on a fresh flow inside the widget window and hands back the trace the
// flow recorded, so the tests compare lines, counts and sizes instead of pixels.
class AboutDocuments : public testing::WidgetWindow {
 protected:
  // The trace of `draw` run on a flow in one frame of the widget window.
  template <typename Draw>
  DocumentTrace laid_out(Draw draw, DocumentSizes sizes = {}, ImVec2 window = ImVec2(480, 520)) {
    // Stands outside the callback because the flow lives only within it; the trace has to be taken
    // out before the flow is destroyed.
    DocumentTrace trace;
    frame(
        [&] {
          DocumentFlow flow(sizes);
          draw(flow);
          trace = flow.trace();
        },
        window);
    return trace;
  }
};

// The expected sizes are the body plus 0.835 of the difference for level 2 and plus 0.668 of it
// for level 3. With 14 and 32 the difference is 18, so 14 + 15.03 = 29.03 and 14 + 12.024 =
// 26.024.
TEST(DocumentSizes, HeadingsScaleTheDifferenceAboveTheBody) {
  const struct {
    std::optional<float> body;
    std::optional<float> heading;
    float level2;
    float level3;
  } cases[] = {
      {std::nullopt, std::nullopt, 29.03F, 26.024F},  // the fallback sizes, 14 and 32
      {12.5F, 12.5F, 12.5F, 12.5F},                   // no difference: body size, still strong
      {10.0F, 20.0F, 18.35F, 16.68F},
  };
  for (const auto& c : cases) {
    const DocumentSizes sizes = document_sizes(c.body, c.heading);
    EXPECT_FLOAT_EQ(level2_size(sizes), c.level2);
    EXPECT_FLOAT_EQ(level3_size(sizes), c.level3);
  }
  // The heading size is kept as its distance above the body, not as a size of its own: 32 - 14 =
  // 18.
  EXPECT_FLOAT_EQ(document_sizes(std::nullopt, std::nullopt).body, 14.0F);
  EXPECT_FLOAT_EQ(document_sizes(std::nullopt, std::nullopt).heading_difference, 18.0F);
}

TEST_F(AboutDocuments, BlocksAreSeparatedByOneEmptyLine) {
  constexpr std::array one{TextRow{"only"}};
  constexpr std::array two{TextRow{"first"}, TextRow{"second"}};
  const DocumentTrace trace = laid_out([&](DocumentFlow& flow) {
    flow.heading(1, "Title");
    flow.list(one);
    flow.paragraph("Text");
    flow.heading(2, "Two");
    flow.heading(3, "Three");
    flow.list(two);
  });
  // The first line is empty; a one-item list has no break before its item;
  // the items of a list stand on consecutive lines; one break ends the document.
  const Lines expected{"", "Title", "", "only", "", "Text", "", "Two", "", "Three", "", "first", "second", ""};
  EXPECT_EQ(trace.lines, expected);
  // Headings of all three levels share one counter, and so do the items of both lists: 1 + 2 = 3.
  EXPECT_EQ(trace.headings, 3);
  EXPECT_EQ(trace.paragraphs, 1);
  EXPECT_EQ(trace.list_items, 3);
  // An assertion, since the lines below index the vector and must not run on a shorter one.
  ASSERT_EQ(trace.heading_sizes.size(), 3U);
  // Level 1 takes the body plus the whole difference, 14 + 18 = 32; levels 2 and 3 take their
  // shares of it.
  EXPECT_FLOAT_EQ(trace.heading_sizes[0], 32.0F);
  EXPECT_FLOAT_EQ(trace.heading_sizes[1], 29.03F);
  EXPECT_FLOAT_EQ(trace.heading_sizes[2], 26.024F);
}

// The same two rows go through each form. Text and QuotedText must give equal lines, because the
// pieces of a quoted text are joined again on one line; only TextAndLineBreak adds empty lines,
// and after its last row the row's break and the list's break stand together.
TEST_F(AboutDocuments, RowFormsDrawTheirTextAndTheirOwnBreak) {
  const struct {
    RowForm form;
    Lines lines;
  } cases[] = {
      {RowForm::Text, {"", "a \"b\"", "c", ""}},
      // The row's own break and the list's break leave an empty line between entries.
      {RowForm::TextAndLineBreak, {"", "a \"b\"", "", "c", "", ""}},
      {RowForm::QuotedText, {"", "a \"b\"", "c", ""}},
  };
  for (const auto& c : cases) {
    const std::array rows{TextRow{"a \"b\"", c.form}, TextRow{"c", c.form}};
    const DocumentTrace trace = laid_out([&](DocumentFlow& flow) { flow.list(rows); });
    // The form is printed as its number, which tells the failing case apart.
    EXPECT_EQ(trace.lines, c.lines) << static_cast<int>(c.form);
  }
}

// The first text splits into the words before, between and after the quotes plus the four quotes
// themselves: 5 + 4 = 9. Nothing is produced for an empty stretch, so two adjacent quotes give 2
// pieces and an empty text gives 0.
TEST(QuotedPieces, EveryDoubleQuoteIsAPieceOfItsOwn) {
  const struct {
    std::string_view text;
    std::size_t pieces;
  } cases[] = {
      {"BSD 3-Clause \"New\" or \"Revised\" License (10)", 9},
      {"BSD 2-Clause \"Simplified\" License (1)", 5},
      {"MIT License (233)", 1},
      {"\"\"", 2},
      {"", 0},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> pieces = quoted_pieces(c.text);
    EXPECT_EQ(pieces.size(), c.pieces) << c.text;
    // Joining the pieces again proves that no character is lost, doubled or moved, which the count
    // alone would not show.
    std::string joined;
    for (const std::string_view piece : pieces) {
      joined += piece;
      // A piece that holds a quote must be that quote and nothing more.
      if (piece.find('"') != std::string_view::npos) {
        EXPECT_EQ(piece, "\"");
      }
    }
    EXPECT_EQ(joined, c.text);
  }
}

TEST_F(AboutDocuments, QuotedHeadingsTakeOneLabelPerPiece) {
  const DocumentTrace trace =
      laid_out([](DocumentFlow& flow) { flow.heading(1, "BSD 3-Clause \"New\" or \"Revised\" License"); }, {},
               ImVec2(1200, 200));
  // A heading counts once however many labels draw it: here nine, one for each quoted piece, all
  // on the same traced line.
  EXPECT_EQ(trace.headings, 1);
  EXPECT_EQ(trace.heading_labels, 9);
  EXPECT_EQ(trace.lines.at(1), "BSD 3-Clause \"New\" or \"Revised\" License");
}

TEST_F(AboutDocuments, ABulletIsADotOfASixthOfTheLineHeight) {
  ImGui::GetStyle().AntiAliasedFill = false;  // the dot's vertices then lie on its circle
  constexpr std::array one{TextRow{"x"}};
  BulletShape shape;
  float space = 0;
  frame([&] {
    // The list is drawn at the body size of 18, so the difference of 6 has no part in the numbers
    // below.
    DocumentFlow flow(DocumentSizes{18.0F, 6.0F});
    flow.list(one);
    shape = flow.bullet_shape();
    // Measured within the frame and at the same 18 as the list; the bullet's box is expected to be
    // four of these spaces wide.
    space = ImGui::GetFont()->CalcTextSizeA(18.0F, FLT_MAX, 0.0F, " ").x;
  });
  EXPECT_FLOAT_EQ(shape.size.y, 18.0F);
  EXPECT_FLOAT_EQ(shape.size.x, 4.0F * space);
  // A sixth of the line height: 18 / 6 = 3, hence a painted dot 6 across.
  EXPECT_FLOAT_EQ(shape.radius, 3.0F);
  // The painted dot: the untextured vertices of the text colour.
  const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
  // The bounds start inside out, so the first matching vertex sets both. If no vertex matched, the
  // differences below would be hugely negative and the test would fail.
  ImVec2 lo(1e9F, 1e9F), hi(-1e9F, -1e9F);
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      // Glyphs take their texture coordinates from their own place in the font atlas, while filled
      // shapes use the white pixel. Together with the colour this leaves the dot and drops the
      // letter beside it.
      if (v.uv.x != white.x || v.uv.y != white.y || v.col != ImGui::GetColorU32(ImGuiCol_Text)) continue;
      lo = ImVec2(std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y));
      hi = ImVec2(std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y));
    }
  }
  EXPECT_NEAR(hi.x - lo.x, 6.0F, 0.01F);
  EXPECT_NEAR(hi.y - lo.y, 6.0F, 0.01F);
}

TEST_F(AboutDocuments, TheCreditsPageDrawsItsSectionsAndBreaks) {
  DocumentTrace trace;
  frame([&] { trace = credits_page({}); });
  EXPECT_EQ(trace.headings, 17);
  // As many labels as headings means that each credits heading is a single piece, so none of them
  // holds a double quote.
  EXPECT_EQ(trace.heading_labels, 17);
  EXPECT_EQ(trace.list_items, 51);
  EXPECT_EQ(trace.line_breaks, 101);
  EXPECT_EQ(trace.paragraphs, 0);
  // Every heading of this page is of level 1, at the default 14 + 18.
  for (const float size : trace.heading_sizes) EXPECT_FLOAT_EQ(size, 32.0F);

  std::vector<std::size_t> sizes;
  for (const CreditsSection& section : credits_sections()) sizes.push_back(section.entries.size());
  // The first section is the title alone, without entries. The counts add up to the 51 list items
  // checked above, so a change to the credits has to be made in both places.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 1, 1, 1, 8, 1, 14, 1, 1, 3, 1, 1, 1, 12, 3, 1, 1}));
  // The title is followed by the "CEO" heading after one empty line; the
  // last block is the one entry of the last list, then one line break.
  ASSERT_GE(trace.lines.size(), 6U);
  EXPECT_EQ(trace.lines[1], "Orsane");
  EXPECT_EQ(trace.lines[2], "");
  EXPECT_EQ(trace.lines[3], "CEO");
  EXPECT_EQ(trace.lines.back(), "");
  EXPECT_EQ(trace.lines[trace.lines.size() - 2], credits_sections().back().entries.front().text);
}

// The application team must be a subsequence of the engine team. With A, B in the first list, X,
// A, Y, B passes, while B, A fails: the search for B begins at A and reaches the end.
TEST(CreditsPage, TheApplicationTeamStandsInTheEngineTeamInOrder) {
  const auto find = [](std::string_view heading) {
    const auto sections = credits_sections();
    return std::find_if(sections.begin(), sections.end(), [&](const CreditsSection& s) { return s.heading == heading; })
        ->entries;
  };
  const auto app = find("Orsane Team");
  const auto engine = find("Tavik Engine Team");
  // Kept between the rounds of the loop, so each search begins where the last one matched;
  // starting over each time would check membership but not order.
  auto at = engine.begin();
  for (const TextRow& entry : app) {
    at = std::find_if(at, engine.end(), [&](const TextRow& e) { return e.text == entry.text; });
    ASSERT_NE(at, engine.end()) << entry.text;
  }
}

TEST_F(AboutDocuments, TheWidthFillerSpansWhatIsLeftOfTheLine) {
  float available = 0;
  float filled = 0;
  frame([&] {
    ImGui::TextUnformatted("left");
    // No spacing is added, so the filler begins right where the text ends.
    ImGui::SameLine(0, 0);
    // Read before the filler is drawn, since drawing an item moves the cursor and with it the
    // width that is left.
    available = ImGui::GetContentRegionAvail().x;
    fill_available_width();
    filled = ImGui::GetItemRectSize().x;
  });
  // Without this, a width of zero on both sides would pass the comparison below.
  EXPECT_GT(available, 0.0F);
  EXPECT_FLOAT_EQ(filled, available);
}

TEST(LicencesPage, TheOverviewCountsTheSectionsMostFirst) {
  const auto sections = licence_sections();
  const auto overview = licence_overview();
  ASSERT_FALSE(sections.empty());
  ASSERT_EQ(overview.size(), sections.size());
  // Sections by SPDX identifier, ignoring case.
  for (std::size_t i = 1; i < sections.size(); ++i) {
    const auto lower = [](std::string_view text) {
      std::string out(text);
      // The parameter is an unsigned char because std::tolower is undefined for negative values
      // other than EOF.
      std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return out;
    };
    // The comparison is strict, so two sections with one identifier, or with identifiers that
    // differ only in case, fail as well.
    EXPECT_LT(lower(sections[i - 1].spdx), lower(sections[i].spdx));
  }
  // The overview: by count, most first, equal counts in section order.
  std::vector<const LicenceSection*> expected;
  for (const LicenceSection& section : sections) expected.push_back(&section);
  // The sort has to be stable to keep section order among equal counts: counts of 1, 5, 1 give the
  // second section, then the first, then the third.
  std::ranges::stable_sort(
      expected, [](const LicenceSection* a, const LicenceSection* b) { return a->used_by.size() > b->used_by.size(); });
  for (std::size_t i = 0; i < overview.size(); ++i) {
    const std::string text = std::string(expected[i]->name) + " (" + std::to_string(expected[i]->used_by.size()) + ")";
    EXPECT_EQ(overview[i].text, text);
    // Only a name with a double quote needs the form that is drawn in pieces; the others stay
    // plain text.
    EXPECT_EQ(overview[i].form, text.find('"') != std::string::npos ? RowForm::QuotedText : RowForm::Text) << text;
  }
  // A list of one entry draws no break of its own; longer lists break after every entry.
  for (const LicenceSection& section : sections) {
    for (const TextRow& row : section.used_by) {
      EXPECT_EQ(row.form, section.used_by.size() > 1 ? RowForm::TextAndLineBreak : RowForm::Text) << row.text;
    }
  }
}

TEST_F(AboutDocuments, TheLicencesPageDrawsEveryEntry) {
  DocumentTrace trace;
  frame([&] { trace = licenses_page(document_sizes(std::nullopt, std::nullopt)); });
  std::size_t entries = 0;
  for (const LicenceSection& section : licence_sections()) entries += section.used_by.size();
  const auto sections = static_cast<int>(licence_sections().size());
  // Each section adds its users to the list items and one more row in the overview.
  EXPECT_EQ(trace.list_items, static_cast<int>(entries + licence_overview().size()));
  // Two headings are fixed, the page title and the overview's; each section adds two more.
  EXPECT_EQ(trace.headings, 2 + 2 * sections);
  EXPECT_EQ(trace.paragraphs, 1);
  ASSERT_GE(trace.heading_sizes.size(), 3U);
  EXPECT_FLOAT_EQ(trace.heading_sizes[0], 32.0F);
  EXPECT_FLOAT_EQ(trace.heading_sizes[1], 29.03F);
  EXPECT_EQ(trace.lines[1], "Third Party Licenses");
  EXPECT_EQ(trace.lines[3], "This page lists the licenses of the projects used in Orsane.");
  EXPECT_EQ(trace.lines[5], "Overview of licenses");
  // Empty lines take the even places up to here, so the overview's first row follows its heading
  // at index 7.
  EXPECT_EQ(trace.lines[7], licence_overview().front().text);
}

// The packages that own the shared libraries this test program loads, as
// dpkg knows them (asked once for all of them).
std::vector<std::string> linked_packages() {
  namespace t = tavik_foundation::testing;
  // The link is resolved here, in this process: inside ldd, /proc/self/exe would name the program
  // that runs ldd.
  const t::ProcessResult ldd =
      t::run_process({"/usr/bin/ldd", std::filesystem::read_symlink("/proc/self/exe").string()});
  std::vector<std::string> query{"/usr/bin/dpkg", "-S"};
  std::istringstream lines(ldd.standard_output);
  for (std::string line; std::getline(lines, line);) {
    // Lines without a resolved path, such as that of the kernel's virtual library, have no file to
    // ask about.
    const auto arrow = line.find("=> /");
    if (arrow == std::string::npos) continue;
    // In "libz.so.1 => /lib/libz.so.1 (0x7f...)" the path begins three characters after the arrow
    // and ends before the space and bracket that open the load address.
    const std::string path = line.substr(arrow + 3, line.find(" (", arrow) - arrow - 3);
    // dpkg knows a library under the name its package installed, often in /usr.
    for (std::filesystem::path candidate : {std::filesystem::path(path), std::filesystem::weakly_canonical(path)}) {
      query.push_back(candidate.string());
      // Where /lib is a link into /usr, a package may have recorded either name, so /lib/x is also
      // asked for as /usr/lib/x.
      if (candidate.string().starts_with("/lib")) query.push_back("/usr" + candidate.string());
    }
  }
  // The exit status is not looked at: dpkg reports failure when any one path is unknown, which is
  // expected with several spellings of each, and still prints the owners it found.
  const t::ProcessResult owners = t::run_process(query);
  std::vector<std::string> packages;
  std::istringstream owned(owners.standard_output);
  for (std::string line; std::getline(owned, line);) {
    const auto colon = line.find(':');
    // Lines about diversions also hold a colon but do not begin with a package name.
    if (colon == std::string::npos || line.starts_with("diversion")) continue;
    // "libfoo1:amd64: /usr/lib/..." or "libfoo1: /usr/lib/..."
    std::string package = line.substr(0, colon);
    if (std::find(packages.begin(), packages.end(), package) == packages.end()) packages.push_back(package);
  }
  return packages;
}

TEST(LicencesPage, EveryPackageOfALoadedLibraryIsListed) {
  const std::vector<std::string> packages = linked_packages();
  // An empty or nearly empty answer from the tools would let the loop below pass without checking
  // anything.
  ASSERT_GT(packages.size(), 3U);
  for (const std::string& package : packages) {
    bool listed = false;
    for (const LicenceSection& section : licence_sections()) {
      // The added space ends the package name, so "libc6" is not taken as listed because of a row
      // for "libc6-dev".
      for (const TextRow& row : section.used_by) listed |= row.text.starts_with(package + " ");
    }
    EXPECT_TRUE(listed) << package;
  }
}

// The generator on a table of one package whose copyright file has no licence.
TEST(LicencesGenerator, AComponentWithoutALicenceStopsTheBuild) {
  namespace t = tavik_foundation::testing;
  t::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir.path() / name).parent_path());
    // The stream is a temporary, closed at the end of the statement, so the generator started
    // later reads the complete file.
    std::ofstream(dir.path() / name) << text;
  };
  write("components.txt", "deb libc6\n");
  write("overrides.txt", "# none\n");
  const struct {
    std::string copyright;
    bool succeeds;
    std::string message;
  } cases[] = {
      {"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\nFiles: *\nLicense: Expat\n", true,
       ""},
      {"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\nFiles: src/*\nLicense: Expat\n",
       false, "libc6: no licence"},
      {"Plain words, not machine-readable.\n", false, "libc6: no licence"},
      {"Format: x\n\nFiles: *\nLicense: Made-Up-1.0\n", false, "unknown licence 'Made-Up-1.0'"},
  };
  for (const auto& c : cases) {
    write("doc/libc6/copyright", c.copyright);
    const std::filesystem::path output = dir.path() / "out.inc";
    // Removed before each run, so that the check for its existence speaks of this run and not of
    // an earlier case.
    std::filesystem::remove(output);
    const t::ProcessResult run = t::run_process({t::kPython3, (ORSANE_UI_LICENCES_GENERATOR).string(), "--components",
                                                 (dir.path() / "components.txt").string(), "--copyright-table",
                                                 (dir.path() / "overrides.txt").string(), "--doc-root",
                                                 (dir.path() / "doc").string(), "--output", output.string()});
    EXPECT_EQ(run.succeeded(), c.succeeds) << c.copyright << run.standard_error;
    // A refused table must leave no output behind that a later build step could pick up.
    EXPECT_EQ(std::filesystem::exists(output), c.succeeds);
    if (!c.succeeds) {
      EXPECT_NE(run.standard_error.find(c.message), std::string::npos) << run.standard_error;
    }
    if (c.succeeds) {
      std::ifstream in(output);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_NE(text.find("\"MIT License (1)\""), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace orsane_ui::about_screen_group
