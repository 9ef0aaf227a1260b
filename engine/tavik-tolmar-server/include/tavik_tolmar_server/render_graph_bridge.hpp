#pragma once
// Connects the inspection server to the render graph: read-back requests the
// server's routes queue become requests on the render graph's inspection link,
// finished read-backs go to the read-back writer, and the snapshot the graph
// publishes becomes the one the server's routes answer from. The engine owns one
// bridge and pumps it once a frame on the render thread; it is not thread safe.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tavik_foundation/channel.hpp>
#include <tavik_render_graph/persistent_store.hpp>

#include "tavik_tolmar_server/state.hpp"

namespace tavik_tolmar_server {

class RenderGraphBridge {
 public:
  // Makes the link the render graph reads from; the caller installs it with
  // `tavik_render_graph::set_inspection_link` before the graph's store is created.
  explicit RenderGraphBridge(std::shared_ptr<TolmarState> state);

  const std::shared_ptr<tavik_render_graph::InspectionLink>& link() const { return link_; }

  // Forwards queued requests and the wish for snapshots to the graph, takes over
  // a newly published snapshot, and writes the read-backs the graph has answered
  // into `directory` (the process's private read-back directory when none).
  void pump(const std::optional<std::filesystem::path>& directory = std::nullopt);

  std::size_t pending_count() const { return pending_.size(); }

 private:
  struct Pending {
    std::string resource_name;
    bool texture = false;
    TextureOutput output = TextureOutput::Png;
    ReadbackReplySender reply;
    tavik_foundation::Receiver<tavik_render_graph::InspectionReadbackAnswer> answers;
  };

  RenderGraphBridge(std::shared_ptr<TolmarState> state,
                    tavik_foundation::Channel<tavik_render_graph::InspectionReadbackRequest> requests);
  void forward_requests();
  void take_snapshot();

  std::shared_ptr<TolmarState> state_;
  tavik_foundation::Sender<tavik_render_graph::InspectionReadbackRequest> requests_;
  std::shared_ptr<tavik_render_graph::InspectionLink> link_;
  std::vector<Pending> pending_;
  std::optional<std::string> last_snapshot_;
};

}  // namespace tavik_tolmar_server
