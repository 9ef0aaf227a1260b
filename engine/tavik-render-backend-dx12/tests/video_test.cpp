// The decode capability over a recording fake of `ID3D12VideoDevice` (vkd3d
// offers none), and the vkd3d device's empty answer.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "native.hpp"

// After the prelude, so the video interfaces take its calling convention.
#include <directx/d3d12video.h>

#include "dx12_test_device.hpp"
#include "video.hpp"

namespace tavik_render_backend_dx12 {
namespace {

// A video object that counts its references in its maker's tally.
template <typename Interface, typename Desc>
class FakeVideoObject final : public Interface {
 public:
  FakeVideoObject(Desc desc, int& live) : desc_(desc), live_(live) { ++live_; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      --live_;
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetName(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void** device) override {
    *device = nullptr;
    return E_NOTIMPL;
  }
  Desc STDMETHODCALLTYPE GetDesc() override { return desc_; }

 private:
  Desc desc_;
  int& live_;
  ULONG references_ = 1;
};
using FakeDecoder = FakeVideoObject<ID3D12VideoDecoder, D3D12_VIDEO_DECODER_DESC>;
using FakeDecoderHeap = FakeVideoObject<ID3D12VideoDecoderHeap, D3D12_VIDEO_DECODER_HEAP_DESC>;

// A device that answers `ID3D12VideoDevice` with itself and keeps every
// decode-support query and decoder and heap description.
class FakeVideoDevice final : public ID3D12VideoDevice {
 public:
  HRESULT decoder_result = S_OK;
  HRESULT heap_result = S_OK;
  std::vector<D3D12_VIDEO_DECODER_DESC> decoders;
  std::vector<D3D12_VIDEO_DECODER_HEAP_DESC> heaps;
  int live_objects = 0;
  HRESULT check_result = S_OK;
  D3D12_VIDEO_DECODE_SUPPORT_FLAGS support_flags = D3D12_VIDEO_DECODE_SUPPORT_FLAG_SUPPORTED;
  std::vector<D3D12_FEATURE_DATA_VIDEO_DECODE_SUPPORT> queries;
  ULONG references = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (std::memcmp(&riid, &kIidVideoDevice, sizeof(GUID)) != 0) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<ID3D12VideoDevice*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE_VIDEO feature, void* data, UINT size) override {
    if (feature != D3D12_FEATURE_VIDEO_DECODE_SUPPORT || size != sizeof(D3D12_FEATURE_DATA_VIDEO_DECODE_SUPPORT)) {
      return E_INVALIDARG;
    }
    auto& support = *static_cast<D3D12_FEATURE_DATA_VIDEO_DECODE_SUPPORT*>(data);
    queries.push_back(support);
    support.SupportFlags = support_flags;
    return check_result;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoDecoder(const D3D12_VIDEO_DECODER_DESC* desc, REFIID iid,
                                               void** object) override {
    decoders.push_back(*desc);
    *object = nullptr;
    if (FAILED(decoder_result)) return decoder_result;
    if (std::memcmp(&iid, &kIidVideoDecoder, sizeof(GUID)) != 0) return E_NOINTERFACE;
    *object = static_cast<ID3D12VideoDecoder*>(new FakeDecoder(*desc, live_objects));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoDecoderHeap(const D3D12_VIDEO_DECODER_HEAP_DESC* desc, REFIID iid,
                                                   void** object) override {
    heaps.push_back(*desc);
    *object = nullptr;
    if (FAILED(heap_result)) return heap_result;
    if (std::memcmp(&iid, &kIidVideoDecoderHeap, sizeof(GUID)) != 0) return E_NOINTERFACE;
    *object = static_cast<ID3D12VideoDecoderHeap*>(new FakeDecoderHeap(*desc, live_objects));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoProcessor(UINT, const D3D12_VIDEO_PROCESS_OUTPUT_STREAM_DESC*, UINT,
                                                 const D3D12_VIDEO_PROCESS_INPUT_STREAM_DESC*, REFIID,
                                                 void**) override {
    return E_NOTIMPL;
  }
};

TEST(VideoDecode, OnlyFourTwoZeroEightBitIsAskedAndAnsweredAt1080p) {
  struct Case {
    api::VideoChroma chroma;
    std::uint8_t luma_bit_depth;
    std::uint8_t chroma_bit_depth;
    HRESULT check_result;
    D3D12_VIDEO_DECODE_SUPPORT_FLAGS flags;
    VideoDecodeAnswer answer;
  };
  constexpr auto kSupported = D3D12_VIDEO_DECODE_SUPPORT_FLAG_SUPPORTED;
  constexpr auto kNone = D3D12_VIDEO_DECODE_SUPPORT_FLAG_NONE;
  const Case cases[] = {
      {api::VideoChroma::Yuv420, 8, 8, S_OK, kSupported, VideoDecodeAnswer::Supported},
      // The chroma depth is not looked at.
      {api::VideoChroma::Yuv420, 8, 10, S_OK, kSupported, VideoDecodeAnswer::Supported},
      {api::VideoChroma::Yuv420, 10, 10, S_OK, kSupported, VideoDecodeAnswer::ProfileRefused},
      {api::VideoChroma::Yuv422, 8, 8, S_OK, kSupported, VideoDecodeAnswer::ProfileRefused},
      {api::VideoChroma::Yuv420, 8, 8, S_OK, kNone, VideoDecodeAnswer::Unsupported},
      {api::VideoChroma::Yuv420, 8, 8, E_FAIL, kSupported, VideoDecodeAnswer::Unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(&c - cases));
    FakeVideoDevice video;
    video.check_result = c.check_result;
    video.support_flags = c.flags;
    api::VideoProfile profile;
    profile.chroma = c.chroma;
    profile.luma_bit_depth = c.luma_bit_depth;
    profile.chroma_bit_depth = c.chroma_bit_depth;
    const VideoDecodeProbe probe = probe_video_decode(&video, profile);
    EXPECT_EQ(probe.answer, c.answer);
    EXPECT_EQ(video.references, 1u) << "the probe keeps no reference";
    if (c.answer == VideoDecodeAnswer::ProfileRefused) {
      EXPECT_TRUE(video.queries.empty());
    } else {
      ASSERT_EQ(video.queries.size(), 1u);
      const auto& asked = video.queries[0];
      EXPECT_EQ(std::memcmp(&asked.Configuration.DecodeProfile, &kDecodeProfileH264, sizeof(GUID)), 0);
      EXPECT_EQ(asked.Configuration.BitstreamEncryption, D3D12_BITSTREAM_ENCRYPTION_TYPE_NONE);
      EXPECT_EQ(asked.Configuration.InterlaceType, D3D12_VIDEO_FRAME_CODED_INTERLACE_TYPE_NONE);
      EXPECT_EQ(asked.NodeIndex, 0u);
      EXPECT_EQ(asked.Width, 1920u);
      EXPECT_EQ(asked.Height, 1080u);
      EXPECT_EQ(asked.DecodeFormat, DXGI_FORMAT_NV12);
    }
    if (c.answer == VideoDecodeAnswer::Supported) {
      ASSERT_TRUE(probe.capabilities.has_value());
      EXPECT_EQ(probe.capabilities->max_coded_extent, (api::VideoExtent{1920, 1080}));
      EXPECT_EQ(probe.capabilities->max_reference_pictures, 16u);
      EXPECT_EQ(probe.capabilities->max_active_references, 16u);
    } else {
      EXPECT_FALSE(probe.capabilities.has_value());
    }
  }
}

api::VideoCreateDesc session_desc() {
  api::VideoCreateDesc desc;
  desc.max_coded_extent = {1280, 720};
  desc.max_reference_pictures = 6;
  desc.max_active_references = 4;
  api::H264Sps first;
  first.seq_parameter_set_id = 3;
  first.max_num_ref_frames = 1;
  api::H264Sps second = first;
  second.max_num_ref_frames = 2;
  api::H264Pps low;
  low.pic_parameter_set_id = 0;
  low.weighted_bipred_idc = 1;
  api::H264Pps high;
  high.pic_parameter_set_id = 256;
  high.weighted_bipred_idc = 2;
  desc.parameter_sets = api::H264SessionParameters{{first, second}, {low, high}};
  return desc;
}

TEST(VideoDecode, ASessionHoldsItsDecoderHeapAndParameterSetsByTheirLowByte) {
  FakeVideoDevice video;
  {
    auto session = create_video_session(&video, session_desc());
    ASSERT_TRUE(session != nullptr);
    EXPECT_EQ(video.live_objects, 2);
    ASSERT_EQ(video.decoders.size(), 1u);
    EXPECT_EQ(video.decoders[0].NodeMask, 0u);
    EXPECT_EQ(std::memcmp(&video.decoders[0].Configuration.DecodeProfile, &kDecodeProfileH264, sizeof(GUID)), 0);
    ASSERT_EQ(video.heaps.size(), 1u);
    const auto& heap = video.heaps[0];
    EXPECT_EQ(heap.DecodeWidth, 1280u);
    EXPECT_EQ(heap.DecodeHeight, 720u);
    EXPECT_EQ(heap.Format, DXGI_FORMAT_NV12);
    EXPECT_EQ(heap.FrameRate.Numerator, 0u);
    EXPECT_EQ(heap.FrameRate.Denominator, 1u);
    EXPECT_EQ(heap.MaxDecodePictureBufferCount, 6u);
    // The later of two sets with one key wins; 256 and 0 share the key 0.
    ASSERT_TRUE(session->sps(3).has_value());
    EXPECT_EQ(session->sps(3)->max_num_ref_frames, 2u);
    ASSERT_TRUE(session->pps(0).has_value());
    EXPECT_EQ(session->pps(0)->weighted_bipred_idc, 2);
    EXPECT_FALSE(session->pps(1).has_value());
    api::H264Pps added;
    added.pic_parameter_set_id = 7;
    session->update_parameters(api::H264SessionParameters{{}, {added}});
    EXPECT_TRUE(session->pps(7).has_value());
    EXPECT_TRUE(session->pps(0).has_value()) << "an update keeps the other sets";
  }
  EXPECT_EQ(video.live_objects, 0) << "the session releases its decoder and heap";
  EXPECT_EQ(video.references, 1u);
}

TEST(VideoDecode, ASessionThatCannotBeMadeSaysWhyAndKeepsNothing) {
  tavik_foundation::testing::capture_logs().clear();
  for (const bool heap_fails : {false, true}) {
    SCOPED_TRACE(heap_fails);
    FakeVideoDevice video;
    (heap_fails ? video.heap_result : video.decoder_result) = E_OUTOFMEMORY;
    EXPECT_TRUE(create_video_session(&video, session_desc()) == nullptr);
    EXPECT_EQ(video.live_objects, 0);
    EXPECT_EQ(video.heaps.size(), heap_fails ? 1u : 0u);
  }
  FakeVideoDevice video;
  api::VideoCreateDesc ten_bit = session_desc();
  ten_bit.profile.luma_bit_depth = 10;
  EXPECT_TRUE(create_video_session(&video, ten_bit) == nullptr);
  EXPECT_TRUE(video.decoders.empty());
  std::vector<std::string> lines;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.target == kVideoLogTarget && record.level == tavik_foundation::log::Level::Error) {
      lines.push_back(record.message);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"CreateVideoDecoder failed: HRESULT(0x8007000e)",
                                             "CreateVideoDecoderHeap failed: HRESULT(0x8007000e)"}));
}

class Dx12Video : public Dx12Test {};

TEST_F(Dx12Video, TheVkd3dDeviceHasNoVideoDevice) {
  EXPECT_EQ(probe_video_decode(test_device().native(), {}).answer, VideoDecodeAnswer::NoVideoDevice);
  EXPECT_FALSE(test_device().video_decode_capabilities({}).has_value());
  EXPECT_TRUE(test_device().create_video_session(session_desc()) == nullptr);
  EXPECT_TRUE(test_device().video_queue() == nullptr);
}

}  // namespace
}  // namespace tavik_render_backend_dx12
