// The operators as a tool calls them: created by class ID, given a thread
// count, an output name and a message sink, called, and the result opened.
#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/gp/host.h"
#include "platform/host/rasterops/op_interfaces.h"

#include "raster_fixture.h"

#include <filesystem>
#include <fstream>

namespace quor::raster::testing {
namespace {

using P = PixelType;

// Fixture whose helpers build, feed and check one operator at a time. State runs through env_ and
// messages_: a test that needs an analysis environment fills env_ before calling Op, and Op
// replaces messages_, so LastError speaks for the operator made last. Results go to out.tif by
// default, and a later run in the same test writes that name again.
class OpObjectTest : public RasterTest {
 protected:
  // Gives back an operator ready to run: three threads, the environment if there is one, the
  // output's full path and a fresh message sink. Failures are recorded with EXPECT because ASSERT
  // cannot be used in a function that returns a value; a null return means creation failed.
  template <class I>
  ComPtr<I> Op(REFCLSID clsid, const std::string& out = "out.tif") {
    ComPtr<I> op;
    EXPECT_EQ(BsCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, uuidof<I>(), op.put_void()), S_OK);
    if (!op) return op;
    auto priv = op.template As<IRasterAnalysisPrivate>();
    EXPECT_TRUE(priv);
    EXPECT_EQ(priv->put_ThreadCount(3), S_OK);
    // Null unless the test created an environment beforehand; setting env_ after Op has no effect
    // on the operator already made.
    if (env_) {
      EXPECT_EQ(priv->putref_Environment(env_.get()), S_OK);
    }
    auto base = op.template As<IRasterOpBase>();
    EXPECT_TRUE(base);
    BSTR name = SysAllocString(Utf8ToWide(Path(out))->c_str());
    EXPECT_EQ(base->put_OutputName(0, name), S_OK);
    // The caller keeps ownership of a BSTR passed in, so it is freed here, whatever put_OutputName
    // answered.
    SysFreeString(name);
    messages_ = host::MakeMessages();
    EXPECT_EQ(base->putref_Messages(messages_.get()), S_OK);
    return op;
  }

  // Callers write Geo(path).get() straight into a call: the temporary pointer lives until the end
  // of the full expression, so the dataset stays referenced while the operator runs.
  ComPtr<IGeoDataset> Geo(const std::string& path) {
    ComPtr<IRasterDataset> ds;
    EXPECT_EQ(data::OpenRasterDataset(path, false, ds.put()), S_OK) << path;
    return ds ? ds.As<IGeoDataset>() : nullptr;
  }
  // The VARIANT's tag, not just its value, matters: an integer constant goes in as VT_I4, and a
  // 16-bit raster plus such a 2 is expected to come out as S32. With integer set, a fraction in v
  // is cut off by the cast.
  ComPtr<IUnknown> Const(double v, bool integer) {
    VARIANT var;
    VariantInit(&var);
    if (integer) var.vt = VT_I4, var.lVal = static_cast<int32_t>(v);
    else var.vt = VT_R8, var.dblVal = v;
    ComPtr<IRasterConstant> c;
    EXPECT_EQ(MakeRasterConstant(var, c.put()), S_OK);
    return c.As<IUnknown>();
  }
  // Keeps the order given, which Pick and HighestPosition turn into positions counted from 1.
  ComPtr<IArray> List(std::initializer_list<IUnknown*> items) {
    auto a = host::MakeArray();
    for (IUnknown* i : items) a->Add(i);
    return a;
  }
  // The result names the output, and the output is what was written.
  ReadBack Result(const ComPtr<IGeoDataset>& result, const std::string& out = "out.tif") {
    EXPECT_TRUE(result);
    EXPECT_EQ(data::PathOf(result.get()), Path(out));
    // Read from the file on disk, not through the returned object, so the cells compared are those
    // actually stored.
    return Read(Path(out));
  }
  // Text of the newest message in the current sink, or an empty string when there is none, so a
  // search for expected words fails cleanly instead of touching back() of an empty list.
  std::wstring LastError() {
    auto all = host::ReadMessages(messages_.get());
    return all.empty() ? std::wstring() : all.back().text;
  }
  // No output, no temporary: the folder holds the inputs only.
  void ExpectNothingLeft(const std::vector<std::string>& inputs) {
    auto files = Files();
    std::vector<std::string> want(inputs);
    // Callers may pass full paths or plain names such as out.tif; both are cut to the file name,
    // then sorted so that the order of the arguments does not matter.
    for (auto& w : want) w = std::filesystem::path(w).filename().string();
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files, want);
  }

  ComPtr<IRasterAnalysisEnvironment> env_;
  ComPtr<IGPMessages> messages_;
};

TEST_F(OpObjectTest, MathOperatorRunsEveryKindOfCode) {
  std::string a = Row("a.tif", P::S16, {1, ND, 3, -4}, -1.0);
  std::string b = Row("b.tif", P::F32, {2, 2, 0, 8});
  // One operation and its expected result. The type is checked along with the cells: comparisons
  // and IsNull give U8, while Divide and Over with the F32 raster give F32.
  struct Case {
    LONG code;
    bool rasterB;  // else the constant 2
    std::vector<double> cells;
    P type;
  };
  const Case cases[] = {
      {1, false, {3, ND, 5, -2}, P::S32},          // Plus a 2
      {23, true, {0.5, ND, ND, -0.5}, P::F32},     // Divide a b: b = 0 gives NoData
      {28, true, {0, ND, 1, 0}, P::U8},            // GreaterThan a b
      {31, false, {0, 1, 0, 0}, P::U8},            // IsNull a (unary)
      {81, true, {1, ND, 3, -4}, P::F32},          // Over a b
      {12, false, {4, ND, 12, -16}, P::S32},       // LeftShift a 2
  };
  // A new operator for each case, all writing out.tif, so a stale file from the case before would
  // show up as wrong cells or a wrong type.
  for (const Case& c : cases) {
    auto op = Op<IMathOp>(CLSID_RasterMathOp);
    ComPtr<IGeoDataset> out;
    auto ga = Geo(a);
    // Code 31 takes one input and must go through Unary; the others take two, the second being a
    // raster or a constant, which is why Binary accepts either kind of object.
    HRESULT hr = c.code == 31 ? op->Unary(c.code, ga.get(), out.put())
                              : op->Binary(c.code, ga.get(), c.rasterB ? Geo(b).get() : Const(2, true).get(), out.put());
    ASSERT_EQ(hr, S_OK) << c.code << " " << *WideToUtf8(LastError());
    ReadBack r = Result(out);
    EXPECT_EQ(r.type, c.type) << c.code;
    EXPECT_EQ(r.cells, c.cells) << c.code;
  }
}

TEST_F(OpObjectTest, LogicalAndListInterfacesOfTheMathOperator) {
  std::string a = Row("a.tif", P::S32, {1, 0, 2, 2, ND}, -9.0);
  std::string b = Row("b.tif", P::S32, {3, 3, 0, 4, 1}, -9.0);
  auto logical = Op<ILogicalOp>(CLSID_RasterMathOp);
  ComPtr<IGeoDataset> out;
  // Distinct pairs of nonzero values are numbered as they are met: (1,3) gives 1 and (2,4) gives
  // 2. A zero on either side, as in (0,3) and (2,0), gives 0, and NoData stays NoData.
  ASSERT_EQ(logical->CombinatorialAnd(Geo(a).get(), Geo(b).get(), out.put()), S_OK);
  EXPECT_EQ(Result(out).cells, (std::vector<double>{1, 0, 0, 2, ND}));

  ComPtr<IGeoDataset> clause;
  // The condition travels with the dataset, so Test needs no separate argument for it: {1, 0, 2,
  // 2, ND} against Value >= 2 gives {0, 0, 1, 1, ND}.
  ASSERT_EQ(MakeRasterWithClause(Geo(a).get(), L"Value >= 2", clause.put()), S_OK);
  // Drops the previous result before its variable is filled again.
  out = nullptr;
  ASSERT_EQ(logical->Test(clause.get(), out.put()), S_OK) << *WideToUtf8(LastError());
  ReadBack t = Result(out);
  EXPECT_EQ(t.type, P::U8);
  EXPECT_EQ(t.cells, (std::vector<double>{0, 0, 1, 1, ND}));

  auto list = Op<IListOp>(CLSID_RasterMathOp);
  out = nullptr;
  // A cell is 1 if it equals any item at its place. The third has 2 against {2, 0} and the fourth
  // 2 against {2, 4}, so both match the constant; 1 and 0 match neither 2 nor 3.
  ASSERT_EQ(list->InList(Geo(a).get(), List({Const(2, true).get(), Geo(b).get()}).get(), out.put()), S_OK);
  EXPECT_EQ(Result(out).cells, (std::vector<double>{0, 0, 1, 1, ND}));
}

TEST_F(OpObjectTest, ConditionalOperatorWithClausesAndFalseValues) {
  std::string c = Row("c.tif", P::S16, {-1, 0, 2, ND}, -99.0);
  std::string f = Row("f.tif", P::F32, {7.5, 8.5, 9.5, 10.5});
  auto op = Op<IConditionalOp>(CLSID_RasterConditionalOp);
  ComPtr<IGeoDataset> out;
  // No clause: Value <> 0; no false value: NoData.
  VARIANT none;
  VariantInit(&none);
  // An empty VARIANT stands for the absent false value. The -1 counts as true here, so the first
  // cell gets 5, and the zero becomes NoData.
  ASSERT_EQ(op->Con(Geo(c).get(), Const(5, true).get(), &none, out.put()), S_OK);
  EXPECT_EQ(Result(out).cells, (std::vector<double>{5, ND, 5, ND}));

  ComPtr<IGeoDataset> clause;
  ASSERT_EQ(MakeRasterWithClause(Geo(c).get(), L"Value > 0", clause.put()), S_OK);
  VARIANT fv;
  VariantInit(&fv);
  fv.vt = VT_UNKNOWN;
  // Detach hands the reference over to the VARIANT, and VariantClear after the call releases it.
  // Using get() here would release a reference nobody had added.
  fv.punkVal = Geo(f).Detach();
  out = nullptr;
  ASSERT_EQ(op->Con(clause.get(), Const(5, true).get(), &fv, out.put()), S_OK);
  VariantClear(&fv);
  ReadBack r = Result(out);
  EXPECT_EQ(r.type, P::F32);
  // Value > 0 fails for -1 and 0, which take 7.5 and 8.5 from f; 2 takes the constant. A NoData
  // condition gives NoData, not the false value 10.5. The F32 false raster makes the output F32
  // although the constant is an integer.
  EXPECT_EQ(r.cells, (std::vector<double>{7.5, 8.5, 5, ND}));

  out = nullptr;
  // Unlike Con without a clause, -1 does not count as true here: its cell keeps 7.5, and of the
  // data cells just the 2 is nulled.
  ASSERT_EQ(op->SetNull(Geo(c).get(), Geo(f).get(), out.put()), S_OK);  // Value > 0
  EXPECT_EQ(Result(out).cells, (std::vector<double>{7.5, 8.5, ND, ND}));

  std::string pos = Row("p.tif", P::U8, {1, 2, 3, 2});
  out = nullptr;
  // Positions count from 1: 1 picks f's 7.5, 2 picks the constant 4, and 3 lies past the two-item
  // list and gives NoData.
  ASSERT_EQ(op->Pick(Geo(pos).get(), List({Geo(f).get(), Const(4, true).get()}).get(), out.put()), S_OK);
  EXPECT_EQ(Result(out).cells, (std::vector<double>{7.5, 4, ND, 4}));
}

TEST_F(OpObjectTest, LocalOperatorBothInterfaces) {
  std::string a = Row("a.tif", P::S32, {1, 5, ND}, -9.0);
  std::string b = Row("b.tif", P::S32, {3, 2, 4}, -9.0);
  auto stats = Op<ILocalStatisticsOp>(CLSID_RasterLocalOp);
  ComPtr<IGeoDataset> out;
  // VARIANT_TRUE skips NoData inputs: the third cell is 4 + 10 = 14 although a has none there. The
  // first two are 1 + 3 + 10 and 5 + 2 + 10.
  ASSERT_EQ(stats->CellStatistics(List({Geo(a).get(), Geo(b).get(), Const(10, true).get()}).get(), 9, VARIANT_TRUE,
                                  out.put()),
            S_OK);
  ReadBack sum = Result(out);
  EXPECT_EQ(sum.type, P::S32);
  EXPECT_EQ(sum.cells, (std::vector<double>{14, 17, 14}));
  out = nullptr;
  // With VARIANT_FALSE one NoData input is enough to lose the cell, so the third is NoData; the
  // others are (1 + 3) / 2 = 2 and (5 + 2) / 2 = 3.5.
  ASSERT_EQ(stats->CellStatistics(List({Geo(a).get(), Geo(b).get()}).get(), 3, VARIANT_FALSE, out.put()), S_OK);
  EXPECT_EQ(Result(out).cells, (std::vector<double>{2, 3.5, ND}));

  auto local = Op<ILocalOp>(CLSID_RasterLocalOp);
  out = nullptr;
  ASSERT_EQ(local->HighestPosition(List({Geo(a).get(), Geo(b).get()}).get(), out.put()), S_OK);
  EXPECT_EQ(Result(out).cells, (std::vector<double>{2, 1, ND}));
  out = nullptr;
  // Combine refuses a constant in its list, where CellStatistics above accepted one.
  EXPECT_EQ(local->Combine(List({Geo(a).get(), Const(1, true).get()}).get(), out.put()), E_INVALIDARG);
  EXPECT_NE(LastError().find(L"rasters only"), std::wstring::npos);
  EXPECT_FALSE(out);
}

TEST_F(OpObjectTest, RasterMakerTakesItsGridFromTheEnvironment) {
  // There is no input raster to take a grid from, so the environment must hold both cell size and
  // extent, and must exist before Op hands it over.
  ASSERT_EQ(data::CreateAnalysisEnvironment(env_.put()), S_OK);
  VARIANT cell;
  VariantInit(&cell);
  cell.vt = VT_R8, cell.dblVal = 10;
  ASSERT_EQ(env_->SetCellSize(quorRasterEnvValue, &cell), S_OK);
  ComPtr<IEnvelope> e;
  ASSERT_EQ(data::CreateEnvelope(data::Box{0, 0, 40, 20, false}, nullptr, e.put()), S_OK);
  VARIANT ev, snap;
  VariantInit(&ev);
  VariantInit(&snap);
  // The VARIANT borrows e's pointer without a reference of its own, so it must not be cleared; e
  // keeps the envelope alive.
  ev.vt = VT_UNKNOWN, ev.punkVal = e.get();
  ASSERT_EQ(env_->SetExtent(quorRasterEnvValue, &ev, &snap), S_OK);
  auto op = Op<IRasterMakerOp>(CLSID_RasterMakerOp);
  ComPtr<IGeoDataset> out;
  ASSERT_EQ(op->MakeConstant(-2.7, VARIANT_TRUE, out.put()), S_OK) << *WideToUtf8(LastError());
  ReadBack r = Result(out);
  EXPECT_EQ(r.type, P::S32);
  // 40 by 20 units at cell size 10 make 4 x 2 = 8 cells. The integer constant is cut toward zero:
  // -2.7 becomes -2, not -3.
  EXPECT_EQ(r.cells, std::vector<double>(8, -2));
  out = nullptr;
  VARIANT seed;
  VariantInit(&seed);
  seed.vt = VT_I4, seed.lVal = 7;
  ASSERT_EQ(op->MakeRandom(seed, out.put()), S_OK);
  ReadBack u = Result(out);
  EXPECT_EQ(u.type, P::F32);
  for (double v : u.cells) EXPECT_TRUE(v >= 0 && v < 1) << v;
}

TEST_F(OpObjectTest, ReclassOperatorRemapsAndRefusesBadRemaps) {
  std::string in = Row("in.tif", P::S16, {1, 2, 3, 7, ND}, -1.0);
  auto op = Op<IReclassOp>(CLSID_RasterReclassOp);
  ComPtr<IRemap> remap;
  ASSERT_EQ(MakeNumberRemap(remap.put()), S_OK);
  auto numbers = remap.As<INumberRemap>();
  numbers->MapRange(1, 2, 10);
  numbers->MapRange(2, 3, 20);  // 2 stays with the lower range
  // A range of one value. The input's 7 becomes NoData, alongside the cell that was NoData
  // already.
  numbers->MapRangeToNoData(7, 7);
  ComPtr<IGeoDataset> out;
  ASSERT_EQ(op->Reclassify(Geo(in).get(), remap.get(), VARIANT_TRUE, out.put()), S_OK) << *WideToUtf8(LastError());
  ReadBack r = Result(out);
  EXPECT_EQ(r.type, P::S32);
  EXPECT_EQ(r.cells, (std::vector<double>{10, 10, 20, ND, ND}));

  std::string file = Path("remap.txt");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the operator reads it.
  std::ofstream(file) << "# ranges\n1 2 : 5\n3 : NoData\nNoData : 0\n";
  out = nullptr;
  BSTR p = SysAllocString(Utf8ToWide(file)->c_str());
  ASSERT_EQ(op->ReclassByASCIIFile(Geo(in).get(), p, VARIANT_TRUE, out.put()), S_OK);
  SysFreeString(p);
  // 7 has no rule and keeps its value, and the NoData line turns the last cell into 0.
  EXPECT_EQ(Result(out).cells, (std::vector<double>{5, 5, ND, 7, 0}));
  // Clears away the successful runs' output, so the folder check at the end speaks for the two
  // failing calls alone.
  std::filesystem::remove(Path("out.tif"));
  std::filesystem::remove(Path("out.tif.aux.xml"));

  // Overlapping ranges and an unreadable file: a message, no output.
  numbers->MapRange(1.5, 1.8, 30);
  out = nullptr;
  EXPECT_EQ(op->Reclassify(Geo(in).get(), remap.get(), VARIANT_TRUE, out.put()), E_INVALIDARG);
  EXPECT_FALSE(out);
  EXPECT_NE(LastError().find(L"1.5"), std::wstring::npos) << *WideToUtf8(LastError());
  p = SysAllocString(Utf8ToWide(Path("missing.rmp"))->c_str());
  EXPECT_TRUE(FAILED(op->ReclassByASCIIFile(Geo(in).get(), p, VARIANT_TRUE, out.put())));
  SysFreeString(p);
  EXPECT_NE(LastError().find(L"missing.rmp"), std::wstring::npos) << *WideToUtf8(LastError());
  ExpectNothingLeft({in, file});
}

TEST_F(OpObjectTest, InputsOnOtherGridsAreBroughtOntoTheAnalysisGrid) {
  // b lies one cell to the right of a: the analysis extent is the overlap.
  std::string a = Make("a.tif", P::S32, 3, 1, {1, 2, 3}, -9.0, {100, 10, 0, 200, 0, -10});
  std::string b = Make("b.tif", P::S32, 3, 1, {10, 20, 30}, -9.0, {110, 10, 0, 200, 0, -10});
  auto op = Op<IMathOp>(CLSID_RasterMathOp);
  ComPtr<IGeoDataset> out;
  ASSERT_EQ(op->Binary(1, Geo(a).get(), Geo(b).get(), out.put()), S_OK) << *WideToUtf8(LastError());
  // a spans x from 100 to 130 and b from 110 to 140, so 110 to 130 is left: 2 + 10 and 3 + 20.
  EXPECT_EQ(Result(out).cells, (std::vector<double>{12, 23}));
  double gt[6];
  auto ds = OpenRaster(Path("out.tif"));
  ds->GetGeoTransform(gt);
  EXPECT_EQ(gt[0], 110);
  EXPECT_EQ(ds->GetRasterXSize(), 2);
  ds.reset();
  // The warped inputs are gone with the run.
  ExpectNothingLeft({a, b, "out.tif", "out.tif.aux.xml"});
}

TEST_F(OpObjectTest, PreparerObjectPutsRastersOnOneGrid) {
  std::string a = Make("a.tif", P::S32, 3, 1, {1, 2, 3}, -9.0, {100, 10, 0, 200, 0, -10});
  std::string b = Make("b.tif", P::S32, 3, 1, {10, 20, 30}, -9.0, {110, 10, 0, 200, 0, -10});
  ComPtr<IRasterPreparer2> prep;
  ASSERT_EQ(BsCreateInstance(CLSID_RasterPreparer, nullptr, CLSCTX_INPROC_SERVER, uuidof<IRasterPreparer2>(),
                             prep.put_void()),
            S_OK);
  ComPtr<IArray> prepared;
  ComPtr<IRasterAnalysisEnvironment> used;
  // No environment is passed in; the call reports the one it settled on through used, which must
  // carry the inputs' cell size of 10.
  ASSERT_EQ(prep->PrepareInputs(nullptr, List({Geo(a).get(), Geo(b).get()}).get(), prepared.put(), used.put(),
                                VARIANT_TRUE, nullptr, 0, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE),
            S_OK);
  int32_t n = 0;
  prepared->get_Count(&n);
  ASSERT_EQ(n, 2);
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<IUnknown> item;
    prepared->get_Element(i, item.put());
    LONG w = 0;
    item.As<IRasterProps>()->get_Width(&w);
    // Both rasters are three cells wide but shifted by one, so two remain in each once they share
    // the overlap.
    EXPECT_EQ(w, 2);
  }
  LONG type = 0;
  double cell = 0;
  used->GetCellSize(&type, &cell);
  EXPECT_EQ(type, quorRasterEnvValue);
  EXPECT_EQ(cell, 10);
}

TEST_F(OpObjectTest, MaskMakesOutputNoDataEvenForIsNull) {
  std::string a = Row("a.tif", P::S32, {1, ND, 3}, -9.0);
  std::string m = Row("m.tif", P::U8, {1, 1, ND}, 0.0);
  ASSERT_EQ(data::CreateAnalysisEnvironment(env_.put()), S_OK);
  ComPtr<IRasterDataset> mask;
  ASSERT_EQ(data::OpenRasterDataset(m, false, mask.put()), S_OK);
  // The mask must be set on env_ and env_ must exist before Op, or the run would go unmasked.
  ASSERT_EQ(env_->putref_Mask(mask.get()), S_OK);
  auto op = Op<IMathOp>(CLSID_RasterMathOp);
  ComPtr<IGeoDataset> out;
  ASSERT_EQ(op->Unary(31, Geo(a).get(), out.put()), S_OK) << *WideToUtf8(LastError());
  // IsNull alone would give 0 for the third cell, where a holds 3; the mask's NoData there wins.
  // The second cell is inside the mask and still answers 1.
  EXPECT_EQ(Result(out).cells, (std::vector<double>{0, 1, ND}));
}

TEST_F(OpObjectTest, BadInputsGiveAMessageAndNoOutput) {
  std::string a = Make("a.tif", P::S32, 2, 1, {1, 2}, -9.0, {100, 10, 0, 200, 0, -10});
  std::string far = Make("far.tif", P::S32, 2, 1, {1, 2}, -9.0, {900, 10, 0, 200, 0, -10});
  // Lies exactly where a does, so its extent cannot be the cause of the refusal; the nullptr at
  // the end is what sets it apart.
  std::string bare = Make("bare.tif", P::S32, 2, 1, {1, 2}, -9.0, {100, 10, 0, 200, 0, -10}, nullptr);
  struct Case {
    std::string other;
    const wchar_t* says;
  };
  for (const Case& c : {Case{far, L"do not overlap"}, Case{bare, L"different spatial references"}}) {
    auto op = Op<IMathOp>(CLSID_RasterMathOp);
    ComPtr<IGeoDataset> out;
    EXPECT_EQ(op->Binary(1, Geo(a).get(), Geo(c.other).get(), out.put()), E_INVALIDARG);
    EXPECT_FALSE(out);
    EXPECT_NE(LastError().find(c.says), std::wstring::npos) << *WideToUtf8(LastError());
    ExpectNothingLeft({a, far, bare});
  }
  // A unary call of a binary code is refused too.
  auto op = Op<IMathOp>(CLSID_RasterMathOp);
  ComPtr<IGeoDataset> out;
  // Code 1 is the addition used above with two inputs. A known code called with the wrong number
  // of inputs is an invalid argument, whereas a code that is not provided gives E_NOTIMPL.
  EXPECT_EQ(op->Unary(1, Geo(a).get(), out.put()), E_INVALIDARG);
  EXPECT_NE(LastError().find(L"takes 2 inputs"), std::wstring::npos);
}

TEST_F(OpObjectTest, AnOperationNotProvidedAnswersNotImplemented) {
  std::string a = Row("a.tif", P::S32, {1, 2});
  auto op = Op<IMathOp>(CLSID_RasterMathOp);
  ComPtr<IGeoDataset> out;
  EXPECT_EQ(op->Unary(47, Geo(a).get(), out.put()), E_NOTIMPL);
  EXPECT_FALSE(out);
  auto all = host::ReadMessages(messages_.get());
  // Stops the test unless there is exactly one message, since the lines below index the first.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].code, 10511);
  EXPECT_EQ(all[0].text, L"Math operation 47 is not available on this platform.");
  BSTR last = nullptr;
  // The same text must be reachable from the operator itself, without the sink. The returned BSTR
  // belongs to the caller and is freed below.
  op.As<IRasterOpBase>()->get_LastMessage(&last);
  EXPECT_EQ(std::wstring(last), all[0].text);
  SysFreeString(last);
  ExpectNothingLeft({a});
}

}  // namespace
}  // namespace quor::raster::testing
