#pragma once
// The hall of fame beside the start screen's buttons: the best results of
// this type of device, one score category (a board) at a time, turning to the
// next board with rows every 6 seconds unless the pointer rests on it.
//
// The data sits in one process-wide record behind a reader-writer lock,
// filled by short-lived detached workers: one for the metadata (which boards
// there are), then one per board, fetched lazily as the carousel comes to
// it. The render thread only takes the read lock; it never waits on the
// network. A metadata worker that ends without a result, or is still out
// after the HTTP client's overall time limit, turns the panel into its failed
// view, as does metadata that ranks nothing; a board worker that ends without
// a result leaves its board without rows.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include <orsane_score_submission/hall_of_fame.hpp>
#include <tavik_svg/tesselator.hpp>

#include "orsane_ui/result_widgets.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui::hall_of_fame {

using orsane_score_submission::hall_of_fame::Entry;
inline constexpr std::string_view kLogTarget = "orsane::ui::hall_of_fame";

enum class BoardState : std::uint8_t { NotFetched, Fetching, Loaded, NoData };

struct Board {
  std::string score;  // category key
  std::string display_name;
  BoardState state = BoardState::NotFetched;
  std::vector<Entry> rows;  // non-empty when `Loaded`
};

struct HallOfFameData {
  std::string platform;
  std::string variant;
  std::string variant_display_name;
  std::vector<Board> boards;
};

// The platform name asked for: "Phone" in the compact interface, else the
// device's ("Desktop" or "Handheld").
std::string requested_platform();

// The record built from fetched metadata: the first variant listing
// `platform` (exact text), its ranked categories in metadata order.
std::expected<HallOfFameData, std::string> choose_boards(
    const orsane_score_submission::hall_of_fame::Metadata& metadata, const std::string& platform);

class HallOfFame {
 public:
  // Seconds on a steady clock; the process's one record uses the real one.
  using Clock = std::function<double()>;
  explicit HallOfFame(Clock clock);
  // Waits for the workers still out: they write into this record.
  ~HallOfFame();
  HallOfFame(const HallOfFame&) = delete;
  HallOfFame& operator=(const HallOfFame&) = delete;
  // The process's record, never destroyed: its workers may outlive `main`.
  static HallOfFame& instance();

  // Starts the metadata worker once (until `retry`); nothing while offline.
  void ensure_fetch_started(bool offline);
  // Starts board `index`'s worker if it has not been fetched.
  void start_board_fetch(std::size_t index);
  // Forgets a failure and starts over; nothing unless failed.
  void retry();

  bool fetch_failed() const { return failed_.load(); }
  void set_fetch_failed() { failed_.store(true); }
  // Fails an outstanding metadata fetch older than the HTTP client's overall limit.
  void expire_stale_fetch();

  // Calls `f` with the record (null when there is none) under the read lock.
  template <class F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(data_ ? &*data_ : nullptr);
  }

  // Metadata workers started so far, for tests.
  std::uint64_t metadata_fetches() const { return metadata_fetches_.load(); }
  // Blocks until no worker is out.
  void wait_for_workers() const;

 private:
  void fetch(std::uint64_t generation, std::string platform);
  void fetch_board(std::uint64_t generation, std::string path, std::size_t index);
  // Runs `body` on a detached thread named `name`, counted as out until it ends.
  void spawn(const char* name, std::function<void()> body);

  Clock clock_;
  mutable std::shared_mutex mutex_;
  std::optional<HallOfFameData> data_;
  std::atomic<bool> started_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> generation_{0};  // a retry makes older workers' results stale
  std::atomic<double> started_at_{0};
  std::atomic<std::uint64_t> metadata_fetches_{0};
  mutable std::mutex workers_mutex_;
  mutable std::condition_variable workers_done_;
  std::size_t workers_ = 0;
};

// A decoded flag picture, straight RGBA rows.
struct FlagPicture {
  int width = 0;
  int height = 0;
  std::vector<ImU32> pixels;
};

// The country code of a flag emoji (two regional-indicator symbols), "fr".
std::optional<std::string> flag_code(std::string_view country);
// The flag archive compiled into the program.
std::span<const std::uint8_t> flag_archive();
// "{code}.png" of `archive`, checked and decoded.
std::expected<FlagPicture, std::string> load_flag(std::span<const std::uint8_t> archive, std::string_view code);

// One step of a hover animation: `value` moved towards `hovered` (1) or not
// (0) by `elapsed` over the 0.15 s the whole way takes; a row not seen
// before starts at its target.
float animate_hover(std::map<ImGuiID, float>& values, ImGuiID id, bool hovered, double elapsed);

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t value);

enum class StatusState : std::uint8_t { Offline, Loading, Failed };

// What the panel put where in its last frame, in pixels.
struct PanelLayout {
  std::optional<StatusState> status;  // the status view, when no board showed
  std::optional<std::size_t> board;   // the board shown
  std::vector<Rect> rows;             // the row slots drawn
  std::vector<float> row_hover;       // each drawn row's eased hover, 0 to 1
  std::optional<Rect> view_all;
  std::optional<Rect> retry;
  float progress = 0;
};

// The board's category icon the start screen paints behind its buttons.
struct Watermark {
  const tavik_svg::TessellatedSvg* icon = nullptr;  // held by the panel's icon cache
  float size = 0;                                   // edge, pixels
  float alpha = 0;                                  // the board's fade, 0 to 1
};

// The icon of a category key ("RayTracing"), white, in its own units; none
// for a key that names no score kind or an icon that cannot be drawn.
std::optional<tavik_svg::TessellatedSvg> load_category_icon(std::string_view key);
// The laurel behind the ranks 1 to 3: 40 × 37 units, white; made once.
const tavik_svg::TessellatedSvg* laurel_drawing();

// The panel's state, kept by the start screen across frames.
struct HallOfFamePanel {
  HallOfFame* record = &HallOfFame::instance();
  HallOfFame::Clock clock;  // seconds; the steady clock when empty
  std::function<void(const std::string&)> open_url = score_screen_group::open_in_browser;
  std::span<const std::uint8_t> archive = flag_archive();

  std::optional<double> shown_since;
  std::optional<double> last_frame_time;
  std::map<std::string, std::optional<FlagPicture>> flags;
  // Category icons by key; a failed load stays empty and is not tried again.
  std::map<std::string, std::optional<tavik_svg::TessellatedSvg>> icons;
  std::optional<Watermark> watermark;  // this frame's, cleared at its start
  // Each row's hover animation by interface id: linear over 0.15 s towards hovered or not.
  std::map<ImGuiID, float> row_hover;
  std::size_t board_index = 0;
  PanelLayout layout;
};

// Draws the panel over `panel` beside the button `slots` (top to bottom):
// the header level with the first slot, the rows beside the others. With
// fewer than two slots nothing is drawn and nothing fetched.
void ui(HallOfFamePanel& state, const Rect& panel, std::span<const Rect> slots, bool offline);

// This frame's watermark into `draw`, clipped to `area` (the start screen's
// card): the icon on the square of its size around (right − 0.42 s, bottom −
// 0.42 s), tinted (1, 14, 4, 23) × its fade and turned counter-clockwise by
// 14° plus 10° × (1 − fade). The start screen draws it beneath its buttons.
void paint_watermark(const HallOfFamePanel& state, ImDrawList* draw, const Rect& area);

}  // namespace orsane_ui::hall_of_fame
