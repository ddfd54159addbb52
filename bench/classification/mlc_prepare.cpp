// bench_mlc_prepare generate DIR SIDE   image.tif (4 bands, byte) and training.tif (classes 1..3, 0 none)
// bench_mlc_prepare polygons DIR SIDE   training.shp: the training squares as polygons with "Classvalue"
// bench_mlc_prepare compare A B         the share of cells both classify and agree on
// bench_mlc_prepare compare-clusters A B  the same with each cluster of A matched to its best of B
#include "platform/host/data/drivers.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <map>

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

// The training squares of ClassAt as polygons with their class values.
int Polygons(const std::string& dir, int side) {
  auto* drv = quor::data::VectorDriverFor("shp");
  GDALDataset* ds = drv ? drv->Create((dir + "/training.shp").c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr;
  if (!ds) return 1;
  OGRSpatialReference utm;
  utm.importFromEPSG(32616);
  utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayer* layer = ds->CreateLayer("training", &utm, wkbPolygon, nullptr);
  OGRFieldDefn field("Classvalue", OFTInteger);
  if (!layer || layer->CreateField(&field) != OGRERR_NONE) return 1;
  const double x0 = 500000, top = 4000000 + 30.0 * side;
  for (int y = 0; y < side; y += 250)
    for (int x = 0; x < side; x += 250) {
      // A square may straddle two land covers: one polygon per cover.
      for (int c = 0; c < 3; ++c) {
        const int r0 = std::max(y, (c * side + 2) / 3), r1 = std::min({y + 75, side, ((c + 1) * side + 2) / 3});
        if (r0 >= r1) continue;
        const int c1 = std::min(x + 75, side);
        OGRLinearRing ring;
        ring.addPoint(x0 + 30.0 * x, top - 30.0 * r0);
        ring.addPoint(x0 + 30.0 * c1, top - 30.0 * r0);
        ring.addPoint(x0 + 30.0 * c1, top - 30.0 * r1);
        ring.addPoint(x0 + 30.0 * x, top - 30.0 * r1);
        ring.closeRings();
        OGRPolygon polygon;
        polygon.addRing(&ring);
        OGRFeature f(layer->GetLayerDefn());
        f.SetGeometry(&polygon);
        f.SetField(0, c + 1);
        if (layer->CreateFeature(&f) != OGRERR_NONE) return 1;
      }
    }
  GDALClose(ds);
  return 0;
}

// Calls f(value of A, value of B) for every cell valid in both; false when
// the two do not open or differ in size.
template <class F>
bool ForEachCellPair(const std::string& a, const std::string& b, F&& f) {
  auto* da = static_cast<GDALDataset*>(GDALOpen(a.c_str(), GA_ReadOnly));
  auto* db = static_cast<GDALDataset*>(GDALOpen(b.c_str(), GA_ReadOnly));
  bool ok = da && db && da->GetRasterXSize() == db->GetRasterXSize() && da->GetRasterYSize() == db->GetRasterYSize();
  const int w = ok ? da->GetRasterXSize() : 0, h = ok ? da->GetRasterYSize() : 0;
  std::vector<int32_t> ra(static_cast<size_t>(w)), rb(static_cast<size_t>(w));
  int ha = 0, hb = 0;
  const double na = ok ? da->GetRasterBand(1)->GetNoDataValue(&ha) : 0, nb = ok ? db->GetRasterBand(1)->GetNoDataValue(&hb) : 0;
  for (int y = 0; y < h && ok; ++y) {
    ok = da->GetRasterBand(1)->RasterIO(GF_Read, 0, y, w, 1, ra.data(), w, 1, GDT_Int32, 0, 0) == CE_None &&
         db->GetRasterBand(1)->RasterIO(GF_Read, 0, y, w, 1, rb.data(), w, 1, GDT_Int32, 0, 0) == CE_None;
    for (int x = 0; x < w && ok; ++x)
      if (!(ha && ra[x] == na) && !(hb && rb[x] == nb)) f(ra[x], rb[x]);
  }
  if (da) GDALClose(da);
  if (db) GDALClose(db);
  return ok;
}

int Compare(const std::string& a, const std::string& b) {
  long long both = 0, agree = 0;
  if (!ForEachCellPair(a, b, [&](int32_t va, int32_t vb) { ++both, agree += va == vb; })) return 1;
  std::printf("agreement %.4f%% of %lld cells\n", both ? 100.0 * agree / both : 0.0, both);
  return 0;
}

// Two clusterings number their clusters apart: each cluster of A is matched
// with the cluster of B it shares most cells with.
int CompareClusters(const std::string& a, const std::string& b) {
  std::map<int32_t, std::map<int32_t, long long>> shared;
  long long both = 0;
  if (!ForEachCellPair(a, b, [&](int32_t va, int32_t vb) { ++both, ++shared[va][vb]; })) return 1;
  long long agree = 0;
  for (const auto& [cluster, with] : shared) {
    long long most = 0;
    for (const auto& [other, n] : with) most = std::max(most, n);
    agree += most;
  }
  std::printf("cluster agreement %.4f%% of %lld cells (%zu clusters)\n", both ? 100.0 * agree / both : 0.0, both,
              shared.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  GDALAllRegister();
  if (argc == 4 && !std::strcmp(argv[1], "generate")) return Generate(argv[2], std::atoi(argv[3]));
  if (argc == 4 && !std::strcmp(argv[1], "polygons")) return Polygons(argv[2], std::atoi(argv[3]));
  if (argc == 4 && !std::strcmp(argv[1], "compare-clusters")) return CompareClusters(argv[2], argv[3]);
  if (argc == 4 && !std::strcmp(argv[1], "compare")) return Compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: bench_mlc_prepare generate DIR SIDE | polygons DIR SIDE | compare A B | compare-clusters A B\n");
  return 2;
}
