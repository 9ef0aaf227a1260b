/*
 * Fetches ranked score lists on background threads and draws them as a rotating leaderboard panel
 * with a loading, offline or failed view. A metadata worker picks the variant and its boards, then
 * each board's rows arrive through a worker of its own; the drawing code reads the result each
 * frame and asks for boards shortly before it needs them. Fetched data is shared under one mutex,
 * and a generation counter makes results from an abandoned attempt be dropped. The ui function
 * chooses the board, draws it and leaves a watermark in the panel state, which paint_watermark
 * draws in a separate call.
 */
#include "orsane_ui/hall_of_fame.hpp"

#include <imgui_internal.h>
#include <png.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <thread>

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/thread.hpp>
#include <tavik_foundation/utf8.hpp>
#include <tavik_zip/reader.hpp>

#include "orsane_core/features.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_highscore_api/score_icons.hpp"
#include "orsane_highscore_api/score_kind.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_ui/fitted_text.hpp"
#include "orsane_ui/style.hpp"
#include "tavik_svg/parser.hpp"

namespace orsane_ui::hall_of_fame {

namespace hof = orsane_score_submission::hall_of_fame;

namespace {

// The steady clock never runs backwards, so differences between two readings are never negative.
// Its origin is arbitrary, so a single reading means nothing alone.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How long a metadata worker may be out: the client's own overall limit, and a little.
double fetch_deadline_seconds() {
  // The five extra seconds let the client's own timeout end and report the request before the
  // panel gives up on it.
  return std::chrono::duration<double>(tavik_http_client::HttpLimits{}.overall_timeout).count() + 5.0;
}

}  // namespace

// The compact interface toggle is tested first, so it yields "Phone" whatever the device is. The
// returned string is compared exactly with the platform names in the metadata.
std::string requested_platform() {
  if (orsane_core::toggles::kCompactInterface.get()) return "Phone";
  return orsane_core::platform_kind() == orsane_core::PlatformKind::Handheld ? "Handheld" : "Desktop";
}

// Takes the first variant that lists the platform, so the order of the metadata decides between
// several. The result may hold no boards at all; fetch treats that as a failure.
std::expected<HallOfFameData, std::string> choose_boards(const hof::Metadata& metadata, const std::string& platform) {
  const auto variant = std::ranges::find_if(metadata.variants, [&](const hof::VariantMetadata& v) {
    return std::ranges::find(v.platforms, platform) != v.platforms.end();
  });
  if (variant == metadata.variants.end()) return std::unexpected("No variant has results on " + platform);
  HallOfFameData data{platform, variant->variant, variant->display_name, {}};
  // Walking score_info rather than the variant's own list gives the boards the order of
  // score_info, which is also the order in which the panel rotates. A score the variant names but
  // score_info lacks gets no board.
  for (const hof::ScoreInfo& info : metadata.score_info) {
    if (std::ranges::find(variant->scores, info.score) != variant->scores.end()) {
      data.boards.push_back({info.score, info.display_name, BoardState::NotFetched, {}});
    }
  }
  return data;
}

HallOfFame::HallOfFame(Clock clock) : clock_(std::move(clock)) {}

// Workers are detached and hold a plain pointer to this record, so destruction has to block until
// the last one has counted itself out.
HallOfFame::~HallOfFame() { wait_for_workers(); }

HallOfFame& HallOfFame::instance() {
  // Allocated once and never deleted, so its destructor does not run at program exit: exit does
  // not wait for a slow request, and a worker still running then does not find a destroyed record.
  static HallOfFame* const record = new HallOfFame(steady_seconds);
  return *record;
}

void HallOfFame::wait_for_workers() const {
  std::unique_lock lock(workers_mutex_);
  workers_done_.wait(lock, [&] { return workers_ == 0; });
}

// Runs the body on a detached, named thread that wait_for_workers can still wait for through the
// count. The name is kept as a pointer and must outlive the thread, as the callers' string
// literals do. The body must not let an exception escape, because that would terminate the
// program.
void HallOfFame::spawn(const char* name, std::function<void()> body) {
  {
    // Counted before the thread exists. If the thread did this itself, wait_for_workers could see
    // zero in between and let the record be destroyed under a worker about to start.
    std::lock_guard lock(workers_mutex_);
    ++workers_;
  }
  const auto done = [this] {
    // Notifying while the lock is held keeps a waiting destructor from returning, and so from
    // destroying the condition variable, before the notification is finished.
    std::lock_guard lock(workers_mutex_);
    --workers_;
    workers_done_.notify_all();
  };
  try {
    std::thread([name, body = std::move(body), done] {
      tavik_foundation::set_current_thread_name(name);
      body();
      done();
    }).detach();
  } catch (const std::system_error&) {
    // No thread was created, so nobody else will undo the increment; without this wait_for_workers
    // would block for ever. The caller gets the exception and records the failure in its own way.
    done();
    throw;
  }
}

// Cheap enough to call every frame: the exchange lets exactly one caller through until retry
// clears the flag. The offline test comes first so that an offline call does not use up that one
// start.
void HallOfFame::ensure_fetch_started(bool offline) {
  if (offline || started_.exchange(true)) return;
  started_at_.store(clock_());
  metadata_fetches_.fetch_add(1);
  // The worker carries the generation it was started under. If retry or expire_stale_fetch raises
  // the counter meanwhile, the worker's outcome no longer matches and is ignored.
  const std::uint64_t generation = generation_.load();
  try {
    spawn("Hall of Fame Fetch",
          [this, generation, platform = requested_platform()]() mutable { fetch(generation, std::move(platform)); });
  } catch (const std::system_error&) {
    failed_.store(true);
  }
}

// Runs on the metadata worker. It turns the metadata into a list of boards without rows, publishes
// it, and then starts the first two boards, so the second is on its way while the first is shown.
void HallOfFame::fetch(std::uint64_t generation, std::string platform) {
  // Whatever ends this worker, the panel leaves its loading view.
  bool stored = false;
  // Its destructor reports failure on each path that leaves without storing data, including early
  // returns and exceptions. The generation test keeps an outdated worker from marking a newer
  // attempt as failed.
  struct Ending {
    HallOfFame& record;
    std::uint64_t generation;
    const bool& stored;
    ~Ending() {
      if (!stored && record.generation_.load() == generation) record.failed_.store(true);
    }
  } ending{*this, generation, stored};
  try {
    auto metadata = hof::fetch_metadata();
    auto data = metadata ? choose_boards(*metadata, platform)
                         : std::expected<HallOfFameData, std::string>(std::unexpected(metadata.error()));
    if (!data) {
      TAVIK_WARN(kLogTarget, "Failed to fetch the hall of fame: {}", data.error());
      return;
    }
    if (data->boards.empty()) {
      TAVIK_WARN(kLogTarget, "Failed to fetch the hall of fame: no category of {} is ranked", data->variant);
      return;
    }
    {
      std::unique_lock lock(mutex_);
      // Compared under the same lock under which retry raises the counter and clears the data, so
      // an old result cannot slip in after a retry has begun.
      if (generation_.load() != generation) return;
      data_ = std::move(*data);
    }
    stored = true;
  } catch (const std::exception& error) {
    TAVIK_WARN(kLogTarget, "Failed to fetch the hall of fame: {}", error.what());
    return;
  }
  // Both calls come before this worker counts itself out, so the worker count cannot touch zero
  // between the two stages. With only one board the second call does nothing, since the index is
  // checked.
  start_board_fetch(0);
  start_board_fetch(1);
}

// May be called from the drawing code or a worker, with any index and repeatedly. Only a board
// still in NotFetched is acted on, and moving it to Fetching under the lock means that two callers
// cannot both start a request for it.
void HallOfFame::start_board_fetch(std::size_t index) {
  std::string path;
  std::uint64_t generation = 0;
  {
    std::unique_lock lock(mutex_);
    if (!data_ || index >= data_->boards.size() || data_->boards[index].state != BoardState::NotFetched) return;
    Board& board = data_->boards[index];
    board.state = BoardState::Fetching;
    path = hof::board_path(data_->platform, board.score, data_->variant);
    // Read under the lock together with the path, so both belong to the same data. The lock is
    // then released before the thread is started.
    generation = generation_.load();
  }
  try {
    spawn("Hall of Fame Board Fetch", [this, generation, path, index] { fetch_board(generation, path, index); });
  } catch (const std::system_error&) {
    std::unique_lock lock(mutex_);
    // Without a worker nothing would ever move the board out of Fetching, and the rotation would
    // wait on it. NoData makes the rotation pass over it instead.
    if (data_ && index < data_->boards.size()) data_->boards[index].state = BoardState::NoData;
  }
}

// An error, an exception and an empty answer all leave the rows empty and end as NoData. No board
// is requested a second time within one generation; only retry, which replaces the data, gives it
// another chance.
void HallOfFame::fetch_board(std::uint64_t generation, std::string path, std::size_t index) {
  std::vector<Entry> rows;
  try {
    auto fetched = hof::fetch_board(path);
    if (fetched) {
      rows = std::move(*fetched);
    } else {
      TAVIK_WARN(kLogTarget, "Failed to fetch the {} leaderboard: {}", path, fetched.error());
    }
  } catch (const std::exception& error) {
    TAVIK_WARN(kLogTarget, "Failed to fetch the {} leaderboard: {}", path, error.what());
  }
  std::unique_lock lock(mutex_);
  // The generation may have changed during the request, and the index would then point into a
  // different list or none. Such rows are dropped without touching any state.
  if (generation_.load() != generation || !data_ || index >= data_->boards.size()) return;
  Board& board = data_->boards[index];
  board.state = rows.empty() ? BoardState::NoData : BoardState::Loaded;
  board.rows = std::move(rows);
}

void HallOfFame::retry() {
  // Acts only when a failure is on record, and takes that record away in the same step, so a
  // second call right after the first does nothing.
  if (!failed_.exchange(false)) return;
  {
    std::unique_lock lock(mutex_);
    // Raising the generation and clearing the data under one lock disowns the workers still out.
    // Only after that is the started flag cleared, so the new fetch picks up the new generation.
    generation_.fetch_add(1);
    data_.reset();
  }
  started_.store(false);
  ensure_fetch_started(false);
}

// Ends a metadata fetch that has neither delivered nor failed in time. It does not stop the
// worker; raising the generation only makes its late answer count for nothing. Once metadata has
// been stored this does nothing, so slow board requests are not covered here.
void HallOfFame::expire_stale_fetch() {
  if (!started_.load() || failed_.load()) return;
  if (read([](const HallOfFameData* data) { return data != nullptr; })) return;
  if (clock_() - started_at_.load() <= fetch_deadline_seconds()) return;
  TAVIK_WARN(kLogTarget, "Failed to fetch the hall of fame: no answer within the request's time limit");
  generation_.fetch_add(1);
  failed_.store(true);
}

// Turns a flag written as two regional indicator symbols into a lower-case country code. U+1F1E9
// lies 3 above U+1F1E6 and gives 'd', U+1F1EA lies 4 above and gives 'e', so the pair becomes
// "de". Any other character, broken UTF-8, an empty string or a count other than two gives no
// code.
std::optional<std::string> flag_code(std::string_view country) {
  std::string code;
  std::size_t index = 0;
  while (index < country.size()) {
    // The decoder moves the index past what it read, which is what ends this loop.
    const auto point = tavik_foundation::decode_code_point(country, index);
    if (!point || *point < 0x1F1E6 || *point > 0x1F1FF) return std::nullopt;
    code += static_cast<char>('a' + (*point - 0x1F1E6));
  }
  if (code.size() != 2) return std::nullopt;
  return code;
}

std::expected<FlagPicture, std::string> load_flag(std::span<const std::uint8_t> archive, std::string_view code) {
  // A flag is a small picture; anything larger is not one of ours.
  tavik_zip::ReadLimits limits;
  // At most 256 KiB for one entry and 64 MiB for the whole archive.
  limits.max_entry_bytes = 256u << 10;
  limits.max_total_bytes = 64u << 20;
  auto reader = tavik_zip::ZipReader::open(archive, limits);
  if (!reader) return std::unexpected(reader.error().message);
  auto bytes = reader->read(std::string(code) + ".png");
  if (!bytes) return std::unexpected(bytes.error().message);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes->data(), bytes->size()) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  // Checked from the header, before the pixel buffer is allocated. At the 256 by 256 limit the
  // buffer takes 262144 bytes. The image has to be freed by hand here because the read is
  // abandoned halfway.
  if (image.width == 0 || image.height == 0 || image.width > 256 || image.height > 256) {
    png_image_free(&image);
    return std::unexpected("the picture is not a flag's size");
  }
  // Asking for RGBA makes libpng convert whatever the file holds, so the loop below can rely on
  // four bytes a pixel in rows without padding.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  FlagPicture picture{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    picture.pixels.push_back(IM_COL32(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]));
  }
  return picture;
}

std::string grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the number of digits still to come is a multiple of three. For
    // 1234567 that is before index 1, with six left, and index 4, with three left, giving
    // 1,234,567. The test on i keeps a number such as 123 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

namespace {

// A drawing's triangles in its own units, or none when it cannot be read or
// drawn in one of the interface's 16-bit indexed draw calls.
std::optional<tavik_svg::TessellatedSvg> triangles_of(const std::string& svg) {
  auto document = tavik_svg::parser::parse(svg, 1.0);
  if (!document) return std::nullopt;
  auto triangles = tavik_svg::tesselator::tessellate(std::move(*document), 0.25F);
  if (!triangles || triangles->indices.empty() || triangles->indices.size() >= 0xFFFF) return std::nullopt;
  // Written as negated comparisons so that a NaN size is rejected along with zero and negative
  // ones. The painters divide by these sizes.
  if (!(triangles->size[0] > 0) || !(triangles->size[1] > 0)) return std::nullopt;
  return std::move(*triangles);
}

// Ten leaves, five up each side of an open wreath.
constexpr std::string_view kLaurelSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="37" viewBox="0 0 40 37"><path fill="#FFFFFF" d="M13.25 29.69 C11.17 27.97 8.02 28.27 6.25 29.61 C7.99 30.99 11.13 31.37 13.25 29.69 Z M8.55 25.15 C7.52 22.66 4.60 21.44 2.41 21.80 C3.29 23.83 5.89 25.64 8.55 25.15 Z M6.53 18.94 C6.80 16.25 4.78 13.81 2.68 13.09 C2.51 15.30 3.96 18.12 6.53 18.94 Z M7.67 12.51 C9.16 10.26 8.53 7.16 7.01 5.54 C5.82 7.41 5.78 10.58 7.67 12.51 Z M11.69 7.36 C14.07 6.08 14.96 3.04 14.38 0.90 C12.45 1.99 10.93 4.77 11.69 7.36 Z M26.75 29.69 C28.87 31.37 32.01 30.99 33.75 29.61 C31.98 28.27 28.83 27.97 26.75 29.69 Z M31.45 25.15 C34.11 25.64 36.71 23.83 37.59 21.80 C35.40 21.44 32.48 22.66 31.45 25.15 Z M33.47 18.94 C36.04 18.12 37.49 15.30 37.32 13.09 C35.22 13.81 33.20 16.25 33.47 18.94 Z M32.33 12.51 C34.22 10.58 34.18 7.41 32.99 5.54 C31.47 7.16 30.84 10.26 32.33 12.51 Z M28.31 7.36 C29.07 4.77 27.55 1.99 25.62 0.90 C25.04 3.04 25.93 6.08 28.31 7.36 Z"/></svg>)svg";

}  // namespace

std::optional<tavik_svg::TessellatedSvg> load_category_icon(std::string_view key) {
  using orsane_highscore_api::Score;
  using orsane_highscore_api::record_json::EnumTraits;
  for (const auto& named : EnumTraits<Score>::names) {
    // Aliases are further names for a value, so a key that matches only an alias finds no icon.
    if (named.alias || named.name != key) continue;
    std::string svg = orsane_highscore_api::score_icon_svg(named.value);
    // The painters in this code take just the alpha of each triangle and supply the colour
    // themselves, so plain white serves as a neutral fill. The search resumes at the replaced
    // spot, and the replacement does not contain the searched word, so the loop ends.
    for (std::size_t at = svg.find("currentColor"); at != std::string::npos; at = svg.find("currentColor", at)) {
      svg.replace(at, 12, "#FFFFFF");
    }
    return triangles_of(svg);
  }
  return std::nullopt;
}

const tavik_svg::TessellatedSvg* laurel_drawing() {
  // Parsed on the first call and kept for the rest of the program, so the pointer stays valid. A
  // failed parse is kept too and is not repeated.
  static const std::optional<tavik_svg::TessellatedSvg> laurel = triangles_of(std::string(kLaurelSvg));
  return laurel ? &*laurel : nullptr;
}

float animate_hover(std::map<ImGuiID, float>& values, ImGuiID id, bool hovered, double elapsed) {
  constexpr double kHoverTime = 0.15;
  const float target = hovered ? 1.0F : 0.0F;
  // An id seen for the first time starts at its target, so a row that appears under the pointer is
  // highlighted at once instead of animating.
  const auto [found, first] = values.try_emplace(id, target);
  if (first) return target;
  // A negative elapsed time counts as zero; otherwise the value would move away from its target.
  const auto step = static_cast<float>(std::max(0.0, elapsed) / kHoverTime);
  float& value = found->second;
  value = value < target ? std::min(target, value + step) : std::max(target, value - step);
  return value;
}

namespace {

// Times in seconds: how long a board stays, how long its entrance takes, and how long it must have
// been up before hovering holds it. The fourth row starts 0.15 late and needs 0.35, so all rows
// are in place at 0.5, before a hold can begin at 0.55.
constexpr double kPeriod = 6.0;
constexpr double kFade = 0.35;
constexpr double kSettle = 0.55;

// Font sizes and the laurel's width are given outright for each layout, while q scales the spacing
// and the small parts. The handheld values are filled in by position, so a change in the order of
// the fields has to be made there as well.
struct Metrics {
  float title = 11, subtitle = 22, detail = 13, name = 16, score = 19, medal_rank = 13, rank = 15, laurel = 40, q = 1;
  std::size_t slots = 4;
};

Metrics metrics() {
  if (handheld_mode()) return {9, 16, 10.5F, 13, 15, 10.5F, 12, 30, 0.75F, 3};
  return {};
}

// Scales the colour channels together with the alpha, not the alpha alone. At 0.5 the colour (2,
// 21, 6, 38) becomes (1, 11, 3, 19). The factor is clamped to 0 to 1, so a channel cannot grow
// past 255 and spill into its neighbour.
ImU32 times(ImU32 colour, float a) {
  const auto channel = [&](int shift) {
    return static_cast<ImU32>(std::lround(static_cast<float>((colour >> shift) & 0xFF) * std::clamp(a, 0.0F, 1.0F)));
  };
  return channel(IM_COL32_R_SHIFT) << IM_COL32_R_SHIFT | channel(IM_COL32_G_SHIFT) << IM_COL32_G_SHIFT |
         channel(IM_COL32_B_SHIFT) << IM_COL32_B_SHIFT | channel(IM_COL32_A_SHIFT) << IM_COL32_A_SHIFT;
}

// From `from` to `to` as `t` goes from 0 to 1, each component rounded.
ImU32 mix(ImU32 from, ImU32 to, float t) {
  // The factor must already lie between 0 and 1, since nothing clamps it here and a component
  // outside 0 to 255 would run into the others. Halfway from (2, 18, 5, 31) to (5, 36, 14, 89)
  // gives (4, 27, 10, 60).
  ImU32 out = 0;
  for (const int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT, IM_COL32_A_SHIFT}) {
    const auto f = static_cast<float>((from >> shift) & 0xFF);
    const auto g = static_cast<float>((to >> shift) & 0xFF);
    out |= static_cast<ImU32>(std::lround(f + (g - f) * t)) << shift;
  }
  return out;
}

constexpr ImU32 kFaint = IM_COL32(2, 21, 6, 38);

// The three colours make a vertical gradient, each weakened by its own factor. The middle colour
// also tints the laurel, and the border moves towards the bottom colour on hover.
struct Medal {
  ImU32 top, middle, bottom, border;
  float top_factor, middle_factor, bottom_factor;
};
constexpr Medal kMedals[] = {
    {palette::rgb(0xF5E2A8), palette::rgb(0xE0A814), palette::rgb(0x9C6B00), IM_COL32(134, 101, 12, 153), 0.55F, 0.28F,
     0.28F},
    {palette::rgb(0xF4F6F8), palette::rgb(0xAEB5BD), palette::rgb(0x6C747D), IM_COL32(49, 52, 56, 115), 0.75F, 0.40F,
     0.34F},
    {palette::rgb(0xF2B882), palette::rgb(0xC27238), palette::rgb(0x7F431A), IM_COL32(116, 68, 34, 153), 0.62F, 0.34F,
     0.30F},
};

// Text of `face` at `size` with its top left at `at`, visible to the interface's text log.
ImVec2 text_at(ImDrawList* draw, Face face, float size, ImVec2 at, ImU32 colour, const std::string& text) {
  ImFont* font = face_font(face);
  // The same fallback as in text_size, so that text is drawn in the font it was measured with.
  if (font == nullptr) font = ImGui::GetFont();
  draw->AddText(font, size, at, colour, text.c_str());
  ImGui::LogRenderedText(&at, text.c_str());
  return font->CalcTextSizeA(size, FLT_MAX, 0.0F, text.c_str());
}

ImVec2 text_size(Face face, float size, const std::string& text) {
  ImFont* font = face_font(face);
  if (font == nullptr) font = ImGui::GetFont();
  return font->CalcTextSizeA(size, FLT_MAX, 0.0F, text.c_str());
}

// A clickable area that takes no layout space.
struct Hit {
  bool hovered = false;
  bool clicked = false;
};
Hit hit_area(const Rect& rect, ImGuiID id) {
  const ImRect box(rect.min, rect.max);
  Hit hit;
  // Pointer only: the keyboard and the controller move between the start screen's buttons.
  if (!ImGui::ItemAdd(box, id, nullptr, ImGuiItemFlags_NoNav | ImGuiItemFlags_NoTabStop)) return hit;
  bool held = false;
  hit.clicked = ImGui::ButtonBehavior(box, id, &hit.hovered, &held);
  if (hit.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return hit;
}

// Splits the body into equal rows with gaps between them and none at the ends. With four rows, q
// of 1 and a height of 224, each row is (224 - 24) / 4 = 50 high, the tops lie at 0, 58, 116 and
// 174, and the last row ends exactly at 224.
std::vector<Rect> row_slots(const Rect& body, const Metrics& m) {
  const float gap = 8.0F * m.q;
  const auto count = static_cast<float>(m.slots);
  const float height = (body.height() - gap * (count - 1.0F)) / count;
  std::vector<Rect> slots;
  for (std::size_t j = 0; j < m.slots; ++j) {
    const float top = body.min.y + static_cast<float>(j) * (height + gap);
    slots.push_back({ImVec2(body.min.x, top), ImVec2(body.max.x, top + height)});
  }
  return slots;
}

// The laurel centred on `centre`, the layout's laurel width wide, in `tint`.
void laurel(ImDrawList* draw, ImVec2 centre, const Metrics& m, ImU32 tint) {
  const tavik_svg::TessellatedSvg* drawing = laurel_drawing();
  if (drawing == nullptr) return;
  // Keeps the drawing's 40 to 37 proportions, so the default width of 40 gives a height of 37.
  const ImVec2 size(m.laurel, m.laurel * 37.0F / 40.0F);
  const ImVec2 k(size.x / drawing->size[0], size.y / drawing->size[1]);
  const ImVec2 min(centre.x - size.x * 0.5F, centre.y - size.y * 0.5F);
  paint_triangles(
      draw, *drawing,
      [&](ImVec2 at) {
        return ImVec2(min.x + (at.x - drawing->view_box[0]) * k.x, min.y + (at.y - drawing->view_box[1]) * k.y);
      },
      [&](ImU32 own) { return times(tint, static_cast<float>(own >> IM_COL32_A_SHIFT) / 255.0F); });
}

// The cached icon of `key`, loaded on first use.
const tavik_svg::TessellatedSvg* category_icon(HallOfFamePanel& state, const std::string& key) {
  auto found = state.icons.find(key);
  // A failed load is cached as an empty entry, so a key without an icon costs one attempt and not
  // one every frame. The returned pointer leads into this cache.
  if (found == state.icons.end()) found = state.icons.emplace(key, load_category_icon(key)).first;
  return found->second ? &*found->second : nullptr;
}

// Ranks 1 to 3 use the medal size and sit slightly lower, inside the laurel drawn around the same
// centre. A rank of 0 counts as an ordinary one.
void draw_rank(ImDrawList* draw, ImVec2 centre, const Metrics& m, std::uint64_t rank, float opacity) {
  const bool medal = rank >= 1 && rank <= 3;
  const float size = medal ? m.medal_rank : m.rank;
  const std::string text = std::to_string(rank);
  const ImVec2 extent = text_size(Face::Bold, size, text);
  const float y = centre.y - extent.y * 0.5F + (medal ? 2.0F * m.q : 0.0F);
  (void)text_at(draw, Face::Bold, size, ImVec2(centre.x - extent.x * 0.5F, y),
                times(medal ? palette::kDarkGreen : palette::kMidGreen, opacity), text);
}

struct HeaderBoard {
  std::size_t count = 0;
  std::size_t index = 0;
  float progress = 0;
};

// The header: the title line, for a board its "View all" link and
// pagination, and the subtitle, shrunk to fit before the pagination.
std::optional<Rect> draw_header(ImDrawList* draw, const Rect& header, const Metrics& m,
                                const std::optional<HeaderBoard>& board, const std::string& first,
                                const std::string& second, float opacity, ImGuiID link_id, bool* link_clicked) {
  // The link_clicked flag is written only when a board is given; otherwise it keeps the caller's
  // value and no link area is returned.
  const float q = m.q;
  const float title_top = header.min.y + 2.0F * q;
  const std::string title = orsane_i18n::translate("hall_of_fame");
  std::string upper = title;
  for (char& c : upper) {
    // Only ASCII letters are raised. The bytes of multi-byte UTF-8 characters lie outside this
    // range and pass through unchanged, so accented letters keep their case.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const float title_height = text_size(Face::Bold, m.title, upper).y;
  const float line_centre = title_top + title_height * 0.5F;
  const ImVec2 glyph = text_size(Face::Regular, m.title + 2.0F, "\uE67E");
  (void)text_at(draw, Face::Regular, m.title + 2.0F, ImVec2(header.min.x + 2.0F * q, line_centre - glyph.y * 0.5F),
                palette::kMidGreen, "\uE67E");
  (void)text_at(draw, Face::Bold, m.title, ImVec2(header.min.x + 2.0F * q + glyph.x + 6.0F * q, title_top),
                palette::kMidGreen, upper);
  float available_end = header.max.x - 12.0F * q;
  std::optional<Rect> link;
  if (board) {
    const std::string text = orsane_i18n::translate("hall_of_fame_view_all") + " \uE092";
    const ImVec2 extent = text_size(Face::Regular, 12.0F * q, text);
    const ImVec2 at(header.max.x - extent.x, line_centre - extent.y * 0.5F);
    const Rect area{ImVec2(at.x - 3, at.y - 3), ImVec2(at.x + extent.x + 3, at.y + extent.y + 3)};
    const Hit hit = hit_area(area, link_id);
    *link_clicked = hit.clicked;
    (void)text_at(draw, Face::Regular, 12.0F * q, at, hit.hovered ? palette::kOrange : palette::kMidGreen, text);
    link = area;
    // Pagination: pills ending at the header's right edge.
    const float centre_y = header.max.y - 4.0F * q - m.subtitle * 0.5F;
    float right = header.max.x;
    // Laid out from the last pill to the first, because the right edge is the fixed one. With
    // three boards and q of 1 the pills take 18 + 5 + 5 plus two gaps of 5, 38 in all.
    for (std::size_t i = board->count; i-- > 0;) {
      const float width = (i == board->index ? 18.0F : 5.0F) * q;
      const ImVec2 min(right - width, centre_y - 2.5F * q);
      const ImVec2 max(right, centre_y + 2.5F * q);
      draw->AddRectFilled(min, max, kFaint, 2.5F * q);
      if (i == board->index) {
        // The fill starts as a dot 5 wide, the size of the other pills, and reaches the full 18 at
        // a progress of 1.
        draw->AddRectFilled(min, ImVec2(min.x + (5.0F + 13.0F * board->progress) * q, max.y), palette::kDarkGreen,
                            2.5F * q);
      }
      right -= width + 5.0F * q;
    }
    // The loop leaves one gap too many on the left, so that is added back before the 12 units of
    // clearance are taken off.
    available_end = right + 5.0F * q - 12.0F * q;
  }
  // The subtitle line, scaled down as a whole when it does not fit.
  float first_size = m.subtitle;
  float second_size = m.detail;
  float gap = second.empty() ? 0.0F : 10.0F * q;
  const float start = header.min.x + 2.0F * q;
  const float width = text_size(Face::Bold, first_size, first).x + gap +
                      (second.empty() ? 0.0F : text_size(Face::Regular, second_size, second).x);
  const float available = std::max(0.0F, available_end - start);
  if (width > available && width > 0) {
    const float scale = available / width;
    first_size *= scale;
    second_size *= scale;
    gap *= scale;
  }
  const float bottom = header.max.y - 4.0F * q;
  const ImVec2 first_extent = text_size(Face::Bold, first_size, first);
  (void)text_at(draw, Face::Bold, first_size, ImVec2(start, bottom - first_extent.y),
                times(palette::kDarkGreen, opacity), first);
  if (!second.empty()) {
    const ImVec2 second_extent = text_size(Face::Regular, second_size, second);
    (void)text_at(draw, Face::Regular, second_size, ImVec2(start + first_extent.x + gap, bottom - second_extent.y),
                  times(palette::kMidGreen, opacity), second);
  }
  return link;
}

// The cache is keyed by the two-letter code. A flag that fails to load is stored as empty, so the
// warning appears once for each code and not every frame. No picture leads to no drawing, and the
// row keeps its layout.
const FlagPicture* flag_of(HallOfFamePanel& state, const std::string& country) {
  const auto code = flag_code(country);
  if (!code) return nullptr;
  auto found = state.flags.find(*code);
  if (found == state.flags.end()) {
    auto loaded = load_flag(state.archive, *code);
    if (!loaded) {
      TAVIK_WARN(kLogTarget, "No flag for country code {}: {}", *code, loaded.error());
      found = state.flags.emplace(*code, std::nullopt).first;
    } else {
      found = state.flags.emplace(*code, std::move(*loaded)).first;
    }
  }
  return found->second ? &*found->second : nullptr;
}

void draw_flag(ImDrawList* draw, const FlagPicture& flag, const Rect& box, float a, float q) {
  const float scale =
      std::min(box.width() / static_cast<float>(flag.width), box.height() / static_cast<float>(flag.height));
  const float width = static_cast<float>(flag.width) * scale;
  const float height = static_cast<float>(flag.height) * scale;
  const ImVec2 origin(box.min.x + (box.width() - width) * 0.5F, box.min.y + (box.height() - height) * 0.5F);
  for (int y = 0; y < flag.height; ++y) {
    for (int x = 0; x < flag.width; ++x) {
      const ImU32 pixel = flag.pixels[static_cast<std::size_t>(y * flag.width + x)];
      if ((pixel >> IM_COL32_A_SHIFT) == 0) continue;
      const ImVec2 min(origin.x + static_cast<float>(x) * scale, origin.y + static_cast<float>(y) * scale);
      draw->AddRectFilled(min, ImVec2(min.x + scale, min.y + scale), times(pixel, a));
    }
  }
  draw->AddRect(origin, ImVec2(origin.x + width, origin.y + height), times(kFaint, a), 2.0F * q, 0, 1.0F);
}

// The name cut with "…" to `width`.
std::string fitted(const std::string& name, float size, float width) {
  const ImFont* font = face_font(Face::Regular);
  return fit_text(name, width, font != nullptr ? *font : *ImGui::GetFont(), size);
}

// Draws as many rows as both the layout and the data allow. Elapsed is the time since the board
// came up and drives the entrance; frame_time is the length of the last frame and drives the hover
// animation.
void draw_rows(HallOfFamePanel& state, ImDrawList* draw, const Rect& body, const Metrics& m,
               const std::vector<Entry>& rows, double elapsed, double frame_time) {
  const float q = m.q;
  const std::vector<Rect> slots = row_slots(body, m);
  for (std::size_t j = 0; j < std::min(slots.size(), rows.size()); ++j) {
    const Entry& e = rows[j];
    const Rect& slot = slots[j];
    state.layout.rows.push_back(slot);
    // Each row starts 0.05 seconds after the one above and eases out. For the third row at 0.275
    // seconds, t is (0.275 - 0.1) / 0.35 = 0.5, so a is 1 - 0.125 = 0.875 and the row is still 1.5
    // units right of its place.
    const float t = std::clamp(static_cast<float>((elapsed - 0.05 * static_cast<double>(j)) / kFade), 0.0F, 1.0F);
    const float a = 1.0F - std::pow(1.0F - t, 3.0F);
    const float x0 = slot.min.x + (1.0F - a) * 12.0F;
    const float x1 = x0 + slot.width();
    const float yc = (slot.min.y + slot.max.y) * 0.5F;
    ImGui::PushID(static_cast<int>(j));
    // The id comes from the row's position, not its entry, so the hover state carries over when
    // another board takes the same place.
    const ImGuiID id = ImGui::GetID("hall_of_fame_row");
    ImGui::PopID();
    // The resting slot is tested, not the sliding position, so the clickable area stays still
    // during the entrance.
    const Hit hit = hit_area(slot, id);
    if (hit.clicked) {
      if (auto page = hof::result_page(e.oid)) {
        state.open_url(*page);
      } else {
        TAVIK_WARN(kLogTarget, "The website setting is not an https address; the result page is not opened");
      }
    }
    const float v = animate_hover(state.row_hover, id, hit.hovered, frame_time);
    const float hv = 1.0F - std::pow(1.0F - v, 3.0F);
    state.layout.row_hover.push_back(hv);
    const ImVec2 min(x0, slot.min.y);
    const ImVec2 max(x1, slot.max.y);
    // The medal follows the entry's rank and not its position, so entries sharing a rank look
    // alike. This range test also guards each index into kMedals below.
    const bool medal = e.rank >= 1 && e.rank <= 3;
    if (medal) {
      const Medal& p = kMedals[e.rank - 1];
      const auto stop = [&](ImU32 colour, float factor) {
        // Hovering strengthens the gradient by up to 35 percent, capped at 1: a factor of 0.55
        // rises to 0.7425. The entrance fade is applied on top.
        return times(times(colour, std::min(1.0F, factor * (1.0F + 0.35F * hv))), a);
      };
      const ImVec2 inner_min(min.x + 1, min.y + 1);
      const ImVec2 inner_max(max.x - 1, max.y - 1);
      // Two rectangles that meet here in the middle colour form a three-colour gradient, as one
      // call blends only between its corners. Both are inset by one unit to stay within the
      // border.
      const float split = inner_min.y + 0.45F * (inner_max.y - inner_min.y);
      const ImU32 top = stop(p.top, p.top_factor);
      const ImU32 middle = stop(p.middle, p.middle_factor);
      const ImU32 bottom = stop(p.bottom, p.bottom_factor);
      draw->AddRectFilledMultiColor(inner_min, ImVec2(inner_max.x, split), top, top, middle, middle);
      draw->AddRectFilledMultiColor(ImVec2(inner_min.x, split), inner_max, middle, middle, bottom, bottom);
      laurel(draw, ImVec2(x0 + 34.0F * q, yc), m, times(p.middle, a));
    } else if (hv > 0) {
      draw->AddRectFilled(min, max, times(IM_COL32(1, 11, 3, 18), hv * a), 6.0F * q);
    }
    const ImU32 border = medal ? mix(kMedals[e.rank - 1].border, kMedals[e.rank - 1].bottom, hv)
                               : mix(IM_COL32(2, 18, 5, 31), IM_COL32(5, 36, 14, 89), hv);
    draw->AddRect(min, max, times(border, a), 6.0F * q, 0, 1.0F);
    draw_rank(draw, ImVec2(x0 + 34.0F * q, yc), m, e.rank, a);
    if (const FlagPicture* flag = flag_of(state, e.country)) {
      draw_flag(draw, *flag, Rect{ImVec2(x0 + 66.0F * q, yc - 7.5F * q), ImVec2(x0 + 88.0F * q, yc + 7.5F * q)}, a, q);
    }
    const std::string score = grouped(e.score);
    const ImVec2 score_extent = text_size(Face::Bold, m.score, score);
    // The score is aligned right and leaves 40 units for the arrow that appears on hover. Its left
    // edge then limits the name, which is cut to end at least 12 units before it.
    const float score_left = x1 - 40.0F * q - score_extent.x;
    (void)text_at(draw, Face::Bold, m.score, ImVec2(score_left, yc - score_extent.y * 0.5F),
                  times(palette::kDarkGreen, a), score);
    const float name_left = x0 + 100.0F * q;
    const std::string name = fitted(e.username, m.name, std::max(0.0F, score_left - 12.0F * q - name_left));
    if (!name.empty()) {
      const ImVec2 extent = text_size(Face::Regular, m.name, name);
      (void)text_at(draw, Face::Regular, m.name, ImVec2(name_left, yc - extent.y * 0.5F), times(palette::kDarkGreen, a),
                    name);
    }
    if (hv > 0) {
      const ImVec2 extent = text_size(Face::Regular, 13.0F * q, "\uE092");
      // The arrow slides up and to the right into its resting place as the hover value goes from 0
      // to 1.
      const ImVec2 centre(x1 - 20.0F * q - (1.0F - hv) * 4.0F * q, yc + (1.0F - hv) * 4.0F * q);
      (void)text_at(draw, Face::Regular, 13.0F * q, ImVec2(centre.x - extent.x * 0.5F, centre.y - extent.y * 0.5F),
                    times(palette::kMidGreen, hv * a), "\uE092");
    }
  }
}

void draw_status(HallOfFamePanel& state, ImDrawList* draw, const Rect& header, const Rect& body, const Metrics& m,
                 StatusState status, double now) {
  const float q = m.q;
  state.layout.status = status;
  bool unused = false;
  (void)draw_header(draw, header, m, std::nullopt, orsane_i18n::translate("hall_of_fame_top_scores"),
                    status == StatusState::Offline ? orsane_i18n::translate("hall_of_fame_offline") : std::string(),
                    1.0F, 0, &unused);
  const float f = status == StatusState::Loading ? 1.0F : 0.35F;
  const std::vector<Rect> slots = row_slots(body, m);
  static constexpr float kNameBars[] = {0.46F, 0.34F, 0.52F, 0.28F};
  static constexpr float kScoreBars[] = {62, 58, 56, 54};
  const float width = body.width();
  // The shimmer's centre travels from 0.3 widths left of the body to 1.3 widths from its left
  // edge, then starts again. At 0.6 widths a second over 1.6 widths, one pass takes about 2.7
  // seconds.
  const double band = body.min.x + (std::fmod(0.6 * now, 1.6) - 0.3) * width;
  const auto bar_alpha = [&](float cx) {
    if (status != StatusState::Loading) return 26.0F;
    // A bell curve around the shimmer raises the alpha from 26 to 57 at its centre; at 0.18 widths
    // away, where d is 1, it is 37. It is sampled at a bar's centre, so each bar has one even
    // shade.
    const double d = (cx - band) / (0.18 * width);
    return std::floor(std::min(255.0F, static_cast<float>(26.0 * (1.0 + 1.2 * std::exp(-d * d)))));
  };
  const auto bar = [&](ImVec2 min, ImVec2 max, float radius) {
    const float alpha = bar_alpha((min.x + max.x) * 0.5F);
    draw->AddRectFilled(min, max, times(palette::kDarkGreen, alpha / 255.0F), radius);
  };
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const Rect& slot = slots[k];
    const float yc = (slot.min.y + slot.max.y) * 0.5F;
    draw->AddRect(slot.min, slot.max, IM_COL32(2, 18, 5, 31), 6.0F * q, 0, 1.0F);
    // There are three medals, so a fourth slot gets a rank without a laurel.
    if (k <= 2) laurel(draw, ImVec2(slot.min.x + 34.0F * q, yc), m, times(kMedals[k].middle, f));
    draw_rank(draw, ImVec2(slot.min.x + 34.0F * q, yc), m, k + 1, f);
    bar(ImVec2(slot.min.x + 66.0F * q, yc - 7.5F * q), ImVec2(slot.min.x + 88.0F * q, yc + 7.5F * q), 2.0F * q);
    const float name_width = kNameBars[k % 4] * (slot.width() - 140.0F * q);
    bar(ImVec2(slot.min.x + 100.0F * q, yc - 5.0F * q), ImVec2(slot.min.x + 100.0F * q + name_width, yc + 5.0F * q),
        5.0F * q);
    bar(ImVec2(slot.max.x - 40.0F * q - kScoreBars[k % 4] * q, yc - 5.0F * q),
        ImVec2(slot.max.x - 40.0F * q, yc + 5.0F * q), 5.0F * q);
  }
  const ImVec2 centre((body.min.x + body.max.x) * 0.5F, (body.min.y + body.max.y) * 0.5F);
  if (status == StatusState::Loading) {
    const float radius = 14.0F * q;
    // Six radians a second make a full turn in a little over a second. The remainder keeps the
    // angle small, so it does not lose precision as a float when the clock value is large.
    const float start = static_cast<float>(std::fmod(now * 6.0, 2.0 * IM_PI));
    draw->PathArcTo(centre, radius, start, start + 1.4F * IM_PI, 24);
    draw->PathStroke(palette::kMidGreen, 0, 3.0F * q);
    return;
  }
  const bool failed = status == StatusState::Failed;
  const std::string title = orsane_i18n::translate(failed ? "hall_of_fame_failed_title" : "hall_of_fame_offline_title");
  const std::string message = failed ? orsane_i18n::translate("hall_of_fame_failed_body") : std::string();
  const std::string button = failed ? orsane_i18n::translate("hall_of_fame_retry") : std::string();
  const ImVec2 title_extent = text_size(Face::Bold, 16.0F * q, title);
  const ImVec2 body_extent = text_size(Face::Regular, 13.0F * q, message);
  const ImVec2 button_text = text_size(Face::Regular, 13.0F * q, button);
  const ImVec2 button_size(button_text.x + 32.0F * q, button_text.y + 14.0F * q);
  // The sum of the offsets used further down, so the block can be centred before anything is
  // drawn. The 48 covers the disc of 38 and a gap of 10; any spacing changed below has to be
  // changed here as well.
  float block = 48.0F * q + title_extent.y;
  if (failed) block += 6.0F * q + body_extent.y + 14.0F * q + button_size.y;
  const float top = centre.y - block * 0.5F;
  draw->AddCircleFilled(ImVec2(centre.x, top + 19.0F * q), 19.0F * q, IM_COL32(1, 11, 3, 18), 32);
  const char* glyph = failed ? "\uEA98" : "\uE4F2";
  const ImVec2 glyph_extent = text_size(Face::Regular, 20.0F * q, glyph);
  (void)text_at(draw, Face::Regular, 20.0F * q,
                ImVec2(centre.x - glyph_extent.x * 0.5F, top + 19.0F * q - glyph_extent.y * 0.5F), palette::kMidGreen,
                glyph);
  const float title_top = top + 48.0F * q;
  (void)text_at(draw, Face::Bold, 16.0F * q, ImVec2(centre.x - title_extent.x * 0.5F, title_top), palette::kDarkGreen,
                title);
  if (!failed) return;
  const float body_top = title_top + title_extent.y + 6.0F * q;
  (void)text_at(draw, Face::Regular, 13.0F * q, ImVec2(centre.x - body_extent.x * 0.5F, body_top), palette::kMidGreen,
                message);
  const float button_top = body_top + body_extent.y + 14.0F * q;
  const Rect area{ImVec2(centre.x - button_size.x * 0.5F, button_top),
                  ImVec2(centre.x + button_size.x * 0.5F, button_top + button_size.y)};
  state.layout.retry = area;
  const Hit hit = hit_area(area, ImGui::GetID("hall_of_fame_placeholder_button"));
  if (hit.hovered) {
    draw->AddRectFilled(area.min, area.max, palette::kDarkGreen, 4.0F);
  } else {
    draw->AddRect(area.min, area.max, palette::kDarkGreen, 4.0F, 0, 1.5F);
  }
  (void)text_at(draw, Face::Regular, 13.0F * q,
                ImVec2(centre.x - button_text.x * 0.5F, button_top + (button_size.y - button_text.y) * 0.5F),
                hit.hovered ? palette::kWhite : palette::kDarkGreen, button);
  // Retry locks the fetched data itself, so this function has to be called outside the record's
  // read callback, as ui does.
  if (hit.clicked) state.record->retry();
}

}  // namespace

// Call once a frame inside an ImGui window. The first slot holds the header and the others
// together the body, so fewer than two leave nothing to draw. The layout and watermark are cleared
// first, so nothing from the previous frame survives an early return.
void ui(HallOfFamePanel& state, const Rect& panel, std::span<const Rect> slots, bool offline) {
  state.layout = {};
  state.watermark.reset();
  if (slots.size() < 2) return;
  const Metrics m = metrics();
  const Rect header{ImVec2(panel.min.x, slots.front().min.y), ImVec2(panel.max.x, slots.front().max.y)};
  const Rect body{ImVec2(panel.min.x, slots[1].min.y), ImVec2(panel.max.x, slots.back().max.y)};
  const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                       ImGui::IsMouseHoveringRect(panel.min, panel.max, false);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(ImVec2(panel.min.x - 2, panel.min.y - 2), ImVec2(panel.max.x + 2, panel.max.y + 2), true);
  // Pops the clip rectangle on each way out of the function, the early offline return included.
  struct ClipEnd {
    ImDrawList* draw;
    ~ClipEnd() { draw->PopClipRect(); }
  } clip_end{draw};
  const double now = state.clock ? state.clock() : steady_seconds();
  // On the first frame both times are equal, so the frame length is zero and no animation jumps.
  const double previous = state.last_frame_time.value_or(now);
  state.last_frame_time = now;
  // Returns before the record is touched, so no fetch is started or timed out while offline.
  if (offline) {
    draw_status(state, draw, header, body, m, StatusState::Offline, now);
    return;
  }
  HallOfFame& record = *state.record;
  record.ensure_fetch_started(false);
  record.expire_stale_fetch();
  std::optional<std::size_t> prefetch;
  bool shown = false;
  record.read([&](const HallOfFameData* data) {
    if (data == nullptr || data->boards.empty()) return;
    const std::size_t n = data->boards.size();
    // A retry can bring a shorter list than the one this index was chosen from.
    state.board_index %= n;
    if (!state.shown_since) state.shown_since = now;
    double start = *state.shown_since;
    // Holding works by moving the start along with the clock, which freezes the elapsed time and
    // with it the progress pill. One frame moves it by at most 0.1 seconds, so after a long stall
    // the rest of the time counts as elapsed.
    if (hovered && now - start > kSettle) start += std::min(now - previous, 0.1);
    const std::size_t c = state.board_index;
    const BoardState current = data->boards[c].state;
    if (current == BoardState::NotFetched) {
      // Requests are only noted here and made after read has returned, because start_board_fetch
      // takes the data lock itself.
      prefetch = c;
    } else if (current == BoardState::NoData || (current == BoardState::Loaded && now - start > kPeriod)) {
      std::optional<std::size_t> next;
      // Looks once round the other boards and passes over those without data. With four boards and
      // the third showing, c is 2 and the order is 3, 0, 1.
      for (std::size_t step = 1; step < n; ++step) {
        const std::size_t d = (c + step) % n;
        if (data->boards[d].state != BoardState::NoData) {
          next = d;
          break;
        }
      }
      // The only board with rows follows itself: it restarts its time and entrance. If the current
      // one is empty too, no board has anything to show, and the panel goes to the failed view
      // with its retry button.
      if (!next && current != BoardState::NoData) next = c;
      if (!next) {
        record.set_fetch_failed();
      } else if (data->boards[*next].state == BoardState::NotFetched) {
        // The current board stays up until the next one has its rows. If that one is already being
        // fetched, neither branch applies and the question comes up again next frame.
        prefetch = *next;
      } else if (data->boards[*next].state == BoardState::Loaded) {
        state.board_index = *next;
        start = now;
        // Requests the board after the new one a whole period ahead. Where that is already fetched
        // or known to be empty, start_board_fetch ignores the request.
        prefetch = (*next + 1) % n;
      }
    }
    state.shown_since = start;
    const Board& board = data->boards[state.board_index];
    // Leaves shown false, so the status view is drawn in place of a board without rows.
    if (board.state != BoardState::Loaded) return;
    shown = true;
    const double elapsed = now - start;
    const float fade = 1.0F - std::pow(1.0F - std::clamp(static_cast<float>(elapsed / kFade), 0.0F, 1.0F), 3.0F);
    // The clamp keeps the pill full while an overdue board waits for its successor to load.
    const float progress = std::clamp(static_cast<float>(elapsed / kPeriod), 0.0F, 1.0F);
    state.layout.board = state.board_index;
    state.layout.progress = progress;
    if (const tavik_svg::TessellatedSvg* icon = category_icon(state, board.score)) {
      // Only recorded here. The icon pointer leads into the state's icon cache, so that entry must
      // still exist when paint_watermark runs.
      state.watermark = Watermark{icon, 0.85F * (slots.back().max.y - slots.front().min.y), fade};
    }
    bool clicked = false;
    state.layout.view_all =
        draw_header(draw, header, m, HeaderBoard{n, state.board_index, progress}, board.display_name,
                    data->variant_display_name, fade, ImGui::GetID("hall_of_fame_view_all"), &clicked);
    if (clicked) {
      if (auto page = hof::board_page(data->platform, data->variant, board.score)) {
        state.open_url(*page);
      } else {
        TAVIK_WARN(kLogTarget, "The website setting is not an https address; the hall of fame is not opened");
      }
    }
    draw_rows(state, draw, body, m, board.rows, elapsed, now - previous);
  });
  if (!shown) {
    draw_status(state, draw, header, body, m, record.fetch_failed() ? StatusState::Failed : StatusState::Loading, now);
  }
  if (prefetch) record.start_board_fetch(*prefetch);
}

// Draws what the last ui call recorded and does nothing if that call showed no board or found no
// icon.
void paint_watermark(const HallOfFamePanel& state, ImDrawList* draw, const Rect& area) {
  if (!state.watermark || state.watermark->icon == nullptr) return;
  const Watermark& mark = *state.watermark;
  const tavik_svg::TessellatedSvg& icon = *mark.icon;
  const float s = mark.size;
  // The icon reaches 0.5 of its size from its centre but sits only 0.42 from the right and bottom
  // edges, so even before rotation 0.08 of it overhangs. The clip rectangle cuts that off.
  const ImVec2 centre(area.max.x - 0.42F * s, area.max.y - 0.42F * s);
  // Negative on a screen whose y runs down: counter-clockwise.
  const float angle = -(14.0F + 10.0F * (1.0F - mark.alpha)) * IM_PI / 180.0F;
  const float cos_a = std::cos(angle);
  const float sin_a = std::sin(angle);
  const ImVec2 k(s / icon.size[0], s / icon.size[1]);
  const ImU32 tint = times(IM_COL32(1, 14, 4, 23), mark.alpha);
  draw->PushClipRect(area.min, area.max, true);
  paint_triangles(
      draw, icon,
      [&](ImVec2 at) {
        // Offsets are taken from the icon's centre, so the rotation that follows turns it in
        // place. The view box origin is removed first, as a drawing's coordinates need not start
        // at zero.
        const float dx = (at.x - icon.view_box[0]) * k.x - 0.5F * s;
        const float dy = (at.y - icon.view_box[1]) * k.y - 0.5F * s;
        return ImVec2(centre.x + dx * cos_a - dy * sin_a, centre.y + dx * sin_a + dy * cos_a);
      },
      [&](ImU32 own) { return times(tint, static_cast<float>(own >> IM_COL32_A_SHIFT) / 255.0F); });
  draw->PopClipRect();
}

}  // namespace orsane_ui::hall_of_fame
