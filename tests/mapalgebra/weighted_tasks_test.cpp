/*
 * Drives the block tasks of weighted overlay and weighted sum directly on small pixel blocks made
 * in memory, without a reducer or a tool around them. Block turns a list of optional cells into
 * values plus a validity mask, RunBlock takes one or several tasks through Init, BeginBlock, Run
 * and EndBlock, and Cells turns the output block back into a list to compare. The overlay cases
 * cover rounding, exclusion, clamping and remapping; the sum cases cover arithmetic in double,
 * storage as float and output types that receive no values. Both tasks are also run split in four
 * and must match the unsplit result.
 */
#include "GPZUFunctions/mapalgebra/WeightedTasks.h"

#include "platform/host/data/geometry.h"
#include "platform/host/rasterops/op_interfaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

using quor::ComPtr;
namespace data = quor::data;

// A one-plane block; nullopt cells are invalid.
ComPtr<IPixelBlock> Block(rstPixelType type, LONG w, LONG h, const std::vector<std::optional<double>>& cells) {
  // The list is in row order and must hold w * h cells: a longer one would write past the plane.
  // Values have to fit the pixel type, since they are converted by a plain cast.
  ComPtr<IPixelBlock3> b;
  EXPECT_EQ(data::CreatePixelBlock(1, w, h, type, b.put()), S_OK);
  void* p = data::PixelData(b.get(), 0);
  uint8_t* m = data::PixelMask(b.get(), 0);
  for (size_t c = 0; c < cells.size(); ++c) {
    // The dispatcher calls the lambda with a dummy value of the cell's C++ type, and decltype
    // recovers that type for the cast. An invalid cell stores 0, so the mask is what tells it from
    // a real 0.
    data::DispatchPixelType(type, [&](auto tag) {
      using T = decltype(tag);
      static_cast<T*>(p)[c] = static_cast<T>(cells[c].value_or(0));
    });
    data::MaskSet(m, c, cells[c].has_value());
  }
  return ComPtr<IPixelBlock>(b.get());
}

// Cell values of plane 0; nullopt for invalid cells.
std::vector<std::optional<double>> Cells(IPixelBlock* b) {
  LONG w = 0, h = 0;
  b->get_Width(&w);
  b->get_Height(&h);
  rstPixelType t = PT_UNKNOWN;
  b->get_PixelType(0, &t);
  std::vector<std::optional<double>> out;
  for (size_t c = 0; c < static_cast<size_t>(w * h); ++c) {
    double v = 0;
    data::DispatchPixelType(t, [&](auto tag) {
      using T = decltype(tag);
      v = static_cast<double>(static_cast<T*>(data::PixelData(b, 0))[c]);
    });
    // Validity comes from the mask alone. A cell that holds the NoData value but is marked valid
    // is returned as a number, so a task that forgot to clear the mask is caught.
    if (data::MaskGet(data::PixelMask(b, 0), c))
      out.push_back(v);
    else
      out.push_back(std::nullopt);
  }
  return out;
}

// Reads the stored number even where the mask says invalid, which Cells hides. This is how the
// tests see what a task leaves behind in NoData cells.
double RawCell(IPixelBlock* b, size_t c) {
  rstPixelType t = PT_UNKNOWN;
  b->get_PixelType(0, &t);
  double v = 0;
  data::DispatchPixelType(t, [&](auto tag) {
    using T = decltype(tag);
    v = static_cast<double>(static_cast<T*>(data::PixelData(b, 0))[c]);
  });
  return v;
}

// Runs one block the way the reducer does: open on one task, run all, close.
template <class Task, class InitFn>
HRESULT RunBlock(int tasks, InitFn init, const std::vector<IPixelBlock*>& inputs, IPixelBlock* out,
                 IPixelBlock* mask = nullptr) {
  // The vector gets its full size before any address is taken. Growing it later would move the
  // tasks and leave the pointers in the list dangling.
  std::vector<Task> t(static_cast<size_t>(tasks));
  std::vector<Zu::IPBReduceTask*> list;
  for (int i = 0; i < tasks; ++i) {
    init(t[static_cast<size_t>(i)], static_cast<uint32_t>(i), static_cast<uint32_t>(tasks));
    list.push_back(&t[static_cast<size_t>(i)]);
  }
  // The first task opens the block for the whole list, so the others get their inputs and output
  // through this call. The tasks then run one after another on this thread, and a failure in any
  // step is returned at once, without EndBlock.
  HRESULT hr = list[0]->BeginBlock(tasks, list.data(), nullptr, inputs, out, mask);
  if (FAILED(hr)) return hr;
  for (auto* p : list) {
    hr = p->Run(nullptr, nullptr);
    if (FAILED(hr)) return hr;
  }
  return list[0]->EndBlock(tasks, list.data());
}

using Cells1 = std::vector<std::optional<double>>;
constexpr std::nullopt_t NA = std::nullopt;

// ---- weighted overlay

struct OverlayCase {
  const char* name;
  rstPixelType inType, outType;
  Cells1 a, b;
  double wa, wb;
  // The value that marks a cell as excluded. Cases that test something else use -99, which does
  // not occur among their inputs.
  int32_t exclusion;
  Cells1 expected;
};

TEST(PBWOTask, RoundsHalfAwayExcludesAndStoresPerOutputType) {
  // The first case gives 0.5 * 3 + 0.5 * 4 = 3.5, stored as 4, and its negative twin gives -4.
  // With exclusion 0, inputs 0 and 9 give 0 and not 9, but 5 beside NoData stays NoData. An
  // exclusion of -1 is stored as 255 in unsigned 8-bit output, and an unsigned 32-bit input of
  // 4294967295 counts as -1.
  const OverlayCase cases[] = {
      {"halves away from zero", PT_SHORT, PT_SHORT, {3, -3, 5, -5}, {4, -4, 0, 0}, 0.5, 0.5, -99,
       {4, -4, 3, -3}},
      {"float output keeps whole values", PT_FLOAT, PT_FLOAT, {2.5, -2.5, 1, 1}, {0, 0, 1, 1}, 1, 1, -99,
       {3, -3, 2, 2}},
      {"double output", PT_DOUBLE, PT_DOUBLE, {2.5, -2.5, 0, 0}, {0, 0, 0, 0}, 1, 1, -99, {3, -3, 0, 0}},
      {"influences are not rescaled", PT_UCHAR, PT_UCHAR, {3, 5, 7, 9}, {1, 1, 1, 1}, 1, 1, -1, {4, 6, 8, 10}},
      {"exclusion wins over other inputs", PT_SHORT, PT_SHORT, {0, 5, 0, 5}, {9, 0, 9, NA}, 1, 1, 0,
       {0, 0, 0, NA}},
      {"unsigned 8-bit excluded cells hold 255", PT_SHORT, PT_UCHAR, {-1, 2, 3, 4}, {1, 1, 1, 1}, 1, 1, -1,
       {255, 3, 4, 5}},
      {"signed 16-bit excluded cells hold -1", PT_SHORT, PT_SHORT, {-1, 2, 3, 4}, {1, 1, 1, 1}, 1, 1, -1,
       {-1, 3, 4, 5}},
      {"unsigned 32-bit all ones equals -1", PT_ULONG, PT_LONG, {4294967295.0, 1, 2, 3}, {0, 0, 0, 0}, 1, 1, -1,
       {-1, 1, 2, 3}},
      {"an 8-bit sum that does not fit is clamped", PT_SHORT, PT_UCHAR, {300, -5, 255, 0}, {0, 0, 1, 0}, 1, 1, -99,
       {255, 0, 255, 0}},
  };
  for (const auto& c : cases) {
    auto a = Block(c.inType, 2, 2, c.a), b = Block(c.inType, 2, 2, c.b);
    auto out = Block(c.outType, 2, 2, {NA, NA, NA, NA});
    // -9999 does not fit an unsigned 8-bit block, and 255 is what excluded cells hold there, so
    // 254 is used for that type.
    Variant nd(static_cast<int32_t>(c.outType == PT_UCHAR ? 254 : -9999));
    HRESULT hr = RunBlock<PBWOTask>(
        1,
        [&](PBWOTask& t, uint32_t i, uint32_t n) {
          // A null filter means that the input's cell values are used as they are, without a
          // remap. Other tests pass an empty filter list to the same effect.
          t.Init(i, n, c.exclusion, nd, c.outType, {c.wa, c.wb}, {nullptr, nullptr});
        },
        {a.get(), b.get()}, out.get());
    ASSERT_EQ(hr, S_OK) << c.name;
    EXPECT_EQ(Cells(out.get()), c.expected) << c.name;
  }
}

TEST(PBWOTask, NoDataInAnInputOrTheMaskMakesTheCellNoData) {
  auto a = Block(PT_SHORT, 3, 1, {1, NA, 3});
  auto b = Block(PT_SHORT, 3, 1, {1, 2, 3});
  auto mask = Block(PT_UCHAR, 3, 1, {1, 1, NA});
  // The output starts out valid and filled with 7, so the test shows that the task itself clears
  // the mask and overwrites the value of NoData cells.
  auto out = Block(PT_SHORT, 3, 1, {7, 7, 7});
  Variant nd(static_cast<int32_t>(-9999));
  ASSERT_EQ(RunBlock<PBWOTask>(
                1, [&](PBWOTask& t, uint32_t i, uint32_t n) { t.Init(i, n, 0, nd, PT_SHORT, {1, 1}, {}); },
                {a.get(), b.get()}, out.get(), mask.get()),
            S_OK);
  EXPECT_EQ(Cells(out.get()), (Cells1{2, NA, NA}));
  EXPECT_EQ(RawCell(out.get(), 1), -9999) << "invalid cells carry NoData";
  EXPECT_EQ(RawCell(out.get(), 2), -9999);
}

TEST(PBWOTask, FourTasksGiveTheSameBlockAsOne) {
  // Neither the 9 rows nor the 63 cells divide evenly by four, so a split that drops or repeats
  // the remainder would show up as a difference between the two results.
  const LONG w = 7, h = 9;
  Cells1 va, vb;
  for (int c = 0; c < w * h; ++c) {
    va.push_back(c % 11 == 0 ? Cells1::value_type(NA) : Cells1::value_type(c % 9));
    vb.push_back(c % 5);
  }
  std::vector<Cells1> results;
  for (int tasks : {1, 4}) {
    auto a = Block(PT_SHORT, w, h, va), b = Block(PT_SHORT, w, h, vb);
    auto out = Block(PT_SHORT, w, h, Cells1(static_cast<size_t>(w * h), NA));
    Variant nd(static_cast<int32_t>(-1));
    ASSERT_EQ(RunBlock<PBWOTask>(
                  tasks,
                  [&](PBWOTask& t, uint32_t i, uint32_t n) { t.Init(i, n, 4, nd, PT_SHORT, {0.25, 0.75}, {}); },
                  {a.get(), b.get()}, out.get()),
              S_OK);
    results.push_back(Cells(out.get()));
  }
  EXPECT_EQ(results[0], results[1]);
  // Spot check against the rule itself.
  EXPECT_EQ(results[0][1], std::optional<double>(1));   // 0.25 + 0.75 = 1
  EXPECT_EQ(results[0][4], std::optional<double>(4));   // b is the exclusion value
  EXPECT_EQ(results[0][0], std::nullopt);               // a is NoData
}

// A filter over the cell values with a number remap: 1..2 -> 5, 3 -> NoData.
SharedFilter RemapFilter(IRaster* raster) {
  auto f = std::make_shared<RasterTableFilter>();
  // The filter is bound to a raster field first, then given its remap, and InitFilter comes last.
  // A filter that skipped these steps cannot filter, which the test below relies on.
  EXPECT_EQ(f->BindByName(raster, L"VALUE"), S_OK);
  ComPtr<IRemap> remap;
  EXPECT_EQ(quor::raster::MakeNumberRemap(remap.put()), S_OK);
  remap.As<INumberRemap>()->MapRange(1, 2, 5);
  remap.As<INumberRemap>()->MapRangeToNoData(3, 3);
  EXPECT_EQ(f->SetRemap(remap.get(), VARIANT_TRUE), S_OK);
  EXPECT_EQ(f->InitFilter(), S_OK);
  return f;
}

// Gives the filter a raster with a VALUE field to bind to. Its cells are never filled, because the
// task takes its values from the input blocks.
ComPtr<IRaster> MemoryRaster() {
  data::RasterCreateOptions o;
  o.columns = 4, o.rows = 1, o.pixelType = PT_SHORT;
  ComPtr<IRasterDataset> ds;
  EXPECT_EQ(data::CreateMemoryRasterDataset("w", o, ds.put()), S_OK);
  ComPtr<IRaster> r;
  ds->CreateDefaultRaster(r.put());
  return r;
}

TEST(PBWOTask, RemapsThroughTheFilterAndFailsWhenTheFilterFails) {
  auto raster = MemoryRaster();
  auto filter = RemapFilter(raster.get());
  auto a = Block(PT_SHORT, 4, 1, {1, 2, 3, 4});
  auto out = Block(PT_SHORT, 4, 1, {NA, NA, NA, NA});
  Variant nd(static_cast<int32_t>(-1));
  ASSERT_EQ(RunBlock<PBWOTask>(
                1, [&](PBWOTask& t, uint32_t i, uint32_t n) { t.Init(i, n, 0, nd, PT_SHORT, {1}, {filter}); },
                {a.get()}, out.get()),
            S_OK);
  EXPECT_EQ(Cells(out.get()), (Cells1{5, 5, NA, NA})) << "3 maps to NoData, 4 has no entry";

  // The failure may come from any of the calls in RunBlock, which returns the first one it meets.
  // The test asks just that it is not swallowed.
  auto unready = std::make_shared<RasterTableFilter>();  // never initialised: it cannot filter
  auto b = Block(PT_SHORT, 4, 1, {1, 2, 3, 4});
  EXPECT_TRUE(FAILED(RunBlock<PBWOTask>(
      1, [&](PBWOTask& t, uint32_t i, uint32_t n) { t.Init(i, n, 0, nd, PT_SHORT, {1}, {unready}); }, {b.get()},
      out.get())));
}

// ---- weighted sum

TEST(PBWSTask, SumsInDoubleAndStoresFloat) {
  struct Case {
    const char* name;
    rstPixelType ta, tb;
    double a, b, wa, wb;
    float expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The first case is 10 * 0.5 + 2.25 * 2 = 9.5. Read as signed, 4000000000 would turn negative.
  // 3.4028235e38 lies slightly above the largest float but closer to it than to the next step, so
  // it rounds down to that float, whereas 1e300 becomes infinity.
  const Case cases[] = {
      {"8-bit and float", PT_UCHAR, PT_FLOAT, 10, 2.25, 0.5, 2.0, 9.5f},
      {"unsigned 32-bit stays positive", PT_ULONG, PT_UCHAR, 4000000000.0, 0, 1, 0, 4.0e9f},
      {"negative and zero weights", PT_SHORT, PT_CHAR, -7, -3, -1, 0, 7.0f},
      {"beyond float range is infinity", PT_DOUBLE, PT_DOUBLE, 1e300, 0, 1, 1, inf},
      {"and of its sign", PT_DOUBLE, PT_DOUBLE, -1e300, 0, 1, 1, -inf},
      {"just below the rounding edge", PT_DOUBLE, PT_DOUBLE, 3.4028235e38, 0, 1, 0,
       std::numeric_limits<float>::max()},
  };
  for (const auto& c : cases) {
    auto a = Block(c.ta, 1, 1, {c.a}), b = Block(c.tb, 1, 1, {c.b});
    auto out = Block(PT_FLOAT, 1, 1, {NA});
    Variant nd(-3.4028234663852886e+38f);
    ASSERT_EQ(RunBlock<PBWSTask>(
                  1, [&](PBWSTask& t, uint32_t i, uint32_t n) { t.Init(i, n, nd, PT_FLOAT, {c.wa, c.wb}, {}); },
                  {a.get(), b.get()}, out.get()),
              S_OK)
        << c.name;
    // Validity is asserted apart from the value, so an overflow to infinity has to remain a valid
    // cell and must not turn into NoData.
    ASSERT_TRUE(Cells(out.get())[0].has_value()) << c.name;
    EXPECT_EQ(static_cast<float>(*Cells(out.get())[0]), c.expected) << c.name;
  }
}

TEST(PBWSTask, NoDataMaskAndTaskSplit) {
  const LONG w = 5, h = 6;
  Cells1 va, vb, vm;
  for (int c = 0; c < w * h; ++c) {
    va.push_back(c % 7 == 3 ? Cells1::value_type(NA) : Cells1::value_type(c));
    vb.push_back(c % 2);
    vm.push_back(c == 10 ? Cells1::value_type(NA) : Cells1::value_type(1));
  }
  std::vector<Cells1> results;
  for (int tasks : {1, 4}) {
    auto a = Block(PT_SHORT, w, h, va), b = Block(PT_UCHAR, w, h, vb), m = Block(PT_UCHAR, w, h, vm);
    auto out = Block(PT_FLOAT, w, h, Cells1(static_cast<size_t>(w * h), NA));
    Variant nd(-3.4028234663852886e+38f);
    ASSERT_EQ(RunBlock<PBWSTask>(
                  tasks, [&](PBWSTask& t, uint32_t i, uint32_t n) { t.Init(i, n, nd, PT_FLOAT, {2, 10}, {}); },
                  {a.get(), b.get()}, out.get(), m.get()),
              S_OK);
    results.push_back(Cells(out.get()));
  }
  EXPECT_EQ(results[0], results[1]);
  // The weights are 2 and 10, so cell 5 gives 2 * 5 + 10 * 1 = 20 and cell 6 gives 12. These are
  // small whole numbers that a float holds exactly, which allows comparison without a tolerance.
  for (int c = 0; c < w * h; ++c) {
    if (c % 7 == 3 || c == 10)
      EXPECT_EQ(results[0][static_cast<size_t>(c)], std::nullopt) << c;
    else
      EXPECT_EQ(results[0][static_cast<size_t>(c)], std::optional<double>(2.0 * c + 10 * (c % 2))) << c;
  }
}

TEST(PBWSTask, OtherOutputTypesGetNoValuesAndAFailedFilterFailsTheBlock) {
  auto a = Block(PT_SHORT, 2, 1, {1, 2});
  auto out = Block(PT_DOUBLE, 2, 1, {NA, NA});
  // Plants a recognisable number behind an invalid mask. The task then marks the cell valid
  // without storing a sum, so 42 shows through instead of 1.
  static_cast<double*>(data::PixelData(out.get(), 0))[0] = 42;
  Variant nd(1.5);
  ASSERT_EQ(RunBlock<PBWSTask>(
                1, [&](PBWSTask& t, uint32_t i, uint32_t n) { t.Init(i, n, nd, PT_DOUBLE, {1}, {}); }, {a.get()},
                out.get()),
            S_OK);
  // Valid but never written: the double block keeps what it held.
  EXPECT_EQ(Cells(out.get())[0], std::optional<double>(42));

  auto unready = std::make_shared<RasterTableFilter>();
  // The output is float here because that is the type for which sums are computed, and so the
  // block needs the filter.
  auto f = Block(PT_FLOAT, 2, 1, {NA, NA});
  EXPECT_TRUE(FAILED(RunBlock<PBWSTask>(
      1, [&](PBWSTask& t, uint32_t i, uint32_t n) { t.Init(i, n, nd, PT_FLOAT, {1}, {unready}); }, {a.get()},
      f.get())));
}

}  // namespace
