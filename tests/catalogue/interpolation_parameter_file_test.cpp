// The topo-to-raster parameter file: the lines the writer makes for the
// run settings, the reader's view of them, and the files it refuses.
#include "GPZUFunctions/catalogue/interpolation/TopoParameterFile.h"
#include "platform/host/rasterops/interpolation/topo_parameter_file.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <fstream>
#include <sstream>

namespace {

using GPZUFunc::TopoRunSettings;
using quor::raster::ParseTopoParameters;
using quor::raster::TopoParameters;
using gpzu::test::ScratchFolder;

// The settings of a run whose optional parameters were all left empty.
TopoRunSettings EmptyRun() {
  // Fields not assigned here keep what TopoRunSettings gives them. Most tests start from this run
  // and change a few fields, so the lines they leave alone stay as
  // AnEmptyRunWritesEveryLineInOrder pins them.
  TopoRunSettings s;
  s.rows = {{L"C:\\data\\contours.shp", L"Contour", L"ELEV"}};
  // An unset limit is marked by the extreme on its wrong side: DBL_MAX for the minimum, -DBL_MAX
  // for the maximum. With both unset the writer makes no ZLIMITS line.
  s.minimumZ = DBL_MAX;
  s.maximumZ = -DBL_MAX;
  // DBL_MIN is the smallest positive normal double, not a negative one. It marks these four as
  // left empty, and they come out as 0.00000000000.
  s.roughnessPenalty = s.profilePenalty = s.tolerance1 = s.tolerance2 = DBL_MIN;
  s.cellSize = 30.0;
  return s;
}

// Goes through TopoParametersOf and FormatTopoParameters in memory, so no file is needed. A failed
// conversion is reported without stopping the test, and the text of whatever p then holds is still
// returned. Pass a warning string to see what the conversion complains of.
std::string Text(const TopoRunSettings& s, std::string* warning = nullptr) {
  TopoParameters p;
  std::string why;
  EXPECT_TRUE(GPZUFunc::TopoParametersOf(s, &p, &why, warning)) << why;
  return quor::raster::FormatTopoParameters(p);
}

// getline drops the newline, and a newline at the very end adds no empty entry, so back() on the
// result is the last line written. Trailing blanks are kept, which the feature line cases depend
// on.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Compares the whole line, so an output keyword followed by anything else, such as a file name,
// does not count as found.
bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text))
    if (l == line) return true;
  return false;
}

// Matches the key at the start of a line and returns the first such line. The "(none)" result lets
// a test expect a missing line with the same comparison it uses for a present one.
std::string LineStarting(const std::string& text, const std::string& key) {
  for (const std::string& l : Lines(text))
    if (l.rfind(key, 0) == 0) return l;
  return "(none)";
}

// The whole text is compared, so this pins the order, the eleven decimals, the closing newline,
// and the absence of ZLIMITS, EXTENT and output lines. EmptyRun does not set the 40 iterations,
// the factor 1 or the margin 20: they are what a run gets when nobody chooses.
TEST(TopoParameterFile, AnEmptyRunWritesEveryLineInOrder) {
  const std::string expected =
      "CONTOUR C:\\data\\contours.shp ELEV\n"
      "ENFORCE ON\n"
      "DATATYPE CONTOUR\n"
      "ITERATIONS 40\n"
      "ROUGHNESS_PENALTY 0.00000000000\n"
      "PROFILE_PENALTY 0.00000000000\n"
      "DISCRETE_ERROR_FACTOR 1.00000000000\n"
      "VERTICAL_STANDARD_ERROR 0.00000000000\n"
      "TOLERANCES 0.00000000000 0.00000000000\n"
      "CELL_SIZE 30.00000000000\n"
      "MARGIN 20\n";
  EXPECT_EQ(Text(EmptyRun()), expected);
}

// A missing minimum is held by a # so that the maximum keeps its place, while a missing maximum
// leaves the minimum alone after two blanks. Equal limits count as reversed. With both unset the
// markers are themselves reversed, DBL_MAX against -DBL_MAX, yet no warning may come: unset limits
// have to be told apart before the order is judged.
TEST(TopoParameterFile, ZLimitForms) {
  struct Case {
    double minimum, maximum;
    const char* line;  // nullptr: no ZLIMITS line
    bool warned;
  } cases[] = {
      {10, 500, "ZLIMITS 10.00000000000 500.00000000000", false},
      {DBL_MAX, 500, "ZLIMITS # 500.00000000000", false},
      {10, -DBL_MAX, "ZLIMITS  10.00000000000", false},
      {-2.5, -DBL_MAX, "ZLIMITS  -2.50000000000", false},
      {500, 10, nullptr, true},
      {10, 10, nullptr, true},
      {DBL_MAX, -DBL_MAX, nullptr, false},
  };
  for (const Case& c : cases) {
    // A fresh run for each case, so limits from the case before cannot leak into this one.
    TopoRunSettings s = EmptyRun();
    s.minimumZ = c.minimum, s.maximumZ = c.maximum;
    std::string warning;
    const std::string text = Text(s, &warning);
    EXPECT_EQ(LineStarting(text, "ZLIMITS"), c.line ? c.line : "(none)") << c.minimum << " " << c.maximum;
    // A minimum not below the maximum is reported, not dropped unseen.
    EXPECT_EQ(!warning.empty(), c.warned) << c.minimum << " " << c.maximum;
  }
}

// A code outside 0 to 2, here 7, is written as ON rather than refused.
TEST(TopoParameterFile, EnforcementAndDataTypeWords) {
  const struct {
    int32_t code;
    const char* line;
  } enforce[] = {{0, "ENFORCE OFF"}, {1, "ENFORCE ON"}, {2, "ENFORCE ON_WITH_SINK"}, {7, "ENFORCE ON"}};
  for (const auto& c : enforce) {
    TopoRunSettings s = EmptyRun();
    s.enforcement = c.code;
    EXPECT_EQ(LineStarting(Text(s), "ENFORCE"), c.line);
  }
  TopoRunSettings s = EmptyRun();
  s.contour = false;
  EXPECT_EQ(LineStarting(Text(s), "DATATYPE"), "DATATYPE SPOT");
}

// The feature type becomes the keyword in capitals, whatever its case in the row. An empty field,
// or the word none, leaves the blank after the path with nothing behind it. A text is quoted when
// it holds a blank or a quote, and an inner quote is doubled: a"b becomes "a""b". Backslashes pass
// unchanged.
TEST(TopoParameterFile, FeatureLines) {
  struct Case {
    GPZUFunc::TopoFeatureRow row;
    const char* line;
  } cases[] = {
      {{L"C:\\data\\contours.shp", L"Contour", L"ELEV"}, "CONTOUR C:\\data\\contours.shp ELEV"},
      {{L"/d/streams.shp", L"Stream", L""}, "STREAM /d/streams.shp "},
      {{L"/d/sinks.shp", L"Sink", L"none"}, "SINK /d/sinks.shp "},
      {{L"/d/sinks.shp", L"Sink", L"DEPTH"}, "SINK /d/sinks.shp DEPTH"},
      {{L"/d/spots.shp", L"PointElevation", L"Z"}, "POINTELEVATION /d/spots.shp Z"},
      {{L"/d/lakes.shp", L"lake", L""}, "LAKE /d/lakes.shp "},
      // Blanks and quotes survive: the texts are quoted.
      {{L"/d/my data/contours.shp", L"Contour", L"SPOT HEIGHT"}, "CONTOUR \"/d/my data/contours.shp\" \"SPOT HEIGHT\""},
      {{L"/d/a\"b.shp", L"Coast", L""}, "COAST \"/d/a\"\"b.shp\" "},
  };
  for (const Case& c : cases) {
    TopoRunSettings s = EmptyRun();
    s.rows = {c.row};
    // Inputs are written ahead of the settings, so the single row is the first line. The reader
    // needs that order too, as it refuses an input that follows a setting.
    EXPECT_EQ(Lines(Text(s)).front(), c.line);
  }
}

// An output line carries its keyword alone: the file names streams.shp and errors.shp do not reach
// the text. OUT_DIAGNOSTICS does carry its path, quoted here for the blank in it.
TEST(TopoParameterFile, OutputsExtentAndDiagnostics) {
  TopoRunSettings s = EmptyRun();
  s.extentValid = true;
  s.extent = {100.5, 200, 300, 400.25};
  s.outputs[quor::raster::kOutStream] = L"streams.shp";
  s.outputs[quor::raster::kOutContourErrors] = L"errors.shp";
  s.diagnostics = L"/tmp/diag nostics.txt";
  const std::string text = Text(s);
  EXPECT_TRUE(HasLine(text, "EXTENT 100.50000000000 200.00000000000 300.00000000000 400.25000000000"));
  EXPECT_TRUE(HasLine(text, "OUT_STREAM"));
  EXPECT_TRUE(HasLine(text, "OUT_CONTOUR_ERRORS"));
  EXPECT_FALSE(HasLine(text, "OUT_SINK"));
  EXPECT_EQ(Lines(text).back(), "OUT_DIAGNOSTICS \"/tmp/diag nostics.txt\"");
  // Outputs follow MARGIN in their fixed order, the diagnostics last.
  const auto lines = Lines(text);
  // Keeps size() - 4 below from wrapping round, as the size is unsigned.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], "MARGIN 20");
  EXPECT_EQ(lines[lines.size() - 3], "OUT_STREAM");
  EXPECT_EQ(lines[lines.size() - 2], "OUT_CONTOUR_ERRORS");
}

// In a locale with a decimal comma, printf-style formatting would write 12,50000000000, which the
// reader refuses as a number.
TEST(TopoParameterFile, NumbersKeepAPointInACommaLocale) {
  const char* was = std::setlocale(LC_NUMERIC, nullptr);
  // A later setlocale call may overwrite the string behind the returned pointer, so the name is
  // copied before the loop below.
  const std::string saved = was ? was : "C";
  const char* comma = nullptr;
  // Which locales exist, and how their names are spelled, differs between systems, so the first
  // that can be set is used. setlocale returns null and changes nothing when a name is unknown.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (std::setlocale(LC_NUMERIC, name)) {
      comma = name;
      break;
    }
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
  TopoRunSettings s = EmptyRun();
  s.cellSize = 12.5;
  const std::string text = Text(s);
  // Restored before the check, so a failure here cannot leave the comma locale to the tests that
  // run after it. The text was already made under it.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_TRUE(HasLine(text, "CELL_SIZE 12.50000000000")) << text;
}

// The fractions used here, such as 0.125 and -12.75, are exact in binary and short in decimal, so
// eleven decimals lose nothing and the comparisons can be exact.
TEST(TopoParameterFile, WrittenFileReadsBackAsWritten) {
  ScratchFolder dir("topo-parameters");
  TopoRunSettings s = EmptyRun();
  s.rows = {{L"/d/my data/contours.shp", L"Contour", L"Z VALUE"},
            {L"/d/spots.shp", L"PointElevation", L"ELEV"},
            {L"/d/sinks.shp", L"Sink", L"NONE"},
            {L"/d/streams.shp", L"Stream", L""},
            {L"/d/\u00e9tang.shp", L"Lake", L""}};
  s.enforcement = 2;
  s.contour = false;
  s.iterations = 25;
  s.roughnessPenalty = 0.5;
  s.profilePenalty = 0.25;
  s.discreteErrorFactor = 1.5;
  s.verticalStandardError = 0.125;
  s.tolerance1 = 2.5;
  s.tolerance2 = 100;
  s.minimumZ = -12.75;
  s.maximumZ = 1800;
  s.extentValid = true;
  s.extent = {-10, -20, 1000, 2000};
  s.cellSize = 10;
  s.margin = 5;
  s.outputs[quor::raster::kOutSink] = L"sinks_out.shp";
  s.outputs[quor::raster::kOutResiduals] = L"residuals.shp";
  s.diagnostics = L"/d/diag file.txt";
  const std::wstring path = (dir.path() / "run parameters.txt").wstring();
  std::string why;
  ASSERT_EQ(GPZUFunc::WriteTopoParameterFile(s, path, &why, nullptr), S_OK) << why;

  // Read as raw bytes, so the parser sees the line ends and the UTF-8 as they lie in the file.
  std::ifstream in(dir.path() / "run parameters.txt", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const auto read = ParseTopoParameters(buffer.str());
  ASSERT_TRUE(read.ok) << read.error;
  const TopoParameters& p = read.parameters;
  // A hard stop, because the lines below index five inputs.
  ASSERT_EQ(p.inputs.size(), 5u);
  EXPECT_EQ(p.inputs[0], (quor::raster::TopoInput{"CONTOUR", "/d/my data/contours.shp", "Z VALUE"}));
  EXPECT_EQ(p.inputs[1], (quor::raster::TopoInput{"POINTELEVATION", "/d/spots.shp", "ELEV"}));
  // The field NONE comes back as an empty string, just like the field left empty in the STREAM
  // row.
  EXPECT_EQ(p.inputs[2], (quor::raster::TopoInput{"SINK", "/d/sinks.shp", ""}));
  EXPECT_EQ(p.inputs[3], (quor::raster::TopoInput{"STREAM", "/d/streams.shp", ""}));
  // The wide path is written in UTF-8: U+00E9 becomes the two bytes C3 A9.
  EXPECT_EQ(p.inputs[4], (quor::raster::TopoInput{"LAKE", "/d/\xc3\xa9tang.shp", ""}));
  EXPECT_EQ(p.enforcement, 2);
  EXPECT_FALSE(p.contour);
  EXPECT_EQ(p.iterations, 25);
  EXPECT_EQ(p.roughnessPenalty, 0.5);
  EXPECT_EQ(p.profilePenalty, 0.25);
  EXPECT_EQ(p.discreteErrorFactor, 1.5);
  EXPECT_EQ(p.verticalStandardError, 0.125);
  EXPECT_EQ(p.tolerance1, 2.5);
  EXPECT_EQ(p.tolerance2, 100);
  EXPECT_EQ(p.minimumZ, -12.75);
  EXPECT_EQ(p.maximumZ, 1800);
  ASSERT_TRUE(p.extent);
  EXPECT_EQ(*p.extent, (std::array<double, 4>{-10, -20, 1000, 2000}));
  EXPECT_EQ(p.cellSize, 10);
  EXPECT_EQ(p.margin, 5);
  // The reader learns which outputs are wanted, not their file names. The flags set stand at
  // places 1 and 2, for kOutSink and kOutResiduals.
  const std::array<bool, quor::raster::kTopoOutputs> wanted{false, true, true, false, false, false, false};
  EXPECT_EQ(p.outputs, wanted);
  EXPECT_EQ(p.diagnostics, "/d/diag file.txt");

  // Each single ZLIMITS form comes back as the limit it names.
  for (auto [minimum, maximum] : {std::pair{DBL_MAX, 5.0}, std::pair{3.0, -DBL_MAX}}) {
    // The first pair gives "# 5", the second gives 3 after two blanks. The reader has to take a
    // lone number as the minimum, and leave the other limit without a value instead of returning
    // the marker.
    s.minimumZ = minimum, s.maximumZ = maximum;
    const auto again = ParseTopoParameters(Text(s));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.parameters.minimumZ.has_value(), minimum != DBL_MAX);
    EXPECT_EQ(again.parameters.maximumZ.has_value(), maximum != -DBL_MAX);
  }
}

// Eleven decimals would write an extent whose maximum lies within 1e-11
// of its minimum as an empty one, which the reader refuses: such bounds
// are written with the digits that read back to them.
TEST(TopoParameterFile, ExtentBoundsElevenDecimalsWouldLoseReadBackExactly) {
  TopoRunSettings s = EmptyRun();
  s.extentValid = true;
  // With eleven decimals 1e-12 would become 0.00000000000, equal to the lower bound of 0. The
  // third bound lies about 2e-13 above 1000 and would be written as plain 1000.
  s.extent = {0, 0, 1000.0000000000002, 1e-12};
  const auto read = ParseTopoParameters(Text(s));
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_TRUE(read.parameters.extent);
  EXPECT_EQ(*read.parameters.extent, (std::array<double, 4>{0, 0, 1000.0000000000002, 1e-12}));
  // The longer form is used just for the numbers that need it: the two zeros keep their eleven
  // decimals. It stays in plain notation, with no exponent.
  EXPECT_TRUE(HasLine(Text(s), "EXTENT 0.00000000000 0.00000000000 1000.0000000000002 0.000000000001"));
}

// The z limits likewise: within 1e-11 of each other they would read back
// as one number, and be refused.
TEST(TopoParameterFile, ZLimitsElevenDecimalsWouldJoinReadBackExactly) {
  TopoRunSettings s = EmptyRun();
  // The minimum lies half a unit of the eleventh decimal below zero, so eleven decimals cannot
  // hold it.
  s.minimumZ = -5e-12, s.maximumZ = 0;
  const auto read = ParseTopoParameters(Text(s));
  ASSERT_TRUE(read.ok) << read.error << "\n" << Text(s);
  ASSERT_TRUE(read.parameters.minimumZ && read.parameters.maximumZ);
  EXPECT_EQ(*read.parameters.minimumZ, -5e-12);
  EXPECT_EQ(*read.parameters.maximumZ, 0.0);
}

// Two failures with separate messages: the file cannot be opened because its folder does not
// exist, or it opens and the bytes cannot be stored.
TEST(TopoParameterFile, AFileThatCannotBeWrittenFails) {
  ScratchFolder dir("topo-parameters");
  std::string why;
  const std::wstring path = (dir.path() / "no such folder" / "p.txt").wstring();
  EXPECT_EQ(GPZUFunc::WriteTopoParameterFile(EmptyRun(), path, &why, nullptr), E_FAIL);
  EXPECT_NE(why.find("cannot be created"), std::string::npos) << why;
  // On Linux /dev/full opens normally but fails writes for lack of space. With buffered output
  // that may not show until the flush, so success must not be reported before then. Systems
  // without the device skip this half.
  if (std::ifstream("/dev/full")) {
    why.clear();
    EXPECT_EQ(GPZUFunc::WriteTopoParameterFile(EmptyRun(), L"/dev/full", &why, nullptr), E_FAIL);
    EXPECT_NE(why.find("cannot be written"), std::string::npos) << why;
  }
}

// Lines may end in CR LF, keywords and their words may be in lower case, blank lines are passed
// over, and most settings may be missing. A # in ZLIMITS leaves that limit without a value, so the
// 12 is the maximum.
TEST(TopoParameterFile, ReaderTakesCrLfLowerCaseAndBareWords) {
  const auto r = ParseTopoParameters(
      "contour /d/c.shp ELEV\r\nsink /d/s.shp none\r\n\r\nenforce off\r\ndatatype spot\r\nzlimits # 12\r\n"
      "cell_size 5\r\nout_stream\r\n");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.parameters.inputs[1], (quor::raster::TopoInput{"SINK", "/d/s.shp", ""}));
  EXPECT_EQ(r.parameters.enforcement, 0);
  EXPECT_FALSE(r.parameters.contour);
  EXPECT_FALSE(r.parameters.minimumZ);
  EXPECT_EQ(r.parameters.maximumZ, 12);
  EXPECT_EQ(r.parameters.cellSize, 5);
  EXPECT_TRUE(r.parameters.outputs[quor::raster::kOutStream]);
}

TEST(TopoParameterFile, ReaderRefusesWhatItCannotTake) {
  const std::string body = "CONTOUR /d/c.shp ELEV\n";
  struct Case {
    std::string text;
    // A part of the expected message. Most give the line number, counted from 1, so a refusal for
    // another reason or at another line fails the test.
    const char* says;
  } cases[] = {
      {"", "no input features"},
      {"ENFORCE ON\n", "no input features"},
      {body + "ENFORCE MAYBE\n", "line 2: ENFORCE"},
      {body + "ITERATIONS 1.5\n", "line 2: ITERATIONS"},
      {body + "ITERATIONS 99999999999\n", "line 2: ITERATIONS"},
      {body + "CELL_SIZE 1,5\n", "line 2: CELL_SIZE"},
      {body + "CELL_SIZE nan\n", "line 2: CELL_SIZE"},
      {body + "TOLERANCES 1\n", "line 2: TOLERANCES"},
      {body + "ZLIMITS 500 10\n", "line 2: ZLIMITS"},
      {body + "ZLIMITS # #\n", "line 2: ZLIMITS"},
      {body + "EXTENT 0 0 0 10\n", "line 2: EXTENT"},
      {body + "OUT_STREAM yes\n", "line 2: OUT_STREAM"},
      {body + "WHATEVER 1\n", "line 2: unknown keyword"},
      {body + "MARGIN 1\nSTREAM /d/s.shp\n", "line 3: the input STREAM follows"},
      {"CONTOUR \"/d/c.shp ELEV\n", "line 1: a quote is not closed"},
      {"CONTOUR \"/d/c\"x ELEV\n", "line 1: a quoted word runs on"},
      {"CONTOUR a b c d e f g\n", "line 1: too many words"},
      {"CONTOUR a\"b ELEV\n", "line 1: a quote inside an unquoted word"},
      {"CONTOUR " + std::string(9000, 'x') + "\n", "line 1: the line is longer"},
      {"CONTOUR\n", "line 1: CONTOUR takes"},
      {std::string("CONTOUR /d/c.shp\0 Z\n", 21), "NUL"},
  };
  // Among the cases, 99999999999 does not fit in 32 bits, 1,5 has a decimal comma, and 0 0 0 10 is
  // an extent of no width. The last text is built with an explicit length, since a plain C string
  // would end at its NUL and the reader would not meet it.
  for (const Case& c : cases) {
    const auto r = ParseTopoParameters(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << c.text << " -> " << r.error;
  }
}

}  // namespace
