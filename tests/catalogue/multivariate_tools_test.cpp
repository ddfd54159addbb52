// The multivariate tools against a recording operator: what each hands its
// operator's method (bands, files in the order of the method, codes), which
// outputs it names, and the band count principal components reports for
// its output before a run.
#include "GPZUFunctions/catalogue/multivariate/MultivariateTools.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/raster_output_domain.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/recording_operator.h"
#include "tests/support/tool_runs.h"

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using quor::ComPtr;
using quor::raster::PixelType;

// One tool run and the single operator call it must lead to. The arguments stay templates because
// the paths are known only once the fixture has its folder.
struct Case {
  const char* name;
  // Each call builds a fresh tool, so no parameter set by one row can leak into the next, and the
  // erased type lets tools of different classes share one table.
  std::function<ComPtr<IGPFunction>()> make;
  std::vector<std::string> args;      // {in}: the bands; @name: a path in the test folder
  const char* method;
  std::vector<std::string> expected;  // the method's inputs as the recording operator describes them
  std::string output;                 // output 0's name as the tool tells the operator ("" for none)
};

template <class T>
std::function<ComPtr<IGPFunction>()> Maker() {
  return [] { return gpzu::test::MakeTool<T>(); };
}

class MultivariateTools : public quor::raster::testing::RasterTest {
 protected:
  // The {in} mark is replaced first, then the text from the first @ to the end is taken as one
  // file name, so @ has to come last in an argument. For example "out_stat_file=@st.txt" becomes
  // "out_stat_file=" followed by Path("st.txt").
  std::string Expand(std::string a) const {
    if (auto at = a.find("{in}"); at != std::string::npos) a.replace(at, 4, in_);
    if (auto at = a.find('@'); at != std::string::npos) a = a.substr(0, at) + Path(a.substr(at + 1));
    return a;
  }
  // A test sets this before it calls Expand; until then {in} expands to nothing.
  std::string in_;
};

// A priori codes: 1 EQUAL, 2 SAMPLE, 3 FILE.
TEST_F(MultivariateTools, ParametersReachTheOperatorInItsOrder) {
  in_ = Make("in.tif", PixelType::S16, 3, 2, {1, 2, 3, 4, 5, 6}, -1.0);
  // All three files get the same line, because the rows check which path is handed over and not
  // what the file holds.
  for (const char* f : {"sig.gsg", "prior.txt", "remap.rmp"}) std::ofstream(Path(f)) << "1 1\n";
  const std::string samples = Make("samples.tif", PixelType::S16, 3, 2, {1, 1, 1, 2, 2, 2}, -1.0);
  // Arguments are named, so their order here is free, while the expected list is positional. In
  // "class probability from a file" the maximum of 250 is given before the a priori keyword, yet
  // the operator gets code 3, the file and then 250. In the two classify rows the third input
  // turns true where a confidence raster is named. The rows with few arguments pin the defaults,
  // such as 20, 20 and 10 for iso cluster.
  const Case cases[] = {
      {"band statistics", Maker<GPZUBandCollectionStats>(), {"in_raster_bands={in}", "out_stat_file=@st.txt"},
       "BandCollectionStats", {"object", "@st.txt", "false"}, ""},
      {"band statistics detailed", Maker<GPZUBandCollectionStats>(),
       {"in_raster_bands={in}", "out_stat_file=@st.txt", "compute_matrices=DETAILED"}, "BandCollectionStats",
       {"object", "@st.txt", "true"}, ""},
      {"class probability defaults", Maker<GPZUClassProbability>(),
       {"in_raster_bands={in}", "in_signature_file=@sig.gsg", "out_multiband_raster=@p.tif"}, "ClassProbability",
       {"object", "@sig.gsg", "1", "empty", "100"}, "@p.tif"},
      {"class probability from a file", Maker<GPZUClassProbability>(),
       {"in_raster_bands={in}", "in_signature_file=@sig.gsg", "out_multiband_raster=@p.tif",
        "maximum_output_value=250", "a_priori_probabilities=FILE", "in_a_priori_file=@prior.txt"},
       "ClassProbability", {"object", "@sig.gsg", "3", "@prior.txt", "250"}, "@p.tif"},
      {"create signatures", Maker<GPZUCreateSignatures>(),
       {"in_raster_bands={in}", "in_sample_data=" + samples, "out_signature_file=@out.gsg"}, "CreateSignatures",
       {"object", "raster", "@out.gsg", "true"}, ""},
      {"create signatures means only", Maker<GPZUCreateSignatures>(),
       {"in_raster_bands={in}", "in_sample_data=" + samples, "out_signature_file=@out.gsg",
        "compute_covariance=MEAN_ONLY"},
       "CreateSignatures", {"object", "raster", "@out.gsg", "false"}, ""},
      // No bands at all: the signature file, the flag and the width.
      {"dendrogram defaults", Maker<GPZUDendrogram>(), {"in_signature_file=@sig.gsg", "out_dendrogram_file=@d.txt"},
       "Dendrogram", {"@sig.gsg", "@d.txt", "true", "78"}, ""},
      {"dendrogram means", Maker<GPZUDendrogram>(),
       {"in_signature_file=@sig.gsg", "out_dendrogram_file=@d.txt", "distance_calculation=MEAN_ONLY",
        "line_width=60"},
       "Dendrogram", {"@sig.gsg", "@d.txt", "false", "60"}, ""},
      {"edit signatures", Maker<GPZUEditSignatures>(),
       {"in_raster_bands={in}", "in_signature_file=@sig.gsg", "in_signature_remap_file=@remap.rmp",
        "out_signature_file=@e.gsg", "sample_interval=3"},
       "EditSignatures", {"object", "@sig.gsg", "@remap.rmp", "@e.gsg", "3"}, ""},
      {"iso cluster defaults", Maker<GPZUIsoCluster>(),
       {"in_raster_bands={in}", "out_signature_file=@iso.gsg", "number_classes=4"}, "IsoCluster",
       {"object", "@iso.gsg", "4", "20", "20", "10"}, ""},
      {"iso cluster chosen", Maker<GPZUIsoCluster>(),
       {"in_raster_bands={in}", "out_signature_file=@iso.gsg", "number_classes=3", "number_iterations=7",
        "min_class_size=2", "sample_interval=1"},
       "IsoCluster", {"object", "@iso.gsg", "3", "7", "2", "1"}, ""},
      {"classify without confidence", Maker<GPZUMLClassify>(),
       {"in_raster_bands={in}", "in_signature_file=@sig.gsg", "out_classified_raster=@c.tif"}, "MLClassify",
       {"object", "@sig.gsg", "false", "1", "empty", "0.0"}, "@c.tif"},
      {"classify with confidence", Maker<GPZUMLClassify>(),
       {"in_raster_bands={in}", "in_signature_file=@sig.gsg", "out_classified_raster=@c.tif",
        "reject_fraction=0.05", "a_priori_probabilities=SAMPLE", "out_confidence_raster=@conf.tif"},
       "MLClassify", {"object", "@sig.gsg", "true", "2", "empty", "0.05"}, "@c.tif"},
      {"principal components defaults", Maker<GPZUPrincipalComponents>(),
       {"in_raster_bands={in}", "out_multiband_raster=@pc.tif"}, "PrincipalComponents",
       {"object", "", "empty"}, "@pc.tif"},
      {"principal components chosen", Maker<GPZUPrincipalComponents>(),
       {"in_raster_bands={in}", "out_multiband_raster=@pc.tif", "number_components=1", "out_data_file=@pc.txt"},
       "PrincipalComponents", {"object", "@pc.txt", "1"}, "@pc.tif"},
  };
  gpzu::test::RecordingOperators rec({CLSID_RasterMultivariateOp});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One recorder serves all rows; without this the count of one call below would fail from the
    // second row on.
    rec.Clear();
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(Expand(a));
    auto run = gpzu::test::RunTool(c.make().get(), args);
    // A failing exit is normal here and tells nothing about the parameters; the recorded call is
    // what decides.
    EXPECT_NE(run.exit, 0) << "the recording operator fails every call";
    // This has to stop the test, since the checks below index the first call. No call at all means
    // that the tool gave up before it reached its operator.
    ASSERT_EQ(rec.calls().size(), 1u) << run.out << run.err;
    EXPECT_EQ(rec.calls()[0].method, c.method);
    std::vector<std::string> expected;
    // Only a leading @ marks a path here. Empty text is tested first and stays empty, as for
    // principal components without a data file, where Path of an empty name would be a folder and
    // not "no file".
    for (const std::string& e : c.expected) expected.push_back(e.empty() || e[0] != '@' ? e : Path(e.substr(1)));
    EXPECT_EQ(rec.calls()[0].args, expected);
    EXPECT_EQ(rec.calls()[0].output, c.output.empty() ? "" : Path(c.output.substr(1)));
  }
}

// Each admitted row reaches the operator once and each refused row never does. Every file named
// exists, so a refusal comes from the type of the file and not from its absence.
TEST_F(MultivariateTools, FileParametersAdmitTheirTypesOnly) {
  in_ = Make("in.tif", PixelType::S16, 3, 2, {1, 2, 3, 4, 5, 6}, -1.0);
  for (const char* f : {"sig.gsg", "sig.txt", "remap.rmp", "remap.txt", "remap.asc", "remap.dat"})
    std::ofstream(Path(f)) << "1 1\n";
  struct Row {
    const char* remap;
    const char* signatures;
    bool admitted;
  };
  // The refused rows each change one file of an admitted pair, so a failure points to one
  // parameter.
  const Row rows[] = {{"remap.rmp", "sig.gsg", true},  {"remap.txt", "sig.gsg", true},
                      {"remap.asc", "sig.gsg", true},  {"remap.dat", "sig.gsg", false},
                      {"remap.rmp", "sig.txt", false}};
  gpzu::test::RecordingOperators rec({CLSID_RasterMultivariateOp});
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.remap) + " " + r.signatures);
    rec.Clear();
    auto run = gpzu::test::RunTool<GPZUEditSignatures>(
        {"in_raster_bands=" + in_, "in_signature_file=" + Path(r.signatures),
         "in_signature_remap_file=" + Path(r.remap), "out_signature_file=" + Path("out.gsg")});
    // Admitted and refused runs both fail, the former through the recorder, so the exit code
    // cannot tell them apart and the number of calls has to.
    EXPECT_NE(run.exit, 0);
    EXPECT_EQ(rec.calls().size(), r.admitted ? 1u : 0u) << run.out << run.err;
  }
}

// The band count of the output before a run: the components asked for, else
// the input's bands, and 1 for a number that is no whole number.
TEST_F(MultivariateTools, PrincipalComponentsReportsItsOutputBandCount) {
  // Two rasters of one band each make an input of two bands once they are joined with a semicolon,
  // which is where the expected 2 comes from.
  const std::string one = Make("one.tif", PixelType::S16, 3, 2, {1, 2, 3, 4, 5, 6}, -1.0);
  const std::string two = Make("two.tif", PixelType::S16, 3, 2, {6, 5, 4, 3, 2, 1}, -1.0);
  struct Row {
    const char* name;
    std::wstring components;  // empty: none given
    // True hands over a ready-made double instead of text that the parameter's own type converts.
    bool asDouble;
    int32_t expected;
  };
  // The 2.5 row expects 1 because 2 would prove nothing: it is both the truncated number and the
  // input's band count.
  const Row rows[] = {{"three asked", L"3", false, 3},
                      {"none asked: one per input band", L"", false, 2},
                      {"no whole number", L"2.5", true, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The new object starts with one reference. The query adds a second, held by fn, and the
    // release drops the first, so fn alone keeps the tool alive and the raw pointer may be used
    // only while fn exists.
    auto* tool = new GPZUPrincipalComponents(nullptr);
    ComPtr<IGPFunction> fn;
    tool->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void());
    tool->InternalRelease();
    ComPtr<IArray> params;
    ASSERT_EQ(fn->get_ParameterInfo(params.put()), S_OK);
    // Index 0 is the bands, 1 the output raster and 2 the number of components.
    auto param = [&](int32_t i) {
      ComPtr<IUnknown> e;
      params->get_Element(i, e.put());
      return quor::host::As<IGPParameter>(e.get());
    };
    // The value is made from the parameter's own data type, so the text is read as that type reads
    // it.
    auto set = [&](int32_t i, const std::wstring& text) {
      ComPtr<IGPDataType> type;
      param(i)->get_DataType(type.put());
      quor::host::As<IGPParameterEdit>(param(i).get())->put_Value(quor::host::MakeValue(type.get(), text.c_str()).get());
    };
    set(0, quor::FromUtf8Lossy(one + ";" + two));
    if (r.asDouble)
      quor::host::As<IGPParameterEdit>(param(2).get())->put_Value(quor::host::MakeDoubleValue(2.5).get());
    else if (!r.components.empty())
      set(2, r.components);
    // Called directly, with no run before it; the count is left in the output parameter's domain,
    // from which it is read back below.
    ASSERT_EQ(tool->SetOutputParamBandCount(params.get()), S_OK);
    ComPtr<IGPDomain> domain;
    param(1)->get_Domain(domain.put());
    auto bands = quor::host::As<IGPRasterOutputBands>(domain.get());
    ASSERT_TRUE(bands);
    // No row expects 0, so a getter that writes nothing is noticed.
    int32_t count = 0;
    bands->get_BandCount(&count);
    EXPECT_EQ(count, r.expected);
  }
  // No smart pointer holds this one, so the release below is what frees it.
  auto* tool = new GPZUPrincipalComponents(nullptr);
  EXPECT_EQ(tool->SetOutputParamBandCount(nullptr), E_POINTER);
  tool->InternalRelease();
}

}  // namespace
