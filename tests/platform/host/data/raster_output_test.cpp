// The one decision of how raster outputs are stored: creation options by
// driver, cell type and the run's compression, the pyramid setting's words
// and the overview levels they give.
#include "platform/host/data/raster_output.h"

#include <cpl_string.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quor::data {
namespace {

// Matches the whole "KEY=value" string, case included, so a right key with another value counts as
// absent.
bool Has(const std::vector<std::string>& options, const std::string& kv) {
  return std::find(options.begin(), options.end(), kv) != options.end();
}
// rfind with position 0 can match only at the start of the option, and the added "=" keeps a
// longer key that merely begins with this one from matching.
bool HasKey(const std::vector<std::string>& options, const std::string& key) {
  return std::any_of(options.begin(), options.end(), [&](const std::string& o) { return o.rfind(key + "=", 0) == 0; });
}

// The settings given to SetRunRasterOutputSettings outlast the test that made them. Resetting them
// after each test lets the next one, which sets none itself, start from the defaults.
class RasterOutputOptions : public ::testing::Test {
 protected:
  void TearDown() override { SetRunRasterOutputSettings({}); }
};

// Integer cells expect predictor 2 (differences between neighbours) and floating-point cells
// predictor 3. Four-bit and complex cells are compressed without one, and with NONE there is
// nothing for a predictor to prepare.
TEST_F(RasterOutputOptions, GeoTiffIsTiledCompressedWithThePredictorOfItsCells) {
  struct Case {
    const char* compression;
    GDALDataType type;
    int nbits;
    const char* compress;   // nullptr: no COMPRESS
    const char* predictor;  // nullptr: no PREDICTOR
  } cases[] = {
      {"", GDT_Int32, 0, "DEFLATE", "2"},      {"", GDT_Byte, 0, "DEFLATE", "2"},
      {"", GDT_UInt16, 0, "DEFLATE", "2"},     {"", GDT_Float32, 0, "DEFLATE", "3"},
      {"", GDT_Float64, 0, "DEFLATE", "3"},    {"zstd", GDT_Float32, 0, "ZSTD", "3"},
      {"LZW", GDT_Int16, 0, "LZW", "2"},       {"NONE", GDT_Float32, 0, nullptr, nullptr},
      {"", GDT_Byte, 4, "DEFLATE", nullptr},   {"", GDT_CFloat32, 0, "DEFLATE", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.compression) + " " + GDALGetDataTypeName(c.type) + " " + std::to_string(c.nbits));
    RasterOutputSettings s;
    s.compression = c.compression;
    // An explicit count, so that NUM_THREADS=3 below can only have come from the run's settings.
    s.threads = 3;
    SetRunRasterOutputSettings(s);
    const auto o = RasterCreationOptions("GTiff", c.type, c.nbits);
    EXPECT_TRUE(Has(o, "TILED=YES"));
    EXPECT_TRUE(Has(o, "BIGTIFF=IF_SAFER"));
    if (c.compress) {
      EXPECT_TRUE(Has(o, std::string("COMPRESS=") + c.compress));
      EXPECT_TRUE(Has(o, "NUM_THREADS=3"));
    } else {
      EXPECT_FALSE(HasKey(o, "COMPRESS"));
    }
    if (c.predictor) EXPECT_TRUE(Has(o, std::string("PREDICTOR=") + c.predictor));
    else EXPECT_FALSE(HasKey(o, "PREDICTOR"));
    // Checks both directions: the 4-bit row must carry NBITS=4, and rows with 0 must not.
    EXPECT_EQ(Has(o, "NBITS=4"), c.nbits == 4);
  }
}

TEST_F(RasterOutputOptions, OtherDriversGetNoGeoTiffOptionsAndGivenOptionsWin) {
  EXPECT_TRUE(RasterCreationOptions("HFA", GDT_Float32).empty());
  EXPECT_EQ(RasterCreationOptions("HFA", GDT_Byte, 1), std::vector<std::string>{"NBITS=1"});
  EXPECT_TRUE(RasterCreationOptions("PNG", GDT_Byte).empty());
  // The caller owns the returned list and frees it with CSLDestroy. The given COMPRESS must
  // displace the run's own choice, while TILED, which the caller left alone, is still filled in.
  char** list = RasterCreationOptionList("GTiff", GDT_Int32, 0, {"COMPRESS=LZW", "BLOCKXSIZE=1024"});
  EXPECT_STREQ(CSLFetchNameValue(list, "COMPRESS"), "LZW");
  EXPECT_STREQ(CSLFetchNameValue(list, "BLOCKXSIZE"), "1024");
  EXPECT_STREQ(CSLFetchNameValue(list, "TILED"), "YES");
  CSLDestroy(list);
}

// Case is ignored but blanks are not trimmed. JPEG is refused here although the pyramid setting
// below accepts it for overviews.
TEST(RasterOutputWords, CompressionWords) {
  for (const char* w : {"DEFLATE", "deflate", "ZSTD", "LZW", "NONE"}) EXPECT_TRUE(IsCompressionWord(w)) << w;
  for (const char* w : {"", "JPEG", "LERC", "DEFLATE ", "PACKBITS"}) EXPECT_FALSE(IsCompressionWord(w)) << w;
}

// Words after PYRAMIDS come in a fixed order (levels, resampling, compression, quality, skip) and
// each may be left out. NONE alone turns building off, but after PYRAMIDS it is the compression.
TEST(RasterOutputWords, PyramidSettingParsesInOrder) {
  struct Case {
    const char* text;
    bool valid;
    bool build;
    int levels;
    const char* resampling;
    const char* compression;
    int quality;
    bool skipFirst;
  } cases[] = {
      {"", true, true, -1, "NEAREST", "", 75, false},
      {"NONE", true, false, -1, "NEAREST", "", 75, false},
      {"PYRAMIDS", true, true, -1, "NEAREST", "", 75, false},
      {"PYRAMIDS -1 NEAREST DEFAULT 75 NO_SKIP", true, true, -1, "NEAREST", "", 75, false},
      {"pyramids 4 bilinear lz77 60 skip_first", true, true, 4, "BILINEAR", "DEFLATE", 60, true},
      {"PYRAMIDS CUBIC JPEG_YCbCr", true, true, -1, "CUBIC", "JPEG", 75, false},
      {"PYRAMIDS 0", true, false, 0, "NEAREST", "", 75, false},
      {"PYRAMIDS SKIP_FIRST", true, true, -1, "NEAREST", "", 75, true},
      {"PYRAMIDS NONE", true, true, -1, "NEAREST", "NONE", 75, false},
      {"PYRAMIDS BILINEAR -1", false},  // out of order
      {"PYRAMIDS 100 50", false},       // three digits are a quality, not levels
      {"PYRAMIDS AVERAGE", false},
      {"PYRAMIDS -1 NEAREST DEFAULT 0", false},
      {"SOME", false},
      {"NONE NONE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto plan = ParsePyramidSetting(c.text);
    ASSERT_EQ(plan.has_value(), c.valid);
    // Rows for invalid text leave their later members zeroed, so resampling and compression are
    // null there and must not reach the string comparisons below.
    if (!plan) continue;
    EXPECT_EQ(plan->build, c.build);
    EXPECT_EQ(plan->levels, c.levels);
    EXPECT_EQ(plan->resampling, c.resampling);
    EXPECT_EQ(plan->compression, c.compression);
    EXPECT_EQ(plan->quality, c.quality);
    EXPECT_EQ(plan->skipFirst, c.skipFirst);
  }
}

// Without a level count, factors double until the longer side fits in 256 cells: 600 gives 300,
// then 150, hence {2, 4}. SKIP_FIRST then drops the 2.
TEST(RasterOutputWords, OverviewFactors) {
  struct Case {
    const char* setting;
    int cols, rows;
    std::vector<int> factors;
  } cases[] = {
      {"", 256, 256, {}},
      {"", 257, 10, {2}},
      {"", 600, 600, {2, 4}},
      {"", 10, 5000, {2, 4, 8, 16, 32}},
      {"PYRAMIDS 3", 600, 600, {2, 4, 8}},
      {"PYRAMIDS 3", 4, 4, {2, 4}},  // none below one cell
      {"PYRAMIDS -1 NEAREST DEFAULT 75 SKIP_FIRST", 600, 600, {4}},
      {"NONE", 5000, 5000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.cols) + "x" + std::to_string(c.rows));
    // The plan is dereferenced directly, so a setting added to this table must be one that parses.
    EXPECT_EQ(OverviewFactors(c.cols, c.rows, *ParsePyramidSetting(c.setting)), c.factors);
  }
}

}  // namespace
}  // namespace quor::data
