#include "tavik_render_backend_api/resource_uploader.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <vector>

#include "tavik_render_backend_api/dma_encoder.hpp"

namespace tavik_render_backend_api {

ResourceUploader::ResourceUploader(std::shared_ptr<Queue> dma_queue, SignalledValueReader signalled_value)
    : dma_queue_(std::move(dma_queue)), signalled_value_(std::move(signalled_value)) {
  TAVIK_ASSERT(dma_queue_ != nullptr);
  TAVIK_ASSERT(signalled_value_ != nullptr);
}

// Out of line so that the command buffer is destroyed where its type is complete.
ResourceUploader::~ResourceUploader() = default;

void ResourceUploader::upload_buffer(const std::shared_ptr<Buffer>& staging,
                                     const std::shared_ptr<Buffer>& destination) {
  record_upload([&](DmaCommandEncoder& encoder) { encoder.copy_buffer_to_buffer(staging, destination); });
}

void ResourceUploader::upload_texture(const std::shared_ptr<Buffer>& staging,
                                      const std::shared_ptr<Texture>& destination) {
  record_upload([&](DmaCommandEncoder& encoder) { encoder.copy_buffer_to_texture(staging, destination); });
}

template <typename RecordCopy>
void ResourceUploader::record_upload(RecordCopy&& record_copy) {
  // Held throughout, so copies enter the command buffer one whole encoder at a
  // time. Creating the command buffer takes the DMA queue's lock inside this
  // one, which is the order `on_submit` uses too.
  const std::lock_guard pending_lock(pending_mutex_);
  if (pending_ == nullptr) pending_ = dma_queue_->create_command_buffer();
  std::unique_ptr<DmaCommandEncoder> encoder = pending_->begin_dma();
  record_copy(*encoder);
  // The packets keep the staging buffer and the destination alive until the
  // command buffer retires.
  pending_->end_dma(std::move(encoder));
}

std::unique_ptr<CommandBuffer> ResourceUploader::take_pending() {
  const std::lock_guard pending_lock(pending_mutex_);
  return std::move(pending_);
}

std::optional<ResourceUploader::FenceWait> ResourceUploader::on_submit() {
  // Serialises submitting queues: the second one either finds the first one's
  // copies submitted and waits for them, or submits what was recorded since.
  const std::lock_guard last_upload_lock(last_upload_mutex_);
  // The pending lock is released again before the DMA queue's lock is taken,
  // so uploads keep recording into a fresh command buffer meanwhile.
  if (std::unique_ptr<CommandBuffer> pending = take_pending()) {
    std::vector<std::unique_ptr<CommandBuffer>> command_buffers;
    command_buffers.push_back(std::move(pending));
    record_submission(dma_queue_->submit(std::move(command_buffers), SubmitDesc{}));
  }
  return last_upload_;
}

void ResourceUploader::record_submission(std::shared_ptr<Fence> fence) {
  TAVIK_ASSERT(fence != nullptr);
  const std::uint64_t value = signalled_value_(*fence);
  if (last_upload_) {
    const auto& [recorded_fence, recorded_value] = *last_upload_;
    // Queues wait for one value only, which covers earlier uploads solely when
    // every upload submission signals the same timeline.
    if (recorded_fence != fence) tavik_panic("upload submits must complete on the same DMA-queue fence");
    if (value < recorded_value) {
      TAVIK_PANIC("upload fence value must not go backwards ({} -> {})", recorded_value, value);
    }
  }
  TAVIK_TRACE(kResourceUploaderLogTarget, "Uploads submitted on the DMA queue up to fence value {}", value);
  last_upload_ = FenceWait{std::move(fence), value};
}

}  // namespace tavik_render_backend_api
