/*
 * Exercises the host's objects through their makers and COM interfaces: values read from text,
 * domains, messages, environment settings, keyword conversion and raster progress events. An
 * object comes from CreateByClass or a Make function, is asked for its other interfaces with As,
 * and is read back as text, numbers or result codes. Two small classes take the place of clients:
 * one records keyword calls while an override puts it in the helper's place, the other counts
 * progress events and can ask for a stop. S_FALSE is a success code here, used for "not found" and
 * "not a member", so results are compared exactly.
 */
#include "platform/basalt/create.h"
#include "platform/com/text.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/services.h"

#include <gtest/gtest.h>

namespace {

using namespace quor::host;
using quor::ComPtr;

// Accepted text is printed back, so a row fixes both what is taken and its normal form: " 2.50 "
// loses its blanks and its last zero and returns as 2.5. For the long type 7.5 is refused rather
// than rounded, and 99999999999 is refused because it does not fit in 32 bits.
TEST(HostValues, TextParsesByKind) {
  struct Case {
    const CLSID* type;
    const wchar_t* text;
    bool ok;
    const wchar_t* back;  // GetAsText after parsing
  } cases[] = {
      {&CLSID_GPDoubleType, L" 2.50 ", true, L"2.5"},
      {&CLSID_GPDoubleType, L"2,5", false, nullptr},
      {&CLSID_GPLongType, L"-7", true, L"-7"},
      {&CLSID_GPLongType, L"7.5", false, nullptr},
      {&CLSID_GPLongType, L"99999999999", false, nullptr},
      {&CLSID_GPBooleanType, L"TRUE", true, L"true"},
      {&CLSID_GPBooleanType, L"perhaps", false, nullptr},
      {&CLSID_GPExtentType, L"0 1 10 11", true, L"0 1 10 11"},
      {&CLSID_GPExtentType, L"10 0 0 10", false, nullptr},  // xmin above xmax
      {&CLSID_GPPointType, L"3 4", true, L"3 4"},
      // Coordinates are finite numbers.
      {&CLSID_GPPointType, L"nan 1", false, nullptr},
      {&CLSID_GPPointType, L"3 inf", false, nullptr},
      {&CLSID_GPExtentType, L"-inf -inf inf inf", false, nullptr},
      {&CLSID_GPExtentType, L"0 0 1e309 1", false, nullptr},
      {&CLSID_GPLinearUnitType, L"100 Meters", true, L"100 Meters"},
      {&CLSID_GPLinearUnitType, L"far", false, nullptr},
      {&CLSID_AnalysisCellSizeType, L"30", true, L"30"},
      {&CLSID_AnalysisCellSizeType, L"maxof", true, L"MAXOF"},
      {&CLSID_AnalysisCellSizeType, L"/data/dem.tif", true, L"/data/dem.tif"},
      {&CLSID_DERasterDatasetType, L"/data/out.tif", true, L"/data/out.tif"},
      {&CLSID_GPMultiValueType, L"a; b ;'c d'", true, L"a;b;c d"},
      // An empty member is left out as an empty word is; a member in quotes
      // prints in one more pair, so the text reads back the same.
      {&CLSID_GPMultiValueType, L"a;'';b", true, L"a;b"},
      {&CLSID_GPMultiValueType, L"a;'#';;b", true, L"a;b"},
      {&CLSID_GPMultiValueType, L"''q'';x", true, L"''q'';x"},
      {&CLSID_GPStringType, L"#", true, L""},  // the empty-value mark
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quor::ToUtf8Lossy(c.text));
    auto v = MakeValue(MakeDataType(*c.type).get(), c.text);
    EXPECT_EQ(v != nullptr, c.ok);
    // A value wrongly refused has been reported by the line before; the guard keeps the loop going
    // without reading through null.
    if (v && c.back) {
      EXPECT_EQ(ValueText(v.get()), c.back);
    }
  }
  // A cell size given as a path also answers as a data element, which a plain number does not.
  auto cell = MakeValue(MakeDataType(CLSID_AnalysisCellSizeType).get(), L"/data/dem.tif");
  EXPECT_TRUE(As<IDataElement>(cell.get()));
  EXPECT_FALSE(As<IDataElement>(MakeDoubleValue(1).get()));
  EXPECT_EQ(ValueVariant(MakeLongValue(5).get()).vt, VT_I4);
  // Copies are deep: editing the copy leaves the original.
  auto multi = MakeValue(MakeDataType(CLSID_GPMultiValueType).get(), L"x;y");
  ComPtr<IClone> copy;
  As<IClone>(multi.get())->Clone(copy.put());
  As<IGPMultiValue>(copy.get())->Clear();
  EXPECT_EQ(ValueText(multi.get()), L"x;y");
}

TEST(HostDomains, CodedAndNumericMembership) {
  ComPtr<IGPCodedValueDomain> coded;
  ASSERT_EQ(CreateByClass(CLSID_GPCodedValueDomain, &coded), S_OK);
  // A longer list's rest is not paired; blanks around words go.
  coded->AddCodesFromList(BString(L"TRUE, FALSE"), BString(L"EXPAND,TRUNCATE,EXTRA"),
                          MakeDataType(CLSID_GPBooleanType).get());
  EXPECT_EQ(CodedValueNames(As<IGPDomain>(coded.get()).get()), (std::vector<std::wstring>{L"EXPAND", L"TRUNCATE"}));
  ComPtr<IGPValue> v;
  // The name is matched without regard to case, and what comes back is the paired code: truncate
  // finds TRUNCATE, the second name, so the value is the second code, false.
  EXPECT_EQ(coded->FindName(BString(L"truncate"), v.put()), S_OK);
  EXPECT_EQ(ValueText(v.get()), L"false");
  EXPECT_EQ(coded->FindName(BString(L"nope"), v.put()), S_FALSE);
  auto domain = As<IGPDomain>(coded.get());
  ComPtr<IGPMessage> m;
  // Membership goes by the code, not by the name shown for it: the Boolean true is a code of the
  // list, the string is not.
  EXPECT_EQ(domain->MemberOf(MakeBooleanValue(true).get(), m.put()), S_OK);
  EXPECT_EQ(domain->MemberOf(MakeStringValue(L"other").get(), m.put()), S_FALSE);
  // Emptied through one interface and read through another: both belong to the same object.
  coded->Empty();
  EXPECT_TRUE(CodedValueNames(domain.get()).empty());

  ComPtr<IGPNumericDomain> range;
  ASSERT_EQ(CreateByClass(CLSID_GPNumericDomain, &range), S_OK);
  // The flag says whether the bound itself belongs to the range. Zero is left out and 90 is let
  // in, so 0.001 and 90 are members while 0 and 90.5 are not.
  range->SetLowerBound(0, VARIANT_FALSE);
  range->SetUpperBound(90, VARIANT_TRUE);
  auto rd = As<IGPDomain>(range.get());
  EXPECT_EQ(DomainText(rd.get()), L"> 0 and <= 90");
  struct Case {
    double value;
    HRESULT expect;
  } cases[] = {{0, S_FALSE}, {0.001, S_OK}, {90, S_OK}, {90.5, S_FALSE}};
  for (auto c : cases) EXPECT_EQ(rd->MemberOf(MakeDoubleValue(c.value).get(), m.put()), c.expect) << c.value;
  // The reason read below comes from this call, the last one to fill m: a value of the wrong kind
  // gets its own message.
  EXPECT_EQ(rd->MemberOf(MakeStringValue(L"x").get(), m.put()), S_FALSE);
  BString why;
  m->get_Description(why.put());
  EXPECT_EQ(why, L"A number is required.");
}

TEST(HostMessages, ListenerHearsEachMessageAsItComes) {
  std::vector<MessageEvent> heard;
  // The listener holds heard by reference, so heard is declared before the list and outlives it.
  auto list = MakeMessages([&](const MessageEvent& e) { heard.push_back(e); });
  list->AddMessage(BString(L"hello"));
  list->AddWarning(BString(L"careful"));
  list->AddError(110, BString(L"gone"));
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[1].type, quorGPMessageTypeWarning);
  EXPECT_EQ(heard[2].code, 110);
  int32_t worst = 0;
  // The highest type among the three messages, here the error, whatever order they came in.
  list->get_MaxSeverity(&worst);
  EXPECT_EQ(worst, quorGPMessageTypeError);
  // Index 7 lies past the three messages held, so nothing can be replaced.
  EXPECT_EQ(list->Replace(7, MakeMessage(0, 0, L"").get()), E_INVALIDARG);

  // Reports made without a sink reach the first sink that comes.
  ComPtr<IGPMessageService> service;
  ASSERT_EQ(CreateByClass(CLSID_GPUtilities, &service), S_OK);
  // No sink is passed, so the service has to hold this report. The next call brings a sink and
  // delivers both: 426 comes first, then the warning, which makes two.
  service->ReportMessage(quorGPMessageTypeError, 426);
  auto sink = MakeMessages();
  service->AddMessage(quorGPMessageTypeWarning, 110, sink.get());
  auto m = ReadMessages(sink.get());
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].code, 426);
  // No text was passed for 426; the service supplied it from the code.
  EXPECT_EQ(m[0].text, L"Not enough memory.");
  service->AddParameterMessage(quorGPMessageTypeError, 110, BString(L"dem.tif"), 0, sink.get());
  // Two messages were read from this sink before, yet the new one is found at index 0. Its text is
  // that of code 110 with dem.tif filled in.
  EXPECT_EQ(ReadMessages(sink.get())[0].text, L"Dataset dem.tif does not exist.");
}

TEST(HostEnvironment, SettingsByNameAndType) {
  auto env = MakeEnvironmentManager();
  // The number of settings is fixed here, so adding or removing one means changing this count.
  EXPECT_EQ(EnvironmentNames(env.get()).size(), 12u);
  std::wstring error;
  // Setting names ignore case: what is stored under CELLSIZE is found below as cellSize.
  EXPECT_TRUE(SetEnvironmentText(env.get(), L"CELLSIZE", L"30", &error));
  // An extent needs four numbers. The refusal comes with a reason that quotes the text given.
  EXPECT_FALSE(SetEnvironmentText(env.get(), L"extent", L"1 2", &error));
  EXPECT_NE(error.find(L"'1 2' is not a Extent value"), std::wstring::npos);
  ComPtr<IGPEnvironment> e;
  ASSERT_EQ(env->FindEnvironment(BString(L"cellSize"), e.put()), S_OK);
  ComPtr<IGPValue> v;
  e->get_Value(v.put());
  EXPECT_EQ(ValueText(v.get()), L"30");
  EXPECT_EQ(env->FindEnvironment(BString(L"nothing"), e.put()), S_FALSE);
}

// A recording helper in place of the host's, as a test of a tool would use.
struct RecordingHelper : Object<RecordingHelper, IGPKeywordConverter> {
  // Not owned. It must be set before the first conversion, because Record writes through it
  // unchecked, and the vector must outlive the helper.
  std::vector<std::wstring>* calls = nullptr;
  // The conversions below all end here: the keyword is copied into the list and the answer is a
  // fixed 42, so a test can tell this helper's reply from the host's.
  HRESULT Record(BSTR k, int32_t* c) {
    calls->emplace_back(k);
    *c = 42;
    return S_OK;
  }
  // The first argument is dropped; the record holds the keyword alone.
  HRESULT KeywordPosition(BSTR, BSTR k, int32_t* c) override { return Record(k, c); }
  HRESULT SplineType(BSTR k, int32_t* c) override { return Record(k, c); }
  HRESULT RegressionType(BSTR k, int32_t* c) override { return Record(k, c); }
  HRESULT DistanceMethod(BSTR k, int32_t* c) override { return Record(k, c); }
  HRESULT SlopeMeasurement(BSTR k, int32_t* c) override { return Record(k, c); }
  HRESULT AreaUnits(BSTR k, int32_t* c) override { return Record(k, c); }
  HRESULT FilterType(BSTR k, int32_t* c) override { return Record(k, c); }
  HRESULT StatisticsType(BSTR k, VARIANT_BOOL, int32_t* c) override { return Record(k, c); }
  HRESULT NeighborhoodType(BSTR k, int32_t* c) override { return Record(k, c); }
  HRESULT StreamOrderMethod(BSTR k, int32_t* c) override { return Record(k, c); }
  HRESULT ExpandShrink(BSTR k, int32_t* c) override { return Record(k, c); }
  HRESULT SortType(BSTR k, int32_t* c) override { return Record(k, c); }
  HRESULT ZonalGeometryType(BSTR k, int32_t* c) override { return Record(k, c); }
  HRESULT APrioriWeighting(BSTR k, int32_t* c) override { return Record(k, c); }
};

TEST(HostHelper, ConvertsKeywordsAndCanBeReplacedByAFake) {
  ComPtr<IGPKeywordConverter> helper;
  ASSERT_EQ(CreateByClass(CLSID_GPHelper, &helper), S_OK);
  // Starts at a value no check below expects, so a call that leaves it untouched fails.
  int32_t code = -1;
  EXPECT_EQ(helper->StatisticsType(BString(L"mean"), VARIANT_TRUE, &code), S_OK);
  EXPECT_EQ(code, 3);
  code = -1;
  // Floating input counts values as integer input does.
  EXPECT_EQ(helper->StatisticsType(BString(L"MAJORITY"), VARIANT_FALSE, &code), S_OK);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(helper->SlopeMeasurement(BString(L"PERCENT_RISE"), &code), S_OK);
  EXPECT_EQ(code, 2);
  auto aux = As<IGPHelperAux>(helper.get());
  ComPtr<IGPCodedValueDomain> d;
  CreateByClass(CLSID_GPCodedValueDomain, &d);
  // Slope gets no statistics, which is S_FALSE and not an error. The tool's name ignores case, as
  // the next call shows.
  EXPECT_EQ(aux->FillStatisticsDomainForTool(BString(L"Slope"), d.get()), S_FALSE);
  EXPECT_EQ(aux->FillStatisticsDomainForTool(BString(L"focalstatistics"), d.get()), S_OK);
  EXPECT_EQ(CodedValueNames(As<IGPDomain>(d.get()).get()), (std::vector<std::wstring>{L"MEAN", L"STD", L"SUM"}));

  std::vector<std::wstring> calls;
  // Installed after the host's own helper has been checked; earlier, CreateByClass would have
  // given the fake and the codes above would read 42. QueryInterface hands the caller a reference
  // of its own, so the object outlives the local pointer h.
  quor::ScopedClassOverride fake(CLSID_GPHelper, [&](IUnknown*, REFIID riid, void** ppv) {
    auto h = RecordingHelper::Make();
    h->calls = &calls;
    return h->QueryInterface(riid, ppv);
  });
  ComPtr<IGPKeywordConverter> recorded;
  ASSERT_EQ(CreateByClass(CLSID_GPHelper, &recorded), S_OK);
  recorded->SortType(BString(L"DESCENDING"), &code);
  EXPECT_EQ(calls, std::vector<std::wstring>{L"DESCENDING"});
  EXPECT_EQ(code, 42);
}

// Counts the events it hears. With stop set, OnStepPosition answers 1, which is S_FALSE, and the
// publisher takes that as a request to stop.
struct CountingSink : Object<CountingSink, IRasterStatusEvent> {
  int ranges = 0, positions = 0, done = 0;
  bool stop = false;
  HRESULT OnStepRange(int32_t, int32_t) override { return ++ranges, S_OK; }
  HRESULT OnStepPosition(int32_t) override { return ++positions, stop ? 1 : 0; }
  HRESULT OnStepsDone() override { return ++done, S_OK; }
};

TEST(HostRasterStatus, ConnectorsCarrySubscriptions) {
  ComPtr<IRasterStatusSource> source;
  ComPtr<IEventConnector> connector;
  ASSERT_EQ(CreateByClass(CLSID_RasterStatusBroadcaster, &source), S_OK);
  ASSERT_EQ(CreateByClass(CLSID_RasterStatusConnector, &connector), S_OK);
  auto sink = CountingSink::Make();
  // The connector, not the source, is asked to subscribe the sink; the source's count shows that
  // it arrived.
  ASSERT_EQ(connector->Advise(static_cast<IRasterStatusEvent*>(sink.get()), uuidof<IRasterStatusEvent>(), source.get()),
            S_OK);
  int32_t n = 0;
  source->get_SinkCount(&n);
  EXPECT_EQ(n, 1);
  // The publishing functions name no source; the events still reach the sink subscribed to the one
  // created above.
  PublishStepRange(0, 10);
  EXPECT_FALSE(PublishStepPosition(3));
  sink->stop = true;
  // True means a listener wants the work to stop, false above that it may go on.
  EXPECT_TRUE(PublishStepPosition(4));
  PublishStepsDone();
  EXPECT_EQ(sink->ranges, 1);
  EXPECT_EQ(sink->positions, 2);
  EXPECT_EQ(sink->done, 1);
  // No sink or cookie is passed: the connector remembers what it subscribed.
  connector->Unadvise(source.get());
  source->get_SinkCount(&n);
  EXPECT_EQ(n, 0);
  // Published to nobody, so the sink's count stays at 1.
  PublishStepsDone();
  EXPECT_EQ(sink->done, 1);
}

}  // namespace
