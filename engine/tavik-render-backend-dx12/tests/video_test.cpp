// The decode capability over a recording fake of `ID3D12VideoDevice` (vkd3d
// offers none), and the vkd3d device's empty answer.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "native.hpp"

// After the prelude, so the video interfaces take its calling convention.
#include <directx/d3d12video.h>

#include "dx12_test_device.hpp"
#include "video.hpp"

namespace tavik_render_backend_dx12 {
namespace {

// A device that answers `ID3D12VideoDevice` with itself and keeps every decode-support query.
class FakeVideoDevice final : public ID3D12VideoDevice {
 public:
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
  HRESULT STDMETHODCALLTYPE CreateVideoDecoder(const D3D12_VIDEO_DECODER_DESC*, REFIID, void**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoDecoderHeap(const D3D12_VIDEO_DECODER_HEAP_DESC*, REFIID, void**) override {
    return E_NOTIMPL;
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

class Dx12Video : public Dx12Test {};

TEST_F(Dx12Video, TheVkd3dDeviceHasNoVideoDevice) {
  EXPECT_EQ(probe_video_decode(test_device().native(), {}).answer, VideoDecodeAnswer::NoVideoDevice);
  EXPECT_FALSE(test_device().video_decode_capabilities({}).has_value());
  EXPECT_EQ(test_device().video_queue(), nullptr);
}

}  // namespace
}  // namespace tavik_render_backend_dx12
