// The tool-base helpers for feature inputs, keyword booleans, new tables,
// output datastores, linear units and the random-number generator setting.
#include "tests/platform/toolwright/test_tools.h"

#include "platform/host/data/dataset_names.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/linear_unit.h"
#include "platform/host/gp/random_generator.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace testtools;
namespace fs = std::filesystem;

ComPtr<IGPValue> ValueOf(REFCLSID type, const std::wstring& text) {
  return MakeValue(MakeDataType(type).get(), text.c_str());
}

// Makes a shapefile of points with an ID field and a shape field, and no features. The name goes
// without extension: "flat" becomes flat.shp in the folder. The tests drop the returned class and
// open the file again by its path.
ComPtr<IFeatureClass> MakePoints(const fs::path& folder, const char* name, bool hasZ) {
  ComPtr<IWorkspace> ws;
  EXPECT_EQ(quor::data::OpenFolderWorkspace(folder.string(), ws.put()), S_OK);
  ComPtr<IFieldsEdit> fields;
  quor::data::CreateFields(fields.put());
  ComPtr<IField> f;
  quor::data::CreateField("OBJECTID", quorFieldTypeOID, f.put());
  fields->AddField(f.get());
  // hasZ is recorded on the shape field, which is where HasZs has to find it, as no feature is
  // ever written.
  quor::data::CreateShapeField("SHAPE", quorGeometryPoint, hasZ, nullptr, f.put());
  fields->AddField(f.get());
  ComPtr<IFeatureClass> fc;
  EXPECT_EQ(As<IFeatureWorkspace>(ws.get())->CreateFeatureClass(BString(quor::Utf8ToWide(name)->c_str()),
                                                                fields.get(), nullptr, nullptr, quorFTSimple,
                                                                BString(L"SHAPE"), nullptr, fc.put()),
            S_OK)
      << quor::data::LastErrorMessage();
  return fc;
}

// Reads the domain's contents through its description, which lists the admitted field types as
// numbers.
std::wstring Description(IUnknown* domain) {
  BString t;
  As<IGPDomain>(domain)->get_Description(t.put());
  return std::wstring(t.view());
}

// Length parameters list text fields too (a distance may be written with
// its unit); angle parameters list number fields only. Filling replaces
// what the domain held, so a geometry type added earlier goes.
TEST(FieldDomainImpl, AdmitsNumberFieldsAndTextOnRequest) {
  auto tool = ComPtr<RasterTool>::Attach(new RasterTool);
  // The flag decides on type 4 alone, which is the text field; the number types 0 to 3 are
  // admitted in both cases.
  struct Case {
    VARIANT_BOOL withText;
    const wchar_t* description;
  } cases[] = {
      {VARIANT_TRUE, L"field types 0, 1, 2, 3, 4"},
      {VARIANT_FALSE, L"field types 0, 1, 2, 3"},
  };
  for (const auto& c : cases) {
    ComPtr<IGPFieldDomain> domain;
    ASSERT_EQ(CreateByClass(CLSID_GPFieldDomain, &domain), S_OK);
    // Neither description lists the geometry type, so a fill that only added to the domain would
    // fail here.
    domain->AddType(quorFieldTypeGeometry);
    EXPECT_EQ(tool->SetFieldDomainImpl(domain.get(), c.withText), S_OK);
    EXPECT_EQ(Description(domain.get()), c.description);
  }
  EXPECT_EQ(tool->SetFieldDomainImpl(nullptr, VARIANT_TRUE), E_POINTER);
}

// Point features with and without z values; a raster or a missing path
// names no feature class, and the call fails.
TEST(HasZs, ReadsTheShapeFieldOfTheFeatureClass) {
  gpzu::test::ScratchFolder dir("toolwright-helpers");
  ASSERT_FALSE(dir.path().empty());
  MakePoints(dir.path(), "flat", false);
  MakePoints(dir.path(), "raised", true);
  auto tool = ComPtr<RasterTool>::Attach(new RasterTool);
  struct Case {
    std::wstring path;
    HRESULT hr;
    VARIANT_BOOL z;
  } cases[] = {
      {(dir.path() / "flat.shp").wstring(), S_OK, VARIANT_FALSE},
      {(dir.path() / "raised.shp").wstring(), S_OK, VARIANT_TRUE},
  };
  for (const auto& c : cases) {
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that leaves the output alone
    // cannot pass by luck.
    VARIANT_BOOL z = 7;
    EXPECT_EQ(tool->HasZs(ValueOf(CLSID_DEFeatureClassType, c.path).get(), &z), c.hr) << c.path;
    EXPECT_EQ(z, c.z) << c.path;
  }
  for (const std::wstring& bad : {quor::FromUtf8Lossy(gpzu::test::CopyOfSharedData("jacksboro_dem.tif")),
                                  (dir.path() / "missing.shp").wstring()}) {
    // Starts as true to show that a failing call still resets the answer to false.
    VARIANT_BOOL z = VARIANT_TRUE;
    EXPECT_TRUE(FAILED(tool->HasZs(ValueOf(CLSID_DEFeatureClassType, bad).get(), &z))) << bad;
    EXPECT_EQ(z, VARIANT_FALSE);
  }
  VARIANT_BOOL z;
  // A number or a null value cannot name a dataset and gives E_INVALIDARG, unlike a path that
  // fails to open. With both arguments null the output pointer decides, hence E_POINTER on the
  // last line.
  EXPECT_EQ(tool->HasZs(MakeDoubleValue(1.0).get(), &z), E_INVALIDARG);
  EXPECT_EQ(tool->HasZs(nullptr, &z), E_INVALIDARG);
  EXPECT_EQ(tool->HasZs(nullptr, nullptr), E_POINTER);
}

// An output raster's datastore is its folder (the GeoPackage's folder for a
// layer in one); inputs and empty values are not checked.
TEST(RasterDatastore, ExistsWhenTheOutputFolderDoes) {
  gpzu::test::ScratchFolder dir("toolwright-helpers");
  ASSERT_FALSE(dir.path().empty());
  auto tool = ComPtr<RasterTool>::Attach(new RasterTool);  // record 1 is its output raster
  // S_OK means the folder was found, S_FALSE that there was nothing to check, and 0x80070003 is
  // the Win32 "path not found" error as an HRESULT. store.GPKG is never created: its folder alone
  // counts, and its extension is recognised in upper case. memory/out passes without any folder on
  // disk. The last row uses index 0, an input, so its good path is not looked at.
  struct Case {
    int32_t index;
    std::wstring path;
    HRESULT hr;
  } cases[] = {
      {1, (dir.path() / "out.tif").wstring(), S_OK},
      {1, (dir.path() / "store.GPKG/out").wstring(), S_OK},
      {1, L"memory/out", S_OK},
      {1, (dir.path() / "no_folder" / "out.tif").wstring(), static_cast<HRESULT>(0x80070003)},
      {1, (dir.path() / "no_folder" / "store.gpkg/out").wstring(), static_cast<HRESULT>(0x80070003)},
      {1, L"", S_FALSE},
      {0, (dir.path() / "out.tif").wstring(), S_FALSE},
  };
  for (const auto& c : cases) {
    BSTR note = nullptr;
    EXPECT_EQ(tool->ValidateRasterDatastoreExistence(c.index, ValueOf(CLSID_DERasterDatasetType, c.path).get(), &note),
              c.hr)
        << c.path;
    // A null BSTR and one of length 0 both mean empty text, so either is accepted. The caller owns
    // the string and frees it on each pass; SysFreeString takes null.
    EXPECT_TRUE(note == nullptr || SysStringLen(note) == 0);
    SysFreeString(note);
  }
  BSTR note = nullptr;
  // An output index with a value that is no raster path is also skipped, not refused.
  EXPECT_EQ(tool->ValidateRasterDatastoreExistence(1, MakeDoubleValue(2.0).get(), &note), S_FALSE);
  EXPECT_EQ(tool->ValidateRasterDatastoreExistence(1, nullptr, nullptr), E_POINTER);
}

// A relative output name is taken in the workspace setting's folder, also
// when folder and name hold letters outside ASCII; an absolute name stays.
TEST(QualifyOutputDataElement, TakesARelativeNameInTheWorkspace) {
  gpzu::test::ScratchFolder dir("toolwright-helpers");
  ASSERT_FALSE(dir.path().empty());
  const fs::path workspace = dir.path() / "dépôt-ü";
  fs::create_directories(workspace);
  auto env = MakeEnvironmentManager();
  std::wstring why;
  ASSERT_TRUE(SetEnvironmentText(env.get(), L"workspace", quor::FromUtf8Lossy(workspace.string()).c_str(), &why))
      << quor::ToUtf8Lossy(why);
  // The folder "ailleurs" is never created; an absolute name is kept as text whether or not its
  // folder exists.
  const std::wstring elsewhere = quor::FromUtf8Lossy((dir.path() / "ailleurs" / "für.tif").string());
  struct Case {
    std::wstring name, qualified;
  } cases[] = {
      {L"gr\u00fcn.tif", quor::FromUtf8Lossy((workspace / "grün.tif").string())},
      {elsewhere, elsewhere},
  };
  for (const Case& c : cases) {
    auto values = MakeArray();
    auto value = ValueOf(CLSID_DERasterDatasetType, c.name);
    values->Add(value.get());
    // The value is qualified in place. The next line reads it through the test's own pointer, so
    // the array and the test must still share one object.
    EXPECT_EQ(GPFunctionBase::QualifyOutputDataElement(nullptr, 0, values.get(), env.get()), S_OK);
    EXPECT_EQ(ValueText(value.get()).str(), c.qualified) << quor::ToUtf8Lossy(c.name);
  }
}

// The two booleans by their keywords, true first; keywords are found
// without regard to case and the values are members.
TEST(MakeBooleanDomain, TwoKeywordsForTrueAndFalse) {
  ComPtr<IGPDomain> domain;
  ASSERT_EQ(GPFunctionBase::MakeBooleanDomain(L"3D", L"GROUND", domain.put()), S_OK);
  EXPECT_EQ(CodedValueNames(domain.get()), (std::vector<std::wstring>{L"3D", L"GROUND"}));
  auto coded = As<IGPCodedValueDomain>(domain.get());
  ASSERT_TRUE(coded);
  // Both keywords are in lower case while the domain holds upper case, and the false one comes
  // first, so a lookup that simply returned the first entry would fail.
  for (auto [keyword, truth] : {std::pair{L"ground", false}, std::pair{L"3d", true}}) {
    ComPtr<IGPValue> v;
    ASSERT_EQ(coded->FindName(BString(keyword), v.put()), S_OK) << keyword;
    EXPECT_EQ(ValueKind(v.get()), quorGPValueBoolean);
    // Starts as the opposite of the expected answer, so a conversion that writes nothing is
    // noticed.
    bool b = !truth;
    EXPECT_EQ(ValueVariant(v.get()).ToBool(&b), S_OK);
    EXPECT_EQ(b, truth) << keyword;
    ComPtr<IGPMessage> m;
    EXPECT_EQ(domain->MemberOf(MakeBooleanValue(truth).get(), m.put()), S_OK);
  }
  ComPtr<IGPMessage> m;
  // A value outside the domain gives S_FALSE, a success code, so callers must compare with S_OK
  // and not use SUCCEEDED.
  EXPECT_EQ(domain->MemberOf(MakeStringValue(L"SKY").get(), m.put()), S_FALSE);
  ComPtr<IGPDomain> none;
  // Both keywords are needed: null and empty text are refused alike, and the output pointer stays
  // null.
  EXPECT_EQ(GPFunctionBase::MakeBooleanDomain(L"3D", nullptr, none.put()), E_INVALIDARG);
  EXPECT_EQ(GPFunctionBase::MakeBooleanDomain(L"", L"GROUND", none.put()), E_INVALIDARG);
  EXPECT_FALSE(none);
  EXPECT_EQ(GPFunctionBase::MakeBooleanDomain(L"3D", L"GROUND", nullptr), E_POINTER);
}

// The order matters to the table test below: entry 0 of the field map stands for Region and entry
// 1 for Observer. No ID field is given.
ComPtr<IFields> RegionFields() {
  ComPtr<IFieldsEdit> fields;
  quor::data::CreateFields(fields.put());
  ComPtr<IField> f;
  quor::data::CreateField("Region", quorFieldTypeInteger, f.put());
  fields->AddField(f.get());
  quor::data::CreateField("Observer", quorFieldTypeInteger, f.put());
  fields->AddField(f.get());
  return fields;
}

// A table made from its name in a folder opens again with its fields and
// the rows written to it; the field map gives each field's place; a second
// table of the name, or one in a missing folder, is refused.
TEST(CreateTableFromName, MakesATableThatOpensAgain) {
  gpzu::test::ScratchFolder dir("toolwright-helpers");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = (dir.path() / "regions.dbf").string();
  ComPtr<IName> name;
  ASSERT_EQ(quor::data::CreateDatasetName(path, quorDTTable, name.put()), S_OK);
  auto env = MakeEnvironmentManager();
  auto fields = RegionFields();
  // The stale entry shows that the call replaces the map instead of appending: the size must be 2
  // afterwards, not 3.
  std::vector<int32_t> map{99};
  {
    // The block ends the life of the table, the cursor and the row before the file is opened
    // again, so the reopened table is read from disk and not through a live handle.
    ComPtr<ITable> table;
    ASSERT_EQ(GPFunctionBase::CreateTableFromName(fields.get(), name.get(), table.put(), env.get(), &map, L""), S_OK)
        << quor::data::LastErrorMessage();
    ASSERT_TRUE(table);
    ASSERT_EQ(map.size(), 2u);
    // -1 is no valid place, so a field that was not found is caught by the check on region below.
    // The map must agree with FindField, since the table may place fields elsewhere than the list
    // given.
    LONG region = -1, observer = -1;
    table->FindField(BString(L"Region"), &region);
    table->FindField(BString(L"Observer"), &observer);
    EXPECT_EQ(map[0], region);
    EXPECT_EQ(map[1], observer);
    EXPECT_GE(region, 0);
    EXPECT_NE(region, observer);
    ComPtr<ICursor> cursor;
    ASSERT_EQ(table->Insert(VARIANT_TRUE, cursor.put()), S_OK);
    ComPtr<IRowBuffer> row;
    ASSERT_EQ(table->CreateRowBuffer(row.put()), S_OK);
    row->put_Value(region, Variant(int32_t{5}));
    row->put_Value(observer, Variant(int32_t{2}));
    VARIANT oid;
    VariantInit(&oid);
    ASSERT_EQ(cursor->InsertRow(row.get(), &oid), S_OK);
    // Pushes the inserted row out before the cursor is released; the row count after reopening
    // depends on it.
    cursor->Flush();
  }
  ComPtr<ITable> reopened;
  ASSERT_EQ(quor::data::OpenTable(path, reopened.put()), S_OK) << quor::data::LastErrorMessage();
  LONG region = -1, rows = 0;
  reopened->FindField(BString(L"Region"), &region);
  EXPECT_GE(region, 0);
  reopened->RowCount(nullptr, &rows);
  EXPECT_EQ(rows, 1);

  ComPtr<ITable> again;
  // The name is taken now. The refusal also empties the map, so a caller cannot go on with the
  // places of the earlier table.
  EXPECT_TRUE(FAILED(GPFunctionBase::CreateTableFromName(fields.get(), name.get(), again.put(), env.get(), &map, L"")));
  EXPECT_FALSE(again);
  EXPECT_TRUE(map.empty());
  // Making the name does not make the table; the missing folder is met when the table is created
  // from it.
  ComPtr<IName> nowhere;
  quor::data::CreateDatasetName((dir.path() / "none" / "t.dbf").string(), quorDTTable, nowhere.put());
  EXPECT_TRUE(FAILED(GPFunctionBase::CreateTableFromName(fields.get(), nowhere.get(), again.put(), env.get(), nullptr,
                                                         nullptr)));
  EXPECT_EQ(GPFunctionBase::CreateTableFromName(nullptr, name.get(), again.put(), env.get(), nullptr, nullptr),
            E_POINTER);
  EXPECT_EQ(GPFunctionBase::CreateTableFromName(fields.get(), name.get(), nullptr, env.get(), nullptr, nullptr),
            E_POINTER);
}

// The setting's text → the generator's seed and type, or a refusal.
TEST(GetRandomNumberGenerator, ReadsTheSettingWithADefault) {
  // The text is a seed, optionally followed by a type, with blanks ignored. " 7  2 " gives seed 7
  // and type 2, while "42" keeps the default type. The seed fills 32 bits without sign: 4294967295
  // is the largest, and one more is refused, as is -1. Type 3, a third number, a word and a
  // fraction are refused too. Seed and type in the refused rows are not compared.
  struct Case {
    const wchar_t* text;  // null: the setting is left empty
    HRESULT hr;
    uint32_t seed;
    int32_t type;
  } cases[] = {
      {nullptr, S_OK, kDefaultRandomSeed, kDefaultRandomType},
      {L"  ", S_OK, kDefaultRandomSeed, kDefaultRandomType},
      {L"42", S_OK, 42u, kDefaultRandomType},
      {L" 7  2 ", S_OK, 7u, 2},
      {L"4294967295 0", S_OK, 4294967295u, 0},
      {L"4294967296", E_INVALIDARG, 0, 0},
      {L"-1", E_INVALIDARG, 0, 0},
      {L"5 3", E_INVALIDARG, 0, 0},
      {L"5 1 1", E_INVALIDARG, 0, 0},
      {L"seed", E_INVALIDARG, 0, 0},
      {L"1.5", E_INVALIDARG, 0, 0},
  };
  for (const auto& c : cases) {
    auto env = MakeEnvironmentManager();
    std::wstring error;
    if (c.text) {
      ASSERT_TRUE(SetEnvironmentText(env.get(), L"randomGenerator", c.text, &error)) << error;
    }
    ComPtr<IGPRandomNumberGenerator> g;
    EXPECT_EQ(GPFunctionBase::GetRandomNumberGenerator(env.get(), g.put()), c.hr) << (c.text ? c.text : L"(none)");
    if (c.hr != S_OK) {
      // A refusal hands out no generator, so a caller cannot fall back on the default unawares.
      EXPECT_FALSE(g);
      continue;
    }
    ASSERT_TRUE(g);
    // Both start values differ from the numbers written in the table, so a getter that writes
    // nothing is noticed in those rows.
    uint32_t seed = 1234;
    int32_t type = -5;
    g->get_Seed(&seed);
    g->get_GeneratorType(&type);
    EXPECT_EQ(seed, c.seed) << (c.text ? c.text : L"(none)");
    EXPECT_EQ(type, c.type) << (c.text ? c.text : L"(none)");
  }
  // Without a manager the run takes the default too.
  ComPtr<IGPRandomNumberGenerator> g;
  ASSERT_EQ(GPFunctionBase::GetRandomNumberGenerator(nullptr, g.put()), S_OK);
  uint32_t seed = 9;
  g->get_Seed(&seed);
  EXPECT_EQ(seed, kDefaultRandomSeed);
  EXPECT_EQ(GPFunctionBase::GetRandomNumberGenerator(nullptr, nullptr), E_POINTER);
  // The host makes one by class ID as well.
  ComPtr<IGPRandomNumberGenerator> made;
  EXPECT_EQ(CreateByClass(CLSID_GPRandomNumberGenerator, &made), S_OK);
}

// Both linear-unit class IDs make the host's one linear-unit type and value.
TEST(LinearUnitClasses, NameTheHostLinearUnit) {
  ComPtr<IGPDataType> type;
  ASSERT_EQ(CreateByClass(CLSID_LinearUnitType, &type), S_OK);
  int32_t kind = 0;
  type->get_ValueKind(&kind);
  EXPECT_EQ(kind, quorGPValueLinearUnit);
  // The text is split into a number and a unit. "far" has no number, and MakeValue then returns
  // null instead of an empty value.
  auto parsed = MakeValue(type.get(), L"1.5 Meters");
  auto unit = As<IGPLinearUnitValue>(parsed.get());
  ASSERT_TRUE(unit);
  double d = 0;
  EXPECT_EQ(unit->get_Value(&d), S_OK);
  EXPECT_EQ(d, 1.5);
  EXPECT_FALSE(MakeValue(type.get(), L"far"));

  ComPtr<IGPValue> value;
  ASSERT_EQ(CreateByClass(CLSID_LinearUnitValue, &value), S_OK);
  VARIANT_BOOL empty = VARIANT_FALSE;
  value->IsEmpty(&empty);
  EXPECT_EQ(empty, VARIANT_TRUE);
  auto edit = As<IGPLinearUnitValue>(value.get());
  ASSERT_TRUE(edit);
  // Zero is a real value: once number and unit are put, the text reads "0 Meters", without
  // decimals, though the value counted as empty before.
  edit->put_Value(0.0);
  edit->put_Units(BString(L"Meters"));
  EXPECT_EQ(ValueText(value.get()), L"0 Meters");
}

}  // namespace
