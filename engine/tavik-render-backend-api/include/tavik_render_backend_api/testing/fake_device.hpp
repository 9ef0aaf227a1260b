/*
 * Stands in for a GPU back end using plain host objects, so nothing is submitted or executed. The
 * buffer factories that work build a `FakeBuffer`, file it in the device's public list and return
 * the same object through the base interface. A top-level build runs from an instance buffer to a
 * build info, whose sizes tell the caller how large a result buffer to ask for, and then to a
 * structure that keeps that buffer. Other operations panic or give a neutral answer such as null,
 * false or an empty value. Tests steer the device through `format_support` and inspect it through
 * `buffers`; neither is locked.
 */
#pragma once
// A device for tests of back-end-independent behaviour: it records the buffers
// and structures it is asked for and answers build sizes from a fixed table.
// Operations no test uses end the test with a panic naming them.

#include <tavik_render_backend_api/device.hpp>

#include <string>
#include <vector>

namespace tavik_render_backend_api::fakes {

// `#op` turns the argument into text, so `TAVIK_FAKE_UNUSED(create_fence)` reports "FakeDevice:
// create_fence is not used by these tests". The prefix is fixed, so the buffer and build-info
// classes report under it too. It forms the whole body of functions that return values, which is
// valid only because the panic does not return.
#define TAVIK_FAKE_UNUSED(op) TAVIK_PANIC("FakeDevice: {} is not used by these tests", #op)

// Size and contents are independent: the size is whatever the creator stated, while the bytes
// exist only if they were passed in.
class FakeBuffer final : public Buffer {
 public:
  // `contents` defaults to empty and is not grown to `size`. A buffer made with size 4096 and no
  // bytes reports 4096 from `size_in_bytes` but maps to an empty span.
  FakeBuffer(std::string name, std::uint64_t size, BufferCreateDesc desc, std::vector<std::byte> contents = {})
      : name_(std::move(name)), size_(size), desc_(desc), contents_(std::move(contents)) {}
  std::string debug_text() const override { return "FakeBuffer " + name_; }
  // Every buffer gives the same default handle, so tests have to tell buffers apart by pointer or
  // name.
  RenderResourceHandle render_handle() const override { return {}; }
  std::string_view name() const override { return name_; }
  void set_readback_sync_point(const std::shared_ptr<Fence>&) override { TAVIK_FAKE_UNUSED(set_readback_sync_point); }
  // Read-back yields nothing even when the buffer was created with bytes; a test looks at those
  // through `mapped_contents`.
  std::optional<std::span<const std::byte>> readback_contents() const override { return std::nullopt; }
  std::optional<std::span<const std::byte>> readback_contents_unchecked() const override { return std::nullopt; }
  // The new name is dropped, so `name` keeps returning the creation name and a test can still find
  // the buffer by it.
  void set_debug_name(std::string_view) override {}
  BufferCreateDesc desc() const override { return desc_; }
  std::uint64_t size_in_bytes() const override { return size_; }
  // Hands out the stored bytes whatever memory location the description names, so data given to a
  // GPU-only buffer can be inspected as well. No method resizes the vector, so the span stays
  // valid while the buffer lives.
  std::span<std::byte> mapped_contents() override { return contents_; }
  std::span<std::byte> mapped_contents_unchecked() override { return contents_; }
  // Zero for every buffer, so an address computed from it is just the offset that was added.
  std::uint64_t gpu_va() const override { return 0; }

 private:
  std::string name_;
  std::uint64_t size_;
  BufferCreateDesc desc_;
  std::vector<std::byte> contents_;
};

// Echoes back what the build was described with. For 3 instances the size record is {3072, 64,
// 32}: only the first number depends on the count.
class FakeTopLevelBuildInfo final : public TopLevelBuildInfo {
 public:
  // The count is taken as given and is not compared with the size of the instance buffer.
  FakeTopLevelBuildInfo(std::shared_ptr<Buffer> instances, std::uint32_t count, bool host)
      : instances_(std::move(instances)), count_(count), host_(host) {}
  std::string debug_text() const override { return "FakeTopLevelBuildInfo"; }
  // 1 KiB per instance, so tests can tell the structure's buffer from the instances'.
  AccelerationStructureSizeInfo build_sizes() const override { return {1024ull * count_, 64, 32}; }
  std::uint32_t instance_count() const override { return count_; }
  std::shared_ptr<Buffer> instance_buffer() const override { return instances_; }
  // Lets a test check whether a host or a device build was asked for; running the host build on
  // the fake device panics.
  bool is_host_build() const override { return host_; }
  std::shared_ptr<TopLevelBuildInfo> with_value(std::uint64_t) const override { TAVIK_FAKE_UNUSED(with_value); }

 private:
  std::shared_ptr<Buffer> instances_;
  // `build_sizes` multiplies this by `1024ull` so that the product is 64-bit: 4,194,304 instances
  // give 4,294,967,296 bytes, which would wrap to 0 in 32 bits.
  std::uint32_t count_;
  bool host_;
};

// Shares ownership of its backing buffer, which therefore lives at least as long as the structure.
class FakeTopLevel final : public TopLevelAccelerationStructure {
 public:
  FakeTopLevel(std::string name, std::shared_ptr<Buffer> buffer) : name(std::move(name)), buffer_(std::move(buffer)) {}
  std::string debug_text() const override { return "FakeTopLevel"; }
  RenderResourceHandle render_handle() const override { return {}; }
  std::shared_ptr<Buffer> buffer() const override { return buffer_; }
  // The device returns the structure as its base type, so a test has to cast to `FakeTopLevel` to
  // read this field.
  std::string name;

 private:
  std::shared_ptr<Buffer> buffer_;
};

// Not final, unlike the other fakes, so a test can derive from it and override just the operations
// it needs.
class FakeDevice : public Device {
 public:
  // Every buffer the device created, in creation order.
  std::vector<std::shared_ptr<FakeBuffer>> buffers;

  std::string debug_text() const override { return "FakeDevice"; }
  DriverInfo driver_info() const override { return {}; }
  std::shared_ptr<Pipeline> create_compute_pipeline(std::string_view, const CompiledShaderAsset&) override {
    TAVIK_FAKE_UNUSED(create_compute_pipeline);
  }
  std::shared_ptr<Pipeline> create_raytracing_pipeline(std::string_view, std::span<const RayTracingShaderEntry>,
                                                       std::uint32_t, PipelineCreationFlags) override {
    TAVIK_FAKE_UNUSED(create_raytracing_pipeline);
  }
  std::shared_ptr<Pipeline> create_vs_pipeline(std::string_view, const CompiledShaderAsset&,
                                               const GraphicsState&) override {
    TAVIK_FAKE_UNUSED(create_vs_pipeline);
  }
  std::shared_ptr<Pipeline> create_vs_ps_pipeline(std::string_view, const CompiledShaderAsset&,
                                                  const CompiledShaderAsset&, const GraphicsState&) override {
    TAVIK_FAKE_UNUSED(create_vs_ps_pipeline);
  }
  std::shared_ptr<Pipeline> create_vs_gs_ps_pipeline(std::string_view, const CompiledShaderAsset&,
                                                     const CompiledShaderAsset&, const CompiledShaderAsset&,
                                                     const GraphicsState&) override {
    TAVIK_FAKE_UNUSED(create_vs_gs_ps_pipeline);
  }
  std::shared_ptr<Pipeline> create_ms_ps_pipeline(std::string_view, const CompiledShaderAsset&,
                                                  const CompiledShaderAsset&, const GraphicsState&) override {
    TAVIK_FAKE_UNUSED(create_ms_ps_pipeline);
  }
  std::shared_ptr<Pipeline> create_ts_ms_ps_pipeline(std::string_view, const CompiledShaderAsset&,
                                                     const CompiledShaderAsset&, const CompiledShaderAsset&,
                                                     const GraphicsState&) override {
    TAVIK_FAKE_UNUSED(create_ts_ms_ps_pipeline);
  }
  std::shared_ptr<Pipeline> create_work_graph_pipeline(std::string_view,
                                                       std::span<const CompiledShaderAsset* const>) override {
    TAVIK_FAKE_UNUSED(create_work_graph_pipeline);
  }
  // Returns the member as default-constructed, since nothing in this class writes to it. A test
  // that needs other capabilities has to override this method.
  const DeviceCapabilities& capabilities() const override { return capabilities_; }

  // Copies the bytes, so the caller's span may go away after the call. 16 bytes give a buffer of
  // size 16 with 16 mapped bytes; an empty span gives a recorded buffer of size 0. No staging
  // buffer is made, so one call adds exactly one entry to `buffers`.
  std::shared_ptr<Buffer> create_buffer_with_data(std::string_view name, const BufferCreateDesc& desc,
                                                  std::span<const std::byte> bytes) override {
    return record(std::make_shared<FakeBuffer>(std::string(name), bytes.size(), desc,
                                               std::vector<std::byte>(bytes.begin(), bytes.end())));
  }
  std::shared_ptr<Buffer> create_buffer_from_reader(std::string_view, const BufferCreateDesc&, std::uint64_t,
                                                    const ByteReader&) override {
    TAVIK_FAKE_UNUSED(create_buffer_from_reader);
  }
  std::shared_ptr<Texture> create_texture_with_data(std::string_view, const TextureCreateDesc&,
                                                    std::span<const std::byte>) override {
    TAVIK_FAKE_UNUSED(create_texture_with_data);
  }
  std::shared_ptr<Texture> create_texture_from_reader(std::string_view, const TextureCreateDesc&, std::uint64_t,
                                                      const ByteReader&) override {
    TAVIK_FAKE_UNUSED(create_texture_from_reader);
  }

  // Both back-end queries answer false, so code that branches on them takes neither path.
  bool is_dx12() const override { return false; }
  bool is_vulkan() const override { return false; }
  std::shared_ptr<Fence> create_fence(std::string_view) override { TAVIK_FAKE_UNUSED(create_fence); }
  std::shared_ptr<Queue> graphics_queue() override { TAVIK_FAKE_UNUSED(graphics_queue); }
  // Null for every index, whereas `graphics_queue` panics, so code may probe for a queue here
  // without ending the test.
  std::shared_ptr<Queue> queue(std::size_t) override { return nullptr; }
  std::shared_ptr<QueryPool> create_query_pool(std::string_view, QueryType, std::uint32_t) override {
    TAVIK_FAKE_UNUSED(create_query_pool);
  }
  // Only the number is stored and no memory is reserved for it, so a test can ask for very large
  // buffers at no cost. The size is not checked against any limit.
  std::shared_ptr<Buffer> create_buffer(std::string_view name, std::uint64_t size,
                                        const BufferCreateDesc& desc) override {
    return record(std::make_shared<FakeBuffer>(std::string(name), size, desc));
  }
  std::shared_ptr<Geometry> create_triangle_geometry(std::string_view, std::shared_ptr<Buffer>, std::shared_ptr<Buffer>,
                                                     std::shared_ptr<Buffer>, const TriangleGeometryCreateDesc&,
                                                     const OpacityMicromapAttachment*) override {
    TAVIK_FAKE_UNUSED(create_triangle_geometry);
  }
  std::shared_ptr<Geometry> create_aabb_geometry(std::string_view, std::shared_ptr<Buffer>,
                                                 const AabbGeometryCreateDesc&) override {
    TAVIK_FAKE_UNUSED(create_aabb_geometry);
  }
  std::shared_ptr<OpacityMicromapArray> create_opacity_micromap_array(std::string_view,
                                                                      std::shared_ptr<Buffer>) override {
    TAVIK_FAKE_UNUSED(create_opacity_micromap_array);
  }
  std::shared_ptr<BottomLevelAccelerationStructure> create_bottom_level_acceleration_structure(
      std::string_view, std::shared_ptr<Buffer>) override {
    TAVIK_FAKE_UNUSED(create_bottom_level_acceleration_structure);
  }
  std::shared_ptr<AccelerationStructurePropertiesReadback> create_acceleration_structure_properties_readback(
      std::uint32_t, DmaCommandEncoder&) override {
    TAVIK_FAKE_UNUSED(create_acceleration_structure_properties_readback);
  }
  std::shared_ptr<BottomLevelAccelerationStructure> create_bottom_level_acceleration_structure_alt(
      std::string_view, std::shared_ptr<Buffer>) override {
    TAVIK_FAKE_UNUSED(create_bottom_level_acceleration_structure_alt);
  }
  // The structure itself is not added to a list; a test reaches it through the returned pointer,
  // and its buffer through `buffers` if this device created that buffer.
  std::shared_ptr<TopLevelAccelerationStructure> create_top_level_acceleration_structure(
      std::string_view name, std::shared_ptr<Buffer> buffer) override {
    return std::make_shared<FakeTopLevel>(std::string(name), std::move(buffer));
  }
  void host_build_bottom_level(std::span<const BottomLevelBuildRequest>, std::span<std::byte>) override {
    TAVIK_FAKE_UNUSED(host_build_bottom_level);
  }
  void host_update_bottom_level(std::span<const BottomLevelBuildRequest>, std::span<std::byte>) override {
    TAVIK_FAKE_UNUSED(host_update_bottom_level);
  }
  void host_build_top_level(const std::shared_ptr<TopLevelAccelerationStructure>&,
                            const std::shared_ptr<TopLevelBuildInfo>&) override {
    TAVIK_FAKE_UNUSED(host_build_top_level);
  }
  std::unique_ptr<Swapchain> create_swapchain(const DisplayHandleSource&, const WindowHandleSource&,
                                              const std::shared_ptr<Queue>&, const SwapchainCreateDesc&) override {
    TAVIK_FAKE_UNUSED(create_swapchain);
  }
  std::unique_ptr<Swapchain> resize_swapchain(std::unique_ptr<Swapchain>, std::uint32_t, std::uint32_t) override {
    TAVIK_FAKE_UNUSED(resize_swapchain);
  }
  std::shared_ptr<SwapchainSync> create_swapchain_sync(std::uint64_t) override {
    TAVIK_FAKE_UNUSED(create_swapchain_sync);
  }
  std::unique_ptr<Swapchain> create_display_swapchain(const std::shared_ptr<Queue>&,
                                                      const SwapchainCreateDesc&) override {
    TAVIK_FAKE_UNUSED(create_display_swapchain);
  }
  std::unique_ptr<Swapchain> create_headless_swapchain(const std::shared_ptr<Queue>&,
                                                       const SwapchainCreateDesc&) override {
    TAVIK_FAKE_UNUSED(create_headless_swapchain);
  }
  std::shared_ptr<Texture> create_texture(std::string_view, const TextureCreateDesc&) override {
    TAVIK_FAKE_UNUSED(create_texture);
  }
  // Gives null where `create_texture` panics, so a caller can try for a shared texture and carry
  // on without one.
  std::shared_ptr<Texture> create_shared_texture(std::string_view, const TextureCreateDesc&) override {
    return nullptr;
  }
  // The video queue, the decode capabilities and the video session are all reported as absent, so
  // a caller probing for video decode gets a consistent answer.
  std::shared_ptr<VideoQueue> video_queue() override { return nullptr; }
  std::optional<VideoDecodeCapabilities> video_decode_capabilities(const VideoProfile&) override {
    return std::nullopt;
  }
  std::unique_ptr<VideoSession> create_video_session(const VideoCreateDesc&) override { return nullptr; }
  ShaderBindingTable create_shader_binding_table(std::string_view, const Pipeline&,
                                                 const ShaderBindingTableRecords&) override {
    TAVIK_FAKE_UNUSED(create_shader_binding_table);
  }
  std::shared_ptr<RenderPass> create_render_pass(const RenderPassCreateDesc&, std::string_view) override {
    TAVIK_FAKE_UNUSED(create_render_pass);
  }
  std::unique_ptr<ShaderDispatcher> shader_dispatcher() override { TAVIK_FAKE_UNUSED(shader_dispatcher); }
  MatrixDstDesc linear_algebra_matrix_layout(std::uint32_t, std::uint32_t, LinearAlgebraDataType,
                                             LinearAlgebraMatrixLayout) override {
    // Leaves through `not_implemented` rather than the macro, so this operation's message is not
    // composed here.
    not_implemented();
  }
  std::shared_ptr<OpacityMicromapBuildInfo> create_opacity_micromap_build_info(
      BuildFlags, const OpacityMicromapInputDesc&) override {
    TAVIK_FAKE_UNUSED(create_opacity_micromap_build_info);
  }
  std::shared_ptr<BottomLevelBuildInfo> create_bottom_level_build_info(BuildFlags,
                                                                       std::span<const std::shared_ptr<Geometry>>,
                                                                       bool) override {
    TAVIK_FAKE_UNUSED(create_bottom_level_build_info);
  }
  // The build flags are ignored. The info takes a share in `instances`, keeping that buffer alive
  // until the info is released.
  std::shared_ptr<TopLevelBuildInfo> create_top_level_build_info(BuildFlags, std::shared_ptr<Buffer> instances,
                                                                 std::uint32_t count, bool host) override {
    return std::make_shared<FakeTopLevelBuildInfo>(std::move(instances), count, host);
  }
  std::shared_ptr<ClusterAccelerationStructureBuildInfo> create_cluster_triangle_build_info(
      BuildFlags, const std::vector<ClusterInput>&) override {
    TAVIK_FAKE_UNUSED(create_cluster_triangle_build_info);
  }
  std::shared_ptr<ClusterBottomLevelBuildInfo> create_cluster_bottom_level_build_info(BuildFlags,
                                                                                      std::uint32_t) override {
    TAVIK_FAKE_UNUSED(create_cluster_bottom_level_build_info);
  }
  std::shared_ptr<ClusterBottomLevelBuildInfo> create_cluster_bottom_level_build_info_with_limits(
      BuildFlags, std::uint32_t, std::uint32_t, std::uint32_t) override {
    TAVIK_FAKE_UNUSED(create_cluster_bottom_level_build_info_with_limits);
  }
  std::shared_ptr<ClusterAccelerationStructureBuildInfo> create_cluster_template_build_info(
      BuildFlags, const std::vector<ClusterInput>&) override {
    TAVIK_FAKE_UNUSED(create_cluster_template_build_info);
  }
  std::shared_ptr<ClusterAccelerationStructureBuildInfo> create_cluster_instantiate_build_info(
      BuildFlags, const std::vector<ClusterInput>&) override {
    TAVIK_FAKE_UNUSED(create_cluster_instantiate_build_info);
  }
  std::shared_ptr<ClusterAccelerationStructure> create_cluster_acceleration_structure(
      std::string_view, std::shared_ptr<Buffer>) override {
    TAVIK_FAKE_UNUSED(create_cluster_acceleration_structure);
  }
  std::shared_ptr<ClusterBottomLevelAccelerationStructure> create_cluster_bottom_level_acceleration_structure(
      std::string_view, std::shared_ptr<Buffer>) override {
    TAVIK_FAKE_UNUSED(create_cluster_bottom_level_acceleration_structure);
  }
  // Looks the format up on each call, so a change a test makes to `format_support` shows in the
  // next query.
  TextureFormatSupport must_query_format_support(MustQuerySupportFormat format) const override {
    return format_support.get(format);
  }
  // True for every compressed format, whatever `format_support` holds.
  bool supports_compressed_format(CompressedFormat) const override { return true; }

  // Public so that a test can fill it in before running the code that queries formats.
  FormatSupportTable format_support;

 private:
  // Both working buffer factories end here, which keeps the list in creation order. The list holds
  // its own reference, so a test can still examine a buffer after the code under test has dropped
  // it; for the same reason the buffer is not destroyed until its entry goes.
  std::shared_ptr<Buffer> record(std::shared_ptr<FakeBuffer> buffer) {
    buffers.push_back(buffer);
    return buffer;
  }
  DeviceCapabilities capabilities_;
};

#undef TAVIK_FAKE_UNUSED

}  // namespace tavik_render_backend_api::fakes
