/*
 * Sizes come from fixed arithmetic on the requested counts and addresses from constants or a table
 * the test fills, so expected values can be worked out by hand. `WorldDevice` is the entry point:
 * its create calls hand out the small classes above it, and a build info keeps just the count it
 * was created with. The structure objects share ownership of the buffer they are placed in, while
 * buffers outside the address table come from the base fake device.
 */
#pragma once
// For tests of the meshlet ray-traced world and of what drives it: a device
// with cluster acceleration structures (recorded, never executed) and, when a
// test asks for them, partitioned top levels, with the buffers and structures
// it hands out.

#include <tavik_render_backend_api/testing/recording_fakes.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace tavik_meshlet_rt_world::testing {

namespace api = tavik_render_backend_api;

// A buffer with a GPU address, as the skinned CLAS build hands out.
class AddressedBuffer final : public api::Buffer {
 public:
  AddressedBuffer(std::string name, std::uint64_t address) : name_(std::move(name)), address_(address) {}
  std::string debug_text() const override { return name_; }
  api::RenderResourceHandle render_handle() const override { return {}; }
  std::string_view name() const override { return name_; }
  void set_readback_sync_point(const std::shared_ptr<api::Fence>&) override {}
  // Both read-back calls report no contents, so code polling such a buffer takes its "nothing
  // available" path.
  std::optional<std::span<const std::byte>> readback_contents() const override { return std::nullopt; }
  std::optional<std::span<const std::byte>> readback_contents_unchecked() const override { return std::nullopt; }
  void set_debug_name(std::string_view) override {}
  api::BufferCreateDesc desc() const override { return {}; }
  // The size is constant: `WorldDevice::create_buffer` drops the requested size, so a 64 KiB
  // request that matches a key still reports 4096 here.
  std::uint64_t size_in_bytes() const override { return 4096; }
  // The mapping is an empty span, so a caller must check its length before writing; indexing it is
  // undefined.
  std::span<std::byte> mapped_contents() override { return {}; }
  std::span<std::byte> mapped_contents_unchecked() override { return {}; }
  std::uint64_t gpu_va() const override { return address_; }

 private:
  std::string name_;
  std::uint64_t address_;
};

class SizedClasInfo final : public api::ClusterAccelerationStructureBuildInfo {
 public:
  explicit SizedClasInfo(std::uint64_t clusters) : clusters_(clusters) {}
  std::string debug_text() const override { return "SizedClasInfo"; }
  // Both sizes grow linearly with the cluster count: 3 clusters give {3000, 72}, and an empty
  // input list gives {0, 0}.
  api::ClasSizeRequirements build_sizes() const override { return {1000 * clusters_, 24 * clusters_}; }

 private:
  std::uint64_t clusters_;
};

class SizedClusterBlasInfo final : public api::ClusterBottomLevelBuildInfo {
 public:
  explicit SizedClusterBlasInfo(std::uint32_t references) : references_(references) {}
  std::string debug_text() const override { return "SizedClusterBlasInfo"; }
  // The `ull` factors widen the product to 64 bits before multiplying; in 32 bits, 100 *
  // 42,949,673 would wrap around to 4.
  api::ClasSizeRequirements build_sizes() const override { return {100ull * references_, 10ull * references_}; }
  api::ClusterBlasSizeRequirements blas_build_sizes() const override {
    return {100ull * references_, 10ull * references_};
  }
  // This count is constant, whatever limits the build info was requested with.
  std::uint32_t acceleration_structure_count() const override { return 2048; }
  // The total and the per-structure maximum are the same number, so one structure may use up the
  // whole reference budget.
  std::uint32_t max_total_cluster_references() const override { return references_; }
  std::uint32_t max_cluster_references_count() const override { return references_; }

 private:
  std::uint32_t references_;
};

class FakeClusterBlas final : public api::ClusterBottomLevelAccelerationStructure {
 public:
  explicit FakeClusterBlas(std::shared_ptr<api::Buffer> buffer) : buffer_(std::move(buffer)) {}
  std::string debug_text() const override { return "FakeClusterBlas"; }
  void set_debug_name(std::string_view) override {}
  // Every instance reports this same address, so a test has to tell two structures apart by object
  // or by `buffer()`.
  std::uint64_t gpu_address() const override { return 0xB000; }
  std::shared_ptr<api::Buffer> buffer() const override { return buffer_; }

 private:
  std::shared_ptr<api::Buffer> buffer_;
};

// A device with cluster structures (recorded, never executed) and, when a
// test asks for them, partitioned top levels.
class WorldDevice final : public api::fakes::FakeDevice {
 public:
  // Set directly by the test; `capabilities()` returns a reference to this member, so a later
  // change is seen at the next read.
  api::DeviceCapabilities caps;
  // Buffers whose name starts with a key get that GPU address (unrecorded);
  // the others are the fake device's, at address 0.
  std::map<std::string, std::uint64_t, std::less<>> addresses;

  const api::DeviceCapabilities& capabilities() const override { return caps; }
  std::shared_ptr<api::Buffer> create_buffer(std::string_view name, std::uint64_t size,
                                             const api::BufferCreateDesc& desc) override {
    // Keys are tried in sorted order and the first prefix match wins. With keys "clas" and "clas
    // refs", a buffer named "clas refs 0" gets the address of "clas", and an empty key would match
    // every name. Buffers matching one key all share its address.
    for (const auto& [prefix, address] : addresses) {
      if (name.starts_with(prefix)) return std::make_shared<AddressedBuffer>(std::string(name), address);
    }
    return api::fakes::FakeDevice::create_buffer(name, size, desc);
  }
  std::shared_ptr<api::ClusterAccelerationStructureBuildInfo> create_cluster_triangle_build_info(
      api::BuildFlags, const std::vector<api::ClusterInput>& inputs) override {
    return std::make_shared<SizedClasInfo>(inputs.size());
  }
  std::shared_ptr<api::ClusterBottomLevelBuildInfo> create_cluster_bottom_level_build_info_with_limits(
      api::BuildFlags, std::uint32_t, std::uint32_t references, std::uint32_t) override {
    // Of the three limits, just the middle one shapes the result; 50 references give sizes of
    // {5000, 500}.
    return std::make_shared<SizedClusterBlasInfo>(references);
  }
  std::shared_ptr<api::ClusterBottomLevelAccelerationStructure> create_cluster_bottom_level_acceleration_structure(
      std::string_view, std::shared_ptr<api::Buffer> buffer) override {
    return std::make_shared<FakeClusterBlas>(std::move(buffer));
  }
  api::AccelerationStructureSizeInfo partitioned_top_level_build_sizes(
      const api::PartitionedTopLevelDesc& desc) override {
    // The first size alone depends on the description: 10 instances give 10240, while the other
    // two stay fixed even at zero instances.
    return {1024ull * desc.instance_count, 256, 128};
  }
  std::shared_ptr<api::TopLevelAccelerationStructure> create_partitioned_top_level_acceleration_structure(
      std::string_view name, const api::PartitionedTopLevelDesc&, std::shared_ptr<api::Buffer> buffer) override {
    return std::make_shared<api::fakes::FakeTopLevel>(std::string(name), std::move(buffer));
  }
};

}  // namespace tavik_meshlet_rt_world::testing
