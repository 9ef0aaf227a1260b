/*
 * Carries work between the server's shared state and the render graph. Each pump sends queued
 * read-back requests to the graph, publishes a changed snapshot, then polls for answers. A request
 * stays in pending_ with an answer channel of its own until that channel yields an answer or
 * closes, so one read-back may span several pumps. Finished read-backs go to readback::run as one
 * batch, together with the replies they must fulfil.
 */
#include "tavik_tolmar_server/render_graph_bridge.hpp"

#include <tavik_foundation/log.hpp>

#include <utility>

#include "tavik_tolmar_server/readback.hpp"

namespace tavik_tolmar_server {

namespace rg = tavik_render_graph;

namespace {
constexpr std::string_view kLogTarget = "tavik_tolmar_server::render_graph_bridge";
}  // namespace

RenderGraphBridge::RenderGraphBridge(std::shared_ptr<TolmarState> state)
    : RenderGraphBridge(std::move(state), tavik_foundation::channel<rg::InspectionReadbackRequest>()) {}

// The two ends of one channel go to different members, so the channel has to exist before the
// member list runs: the sender feeds forward_requests, the receiver goes into the link.
RenderGraphBridge::RenderGraphBridge(std::shared_ptr<TolmarState> state,
                                     tavik_foundation::Channel<rg::InspectionReadbackRequest> requests)
    : state_(std::move(state)),
      requests_(std::move(requests.sender)),
      link_(std::make_shared<rg::InspectionLink>(std::move(requests.receiver))) {}

void RenderGraphBridge::forward_requests() {
  for (TolmarReadbackRequest& request : state_->take_readback_requests()) {
    auto [reply, answers] = tavik_foundation::channel<rg::InspectionReadbackAnswer>();
    // The name is copied here because the send below moves the original out; the copy later labels
    // the finished read-back.
    Pending pending{request.resource_name, false, TextureOutput::Png, std::move(request.reply), std::move(answers)};
    if (const auto* target = std::get_if<TextureTarget>(&request.target)) {
      pending.texture = true;
      pending.output = target->output;
      (void)requests_.send(rg::InspectionTextureRequest{std::move(reply), std::move(request.resource_name),
                                                        request.version, static_cast<std::uint8_t>(target->output)});
    } else {
      (void)requests_.send(
          rg::InspectionBufferRequest{std::move(reply), std::move(request.resource_name), request.version});
    }
    pending_.push_back(std::move(pending));
  }
}

void RenderGraphBridge::take_snapshot() {
  if (state_->snapshot_requested()) link_->request_snapshot();
  std::optional<std::string> current = link_->current_snapshot();
  if (!current || current == last_snapshot_) return;
  Json parsed = Json::parse(*current, nullptr, false);
  // Stored before the check for broken JSON, so the same broken text is parsed and warned about
  // once and not again on each pump.
  last_snapshot_ = std::move(current);
  if (parsed.is_discarded()) {
    TAVIK_WARN(kLogTarget, "Render graph snapshot is not valid JSON; keeping the previous one");
    return;
  }
  state_->publish_snapshot(std::move(parsed));
}

void RenderGraphBridge::pump(const std::optional<std::filesystem::path>& directory) {
  forward_requests();
  take_snapshot();

  std::vector<readback::FinishedReadback> batch;
  std::vector<Pending> waiting;
  for (Pending& pending : pending_) {
    auto answer = pending.answers.try_recv();
    if (!answer) {
      // A closed answer channel means the graph dropped the request (unknown
      // name or wrong kind); dropping the reply lets the route say so at once.
      if (answer.error() == tavik_foundation::RecvError::Empty) waiting.push_back(std::move(pending));
      continue;
    }
    if (!pending.texture) {
      batch.emplace_back(readback::FinishedBufferReadback{std::move(pending.resource_name), std::move(answer->contents),
                                                          std::move(pending.reply)});
      continue;
    }
    if (!answer->texture) {
      TAVIK_WARN(kLogTarget, "Texture read-back of '{}' came back without its layout", pending.resource_name);
      continue;
    }
    // Refers into answer, which outlives the batch entry's construction; moving contents out
    // leaves the texture member untouched.
    const rg::InspectionTextureLayout& layout = *answer->texture;
    batch.emplace_back(readback::FinishedTextureReadback{
        std::move(pending.resource_name), std::move(answer->contents), layout.width, layout.height, layout.depth,
        layout.format, layout.bytes_per_block, layout.row_pitch, pending.output, std::move(pending.reply)});
  }
  // Entries that neither finished nor still wait are destroyed here, along with their replies.
  pending_ = std::move(waiting);
  if (batch.empty()) return;
  if (directory) {
    readback::run(std::move(batch), *directory);
  } else {
    readback::run(std::move(batch));
  }
}

}  // namespace tavik_tolmar_server
