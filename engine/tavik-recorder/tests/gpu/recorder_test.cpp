/*
 * Runs the recorder on a real GPU device, from a texture handed to `enqueue_frame`, through the
 * bounded queue, to the save call on an IO thread. Five of the six tests use `TestExport`, which
 * records into a `Journal` shared by the test body and the IO threads, so a test can hold saves
 * back, make them fail and count them. Dropping the recorder drains the queue and joins its
 * threads, so it has to come before `saved` or `thread_names` is read without the mutex. The last
 * test uses the real export type and examines the files with external tools.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "bounded_queue.hpp"
#include "tavik_color_space/testing/frames.hpp"
#include "tavik_color_space/texture_data_converter.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_foundation/thread.hpp"
#include "tavik_recorder/recorder.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_recorder {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using namespace std::chrono_literals;
using tavik_foundation::testing::run_process;
using tavik_foundation::testing::TempDir;

// What the IO threads did with the frames of one test.
struct Journal {
  // Guards the other fields while IO threads run. The tests skip it just where no thread can touch
  // the journal: before the first enqueue and after the recorder is gone.
  std::mutex mutex;
  // Signals in both directions: a save announces that it has started, and a test announces that
  // `hold` was cleared. The two sides wait for different conditions, hence `notify_all` and
  // predicates.
  std::condition_variable changed;
  // Gets a name only after a save has passed all its checks, so failed saves are not counted.
  std::vector<std::string> saved;
  std::set<std::string> thread_names;
  bool hold = false;  // saves wait while set
  // Saves that have entered but not yet passed the wait. A count of 1 under `hold` proves that a
  // frame has left the queue.
  int holding = 0;
};

// An export that writes no file. It is an aggregate filled by position, as in
// `TestExport{"broken", journal, true}`, so the order of the fields matters.
struct TestExport {
  std::string name;
  std::shared_ptr<Journal> journal;
  bool fail = false;
  bool throws = false;

  std::string debug_text() const { return fmt::format("TestExport({})", name); }
  std::expected<void, RecorderError> save(const std::filesystem::path& dir, std::span<const std::byte> pixels,
                                          const ImageFormat&, const api::TextureCreateDesc& desc) const {
    // Held for the whole save except during the wait, so saves that share a journal run one at a
    // time even with two IO threads.
    std::unique_lock lock(journal->mutex);
    ++journal->holding;
    journal->changed.notify_all();
    // Waiting releases the mutex, which lets the test lock it to clear `hold`. With `hold` false
    // this returns at once.
    journal->changed.wait(lock, [&] { return !journal->hold; });
    --journal->holding;
    journal->thread_names.insert(std::string(tavik_foundation::current_thread_name()));
    // Checked before `fail`, so it wins if both are set. Unwinding releases the lock, and the
    // other IO thread can go on saving.
    if (throws) throw std::runtime_error("save threw");
    if (fail) return std::unexpected(RecorderError(fmt::format("could not write {}", (dir / name).string())));
    // The pixels must arrive tightly packed. For a 5 x 3 frame that is 60 bytes; rows still
    // carrying the texture's pitch padding would give another size and fail the save.
    if (pixels.size() != std::size_t{desc.width} * desc.height * 4) {
      return std::unexpected(RecorderError("wrong pixel count"));
    }
    journal->saved.push_back(name);
    return {};
  }
};

class RecorderGpu : public rg::gpu_testing::GpuFrameTest {
 protected:
  // Makes a texture with a predictable byte pattern. Rows start at multiples of the aligned pitch,
  // while the pattern covers just the `width * 4` visible bytes, so the padding stays zero.
  std::shared_ptr<api::Texture> rgba_frame(std::uint32_t width, std::uint32_t height) {
    api::TextureCreateDesc desc;
    desc.format = TextureFormat::R8g8b8a8Unorm;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = width;
    desc.height = height;
    std::vector<std::byte> bytes(desc.size_in_bytes());
    const std::uint64_t pitch = desc.format.aligned_row_pitch(width);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width * 4; ++x) bytes[y * pitch + x] = std::byte((x * 7 + y * 31) & 0xFF);
    }
    return device().create_texture_with_data("recorded frame", desc, bytes);
  }

  // Wraps the value in an `ExportModel` and gives each frame a new command buffer, so callers need
  // no GPU setup of their own.
  template <ExportType T>
  std::expected<void, RecorderError> enqueue(detail::RecorderCore& core, T value,
                                             const std::shared_ptr<api::Texture>& texture, const ImageFormat& format) {
    auto queue = device().graphics_queue();
    return core.enqueue_frame(device(), *queue, queue->create_command_buffer(),
                              std::make_unique<detail::ExportModel<T>>(std::move(value)), texture, format);
  }

  // Returns null after recording the failure. The check is an `EXPECT`, because a fatal assertion
  // cannot be used in a function that returns a value.
  static std::unique_ptr<detail::RecorderCore> core(const std::filesystem::path& dir, unsigned processors) {
    auto created = detail::RecorderCore::create(dir, processors);
    EXPECT_TRUE(created.has_value()) << created.error().report();
    return created ? std::move(*created) : nullptr;
  }
};

// The thread count is the processor count capped at two: 1 gives 1, 2 gives 2 and 64 gives 2. Zero
// processors is an error.
TEST_F(RecorderGpu, ThreadCountFollowsTheProcessors) {
  TempDir dir("tavik-recorder");
  EXPECT_FALSE(detail::RecorderCore::create(dir.path(), 0).has_value());
  auto frame = rgba_frame(4, 4);
  for (unsigned processors : {1u, 2u, 64u}) {
    // A new journal for each processor count, so thread names from one round cannot satisfy the
    // next.
    auto journal = std::make_shared<Journal>();
    {
      auto recorder = core(dir.path(), processors);
      ASSERT_TRUE(recorder);
      EXPECT_EQ(recorder->thread_count(), std::min(processors, 2u));
      for (int i = 0; i < 6; ++i) ASSERT_TRUE(enqueue(*recorder, TestExport{"f", journal}, frame, ImageFormat::png()));
    }
    std::set<std::string> names{"Final output recorder IO thread 0"};
    if (processors > 1) names.insert("Final output recorder IO thread 1");
    // With two threads either may take every frame; each name seen must be one of these.
    for (const auto& name : journal->thread_names) EXPECT_TRUE(names.contains(name)) << name;
    // A single thread must have taken all six frames, so the set has to match exactly. The loop
    // above would also accept an empty set.
    if (processors == 1) {
      EXPECT_EQ(journal->thread_names, names);
    }
  }
}

// An RGBA8 texture offered as EXR is refused by the enqueue call itself, so the caller gets the
// error directly and not through an IO thread.
TEST_F(RecorderGpu, WrongFormatIsRefusedBeforeGpuWork) {
  TempDir dir("tavik-recorder");
  auto recorder = core(dir.path(), 1);
  auto journal = std::make_shared<Journal>();
  const auto refused =
      enqueue(*recorder, TestExport{"f", journal}, rgba_frame(4, 4), ImageFormat::exr(tavik_color_space::kAcesCg));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "Texture data conversions should be applied using TextureDataConverter::convert_colors in "
            "tavik-color-space before enqueuing a frame. Expected: R16g16b16a16Sfloat for Exr(SceneReferred(AcesCg)), "
            "received: R8g8b8a8Unorm");
  EXPECT_EQ(recorder->queue_depth(), 0u);
}

TEST_F(RecorderGpu, FullQueueBlocksTheRenderThreadUntilAFrameIsTaken) {
  TempDir dir("tavik-recorder");
  auto journal = std::make_shared<Journal>();
  // Set before the recorder exists, so no lock is needed and the first save is certain to stop.
  journal->hold = true;
  auto frame = rgba_frame(8, 2);
  auto recorder = core(dir.path(), 1);
  ASSERT_TRUE(enqueue(*recorder, TestExport{"taken", journal}, frame, ImageFormat::png()));
  {
    std::unique_lock lock(journal->mutex);
    // Once the first frame is stuck in its save, the single IO thread can take nothing more, and
    // the twenty frames that follow fill the queue by themselves.
    journal->changed.wait(lock, [&] { return journal->holding == 1; });
  }
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(enqueue(*recorder, TestExport{fmt::format("q{}", i), journal}, frame, ImageFormat::png()));
  EXPECT_EQ(recorder->queue_depth(), kRecorderQueueCapacity);
  // `std::launch::async` forces a separate thread; a deferred call would not start, and `wait_for`
  // would report `deferred`. The lambda uses the recorder by reference, so it must finish before
  // `reset`.
  auto blocked = std::async(std::launch::async, [&] {
    return enqueue(*recorder, TestExport{"last", journal}, frame, ImageFormat::png()).has_value();
  });
  EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout);
  {
    std::lock_guard lock(journal->mutex);
    journal->hold = false;
  }
  // The IO thread now finishes "taken" and takes the next frame, which frees the slot the blocked
  // call is waiting for.
  journal->changed.notify_all();
  EXPECT_TRUE(blocked.get());
  recorder.reset();  // drains the queue
  // One frame held in its save, twenty queued and one that had to wait: 1 + 20 + 1 = 22.
  EXPECT_EQ(journal->saved.size(), 22u);
}

TEST_F(RecorderGpu, DroppingTheRecorderWritesEveryQueuedFrame) {
  TempDir dir("tavik-recorder");
  auto journal = std::make_shared<Journal>();
  auto frame = rgba_frame(5, 3);
  {
    auto recorder = core(dir.path(), 2);
    for (int i = 0; i < 12; ++i)
      ASSERT_TRUE(enqueue(*recorder, TestExport{fmt::format("{}", i), journal}, frame, ImageFormat::png()));
  }
  // Two threads append in no fixed order, so the count is compared and not the sequence of names.
  EXPECT_EQ(journal->saved.size(), 12u);
}

// Both texts must occur in the same error record, so a matching prefix in one message and a path
// in another do not count.
bool logged_error(std::string_view prefix, std::string_view part) {
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.target == "tavik_recorder" && record.level == tavik_foundation::log::Level::Error &&
        record.message.starts_with(prefix) && record.message.find(part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A save that returns an error and one that throws both end their IO thread, but they leave
// different log records.
TEST_F(RecorderGpu, AFailedSaveEndsOnlyItsThreadAndIsLoggedWithThePath) {
  TempDir dir("tavik-recorder");
  auto frame = rgba_frame(4, 4);
  struct Case {
    bool fail;
    bool throws;
    std::string_view join_report;
  };
  for (const Case& c : {Case{true, false, "Thread returned Err: could not write"},
                        Case{false, true, "Cannot join thread: save threw"}}) {
    // Keeps records of the previous case from matching this one.
    tavik_foundation::testing::capture_logs().clear();
    auto journal = std::make_shared<Journal>();
    auto recorder = core(dir.path(), 2);
    // One broken frame stops one of the two threads. The poll below waits for that, so the five
    // later frames can be taken only by the survivor.
    ASSERT_TRUE(enqueue(*recorder, TestExport{"broken", journal, c.fail, c.throws}, frame, ImageFormat::png()));
    while (recorder->running_thread_count() == 2) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(enqueue(*recorder, TestExport{"fine", journal}, frame, ImageFormat::png()));
    // Comes before the log checks because joining the threads is what writes the join report.
    recorder.reset();
    EXPECT_EQ(journal->saved.size(), 5u) << "the other thread saves the rest";
    // A thrown save is not an error value, so only the join reports it.
    EXPECT_EQ(logged_error("Saving TestExport(broken)", (dir.path() / "broken").string()), c.fail);
    EXPECT_TRUE(logged_error(c.join_report, ""));
  }
  tavik_foundation::testing::capture_logs().clear();  // the errors above are expected

  // With its only thread gone the recorder refuses before any GPU work.
  auto journal = std::make_shared<Journal>();
  auto recorder = core(dir.path(), 1);
  ASSERT_TRUE(enqueue(*recorder, TestExport{"broken", journal, true}, frame, ImageFormat::png()));
  while (recorder->running_thread_count() == 1) std::this_thread::sleep_for(1ms);
  const auto refused = enqueue(*recorder, TestExport{"late", journal}, frame, ImageFormat::png());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "Every recorder IO thread has stopped after an error; the frame is not recorded");
  recorder.reset();
  // Comes after the `reset`, since joining the failed thread logs an error again.
  tavik_foundation::testing::capture_logs().clear();
}

// A rendered ACEScg frame through the converter and the recorder into the three file formats.
TEST_F(RecorderGpu, RenderedFramesBecomeFiles) {
  TempDir dir("tavik-recorder");
  // The test does not create this folder; the recorder or the save has to.
  const std::filesystem::path images = dir.path() / "images";
  constexpr std::uint32_t kW = 12, kH = 10;
  auto acescg = tavik_color_space::testing::make_acescg_frame(device(), kW, kH, [](std::uint32_t x, std::uint32_t y) {
    return tavik_color_space::testing::Rgb{x / 16.0, y / 16.0, 0.25};
  });
  auto rgba = rgba_frame(3, 2);
  tavik_color_space::TextureDataConverter converter;
  const TextureDataFormat source{TextureFormat::R16g16b16a16Sfloat, tavik_color_space::kAcesCg,
                                 tavik_color_space::ColorModel::Rgb, std::nullopt};
  auto created = Recorder<DefaultExportType>::create(images);
  ASSERT_TRUE(created.has_value()) << created.error().report();
  // The `optional` lets the test destroy the recorder at a chosen point, before the files are
  // read.
  std::optional<Recorder<DefaultExportType>> recorder(std::move(*created));
  auto queue = device().graphics_queue();

  // The PNG from a texture already in its format: exact bytes.
  ASSERT_TRUE(recorder->enqueue_frame(device(), *queue, queue->create_command_buffer(), DefaultExportType{"exact"},
                                      rgba, ImageFormat::png()));
  for (const ImageFormat& format :
       {ImageFormat::exr(tavik_color_space::kAcesCg), ImageFormat::avif(DisplayColorSpace::Hdr10)}) {
    // For EXR this stays equal to `source`, so the frame is queued without a conversion pass. AVIF
    // asks for a display colour space and does need one.
    TextureDataFormat wanted = source;
    if (auto display = format.avif_color_space()) wanted.color_space = ColorSpace::display_referred(*display);
    const auto required = format.required_texture_data_format(wanted);
    ASSERT_TRUE(required.has_value()) << required.error();
    std::shared_ptr<api::Texture> texture = acescg;
    if (!required->eq(source)) {
      rg::RenderGraph graph = new_graph();
      auto imported = graph.import_texture(acescg);
      rg::PassBuilder(graph, "Export conversion")
          .read(imported)
          .root_marker(1)
          .custom([&](std::span<const rg::Binding>, std::span<const std::uint32_t>, rg::CustomPassContext& context) {
            auto converted =
                converter.convert_colors(context.device, context.command_buffer, shaders(), acescg, source, *required);
            // A failure here leaves just this callback and not the test, and `texture` keeps
            // pointing at the unconverted frame.
            ASSERT_TRUE(converted.has_value()) << converted.error();
            texture = *converted;
          });
      // The callback writes `texture` through a reference, so the graph must have run before the
      // frame is enqueued below.
      run(rg::compile(std::move(graph)));
    }
    ASSERT_TRUE(recorder->enqueue_frame(device(), *queue, queue->create_command_buffer(),
                                        DefaultExportType{fmt::format("frame.{}", format.extension())}, texture,
                                        format));
  }
  // Waits for the queued saves, so the three files are complete when the tools open them.
  recorder.reset();

  const auto png = run_process({"/usr/bin/python3", "-c",
                                "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                "print(im.mode, list(im.getdata()))",
                                (images / "exact.png").string()});
  // Texel 2 of row 0 starts at byte 8, so its red is 8 * 7 = 56; one row down, 31 is added, giving
  // 87.
  ASSERT_TRUE(png.succeeded()) << png.standard_error;
  // rgba_frame's byte (x, y) is (x * 7 + y * 31) & 0xFF over the 4 bytes of each texel; alpha dropped.
  EXPECT_EQ(png.standard_output,
            "RGB [(0, 7, 14), (28, 35, 42), (56, 63, 70), (31, 38, 45), (59, 66, 73), (87, 94, 101)]\n");

  // The stem "frame.exr" keeps its dot and the extension is appended, hence the doubled ending.
  const auto exr = run_process({"exrheader", (images / "frame.exr.exr").string()});
  ASSERT_TRUE(exr.succeeded()) << exr.standard_error;
  EXPECT_NE(exr.standard_output.find("\"rgb main layer\""), std::string::npos) << exr.standard_output;
  EXPECT_NE(exr.standard_output.find("R, 16-bit floating-point"), std::string::npos) << exr.standard_output;
  EXPECT_NE(exr.standard_output.find("B, 16-bit floating-point"), std::string::npos) << exr.standard_output;

  const auto avif = run_process({"avifdec", "--info", (images / "frame.avif.avif").string()});
  ASSERT_TRUE(avif.succeeded()) << avif.standard_error;
  for (const char* line : {"Bit Depth      : 10", "Format         : YUV444", "Range          : Full",
                           "Color Primaries: 9", "Transfer Char. : 16", "Matrix Coeffs. : 9"}) {
    EXPECT_NE(avif.standard_output.find(line), std::string::npos) << line << "\n" << avif.standard_output;
  }
}

}  // namespace
}  // namespace tavik_recorder
