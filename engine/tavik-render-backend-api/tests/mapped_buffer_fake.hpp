/*
 * Backs a Buffer with a plain byte vector, so that what a test writes with write_u32 is what the
 * mapped and readback accessors show, with no copy or fence in between. The accessors view the
 * same storage, whose size is fixed at construction, so their spans stay valid while the buffer
 * lives.
 */
#pragma once
// A host-visible buffer whose mapped bytes a test writes directly, standing in
// for the log and completion-marker buffers that back ends read.

#include <tavik_render_backend_api/gpu_objects.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mapped_fakes {

class MappedBuffer final : public tavik_render_backend_api::Buffer {
 public:
  // The vector value-initialises its bytes, so anything a test has not written reads as zero.
  MappedBuffer(std::string name, std::size_t size) : name_(std::move(name)), bytes_(size) {}

  // The caller keeps offset + 4 within the size; memcpy allows an offset that is not a multiple of
  // four.
  void write_u32(std::size_t offset, std::uint32_t value) { std::memcpy(bytes_.data() + offset, &value, 4); }

  std::string debug_text() const override { return "MappedBuffer " + name_; }
  tavik_render_backend_api::RenderResourceHandle render_handle() const override { return {}; }
  std::string_view name() const override { return name_; }
  void set_readback_sync_point(const std::shared_ptr<tavik_render_backend_api::Fence>&) override {}
  std::optional<std::span<const std::byte>> readback_contents() const override { return std::span(bytes_); }
  std::optional<std::span<const std::byte>> readback_contents_unchecked() const override { return std::span(bytes_); }
  void set_debug_name(std::string_view) override {}
  tavik_render_backend_api::BufferCreateDesc desc() const override {
    return {tavik_render_backend_api::MemoryLocation::GpuToCpu, tavik_render_backend_api::BufferUsage::Storage};
  }
  std::uint64_t size_in_bytes() const override { return bytes_.size(); }
  std::span<std::byte> mapped_contents() override { return bytes_; }
  std::span<std::byte> mapped_contents_unchecked() override { return bytes_; }
  std::uint64_t gpu_va() const override { return 0; }

 private:
  std::string name_;
  std::vector<std::byte> bytes_;
};

}  // namespace mapped_fakes
