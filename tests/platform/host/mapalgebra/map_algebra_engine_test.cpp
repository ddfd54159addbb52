// The map-algebra engine: its statement grammar, cell results against tiny
// rasters written here, bindings, outputs, temporaries and usage texts.
#include "platform/basalt/create.h"
#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/mapalgebra/evaluate.h"
#include "platform/host/mapalgebra/map_algebra.h"
#include "platform/host/mapalgebra/statement.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>

namespace {

namespace fs = std::filesystem;
using quor::ComPtr;
constexpr double ND = -9999.0;  // NoData in the tables below

// Accepts any name as a function, so the grammar tests can call whatever they like. The rejection
// test passes IsEngineFunction instead, because there an unknown name has to fail.
bool AllFunctions(std::wstring_view) { return true; }

TEST(MapAlgebraStatements, ParseOperatorsAtTheirLevelsLeftToRight) {
  using quor::mapalgebra::Node;
  using quor::mapalgebra::NodeKind;
  // Writes a tree in prefix form, so precedence and associativity show up as nesting in a plain
  // string. It is a std::function rather than an auto lambda because the body calls itself by
  // name.
  std::function<std::wstring(const Node&)> shape = [&](const Node& n) -> std::wstring {
    switch (n.kind) {
      case NodeKind::Binary: return n.op + L"(" + shape(*n.args[0]) + L"," + shape(*n.args[1]) + L")";
      case NodeKind::Unary: return n.op + shape(*n.args[0]);
      // The first argument is the value being tested and the rest are the list items, which is why
      // the loop starts at 1.
      case NodeKind::InList: {
        std::wstring s = L"IN(" + shape(*n.args[0]);
        for (size_t i = 1; i < n.args.size(); ++i) s += L"," + shape(*n.args[i]);
        return s + L")";
      }
      case NodeKind::Call: {
        std::wstring s = n.text + L"(";
        for (size_t i = 0; i < n.args.size(); ++i) s += (i ? L"," : L"") + shape(*n.args[i]);
        return s + L")";
      }
      // The node's text is already unescaped. A doubled quote in the source comes out here as a
      // single one, as in the \"\"x\"\" case below.
      case NodeKind::Path: return L"\"" + n.text + L"\"";
      default: return n.text;
    }
  };
  // Each pair is a source text and the tree it must give. 10 - 4 - 3 has to group as (10 - 4) - 3
  // = 3, since grouping from the right would give 9. Function names, constants and $$ variables
  // come back in upper case, while plain names such as a keep their case. Numbers keep their
  // spelling, so 0.256000 is not shortened.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"[o] = 10 - 4 - 3", L"-(-(10,4),3)"},
      {L"[o] = a + b * c", L"+(a,*(b,c))"},
      {L"[o] = a OR b AND c", L"OR(a,AND(b,c))"},
      {L"[o] = a & b > 1", L"&(a,>(b,1))"},
      {L"[o] = a CAND b OVER c", L"OVER(CAND(a,b),c)"},
      {L"[o] = - a * b", L"*(-a,b)"},
      {L"[o] = ^ a == 0", L"==(^a,0)"},
      {L"[o] = a in {1, 2.5, b}", L"IN(a,1,2.5,b)"},
      {L"[o] = Con (a > 1 , 0.10000000000000001, -1e-05)", L"CON(>(a,1),0.10000000000000001,-1e-05)"},
      {L"[o] = \"/d/my \"\"x\"\" + [1].tif\" * 2", L"*(\"/d/my \"x\" + [1].tif\",2)"},
      {L"[o] = $$colmap * 0.256000 + 0.000000", L"+(*($$COLMAP,0.256000),0.000000)"},
      {L"o = pi", L"PI"},
  };
  for (const auto& [text, expected] : cases) {
    auto statements = quor::mapalgebra::ParseStatements(text, &AllFunctions);
    ASSERT_EQ(statements.size(), 1u) << text;
    EXPECT_EQ(shape(*statements[0].expression), expected) << text;
  }
  // A newline or a semicolon ends a statement, but a newline inside open parentheses does not. The
  // four pieces of text here are therefore three statements. The target is stored without its
  // brackets.
  auto several = quor::mapalgebra::ParseStatements(L"[a] = 1\n[b] = ([a] +\n 2); [c] = 3", &AllFunctions);
  ASSERT_EQ(several.size(), 3u);
  EXPECT_EQ(several[1].target, L"b");
}

// Positions are zero-based offsets into the whole text. Where something is missing, the error
// points at the place it was expected: "[o] = 1 +" is nine characters long and reports 9. An
// unclosed quote or bracket is reported at its opening character, 6 in these cases.
TEST(MapAlgebraStatements, RejectsBadTextWithItsPosition) {
  struct Case {
    const wchar_t* text;
    int32_t position;
    // Grammar errors carry code 0. A call to a function the engine does not have carries 10392,
    // the same code the message sink receives in the last test.
    int32_t code;
  };
  const Case cases[] = {
      {L"[o] = 1 +", 9, 0},        {L"[o] = (1", 8, 0},      {L"[o] 1", 4, 0},
      {L"= 1", 0, 0},              {L"[o] = \"abc", 6, 0},   {L"[o] = [a", 6, 0},
      {L"[o] = a IN 1", 11, 0},    {L"[o] = 1 2", 8, 0},     {L"[o] = $$FOO", 6, 0},
      {L"[o] = FocalMean(a)", 6, 10392}, {L"[o] = 3x", 6, 0}, {L"[o] = a @ b", 8, 0},
  };
  auto known = [](std::wstring_view n) { return quor::mapalgebra::IsEngineFunction(n); };
  for (const Case& c : cases) {
    try {
      // The unary plus turns the captureless lambda into a plain function pointer. The next line
      // is reached only if nothing was thrown, and an exception of another type leaves the loop
      // and fails the test.
      quor::mapalgebra::ParseStatements(c.text, +known);
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const quor::mapalgebra::StatementError& e) {
      EXPECT_EQ(e.position(), c.position) << c.text;
      EXPECT_EQ(e.code(), c.code) << c.text;
    }
  }
}

std::wstring Repeated(const std::wstring& piece, int n) {
  std::wstring s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Nesting of exactly kMaxExpressionNesting levels must parse and one level more must not. The
// depth of 100000 checks that the limit stops the parser early, before recursion could use up the
// stack.
TEST(MapAlgebraStatements, NestingHasALimitThatTheErrorNames) {
  const int limit = quor::mapalgebra::kMaxExpressionNesting;
  struct Case {
    std::wstring open, operand, close;
  };
  // Each kind is one way to go a level deeper: parentheses, the two prefix operators, a function's
  // first argument and a function's later argument. The prefix operators have nothing to close.
  const Case kinds[] = {
      {L"(", L"1", L")"},
      {L"-", L"1", L""},
      {L"^ ", L"1", L""},
      {L"ABS(", L"1", L")"},
      {L"CON(1, ", L"2", L")"},
  };
  for (const Case& k : kinds) {
    const std::wstring at = L"[o] = " + Repeated(k.open, limit) + k.operand + Repeated(k.close, limit);
    EXPECT_NO_THROW(quor::mapalgebra::ParseStatements(at, &AllFunctions)) << k.open;
    for (int n : {limit + 1, 100000}) {
      const std::wstring deep = L"[o] = " + Repeated(k.open, n) + k.operand + Repeated(k.close, n);
      try {
        quor::mapalgebra::ParseStatements(deep, &AllFunctions);
        ADD_FAILURE() << "parsed " << n << " of " << quor::ToUtf8Lossy(k.open);
      } catch (const quor::mapalgebra::StatementError& e) {
        EXPECT_EQ(e.code(), 0);
        // The number is spelled out in the expected text while the limit is read from the
        // constant. Changing kMaxExpressionNesting means changing this text too, and the similar
        // one in the messages test.
        EXPECT_NE(e.message().find(L"more than 200 levels"), std::wstring::npos) << quor::ToUtf8Lossy(e.message());
      }
    }
  }
  // IN lists nest through their items.
  std::wstring in = L"1";
  // The loop includes i == limit, so it wraps the operand limit + 1 times, one level over what is
  // allowed.
  for (int i = 0; i <= limit; ++i) in = L"1 IN {" + in + L"}";
  EXPECT_THROW(quor::mapalgebra::ParseStatements(L"[o] = " + in, &AllFunctions), quor::mapalgebra::StatementError);
}

TEST(MapAlgebraStatements, ALongRunOfOperatorsIsNoNesting) {
  std::wstring sum = L"[o] = 1";
  // Adds 29999 operators, with plus for odd i and minus for even i. Each one makes the left side
  // of the tree a level deeper, far past the nesting limit, yet the text has to parse because
  // nothing in it is nested.
  for (int i = 1; i < 30000; ++i) sum += (i % 2 ? L" + 1" : L" - 1");
  auto parsed = quor::mapalgebra::ParseStatements(sum, &AllFunctions);
  ASSERT_EQ(parsed.size(), 1u);
  // Left to right: ((1 + 1) - 1) + ...; the innermost node holds the first two terms.
  const quor::mapalgebra::Node* n = parsed[0].expression.get();
  // Walks down the left operands and counts the binary nodes passed, one for each operator. The
  // tree is also destroyed when the test ends, so freeing a chain this deep is exercised as well.
  int depth = 0;
  while (n->kind == quor::mapalgebra::NodeKind::Binary) n = n->args[0].get(), ++depth;
  EXPECT_EQ(depth, 29999);
  EXPECT_EQ(n->text, L"1");
}

TEST(MapAlgebraStatements, EveryFunctionHasAUsageTextThePreprocessorReads) {
  for (const std::wstring& name : quor::mapalgebra::EngineFunctionNames()) {
    std::wstring usage;
    // An assertion rather than an expectation: the checks below index into the text, which a
    // failed lookup could leave empty.
    ASSERT_TRUE(quor::mapalgebra::FunctionUsage(name, &usage)) << name;
    // "(c) NAME(roles)": one code character in the first parentheses.
    ASSERT_GE(usage.size(), 6u) << name;
    EXPECT_EQ(usage[0], L'(') << name;
    EXPECT_EQ(usage[2], L')') << name;
    EXPECT_NE(std::wstring(L"FI*").find(usage[1]), std::wstring::npos) << name;
    // The leading space and the opening parenthesis make this match the whole name. Looking for
    // MIN alone would also be satisfied by MIN_DATA.
    EXPECT_NE(usage.find(L" " + name + L"("), std::wstring::npos) << name;
  }
  std::wstring usage;
  // Lookup ignores case. The FocalMean line shows that a name the engine lacks returns false.
  EXPECT_TRUE(quor::mapalgebra::FunctionUsage(L"con", &usage));
  EXPECT_FALSE(quor::mapalgebra::FunctionUsage(L"FocalMean", &usage));
}

// Runs the engine from end to end on real files. A test writes small rasters with Make, turns them
// into statement operands with Bind, calls Statement and then Run, and reads the result file back
// through ResultPath and Read. GoogleTest builds a new fixture for each test, so file names need
// to be unique only within one test.
class MapAlgebraEngine : public ::testing::Test {
 protected:
  // Both registrations must come before any test body: Make looks up the GTiff driver by name, and
  // NewEngine creates the engine by class id. A failed assertion here makes GoogleTest skip the
  // body.
  void SetUp() override {
    GDALAllRegister();
    quor::mapalgebra::RegisterMapAlgebraClasses();
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }

  // Writes a one-band GeoTIFF and returns its path. The cells are listed row by row from the top
  // and must number cols times rows. x0 and y0 are the top left corner, and with the defaults two
  // rasters share a grid and line up cell for cell. An ND entry is stored as -9999, which counts
  // as NoData because the band declares that value.
  std::string Make(const std::string& name, GDALDataType type, const std::vector<double>& cells,
                   std::optional<double> noData = ND, int cols = 3, int rows = 2, double x0 = 100,
                   double y0 = 200) {
    std::string path = (dir_ / name).string();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), cols, rows, 1, type,
                                                                               nullptr);
    // North-up with cells of 10 units: the default 3 by 2 raster covers x from 100 to 130 and y
    // from 180 to 200. The row step is negative because rows run downwards from y0.
    double gt[6] = {x0, 10, 0, y0, 0, -10};
    ds->SetGeoTransform(gt);
    GDALRasterBand* b = ds->GetRasterBand(1);
    if (noData) b->SetNoDataValue(*noData);
    // RasterIO takes a non-const buffer even for writing, hence the copy. GDAL converts the
    // doubles to the band's type.
    std::vector<double> v = cells;
    EXPECT_EQ(b->RasterIO(GF_Write, 0, 0, cols, rows, v.data(), cols, rows, GDT_Float64, 0, 0), CE_None);
    // Closing flushes the file, so it must happen before the engine or Read opens the path.
    GDALClose(ds);
    return path;
  }

  static ComPtr<IMapAlgebraOp> NewEngine(REFCLSID clsid = CLSID_MapAlgebraOp) {
    ComPtr<IUnknown> unk;
    EXPECT_EQ(BsCreateInstance(clsid, nullptr, 0x17, uuidof<IUnknown>(), unk.put_void()), S_OK);
    EXPECT_EQ(OleRun(unk.get()), S_OK);
    ComPtr<IMapAlgebraOp> op;
    EXPECT_EQ(unk->QueryInterface(uuidof<IMapAlgebraOp>(), op.put_void()), S_OK);
    return op;
  }

  // Binds the file as an input and returns the name that stands for it in a statement. The dataset
  // pointer held here is released on return, so afterwards the tests work with the name alone.
  static std::wstring Bind(IMapAlgebraOp* op, const std::string& path) {
    ComPtr<IRasterDataset> ds;
    EXPECT_EQ(quor::data::OpenRasterDataset(path, false, ds.put()), S_OK);
    ComPtr<IMapAlgebraBinding> bind;
    op->QueryInterface(uuidof<IMapAlgebraBinding>(), bind.put_void());
    BString ref;
    EXPECT_EQ(bind->BindInput(ds.get(), ref.put()), S_OK);
    return std::wstring(ref.c_str());
  }

  // A file that cannot be opened leaves the type unknown and the cells empty, so the caller's
  // comparison fails instead of crashing.
  struct Cells {
    GDALDataType type = GDT_Unknown;
    std::vector<double> v;  // ND where NoData
  };
  static Cells Read(const std::string& path) {
    Cells c;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds) return c;
    GDALRasterBand* b = ds->GetRasterBand(1);
    c.type = b->GetRasterDataType();
    int has = 0;
    double nd = b->GetNoDataValue(&has);
    const int n = ds->GetRasterXSize() * ds->GetRasterYSize();
    c.v.resize(static_cast<size_t>(n));
    EXPECT_EQ(b->RasterIO(GF_Read, 0, 0, ds->GetRasterXSize(), ds->GetRasterYSize(), c.v.data(),
                          ds->GetRasterXSize(), ds->GetRasterYSize(), GDT_Float64, 0, 0),
              CE_None);
    // Whatever NoData value the result declares is mapped to ND, so the expected tables do not
    // depend on the engine's choice. A computed value of exactly -9999 could not be told apart
    // from NoData.
    for (double& x : c.v)
      if (has && x == nd) x = ND;
    GDALClose(ds);
    return c;
  }
  static std::string ResultPath(IMapAlgebraOp* op, const wchar_t* name) {
    ComPtr<IUnknown> r;
    // Result returns S_FALSE when the name has no result, and SUCCEEDED would let that pass. The
    // empty path returned then makes Read give empty cells.
    if (op->Result(BString(name), r.put()) != S_OK || !r) return {};
    return quor::data::PathOf(r.get());
  }

  gpzu::test::ScratchFolder scratch_{"mapalgebra-test"};
  fs::path dir_;
};

TEST_F(MapAlgebraEngine, ComputesCellsWithNoDataAndTypes) {
  // a: integers with one NoData cell; b: floats.
  const std::string a = Make("a.tif", GDT_Int16, {1, 2, ND, 4, 0, 7});
  // b has the value 3 exactly where a is NoData. That third cell shows whether an operation passes
  // NoData on, as %A + %B does, or looks past it, as MIN_DATA does.
  const std::string b = Make("b.tif", GDT_Float32, {0.5, 2, 3, -1, 0, 2});
  struct Case {
    const wchar_t* expression;  // %A and %B stand for the bound references
    // The type is part of the contract: comparisons give bytes, integer arithmetic on the Int16
    // input gives Int32, and one real operand makes the result Float32.
    GDALDataType type;
    std::vector<double> cells;
  };
  // Integer division drops the fraction, so 7 / 2 is 3 while 7 / 2.0 is 3.5, and a zero divisor
  // gives NoData. && works on bits: 7 && 6 is 6. OVER takes the right side where the left is 0,
  // and DIFF gives 0 where both sides are equal and the left value elsewhere. CON without a false
  // value yields NoData where the condition fails. CAND returns class numbers, not values: 4
  // becomes 3 and 7 becomes 4. FLOORDIV(-2, 3) is -1, leaving FLOORMOD 1.
  const Case cases[] = {
      {L"%A + %B", GDT_Float32, {1.5, 4, ND, 3, 0, 9}},
      {L"%A * 2 - 1", GDT_Int32, {1, 3, ND, 7, -1, 13}},
      {L"10 - %A - 3", GDT_Int32, {6, 5, ND, 3, 7, 0}},
      {L"%A / 2", GDT_Int32, {0, 1, ND, 2, 0, 3}},
      {L"%A / 2.0", GDT_Float32, {0.5, 1, ND, 2, 0, 3.5}},
      {L"%A / 0", GDT_Int32, {ND, ND, ND, ND, ND, ND}},
      {L"%A MOD 3", GDT_Int32, {1, 2, ND, 1, 0, 1}},
      {L"%A > 1", GDT_Byte, {0, 1, ND, 1, 0, 1}},
      {L"%A >= 2 AND %B > 1", GDT_Byte, {0, 1, ND, 0, 0, 1}},
      {L"^ %A", GDT_Byte, {0, 0, ND, 0, 1, 0}},
      {L"- %A", GDT_Int32, {-1, -2, ND, -4, 0, -7}},
      {L"%A && 6", GDT_Int32, {0, 2, ND, 4, 0, 6}},
      {L"%A << 1", GDT_Int32, {2, 4, ND, 8, 0, 14}},
      {L"%A OVER 9", GDT_Int32, {1, 2, ND, 4, 9, 7}},
      {L"%A DIFF 2", GDT_Int32, {1, 0, ND, 4, 0, 7}},
      {L"%A IN {1, 4, 7}", GDT_Byte, {1, 0, ND, 1, 0, 1}},
      {L"%A IN {4}", GDT_Byte, {0, 0, ND, 1, 0, 0}},
      {L"CON(%A > 1, %A, 0)", GDT_Int32, {0, 2, ND, 4, 0, 7}},
      {L"CON(%A > 1, 100)", GDT_Int32, {ND, 100, ND, 100, ND, 100}},
      {L"CON(%A == 1, 10, %A == 2, 20, 30)", GDT_Int32, {10, 20, ND, 30, 30, 30}},
      {L"SETNULL(%A > 3, %B)", GDT_Float32, {0.5, 2, ND, ND, 0, ND}},
      {L"ISNULL(%A)", GDT_Byte, {0, 0, 1, 0, 0, 0}},
      {L"ABS(%B - 1)", GDT_Float32, {0.5, 1, 2, 2, 1, 1}},
      {L"SQRT(%A)", GDT_Float32, {1, std::sqrt(2.0), ND, 2, 0, std::sqrt(7.0)}},
      {L"LN(%A)", GDT_Float32, {0, std::log(2.0), ND, std::log(4.0), ND, std::log(7.0)}},
      {L"POW(%A, 2)", GDT_Float32, {1, 4, ND, 16, 0, 49}},
      {L"SQR(%A)", GDT_Int32, {1, 4, ND, 16, 0, 49}},
      {L"INT(%B * 3)", GDT_Int32, {1, 6, 9, -3, 0, 6}},
      {L"FLOAT(%A) / 4", GDT_Float32, {0.25, 0.5, ND, 1, 0, 1.75}},
      {L"MIN(%A, %B)", GDT_Float32, {0.5, 2, ND, -1, 0, 2}},
      {L"MAX(%A, %B, 3)", GDT_Float32, {3, 3, ND, 4, 3, 7}},
      {L"MEAN(%A, %B)", GDT_Float32, {0.75, 2, ND, 1.5, 0, 4.5}},
      {L"PICK(2, %A, %B)", GDT_Float32, {0.5, 2, 3, -1, 0, 2}},
      {L"EXP(0 * %A)", GDT_Float32, {1, 1, ND, 1, 1, 1}},
      {L"%A CAND %A", GDT_Int32, {1, 2, ND, 3, 0, 4}},
      // Floored division: the remainder takes the divisor's sign.
      {L"FLOORMOD(%A - 4, 3)", GDT_Int32, {0, 1, ND, 0, 2, 0}},
      {L"FLOORMOD(%A, -3)", GDT_Int32, {-2, -1, ND, -2, 0, -2}},
      {L"FLOORDIV(%A - 4, 3)", GDT_Int32, {-1, -1, ND, 0, -2, 1}},
      {L"FLOORDIV(%B, 0.5)", GDT_Float32, {1, 4, 6, -2, 0, 4}},
      {L"FLOORMOD(%B, -0.75)", GDT_Float32, {-0.25, -0.25, 0, -0.25, 0, -0.25}},
      {L"FLOORDIV(%A, 0)", GDT_Int32, {ND, ND, ND, ND, ND, ND}},
      {L"FLOORMOD(%B, 0)", GDT_Float32, {ND, ND, ND, ND, ND, ND}},
      // The cell statistics that leave NoData out: NoData only where every input is.
      {L"MIN_DATA(%A, %B)", GDT_Float32, {0.5, 2, 3, -1, 0, 2}},
      {L"MAX_DATA(%A, %A)", GDT_Int32, {1, 2, ND, 4, 0, 7}},
      {L"MEAN_DATA(%A, %B, 1)", GDT_Float32, {2.5 / 3, 5.0 / 3, 2, 4.0 / 3, 1.0 / 3, 10.0 / 3}},
      {L"SUM_DATA(%A, %B)", GDT_Float32, {1.5, 4, 3, 3, 0, 9}},
      {L"RANGE_DATA(%A, %B)", GDT_Float32, {0.5, 0, 0, 5, 0, 5}},
      {L"VARIETY_DATA(%A, %B)", GDT_Int32, {2, 1, 1, 2, 1, 2}},
      {L"MEDIAN_DATA(%A, %B, 2)", GDT_Float32, {1, 2, 2.5, 2, 0, 2}},
      // Constants on the left of operators that do not commute, and of two constants.
      {L"12 / %B", GDT_Float32, {24, 6, 4, -12, ND, 6}},
      {L"7 MOD %A", GDT_Int32, {0, 1, ND, 3, ND, 0}},
      {L"3 > %A", GDT_Byte, {1, 1, ND, 0, 1, 0}},
      {L"1 - %B / 2", GDT_Float32, {0.75, 0, -0.5, 1.5, 1, 0}},
      {L"%A + (2 - 5)", GDT_Int32, {-2, -1, ND, 1, -3, 4}},
  };
  for (const Case& c : cases) {
    // A new engine for each case keeps an earlier [r] from standing in for a result that was not
    // produced.
    ComPtr<IMapAlgebraOp> op = NewEngine();
    std::wstring ra = Bind(op.get(), a), rb = Bind(op.get(), b);
    std::wstring e = c.expression;
    // Each pass replaces one placeholder and searches again from the start. It ends because a
    // bound reference does not itself contain the placeholder.
    for (size_t at; (at = e.find(L"%A")) != std::wstring::npos;) e.replace(at, 2, ra);
    for (size_t at; (at = e.find(L"%B")) != std::wstring::npos;) e.replace(at, 2, rb);
    ASSERT_EQ(op->Statement(BString((L"[r] = " + e).c_str())), S_OK) << e;
    ASSERT_EQ(op->Run(), S_OK) << e;
    Cells got = Read(ResultPath(op.get(), L"[r]"));
    EXPECT_EQ(got.type, c.type) << std::wstring(c.expression);
    ASSERT_EQ(got.v.size(), c.cells.size()) << std::wstring(c.expression);
    for (size_t i = 0; i < got.v.size(); ++i)
      EXPECT_NEAR(got.v[i], c.cells[i], 1e-6) << std::wstring(c.expression) << " cell " << i;
  }
}

TEST_F(MapAlgebraEngine, QuotedPathsAndEarlierResultsInOneText) {
  // The name contains a space, an operator, brackets and quotes, each of which would mean
  // something to the parser outside a quoted path.
  const std::string odd = Make("my data+[1] \"x\".tif", GDT_Int32, {1, 2, 3, 4, 5, 6});
  ComPtr<IMapAlgebraOp> op = NewEngine(CLSID_MapAlgebraOp2);
  std::wstring quoted = L"\"";
  for (char ch : odd) {
    // Inside a quoted path a quote is written twice.
    if (ch == '"') quoted += L'"';
    quoted += static_cast<wchar_t>(ch);
  }
  quoted += L"\"";
  // Names ignore case, so [T] replaces [t] after [u] has used the older value. The first cell goes
  // 1 * 2 = 2, then 2 + 1 = 3 for [u], then 3 * 10 = 30, which is what t holds at the end.
  ASSERT_EQ(op->Statement(BString((L"[t] = " + quoted + L" * 2\n[u] = [t] + 1; [T] = [u] * 10").c_str())), S_OK);
  ASSERT_EQ(op->Run(), S_OK);
  EXPECT_EQ(Read(ResultPath(op.get(), L"t")).v, (std::vector<double>{30, 50, 70, 90, 110, 130}));
  EXPECT_EQ(Read(ResultPath(op.get(), L"[u]")).v, (std::vector<double>{3, 5, 7, 9, 11, 13}));
}

TEST_F(MapAlgebraEngine, WritesOutputsAndDeletesOnlyItsOwnRasters) {
  const std::string a = Make("a.tif", GDT_Int32, {1, 2, 3, 4, 5, 6});
  const std::string outPath = (dir_ / "out.tif").string();
  ComPtr<IMapAlgebraOp> op = NewEngine();
  ComPtr<IMapAlgebraBinding> bind;
  ASSERT_EQ(op->QueryInterface(uuidof<IMapAlgebraBinding>(), bind.put_void()), S_OK);
  const std::wstring ra = Bind(op.get(), a);
  BString outRef;
  // Gives a name to use as a statement's target so that the result is written to this path.
  // DatasetName is the way back from the name to the path.
  ASSERT_EQ(bind->OutputReference(BString(quor::FromUtf8Lossy(outPath).c_str()), outRef.put()), S_OK);
  BString back;
  ASSERT_EQ(bind->DatasetName(outRef, back.put()), S_OK);
  EXPECT_EQ(quor::ToUtf8Lossy(back.c_str()), outPath);
  // Three targets with different owners: a file the caller asked for, a temporary of the engine,
  // and the name of an input. The third statement uses the input's old value on its right side.
  ASSERT_EQ(op->Statement(BString((std::wstring(outRef.c_str()) + L" = " + ra + L" + 1\n[tmp] = " + ra +
                                   L" * 3\n" + ra + L" = " + ra + L" * 100")
                                      .c_str())),
            S_OK);
  ASSERT_EQ(op->Run(), S_OK);
  EXPECT_EQ(Read(outPath).v, (std::vector<double>{2, 3, 4, 5, 6, 7}));
  const std::string tmp = ResultPath(op.get(), L"[tmp]");
  ASSERT_TRUE(fs::exists(tmp));
  // Writing to an input's name rebinds the name; the input file is untouched.
  EXPECT_EQ(Read(a).v, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  // Both temporary paths are fetched while their names are still bound, because the files are
  // checked for after the engine has let go of them.
  const std::string rebound = ResultPath(op.get(), ra.c_str());
  EXPECT_NE(rebound, a);
  // A quoted path as the target writes the result there.
  const std::string named = (dir_ / "named out.tif").string();
  ASSERT_EQ(op->Statement(BString((L"\"" + quor::FromUtf8Lossy(named) + L"\" = " + ra + L" - 1").c_str())), S_OK);
  // The second run executes just the new statement. The first cell is 1 * 100 - 1 = 99; running
  // the earlier text again would multiply the rebound raster once more and give 9999.
  ASSERT_EQ(op->Run(), S_OK);
  // The input's name now stands for the rebound result.
  EXPECT_EQ(Read(named).v, (std::vector<double>{99, 199, 299, 399, 499, 599}));
  // Forgetting a temporary deletes its file at once, while forgetting a requested output drops the
  // name and leaves the file.
  EXPECT_EQ(op->Forget(BString(L"[tmp]")), S_OK);
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(op->Forget(BString(outRef)), S_OK);
  EXPECT_TRUE(fs::exists(outPath));
  // Both pointers refer to the same engine object, so both must be released before it is
  // destroyed. The rebound raster, which was never forgotten, goes with it.
  op = nullptr;
  bind = nullptr;
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(outPath));
  EXPECT_FALSE(fs::exists(rebound));
}

// No statement here names a raster, so the grid comes from the environment alone: cells of size 1
// over a box 4 wide and 1 high make one row of four columns.
TEST_F(MapAlgebraEngine, SystemVariablesOnTheEnvironmentGrid) {
  ComPtr<IMapAlgebraOp> op = NewEngine(CLSID_MapAlgebraOp2);
  ComPtr<IRasterAnalysisEnvironment> env;
  ASSERT_EQ(op->QueryInterface(uuidof<IRasterAnalysisEnvironment>(), env.put_void()), S_OK);
  VARIANT cell;
  VariantInit(&cell);
  cell.vt = VT_R8;
  cell.dblVal = 1.0;
  ASSERT_EQ(env->SetCellSize(3, &cell), S_OK);
  ComPtr<IEnvelope> box;
  quor::data::Box b;
  b.xmin = 0, b.ymin = 0, b.xmax = 4, b.ymax = 1, b.empty = false;
  ASSERT_EQ(quor::data::CreateEnvelope(b, nullptr, box.put()), S_OK);
  VARIANT extent, none;
  VariantInit(&extent);
  VariantInit(&none);
  extent.vt = VT_UNKNOWN;
  // The variant borrows the pointer without adding a reference. box must outlive the call, and the
  // variant must not be cleared, since that would release a reference it does not own.
  extent.punkVal = box.get();
  ASSERT_EQ(env->SetExtent(3, &extent, &none), S_OK);
  ASSERT_EQ(op->Statement(BString(L"[inRange] = $$COLMAP * 0.256000 + 10.000000\n[n] = $$NCOLS + $$ROWMAP\n"
                                  L"[x] = $$XMAP")),
            S_OK);
  ASSERT_EQ(op->Run(), S_OK);
  Cells r = Read(ResultPath(op.get(), L"[inRange]"));
  EXPECT_EQ(r.type, GDT_Float32);
  ASSERT_EQ(r.v.size(), 4u);
  // The raster holds 32-bit floats, so the expected value is rounded the same way. Columns count
  // from 0, which puts the last cell at 3 * 0.256 + 10 = 10.768.
  for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(r.v[static_cast<size_t>(c)], static_cast<float>(c * 0.256 + 10.0));
  // Four columns plus row 0 gives 4 in each cell. $$XMAP below gives cell centres, so it starts at
  // 0.5 and not at the edge.
  EXPECT_EQ(Read(ResultPath(op.get(), L"[n]")).v, (std::vector<double>{4, 4, 4, 4}));
  EXPECT_EQ(Read(ResultPath(op.get(), L"[x]")).v, (std::vector<double>{0.5, 1.5, 2.5, 3.5}));
}

TEST_F(MapAlgebraEngine, BindsOneBandOfAMultibandDatasetAsThatBand) {
  const std::string path = (dir_ / "three.tif").string();
  {
    GDALDataset* ds =
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), 3, 2, 3, GDT_Int16, nullptr);
    double gt[6] = {100, 10, 0, 200, 0, -10};
    ds->SetGeoTransform(gt);
    // GDAL numbers bands from 1 while the collection's Item counts from 0, hence the k + 1 in the
    // expected values. Band 2 holds 2 followed by five 20s.
    for (int b = 1; b <= 3; ++b) {
      std::vector<double> v(6, b * 10.0);
      v[0] = b;  // tells the bands apart in the first cell too
      ASSERT_EQ(ds->GetRasterBand(b)->RasterIO(GF_Write, 0, 0, 3, 2, v.data(), 3, 2, GDT_Float64, 0, 0), CE_None);
    }
    GDALClose(ds);
  }
  ComPtr<IRasterDataset> ds;
  ASSERT_EQ(quor::data::OpenRasterDataset(path, false, ds.put()), S_OK);
  ComPtr<IRasterBandCollection> bands;
  ASSERT_EQ(ds->QueryInterface(uuidof<IRasterBandCollection>(), bands.put_void()), S_OK);
  ComPtr<IMapAlgebraOp> op = NewEngine();
  ComPtr<IMapAlgebraBinding> bind;
  op->QueryInterface(uuidof<IMapAlgebraBinding>(), bind.put_void());
  for (LONG k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ComPtr<IRasterBand> band;
    ASSERT_EQ(bands->Item(k, band.put()), S_OK);
    // The band itself, and a raster made of it alone.
    ComPtr<IRasterDataset> asDataset;
    ASSERT_EQ(band->QueryInterface(uuidof<IRasterDataset>(), asDataset.put_void()), S_OK);
    ComPtr<IRaster> raster;
    ASSERT_EQ(asDataset->CreateDefaultRaster(raster.put()), S_OK);
    // Both forms must lead to the selected band. If binding fell back to the dataset's first band,
    // k = 0 would still pass and the other two would not.
    for (IUnknown* input : {static_cast<IUnknown*>(band.get()), static_cast<IUnknown*>(raster.get())}) {
      BString ref;
      ASSERT_EQ(bind->BindInput(input, ref.put()), S_OK);
      ASSERT_EQ(op->Statement(BString((L"[r] = " + std::wstring(ref.c_str()) + L" + 0").c_str())), S_OK);
      ASSERT_EQ(op->Run(), S_OK);
      const double b = static_cast<double>(k + 1);
      EXPECT_EQ(Read(ResultPath(op.get(), L"[r]")).v, (std::vector<double>{b, b * 10, b * 10, b * 10, b * 10, b * 10}));
    }
  }
}

TEST_F(MapAlgebraEngine, RunsLongRunsOfOperatorsInALoop) {
  const std::string a = Make("a.tif", GDT_Int32, {1, 2, 3, 4, 5, 6});
  const std::string b = Make("b.tif", GDT_Int32, {0, 1, 0, 1, 0, ND});
  ComPtr<IMapAlgebraOp> op = NewEngine();
  const std::wstring ra = Bind(op.get(), a);
  const std::wstring rb = Bind(op.get(), b);
  // a + 1 + 1 + ... (30,000 ones) and a run of combinatorial ANDs: the
  // combination of b with itself has one class per value of b.
  std::wstring sum = L"[s] = " + ra;
  // The run is far longer than the nesting limit and must still evaluate. Each cell grows by
  // 30000, so the first goes from 1 to 30001.
  for (int i = 0; i < 30000; ++i) sum += L" + 1";
  std::wstring cand = L"[c] = " + rb;
  for (int i = 0; i < 3; ++i) cand += L" CAND " + rb;
  ASSERT_EQ(op->Statement(BString((sum + L"\n" + cand).c_str())), S_OK);
  ASSERT_EQ(op->Run(), S_OK);
  EXPECT_EQ(Read(ResultPath(op.get(), L"[s]")).v, (std::vector<double>{30001, 30002, 30003, 30004, 30005, 30006}));
  // Class numbers are compared with each other rather than with fixed values. Cells 0, 2 and 4
  // hold 0 in b and must share a class, cells 1 and 3 hold 1 and must share another, and the
  // NoData cell stays NoData.
  const std::vector<double> c = Read(ResultPath(op.get(), L"[c]")).v;
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c[0], c[2]);
  EXPECT_EQ(c[2], c[4]);
  EXPECT_EQ(c[1], c[3]);
  EXPECT_NE(c[0], c[1]);
  EXPECT_EQ(c[5], ND);
}

TEST_F(MapAlgebraEngine, MessagesNameTheDatasetsNotTheEnginesStatement) {
  const std::string a = Make("a.tif", GDT_Int32, {1, 2, 3, 4, 5, 6});
  ComPtr<IMapAlgebraOp> op = NewEngine();
  ComPtr<IMapAlgebraMessages> msg;
  ASSERT_EQ(op->QueryInterface(uuidof<IMapAlgebraMessages>(), msg.put_void()), S_OK);
  const std::wstring ra = Bind(op.get(), a);
  ComPtr<IMapAlgebraBinding> bind;
  ASSERT_EQ(op->QueryInterface(uuidof<IMapAlgebraBinding>(), bind.put_void()), S_OK);
  const std::string outPath = (dir_ / "out.tif").string();
  BString out;
  ASSERT_EQ(bind->OutputReference(BString(quor::FromUtf8Lossy(outPath).c_str()), out.put()), S_OK);
  const std::wstring ro(out.c_str());
  struct Case {
    std::wstring statement;
    std::wstring says;
  };
  const Case cases[] = {
      {ro + L" = CON(" + ra + L" > 2, inf, " + ra + L")", L"map algebra has no infinite or not-a-number value"},
      {ro + L" = " + ra + L" + NaN", L"[NaN] is no number here"},
      {ro + L" = " + ra + L" + nosuchname", L"nothing is bound to [nosuchname]"},
      {ro + L" = SETNULL(" + ra + L")", L"SETNULL cannot take 1 argument"},
      {ro + L" = " + ra + L" + " + Repeated(L"(", 300) + L"1" + Repeated(L")", 300), L"more than 200 levels"},
  };
  for (const Case& c : cases) {
    HRESULT hr = op->Statement(BString(c.statement.c_str()));
    // Some of these statements may be refused while parsing and others only when run. Either way
    // the text must be available from get_LastError.
    if (SUCCEEDED(hr)) hr = op->Run();
    EXPECT_TRUE(FAILED(hr)) << quor::ToUtf8Lossy(c.statement);
    BString last;
    ASSERT_EQ(msg->get_LastError(last.put()), S_OK);
    const std::wstring text(last.c_str());
    EXPECT_NE(text.find(c.says), std::wstring::npos) << quor::ToUtf8Lossy(text);
    // Each statement contains " = " and the bound names, so finding any of these pieces would mean
    // that the engine's internal wording had reached the user.
    for (const wchar_t* internal : {L"out~", L"in~", L" = ", L"position"})
      EXPECT_EQ(text.find(internal), std::wstring::npos) << quor::ToUtf8Lossy(text);
  }
}

TEST_F(MapAlgebraEngine, ReportsUnknownFunctionsAndFailuresToTheSink) {
  const std::string a = Make("a.tif", GDT_Int32, {1, 2, 3, 4, 5, 6});
  // Far from a: no analysis grid holds both.
  const std::string other = Make("other.tif", GDT_Int32, {1, 2, 3, 4}, ND, 2, 2, 1000, 2000);
  ComPtr<IMapAlgebraOp> op = NewEngine();
  ComPtr<IMapAlgebraMessages> msg;
  ASSERT_EQ(op->QueryInterface(uuidof<IMapAlgebraMessages>(), msg.put_void()), S_OK);
  ComPtr<IGPMessages> sink = quor::host::MakeMessages();
  msg->putref_Messages(sink.get());
  const std::wstring ra = Bind(op.get(), a);
  // An unknown function is refused by Statement itself, before any run, and leaves exactly one
  // message in the sink.
  EXPECT_EQ(op->Statement(BString((L"[r] = FocalMean(" + ra + L", 3)").c_str())), E_FAIL);
  auto events = quor::host::ReadMessages(sink.get());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 10392);
  EXPECT_NE(events[0].text.find(L"FocalMean"), std::wstring::npos);
  // Nothing bound, a missing file, rasters that do not meet, a wrong
  // argument count: each fails the run with a message, not a raster.
  const std::wstring bad[] = {L"[r] = [nothing] + 1", L"[r] = \"" + quor::FromUtf8Lossy(a) + L".missing\" + 1",
                              L"[r] = " + ra + L" + \"" + quor::FromUtf8Lossy(other) + L"\"",
                              L"[r] = SETNULL(" + ra + L")", L"[r] = 1 + 2"};
  // The last entry has only constants, and this test sets no extent or cell size that could supply
  // a grid. System variables work in the earlier test because it sets both.
  for (const std::wstring& s : bad) {
    // A new sink for each statement makes the count below mean one message per failure, not a
    // running total.
    ComPtr<IGPMessages> sink2 = quor::host::MakeMessages();
    msg->putref_Messages(sink2.get());
    // These texts are well formed, so Statement accepts them. Bindings, files, grids and argument
    // counts are found wanting only in Run.
    ASSERT_EQ(op->Statement(BString(s.c_str())), S_OK) << s;
    EXPECT_TRUE(FAILED(op->Run())) << s;
    EXPECT_EQ(quor::host::ReadMessages(sink2.get()).size(), 1u) << s;
    ComPtr<IUnknown> r;
    EXPECT_EQ(op->Result(BString(L"[r]"), r.put()), S_FALSE) << s;
  }
  ComPtr<IMapAlgebraUsage> usage;
  ASSERT_EQ(op->QueryInterface(uuidof<IMapAlgebraUsage>(), usage.put_void()), S_OK);
  BString text;
  // The lookup ignores case and the text returned spells the name in capitals. Its first three
  // characters are the parenthesised code that the usage test above checks.
  EXPECT_EQ(usage->Usage(BString(L"Con"), 1, 0, text.put()), S_OK);
  EXPECT_EQ(std::wstring(text.c_str()), L"(*) CON(<condition>, <true_grid>, {false_grid}, ...)");
  EXPECT_EQ(usage->Usage(BString(L"CostPath"), 1, 0, text.put()), E_FAIL);
}

}  // namespace
