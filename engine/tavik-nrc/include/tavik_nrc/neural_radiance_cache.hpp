#pragma once
// `NeuralRadianceCache`: a small network that learns, while the scene is
// path traced, the radiance leaving a surface point in a direction, and
// answers that question for path vertices instead of tracing further. Each
// frame its owner (a path tracer, the standalone cache) calls `apply_config`,
// creates the frame's buffers and clears their counters, binds them to its
// own passes that write inference and training vertices, then calls `infer`
// and `train`. The inference network answers with the moving average of the
// training network's weights. Everything is recorded into the frame's render
// graph; the processor only keeps the books.
//
// Render thread only. The `nrc-config` toggle is copied whole under its lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_foundation/channel.hpp"
#include "tavik_nn/optimizer.hpp"
#include "tavik_nrc/create_info.hpp"
#include "tavik_nrc/frame_buffers.hpp"
#include "tavik_nrc/nrc_operations.hpp"
#include "tavik_nrc/nrc_operator.hpp"
#include "tavik_nrc/scene_scale.hpp"

namespace tavik_interface {
class ExtendedContext;
}

namespace tavik_nrc {

// The compiler's 128-bit integer (an extension; the generator's state).
__extension__ using NrcUint128 = unsigned __int128;

// The 128-bit permuted congruential generator of the cache (XSL RR output).
class NrcRandom {
 public:
  NrcRandom();
  std::uint32_t next_u32();

 private:
  NrcUint128 state_;
};

enum class NrcQueryMode : std::uint8_t { Inference = 0, Training = 1 };

// A picture of what `infer` fed the network: each pixel shows, for the query
// its vertex id names, `channels` (1 to 4) consecutive channels of the
// encoded input from `first_channel` on (encoded position, then encoded
// auxiliary), or with `display` 1 the MLP's first four outputs. Pixels
// without a query are zero. The texture needs storage usage and room for
// every query (width × height × samples per pixel).
struct NrcDebugOutput {
  tavik_render_graph::RenderGraphTexture texture;
  std::uint32_t first_channel = 0;
  std::uint32_t channels = 1;
  std::uint32_t display = 0;
};

// The seven textures one `train` writes when asked (training resolution;
// the layered ones hold one layer per training bounce, layer 0 the vertex
// nearest the camera).
inline constexpr std::string_view kPrePropagatedRadianceTexture = "NRC training pre propagated radiance";
inline constexpr std::string_view kThroughputTexture = "NRC training throughput";
inline constexpr std::string_view kPostPropagatedRadianceTexture = "NRC training post propagated radiance";
inline constexpr std::string_view kVertexCountTexture = "NRC training number of vertices";
inline constexpr std::string_view kVertexIndexTexture = "NRC training vertex indices";
inline constexpr std::string_view kBounceContributionTexture = "NRC training per bounce contribution";
inline constexpr std::string_view kTerminatingOutputTexture = "NRC training terminating vertices output";

// This frame's training textures, in the order of the names above.
struct NrcTrainingPictures {
  std::vector<tavik_render_graph::RenderGraphTexture> textures;
};

// The random training-sample selection: `count` rows among `total` from `start`.
struct NrcTrainingSelection {
  std::uint32_t start = 0;
  std::uint32_t total = 0;
  std::uint32_t count = 0;
};
inline constexpr std::uint32_t kRandomSelectionCode = 2;
inline constexpr std::uint32_t kRangeSelectionCode = 0;

class NeuralRadianceCache {
 public:
  // The configuration's refusal when the device cannot run its path, or the
  // create info's when it is outside its limits.
  static std::expected<NeuralRadianceCache, std::string> create(const NrcCreateInfo& info,
                                                                tavik_render_graph::RenderGraph& graph,
                                                                tavik_render_backend_api::Device& device);

  NrcBindings create_frame_buffers(tavik_render_graph::RenderGraph& graph, NrcFrameMode mode,
                                   std::string_view label) const;
  // The constants, then the nine buffers for reading and writing.
  static tavik_nn::PassBuilder bind_resources(tavik_nn::PassBuilder pass, const NrcBindings& bindings);
  static void clear_training_counters(const NrcBindings& bindings, tavik_render_graph::RenderGraph& graph);
  // The counter to 0 and every vertex id to `kNoInferenceVertex`.
  static void clear_inference_buffers(const NrcBindings& bindings, tavik_render_graph::RenderGraph& graph);

  // Radiance (4 channels) for the written queries of a mode; with `debug`,
  // also the picture of the encoded inputs (stops when its texture is too
  // small or lacks storage usage).
  const tavik_nn::LayerOutput& infer(tavik_render_graph::RenderGraph& graph, const tavik_nn::Pipelines& pipelines,
                                     const NrcBindings& bindings, NrcQueryMode mode,
                                     const NrcDebugOutput* debug = nullptr);
  // Stops when the bindings hold no training paths. With `debug_textures`
  // the propagation is also drawn into the seven training textures.
  // Returns the textures when asked for them.
  std::optional<NrcTrainingPictures> train(tavik_render_graph::RenderGraph& graph, const tavik_nn::Pipelines& pipelines,
                                           const NrcBindings& bindings, bool debug_textures = false);

  // The per-frame update from the toggle, the scene and the owner's
  // settings. A toggle value the device cannot run is refused ("failed to
  // apply `nrc-config`: ...") and the cache keeps its configuration.
  std::expected<void, std::string> apply_config(tavik_render_graph::RenderGraph& graph,
                                                tavik_render_backend_api::Device& device,
                                                const NrcSceneBounds& scene_bounds, bool deferred, std::uint32_t spp,
                                                std::uint32_t max_training_bounces);
  // The editor's switch; an unsupported configuration changes nothing.
  std::expected<void, std::string> set_config(tavik_nrc_config::NrcConfig config,
                                              tavik_render_graph::RenderGraph& graph,
                                              tavik_render_backend_api::Device& device);
  void rebuild_networks(tavik_render_graph::RenderGraph& graph, tavik_render_backend_api::Device& device);
  void resize_training(tavik_render_graph::RenderGraph& graph);
  void reset_network(tavik_render_graph::RenderGraph& graph, const tavik_nn::Pipelines& pipelines);
  void reset_grid(tavik_render_graph::RenderGraph& graph, const tavik_nn::Pipelines& pipelines);
  void reset_all(tavik_render_graph::RenderGraph& graph, const tavik_nn::Pipelines& pipelines);
  void set_network_trainable(bool on);
  void set_grid_trainable(bool on);
  // The encoder optimizer's factor (half bits); warns when the two differ.
  std::uint16_t check_gradient_scaling() const;

  // 8192 for `high`, else the configured batch size.
  std::uint32_t training_bins_size() const;
  std::uint64_t training_step() const { return training_step_; }
  const NrcCreateInfo& create_info() const { return info_; }
  const NrcSceneTransform& scene_transform() const { return transform_; }
  const NrcSceneBounds& scene_bounds() const { return bounds_; }
  const NrcOperator& inference_network() const { return *inference_network_; }
  const NrcOperator& training_network() const { return *training_network_; }
  const NrcTrainingSelection& selection() const { return selection_; }

  // The "Nrc Editor" window around `editor_ui`.
  static void editor_window(tavik_interface::ExtendedContext& ui, bool* open, NeuralRadianceCache& cache, bool& changed,
                            const tavik_nn::Pipelines& pipelines, tavik_render_graph::RenderGraph& graph,
                            tavik_render_backend_api::Device& device);
  // Draws the editor panel once inside an interface frame and applies its
  // edits at once; `changed` is raised when the configuration, the scene
  // scale or the parameters changed. An edited configuration is written
  // into `nrc-config`, so the next `apply_config` finds nothing to do.
  static void editor_ui(NeuralRadianceCache& cache, tavik_interface::ExtendedContext& ui, bool& changed,
                        const tavik_nn::Pipelines& pipelines, tavik_render_graph::RenderGraph& graph,
                        tavik_render_backend_api::Device& device);

  // The editor's custom scene scale (present while in use) and its switch,
  // freeze flags, weight file name and last "Export" snapshot.
  std::optional<Float3> custom_scene_scale;
  bool custom_scale_switch = false;
  bool freeze_network = false;
  bool freeze_grid = false;
  std::string network_name = "nrc_network_default";
  std::map<std::string, std::shared_ptr<tavik_render_graph::StaticRenderGraphBuffer>> weight_snapshot;
  // How "Import" reads the model file, on a worker thread of its own: a file
  // system can hold a read for as long as it likes, and the frames go on
  // meanwhile. The worker outlives the cache when the read does not return.
  using ModelFileReader = std::function<std::expected<OnnxModelFile, std::string>(const std::filesystem::path&)>;
  ModelFileReader read_model_file = read_onnx_file;
  // An "Import" whose file is still being read; the editor frame that finds
  // it read takes its model.
  bool import_pending() const { return pending_import_.has_value(); }
  const tavik_nn::NnOptimizer& network_optimizer() const { return *network_optimizer_; }

 private:
  NeuralRadianceCache() = default;
  tavik_nrc_config::ResolvedNrcSettings resolved_settings() const { return info_.config.settings(); }
  void copy_parameters(const std::vector<const tavik_nn::Tensor*>& from, const std::vector<const tavik_nn::Tensor*>& to,
                       tavik_render_graph::RenderGraph& graph, const tavik_nn::Pipelines& pipelines) const;
  // "Import": starts the read of `network_name` on a worker.
  void start_import();
  // The read file's model into both networks; on a refusal nothing changed.
  std::expected<void, std::string> import_network(const OnnxModelFile& file, tavik_render_graph::RenderGraph& graph);
  // Takes the pending import's file once it was read: its model into both
  // networks, then the training network's parameters copied over. True when
  // the import ended this frame, its failure shown as a toast.
  bool finish_import(tavik_interface::ExtendedContext& ui, bool& changed, const tavik_nn::Pipelines& pipelines,
                     tavik_render_graph::RenderGraph& graph);
  void average_parameters(const std::vector<const tavik_nn::Tensor*>& from,
                          const std::vector<const tavik_nn::Tensor*>& to, float decay, std::int32_t step,
                          tavik_render_graph::RenderGraph& graph, const tavik_nn::Pipelines& pipelines) const;

  NrcCreateInfo info_;
  std::unique_ptr<NrcOperator> inference_network_;
  std::unique_ptr<NrcOperator> training_network_;
  std::optional<NrcLossOperator> loss_;
  std::unique_ptr<tavik_nn::NnOptimizer> network_optimizer_;
  std::unique_ptr<tavik_nn::NnOptimizer> encoder_optimizer_;
  NrcTrainingSelection selection_;
  NrcRandom random_;
  std::uint64_t training_step_ = 0;
  NrcSceneBounds bounds_;
  NrcSceneTransform transform_;
  // The gathered training batch.
  tavik_nn::Tensor batch_positions_;
  tavik_nn::Tensor batch_auxiliary_;
  tavik_nn::Tensor batch_targets_;
  using ImportReply = std::expected<OnnxModelFile, std::string>;
  std::optional<tavik_foundation::Receiver<ImportReply>> pending_import_;
};

}  // namespace tavik_nrc
