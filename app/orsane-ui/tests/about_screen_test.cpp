// The About screen: the legal pages' fetch against a loopback stand-in of the
// legal-documents host, the offline sentence, links opened only when they are
// web addresses, the Markdown reader's bounds, the page tabs, and the group's
// showing (credits first, one "Web Fetch" thread per showing).
#include "orsane_ui/about_screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <imgui_internal.h>

#include "orsane_core/toggles.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_ui/controller_navigation.hpp"
#include "orsane_ui/markdown_view.hpp"
#include "orsane_ui/style.hpp"
#include "tavik_foundation/testing/loopback_script.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_source_root.hpp"
#include "widget_window.hpp"

namespace orsane_ui::about_screen_group {
namespace {

namespace t = tavik_foundation::testing;

// Writes each byte as two lower-case digits, so a body of arbitrary bytes can stand in the
// server's JSON configuration. The byte E9 of one case below is not valid UTF-8 on its own, yet
// becomes the plain text "e9".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // The cast comes before the shift because char may be signed: E9 would then be negative and
    // index in front of the digits.
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// Maps each path to the status and body the server answers with. The two paths must match those
// LegalAddresses appends to the base address.
std::string pages_config(int terms_status, std::string_view terms, int privacy_status, std::string_view privacy) {
  return R"({"/terms-of-use": {"status": )" + std::to_string(terms_status) + R"(, "body_hex": ")" + hex(terms) +
         R"("}, "/privacy-policy": {"status": )" + std::to_string(privacy_status) + R"(, "body_hex": ")" +
         hex(privacy) + R"("}})";
}

std::optional<std::string> text_of(const LegalPageText& cell) {
  // A fetch thread may be writing the cell meanwhile. The text is returned as a copy, so the
  // caller needs no lock to look at it.
  std::shared_lock lock(cell.mutex);
  return cell.text;
}

// The threads of this process named `name` now.
int threads_named(std::string_view name) {
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread can end between the listing and the read; its file then gives no line and it is not
    // counted. Linux keeps at most 15 characters of a thread's name, so a longer `name` would
    // never match.
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

// Polls until `count()` satisfies `done` or two seconds pass; the last count.
template <class Count, class Done>
int settled_count(Count count, Done done) {
  // The clock is a steady one, so a change of the system time neither shortens nor stretches the
  // wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int now = count();
  while (!done(now) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = count();
  }
  // Also returned when the time has run out, so the caller's comparison shows the count that was
  // reached.
  return now;
}

// The scroll area of `page` the last frame drew, if any.
ImGuiWindow* page_area(AboutPage page) {
  const std::string name = "scroll_area_" + std::string(page_name(page));
  for (ImGuiWindow* window : GImGui->Windows) {
    // ImGui builds a child window's full name from its parent's name, its own and an id, so the
    // area's name is looked for inside it.
    if (std::string_view(window->Name).find(name) != std::string_view::npos) return window;
  }
  return nullptr;
}

// Points both settings at `base` while it lives.
class LegalAddresses {
 public:
  // The old values are saved in the initialiser list, before the body overwrites the settings. The
  // object has to live until the fetches that read these settings are over.
  explicit LegalAddresses(const std::string& base)
      : terms_(terms_of_use_url.get()), privacy_(privacy_policy_url.get()) {
    terms_of_use_url.set(base + "/terms-of-use");
    privacy_policy_url.set(base + "/privacy-policy");
  }
  // Restores the settings even when an assertion leaves the test early, so the next test does not
  // point at a server that is gone.
  ~LegalAddresses() {
    terms_of_use_url.set(terms_);
    privacy_policy_url.set(privacy_);
  }

 private:
  std::string terms_;
  std::string privacy_;
};

// A status other than 200 leaves the cell as it was, whether empty or filled. A 200 replaces it,
// with the body if that is UTF-8 and with no text otherwise. An empty body counts as a text, which
// differs from having none.
TEST(LegalPageFetch, EachPageKeepsOrReplacesItsText) {
  const struct {
    const char* name;
    // Put into both cells, so each case shows one starting state under two different answers.
    std::optional<std::string> before;
    int terms_status;
    std::string terms_body;
    int privacy_status;
    std::string privacy_body;
    std::optional<std::string> terms_after;
    std::optional<std::string> privacy_after;
  } cases[] = {
      {"404 keeps, 200 stores", std::nullopt, 404, "gone", 200, "# Privacy", std::nullopt, "# Privacy"},
      {"an error keeps the earlier text", "earlier", 500, "", 200, "new", "earlier", "new"},
      {"a body that is not UTF-8 clears", "earlier", 200, "caf\xE9", 200, "ok", std::nullopt, "ok"},
      {"an empty body is a text", std::nullopt, 200, "", 200, "x", "", "x"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so its log holds the requests of this case only.
    t::LoopbackScript server((ORSANE_UI_LEGAL_PAGES_SERVER).string(),
                             pages_config(c.terms_status, c.terms_body, c.privacy_status, c.privacy_body),
                             "legal-pages");
    const LegalAddresses addresses(server.base_url());
    const auto terms = std::make_shared<LegalPageText>();
    const auto privacy = std::make_shared<LegalPageText>();
    // Set without the lock, since no fetch has been started on these cells yet.
    terms->text = c.before;
    privacy->text = c.before;
    fetch_legal_texts(terms, privacy);
    EXPECT_EQ(text_of(*terms), c.terms_after) << c.name;
    EXPECT_EQ(text_of(*privacy), c.privacy_after) << c.name;
    // The terms of use first, then the privacy policy.
    EXPECT_EQ(server.logged_lines(), (std::vector<std::string>{"GET /terms-of-use", "GET /privacy-policy"})) << c.name;
  }
}

TEST(LegalPageFetch, NoServerLeavesBothPagesOffline) {
  // Nothing listens on this port, so the connection itself fails and no status is ever received.
  const LegalAddresses addresses("http://127.0.0.1:" + std::to_string(t::unused_loopback_port()));
  const auto terms = std::make_shared<LegalPageText>();
  const auto privacy = std::make_shared<LegalPageText>();
  fetch_legal_texts(terms, privacy);
  EXPECT_EQ(text_of(*terms), std::nullopt);
  EXPECT_EQ(text_of(*privacy), std::nullopt);
  // A page that showed a text keeps it.
  privacy->text = "earlier";
  // The failed connection is treated like an error status: what the cell held before stays.
  fetch_legal_texts(terms, privacy);
  EXPECT_EQ(text_of(*privacy), "earlier");
}

TEST(LegalPageFetch, PlainHttpGoesOnlyToLoopback) {
  LegalPageText cell;
  cell.text = "kept";
  // The address is neither https nor on the loopback interface, so the cell must keep its text.
  fetch_legal_text("http://legal.orsane.example/terms-of-use", cell);
  EXPECT_EQ(text_of(cell), "kept");
}

TEST(MarkdownReader, BlocksSpansAndLinks) {
  const auto document = markdown::parse_markdown(
      "# Title\n\nSome **bold** and [a link](https://example.org/x).\n\n- one\n- two\n\n<b>raw</b>\n");
  // The checks below dereference the result, so a refused text must end the test here.
  ASSERT_TRUE(document);
  std::vector<markdown::BlockKind> kinds;
  for (const auto& block : document->blocks) kinds.push_back(block.kind);
  using K = markdown::BlockKind;
  // Each list item is a block of its own, with no block for the list, and the raw HTML comes out
  // as a paragraph.
  EXPECT_EQ(kinds, (std::vector<K>{K::Heading, K::Paragraph, K::ListItem, K::ListItem, K::Paragraph}));
  ASSERT_EQ(document->links, std::vector<std::string>{"https://example.org/x"});
  const auto& spans = document->blocks[1].spans;
  // The five are "Some ", "bold", " and ", "a link" and ".", so the strong span is at 1 and the
  // link at 3.
  ASSERT_EQ(spans.size(), 5U);
  EXPECT_TRUE(spans[1].strong);
  EXPECT_EQ(spans[3].text, "a link");
  // A span holds the index of its address in the document's links, not the address itself.
  EXPECT_EQ(spans[3].link, 0);
  // HTML is shown as its text, never interpreted.
  EXPECT_EQ(document->blocks[4].spans.front().text, "<b>raw</b>");
}

TEST(MarkdownReader, InputsBeyondItsBoundsAreRefused) {
  std::string many_spans;
  // Six bytes a round make 420,000 bytes, well below the size limit, so it is the number of pieces
  // that has to stop this text.
  for (int i = 0; i < 70'000; ++i) many_spans += "*a* b ";
  // The address is written once but used ten times: about 200 KB of input would turn into two
  // million characters of addresses if each use were counted out.
  std::string repeated_links = "[r]: <https://example.org/" + std::string(200'000, 'x') + ">\n\n";
  for (int i = 0; i < 10; ++i) repeated_links += "[a][r] ";
  // A table of 128 columns whose rows give one cell each: md4c pads every row
  // with the missing cells, so 3 bytes of a row read as 382.
  std::string padded_rows;
  for (int i = 0; i < 128; ++i) padded_rows += "|a";
  padded_rows += "|\n";
  for (int i = 0; i < 128; ++i) padded_rows += "|---";
  padded_rows += "|\n";
  // 12,000 rows of 3 bytes are only 36,000 bytes, yet at 382 each they read as more than 4.5
  // million.
  for (int i = 0; i < 12'000; ++i) padded_rows += "|x\n";
  // Rows whose one cell is empty add no text, but each stands for a thousand
  // cells md4c enters and leaves.
  std::string empty_rows;
  for (int i = 0; i < 1000; ++i) empty_rows += "|a";
  empty_rows += "|\n";
  for (int i = 0; i < 1000; ++i) empty_rows += "|---";
  empty_rows += "|\n";
  // 10,000 rows of two bytes stand for ten million cells, so a bound on text alone would let them
  // through.
  for (int i = 0; i < 10'000; ++i) empty_rows += "|\n";
  const struct {
    const char* name;
    std::string text;
    markdown::MarkdownError error;
  } cases[] = {
      {"over a mebibyte", std::string(markdown::kMaxMarkdownBytes + 1, 'a'), markdown::MarkdownError::TooLong},
      {"too many pieces", many_spans, markdown::MarkdownError::TooComplex},
      {"one long address used again and again", repeated_links, markdown::MarkdownError::TooComplex},
      {"short rows of a wide table", padded_rows, markdown::MarkdownError::TooComplex},
      {"empty rows of a wider table", empty_rows, markdown::MarkdownError::TooComplex},
  };
  for (const auto& c : cases) {
    const auto document = markdown::parse_markdown(c.text);
    // Must stop the test on failure, because error() may only be asked of a result that holds no
    // document.
    ASSERT_FALSE(document) << c.name;
    EXPECT_EQ(document.error(), c.error) << c.name;
  }
  // The limit itself is still accepted; one byte more is the first case above.
  EXPECT_TRUE(markdown::parse_markdown(std::string(markdown::kMaxMarkdownBytes, 'a')));
}

// The scheme is matched without regard to case and only http and https pass. A space refuses even
// an https address, so nothing after it can reach the opener as a further argument.
TEST(MarkdownReader, OnlyWebAddressesOpen) {
  const struct {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://example.org/terms", true},
      {"HTTP://example.org", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"mailto:a@example.org", false},
      {"https://a.example/ --x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown::is_openable_link(c.url), c.opens) << c.url;
}

// Draws the About pages with one Markdown cache and an opener that only records addresses, so no
// test starts a browser.
class AboutPages : public testing::WidgetWindow {
 protected:
  // The page drawn in one frame, with the links it opened.
  PageFrame page(AboutPage shown, const LegalPageText& terms, const LegalPageText& privacy) {
    PageFrame drawn;
    frame([&] {
      drawn = show_page(cache_, shown, terms, privacy, [&](const std::string& url) { opened_.push_back(url); });
    });
    return drawn;
  }
  // Lives as long as the test, so successive frames and different pages use the same cache.
  markdown::MarkdownCache cache_;
  std::vector<std::string> opened_;
};

TEST_F(AboutPages, LegalPagesWithoutTextReadTheOfflineSentence) {
  LegalPageText terms;
  LegalPageText privacy;
  privacy.text = "# Privacy\n\nWe keep nothing.";
  const PageFrame offline = page(AboutPage::TermsOfUse, terms, privacy);
  // The sentence is laid out like any paragraph, between the first empty line and the closing
  // break.
  EXPECT_EQ(offline.trace.lines, (std::vector<std::string>{"", std::string(kOfflineSentence), ""}));
  const PageFrame shown = page(AboutPage::PrivacyPolicy, terms, privacy);
  EXPECT_EQ(shown.trace.lines, (std::vector<std::string>{"", "Privacy", "", "We keep nothing.", ""}));
}

TEST_F(AboutPages, ALinkOpensItsExactAddressAndNothingElse) {
  LegalPageText terms;
  terms.text = "[site](https://example.org/terms?a=1&b=2)\n\n[bad](javascript:alert(1))";
  // The same cell serves as both legal texts, since only the terms are shown. This first frame is
  // there to find out where the links are drawn.
  const PageFrame drawn = page(AboutPage::TermsOfUse, terms, terms);
  // Read before the clicks, which draw new frames.
  const std::vector<tavik_interface::testing::DrawnText> texts = tavik_interface::testing::drawn_texts();
  const auto centre_of = [&](std::string_view word) {
    // The reader of drawn glyphs may see a gap between letters as a space.
    for (const auto& text : texts) {
      std::string letters = text.text;
      std::erase(letters, ' ');
      if (letters.find(word) != std::string::npos) return text.rect.GetCenter();
    }
    std::string seen;
    for (const auto& text : texts) seen += "[" + text.text + "]";
    ADD_FAILURE() << word << " was not drawn: " << seen << " " << ::testing::PrintToString(drawn.trace.lines);
    // A point outside the window, so the clicks that follow cannot hit anything by chance.
    return ImVec2(-1, -1);
  };
  const ImVec2 site = centre_of("site");
  const ImVec2 bad = centre_of("bad");
  // The page is drawn again in the click's own frames, because an ImGui item reacts only while it
  // is being submitted.
  click(site, [&] {
    (void)show_page(cache_, AboutPage::TermsOfUse, terms, terms,
                    [&](const std::string& url) { opened_.push_back(url); });
  });
  // The query must arrive unchanged, with its ampersand neither escaped nor cut off.
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.org/terms?a=1&b=2"});
  click(bad, [&] {
    (void)show_page(cache_, AboutPage::TermsOfUse, terms, terms,
                    [&](const std::string& url) { opened_.push_back(url); });
  });
  // Still the one address from the first click: the script link is drawn, but pressing it never
  // reaches the opener.
  EXPECT_EQ(opened_.size(), 1U);
}

// The order is Credits, Licenses, PrivacyPolicy, TermsOfUse. A step of 1 from the last lands on
// the first, -1 from the first lands on the last, and 0 stays.
TEST_F(AboutPages, TheTabsMoveWithTheTriggersAndWrapAround) {
  const struct {
    AboutPage from;
    std::int64_t step;
    AboutPage to;
  } cases[] = {
      {AboutPage::TermsOfUse, 1, AboutPage::Credits},
      {AboutPage::Credits, -1, AboutPage::TermsOfUse},
      {AboutPage::Licenses, 1, AboutPage::PrivacyPolicy},
      {AboutPage::Licenses, 0, AboutPage::Licenses},
  };
  for (const auto& c : cases) {
    AboutPage page = c.from;
    // The page is passed by reference and changed in place, within the same frame.
    frame([&] { (void)link_list(page, c.step); });
    EXPECT_EQ(page, c.to) << static_cast<int>(c.from) << " by " << c.step;
  }
  // Without the controller the triggers do not reach the tabs.
  AboutPage page = AboutPage::TermsOfUse;
  std::vector<Rect> tabs;
  // No step at all, unlike the step of 0 above, stands for the controller not being in use; the
  // labels must still be drawn.
  const std::string text = frame([&] { (void)link_list(page, std::nullopt, &tabs); });
  EXPECT_EQ(page, AboutPage::TermsOfUse);
  ASSERT_EQ(tabs.size(), 4U);
  EXPECT_FLOAT_EQ(tabs[0].height(), tab_metrics(false).height);
  for (const char* key : {"about.credits", "about.open_source", "about.privacy_policy", "about.terms_of_use"}) {
    EXPECT_NE(text.find(orsane_i18n::translate(key)), std::string::npos) << key;
  }
  EXPECT_EQ(tab_metrics(false).text, 16.0F);
  EXPECT_EQ(tab_metrics(true).height, 25.0F);
  EXPECT_EQ(tab_metrics(true).text, 12.0F);
}

// These names become part of the scroll areas' window names, which page_area searches for, so
// renaming one also changes which area is found.
TEST(AboutScreen, PageNamesMakeTheScrollAreas) {
  EXPECT_EQ(page_name(AboutPage::Credits), "credits");
  EXPECT_EQ(page_name(AboutPage::Licenses), "licenses");
  EXPECT_EQ(page_name(AboutPage::PrivacyPolicy), "privacy_policy");
  EXPECT_EQ(page_name(AboutPage::TermsOfUse), "terms_of_use");
}

TEST(AboutScreen, EveryShowingOpensTheCreditsAndFetchesOnce) {
  t::LoopbackScript server((ORSANE_UI_LEGAL_PAGES_SERVER).string(), pages_config(200, "terms", 200, "privacy"),
                           "legal-pages");
  // Declared after the server and before the group, so on the way out the group goes first, then
  // the settings are restored, then the server stops.
  const LegalAddresses addresses(server.base_url());
  tavik_interface::testing::HeadlessUi ui;
  ScreenFrame app;
  AboutScreenGroup group;
  EXPECT_EQ(text_of(*group.terms()), std::nullopt);
  for (const std::size_t showing : {1U, 2U}) {
    group.on_show(ui.context(), app);
    EXPECT_EQ(group.page(), AboutPage::Credits);
    // The log and the cells are filled by another thread; without the wait the count could be read
    // too early.
    group.wait_for_fetches();
    // One thread per showing: the two pages once each.
    EXPECT_EQ(server.logged_lines().size(), 2 * showing);
  }
  EXPECT_EQ(text_of(*group.terms()), "terms");
  EXPECT_EQ(text_of(*group.privacy()), "privacy");
}

TEST_F(AboutPages, TabsTakeTheirHeightAndTextSizeInEachMode) {
  const struct {
    bool handheld;
    // The height is in design units, scaled by points() below; the text size is the one handed to
    // sized_label.
    float height, text;
  } cases[] = {{false, 35.0F, 16.0F}, {true, 25.0F, 12.0F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handheld);
    orsane_core::toggles::kCompactInterface.set(c.handheld);
    AboutPage page = AboutPage::Credits;
    std::vector<Rect> tabs;
    (void)frame([&] {
      (void)link_list(page, std::nullopt, &tabs);
      // The same words at the size the tabs should use, one a line, well below them.
      float y = 300;
      // The words are the tabs' own, so the tallest glyph is the same in both groups and only the
      // size can make a difference.
      for (const char* key : {"about.credits", "about.open_source", "about.privacy_policy", "about.terms_of_use"}) {
        ImGui::SetCursorScreenPos(ImVec2(10, y));
        sized_label(orsane_i18n::translate(key), c.text, palette::kDarkGreen);
        y += 40;
      }
    });
    // Reset before the first assertion, which would otherwise leave the test with the compact mode
    // switched on for those that follow.
    orsane_core::toggles::kCompactInterface.set(false);
    ASSERT_EQ(tabs.size(), 4U);
    for (const Rect& tab : tabs) EXPECT_NEAR(tab.height(), c.height * points(), 0.5F);
    // The tallest glyphs of the tab texts and of the reference words: equal at one size.
    float in_tabs = 0;
    float reference = 0;
    for (const auto& text : tavik_interface::testing::drawn_texts()) {
      // Text that ends above the tabs' lower edge belongs to the tabs; text that begins at 290 or
      // lower is the reference, whose first word is placed at 300.
      if (text.rect.Max.y <= tabs[0].max.y) in_tabs = std::max(in_tabs, text.rect.GetHeight());
      if (text.rect.Min.y >= 290) reference = std::max(reference, text.rect.GetHeight());
    }
    // Keeps two heights of zero from passing as equal when no text was found.
    EXPECT_GT(reference, 0.0F);
    EXPECT_NEAR(in_tabs, reference, 0.5F);
  }
}

TEST_F(AboutPages, TheAnchorTakesAFreeControllerFocusUnlessAKeyMovesIt) {
  ImGuiIO& io = ImGui::GetIO();
  // An entry of -1 means that no key is mapped to Tab. It is used as an index into KeysDown below,
  // so it needs a slot of its own.
  if (io.KeyMap[ImGuiKey_Tab] < 0) io.KeyMap[ImGuiKey_Tab] = 43;
  const struct {
    const char* name;
    bool navigating;
    bool tab_pressed;
    bool anchored;
  } cases[] = {
      {"a Tab this frame leaves the focus to the interface", true, true, false},
      {"the pointer in use", false, false, false},
      {"navigating, nothing focused", true, false, true},
  };
  LegalPageText empty;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the focus the previous case may have left; the anchor takes only a focus that is
    // free.
    GImGui->NavId = 0;
    controller_navigation::set_active(c.navigating);
    io.KeysDown[io.KeyMap[ImGuiKey_Tab]] = c.tab_pressed;
    (void)page(AboutPage::Credits, empty, empty);
    // Released before the next frame, so the key counts as pressed in a single frame only.
    io.KeysDown[io.KeyMap[ImGuiKey_Tab]] = false;
    controller_navigation::set_active(false);
    // The id is computed from the window's own id and the anchor's name, so it can be asked for
    // after the frame is over.
    const ImGuiID anchor = ImGui::FindWindowByName(kWindow)->GetID(kPageAnchor);
    EXPECT_EQ(GImGui->NavId == anchor, c.anchored);
    // The interface's own answer to the key lands in the next frame: let it, before the next case.
    (void)page(AboutPage::Credits, empty, empty);
  }
}

TEST_F(AboutPages, AFocusedLinkScrolledAwayIsFramedAndScrolledBackIntoView) {
  LegalPageText terms;
  terms.text = "[first](https://example.org/a)\n\n";
  // Enough paragraphs to make the page far taller than the window, so the link at the top can be
  // scrolled out of view.
  for (int i = 0; i < 80; ++i) *terms.text += "Paragraph " + std::to_string(i) + ".\n\n";
  const auto draw = [&] { (void)show_page(cache_, AboutPage::TermsOfUse, terms, terms, [](const std::string&) {}); };
  (void)frame(draw);
  ImVec2 link_at(-1, -1);
  for (const auto& text : tavik_interface::testing::drawn_texts()) {
    // The reader of drawn glyphs may see a gap between letters as a space.
    std::string letters = text.text;
    std::erase(letters, ' ');
    if (letters.find("first") != std::string::npos) link_at = text.rect.GetCenter();
  }
  ASSERT_GE(link_at.x, 0.0F);
  // Hovering is how the test learns the link's id, without knowing how the page builds it.
  tavik_interface::testing::mouse(link_at, false);
  (void)frame(draw);
  const ImGuiID link = GImGui->HoveredId;
  ASSERT_NE(link, 0U);
  // Moved away again, so that hovering plays no part in the frames that follow.
  tavik_interface::testing::mouse(ImVec2(-1, -1), false);
  ImGuiWindow* window = ImGui::FindWindowByName(kWindow);
  (void)frame([&] {
    ImGui::SetFocusID(link, ImGui::GetCurrentWindow());
    // ImGui applies a requested scroll when the window next begins and limits it to the end of the
    // content, so 5000 simply means the bottom.
    ImGui::SetScrollY(5000.0F);
    draw();
  });
  controller_navigation::set_active(true);
  (void)frame(draw);  // drawn scrolled to the end: the link is out of view
  // Taken before the return to the link shows in the scroll, as the position to compare with.
  const float away = window->Scroll.y;
  const std::size_t rings = vertices(palette::kOrange).size();
  (void)frame(draw);
  controller_navigation::set_active(false);
  (void)frame(draw);
  // The same page without the controller gives the baseline, since the colour could also be used
  // for other things.
  const std::size_t unframed = vertices(palette::kOrange).size();
  EXPECT_GT(away, 100.0F);
  EXPECT_LT(window->Scroll.y, away) << "scrolled back to the focused link";
  EXPECT_EQ(GImGui->NavId, link);
  EXPECT_GT(rings, unframed) << "the focus frame is painted only while the controller navigates";
}

TEST(AboutScreen, ShowingAgainOpensCreditsAtTheTopAndStartsOneWebFetchThread) {
  // The answer is held back for 0.4 seconds, which keeps the fetch thread alive long enough to be
  // counted.
  t::LoopbackScript server((ORSANE_UI_LEGAL_PAGES_SERVER).string(),
                           R"({"/terms-of-use": {"status": 200, "body_hex": "6f6b", "delay_s": 0.4}})", "legal-pages");
  const LegalAddresses addresses(server.base_url());
  tavik_interface::testing::HeadlessUi ui;
  ScreenFrame app;
  app.area_max = ImVec2(1280, 720);
  AboutScreenGroup group;
  // Replaces the real opener, so no link can start a browser from the test.
  group.set_opener([](const std::string&) {});
  const auto draw = [&] { (void)ui.frame([&] { group.ui(ui.context(), app); }); };
  const auto fetch_threads = [] { return threads_named(kWebFetchThread); };
  for (const int showing : {1, 2}) {
    SCOPED_TRACE(showing);
    group.on_show(ui.context(), app);
    EXPECT_EQ(group.page(), AboutPage::Credits);
    // Waits for the first thread to appear, then requires exactly one; a thread for each page
    // would show up as two.
    EXPECT_EQ(settled_count(fetch_threads, [](int n) { return n > 0; }), 1);
    draw();
    draw();
    if (showing == 2) {
      ImGuiWindow* licences = page_area(AboutPage::Licenses);
      // The area is known from the first showing, where it was left scrolled down; this is what
      // gives the check for the top its meaning.
      ASSERT_NE(licences, nullptr);
      EXPECT_EQ(licences->Scroll.y, 0.0F) << "the page visited last time opens at its top";
    }
    // The right trigger moves to the licences; scrolled down, it stays there while the screen is open.
    app.navigation_active = true;
    app.tab_delta = 1;
    draw();
    // The step is put back to 0 because each frame that sees a 1 moves one page further.
    app.tab_delta = 0;
    EXPECT_EQ(group.page(), AboutPage::Licenses);
    draw();
    ImGuiWindow* licences = page_area(AboutPage::Licenses);
    ASSERT_NE(licences, nullptr);
    // Takes effect when the area next begins, hence the further frame before the scroll is read.
    ImGui::SetScrollY(licences, 300.0F);
    draw();
    EXPECT_GT(licences->Scroll.y, 0.0F);
    // The stick scrolls the page shown.
    const std::optional<ImVec2> target = controller_navigation::scroll_target_centre();
    ASSERT_TRUE(target.has_value());
    // The target must be the middle of the licences' own area, not of the window around it or of
    // the page shown before.
    EXPECT_EQ(target->x, licences->Rect().GetCenter().x);
    EXPECT_EQ(target->y, licences->Rect().GetCenter().y);
    app.navigation_active = false;
    // Ends this showing's fetch before the next one starts, so the count of one thread there is
    // not blurred by an old one.
    group.wait_for_fetches();
    EXPECT_EQ(settled_count(fetch_threads, [](int n) { return n == 0; }), 0);
  }
}

}  // namespace
}  // namespace orsane_ui::about_screen_group
