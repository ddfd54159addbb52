// The classifier definition file: the four trainers' files key by key
// against golden files rendered independently (golden/make_golden.py), the
// base64url strings against Python's encoder, the writers' failure table,
// a write that fails part way, and the reader on good and bad files.
#include "GPZUFunctions/classification/shared/ClassifierDefinition.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace {

using namespace ZuClassify;
using gpzu::test::ScratchFolder;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is in the file when the
// next statement runs. Earlier content is replaced.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Golden(const std::string& name) { return ReadText(std::string(GPZU_GOLDEN_DIR) + "/" + name); }

// Widens byte by byte, which is right for ASCII text only; the names with other letters are
// written as wide literals instead.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Repeatable bytes: 11, 48, 85 and so on. As 37 is odd, each run of 256 bytes holds every byte
// value once.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
  return b;
}

// The inputs are the sample file and two rasters, the second left empty. The writers need exactly
// three entries, and the reader gives them back without their folders.
DefinitionCommon Common(const std::string& path) {
  DefinitionCommon c;
  c.path = W(path);
  c.inputs = {L"/data/training/samples.shp", L"/data/img/scene.tif", L""};
  return c;
}

// ---- the fixed inputs of the golden files

std::vector<MlcClassStats> IsoClusters() {
  // Cluster c = 2 has count 102, log determinant -2, means {12, 22.5} and matrix {1, 2, 3, 6}. The
  // off-diagonal values 2 and 3 differ, so the values read back show which triangle was stored.
  std::vector<MlcClassStats> s;
  for (int c = 0; c < 3; ++c) s.push_back({100 + c, -1.25 * c + 0.5, {10.0 + c, 20.5 + c}, {1, 2, 3, 4.0 + c}});
  return s;
}
const IsoClusterParams kIso{5, 20, 3, 20, 10, 0.5};
// One range for each of the two means of a cluster.
const std::vector<BandRange> kIsoRanges{{0, 255}, {1.5, 200.25}};

// Covers a full record, one with neither name nor colour, and one whose name is not ASCII.
std::vector<ClassifierClassRecord> MlcClasses() {
  return {{1, L"Water", 0, 0, 255}, {2, L"", -1, -1, -1}, {5, L"For\u00eat", 34, 139, 34}};
}
std::vector<MlcClassStats> MlcStats() {
  // Not symmetric either: the upper triangle 1, 2, 3, 5, 6, 9 comes back as {1, 2, 3, 2, 5, 6, 3,
  // 6, 9}.
  const std::vector<double> inv{1, 2, 3, 4, 5, 6, 7, 8, 9};
  return {{40, 1.5, {1, 2, 3}, inv}, {41, -0.25, {4, 5, 6}, inv}, {42, 2.0, {7, 8, 9}, inv}};
}

std::vector<ClassifierClassRecord> RtClasses() { return {{10, L"Urban", 255, 0, 0}, {20, L"Crop", 255, 255, 0}}; }
const RandomTreesParams kRt{50, 30, 1000};

std::vector<ClassifierClassRecord> SvmClasses() { return {{1, L"A", 1, 2, 3}, {2, L"B", 4, 5, 6}, {3, L"C", 7, 8, 9}}; }
const std::vector<BandRange> kSvmRanges{{0, 1}, {10, 20}};
// The sizes depend on each other: 3 classes give 3 * 2 / 2 = 3 values of rho and 3 - 1 = 2 rows of
// coefficients; nrSv adds up to 2 + 1 + 1 = 4, which is totalSv, the row length and the number of
// vectors. Each vector has one value per range in kSvmRanges.
SvmModelRecord SvmModel() {
  SvmModelRecord m;
  m.svmType = 0;
  m.kernelType = 2;
  m.gamma = 0.5;
  m.C = 8.0;
  m.nrClass = 3;
  m.totalSv = 4;
  m.rho = {0.25, -0.5, 1.0};
  m.label = {1, 2, 3};
  m.nrSv = {2, 1, 1};
  m.svCoef = {{1.0, -1.0, 0.5, -0.5}, {0.25, 0.75, -1.0, 1.0}};
  m.vectors = {{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}, {0.7, 0.8}};
  return m;
}

enum class Kind { Iso, Mlc, Rt, Svm };

// Writes the fixed inputs of one kind to path. The results and error text are optional, and tests
// that need only the HRESULT leave them null.
HRESULT WriteKind(Kind k, const std::string& path, std::wstring* written = nullptr, std::wstring* error = nullptr) {
  DefinitionCommon c = Common(path);
  switch (k) {
    case Kind::Iso: return WriteIsoClusterDefinition(c, kIso, IsoClusters(), kIsoRanges, written, error);
    case Kind::Mlc: return WriteMaximumLikelihoodDefinition(c, MlcClasses(), MlcStats(), {}, 0.875, written, error);
    case Kind::Rt: {
      std::vector<double> shares;
      // One byte more than the 768 that fill a string, so the model is split over two strings. The
      // importances {1, 3, 0, 4} sum to 8 and are stored as shares: 0.125, 0.375, 0 and 0.5.
      const auto model = Pattern(769);
      return WriteRandomTreesDefinition(c, 4, RtClasses(), kRt, 0.9375, 50, {1, 3, 0, 4}, model, &shares, written,
                                        error);
    }
    case Kind::Svm: return WriteSupportVectorDefinition(c, SvmClasses(), kSvmRanges, 500, 0.8125, SvmModel(), written, error);
  }
  // Reached only by a value outside the enumeration, as each case above returns.
  return E_FAIL;
}

struct KindCase {
  Kind kind;
  const char* golden;
};
const KindCase kKinds[] = {{Kind::Iso, "iso.qcd"}, {Kind::Mlc, "mlc.qcd"}, {Kind::Rt, "rt.qcd"}, {Kind::Svm, "svm.qcd"}};

TEST(DefinitionFile, EachKindMatchesItsGoldenFileAndReadsBack) {
  ScratchFolder dir;
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.golden);
    std::wstring written;
    // The path has no extension and the same one serves all four kinds, so each write after the
    // first also replaces a file.
    ASSERT_EQ(WriteKind(k.kind, dir / "model", &written), S_OK);
    EXPECT_EQ(written, W(dir / "model.qcd"));
    EXPECT_EQ(ReadText(dir / "model.qcd"), Golden(k.golden));

    ClassifierDefinition d;
    std::wstring error;
    // The reader gets the path the writer reported, which includes the added extension.
    ASSERT_EQ(ReadClassifierDefinition(written, &d, &error), S_OK) << std::string(error.begin(), error.end());
    EXPECT_EQ(d.trainingSampleFile, L"samples.shp");
    EXPECT_EQ(d.raster1, L"scene.tif");
    EXPECT_TRUE(d.raster2.empty());
    switch (k.kind) {
      case Kind::Iso:
        ASSERT_EQ(d.mlcStats.size(), 3u);
        // No class records are passed for clusters: the class value is the cluster's position, and
        // a colour of -1 means none.
        EXPECT_EQ(d.classes[2].ClassValue, 2);
        EXPECT_EQ(d.classes[2].Red, -1);
        EXPECT_EQ(d.iso.MaxMergeDistance, 0.5);
        // The upper triangle (1, 2, 4+c) read back as a symmetric matrix.
        EXPECT_EQ(d.mlcStats[2].invCovar, (std::vector<double>{1, 2, 2, 6}));
        EXPECT_EQ(d.ranges[1].maximum, 200.25);
        break;
      case Kind::Mlc:
        EXPECT_EQ(d.classes[2].ClassName, L"For\u00eat");
        EXPECT_TRUE(d.classes[1].ClassName.empty());
        EXPECT_TRUE(d.ranges.empty());
        EXPECT_EQ(d.mlcStats[1].means, (std::vector<double>{4, 5, 6}));
        EXPECT_EQ(d.mlcStats[0].invCovar, (std::vector<double>{1, 2, 3, 2, 5, 6, 3, 6, 9}));
        EXPECT_EQ(d.crossValidationRate, 0.875);
        break;
      case Kind::Rt:
        // Equal in length as well: the padding of the last string does not show up as extra model
        // bytes.
        EXPECT_EQ(d.model, Pattern(769));
        EXPECT_EQ(d.variableImportance, (std::vector<double>{0.125, 0.375, 0, 0.5}));
        EXPECT_EQ(d.numberTrees, 50);
        break;
      case Kind::Svm:
        EXPECT_EQ(d.svm.svCoef, SvmModel().svCoef);
        EXPECT_EQ(d.svm.vectors, SvmModel().vectors);
        EXPECT_EQ(d.svm.label, SvmModel().label);
        EXPECT_EQ(d.maxNumSamplesPerClass, 500);
        break;
    }
  }
}

TEST(DefinitionFile, SegmentedInputCarriesTheAttributeKeysInPlaceOfTheBandCount) {
  ScratchFolder dir;
  DefinitionCommon c = Common(dir / "seg");
  c.segmented = true;
  // The callback adds its keys straight into the definition being written, and their place in the
  // file is checked below.
  c.usedAttributes = [](Json& d) {
    d["UsedAttributes"] = "COLOR,MEAN";
    d["NumberAttributes"] = 2;
    return S_OK;
  };
  std::wstring written;
  ASSERT_EQ(WriteSupportVectorDefinition(c, SvmClasses(), kSvmRanges, 500, 0.8125, SvmModel(), &written, nullptr),
            S_OK);
  // The document keeps keys in file order, which the comparison of the first seven depends on.
  const Json doc = Json::parse(ReadText(dir / "seg.qcd"));
  std::vector<std::string> keys;
  for (auto& [key, value] : doc["Definitions"][0].items()) keys.push_back(key);
  // Guards the keys.begin() + 7 below, which would run past the end of a shorter list.
  ASSERT_GE(keys.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7),
            (std::vector<std::string>{"Classifier", "NumberClasses", "RasterIsSegmented", "UsedAttributes",
                                      "NumberAttributes", "Classes", "Mins"}));
  EXPECT_FALSE(doc["Definitions"][0].contains("NumberBands"));
  ClassifierDefinition d;
  ASSERT_EQ(ReadClassifierDefinition(written, &d, nullptr), S_OK);
  EXPECT_TRUE(d.segmented);
  // The file has no band count, so the reader leaves 0; the attribute keys are reached through the
  // raw definition.
  EXPECT_EQ(d.numberBands, 0);
  EXPECT_EQ(d.definition["UsedAttributes"], "COLOR,MEAN");
  EXPECT_EQ(d.svm.vectors, SvmModel().vectors);
}

TEST(DefinitionFile, Base64UrlEqualsPythonsEncoderWithoutPadding) {
  // Lengths around the two group sizes: 3 bytes make 4 characters, and 768 bytes fill one string.
  for (size_t n : {0u, 1u, 2u, 3u, 768u, 769u}) {
    SCOPED_TRACE(n);
    // The golden text ends with a newline and may end with '='; both are stripped so that only the
    // encoded characters are compared.
    std::string python = Golden("b64_" + std::to_string(n) + ".txt");
    while (!python.empty() && (python.back() == '\n' || python.back() == '=')) python.pop_back();
    const auto bytes = Pattern(n);
    std::string joined;
    const auto strings = Base64UrlStrings(bytes);
    // Rounded up: 0 bytes give no string, 768 give (768 + 767) / 768 = 1, and 769 give 2.
    EXPECT_EQ(strings.size(), (n + 767) / 768);
    for (const auto& s : strings) {
      EXPECT_LE(s.size(), kMaxStringSize);
      joined += s;
    }
    // Each string encodes whole groups, so the strings join to one text
    // whose padding-free form is Python's.
    std::string expected = python;
    while (expected.size() % 4) expected.push_back('A');
    // The last group is filled with zero bits, which encode as 'A', in place of '='. For one byte
    // Python leaves two characters and two 'A' follow.
    EXPECT_EQ(joined, expected);
    std::vector<uint8_t> back;
    ASSERT_TRUE(Base64UrlDecode(joined, &back));
    // Decoding returns whole groups of 3 bytes, so the filling adds up to 2 zero bytes: 769 bytes
    // come back as 771. The caller has to know the length and cut there.
    back.resize(n);
    EXPECT_EQ(back, bytes);
  }
  // The 769th byte is alone in the second string: one group of 4 characters.
  EXPECT_EQ(Base64UrlStrings(Pattern(769)).back().size(), 4u);
  EXPECT_EQ(Base64UrlStrings(Pattern(768)).front().size(), 1024u);
  // The bits, filled with zeros, split into 62, 63, 60 and 0. The first two are the characters
  // where base64url differs from plain base64, '-' and '_' for '+' and '/'.
  EXPECT_EQ(Base64UrlEncode(std::vector<uint8_t>{0xFB, 0xFF}), "-_8A");
  std::vector<uint8_t> junk;
  // Neither a '=' inside the text nor a length that is not a multiple of 4 is accepted.
  EXPECT_FALSE(Base64UrlDecode("ab=c", &junk));
  EXPECT_FALSE(Base64UrlDecode("abcde", &junk));
}

TEST(DefinitionFile, PathGainsTheExtensionUnlessItIsExactlyQcd) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"/d/model", L"/d/model.qcd"},
      {L"/d/model.qcd", L"/d/model.qcd"},
      {L"/d/model.QCD", L"/d/model.QCD.qcd"},
      {L"/d/model.json", L"/d/model.json.qcd"},
  };
  // The extension test is case-sensitive, and another extension is kept with .qcd added after it.
  // The message shows the length because a narrow stream does not print wide text.
  for (auto [in, out] : cases) EXPECT_EQ(DefinitionFilePath(in), out) << std::wstring(in).size();
}

TEST(DefinitionFile, FailureTable) {
  ScratchFolder dir;
  const std::string path = dir / "old.qcd";
  // Count is the first field. The rest of this record is well formed, so the 0 is what makes the
  // write fail.
  const std::vector<MlcClassStats> countZero{{0, 1.0, {1, 2}, {1, 0, 0, 1}}};
  const std::vector<MlcClassStats> noMeans{{5, 1.0, {}, {}}};
  struct Case {
    const char* what;
    // Each case receives the common part for the same path; those that change it take it by value
    // and work on a copy.
    std::function<HRESULT(const DefinitionCommon&)> write;
  };
  const Case cases[] = {
      {"iso without band ranges",
       [](auto& c) { return WriteIsoClusterDefinition(c, kIso, IsoClusters(), {}, nullptr, nullptr); }},
      {"mlc without classes",
       [](auto& c) { return WriteMaximumLikelihoodDefinition(c, {}, MlcStats(), {}, 0, nullptr, nullptr); }},
      {"mlc without statistics",
       [](auto& c) { return WriteMaximumLikelihoodDefinition(c, MlcClasses(), {}, {}, 0, nullptr, nullptr); }},
      {"mlc whose first record has no means",
       [&](auto& c) { return WriteMaximumLikelihoodDefinition(c, MlcClasses(), noMeans, {}, 0, nullptr, nullptr); }},
      {"mlc ranges not one per mean",
       [](auto& c) {
         // Two ranges against three means per class.
         return WriteMaximumLikelihoodDefinition(c, MlcClasses(), MlcStats(), kIsoRanges, 0, nullptr, nullptr);
       }},
      {"random trees of 0 bands",
       [](auto& c) {
         return WriteRandomTreesDefinition(c, 0, RtClasses(), kRt, 0, 1, {}, {}, nullptr, nullptr, nullptr);
       }},
      {"svm without band ranges",
       [](auto& c) {
         return WriteSupportVectorDefinition(c, SvmClasses(), {}, 1, 0, SvmModel(), nullptr, nullptr);
       }},
      {"statistics with a count of 0",
       [&](auto& c) { return WriteMaximumLikelihoodDefinition(c, MlcClasses(), countZero, {}, 0, nullptr, nullptr); }},
      {"iso of no clusters (no classes for the header)",
       [](auto& c) { return WriteIsoClusterDefinition(c, kIso, {}, kIsoRanges, nullptr, nullptr); }},
      {"training inputs not three",
       [](auto c) {
         c.inputs = {L"a", L"b"};
         return WriteMaximumLikelihoodDefinition(c, MlcClasses(), MlcStats(), {}, 0, nullptr, nullptr);
       }},
      {"segmented input whose attributes fail",
       [](auto c) {
         c.segmented = true;
         // The callback's failure must reach the caller as a failed write, with the old file still
         // in place.
         c.usedAttributes = [](Json&) { return E_OUTOFMEMORY; };
         return WriteSupportVectorDefinition(c, SvmClasses(), kSvmRanges, 1, 0, SvmModel(), nullptr, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, so that the check after the write does not depend on the case
    // before.
    WriteText(path, "previous");
    // Any failure code passes, since the cases need not share one.
    EXPECT_TRUE(FAILED(c.write(Common(path))));
    // Never a partial file, and the old one stays as it was.
    EXPECT_EQ(ReadText(path), "previous");
  }
  // The header's own checks, without a file.
  Json root;
  // In turn: no bands, no classes, and two ranges for three bands. The root must still be null
  // afterwards, so the checks have to come before the first key is set.
  EXPECT_EQ(WriteClassifierDefinitionHeader(root, L"X", false, 0, nullptr, MlcClasses(), {}), E_FAIL);
  EXPECT_EQ(WriteClassifierDefinitionHeader(root, L"X", false, 2, nullptr, {}, {}), E_FAIL);
  EXPECT_EQ(WriteClassifierDefinitionHeader(root, L"X", false, 3, nullptr, MlcClasses(), kIsoRanges), E_FAIL);
  EXPECT_TRUE(root.is_null());
}

TEST(DefinitionFile, ExistingFileIsReplacedAndNoWorkingFileStays) {
  ScratchFolder dir;
  WriteText(dir / "m.qcd", "previous");
  ASSERT_EQ(WriteKind(Kind::Svm, dir / "m.qcd"), S_OK);
  EXPECT_EQ(ReadText(dir / "m.qcd"), Golden("svm.qcd"));
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  // Counts what is in the folder after a successful write: only the definition itself may remain.
  EXPECT_EQ(files, 1u);
}

TEST(DefinitionFile, WriteThatFailsPartWayKeepsTheEarlierFileAndFails) {
  ScratchFolder dir;
  WriteText(dir / "big.qcd", "previous");
  // The file system refuses bytes past the 200th, as a full disk would.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going past the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write call fails instead and the writer has to notice it.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit keeps its value, so the old soft limit can be
  // set again without privileges.
  rlimit small = old;
  small.rlim_cur = 200;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::wstring error;
  // The random trees file is well over the limit: its model text alone has 1024 + 4 characters.
  const HRESULT hr = WriteKind(Kind::Rt, dir / "big.qcd", nullptr, &error);
  // Limit and handler apply to the whole process, so both are restored before any check can write
  // output or end the test.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_NE(error.find(W(dir / "big.qcd")), std::wstring::npos);
  // The earlier file stays whole, and nothing else is left.
  EXPECT_EQ(ReadText(dir / "big.qcd"), "previous");
  // One directory entry means big.qcd alone, with no working file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(DefinitionFile, FolderThatDoesNotExistFailsNamingTheFile) {
  ScratchFolder dir;
  std::wstring error;
  // The writer does not create the folder. The error names the full path that was asked for.
  EXPECT_EQ(WriteKind(Kind::Iso, dir / "missing/m.qcd", nullptr, &error), E_FAIL);
  EXPECT_NE(error.find(W(dir / "missing/m.qcd")), std::wstring::npos);
}

// Changes the first occurrence only. A text that is not found is reported, since the case would
// otherwise run on an unchanged, valid file.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(DefinitionFile, BadFilesFailNamingTheFileAndTheKey) {
  const std::string iso = Golden("iso.qcd"), mlc = Golden("mlc.qcd"), rt = Golden("rt.qcd"), svm = Golden("svm.qcd");
  struct Case {
    const char* what;
    std::string text;  // empty: no file at all
    // Must occur in the error message. An empty key is found in any text, so those cases check
    // only that the file is named.
    const char* key;
  };
  // Some edits keep one check satisfied to reach a later one: 1999999998 + 1 + 1 equals the
  // changed total_sv of 2000000000, so the counts agree and the error must come from the vectors.
  // A model size of 1537 needs (1537 + 767) / 768 = 3 strings where the file has two, hence
  // NumberOfStrings.
  const Case cases[] = {
      {"missing file", "", ""},
      {"cut in the middle", mlc.substr(0, mlc.size() / 2), "\""},
      {"cut after the root keys", iso.substr(0, iso.find("\"Definitions\"")), ""},
      {"not JSON", "QuorClassifierDefinitionFile", ""},
      {"a root key removed", Replace(iso, "\"FileVersion\": 3,\n", ""), "FileVersion"},
      {"another file version", Replace(iso, "\"FileVersion\": 3", "\"FileVersion\": 2"), "FileVersion"},
      {"an unknown classifier", Replace(iso, "\"IsoCluster\"", "\"Nearest\""), "Classifier"},
      {"class count differs", Replace(mlc, "\"NumberClasses\": 3", "\"NumberClasses\": 4"), "Classes"},
      {"class value as text", Replace(mlc, "\"ClassValue\": 5", "\"ClassValue\": \"5\""), "ClassValue"},
      {"colour beyond 16 bits", Replace(mlc, "\"Green\": 139", "\"Green\": 70000"), "Green"},
      {"means removed", Replace(mlc, "\"Means\"", "\"Meanz\""), "Means"},
      {"inverse covariance short", Replace(iso, "\"InvCovarMat\": [\n            1.0,", "\"InvCovarMat\": ["),
       "InvCovarMat"},
      {"count of 0", Replace(mlc, "\"Count\": 41", "\"Count\": 0"), "Count"},
      {"band count far beyond the statistics", Replace(mlc, "\"NumberBands\": 3", "\"NumberBands\": 60000"), "Means"},
      {"support vector count far beyond the vectors",
       Replace(Replace(svm, "\"total_sv\": 4", "\"total_sv\": 2000000000"), "\"nr_sv\": [\n        2,",
               "\"nr_sv\": [\n        1999999998,"),
       "SV"},
      {"ranges one short", Replace(svm, "\"Maxs\": [\n        1.0,", "\"Maxs\": ["), "Maxs"},
      {"model string not base64url", Replace(rt, "\"ByteArrayAsArrayOfStrings\": [\n        \"C",
                                             "\"ByteArrayAsArrayOfStrings\": [\n        \"*"),
       "ByteArrayAsArrayOfStrings"},
      {"model size beyond its bytes", Replace(rt, "\"SizeOfByteArray\": 769", "\"SizeOfByteArray\": 1537"),
       "NumberOfStrings"},
      {"support vector counts do not add up", Replace(svm, "\"nr_sv\": [\n        2,", "\"nr_sv\": [\n        3,"),
       "nr_sv"},
      {"support vector of one value", Replace(svm, "\"vector\": [\n            0.7,\n", "\"vector\": [\n"), "vector"},
      {"unknown kernel", Replace(svm, "\"rbf\"", "\"cubic\""), "kernel_type"},
      {"a number beyond the range of a double", Replace(mlc, "\"Count\": 41", "\"Count\": 41e999999"), "Count"},
  };
  ScratchFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "bad.qcd";
    // Removes the file of the case before; without it the missing file case could find one.
    std::filesystem::remove(path);
    if (!c.text.empty()) WriteText(path, c.text);
    ClassifierDefinition d;
    // A marker to show that a failed read leaves the caller's definition as it was and does not
    // fill it in part.
    d.classifier = "untouched";
    std::wstring error;
    EXPECT_EQ(ReadClassifierDefinition(W(path), &d, &error), E_FAIL);
    EXPECT_EQ(d.classifier, "untouched");
    const std::string e(error.begin(), error.end());
    EXPECT_NE(e.find(path), std::string::npos) << e;
    EXPECT_NE(e.find(c.key), std::string::npos) << e;
  }
}

}  // namespace
