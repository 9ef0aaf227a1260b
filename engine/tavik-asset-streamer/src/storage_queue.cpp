/*
 * Reads ranges of stored objects on worker threads and copies them to GPU buffers and textures
 * through a set of staging buffers. Requests are gathered by enqueue, and submit sends them to the
 * read workers as one numbered batch. Finished reads collect in a shared list; flush hands them to
 * fill workers, which copy them into staging memory, and a later flush records the GPU copies. The
 * state that workers touch sits in one shared object, which their jobs keep alive.
 */
#include "tavik_asset_streamer/storage_queue.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <set>

#include "tavik_content_addressable_storage/object.hpp"

namespace tavik_asset_streamer {

namespace {
constexpr std::string_view kStorageQueueTarget = "tavik_asset_streamer::storage_queue";
// Staging slots start at multiples of the request size, so a request size divisible by this makes
// every slot start a valid copy offset.
constexpr std::uint64_t kCopyOffsetAlignment = 512;
// Compared with a strict greater-than: a read of 49 microseconds is not counted as slow, one of 50
// is.
constexpr std::int64_t kSlowReadMicroseconds = 49;

void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t at_least) {
  std::uint64_t current = value.load(std::memory_order_acquire);
  // A failed exchange reloads current, so the loop ends as soon as another thread has stored
  // something at least as large; the value never goes down.
  while (current < at_least && !value.compare_exchange_weak(current, at_least, std::memory_order_acq_rel)) {
  }
}
}  // namespace

struct CompletedRead {
  StorageDestination destination;
  tavik_key_value_store_api::ByteView bytes;
  std::uint64_t tag;
  std::uint64_t sequence;
};

struct StorageShared {
  ContentStoreHandle content;

  std::mutex sequence_mutex;
  std::deque<std::pair<std::uint64_t, std::uint32_t>> pending;  // (batch, requests left), in submission order
  std::mutex completed_mutex;
  std::vector<CompletedRead> completed;
  // Starts at 1, so batch 0 counts as complete from the beginning.
  std::atomic<std::uint64_t> watermark{1};  // every batch below it is complete

  std::atomic<std::uint64_t> requests_in_flight{0}, requests_rejected{0}, reads_failed{0}, requests_cancelled{0},
      reads{0}, bytes_read{0}, bytes_staged{0}, bytes_copied{0}, staging_bytes_used{0}, slow_reads{0},
      read_time_total_us{0}, read_time_max_us{0};

  std::mutex error_mutex;
  std::optional<std::string> last_error;
  std::vector<std::string> unlogged_errors;

  // Reads and staging fills handed to the workers and not yet finished. The
  // workers are detached and their jobs hold device buffers (destinations,
  // staging), so the queue waits for them before it goes.
  std::mutex jobs_mutex;
  std::condition_variable jobs_done;
  std::size_t jobs = 0;

  void job_started() {
    std::lock_guard lock(jobs_mutex);
    ++jobs;
  }
  void job_ended() {
    {
      std::lock_guard lock(jobs_mutex);
      --jobs;
    }
    jobs_done.notify_all();
  }
  // Ends a job however its body leaves.
  struct JobScope {
    explicit JobScope(StorageShared& owner) : shared(owner) {}
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;
    ~JobScope() { shared.job_ended(); }
    StorageShared& shared;
  };
  void wait_for_jobs() {
    std::unique_lock lock(jobs_mutex);
    jobs_done.wait(lock, [&] { return jobs == 0; });
  }

  // Takes one request off its batch, then moves the watermark over the finished batches at the
  // front. With pending (5,1), (6,0), (7,2), releasing 5 pops both 5 and 6 and leaves the
  // watermark at 7. A batch that finishes early waits behind the unfinished ones ahead of it.
  void release_sequence(std::uint64_t sequence) {
    std::lock_guard lock(sequence_mutex);
    for (auto& [batch, left] : pending) {
      if (batch == sequence && left > 0) {
        --left;
        break;
      }
    }
    while (!pending.empty() && pending.front().second == 0) {
      raise_to(watermark, pending.front().first + 1);
      pending.pop_front();
    }
  }

  // A failure ends a request just as a recorded copy does: it leaves its batch and the in-flight
  // count, so is_complete turns true for a batch with failures too. The tag of a failed request
  // does not appear in a flush result.
  void fail_request(std::uint64_t sequence, std::string text) {
    reads_failed.fetch_add(1);
    {
      std::lock_guard lock(error_mutex);
      last_error = text;
      unlogged_errors.push_back(std::move(text));
    }
    release_sequence(sequence);
    requests_in_flight.fetch_sub(1);
  }

  // Each distinct failure text once per flush, so a broken object read every
  // frame does not flood the log.
  void log_failures() {
    std::vector<std::string> texts;
    {
      std::lock_guard lock(error_mutex);
      texts.swap(unlogged_errors);
    }
    std::set<std::string> seen;
    for (const std::string& text : texts) {
      if (seen.insert(text).second) TAVIK_WARN(kStorageQueueTarget, "{}", text);
    }
  }

  // Runs on a read worker. The time counters include failed and short reads; only a read of full
  // length goes on to the completed list, and its request stays in flight until flush records the
  // copy.
  void read(StorageRequest request, std::uint64_t sequence) {
    const StorageSource& source = request.source;
    const auto start = std::chrono::steady_clock::now();
    auto bytes = content->get_range(source.cid, source.offset, source.size);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    reads.fetch_add(1);
    read_time_total_us.fetch_add(static_cast<std::uint64_t>(elapsed));
    raise_to(read_time_max_us, static_cast<std::uint64_t>(elapsed));
    if (elapsed > kSlowReadMicroseconds) slow_reads.fetch_add(1);
    if (!bytes) {
      fail_request(sequence,
                   fmt::format("read failed for {} at {}: {}", source.cid, source.offset, bytes.error().debug()));
      return;
    }
    bytes_read.fetch_add(bytes->size());
    // Texture copies take their extent from the box and not from the byte count, so after a short
    // read they would pick up old bytes left in the staging slot.
    if (bytes->size() != source.size) {
      fail_request(sequence, fmt::format("short read for {}: asked {} bytes at {}, got {}", source.cid, source.size,
                                         source.offset, bytes->size()));
      return;
    }
    std::lock_guard lock(completed_mutex);
    completed.push_back(CompletedRead{std::move(request.destination), std::move(*bytes), request.tag, sequence});
  }
};

StorageSource StorageSource::create(const Cid& cid, std::uint64_t offset, std::uint64_t size) {
  namespace cas = tavik_content_addressable_storage;
  // The payload of a plain object starts at the same place whatever it holds.
  static const std::uint64_t header =
      cas::ArchivedObject::payload_offset(cas::serialize(cas::Object{cas::Plain{{}, cas::ObjectData{{0}}}}));
  return StorageSource{header + offset, size, cid};
}

std::expected<std::shared_ptr<StorageQueue>, std::string> StorageQueue::create(api::Device& device,
                                                                               ContentStoreHandle content,
                                                                               const StorageQueueDesc& desc) {
  // Zero is tested on its own because it cannot be the divisor in the constructor, yet it would
  // pass the modulo test.
  if (desc.request_size == 0 || desc.request_size % kCopyOffsetAlignment != 0) {
    return std::unexpected(fmt::format("StorageQueue '{}' request size {} is not a valid texture copy offset",
                                       desc.name, desc.request_size));
  }
  if (desc.io_threads == 0)
    return std::unexpected(fmt::format("storage queue `{}` needs at least one IO thread", desc.name));
  auto read_workers = IoThread::new_with_threads(desc.io_threads);
  auto fill_workers = IoThread::new_with_threads(2);
  if (!read_workers || !fill_workers)
    return std::unexpected(std::string(io_thread_error_text(IoThreadError::NoThreads)));
  // Each staging buffer has room for half the allowed requests, but at least one: a limit of 64
  // gives 32 slots, and a limit of 1 still gives 1.
  const std::uint64_t slots = std::max<std::uint64_t>(1, desc.max_in_flight / 2);
  std::array<std::shared_ptr<api::Buffer>, kStagingBufferCount> pools;
  for (std::size_t index = 0; index < kStagingBufferCount; ++index) {
    pools[index] = device.create_buffer(fmt::format("{} staging {}", desc.name, index), desc.request_size * slots,
                                        {.location = api::MemoryLocation::CpuToGpu});
    std::ranges::fill(pools[index]->mapped_contents_unchecked(), std::byte{0});
  }
  return std::shared_ptr<StorageQueue>(
      new StorageQueue(desc, std::move(content), std::move(*read_workers), std::move(*fill_workers), std::move(pools)));
}

StorageQueue::StorageQueue(const StorageQueueDesc& desc, ContentStoreHandle content, IoThread read_workers,
                           IoThread fill_workers, std::array<std::shared_ptr<api::Buffer>, kStagingBufferCount> pools)
    : desc_(desc),
      shared_(std::make_shared<StorageShared>()),
      read_workers_(std::move(read_workers)),
      fill_workers_(std::move(fill_workers)),
      pools_(std::move(pools)),
      slots_per_pool_(pools_[0]->size_in_bytes() / desc.request_size) {
  shared_->content = std::move(content);
}

StorageQueue::~StorageQueue() {
  // Nothing a worker holds may outlive the queue: a buffer released on a
  // worker after the device has gone would outlive the device.
  shared_->wait_for_jobs();
  // A worker's job may hold the shared state a moment longer than the queue lives, so the finished
  // reads and their destinations are dropped here and not left to the last owner.
  std::lock_guard lock(shared_->completed_mutex);
  shared_->completed.clear();
}

bool StorageQueue::enqueue(StorageRequest request) {
  // A request gets one staging slot to itself, so one of exactly request_size still fits and a
  // larger one could never be staged.
  if (request.source.size > desc_.request_size) {
    shared_->requests_rejected.fetch_add(1);
    return false;
  }
  std::lock_guard lock(queued_mutex_);
  // Requests gathered but not yet submitted count toward the limit as well. On false the request
  // has not been kept.
  if (shared_->requests_in_flight.load() + queued_.size() >= desc_.max_in_flight) {
    shared_->requests_rejected.fetch_add(1);
    return false;
  }
  queued_.push_back(std::move(request));
  return true;
}

// Sends everything enqueued so far as one batch and returns the number to pass to is_complete. The
// pending entry, the in-flight count and the job count are raised before a job is sent, because a
// worker may finish or fail before send returns and would lower them.
std::uint64_t StorageQueue::submit() {
  std::vector<StorageRequest> requests;
  {
    std::lock_guard lock(queued_mutex_);
    requests.swap(queued_);
  }
  const std::uint64_t sequence = next_sequence_.fetch_add(1);
  if (requests.empty()) {
    // Nothing to wait for, but never ahead of an earlier batch still pending.
    std::lock_guard lock(shared_->sequence_mutex);
    if (shared_->pending.empty()) {
      raise_to(shared_->watermark, sequence + 1);
    } else {
      // With zero requests left, this entry is popped by release_sequence as soon as the batches
      // before it are gone.
      shared_->pending.emplace_back(sequence, 0);
    }
    return sequence;
  }
  {
    std::lock_guard lock(shared_->sequence_mutex);
    shared_->pending.emplace_back(sequence, static_cast<std::uint32_t>(requests.size()));
  }
  shared_->requests_in_flight.fetch_add(requests.size());
  for (StorageRequest& request : requests) {
    const std::shared_ptr<StorageShared> shared = shared_;
    // Shared, so that the request can still be read for the failure text when the send is refused.
    auto job = std::make_shared<StorageRequest>(std::move(request));
    shared_->job_started();
    const bool sent = read_workers_.jobs()
                          .send([shared, job, sequence] {
                            const StorageShared::JobScope ended{*shared};
                            shared->read(std::move(*job), sequence);
                          })
                          .has_value();
    // A request that never reaches a worker must not hold its batch open.
    if (!sent) {
      shared_->job_ended();
      shared_->fail_request(sequence, fmt::format("read job for {} could not be sent", job->source.cid));
    }
  }
  return sequence;
}

// Complete means that the copies are recorded in a command buffer or the requests have failed, not
// that the GPU has run the copies.
bool StorageQueue::is_complete(std::uint64_t sequence) const { return sequence < shared_->watermark.load(); }

void StorageQueue::record_copies(api::DmaCommandEncoder& dma, const std::shared_ptr<api::Buffer>& staging,
                                 const StagingBatch& batch, FlushResult& result) {
  for (std::size_t slot = 0; slot < batch.records.size(); ++slot) {
    const CopyRecord& record = batch.records[slot];
    // Must match the layout that the fill worker writes: with slots of 65536 bytes, slot 2 starts
    // at 131072.
    const std::uint64_t base = slot * desc_.request_size;
    std::visit(
        [&](const auto& destination) {
          using T = std::decay_t<decltype(destination)>;
          if constexpr (std::is_same_v<T, StorageDestination::Buffer>) {
            dma.copy_buffer_to_buffer_range(staging, base, destination.buffer, destination.offset, record.size);
          } else if constexpr (std::is_same_v<T, StorageDestination::Texture>) {
            dma.copy_buffer_to_texture_subresource(staging, destination.texture,
                                                   {.texture_box = destination.box,
                                                    .buffer_offset_in_bytes = base,
                                                    .buffer_row_pitch_in_bytes = destination.row_pitch});
          } else {
            // One request can carry several mips; their offsets count from the start of its slot.
            for (std::uint32_t mip = 0; mip < destination.mips.size(); ++mip) {
              dma.copy_buffer_to_texture_subresource(
                  staging, destination.texture,
                  {.texture_box = api::TextureBox::from_mip(*destination.texture, mip),
                   .mip_level = mip,
                   .buffer_offset_in_bytes = base + destination.mips[mip].offset,
                   .buffer_row_pitch_in_bytes = destination.mips[mip].row_pitch});
            }
          }
        },
        record.destination.value);
    shared_->bytes_copied.fetch_add(record.size);
    result.tags.push_back(record.tag);
  }
}

FlushResult StorageQueue::flush(api::CommandBuffer& command_buffer) {
  std::lock_guard flush_lock(flush_mutex_);
  FlushResult result;
  std::unique_ptr<api::DmaCommandEncoder> dma;
  std::vector<StagingBatch> waiting;
  // Batches are taken as their fills finish, so a later one may be recorded before an earlier one.
  // Those still filling are kept for the next flush.
  for (StagingBatch& batch : batches_) {
    auto filled = batch.reply.try_recv();
    if (!filled) {
      if (filled.error() == tavik_foundation::RecvError::Disconnected) {
        TAVIK_PANIC("staging fill worker for '{}' vanished", desc_.name);
      }
      waiting.push_back(std::move(batch));
      continue;
    }
    if (!dma) dma = command_buffer.begin_dma();
    record_copies(*dma, *filled, batch, result);
    pools_[batch.pool] = std::move(*filled);
    for (const CopyRecord& record : batch.records) {
      shared_->release_sequence(record.sequence);
      shared_->requests_in_flight.fetch_sub(1);
    }
  }
  batches_ = std::move(waiting);
  if (dma) command_buffer.end_dma(std::move(dma));
  // Runs after the loop, so what is staged here gets its copies recorded by the next flush at the
  // earliest; the fills have only just been handed out.
  stage_completed_reads(result);
  shared_->log_failures();
  return result;
}

// Packs finished reads into free staging buffers, one read per slot. With 32 slots and 70 reads,
// three free buffers take 32, 32 and 6; with only two free, the last 6 reads go back to the list
// and are reported as the backlog.
void StorageQueue::stage_completed_reads(FlushResult& result) {
  std::vector<CompletedRead> reads;
  {
    std::lock_guard lock(shared_->completed_mutex);
    reads.swap(shared_->completed);
  }
  std::size_t next = 0;
  while (next < reads.size()) {
    std::optional<std::size_t> free;
    for (std::size_t step = 0; step < kStagingBufferCount; ++step) {
      // The search starts after the buffer taken last, so use rotates over the pools.
      const std::size_t index = (cursor_ + step) % kStagingBufferCount;
      // Only the table holds a free staging buffer; a command buffer in flight holds the others.
      if (pools_[index] && pools_[index].use_count() == 1) {
        free = index;
        break;
      }
    }
    if (!free) {
      std::lock_guard lock(shared_->completed_mutex);
      result.backlog = reads.size() - next;
      // Put back at the front, ahead of reads that finished in the meantime, so that the oldest
      // are staged first next time.
      shared_->completed.insert(shared_->completed.begin(), std::make_move_iterator(reads.begin() + next),
                                std::make_move_iterator(reads.end()));
      return;
    }
    cursor_ = (*free + 1) % kStagingBufferCount;
    // Leaves a null entry in the table, which marks the buffer as taken until flush puts it back.
    std::shared_ptr<api::Buffer> pool = std::move(pools_[*free]);
    const std::size_t count = std::min<std::size_t>(slots_per_pool_, reads.size() - next);
    shared_->staging_bytes_used.fetch_add(desc_.request_size * count);

    auto [reply_sender, reply_receiver] = tavik_foundation::channel<std::shared_ptr<api::Buffer>>();
    StagingBatch batch{std::move(reply_receiver), {}, *free};
    auto items = std::make_shared<std::vector<tavik_key_value_store_api::ByteView>>();
    std::uint64_t total = 0;
    for (std::size_t index = next; index < next + count; ++index) {
      CompletedRead& read = reads[index];
      total += read.bytes.size();
      // The size is taken here because the next statement moves the bytes away.
      batch.records.push_back(CopyRecord{std::move(read.destination), read.tag, read.sequence, read.bytes.size()});
      items->push_back(std::move(read.bytes));
    }
    next += count;
    const std::uint64_t request_size = desc_.request_size;
    const std::shared_ptr<StorageShared> shared = shared_;
    auto fill = [pool = std::move(pool), items, request_size, total, shared,
                 reply = std::move(reply_sender)]() mutable {
      // Declared first so that it is destroyed last, after the buffer has been sent back; the
      // queue's destructor waits for this count before it goes on.
      const StorageShared::JobScope ended{*shared};
      const std::span<std::byte> memory = pool->mapped_contents_unchecked();
      for (std::size_t slot = 0; slot < items->size(); ++slot) {
        const auto& bytes = (*items)[slot];
        TAVIK_ASSERT(slot * request_size + bytes.size() <= memory.size(), "a staging slot runs past its buffer");
        std::memcpy(memory.data() + slot * request_size, bytes.data(), bytes.size());
      }
      items->clear();
      shared->bytes_staged.fetch_add(total);
      (void)reply.send(std::move(pool));
    };
    shared_->job_started();
    if (!fill_workers_.jobs().send(std::move(fill))) TAVIK_PANIC("IO pool for '{}' is gone", desc_.name);
    batches_.push_back(std::move(batch));
  }
}

StorageQueueStats StorageQueue::stats() const {
  // The counters are loaded one by one while workers may be running, so they need not agree with
  // each other.
  StorageQueueStats stats{
      .requests_in_flight = shared_->requests_in_flight.load(),
      .requests_rejected = shared_->requests_rejected.load(),
      .reads_failed = shared_->reads_failed.load(),
      .requests_cancelled = shared_->requests_cancelled.load(),
      .reads = shared_->reads.load(),
      .bytes_read = shared_->bytes_read.load(),
      .bytes_staged = shared_->bytes_staged.load(),
      .bytes_copied = shared_->bytes_copied.load(),
      .staging_bytes_used = shared_->staging_bytes_used.load(),
      .slow_reads = shared_->slow_reads.load(),
      .read_time_total_us = shared_->read_time_total_us.load(),
      .read_time_max_us = shared_->read_time_max_us.load(),
      .last_error = std::nullopt,
  };
  {
    std::lock_guard lock(shared_->completed_mutex);
    for (const CompletedRead& read : shared_->completed) stats.bytes_waiting_for_staging += read.bytes.size();
  }
  std::lock_guard lock(shared_->error_mutex);
  stats.last_error = shared_->last_error;
  return stats;
}

}  // namespace tavik_asset_streamer
