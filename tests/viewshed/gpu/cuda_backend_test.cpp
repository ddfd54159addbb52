// The device backend's glue to the CUDA driver, run against a stand-in
// driver library (fake_driver/) in a child run of this program, since the
// driver is looked for once per process: the capability values, the
// context's arena and transfers, the program from the module's resource,
// kernels by name and launches, and the operator's messages.
#include "gpu_fixture.h"

#include "GPZUFunctions/runtime/module_state.h"
#include "operator_inputs.h"
#include "tests/support/module_strings.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(DeviceBackend, GlueAgainstAStandInDriver) {
  struct Case {
    const char* devices;
    const char* timeout;
    int capability;
  };
  gpzu::test::ScratchFolder folder("gpzu-fake-driver");
  const fs::path scratch = folder.path();
  for (const Case& c : {Case{"0", "0", 1}, Case{"1", "0", 3}, Case{"1", "1", 2}}) {
    const gpzu::test::ProgramResult r = gpzu::test::RunProgram(
        fs::read_symlink("/proc/self/exe"), {"--gtest_filter=DeviceBackendChild.*"},
        {{"LD_LIBRARY_PATH", GPZU_FAKE_DRIVER_DIR},
         {"FAKE_CUDA_DEVICES", c.devices},
         {"FAKE_CUDA_TIMEOUT", c.timeout},
         {"GPZU_DEVICE_CHILD", std::to_string(c.capability)},
         {"QUOR_REGISTRY", (scratch / "registry.json").string()},
         {"XDG_RUNTIME_DIR", scratch.string()}},
        scratch);
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
}

TEST(DeviceBackendChild, Report) {
  const char* expected = std::getenv("GPZU_DEVICE_CHILD");
  if (!expected) GTEST_SKIP() << "runs as the child of DeviceBackend.GlueAgainstAStandInDriver";
  const int want = std::atoi(expected);
  ASSERT_EQ(Zu::GPU::Platform::s_CudaCapability(), want);
  if (want < 2) {
    EXPECT_THROW(Zu::GPU::Platform::s_CreateDefaultCudaContext(), Zu::GPU::GpuException);
    return;
  }
  auto context = Zu::GPU::Platform::s_CreateDefaultCudaContext();
  EXPECT_EQ(context->DeviceDescription(), "Fake device 0");
  EXPECT_EQ(context->WorkScale(), 20u);
  EXPECT_EQ(context->LocalMemoryLimit(), 49152u);
  EXPECT_GT(context->DeviceMemoryBytes(), 0u);
  EXPECT_LE(context->DeviceMemoryBytes(), uint64_t{256} << 20);

  // Buffers at distinct non-zero offsets; transfers land where they should.
  auto a = context->CreateBuffer(0, 100), b = context->CreateFilledBuffer(0, 64, 0x01020304u);
  EXPECT_NE(*a->ArgumentPointer(), 0u);
  EXPECT_NE(*a->ArgumentPointer(), *b->ArgumentPointer());
  const char text[] = "device bytes";
  context->WriteBuffer(a, 10, sizeof text, text);
  char back[sizeof text] = {};
  context->ReadBuffer(a, 10, sizeof text, back);
  EXPECT_STREQ(back, text);
  uint32_t filled[16];
  context->ReadBuffer(b, 0, 64, filled);
  EXPECT_EQ(filled[15], 0x01020304u);
  context->CopyBuffer(b, 4, 10, 8, a);
  context->ReadBuffer(b, 4, 8, back);
  EXPECT_EQ(std::string(back, 8), "device b");
  EXPECT_THROW(context->WriteBuffer(a, 95, 6, text), Zu::GPU::GpuException);
  void* host = context->AllocateHostBlock(4096);
  ASSERT_NE(host, nullptr);
  context->ReleaseHostBlock(host);

#if defined(GPZU_HAVE_DEVICE_PROGRAM)
  gpzu::test::AttachModuleStrings();
  auto program = context->CreateProgram(gpzu::module::ResourceModuleHandle(), ZuGP::kGpuProgram16,
                                        ZuGP::kGpuProgramResourceType, 0);
  void* driver = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(driver, nullptr);
  auto base = reinterpret_cast<unsigned char* (*)()>(dlsym(driver, "fake_cuda_arena_base"));
  auto launches = reinterpret_cast<int (*)()>(dlsym(driver, "fake_cuda_launches"));
  ASSERT_TRUE(base && launches);
  // The program was told where the arena lies: a's offset from there is its memory.
  EXPECT_EQ(std::memcmp(base() + *a->ArgumentPointer() + 10, text, sizeof text), 0);
  auto k = ZuGP::CreateKernelByName(program, "DescribeDeviceStructs");
  EXPECT_THROW(program->Kernel("NoSuchKernel"), Zu::GPU::GpuException);
  const int before = launches();
  k.LaunchSingle(a);
  EXPECT_EQ(launches(), before + 1);
  EXPECT_THROW(k.kernel->Invoke(1, 4u, 2u, a->ArgumentPointer()), Zu::GPU::GpuException);
  dlclose(driver);

  // The operator on this device: capability 2 is warned about (10453);
  // either way the run is told the road it takes (an informative line).
  gputest::SmallOperator small;
  {
    GeodesicViewshedOp<uint16_t> op(small.Inputs());
    EXPECT_EQ(op.ProcessingMode(), want);
    EXPECT_TRUE(op.HoldsDeviceLock());
  }
  EXPECT_EQ(small.Codes(), (want == 2 ? std::vector<int32_t>{10453, 0} : std::vector<int32_t>{0}));
  EXPECT_EQ(quor::host::ReadMessages(small.messages.get()).back().text.rfind(L"Running on the GPU: ", 0), 0u);
#endif
}

}  // namespace
