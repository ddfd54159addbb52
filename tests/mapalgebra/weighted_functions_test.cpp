// The weighted raster functions and their argument objects: identity,
// argument storage and template JSON, persistence, binding, and blocks
// that match what the tools write.
#include "tests/support/module_strings.h"
#include "GPZUFunctions/mapalgebra/WeightedFunctions.h"
#include "GPZUFunctions/mapalgebra/WeightedTools.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "platform/win/module.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/runner.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;
using Cells = std::vector<std::optional<double>>;

// Creates a COM object and returns it as interface I. The query takes the caller's reference
// before InternalRelease drops the one from creation, so the returned pointer is the sole owner.
// In the other order the object would be gone before the query.
template <class T, class I>
ComPtr<I> Make() {
  auto* o = new T(nullptr);
  ComPtr<I> p;
  o->InternalQueryInterface(uuidof<I>(), p.put_void());
  o->InternalRelease();
  return p;
}

ComPtr<IStringArray> Strings(std::initializer_list<const wchar_t*> items) {
  ComPtr<IStringArray> a;
  CreateStringArray(a.put());
  for (auto s : items) a->Add(BString(s));
  return a;
}
ComPtr<IDoubleArray> Doubles(std::initializer_list<double> items) {
  ComPtr<IDoubleArray> a;
  CreateDoubleArray(a.put());
  for (double d : items) a->Add(d);
  return a;
}
ComPtr<IJSONObject> Json(const std::string& text) {
  ComPtr<IJSONObject> j;
  EXPECT_EQ(CreateJSONObject(text, j.put()), S_OK) << text;
  return j;
}
// -1 stands for a null array, so a missing list cannot be taken for an empty one.
LONG Count(IStringArray* a) {
  LONG n = -1;
  if (a) a->get_Count(&n);
  return n;
}

// Writes small GeoTIFFs into a scratch folder and gets results two ways: from a raster function,
// block by block, with ReadAll, and from a tool's output file with ReadFile. Both give Cells in
// row order with nullopt for NoData, so the two compare with ==.
class WeightedFunctionsTest : public ::testing::Test {
 protected:
  // Neither size is a multiple of the small block sizes used below, so edge blocks are partial: 29
  // columns in blocks of 8 leave 5, 17 rows in blocks of 5 leave 2.
  static constexpr int W = 29, H = 17;
  void SetUp() override {
    GDALAllRegister();
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }

  // Writes f(column, row) into each band as Int16 and returns the path. nullopt is stored as -1,
  // the declared NoData value, so an f that returns -1 yields NoData as well.
  std::string Raster(const std::string& name, std::function<std::optional<double>(int, int)> f, int bands = 1) {
    std::string path = (dir_ / name).string();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), W, H, bands, GDT_Int16,
                                                                                nullptr);
    double gt[6] = {500, 5, 0, 800, 0, -5};
    ds->SetGeoTransform(gt);
    std::vector<double> v(W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) v[static_cast<size_t>(y * W + x)] = f(x, y).value_or(-1);
    for (int b = 1; b <= bands; ++b) {
      ds->GetRasterBand(b)->SetNoDataValue(-1);
      EXPECT_EQ(ds->GetRasterBand(b)->RasterIO(GF_Write, 0, 0, W, H, v.data(), W, H, GDT_Float64, 0, 0), CE_None);
    }
    // Closing flushes the cells to disk; the functions and tools open the path afterwards.
    GDALClose(ds);
    return path;
  }
  // The order of the paths matters: influences, weights, fields and remaps are matched to the
  // rasters by position.
  ComPtr<IArray> Rasters(std::initializer_list<std::string> paths) {
    auto a = quor::host::MakeArray();
    for (const auto& p : paths) {
      ComPtr<IRasterDataset> ds;
      EXPECT_EQ(quor::data::OpenRasterDataset(p, false, ds.put()), S_OK) << p;
      a->Add(ds.get());
    }
    return a;
  }
  // The whole output read in blocks of bw x bh.
  static Cells ReadAll(IRasterFunction* fn, LONG bw, LONG bh, HRESULT* result = nullptr) {
    ComPtr<IUnknown> info;
    fn->get_RasterInfo(info.put());
    auto props = info.As<IRasterProps>();
    LONG w = 0, h = 0;
    if (props) props->get_Width(&w), props->get_Height(&h);
    rstPixelType type = PT_UNKNOWN;
    fn->get_PixelType(&type);
    Cells out(static_cast<size_t>(w * h));
    for (LONG y0 = 0; y0 < h; y0 += bh)
      for (LONG x0 = 0; x0 < w; x0 += bw) {
        const LONG cw = std::min(bw, w - x0), ch = std::min(bh, h - y0);
        ComPtr<IPixelBlock3> block;
        quor::data::CreatePixelBlock(1, cw, ch, type, block.put());
        ComPtr<IPnt> tl;
        quor::data::CreatePnt(x0, y0, tl.put());
        HRESULT hr = fn->ReadPixelBlock(tl.get(), nullptr, block.get());
        if (result) *result = hr;
        if (FAILED(hr)) return {};
        for (LONG y = 0; y < ch; ++y)
          for (LONG x = 0; x < cw; ++x) {
            Variant v;
            block->GetVal(0, x, y, &v);
            double d = 0;
            // An empty variant is NoData; the cell keeps the nullopt it was created with.
            if (v.vt != VT_EMPTY && quor::data::VariantToDouble(v, &d))
              out[static_cast<size_t>((y0 + y) * w + x0 + x)] = d;
          }
      }
    return out;
  }
  // Returns band 1 of a raster, or an empty result when it cannot be opened or read. NoData is
  // recognised by exact equality with the band's declared value, if it has one.
  static Cells ReadFile(const std::string& path) {
    auto* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds) return {};
    GDALRasterBand* b = ds->GetRasterBand(1);
    int has = 0;
    double nd = b->GetNoDataValue(&has);
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    std::vector<double> v(static_cast<size_t>(w * h));
    if (b->RasterIO(GF_Read, 0, 0, w, h, v.data(), w, h, GDT_Float64, 0, 0) != CE_None) v.clear();
    GDALClose(ds);
    Cells out;
    for (double d : v) out.push_back(has && d == nd ? std::nullopt : std::optional<double>(d));
    return out;
  }
  // Runs a tool through the host's runner with name=value arguments and returns its exit code, 0
  // for success. Messages and errors go to a temporary file that vanishes when closed, so a
  // failing run shows just the code.
  template <class Tool>
  int RunTool(const std::vector<std::string>& args) {
    auto* tool = new Tool(nullptr);
    ComPtr<IGPFunction> fn;
    tool->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void());
    tool->InternalRelease();
    FILE* out = std::tmpfile();
    quor::host::ToolRunner runner(fn.get(), out, out);
    runner.set_terminal(false);
    int rc = runner.Run(args);
    std::fclose(out);
    return rc;
  }

  gpzu::test::ScratchFolder scratch_{"weighted-functions"};
  fs::path dir_;
};

// A class from 1 to classes, in diagonal steps two columns wide, with NoData where (x + 2y) % 13
// is 4. With 4 classes, (5, 3) gives 11, which is kept, and 1 + (2 + 3) % 4 = 2; (4, 0) is NoData.
std::optional<double> Class(int x, int y, int classes) {
  if ((x + 2 * y) % 13 == 4) return std::nullopt;
  return 1 + (x / 2 + y) % classes;
}

TEST(WeightedFunctionArguments, DefaultsPutsAndRefusals) {
  auto args = Make<WeightedOverlayFunctionArguments, IWeightedOverlayFunctionArguments>();
  ComPtr<IDoubleArray> influences;
  EXPECT_EQ(args->get_Influences(influences.put()), S_OK);
  EXPECT_FALSE(influences);
  LONG v = -7;
  args->get_EvalFrom(&v);
  EXPECT_EQ(v, 0);
  args->get_ExtentType(&v);
  EXPECT_EQ(v, 0);
  args->get_CellsizeType(&v);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(args->put_Fields(nullptr), E_POINTER);
  // A double array is kept but is no field list.
  EXPECT_EQ(args->put_Fields(Doubles({1}).get()), S_OK);
  ComPtr<IStringArray> fields;
  args->get_Fields(fields.put());
  EXPECT_FALSE(fields);
  // An object that could not be persisted is refused, not accepted silently.
  ComPtr<IRasterDataset> inMemory;
  quor::data::RasterCreateOptions o;
  o.columns = o.rows = 2;
  ASSERT_EQ(quor::data::CreateMemoryRasterDataset("m", o, inMemory.put()), S_OK);
  auto memory = quor::host::MakeArray();
  memory->Add(inMemory.get());
  EXPECT_TRUE(FAILED(args->put_Rasters(memory.get())));
  ComPtr<IUnknown> unk;
  EXPECT_EQ(args->QueryInterface(uuidof<ISupportErrorInfo>(), unk.put_void()), S_OK);
  EXPECT_EQ(args->QueryInterface(uuidof<IJSONObject>(), unk.put_void()), E_NOINTERFACE);
}

TEST_F(WeightedFunctionsTest, UpdateFromJSONReadsItsKeysInOrder) {
  auto a = Raster("a.tif", [](int x, int y) { return Class(x, y, 3); });
  auto args = Make<WeightedOverlayFunctionArguments, IWeightedOverlayFunctionArguments>();
  auto base = args.As<IRasterFunctionArguments>();
  args->put_Fields(Strings({L"VALUE"}).get());
  args->put_Remaps(Strings({L"1=1"}).get());
  // Set beforehand to 3 so that the 9 in the later template would show if it were read.
  args->put_EvalFrom(3);
  EXPECT_EQ(base->UpdateFromJSON(nullptr, nullptr), E_INVALIDARG);
  // The second field is a number: Rasters is updated, Fields keeps its value.
  EXPECT_EQ(base->UpdateFromJSON(Json("{\"Rasters\": [\"" + a + "\"], \"Fields\": [\"VALUE\", 3]}").get(), nullptr),
            E_FAIL);
  ComPtr<IArray> rasters;
  args->get_Rasters(rasters.put());
  int32_t n = 0;
  if (rasters) rasters->get_Count(&n);
  // The failed update is not rolled back: the new Rasters stay beside the old Fields, so a caller
  // that gets E_FAIL may hold a mix.
  EXPECT_EQ(n, 1);
  ComPtr<IStringArray> fields, remaps;
  args->get_Fields(fields.put());
  EXPECT_EQ(Count(fields.get()), 1);
  EXPECT_EQ(base->UpdateFromJSON(
                Json("{\"Fields\": [\"A\", \"B\"], \"Influences\": [0.5], \"EvalFrom\": 9, \"ExtentType\": 2}").get(),
                nullptr),
            S_OK);
  fields = nullptr;
  args->get_Fields(fields.put());
  args->get_Remaps(remaps.put());
  EXPECT_EQ(Count(fields.get()), 2);
  EXPECT_EQ(Count(remaps.get()), 1) << "no Remaps in the JSON";
  LONG v = 0;
  args->get_EvalFrom(&v);
  EXPECT_EQ(v, 3) << "EvalFrom is not read from a template";
  args->get_ExtentType(&v);
  EXPECT_EQ(v, 2);
  EXPECT_NE(base->UpdateFromJSON(Json("{\"Rasters\": [\"" + (dir_ / "none.tif").string() + "\"]}").get(), nullptr),
            S_OK);
}

TEST(WeightedFunctions, IdentityAndStreamVersion) {
  for (bool overlay : {true, false}) {
    ComPtr<IRasterFunction> fn = overlay ? Make<WeightedOverlayFunction, IRasterFunction>()
                                         : Make<WeightedSumFunction, IRasterFunction>();
    ComPtr<IUnknown> unk;
    EXPECT_EQ(fn->QueryInterface(uuidof<ISupportErrorInfo>(), unk.put_void()), S_OK);
    EXPECT_EQ(fn->QueryInterface(uuidof<IJSONObject>(), unk.put_void()), E_NOINTERFACE);
    auto f3 = fn.As<IRasterFunction3>();
    // Starts as true so that the false below can come from nothing but the getter.
    VARIANT_BOOL tiling = VARIANT_TRUE;
    EXPECT_EQ(f3->get_SupportsTiling(&tiling), S_OK);
    EXPECT_EQ(tiling, VARIANT_FALSE);
    EXPECT_EQ(f3->get_SupportsTiling(nullptr), E_POINTER);
    BString name;
    fn->get_Name(name.put());
    EXPECT_STREQ(name.c_str(), overlay ? L"Weighted Overlay Function" : L"Weighted Sum Function");

    auto persist = fn.As<IPersistStream>();
    ComPtr<IStream> s;
    CreateMemoryStream(s.put());
    ASSERT_EQ(persist->Save(s.get(), TRUE), S_OK);
    auto bytes = MemoryStreamBytes(s.get());
    ASSERT_GE(bytes.size(), 2u);
    // The stream ends with the class version, low byte first: 1, 0. The loop below overwrites the
    // first of these two bytes to imitate other versions.
    EXPECT_EQ(bytes[bytes.size() - 2], 1);
    EXPECT_EQ(bytes[bytes.size() - 1], 0);
    // An older document cannot hold the class: refused with nothing written.
    ComPtr<IStream> old;
    CreateMemoryStream(old.put(), 6);
    EXPECT_EQ(persist->Save(old.get(), TRUE), E_FAIL);
    EXPECT_TRUE(MemoryStreamBytes(old.get()).empty());
    // Class versions 0 and 1 load, 2 does not.
    for (uint8_t version : {0, 1, 2}) {
      ComPtr<IStream> in;
      CreateMemoryStream(in.put());
      auto b = bytes;
      b[b.size() - 2] = version;
      in->Write(b.data(), static_cast<ULONG>(b.size()), nullptr);
      auto again = overlay ? Make<WeightedOverlayFunction, IPersistStream>() : Make<WeightedSumFunction, IPersistStream>();
      EXPECT_EQ(again->Load(in.get()), version > 1 ? E_FAIL : S_OK) << int(version);
    }
    ComPtr<IXMLSerializeData> xml;
    CreateXMLSerializeData(xml.put());
    EXPECT_EQ(fn.As<IXMLSerialize>()->Serialize(xml.get()), S_OK);
    BString type;
    xml->get_TypeName(type.put());
    EXPECT_STREQ(type.c_str(), overlay ? L"WeightedOverlayFunction" : L"WeightedSumFunction");
  }
}

TEST_F(WeightedFunctionsTest, OverlayBlocksMatchTheToolAndSurvivePersistence) {
  auto a = Raster("a.tif", [](int x, int y) { return Class(x, y, 4); });
  // x and y are swapped, so the classes and NoData cells of b follow another pattern than those of
  // a.
  auto b = Raster("b.tif", [](int x, int y) { return Class(y, x, 3); });
  const std::string out = (dir_ / "wo.tif").string();
  // The tool's output serves as the expected result. At (0, 0) both inputs hold class 1, which the
  // remaps turn into 1 and 9: 0.25 * 1 + 0.75 * 9 = 7.
  ASSERT_EQ(RunTool<GPWeightedOverlay>({"in_weighted_overlay_table=\"" + a + "\" 0.25 VALUE (1=1, 2=3, 3=5, 4=NODATA); \"" +
                                            b + "\" 0.75 VALUE (1=9, 2=0, 3=2); SCALE 1 9 0",
                                        "out_raster=" + out}),
            0);
  const Cells expected = ReadFile(out);
  // ReadFile and ReadAll both return an empty result on failure, and two empty ones would compare
  // equal; the size check rules that out.
  ASSERT_EQ(expected.size(), static_cast<size_t>(W * H));

  auto args = Make<WeightedOverlayFunctionArguments, IWeightedOverlayFunctionArguments>();
  args->put_Rasters(Rasters({a, b}).get());
  args->put_Influences(Doubles({0.25, 0.75}).get());
  args->put_Fields(Strings({L"Value", L"VALUE"}).get());
  args->put_Remaps(Strings({L"1=1, 2=3, 3=5, 4=NODATA", L"1=9, 2=0, 3=2"}).get());
  args->put_EvalFrom(1);
  args->put_EvalTo(9);
  auto fn = Make<WeightedOverlayFunction, IRasterFunction>();
  ASSERT_EQ(fn->BindArguments(args.get()), S_OK);
  EXPECT_EQ(ReadAll(fn.get(), 8, 5), expected);
  EXPECT_EQ(ReadAll(fn.get(), W, H), expected) << "one block or many";

  // Null and foreign arguments leave the binding usable.
  EXPECT_EQ(fn->BindArguments(nullptr), E_INVALIDARG);
  EXPECT_EQ(fn->BindArguments(Make<WeightedSumFunctionArguments, IUnknown>().get()), E_INVALIDARG);
  EXPECT_EQ(ReadAll(fn.get(), 8, 5), expected);

  ComPtr<IStream> s;
  CreateMemoryStream(s.put());
  ASSERT_EQ(fn.As<IPersistStream>()->Save(s.get(), TRUE), S_OK);
  // loaded is never given arguments: Load alone has to restore what reading needs. Blocks of 7 x 6
  // cut the output at other places than before.
  auto loaded = Make<WeightedOverlayFunction, IRasterFunction>();
  ASSERT_EQ(loaded.As<IPersistStream>()->Load(s.get()), S_OK);
  EXPECT_EQ(ReadAll(loaded.get(), 7, 6), expected);

  // Too few remaps for the rasters: refused, and nothing is read after it.
  args->put_Remaps(Strings({L"1=1"}).get());
  // Unlike null or foreign arguments, arguments of the right kind that fail to bind do drop the
  // earlier binding: reads then give E_UNEXPECTED and get_Valid turns false.
  EXPECT_EQ(fn->BindArguments(args.get()), E_INVALIDARG);
  ComPtr<IPixelBlock3> block;
  quor::data::CreatePixelBlock(1, 2, 2, PT_UCHAR, block.put());
  ComPtr<IPnt> tl;
  quor::data::CreatePnt(0, 0, tl.put());
  EXPECT_EQ(fn->ReadPixelBlock(tl.get(), nullptr, block.get()), E_UNEXPECTED);
  VARIANT_BOOL valid = VARIANT_TRUE;
  fn->get_Valid(&valid);
  EXPECT_EQ(valid, VARIANT_FALSE);
}

TEST_F(WeightedFunctionsTest, OverlayBindingRefusals) {
  auto a = Raster("a.tif", [](int x, int y) { return Class(x, y, 4); });
  auto three = Raster("three.tif", [](int x, int y) { return Class(x, y, 4); }, 3);
  // Each row breaks one thing and keeps the rest valid. The rasters have no attribute table, so
  // VALUE is the one field accepted. A remap that cannot be parsed gives E_FAIL, while a
  // well-formed one with a key that is no number gives E_INVALIDARG.
  struct Case {
    const char* name;
    std::string raster;
    const wchar_t* field;
    const wchar_t* remap;
    HRESULT expected;
  } cases[] = {
      {"a field other than VALUE without a table", a, L"COUNT", L"1=1", E_FAIL},
      {"three bands", three, L"VALUE", L"1=1", E_INVALIDARG},
      {"a remap that is no remap", a, L"VALUE", L"1=>", E_FAIL},
      {"a key that is no number", a, L"VALUE", L"1=1, one=2", E_INVALIDARG},
  };
  for (const auto& c : cases) {
    auto args = Make<WeightedOverlayFunctionArguments, IWeightedOverlayFunctionArguments>();
    args->put_Rasters(Rasters({c.raster}).get());
    args->put_Influences(Doubles({1}).get());
    args->put_Fields(Strings({c.field}).get());
    args->put_Remaps(Strings({c.remap}).get());
    args->put_EvalFrom(1);
    args->put_EvalTo(9);
    auto fn = Make<WeightedOverlayFunction, IRasterFunction>();
    EXPECT_EQ(fn->BindArguments(args.get()), c.expected) << c.name;
  }
  auto empty = Make<WeightedOverlayFunctionArguments, IUnknown>();
  auto unbound = Make<WeightedOverlayFunction, IRasterFunction>();
  EXPECT_EQ(unbound->BindArguments(empty.get()), E_INVALIDARG) << "no rasters";
}

TEST_F(WeightedFunctionsTest, SumBlocksMatchTheTool) {
  auto a = Raster("a.tif", [](int x, int y) { return Class(x, y, 5); });
  // x - y is -1 where y = x + 1, and Raster's NoData value turns that diagonal into NoData;
  // elsewhere the values run from -16 to 28.
  auto b = Raster("b.tif", [](int x, int y) -> std::optional<double> { return x - y; });
  const std::string out = (dir_ / "ws.tif").string();
  ASSERT_EQ(RunTool<GPWeightedSum>({"in_rasters=\"" + a + "\" VALUE 0.5; \"" + b + "\" VALUE -2", "out_raster=" + out}),
            0);
  const Cells expected = ReadFile(out);
  ASSERT_EQ(expected.size(), static_cast<size_t>(W * H));
  auto args = Make<WeightedSumFunctionArguments, IWeightedSumFunctionArguments>();
  args->put_Rasters(Rasters({a, b}).get());
  args->put_Fields(Strings({L"VALUE", L"value"}).get());
  args->put_Weights(Doubles({0.5, -2}).get());
  auto fn = Make<WeightedSumFunction, IRasterFunction>();
  ASSERT_EQ(fn->BindArguments(args.get()), S_OK);
  rstPixelType type = PT_UNKNOWN;
  fn->get_PixelType(&type);
  // Weights of 0.5 and -2 give fractions and negative sums: (1, 0) holds 1 in both rasters, so 0.5
  // - 2 = -1.5. The sums are multiples of 0.5 and exact as floats, so == with the tool's file
  // holds.
  EXPECT_EQ(type, PT_FLOAT);
  EXPECT_EQ(ReadAll(fn.get(), 10, 4), expected);
  args->put_Weights(Doubles({0.5}).get());
  EXPECT_EQ(fn->BindArguments(args.get()), E_INVALIDARG) << "fewer weights than rasters";
}

TEST_F(WeightedFunctionsTest, TheGridSnapsToWholeCellsFromTheUpperLeft) {
  // Like Raster, but with its own size, cell and top edge. Every cell is 1 and no NoData is
  // declared, so NoData in the sum comes from lack of coverage.
  auto make = [&](const std::string& name, int w, int h, double cell, double top) {
    std::string path = (dir_ / name).string();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), w, h, 1, GDT_Int16, nullptr);
    double gt[6] = {0, cell, 0, top, 0, -cell};
    ds->SetGeoTransform(gt);
    std::vector<int16_t> v(static_cast<size_t>(w * h), 1);
    EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, w, h, v.data(), w, h, GDT_Int16, 0, 0), CE_None);
    GDALClose(ds);
    return path;
  };
  // The first raster spans (0, 0, 10.4, 10.6); the cell size is the larger one, 1.
  auto fine = make("fine.tif", 52, 53, 0.2, 10.6);
  auto coarse = make("coarse.tif", 1, 1, 1.0, 10.6);
  auto args = Make<WeightedSumFunctionArguments, IWeightedSumFunctionArguments>();
  args->put_Rasters(Rasters({fine, coarse}).get());
  args->put_Fields(Strings({L"VALUE", L"VALUE"}).get());
  args->put_Weights(Doubles({1, 1}).get());
  args->put_ExtentType(0);
  args->put_CellsizeType(2);
  auto fn = Make<WeightedSumFunction, IRasterFunction>();
  ASSERT_EQ(fn->BindArguments(args.get()), S_OK);
  ComPtr<IUnknown> info;
  ASSERT_EQ(fn->get_RasterInfo(info.put()), S_OK);
  auto props = info.As<IRasterProps>();
  LONG w = 0, h = 0;
  props->get_Width(&w);
  props->get_Height(&h);
  // 10.4 / 1 and 10.6 / 1 are rounded to the nearest whole number: 10 columns and 11 rows.
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 11);
  ComPtr<IEnvelope> e;
  props->get_Extent(e.put());
  auto box = quor::data::BoxOf(e.get());
  EXPECT_DOUBLE_EQ(box.xmin, 0);
  // The top edge is fixed and the rows are counted down from it: 10.6 - 11 = -0.4, below the fine
  // raster's lower edge at 0. On the right the grid ends at 10, short of 10.4.
  EXPECT_NEAR(box.ymin, -0.4, 1e-12);
  EXPECT_DOUBLE_EQ(box.xmax, 10);
  EXPECT_DOUBLE_EQ(box.ymax, 10.6);
  auto cells = ReadAll(fn.get(), 4, 4);
  ASSERT_EQ(cells.size(), 110u);
  // 1 * 1 + 1 * 1 from the two rasters. coarse covers just this first cell; the last of the 110,
  // column 9 of row 10, gets no value from it, and a cell lacking one input is NoData.
  EXPECT_EQ(cells[0], std::optional<double>(2)) << "both inputs at the upper-left cell";
  EXPECT_EQ(cells[109], std::nullopt) << "below the inputs";
}

}  // namespace
