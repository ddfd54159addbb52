#pragma once
// An emulator context with the viewshed's program of either width loaded
// and its layouts read, for the tests of the GPU road; a cancel tracker
// that stops after a number of questions.
#include "GPZUFunctions/viewshed/gpu/DeviceLayout.h"
#include "GPZUFunctions/viewshed/gpu/EmulatedProgram.h"
#include "GPZUFunctions/viewshed/gpu/GpuKernel.h"
#include "GPZUFunctions/viewshed/gpu/KernelNames.h"
#include "platform/host/data/object.h"
#include "platform/host/gp/interfaces.h"
#include "platform/tessel/gpu/emulator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

namespace gputest {

template <class IdxT>
struct Emulated {
  Zu::GPU::ContextPtr context;
  Zu::GPU::ProgramPtr program;
  Emulated() {
    ZuGP::RegisterViewshedEmulator();
    context = Zu::GPU::CreateEmulatorContext(64u << 20);
    program = context->CreateProgram(nullptr, std::is_same_v<IdxT, uint16_t> ? ZuGP::kGpuProgram16 : ZuGP::kGpuProgram32,
                                     ZuGP::kGpuProgramResourceType, 0);
    ZuGP::QueryDeviceLayout<IdxT>(context, program);
  }
};

// A tracker that lets the first `allowed` questions pass.
class CountingCancel final : public quor::data::ComObject<ITrackCancel> {
 public:
  HRESULT Cancel() override { return S_OK; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Continue(VARIANT_BOOL* goOn) override {
    *goOn = ++asked <= allowed ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_Progressor(IStepProgressor**) override { return E_NOTIMPL; }
  int32_t asked = 0, allowed = 1;
};

template <class T>
T At(const unsigned char* b, size_t off) {
  T v;
  std::memcpy(&v, b + off, sizeof v);
  return v;
}

}  // namespace gputest
