#pragma once
// `ResourceUploader`: moves the initial contents of GPU-only buffers and
// textures out of CPU-to-GPU staging buffers on the device's DMA queue without
// stalling the queues that render. Uploads from any thread are recorded into
// one pending DMA command buffer; the next submission of any rendering or
// compute queue first hands it to the DMA queue (`on_submit`) and then waits for
// it on the GPU. Nothing here ever waits on the CPU.
//
// Ownership: one uploader per device, held by the device through
// `ResourceUploaderOwner` and shared with its rendering and compute queues as
// `SharedResourceUploader`; the device drops the owner after its queues, so the
// uploader (and with it any copies never submitted) is released there.
// Thread safety: every operation may be called from any thread. Locks are taken
// in one order only: last-upload fence, pending upload (held just for the
// exchange), the DMA queue's own lock.

#include <tavik_arc_final_owner/arc_final_owner.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/forward.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_render_backend_api/queue.hpp"

namespace tavik_render_backend_api {

inline constexpr std::string_view kResourceUploaderLogTarget = "tavik_render_backend_api::resource_uploader";

class ResourceUploader {
 public:
  // The value the latest submission on `fence` signals. The back end reads it
  // through its own fence type (`downcast`), so a fence of another back end
  // ends the program there.
  using SignalledValueReader = std::function<std::uint64_t(const Fence& fence)>;
  // A GPU-side wait: the fence and the value it must reach.
  using FenceWait = std::pair<std::shared_ptr<Fence>, std::uint64_t>;

  // `dma_queue` must not itself hold this uploader: its submissions would call
  // back into `on_submit`.
  ResourceUploader(std::shared_ptr<Queue> dma_queue, SignalledValueReader signalled_value);
  ResourceUploader(const ResourceUploader&) = delete;
  ResourceUploader& operator=(const ResourceUploader&) = delete;
  // Releases a pending command buffer without submitting it.
  ~ResourceUploader();

  // Records a copy of the whole `staging` buffer (CPU-to-GPU memory, already
  // filled) to the start of `destination`.
  void upload_buffer(const std::shared_ptr<Buffer>& staging, const std::shared_ptr<Buffer>& destination);
  // Records a copy of `staging` into every mip of `destination`; the staging
  // buffer holds the texture's whole padded image (`TextureCreateDesc::size_in_bytes`).
  void upload_texture(const std::shared_ptr<Buffer>& staging, const std::shared_ptr<Texture>& destination);

  // Removes and returns the command buffer collecting unsubmitted copies (null when none).
  std::unique_ptr<CommandBuffer> take_pending();

  // Called by a rendering or compute queue at the start of each submission:
  // submits the pending copies (if any) alone on the DMA queue, then returns
  // the wait that makes the queue's work see every upload submitted so far, or
  // nothing while no upload was ever submitted. A different fence object than
  // the one of earlier upload submissions, or a value below the recorded one,
  // ends the program.
  std::optional<FenceWait> on_submit();

 private:
  template <typename RecordCopy>
  void record_upload(RecordCopy&& record_copy);
  void record_submission(std::shared_ptr<Fence> fence);

  std::shared_ptr<Queue> dma_queue_;
  SignalledValueReader signalled_value_;

  std::mutex pending_mutex_;
  std::unique_ptr<CommandBuffer> pending_;  // guarded by pending_mutex_

  std::mutex last_upload_mutex_;
  std::optional<FenceWait> last_upload_;  // guarded by last_upload_mutex_
};

// What the device holds; dropped after the device's queues released their clones.
using ResourceUploaderOwner = tavik_arc_final_owner::ArcFinalOwner<ResourceUploader>;
// What each rendering and compute queue holds.
using SharedResourceUploader = tavik_arc_final_owner::Arc<ResourceUploader>;

}  // namespace tavik_render_backend_api
