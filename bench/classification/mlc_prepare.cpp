// bench_mlc_prepare generate DIR SIDE   image.tif (4 bands, byte) and training.tif (classes 1..3, 0 none)
// bench_mlc_prepare train DIR           model.qcd from the training cells; prints the training time
// bench_mlc_prepare compare A B         the share of cells both classify and agree on
#include "GPZUFunctions/classification/mlc/MlcStats.h"
#include "GPZUFunctions/classification/shared/ClassifierDefinition.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kBands = 4;

int ClassAt(int x, int y, int side) {
  // Three land covers in bands across the image, training in squares inside them.
  const int c = (3 * y) / side;
  const int inSquare = (x % 250) < 75 && (y % 250) < 75;
  return inSquare ? c + 1 : 0;
}

int Generate(const std::string& dir, int side) {
  auto* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
  char** opts = nullptr;
  opts = CSLSetNameValue(opts, "TILED", "YES");
  // Four bands, not red, green, blue and alpha.
  opts = CSLSetNameValue(opts, "PHOTOMETRIC", "MINISBLACK");
  GDALDataset* img = drv->Create((dir + "/image.tif").c_str(), side, side, kBands, GDT_Byte, opts);
  GDALDataset* trn = drv->Create((dir + "/training.tif").c_str(), side, side, 1, GDT_Byte, opts);
  CSLDestroy(opts);
  double gt[6] = {500000, 30, 0, 4000000 + 30.0 * side, 0, -30};
  img->SetGeoTransform(gt);
  trn->SetGeoTransform(gt);
  OGRSpatialReference utm;
  utm.importFromEPSG(32616);
  img->SetSpatialRef(&utm);
  trn->SetSpatialRef(&utm);
  trn->GetRasterBand(1)->SetNoDataValue(0);
  const double means[3][kBands] = {{60, 80, 100, 40}, {90, 70, 60, 120}, {70, 110, 80, 80}};
  std::mt19937 gen(9);
  std::normal_distribution<double> z(0, 1);
  std::vector<uint8_t> rows(static_cast<size_t>(side) * kBands), cls(static_cast<size_t>(side));
  for (int y = 0; y < side; ++y) {
    const int c = (3 * y) / side;
    for (int x = 0; x < side; ++x) {
      const double a = z(gen);
      for (int b = 0; b < kBands; ++b) {
        const double v = means[c][b] + 12 * z(gen) + 6 * a * (b % 2 ? 1 : -1);
        rows[static_cast<size_t>(b) * side + x] = static_cast<uint8_t>(std::clamp(std::round(v), 0.0, 254.0));
      }
      cls[x] = static_cast<uint8_t>(ClassAt(x, y, side));
    }
    for (int b = 0; b < kBands; ++b)
      if (img->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, y, side, 1, &rows[static_cast<size_t>(b) * side], side, 1,
                                              GDT_Byte, 0, 0) != CE_None)
        return 1;
    if (trn->GetRasterBand(1)->RasterIO(GF_Write, 0, y, side, 1, cls.data(), side, 1, GDT_Byte, 0, 0) != CE_None)
      return 1;
  }
  GDALClose(img);
  GDALClose(trn);
  return 0;
}

int Train(const std::string& dir) {
  const auto start = std::chrono::steady_clock::now();
  auto* img = static_cast<GDALDataset*>(GDALOpen((dir + "/image.tif").c_str(), GA_ReadOnly));
  auto* trn = static_cast<GDALDataset*>(GDALOpen((dir + "/training.tif").c_str(), GA_ReadOnly));
  if (!img || !trn) return 1;
  const int w = img->GetRasterXSize(), h = img->GetRasterYSize();
  const std::vector<int32_t> values = {1, 2, 3};
  ZuClassify::MlcAccumulators acc;
  ZuClassify::MlcStats::Reset(values, kBands, &acc);
  std::vector<int32_t> cls(static_cast<size_t>(w));
  std::vector<double> px(static_cast<size_t>(w) * kBands);
  std::vector<std::vector<double>> samples;
  std::vector<int32_t> indices;
  // Rows of cells, folded into the same sums the trainer keeps.
  for (int y = 0; y < h; ++y) {
    if (trn->GetRasterBand(1)->RasterIO(GF_Read, 0, y, w, 1, cls.data(), w, 1, GDT_Int32, 0, 0) != CE_None) return 1;
    bool any = false;
    for (int x = 0; x < w && !any; ++x) any = cls[x] != 0;
    if (!any) continue;
    for (int b = 0; b < kBands; ++b)
      if (img->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, y, w, 1, &px[static_cast<size_t>(b) * w], w, 1,
                                              GDT_Float64, 0, 0) != CE_None)
        return 1;
    for (int x = 0; x < w; ++x)
      if (cls[x] != 0) {
        std::vector<double> s(kBands);
        for (int b = 0; b < kBands; ++b) s[b] = px[static_cast<size_t>(b) * w + x];
        samples.push_back(std::move(s));
        indices.push_back(cls[x] - 1);
      }
  }
  GDALClose(img);
  GDALClose(trn);
  if (FAILED(ZuClassify::MlcStats::Accumulate(samples, indices, values, &acc))) return 1;
  std::vector<pixmere::MlcClassStats> stats;
  if (!ZuClassify::MlcStats::Invert(acc, values.size(), &stats)) return 1;
  ZuClassify::DefinitionCommon common;
  common.path = std::wstring(dir.begin(), dir.end()) + L"/model.qcd";
  std::vector<pixmere::ClassifierClassRecord> classes;
  for (int32_t v : values) classes.push_back({v, L"", -1, -1, -1});
  std::wstring written, error;
  if (FAILED(ZuClassify::WriteMaximumLikelihoodDefinition(common, classes, stats, {}, 0, &written, &error))) return 1;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("train %.0f ms, %zu training cells\n", ms, samples.size());
  return 0;
}

int Compare(const std::string& a, const std::string& b) {
  auto* da = static_cast<GDALDataset*>(GDALOpen(a.c_str(), GA_ReadOnly));
  auto* db = static_cast<GDALDataset*>(GDALOpen(b.c_str(), GA_ReadOnly));
  if (!da || !db) return 1;
  const int w = da->GetRasterXSize(), h = da->GetRasterYSize();
  if (db->GetRasterXSize() != w || db->GetRasterYSize() != h) return 1;
  std::vector<int32_t> ra(static_cast<size_t>(w)), rb(static_cast<size_t>(w));
  int ha = 0, hb = 0;
  const double na = da->GetRasterBand(1)->GetNoDataValue(&ha), nb = db->GetRasterBand(1)->GetNoDataValue(&hb);
  long long both = 0, agree = 0;
  for (int y = 0; y < h; ++y) {
    if (da->GetRasterBand(1)->RasterIO(GF_Read, 0, y, w, 1, ra.data(), w, 1, GDT_Int32, 0, 0) != CE_None ||
        db->GetRasterBand(1)->RasterIO(GF_Read, 0, y, w, 1, rb.data(), w, 1, GDT_Int32, 0, 0) != CE_None)
      return 1;
    for (int x = 0; x < w; ++x) {
      if ((ha && ra[x] == na) || (hb && rb[x] == nb)) continue;
      ++both;
      agree += ra[x] == rb[x];
    }
  }
  std::printf("agreement %.4f%% of %lld cells\n", both ? 100.0 * agree / both : 0.0, both);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  GDALAllRegister();
  if (argc == 4 && !std::strcmp(argv[1], "generate")) return Generate(argv[2], std::atoi(argv[3]));
  if (argc == 3 && !std::strcmp(argv[1], "train")) return Train(argv[2]);
  if (argc == 4 && !std::strcmp(argv[1], "compare")) return Compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: bench_mlc_prepare generate DIR SIDE | train DIR | compare A B\n");
  return 2;
}
