// The "Nrc Editor" panel: the scene box the cache normalises positions with,
// the custom scene scale, freezing and resetting the parameters, exporting
// and importing the network, and the configuration. Edits apply at once; an
// edited configuration is written back into `nrc-config`.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/thread.hpp"
#include "tavik_interface/debug_windows.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_nn/latent_grid.hpp"
#include "tavik_nrc/neural_radiance_cache.hpp"
#include "tavik_nrc/nrc_mlp.hpp"
#include "tavik_nrc/nrc_selectors.hpp"
#include "tavik_nrc_config/toggle.hpp"

namespace tavik_nrc {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;
namespace cfg = tavik_nrc_config;

namespace {

// The latent grid holds at most this many levels.
constexpr std::uint32_t kMaxLevels = 31;
// Lower end of the bin size slider as long as the training capacity reaches it; a smaller capacity
// takes its place.
constexpr std::uint32_t kSmallestBinsSize = 1024;

void heading(const char* text) { ImGui::TextUnformatted(text); }

std::string bracketed(const Float3& v) { return fmt::format("[{:.2f}, {:.2f}, {:.2f}]", v[0], v[1], v[2]); }

// The default comparison of select. The positional encoding and the optimizers are compared with
// functions of their own, passed in by the caller.
template <class T>
bool same_value(const T& a, const T& b) {
  return a == b;
}

// One comparison serves both the lookup of the shown name and the selector itself, so both judge
// by the same rule which candidate is the current value.
template <class T>
bool select(const char* label, T& value, const std::vector<NrcChoice<T>>& candidates,
            const NrcSame<T>& same = same_value<T>) {
  return nrc_selector(label, value, candidates, shown_name(value, candidates, same), same);
}

// AlwaysClamp also holds numbers typed into the slider to the range, not just dragged ones, so the
// code behind it can rely on low and high after an edit.
bool slider_u32(const char* label, std::uint32_t& value, std::uint32_t low, std::uint32_t high) {
  return ImGui::SliderScalar(label, ImGuiDataType_U32, &value, &low, &high, "%u", ImGuiSliderFlags_AlwaysClamp);
}

bool slider_u64(const char* label, std::uint64_t& value, std::uint64_t low, std::uint64_t high) {
  return ImGui::SliderScalar(label, ImGuiDataType_U64, &value, &low, &high, "%llu", ImGuiSliderFlags_AlwaysClamp);
}

// A logarithmic slider over one minus the decay, from 1 down to 0.001, showing the decay.
bool decay_slider(const char* label, float& decay) {
  // A decay of 0.99 gives a rest of 0.01 and the text 0.9900. A decay of 1 would put zero on a
  // logarithmic scale, so the rest is held at 0.001 and the slider reaches 0.999 at most. The
  // stored decay is left alone until the slider is moved.
  float rest = std::clamp(1.0f - decay, 0.001f, 1.0f);
  const std::string shown = fmt::format("{:.4f}", 1.0f - rest);
  // The finished text stands where ImGui expects a format string. It holds only digits and a
  // point, no percent sign, so it is printed as it is and shows the decay while the slider moves
  // the rest.
  if (!ImGui::SliderFloat(label, &rest, 1.0f, 0.001f, shown.c_str(),
                          ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_AlwaysClamp))
    return false;
  decay = 1.0f - std::clamp(rest, 0.001f, 1.0f);
  return true;
}

// The result of the send is dropped: a message that cannot be delivered is lost, and the caller
// carries on.
void error_toast(tavik_interface::ExtendedContext& ui, std::string text) {
  (void)ui.toast_sender().send(tavik_interface::ToastMessage{.text = std::move(text),
                                                             .duration = std::chrono::seconds(8),
                                                             .show_icon = true,
                                                             .show_progress = true,
                                                             .level = tavik_interface::ToastLevel::Error});
}

// What an edit of the custom settings asks the cache to rebuild.
struct Rebuilds {
  // Raised by either binning slider and answered with resize_training.
  bool bins = false;
  bool loss = false;
  // Raised by settings that shape the encoder, the MLP or the radiance operator; these edits are
  // checked before they are stored.
  bool networks = false;
};

// Edits the settings in place and reports what has to be rebuilt, but builds nothing, so the
// caller can still refuse the edit. The changed flag is raised on an edit and otherwise left as it
// came.
Rebuilds custom_controls(cfg::NrcSettings& s, std::uint64_t training_capacity, std::uint32_t inference_vertices,
                         bool& changed) {
  Rebuilds rebuild;
  // The control is drawn before this runs, since its result is the argument. An edit without a
  // second argument needs no rebuild.
  const auto mark = [&](bool edited, bool* what = nullptr) {
    if (!edited) return;
    changed = true;
    if (what != nullptr) *what = true;
  };
  ImGui::TextUnformatted(
      "Custom runs the scalar fused MLP. Cooperative vectors and matrices are only available through the presets.");
  ImGui::Separator();

  heading("Binning");
  mark(slider_u64("Number of training bins", s.training_bins.num_training_bins, 1, 4), &rebuild.bins);
  // A cache with fewer training vertices than the smallest batch offers its
  // capacity alone: the range never inverts.
  const std::uint64_t capacity = std::max<std::uint64_t>(training_capacity, 1);
  // A capacity of 100000 gives the range 1024 to 100000, one of 500 gives 500 to 500, and zero
  // counts as 1.
  mark(slider_u64("Size of training bins", s.training_bins.training_bins_size,
                  std::min<std::uint64_t>(kSmallestBinsSize, capacity), capacity),
       &rebuild.bins);
  ImGui::Separator();

  heading("Encoding");
  mark(select("Positional Encoding", s.positional_encoding, positional_encoding_choices(inference_vertices),
              NrcSame<cfg::NrcPositionalEncodingType>(same_encoding)),
       &rebuild.networks);
  // Tested after the selection above, so that an encoding picked in this frame already decides
  // whether the grid sliders appear.
  if (auto* grid = std::get_if<tavik_nn::MultiResolutionLatentGridConfig>(&s.positional_encoding)) {
    mark(ImGui::SliderFloat("Per level scale", &grid->per_level_scale, 1.0f, 64.0f, "%.3f",
                            ImGuiSliderFlags_AlwaysClamp),
         &rebuild.networks);
    mark(slider_u32("Per level features", grid->n_features_per_level, 1, 16), &rebuild.networks);
    mark(slider_u32("Base resolution", grid->base_resolution, 1, 512), &rebuild.networks);
    // Levels times features per level is the width of the encoded position, at most 31 * 16 = 496
    // channels here. The MLP input grows with it, so these edits rebuild the networks and not the
    // grid alone.
    mark(slider_u32("Number of levels", grid->n_levels, 1, kMaxLevels), &rebuild.networks);
  }
  mark(select("Auxiliary Encoding", s.auxiliary_encoding, auxiliary_encoding_choices()), &rebuild.networks);
  ImGui::Separator();
  return rebuild;
}

}  // namespace

// The thread gets its own reader, path and sender and never touches the cache, which may therefore
// be destroyed during the read. The path is taken from the name at the moment of the press; later
// typing does not affect it. A second call would replace the waiting receiver, so the editor calls
// this only when no import is pending.
void NeuralRadianceCache::start_import() {
  auto [sender, receiver] = tavik_foundation::channel<ImportReply>();
  pending_import_.emplace(std::move(receiver));
  std::thread([read = read_model_file, path = std::filesystem::path(network_name), reply = std::move(sender)] {
    tavik_foundation::set_current_thread_name("nrc-import");
    // A cache gone meanwhile drops the reply.
    (void)reply.send(read(path));
  }).detach();
}

std::expected<void, std::string> NeuralRadianceCache::import_network(const OnnxModelFile& file,
                                                                     rg::RenderGraph& graph) {
  // import_onnx replaces the MLP only after its checks, so a model refused here leaves both
  // networks and the optimizer as they were.
  if (auto loaded = training_network_->import_onnx(file, graph); !loaded) return loaded;
  // The inference network takes the same model, so that every parameter
  // pair has one size, and the optimizer follows the new parameters.
  if (auto loaded = inference_network_->import_onnx(file, graph); !loaded) return loaded;
  // The old optimizer was made for the MLP that has just been replaced. Its configuration is read
  // before the assignment, so the settings survive the exchange.
  network_optimizer_ = tavik_nn::create_optimizer(network_optimizer_->config(), *training_network_->mlp, graph);
  return {};
}

// Polled once a frame without blocking. It returns false while nothing is pending or the read goes
// on, and true once an import has ended, whether it worked or not; changed is raised on success
// alone.
bool NeuralRadianceCache::finish_import(tavik_interface::ExtendedContext& ui, bool& changed,
                                        const tavik_nn::Pipelines& pipelines, rg::RenderGraph& graph) {
  if (!pending_import_) return false;
  auto reply = pending_import_->try_recv();
  // Empty means the thread is still reading. Another error means that no reply can come any more,
  // so it ends the import below.
  if (!reply && reply.error() == tavik_foundation::RecvError::Empty) return false;
  // Cleared before the outcome is looked at, so that each way out lets the user import again.
  pending_import_.reset();
  std::expected<void, std::string> imported;
  // Failures come in two layers: reply itself fails when the channel closed without an answer, and
  // the value inside it fails when the file could not be read.
  if (!reply) {
    imported = std::unexpected(std::string("the read of the file ended without an answer"));
  } else if (!*reply) {
    imported = std::unexpected(std::move(reply->error()));
  } else {
    imported = import_network(**reply, graph);
  }
  if (!imported) {
    error_toast(ui, "Could not import the NRC network: " + imported.error());
    return true;
  }
  // Both lists hold the MLP parameters followed by those of the encoder, so the encoders take part
  // in this copy too. The lists have to match entry by entry, which is why both networks were
  // given the same file first.
  copy_parameters(training_network_->trainable_parameters(), inference_network_->trainable_parameters(), graph,
                  pipelines);
  changed = true;
  return true;
}

void NeuralRadianceCache::editor_window(tavik_interface::ExtendedContext& ui, bool* open, NeuralRadianceCache& cache,
                                        bool& changed, const tavik_nn::Pipelines& pipelines, rg::RenderGraph& graph,
                                        api::Device& device) {
  (void)ui.window_with_frame("Nrc Editor", open, tavik_interface::debug_window_options(std::nullopt), std::nullopt,
                             [&] { editor_ui(cache, ui, changed, pipelines, graph, device); });
}

// Controls above the configuration heading act on the cache at once. The custom settings below it
// are edited in a copy, which is stored at the end after the check. The changed flag is only
// raised here, never cleared.
void NeuralRadianceCache::editor_ui(NeuralRadianceCache& cache, tavik_interface::ExtendedContext& ui, bool& changed,
                                    const tavik_nn::Pipelines& pipelines, rg::RenderGraph& graph, api::Device& device) {
  bool update = kNrcUpdateSceneScale.get();
  if (ImGui::Checkbox("Update scene scale", &update)) kNrcUpdateSceneScale.set(update);
  // No custom scale is passed, so this stays the extent derived from the bounds even while a
  // custom scale is in use, and it can seed the sliders below.
  const Float3 half_extent = tavik_nrc::scene_transform(cache.bounds_, false, std::nullopt).scale;
  ImGui::TextUnformatted(("Scene center " + bracketed(cache.transform_.centre)).c_str());
  ImGui::TextUnformatted(("Scene half extent " + bracketed(half_extent)).c_str());
  if (ImGui::Checkbox("Set custom scene scale", &cache.custom_scale_switch)) changed = true;
  // Switching off discards the custom values. Switching on again starts from the half extent of
  // that moment, not from the values set earlier.
  if (!cache.custom_scale_switch) {
    cache.custom_scene_scale.reset();
  } else {
    if (!cache.custom_scene_scale) cache.custom_scene_scale = half_extent;
    static constexpr std::array<const char*, 3> kAxes = {"Scene Scale X", "Scene Scale Y", "Scene Scale Z"};
    for (std::size_t axis = 0; axis < 3; ++axis) {
      if (ImGui::SliderFloat(kAxes[axis], &(*cache.custom_scene_scale)[axis], 0.001f, 1000.0f, "%.3f",
                             ImGuiSliderFlags_AlwaysClamp))
        changed = true;
    }
  }
  ImGui::Separator();
  // The checkbox has already flipped the flag when the setter sees it, so frozen becomes not
  // trainable. Freezing does not raise changed, unlike the resets below.
  if (ImGui::Checkbox("Freeze Grid", &cache.freeze_grid)) cache.set_grid_trainable(!cache.freeze_grid);
  if (ImGui::Checkbox("Freeze Network", &cache.freeze_network)) cache.set_network_trainable(!cache.freeze_network);
  ImGui::Separator();
  if (ImGui::Button("Reset Grid Parameters")) {
    cache.reset_grid(graph, pipelines);
    changed = true;
  }
  if (ImGui::Button("Reset Network Parameters")) {
    cache.reset_network(graph, pipelines);
    changed = true;
  }
  if (ImGui::Button("Reset All Parameters")) {
    cache.reset_all(graph, pipelines);
    changed = true;
  }
  ImGui::Separator();
  // The buffer is zero-filled and at most 255 characters are copied, because copy writes no
  // terminator. A longer name shows cut off, and the cut is stored only once the field is edited.
  std::array<char, 256> name{};
  cache.network_name.copy(name.data(), name.size() - 1);
  if (ImGui::InputText("##network file", name.data(), name.size())) cache.network_name = name.data();
  // Keeps what export_parameters returns in the cache; nothing is written to a file at this point.
  if (ImGui::Button("Export")) cache.weight_snapshot = cache.training_network_->mlp->export_parameters(graph);
  ImGui::SameLine();
  (void)cache.finish_import(ui, changed, pipelines, graph);
  // One read at a time: a second press waits for the first.
  if (cache.import_pending()) {
    // finish_import has just run, so this branch means the read is still under way; the button
    // comes back in the very frame that takes the reply.
    ImGui::BeginDisabled();
    (void)ImGui::Button("Import");
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::TextUnformatted("Reading the file...");
  } else if (ImGui::Button("Import")) {
    cache.start_import();
  }
  ImGui::Separator();

  heading("Configuration");
  cfg::NrcConfig config = cache.info_.config;
  bool custom = !config.is_high();
  const std::vector<NrcChoice<bool>> modes = {{std::string(cfg::NrcConfig::high().settings().name), false},
                                              {"Custom", true}};
  if (select("Mode", custom, modes)) {
    if (auto applied = cache.set_config(config.switch_preset(custom), graph, device); !applied) {
      error_toast(ui, "Could not switch the NRC configuration: " + applied.error());
    } else {
      changed = true;
      // Stores what the cache holds after the switch rather than the requested value; a failed
      // switch leaves the toggle alone.
      cfg::kNrcConfig.set(cache.info_.config);
    }
    // The local copy dates from before the switch, so the remaining controls wait for the next
    // frame, which reads the configuration afresh.
    return;
  }
  if (const auto* high = std::get_if<cfg::NrcHighPreset>(&config.choice)) {
    cfg::MlpExecutionMode mode = high->execution_mode;
    const cfg::ResolvedNrcSettings resolved = config.settings();
    if (select("Execution mode", mode,
               preset_execution_mode_choices(cfg::high_preset_settings().mlp, device.capabilities()))) {
      changed = true;
      const auto applied = cache.set_config(cfg::NrcConfig::high(mode), graph, device);
      TAVIK_ASSERT(applied.has_value(), "unsupported execution modes are greyed out");
      cfg::kNrcConfig.set(cache.info_.config);
      return;
    }
    // path_name takes the mode from the description, so the resolved mode is written into a copy
    // first.
    cfg::NrcMlpDesc desc = resolved.settings.mlp;
    desc.execution_mode = resolved.execution_mode;
    ImGui::TextUnformatted(fmt::format("Runs {}.", nrc_mlp::path_name(desc)).c_str());
    ImGui::TextUnformatted(
        fmt::format("{}: all other settings are fixed by the preset, switch to Custom to edit them.", resolved.name)
            .c_str());
    return;
  }

  // The preset has returned above, so the choice holds custom settings; std::get would throw
  // otherwise. The reference points into config and must not be used once config is moved from.
  cfg::NrcSettings& s = std::get<cfg::NrcSettings>(config.choice);
  bool edited = false;
  Rebuilds rebuild = custom_controls(s, cache.info_.training_vertex_capacity(),
                                     static_cast<std::uint32_t>(cache.info_.inference_vertex_capacity()), edited);
  const auto mark = [&](bool now, bool* what = nullptr) {
    if (!now) return;
    edited = true;
    if (what != nullptr) *what = true;
  };

  heading("Optimizers");
  const NrcSame<tavik_nn::OptimizerType> same_optimizer_record(same_optimizer);
  if (select("Network Optimizer", s.network_optimizer, network_optimizer_choices(), same_optimizer_record)) {
    // Exchanged at once, so that the optimizer's own controls just below already belong to the new
    // one.
    cache.network_optimizer_ = tavik_nn::create_optimizer(s.network_optimizer, *cache.training_network_->mlp, graph);
    edited = true;
  }
  if (cache.network_optimizer_->ui("Network optimizer")) {
    // The controls edit the live optimizer, so its configuration is read back to keep the stored
    // settings in step.
    s.network_optimizer = cache.network_optimizer_->config();
    (void)cache.check_gradient_scaling();
    edited = true;
  }
  // The decays carry no rebuild flag: an edit is just stored with the configuration.
  mark(decay_slider("Network EMA", s.network_ema_decay));
  if (select("Encoder Optimizer", s.encoder_optimizer, encoder_optimizer_choices(), same_optimizer_record)) {
    // This optimizer covers the positional encoding stage alone; the MLP belongs to the network
    // optimizer.
    cache.encoder_optimizer_ =
        tavik_nn::create_optimizer(s.encoder_optimizer, cache.training_network_->positional_encoding, graph);
    edited = true;
  }
  if (cache.encoder_optimizer_->ui("Encoder optimizer")) {
    s.encoder_optimizer = cache.encoder_optimizer_->config();
    (void)cache.check_gradient_scaling();
    edited = true;
  }
  mark(decay_slider("Encoder EMA", s.encoder_ema_decay));
  ImGui::Separator();

  heading("Radiance Operator");
  // The factorization decides whether the MLP gives 8 or 4 channels, so changing it calls for new
  // networks.
  mark(select("Factorization Type", s.radiance.factorization_type, factorization_choices()), &rebuild.networks);
  mark(select("Output Transform Type", s.radiance.output_transform_type, output_transform_choices()),
       &rebuild.networks);
  ImGui::Separator();

  heading("Network");
  // Chooses between separate layers and the fused MLP, unlike the preset's control of the same
  // label, which picks the fused backend.
  mark(select("Execution mode", s.mlp.sequential, sequential_choices()), &rebuild.networks);
  mark(select("Hidden features", s.mlp.hidden_features, hidden_features_choices()), &rebuild.networks);
  // Counts the layers between the first and the last: in the sequential form, 3 here makes 5
  // linear layers.
  mark(slider_u32("Hidden layers", s.mlp.hidden_layers, 1, 5), &rebuild.networks);
  mark(select("Output activation", s.mlp.output_activation, output_activation_choices()), &rebuild.networks);
  mark(ImGui::SliderFloat("Training output dropout rate", &s.self_training_dropout_rate, 0.0f, 1.0f, "%.3f",
                          ImGuiSliderFlags_AlwaysClamp));
  mark(select("Loss", s.loss, loss_choices()), &rebuild.loss);

  if (!edited) return;
  if (rebuild.networks) {
    // A grid too large for the kernels is refused here; the edit is dropped.
    NrcCreateInfo next = cache.info_;
    next.config = config;
    if (auto valid = check_create_info(next); !valid) {
      error_toast(ui, "Could not rebuild the NRC networks: " + valid.error());
      return;
    }
  }
  changed = true;
  // Copied before the move on the next line, because s refers into config.
  const cfg::NrcLossOp loss = s.loss;
  cache.info_.config = std::move(config);
  // The configuration is stored first because the calls below receive no settings and have to find
  // them in the cache. A resize takes precedence over a new loss operator, while the networks are
  // rebuilt independently of both.
  if (rebuild.bins) {
    cache.resize_training(graph);
  } else if (rebuild.loss) {
    cache.loss_ = NrcLossOperator::create_training(loss, graph);
  }
  if (rebuild.networks) cache.rebuild_networks(graph, device);
  cfg::kNrcConfig.set(cache.info_.config);
}

}  // namespace tavik_nrc
