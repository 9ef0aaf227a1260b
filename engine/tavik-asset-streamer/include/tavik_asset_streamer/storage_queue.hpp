#pragma once
// `StorageQueue`: streams fixed-size pieces of stored objects into GPU
// buffers and textures. Users enqueue requests, submit them as numbered
// batches and call `flush` once per frame with a command buffer; read workers
// fetch the bytes, two fill workers copy finished reads into one of five
// staging buffers, and the next flush records the GPU copies. A staging buffer
// is reused once nothing else (a command buffer in flight) holds it.
//
// Thread safety: enqueue, submit, is_complete, stats and flush are called from
// the render thread; the workers share only `StorageShared`, whose lists each
// have their own lock and whose counters are atomics.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"

namespace tavik_asset_streamer {

namespace api = tavik_render_backend_api;

inline constexpr std::size_t kStagingBufferCount = 5;

struct StorageQueueDesc {
  std::string name;
  std::uint64_t request_size = 0;  // bytes of one staging slot; a positive multiple of 512
  std::uint32_t max_in_flight = 0;
  std::uint32_t io_threads = 1;
};

struct StorageSource {
  // `offset` is within the object's payload; the stored header is added here.
  static StorageSource create(const Cid& cid, std::uint64_t offset, std::uint64_t size);
  std::uint64_t offset = 0;  // in the stored bytes
  std::uint64_t size = 0;
  Cid cid;
};

struct StorageDestination {
  struct Buffer {
    std::shared_ptr<api::Buffer> buffer;
    std::uint64_t offset = 0;
  };
  // Into mip 0; `row_pitch` is a multiple of 256.
  struct Texture {
    std::shared_ptr<api::Texture> texture;
    std::uint32_t row_pitch = 0;
    api::TextureBox box;
  };
  struct MipLevel {
    std::uint64_t offset = 0;  // within the request's bytes
    std::uint32_t row_pitch = 0;
  };
  // Entry i into mip i, over the whole mip.
  struct TextureMips {
    std::shared_ptr<api::Texture> texture;
    std::vector<MipLevel> mips;
  };
  std::variant<Buffer, Texture, TextureMips> value;
};

struct StorageRequest {
  StorageDestination destination;
  StorageSource source;
  std::uint64_t tag = 0;  // handed back by the flush that records the copy
};

struct StorageQueueStats {
  std::uint64_t requests_in_flight = 0;
  std::uint64_t requests_rejected = 0;
  std::uint64_t reads_failed = 0;
  std::uint64_t requests_cancelled = 0;
  std::uint64_t reads = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t bytes_staged = 0;
  std::uint64_t bytes_copied = 0;
  std::uint64_t staging_bytes_used = 0;
  std::uint64_t bytes_waiting_for_staging = 0;
  std::uint64_t slow_reads = 0;
  std::uint64_t read_time_total_us = 0;
  std::uint64_t read_time_max_us = 0;
  std::optional<std::string> last_error;
};

struct FlushResult {
  std::vector<std::uint64_t> tags;  // in recording order
  std::size_t backlog = 0;          // completed reads left for want of a free staging buffer
};

struct StorageShared;

class StorageQueue {
 public:
  // Refuses a request size that is zero or not a multiple of 512, and zero IO threads.
  static std::expected<std::shared_ptr<StorageQueue>, std::string> create(api::Device& device,
                                                                          ContentStoreHandle content,
                                                                          const StorageQueueDesc& desc);
  ~StorageQueue();

  // False (the request dropped, `requests_rejected` counted) when it does
  // not fit a slot or the queue is full.
  bool enqueue(StorageRequest request);
  std::uint64_t submit();
  bool is_complete(std::uint64_t sequence) const;
  FlushResult flush(api::CommandBuffer& command_buffer);
  StorageQueueStats stats() const;
  const std::array<std::shared_ptr<api::Buffer>, kStagingBufferCount>& staging_buffers() const { return pools_; }

 private:
  struct CopyRecord {
    StorageDestination destination;
    std::uint64_t tag;
    std::uint64_t sequence;
    std::uint64_t size;
  };
  struct StagingBatch {
    tavik_foundation::Receiver<std::shared_ptr<api::Buffer>> reply;
    std::vector<CopyRecord> records;
    std::size_t pool;
  };

  StorageQueue(const StorageQueueDesc& desc, ContentStoreHandle content, IoThread read_workers, IoThread fill_workers,
               std::array<std::shared_ptr<api::Buffer>, kStagingBufferCount> pools);
  void record_copies(api::DmaCommandEncoder& dma, const std::shared_ptr<api::Buffer>& staging,
                     const StagingBatch& batch, FlushResult& result);
  void stage_completed_reads(FlushResult& result);

  StorageQueueDesc desc_;
  std::shared_ptr<StorageShared> shared_;
  IoThread read_workers_;
  IoThread fill_workers_;
  std::mutex queued_mutex_;
  std::vector<StorageRequest> queued_;
  std::atomic<std::uint64_t> next_sequence_{1};
  std::mutex flush_mutex_;
  std::array<std::shared_ptr<api::Buffer>, kStagingBufferCount> pools_;
  std::vector<StagingBatch> batches_;
  std::size_t cursor_ = 0;
  std::uint64_t slots_per_pool_ = 0;
};

}  // namespace tavik_asset_streamer
