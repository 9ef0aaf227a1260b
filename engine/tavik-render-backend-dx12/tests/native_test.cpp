// The failure path every native call of the back end takes.

#include <gtest/gtest.h>

#include "native.hpp"

namespace tavik_render_backend_dx12 {
namespace {

TEST(Dx12NativeDeathTest, AFailedCallEndsTheProgramWithItsOperationAndError) {
  check(S_OK, "Fence queue signal: {}");
  EXPECT_DEATH(check(E_INVALIDARG, "Fence queue signal: {}"), "Fence queue signal: HRESULT\\(0x80070057\\)");
}

TEST(Dx12Native, HresultsAreShownAsTheirEightHexDigits) {
  EXPECT_EQ(hresult_text(S_OK), "HRESULT(0x00000000)");
  EXPECT_EQ(hresult_text(kDeviceRemoved), "HRESULT(0x887a0005)");
}

}  // namespace
}  // namespace tavik_render_backend_dx12
