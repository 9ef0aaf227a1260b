/*
 * Stands in for a device's memory objects with plain records of how they were made, so graph code
 * can allocate and compare resources on any machine. Buffers and textures draw their handles from
 * one process-wide counter, which keeps a buffer and a texture from sharing an index. The device
 * logs names at creation and hands the object over, while all its fences are one shared object.
 * Time does not pass by itself: a fence's value changes only when something assigns it.
 */
#pragma once
// A device for render-graph tests: buffers, textures and fences without a GPU,
// each object with its own render handle, and a count of what was created.

#include <tavik_render_backend_api/device.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tavik_render_backend_api/testing/fake_device.hpp"

namespace tavik_render_graph::testing {

namespace backend = tavik_render_backend_api;

// Returns the value before the increment, so the first object in the process gets 0. The counter
// is atomic and is not reset between tests, so an object's index depends on what ran earlier and
// tests should compare handles rather than expect fixed numbers.
inline std::uint32_t next_handle_index() {
  static std::atomic<std::uint32_t> next{0};
  return next.fetch_add(1);
}

// `size_` is what the creator asked for and is independent of the mapped bytes: a buffer made
// without data reports its full size but has nothing mapped.
class TestBuffer final : public backend::Buffer {
 public:
  // `mapped`: the host-visible bytes, none for memory the host cannot see.
  TestBuffer(std::string name, std::uint64_t size, backend::BufferCreateDesc desc, std::vector<std::byte> mapped = {})
      : name_(std::move(name)),
        size_(size),
        desc_(desc),
        mapped_(std::move(mapped)),
        handle_(backend::RenderResourceHandle::make(0, backend::RenderResourceTag::Buffer, next_handle_index(),
                                                    backend::AccessType::ReadOnly)) {}
  std::string debug_text() const override { return "TestBuffer " + name_; }
  backend::RenderResourceHandle render_handle() const override { return handle_; }
  std::string_view name() const override { return name_; }
  void set_readback_sync_point(const std::shared_ptr<backend::Fence>&) override {}
  std::optional<std::span<const std::byte>> readback_contents() const override { return std::nullopt; }
  std::optional<std::span<const std::byte>> readback_contents_unchecked() const override { return std::nullopt; }
  // Changes the name reported from now on; the handle and the name already listed by the device
  // stay as they were. Views obtained from `name()` earlier must not be used after this.
  void set_debug_name(std::string_view name) override { name_ = std::string(name); }
  backend::BufferCreateDesc desc() const override { return desc_; }
  std::uint64_t size_in_bytes() const override { return size_; }
  // Always empty, even when bytes were given; only the unchecked call below exposes them.
  std::span<std::byte> mapped_contents() override { return {}; }
  std::span<std::byte> mapped_contents_unchecked() override { return mapped_; }
  std::uint64_t gpu_va() const override { return 0; }

 private:
  std::string name_;
  std::uint64_t size_;
  backend::BufferCreateDesc desc_;
  std::vector<std::byte> mapped_;
  backend::RenderResourceHandle handle_;
};

class TestTexture final : public backend::Texture {
 public:
  TestTexture(std::string name, backend::TextureCreateDesc desc)
      : name_(std::move(name)),
        desc_(std::move(desc)),
        handle_(backend::RenderResourceHandle::make(0, backend::RenderResourceTag::Texture, next_handle_index(),
                                                    backend::AccessType::ReadOnly)) {}
  std::string debug_text() const override { return "TestTexture " + name_; }
  backend::RenderResourceHandle render_handle() const override { return handle_; }
  std::string_view name() const override { return name_; }
  void set_debug_name(std::string_view name) override { name_ = std::string(name); }
  const backend::TextureCreateDesc& desc() const override { return desc_; }
  // Mips, castable formats and views all answer with the texture's own handle, so a test can't
  // tell from the handle which of them was bound.
  backend::RenderResourceHandle mip_render_handle(std::uint32_t) const override { return handle_; }
  backend::RenderResourceHandle castable_format_render_handle(backend::TextureFormat) const override { return handle_; }
  backend::RenderResourceHandle view_render_handle(std::uint32_t) const override { return handle_; }
  std::optional<std::uint64_t> shared_handle() const override { return std::nullopt; }
  const std::string& name_record() const override { return name_; }

 private:
  std::string name_;
  backend::TextureCreateDesc desc_;
  backend::RenderResourceHandle handle_;
};

class TestFence final : public backend::Fence {
 public:
  std::string debug_text() const override { return "TestFence"; }
  std::uint64_t completed_value() const override { return completed; }
  // Returns at once and leaves `completed` alone, so waiting does not make a value count as
  // reached.
  void wait() override {}
  std::uint64_t completed = 0;
};

class TestDevice : public backend::fakes::FakeDevice {
 public:
  // Names of every object created, in order; the device keeps no reference,
  // so the graph's use counts are its own.
  std::vector<std::string> created_buffers;
  std::vector<std::string> created_textures;
  std::shared_ptr<TestFence> fence = std::make_shared<TestFence>();

  // Every call gives the same fence, whatever the name, so advancing it advances it for all who
  // asked this device for one.
  std::shared_ptr<backend::Fence> create_fence(std::string_view) override { return fence; }
  std::shared_ptr<backend::Buffer> create_buffer(std::string_view name, std::uint64_t size,
                                                 const backend::BufferCreateDesc& desc) override {
    created_buffers.emplace_back(name);
    return std::make_shared<TestBuffer>(std::string(name), size, desc);
  }
  std::shared_ptr<backend::Buffer> create_buffer_with_data(std::string_view name, const backend::BufferCreateDesc& desc,
                                                           std::span<const std::byte> bytes) override {
    created_buffers.emplace_back(name);
    std::vector<std::byte> mapped;
    // The flag is read at creation, so it affects only buffers made after it is set. Without it
    // the bytes are dropped and just their count survives as the buffer's size.
    if (host_visible_data) mapped.assign(bytes.begin(), bytes.end());
    return std::make_shared<TestBuffer>(std::string(name), bytes.size(), desc, std::move(mapped));
  }
  // Buffers made with data are mapped, as in memory the host can see.
  bool host_visible_data = false;
  std::shared_ptr<backend::Texture> create_texture(std::string_view name,
                                                   const backend::TextureCreateDesc& desc) override {
    created_textures.emplace_back(name);
    return std::make_shared<TestTexture>(std::string(name), desc);
  }
  std::shared_ptr<backend::Texture> create_texture_with_data(std::string_view name,
                                                             const backend::TextureCreateDesc& desc,
                                                             std::span<const std::byte>) override {
    // The texel data is discarded, and the list does not show whether a texture was made with data
    // or without.
    created_textures.emplace_back(name);
    return std::make_shared<TestTexture>(std::string(name), desc);
  }
};

}  // namespace tavik_render_graph::testing
