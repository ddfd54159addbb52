// The structure description the device program gives, read on the
// emulator, against the record table the host is built to: every size and
// every offset of both widths, and the stream's own framing.
#include "gpu_fixture.h"

#include <array>

namespace {

using gputest::Emulated;

// Sizes and offsets in stream order, 16-bit program then 32-bit.
struct Expected {
  // The words stand in the member order of the layout struct, the record size first. The offsets
  // need not rise: the observer's 24, 48, 72 come before its 0. Adding, dropping or moving a
  // member there means the same change here.
  std::vector<uint32_t> observer = {192, 24, 48, 72, 0, 160, 16, 96, 104, 112, 120,
                                    128, 136, 144, 152, 168, 169, 170, 164, 172};
  // One list serves both widths: the two cell indices start at 40 and end at 44 or 48, inside the
  // 48 bytes either way.
  std::vector<uint32_t> point = {48, 0, 24, 16, 36, 40};
  // A 48-byte datum followed by 24 float tags: 48 + 96 = 144.
  std::vector<uint32_t> tagged = {144, 0, 48};
  // The point count and the column count are cell indices, so the second sits at 4 + 2 = 6 or 4 +
  // 4 = 8, and the addresses after them move from 8 and 12 to 12 and 16.
  std::vector<uint32_t> row16 = {32, 4, 6, 8, 12, 0}, row32 = {32, 4, 8, 12, 16, 0};
  // Only the column count moves with the width, 122 against 124; the first double after it is at
  // 128 in both.
  std::vector<uint32_t> index16 = {248, 0, 120, 122, 128, 152, 176, 200, 212, 224, 184, 228};
  std::vector<uint32_t> index32 = {248, 0, 120, 124, 128, 152, 176, 200, 212, 224, 184, 228};
  std::vector<uint32_t> sphere = {120, 0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 104, 88, 96, 112};
  // The widths agree up to 48. Past it each distance doubles with the index (52 becomes 56, 54
  // becomes 60), save that the last two stay one byte apart.
  std::vector<uint32_t> line16 = {64, 0, 8, 16, 36, 24, 48, 52, 54, 56, 57};
  std::vector<uint32_t> line32 = {72, 0, 8, 16, 36, 24, 48, 56, 60, 64, 65};
  // The grid index starts at 32 and takes 248 bytes, so the next member is at 280. A change of the
  // index size shifts everything behind it.
  std::vector<uint32_t> task = {296, 0, 4, 8, 20, 24, 12, 16, 32, 280, 284, 292, 288};
  std::vector<uint32_t> perimeterTask = {328, 0, 4, 8, 12, 16, 24, 272, 320, 20};
  // The row addresses start at 4. A batch of 16 rows plus one neighbour on each side needs 18 of
  // them, which end at 76.
  std::vector<uint32_t> window = {96, 4, 0, 2};
  std::vector<uint32_t> rng = {1068, 4, 8, 12, 16, 20, 24, 28, 1052, 1056, 1060, 1064, 0};
};

// Views a layout struct as plain words, so one comparison covers all its members. L must be
// trivially copyable and made of 32-bit words without gaps. Since vector equality also compares
// lengths, a member added to the struct fails the test until Expected has it too.
template <class L>
std::vector<uint32_t> Words(const L& l) {
  std::vector<uint32_t> w(sizeof(L) / 4);
  std::memcpy(w.data(), &l, sizeof(L));
  return w;
}

// Compares the layouts for one index width with Expected; the width picks between the 16-bit and
// 32-bit lists where they differ.
template <class IdxT>
void ExpectLayouts() {
  // Not named again, but built ahead of the reads below, which look at the tables while the
  // program exists.
  Emulated<IdxT> gpu;
  const bool s = std::is_same_v<IdxT, uint16_t>;
  const Expected e;
  const ZuGP::DeviceLayout& d = ZuGP::DeviceLayoutOf<IdxT>();
  const ZuGP::GpuLayoutSet& g = ZuGP::GpuLayoutsOf<IdxT>();
  EXPECT_EQ(Words(ZuGP::ObserverLayout()), e.observer);
  EXPECT_EQ(Words(d.point), e.point);
  EXPECT_EQ(Words(d.tagged), e.tagged);
  EXPECT_EQ(Words(d.row), s ? e.row16 : e.row32);
  // A row holds the address of its points and not the points themselves, so tagged points leave
  // its record unchanged.
  EXPECT_EQ(Words(d.taggedRow), s ? e.row16 : e.row32);
  EXPECT_EQ(Words(d.index), s ? e.index16 : e.index32);
  EXPECT_EQ(Words(d.taggedIndex), s ? e.index16 : e.index32);
  EXPECT_EQ(Words(ZuGP::SphereLayoutOf()), e.sphere);
  EXPECT_EQ(Words(g.sightLine), s ? e.line16 : e.line32);
  // Eight bytes more than the plain sight line at either width: 64 + 8 and 72 + 8.
  EXPECT_EQ(g.aglSightLineSize, s ? 72u : 80u);
  // Both widths: the line carries its horizon beside its largest nadir angle.
  EXPECT_EQ(g.perimeterSightLineSize, 48u);
  EXPECT_EQ(Words(g.task), e.task);
  // The larger line does not change the task record, because the pool lies behind the record and
  // is reached by address.
  EXPECT_EQ(Words(g.aglTask), e.task);
  EXPECT_EQ(Words(g.perimeterTask), e.perimeterTask);
  EXPECT_EQ(Words(g.window), e.window);
  EXPECT_EQ(Words(g.taggedWindow), e.window);
  EXPECT_EQ(Words(ZuGP::GpuRngLayout()), e.rng);
}

TEST(DeviceLayout, SixteenBitProgramReportsTheRecordTable) { ExpectLayouts<uint16_t>(); }
TEST(DeviceLayout, ThirtyTwoBitProgramReportsTheRecordTable) { ExpectLayouts<int32_t>(); }

// 22 records, 768 bytes: markers at the record positions, the first
// record (16, 0, 8), the generator's last, nothing written after.
TEST(DeviceLayout, StreamFraming) {
  for (uint32_t id : {ZuGP::kGpuProgram16, ZuGP::kGpuProgram32}) {
    ZuGP::RegisterViewshedEmulator();
    auto context = Zu::GPU::CreateEmulatorContext(16u << 20);
    auto program = context->CreateProgram(nullptr, id, ZuGP::kGpuProgramResourceType, 0);
    // 4000 bytes are 1000 words, more than the stream needs, and the fill pattern shows which of
    // them the kernel left alone.
    auto buffer = context->CreateFilledBuffer(1, 4000, 0x5A5A5A5Au);
    auto k = ZuGP::CreateKernelByName(program, "DescribeDeviceStructs");
    k.LaunchSingle(buffer);
    std::vector<uint32_t> w(1000);
    context->ReadBuffer(buffer, 0, 4000, w.data());
    // Byte positions, hence the division by 4 below. A record is its marker and its words: 0 to 16
    // is a marker and three words, 96 to 180 a marker and the observer's twenty.
    const std::array<uint32_t, 22> positions = {0,   16,  36,  56,  80,  96,  180, 208, 224, 252, 280,
                                                332, 384, 452, 500, 508, 516, 572, 628, 672, 692, 712};
    for (uint32_t p : positions) EXPECT_EQ(w[p / 4], 0xDEADBEEFu) << "record at " << p;
    EXPECT_EQ(w[1], 16u);
    EXPECT_EQ(w[2], 0u);
    EXPECT_EQ(w[3], 8u);
    // Word 21 follows the marker at byte 80. Two indices take 2 * 2 = 4 or 2 * 4 = 8 bytes.
    EXPECT_EQ(w[21], id == ZuGP::kGpuProgram16 ? 4u : 8u);  // the cell position
    // The last marker is at byte 712, word 178; with its 13 values the record ends at word 192,
    // byte 768.
    const std::vector<uint32_t> rng(w.begin() + 178, w.begin() + 192);
    EXPECT_EQ(rng, (std::vector<uint32_t>{0xDEADBEEFu, 1068, 4, 8, 12, 16, 20, 24, 28, 1052, 1056, 1060, 1064, 0}));
    for (size_t i = 192; i < w.size(); ++i) ASSERT_EQ(w[i], 0x5A5A5A5Au) << "word " << i;
  }
}

}  // namespace

namespace {

// The sight-line tasks' Init on the emulator, read at the reported task
// layout: the parts' addresses (the pool at the record's 8-byte end, the
// values after the result ids), the index's reciprocal step, the trigger
// count cleared; the host's counters untouched.
template <class IdxT>
void ExpectTaskInit(const char* word) {
  Emulated<IdxT> gpu;
  // The same word picks the layout here and the kernel name below. Anything but "SightLines" gets
  // the AGL layout, so callers must pass one of the two names.
  const ZuGP::TaskRecordLayout& l = std::string(word) == "SightLines" ? ZuGP::GpuLayoutsOf<IdxT>().task
                                                                       : ZuGP::GpuLayoutsOf<IdxT>().aglTask;
  std::vector<unsigned char> host(l.size + 1000, 0);
  // The trigger count starts at 99 so that clearing it can be seen; zero would pass even if the
  // kernel did nothing.
  const uint32_t capacity = 10, resultCapacity = 7, triggerCount = 99;
  const double step = 0.003;
  std::memcpy(host.data() + l.capacity, &capacity, 4);
  std::memcpy(host.data() + l.resultCapacity, &resultCapacity, 4);
  std::memcpy(host.data() + l.triggerCount, &triggerCount, 4);
  // cellAngle is an offset within the index record, so the index's own offset is added: 32 + 184 =
  // 216.
  std::memcpy(host.data() + l.gridIndex + ZuGP::DeviceLayoutOf<IdxT>().index.cellAngle, &step, 8);
  auto state = gpu.context->CreateBuffer(0, host.size());
  auto results = gpu.context->CreateBuffer(0, 256);
  auto observers = gpu.context->CreateBuffer(0, 256);
  gpu.context->WriteBuffer(state, 0, host.size(), host.data());
  auto k = ZuGP::CreateKernelByName(gpu.program, ZuGP::FormatKernelName("clConstruct%sTask_Init", word));
  k.kernel->SetShape(Zu::GPU::LaunchRange::Single());
  k.Launch3(state, results, observers);
  gpu.context->ReadBuffer(state, 0, host.size(), host.data());
  const uint32_t base = *state->ArgumentPointer(), r = *results->ArgumentPointer();
  EXPECT_EQ(gputest::At<uint32_t>(host.data(), l.observers), *observers->ArgumentPointer());
  EXPECT_EQ(gputest::At<uint32_t>(host.data(), l.results), r);
  // Rounds the end of the record up to 8. With a size of 296, a base of 4 would give (4 + 296 + 7)
  // / 8 * 8 = 304.
  EXPECT_EQ(gputest::At<uint32_t>(host.data(), l.pool), (base + l.size + 7) / 8 * 8);
  // Each result has two ids, so the values start 7 * 2 * 2 = 28 bytes in at 16 bits and 56 at 32
  // bits.
  EXPECT_EQ(gputest::At<uint32_t>(host.data(), l.values), r + resultCapacity * 2 * sizeof(IdxT));
  EXPECT_EQ(gputest::At<uint32_t>(host.data(), l.triggerCount), 0u);
  EXPECT_EQ(gputest::At<uint32_t>(host.data(), l.capacity), capacity);
  // The reciprocal is the double right after cellAngle, 184 + 8 = 192. The host leaves it zero
  // here, so a match must come from the kernel.
  EXPECT_EQ(gputest::At<double>(host.data(), l.gridIndex + 192), 1.0 / step);
}

TEST(TaskInit, SetsTheAddressesOfTheTasksParts) {
  ExpectTaskInit<uint16_t>("SightLines");
  ExpectTaskInit<uint16_t>("AglSightLines");
  ExpectTaskInit<int32_t>("SightLines");
  ExpectTaskInit<int32_t>("AglSightLines");
}

}  // namespace
