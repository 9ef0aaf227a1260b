// The "Nrc Editor" panel on a headless interface over a recording graph: the
// preset's cooperative entries cannot be chosen on a device without them,
// "Adam" restores the preset's optimizer, the level and batch sliders keep
// to what the cache can build, a failed "Import" says so and changes
// nothing, and "Export" snapshots every MLP parameter.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "nrc_recording.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_nn/latent_grid.hpp"
#include "tavik_nrc/neural_radiance_cache.hpp"
#include "tavik_nrc/nrc_selectors.hpp"
#include "tavik_nrc/standalone_nrc.hpp"
#include "tavik_nrc_config/toggle.hpp"
#include "tavik_render_graph/testing/tracing_recording.hpp"

namespace tavik_nrc {
namespace {

namespace cfg = tavik_nrc_config;
namespace rg = tavik_render_graph;
using tavik_interface::testing::HeadlessUi;

constexpr const char* kWindow = "test window";

// The custom settings of a small cache: batches of 512 over 16 × 16 paths of 3 vertices.
cfg::NrcSettings small_custom() {
  cfg::NrcSettings settings = testing::small_network_settings();
  settings.training_bins = {.num_training_bins = 2, .training_bins_size = 512};
  return settings;
}

class NrcEditorTest : public testing::NrcRecordingTest {
 protected:
  void TearDown() override {
    cfg::kNrcConfig.set(cfg::NrcConfig::high());
    testing::NrcRecordingTest::TearDown();
  }

  NeuralRadianceCache make(const cfg::NrcConfig& config, rg::testing::TestDevice& on) {
    auto created = NeuralRadianceCache::create(NrcCreateInfo::from_config(config, 64, 64, false, 1, 3), graph, on);
    if (!created) ADD_FAILURE() << created.error();
    return std::move(*created);
  }

  std::string frame(NeuralRadianceCache& cache, rg::testing::TestDevice& on) {
    return ui_.window([&] { NeuralRadianceCache::editor_ui(cache, ui_.context(), changed_, pipelines, graph, on); });
  }
  // Opens the combo `label` and clicks entry `index` (named `entry`) as keyboard activation does.
  void choose(NeuralRadianceCache& cache, rg::testing::TestDevice& on, const char* label, int index,
              const char* entry) {
    frame(cache, on);
    HeadlessUi::activate(HeadlessUi::item_id(kWindow, label));
    frame(cache, on);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_FALSE(g.OpenPopupStack.empty()) << label << " did not open";
    const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    HeadlessUi::activate(ImHashStr(entry, 0, ImHashData(&index, sizeof(int), popup->ID)));
    frame(cache, on);
    frame(cache, on);
  }
  // Types `text` into the slider `label` (its text entry) and presses Enter.
  void type_into(NeuralRadianceCache& cache, const char* label, const char* text) {
    frame(cache, device);
    HeadlessUi::activate(HeadlessUi::item_id(kWindow, label));
    ImGui::GetCurrentContext()->NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
    frame(cache, device);
    frame(cache, device);
    ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < 8; ++i) io.AddInputCharacter(8);  // backspaces over a selection-less start
    io.AddInputCharactersUTF8(text);
    frame(cache, device);
    io.KeyMap[ImGuiKey_Enter] = 13;
    io.KeysDown[13] = true;
    frame(cache, device);
    io.KeysDown[13] = false;
    frame(cache, device);
  }

  // Draws editor frames until the pending "Import" ended, for at most 20 s
  // (its file is read on a worker).
  void until_imported(NeuralRadianceCache& cache) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cache.import_pending() && std::chrono::steady_clock::now() < deadline) {
      frame(cache, device);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(cache.import_pending()) << "the import did not end";
  }

  HeadlessUi ui_;
  bool changed_ = false;
};

TEST_F(NrcEditorTest, ThePresetsCooperativeEntriesWorkOnlyWhereTheDeviceHasThem) {
  rg::testing::CapableDevice matrices;
  matrices.caps.supported_cooperative_matrix_configs = {
      cfg::high_preset_settings().mlp.cooperative_matrix_pipelines.at(0).config};
  struct Case {
    const char* name;
    rg::testing::TestDevice* on;
    cfg::MlpExecutionMode expected;
  };
  const Case cases[] = {
      {"lavapipe", &device, cfg::MlpExecutionMode::Scalar},
      {"a cooperative-matrix device", &matrices, cfg::MlpExecutionMode::CooperativeMatrix},
  };
  for (const Case& c : cases) {
    NeuralRadianceCache cache = make(cfg::NrcConfig::high(), *c.on);
    changed_ = false;
    choose(cache, *c.on, "Execution mode", 2, "Fused, cooperative matrices");
    const auto* high = std::get_if<cfg::NrcHighPreset>(&cache.create_info().config.choice);
    ASSERT_NE(high, nullptr) << c.name;
    EXPECT_EQ(high->execution_mode, c.expected) << c.name;
    EXPECT_EQ(changed_, c.expected != cfg::MlpExecutionMode::Scalar) << c.name;
    EXPECT_TRUE(cfg::equal(cfg::kNrcConfig.get(), cache.create_info().config)) << c.name << ": the toggle follows";
  }
}

TEST_F(NrcEditorTest, AdamRestoresThePresetsLearningRate) {
  cfg::NrcSettings settings = small_custom();
  settings.network_optimizer = network_optimizer_choices().at(0).value;
  std::get<tavik_nn::AdamOptimizerConfig>(settings.network_optimizer).learning_rate = 0.01f;
  NeuralRadianceCache cache = make(cfg::NrcConfig::custom(settings), device);
  ASSERT_FLOAT_EQ(cache.network_optimizer().learning_rate(), 0.01f);
  choose(cache, device, "Network Optimizer", 0, "Adam");
  EXPECT_FLOAT_EQ(cache.network_optimizer().learning_rate(), 0.002f);
  const cfg::NrcConfig written = cfg::kNrcConfig.get();
  const auto* custom = std::get_if<cfg::NrcSettings>(&written.choice);
  ASSERT_NE(custom, nullptr) << "the edit is written into the toggle";
  EXPECT_FLOAT_EQ(std::get<tavik_nn::AdamOptimizerConfig>(custom->network_optimizer).learning_rate, 0.002f);
  EXPECT_TRUE(changed_);
}

TEST_F(NrcEditorTest, TheSlidersKeepToWhatTheCacheCanBuild) {
  // The preset's hashed grid: every level count up to 31 fits its storage.
  cfg::NrcSettings settings = cfg::high_preset_settings();
  settings.training_bins = small_custom().training_bins;
  NeuralRadianceCache cache = make(cfg::NrcConfig::custom(settings), device);
  const auto levels = [&] {
    return std::get<tavik_nn::MultiResolutionLatentGridConfig>(
               std::get<cfg::NrcSettings>(cache.create_info().config.choice).positional_encoding)
        .n_levels;
  };
  const auto bins = [&] {
    return std::get<cfg::NrcSettings>(cache.create_info().config.choice).training_bins.training_bins_size;
  };
  type_into(cache, "Number of levels", "64");
  EXPECT_EQ(levels(), 31u) << "the latent grid holds at most 31 levels";
  // 16 × 16 paths of 3 vertices: 768 training vertices, fewer than the smallest batch of 1024.
  ASSERT_EQ(cache.create_info().training_vertex_capacity(), 768u);
  type_into(cache, "Size of training bins", "5000");
  EXPECT_EQ(bins(), 768u);
  type_into(cache, "Size of training bins", "10");
  EXPECT_EQ(bins(), 768u) << "a batch never outgrows the training vertices";
  EXPECT_EQ(cache.selection().count, 768u) << "the batch was rebuilt";
}

// The small cache's dense grid of 4 levels from 2 points a side: a base of 512
// makes more entries than the kernels address, 16 features more than a level
// holds. Either is refused with a toast, and the cache keeps its networks.
TEST_F(NrcEditorTest, AGridTooLargeForTheKernelsIsRefusedAndTheNetworksStay) {
  struct Case {
    const char* slider;
    const char* typed;
    const char* error;
  };
  const Case cases[] = {
      {"Base resolution", "512",
       "Could not rebuild the NRC networks: MultiResolutionLatentGrid holds more than 2^32 - 1 entries at level 3"},
      {"Per level features", "16",
       "Could not rebuild the NRC networks: MultiResolutionLatentGrid levels hold 1 to 8 features, 16 given"},
  };
  for (const Case& c : cases) {
    NeuralRadianceCache cache = make(cfg::NrcConfig::custom(small_custom()), device);
    const std::size_t shown = ui_.context().toasts().size();
    const tavik_nn::GraphOperator* mlp = cache.training_network().mlp.get();
    changed_ = false;
    type_into(cache, c.slider, c.typed);
    const auto toasts = ui_.context().toasts();
    ASSERT_GT(toasts.size(), shown) << c.slider;
    EXPECT_EQ(toasts.back().category, tavik_interface::ToastCategory::Error) << c.slider;
    EXPECT_EQ(toasts.back().text, c.error) << c.slider;
    EXPECT_FALSE(changed_) << c.slider;
    EXPECT_EQ(cache.training_network().mlp.get(), mlp) << c.slider << ": the networks were not rebuilt";
    const auto& grid = std::get<tavik_nn::MultiResolutionLatentGridConfig>(
        std::get<cfg::NrcSettings>(cache.create_info().config.choice).positional_encoding);
    EXPECT_EQ(grid.base_resolution, 2u) << c.slider;
    EXPECT_EQ(grid.n_features_per_level, 2u) << c.slider;
  }
}

// Both networks take the file's model, so every copied pair has one size.
TEST_F(NrcEditorTest, AnImportLoadsBothNetworksAndCopiesTheTrainingWeights) {
  NeuralRadianceCache cache = make(cfg::NrcConfig::high(), device);
  const tavik_foundation::testing::TempDir folder("nrc-editor");
  const NrcOperator& training = cache.training_network();
  testing::write_model(folder / "net.onnx", training.encoded_width + training.auxiliary_channels, training.mlp_outputs);
  cache.network_name = (folder / "net").string();
  frame(cache, device);
  const std::size_t before = passes().size();
  HeadlessUi::activate(HeadlessUi::item_id(kWindow, "Import"));
  frame(cache, device);
  until_imported(cache);
  frame(cache, device);
  EXPECT_TRUE(changed_);
  EXPECT_TRUE(ui_.context().toasts().empty());
  EXPECT_EQ(cache.training_network().mlp->nodes.size(), 3u);
  EXPECT_EQ(cache.inference_network().mlp->nodes.size(), 3u);
  const std::vector<std::string> names = pass_names();
  EXPECT_EQ(static_cast<std::size_t>(
                std::count(names.begin() + static_cast<std::ptrdiff_t>(before), names.end(), "Copy NRC weights")),
            cache.training_network().trainable_parameters().size());
}

// One CPU-readable buffer per parameter tensor of the training MLP, each
// filled by its own copy pass; a second press replaces the whole snapshot.
TEST_F(NrcEditorTest, ExportSnapshotsEveryTrainingMlpParameterAndASecondPressReplacesIt) {
  NeuralRadianceCache cache = make(cfg::NrcConfig::high(), device);
  frame(cache, device);
  changed_ = false;
  const std::size_t parameters = cache.training_network().mlp->trainable_parameters().size();
  ASSERT_GT(parameters, 0u);
  std::map<std::string, std::shared_ptr<rg::StaticRenderGraphBuffer>> first;
  for (int press = 0; press < 2; ++press) {
    const std::size_t before = passes().size();
    HeadlessUi::activate(HeadlessUi::item_id(kWindow, "Export"));
    frame(cache, device);
    frame(cache, device);
    EXPECT_FALSE(changed_) << "a snapshot changes nothing the renderer uses";
    ASSERT_EQ(cache.weight_snapshot.size(), parameters) << press;
    const std::vector<std::string> names = pass_names();
    const std::vector<std::string> added(names.begin() + static_cast<std::ptrdiff_t>(before), names.end());
    for (const auto& [name, buffer] : cache.weight_snapshot) {
      ASSERT_NE(buffer, nullptr) << name;
      EXPECT_EQ(std::count(added.begin(), added.end(), name + "_copy"), 1) << name;
      if (press == 1) {
        EXPECT_NE(first.at(name), buffer) << name << ": the second press takes a new snapshot";
      }
    }
    EXPECT_EQ(added.size(), parameters) << "one copy per parameter and nothing else";
    first = cache.weight_snapshot;
  }
}

// The standalone cache opens the same editor over its own cache, only while open.
TEST_F(NrcEditorTest, TheStandaloneCacheOpensTheEditorOfItsCache) {
  auto created = StandaloneNrc::create(device, graph, {64, 64});
  ASSERT_TRUE(created.has_value()) << created.error();
  for (bool open : {true, false}) {
    bool flag = open;
    const std::string text =
        ui_.frame([&] { created->editor_window(ui_.context(), &flag, changed_, pipelines, graph, device); });
    EXPECT_EQ(text.find("Nrc Editor") != std::string::npos, open) << text;
    EXPECT_EQ(text.find("Export") != std::string::npos, open) << text;
  }
}

TEST_F(NrcEditorTest, AFailedImportShowsAnErrorAndChangesNothing) {
  NeuralRadianceCache cache = make(cfg::NrcConfig::high(), device);
  cache.network_name = "/nonexistent/nrc_network";
  const tavik_nn::GraphOperator* mlp = cache.training_network().mlp.get();
  frame(cache, device);
  const std::size_t before = passes().size();
  changed_ = false;
  HeadlessUi::activate(HeadlessUi::item_id(kWindow, "Import"));
  frame(cache, device);
  until_imported(cache);
  frame(cache, device);
  EXPECT_FALSE(changed_);
  EXPECT_EQ(cache.training_network().mlp.get(), mlp);
  const std::vector<std::string> names = pass_names();
  EXPECT_EQ(std::count(names.begin() + static_cast<std::ptrdiff_t>(before), names.end(), "Copy NRC weights"), 0);
  const auto toasts = ui_.context().toasts();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].category, tavik_interface::ToastCategory::Error);
  EXPECT_EQ(toasts[0].text,
            "Could not import the NRC network: cannot open /nonexistent/nrc_network.onnx: No such file or directory");
}

// "Import" reads its file on a worker. A read the file system holds (a
// network mount, a disk that sleeps) leaves every frame going: the press and
// the frames after it return while the read waits, the editor says it is
// reading, a second press starts no second read, and the networks stay as
// they were. Once the read returns, a later frame takes the model. Were the
// read made on the frame's thread, the first frame would wait for the
// watchdog, which releases the read after 10 s and marks the frames stalled.
TEST_F(NrcEditorTest, AnImportWhoseReadIsHeldLeavesTheFramesGoingAndLandsOnceTheReadReturns) {
  NeuralRadianceCache cache = make(cfg::NrcConfig::high(), device);
  const tavik_foundation::testing::TempDir folder("nrc-editor-held");
  const NrcOperator& training = cache.training_network();
  testing::write_model(folder / "net.onnx", training.encoded_width + training.auxiliary_channels, training.mlp_outputs);
  cache.network_name = (folder / "net").string();

  // The worker may outlive this test's frame only through what it shares.
  struct Held {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int reads = 0;
    std::thread::id reader;
  };
  const auto held = std::make_shared<Held>();
  const auto release = [&] {
    std::lock_guard lock(held->mutex);
    held->released = true;
    held->changed.notify_all();
  };
  cache.read_model_file = [held](const std::filesystem::path& path) {
    std::unique_lock lock(held->mutex);
    ++held->reads;
    held->reader = std::this_thread::get_id();
    held->changed.notify_all();
    held->changed.wait(lock, [&] { return held->released; });
    lock.unlock();
    return read_onnx_file(path);
  };
  std::atomic<bool> frames_done = false;
  std::atomic<bool> stalled = false;
  std::thread watchdog([&] {
    std::unique_lock lock(held->mutex);
    if (!held->changed.wait_for(lock, std::chrono::seconds(10), [&] { return frames_done.load(); })) {
      stalled = true;
      held->released = true;
      held->changed.notify_all();
    }
  });

  const tavik_nn::GraphOperator* mlp = cache.training_network().mlp.get();
  frame(cache, device);
  changed_ = false;
  HeadlessUi::activate(HeadlessUi::item_id(kWindow, "Import"));
  frame(cache, device);
  std::string shown;
  for (int i = 0; i < 3; ++i) {
    HeadlessUi::activate(HeadlessUi::item_id(kWindow, "Import"));
    shown = frame(cache, device);
  }
  {
    std::unique_lock lock(held->mutex);
    // The worker has started the read, and waits in it.
    held->changed.wait_for(lock, std::chrono::seconds(10), [&] { return held->reads > 0; });
    frames_done = true;
    held->changed.notify_all();
  }
  watchdog.join();
  EXPECT_FALSE(stalled) << "a frame waited for the held read";
  EXPECT_TRUE(cache.import_pending());
  EXPECT_NE(shown.find("Reading the file..."), std::string::npos) << shown;
  EXPECT_EQ(cache.training_network().mlp.get(), mlp) << "nothing changes while the file is read";
  EXPECT_FALSE(changed_);
  {
    std::lock_guard lock(held->mutex);
    EXPECT_EQ(held->reads, 1) << "one read at a time";
    EXPECT_NE(held->reader, std::this_thread::get_id());
  }

  release();
  until_imported(cache);
  EXPECT_TRUE(changed_);
  EXPECT_TRUE(ui_.context().toasts().empty());
  EXPECT_NE(cache.training_network().mlp.get(), mlp);
  EXPECT_EQ(cache.training_network().mlp->nodes.size(), 3u);
  EXPECT_EQ(cache.inference_network().mlp->nodes.size(), 3u);
  EXPECT_EQ(frame(cache, device).find("Reading the file..."), std::string::npos);
}

}  // namespace
}  // namespace tavik_nrc
