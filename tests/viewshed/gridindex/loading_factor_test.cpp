// The registry's "CellLoadingFactor" sizes the grid cells of every new
// index; a missing or non-positive value gives the default of 25.
#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"
#include "platform/win/registry.h"
#include "support.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

namespace fs = std::filesystem;

// Points the registry at a JSON file in a scratch folder for the length of a test, so that values
// written through Set stay out of the registry configured before it. The variable is changed first
// and the registry reloaded after, in SetUp and TearDown alike, so the reload sees the new
// location.
class LoadingFactor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    // A later setenv may invalidate the pointer getenv returned, so the old value is copied into a
    // string here.
    if (const char* old = std::getenv("QUOR_REGISTRY")) old_ = old;
    setenv("QUOR_REGISTRY", (dir_ / "registry.json").c_str(), 1);
    quor::ReloadRegistry();
  }
  void TearDown() override {
    // An unset variable differs from an empty one. The optional keeps them apart, so a variable
    // that was missing is removed again.
    if (old_)
      setenv("QUOR_REGISTRY", old_->c_str(), 1);
    else
      unsetenv("QUOR_REGISTRY");
    quor::ReloadRegistry();
  }
  static void Set(int32_t value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\QUOR", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // A DWORD is unsigned, so a negative factor is stored by its bit pattern: -4 goes in as
    // 0xFFFFFFFC.
    const uint32_t v = static_cast<uint32_t>(value);
    ASSERT_EQ(RegSetValueExW(k, L"CellLoadingFactor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v),
              ERROR_SUCCESS);
    RegCloseKey(k);
  }

  // An index over a small square near 36.6 N, 84.2 W with 90 m DEM cells,
  // made with the factor the registry gives.
  static ZuGP::OrientedGridIndex<uint16_t, ZuGP::DatumPoint<uint16_t>> Index(const EarthModel& earth) {
    const double k = 3.141592653589793 / 180;
    WKSPointZ vs[4];
    const double corners[4][2] = {{36.6, -84.2}, {36.6, -84.1}, {36.7, -84.1}, {36.7, -84.2}};
    for (int i = 0; i < 4; ++i)
      orbis_curv_to_cart(1.0, earth.e2, corners[i][0] * k, corners[i][1] * k, 0.0, &vs[i].X, &vs[i].Y, &vs[i].Z);
    return {false, nullptr, WKSEnvelope{}, 4, vs, earth, WKSPointZ{0, 0, 1}, 90.0};
  }

  gpzu::test::ScratchFolder scratch_{"gpzu-loading-factor"};
  fs::path dir_;
  std::optional<std::string> old_;
};

TEST_F(LoadingFactor, RegistryValueSizesTheCellsAndNonPositiveFallsBack) {
  const EarthModel earth = gridtest::EarthOf(gridtest::Epsg(4326).get());
  // Nothing has been written yet, so this is the default. The setting is a tenth of the registry
  // value: 25 gives 2.5, and 10 below gives 1.0.
  EXPECT_EQ(ZuGP::CellLoadingFactorSetting(), 2.5);
  const auto byDefault = Index(earth);
  EXPECT_EQ(byDefault.LoadingFactor(), 2.5);

  Set(10);
  EXPECT_EQ(ZuGP::CellLoadingFactorSetting(), 1.0);
  const auto tight = Index(earth);
  EXPECT_EQ(tight.LoadingFactor(), 1.0);
  // Cells 2.5 times shorter: about 2.5 times the rows and the columns.
  EXPECT_NEAR(static_cast<double>(tight.Frame().cellSize) * 2.5, static_cast<double>(byDefault.Frame().cellSize),
              1e-6 * byDefault.Frame().cellSize);
  EXPECT_GT(tight.RowCount(), 2 * byDefault.RowCount());
  EXPECT_GT(tight.ColumnCount(), 2 * byDefault.ColumnCount());

  for (int32_t bad : {0, -4}) {
    SCOPED_TRACE(bad);
    Set(bad);
    EXPECT_EQ(ZuGP::CellLoadingFactorSetting(), 2.5);
    const auto fallback = Index(earth);
    EXPECT_EQ(fallback.RowCount(), byDefault.RowCount());
    EXPECT_EQ(fallback.Frame().cellSize, byDefault.Frame().cellSize);
  }
}

}  // namespace
