// The zonal and zonal histogram operators as host classes, on ZonalOpImpl.
// They live with the engine rather than with the other operator families
// because the engine library builds on the operator library.
#include "platform/host/data/feature.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/op_base.h"
#include "platform/host/rasterops/whole_band.h"
#include "platform/tessel/zonal_engine.h"
#include "platform/tessel/zonal_geometry.h"
#include "platform/tessel/zonal_op.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <set>

namespace Zu {

namespace {

using namespace quor::raster;
using namespace quor::raster::ops;
using quor::ComPtr;

// The keywords of the table method, in the order of their fields.
struct StatField {
  // Compared with the caller's word after that has been put in upper case, so an entry here must
  // be in upper case to be found.
  const char* keyword;
  const char* field;
  // Selects the statistic twice over: as a bit through ZonalBit when the work is planned, and as
  // the code given to Statistic when the rows are written.
  int32_t code;
};
constexpr StatField kStatFields[] = {
    {"MINIMUM", "MIN", kZsMinimum}, {"MAXIMUM", "MAX", kZsMaximum},   {"RANGE", "RANGE", kZsRange},
    {"MEAN", "MEAN", kZsMean},      {"STD", "STD", kZsStd},           {"SUM", "SUM", kZsSum},
    {"VARIETY", "VARIETY", kZsVariety}, {"MAJORITY", "MAJORITY", kZsMajority},
    {"MINORITY", "MINORITY", kZsMinority}, {"MEDIAN", "MEDIAN", kZsMedian},
};

// toupper is undefined for negative values other than EOF, and char may be signed, so each
// character goes through unsigned char first.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Turns a keyword, in upper or lower case, into the set of statistics to compute. An empty keyword
// means ALL, and "min_max" gives the minimum and maximum bits. An unknown word gives 0, which the
// caller has to treat as an error.
uint32_t TableStatisticBits(const std::string& keyword, bool integerValues) {
  const std::string k = Upper(keyword.empty() ? std::string("ALL") : keyword);
  if (k == "ALL") return kZsAllBits;
  if (k == "MIN_MAX") return ZonalBit(kZsMinimum) | ZonalBit(kZsMaximum);
  if (k == "MEAN_STD") return ZonalBit(kZsMean) | ZonalBit(kZsStd);
  if (k == "MIN_MAX_MEAN") return ZonalBit(kZsMinimum) | ZonalBit(kZsMaximum) | ZonalBit(kZsMean);
  for (const StatField& f : kStatFields)
    if (k == f.keyword) return ZonalBit(f.code);
  return 0;
}

namespace {

// The area is the determinant of the cell's two edge vectors, which also holds for a rotated grid.
// With t[1] = 10, t[5] = -10 and no rotation it is -100, so the sign is dropped to give 100.
double CellArea(const Grid& g) {
  const auto& t = g.geotransform;
  return std::fabs(t[1] * t[5] - t[2] * t[4]);
}

// The cast to LONG keeps 32 bits, so zone numbers are tested against that range before they are
// passed in.
VARIANT I4(int64_t v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = static_cast<LONG>(v);
  return x;
}
VARIANT R8(double v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_R8;
  x.dblVal = v;
  return x;
}

// The position of a column in its vector is also the position of its value in each row handed to
// RowWriter::Add, so the two orders must be kept in step.
struct Column {
  std::string name;
  int32_t type;
};

// A new table of the columns (after its object id) at the path, or in the
// memory workspace when the operator was given no name.
ComPtr<ITable> MakeTable(const std::string& path, const std::vector<Column>& columns) {
  // Shared by all calls in the process and atomic, so unnamed tables made at the same time still
  // get different names, such as memory/zonal_1 and memory/zonal_2.
  static std::atomic<int> made{0};
  const std::string where = path.empty() ? "memory/zonal_" + std::to_string(++made) : path;
  ComPtr<IWorkspace> ws;
  std::string name;
  if (FAILED(quor::data::OpenOutputWorkspace(where, true, ws.put(), &name)))
    throw OpError(E_FAIL, "Cannot open the workspace of the output table '" + where + "': " +
                              quor::data::LastErrorMessage());
  // Making tables belongs to another interface of the workspace. The result is null where the
  // workspace does not offer it, and that is reported as an error of its own.
  auto fw = ComPtr<IUnknown>(ws.get()).As<IFeatureWorkspace>();
  if (!fw) throw OpError(E_FAIL, "Tables cannot be made in the workspace of '" + where + "'.");
  ComPtr<IFieldsEdit> fields;
  quor::data::CreateFields(fields.put());
  ComPtr<IField> f;
  // The object id goes in ahead of the caller's columns, so field positions in the table differ
  // from positions in columns. RowWriter looks fields up by name for this reason.
  quor::data::CreateField("OBJECTID", quorFieldTypeOID, f.put());
  fields->AddField(f.get());
  for (const Column& c : columns) {
    ComPtr<IField> field;
    quor::data::CreateField(c.name, c.type, field.put());
    fields->AddField(field.get());
  }
  ComPtr<ITable> table;
  if (FAILED(fw->CreateTable(BString(Wide(name).c_str()), fields.get(), nullptr, nullptr, nullptr, table.put())))
    throw OpError(E_FAIL, "Cannot create the output table '" + where + "': " + quor::data::LastErrorMessage());
  return table;
}

// Appends rows of values in column order (VT_EMPTY leaves a field unset).
class RowWriter {
 public:
  // The table must already have every one of the columns. Their positions are looked up once here,
  // so that adding a row needs no search by name.
  RowWriter(ITable* table, const std::vector<Column>& columns) {
    if (FAILED(table->Insert(VARIANT_TRUE, cursor_.put())) || FAILED(table->CreateRowBuffer(buffer_.put())))
      throw OpError(E_FAIL, "Cannot write the output table: " + quor::data::LastErrorMessage());
    for (const Column& c : columns) {
      LONG at = -1;
      table->FindField(BString(Wide(c.name).c_str()), &at);
      if (at < 0) throw OpError(E_FAIL, "The output table has no field " + c.name + ".");
      index_.push_back(at);
    }
  }
  void Add(const std::vector<VARIANT>& values) {
    for (size_t i = 0; i < values.size() && i < index_.size(); ++i) {
      VARIANT v = values[i];
      // One buffer serves all rows, so an empty value has to be written as null; skipping it would
      // leave the previous row's value in the field.
      if (v.vt == VT_EMPTY) VariantInit(&v), v.vt = VT_NULL;
      if (FAILED(buffer_->put_Value(index_[i], v)))
        throw OpError(E_FAIL, "Cannot write the output table: " + quor::data::LastErrorMessage());
    }
    if (FAILED(cursor_->InsertRow(buffer_.get(), nullptr)))
      throw OpError(E_FAIL, "Cannot write the output table: " + quor::data::LastErrorMessage());
  }
  // Has to be called after the last Add. There is no destructor that flushes, and this is where a
  // failure of the final write can still be reported.
  void Finish() {
    if (FAILED(cursor_->Flush())) throw OpError(E_FAIL, "Cannot write the output table: " + quor::data::LastErrorMessage());
  }

 private:
  ComPtr<ICursor> cursor_;
  ComPtr<IRowBuffer> buffer_;
  // Entry i is the table position of column i.
  std::vector<LONG> index_;
};

// A single cell 10 wide and 20 high has 2 row edges and 2 column edges, so its perimeter is 2 * 10
// + 2 * 20 = 60. The edges of holes inside a zone are included, since they are counted like outer
// ones. The hypot keeps the lengths right on a rotated grid.
double Perimeter(const ZoneShape& s, const Grid& g) {
  // Edges along rows are a cell wide, edges along columns a cell high.
  return s.rowEdges * std::hypot(g.geotransform[1], g.geotransform[4]) +
         s.columnEdges * std::hypot(g.geotransform[2], g.geotransform[5]);
}

// Refuses a zone outside the 32-bit range, since wrapping it would put its measures under another
// zone's number.
VARIANT ZoneValue(int64_t zone) {
  if (zone < INT32_MIN || zone > INT32_MAX)
    throw OpError(E_FAIL, "Zone " + std::to_string(zone) + " does not fit the table's integer field.");
  return I4(zone);
}

// Writes the minus sign as N, so 12 gives VALUE_12 and -3 gives VALUE_N3. Different keys therefore
// keep different names.
std::string FieldOf(int64_t key) {
  return "VALUE_" + (key < 0 ? "N" + std::to_string(-key) : std::to_string(key));
}

// Rows by the first key, a field per second key, each cell the count as
// the maker gives it (0 where none). label: the first key as the text field
// LABEL (else the integer field VALUE).
template <class Make>
ComPtr<ITable> CrossTable(const std::string& path, const std::map<std::pair<int64_t, int64_t>, int64_t>& counts,
                          bool label, Make make, int32_t type) {
  // The second keys are gathered over all rows first, because the fields must be known before the
  // table is made. Counts {(1,5): 10, (2,7): 4} give the fields VALUE_5 and VALUE_7, with row 1
  // holding 10 and 0 and row 2 holding 0 and 4. Being a set, it puts the fields in ascending
  // order.
  std::set<int64_t> across;
  for (const auto& kv : counts) across.insert(kv.first.second);
  std::vector<Column> columns{{label ? "LABEL" : "VALUE", label ? quorFieldTypeString : quorFieldTypeInteger}};
  for (int64_t k : across) columns.push_back({FieldOf(k), type});
  ComPtr<ITable> table = MakeTable(path, columns);
  RowWriter rows(table.get(), columns);
  auto it = counts.begin();
  // The map is ordered by first key, so the entries of one row lie together. Each turn writes one
  // row and then steps past all entries with that key.
  while (it != counts.end()) {
    const int64_t first = it->first.first;
    std::vector<VARIANT> row;
    if (label) {
      VARIANT text;
      VariantInit(&text);
      text.vt = VT_BSTR;
      text.bstrVal = SysAllocString(Wide(std::to_string(first)).c_str());
      row.push_back(text);
    } else {
      row.push_back(ZoneValue(first));
    }
    for (int64_t k : across) {
      auto found = counts.find({first, k});
      row.push_back(make(found == counts.end() ? 0 : found->second));
    }
    rows.Add(row);
    if (label) SysFreeString(row[0].bstrVal);
    while (it != counts.end() && it->first.first == first) ++it;
  }
  rows.Finish();
  return table;
}

// Callers pass the text that the checked call itself fills in. It is taken by reference and read
// only here, after that call has returned, so the order in which the arguments are evaluated does
// not matter.
void Check(HRESULT hr, const std::string& why) {
  if (FAILED(hr)) throw OpError(hr, why);
}

// What both operators share: inputs onto one grid, table outputs.
template <class... I>
class ZonalOpBase : public ComObject<I..., OpBaseImpl, AnalysisPrivateBase> {
 protected:
  // threads starts at 0, which is what the options receive if the getter does not set it.
  RunOptions Options() {
    RunOptions o;
    LONG threads = 0;
    this->get_ThreadCount(&threads);
    o.threads = threads;
    return o;
  }
  // The getter hands over a string that this method must free, which it does once the text has
  // been copied. An empty result makes MakeTable choose the memory workspace.
  std::string OutputPath() {
    BSTR name = nullptr;
    this->get_OutputName(0, &name);
    std::string path = Narrow(name);
    SysFreeString(name);
    return path;
  }
  // Only raster zones are taken. A feature class is turned away here, before any reading, and
  // RunTable reports that as E_NOTIMPL.
  static OpInput ZoneInput(IGeoDataset* zones) {
    if (ComPtr<IUnknown>(zones).As<IFeatureClass>())
      throw NotProvided{"Zones from features"};
    return ReadOpInput(zones);
  }
  // Runs a table-making body with the failures of Run.
  template <class Body>
  HRESULT RunTable(ITable** out, Body&& body) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Failures become posted errors here because the caller expects an HRESULT. The result pointer
    // is filled only after the body has succeeded, so it stays null on failure. bad_alloc has to
    // be caught before std::exception, its base, or it would be reported as a general failure.
    try {
      ComPtr<IRasterAnalysisEnvironment> env;
      this->get_Environment(env.put());
      RasterPreparer preparer(env.get());
      RunOptions o = Options();
      BeginHostProgress();
      ComPtr<ITable> table = body(preparer, o);
      EndHostProgress();
      *out = table.Detach();
      return S_OK;
    } catch (const NotProvided& n) {
      return this->Post(E_NOTIMPL, kMsgNotAvailable, n.what);
    } catch (const OpError& e) {
      return this->Post(e.hr(), e.hr() == E_ABORT ? 571 : kMsgAnalysisFailed, e.what());
    } catch (const std::bad_alloc&) {
      return this->Post(E_OUTOFMEMORY, 426, "");
    } catch (const std::exception& e) {
      return this->Post(E_FAIL, kMsgAnalysisFailed, e.what());
    }
  }
};

// The centroid of each zone (the mean of its cell centres, as the geometry
// table gives it) marked by the zone's value in the cell holding it; every
// other cell is NoData. Where centroids of two zones share a cell the lower
// zone keeps it.
void WriteCentroids(const Operand& zones, const OutputTarget& t, const RunOptions& o) {
  const Grid grid = ResolveGrid(std::span(&zones, 1), o);
  const auto& gt = grid.geotransform;
  // The determinant of the cell-to-map transform. The inverse below divides by it, so a zero or
  // NaN is refused first.
  const double det = gt[1] * gt[5] - gt[2] * gt[4];
  if (!(std::fabs(det) > 0)) throw OpError(E_INVALIDARG, "The zone raster has no cell size.");
  std::unordered_map<size_t, double> marks;
  for (const auto& [zone, s] : ZoneShapes(zones, std::nullopt, o)) {
    // Each zone in the map has at least one cell, so the division is sound. Subtracting the origin
    // leaves an offset that the inverse transform can take.
    const double x = s.sumX / s.cells - gt[0], y = s.sumY / s.cells - gt[3];
    // Solves the grid's transform for column and row. With gt = {100, 10, 0, 200, 0, -10} and a
    // centroid at (125, 185), x is 25, y is -15 and det is -100, so column 2.5 and row 1.5 round
    // down to cell (2, 1). That cell need not belong to the zone, for example when the zone is
    // ring-shaped.
    const double col = std::floor((gt[5] * x - gt[2] * y) / det), row = std::floor((gt[1] * y - gt[4] * x) / det);
    // Tested while the numbers are still doubles, because a negative one could not be converted to
    // size_t below.
    if (col < 0 || row < 0 || col >= grid.cols || row >= grid.rows) continue;
    // The zones arrive in ascending order and try_emplace does not replace an entry, which is how
    // the lower zone keeps a shared cell.
    marks.try_emplace(static_cast<size_t>(row) * grid.cols + static_cast<size_t>(col), static_cast<double>(zone));
  }
  // The marks are complete before writing starts and are only looked up here. NaN is returned for
  // a cell without a mark.
  WriteCells(grid, OutType{PixelType::S32, std::nullopt}, t, o, {1, 2}, [&](int32_t c, int32_t r, Gathered&) {
    const auto it = marks.find(static_cast<size_t>(r) * grid.cols + c);
    return it == marks.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
  });
}

class ZonalOpObj final : public ZonalOpBase<IZonalOp, IZonalTableOp> {
 public:
  // Runs the engine for a single statistic: the first pass, the second, then the raster. Each step
  // builds on the state the one before left in impl, so the order is fixed, and Check stops at the
  // first failure.
  HRESULT ZonalStatistics(IGeoDataset* zones, IGeoDataset* values, LONG statistic, VARIANT_BOOL ignoreNoData,
                          IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      if (statistic < 1 || statistic > 10)
        throw OpError(E_INVALIDARG, "Statistic code " + std::to_string(statistic) + " is not a zonal statistic.");
      auto ops = PrepareAll(p, {ZoneInput(zones), ReadOpInput(values)}, o);
      ZonalOpImpl impl(ZonalBit(statistic), ignoreNoData != VARIANT_FALSE);
      std::string why;
      Check(impl.ComputeZonalStats1(ops[0], ops[1], o, &why), why);
      Check(impl.ComputeZonalStats2(&why), why);
      Check(impl.WriteZonalStatsRaster(ops[0], t, o, &why), why);
    });
  }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  // geometry: 1 AREA, 2 PERIMETER, 3 THICKNESS (each zone's cells get the
  // measure), 4 CENTROID (the cell holding each zone's centroid gets the zone).
  HRESULT ZonalGeometry(IGeoDataset* zones, LONG geometry, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      if (geometry < 1 || geometry > 4)
        throw OpError(E_INVALIDARG, "Geometry code " + std::to_string(geometry) + " is not a zonal geometry.");
      auto ops = PrepareAll(p, {ZoneInput(zones)}, o);
      // Centroids mark single cells, so they have their own writer. The other measures give one
      // number per zone and go through the lookup below.
      if (geometry == 4) return WriteCentroids(ops[0], t, o);
      const Grid& g = p.AnalysisGrid();
      // Maps each zone to its measure. Only thickness needs the distance pass; area and perimeter
      // come from the cell and edge counts, so 12 cells of 100 square units give 1200.
      std::unordered_map<int64_t, double> lookup;
      if (geometry == 3)
        for (const auto& [zone, d] : ZoneThickness(ops[0], o)) lookup[zone] = d;
      else
        for (const auto& [zone, s] : ZoneShapes(ops[0], std::nullopt, o))
          lookup[zone] = geometry == 1 ? s.cells * CellArea(g) : Perimeter(s, g);
      WriteZoneValues(ops[0], lookup, PixelType::F64, t, o);
    });
  }
  // A single call of ZoneShapes supplies all the measures of a row. The centroid is the sum of the
  // cell centres divided by their count, in map coordinates.
  HRESULT ZonalGeometryAsTable(IGeoDataset* zones, ITable** out) override {
    return RunTable(out, [&](RasterPreparer& p, RunOptions& o) {
      auto ops = PrepareAll(p, {ZoneInput(zones)}, o);
      const Grid& g = p.AnalysisGrid();
      const std::vector<Column> columns{{"VALUE", quorFieldTypeInteger},
                                        {"AREA", quorFieldTypeDouble},
                                        {"PERIMETER", quorFieldTypeDouble},
                                        {"XCENTROID", quorFieldTypeDouble},
                                        {"YCENTROID", quorFieldTypeDouble}};
      ComPtr<ITable> table = MakeTable(OutputPath(), columns);
      RowWriter rows(table.get(), columns);
      for (const auto& [zone, s] : ZoneShapes(ops[0], std::nullopt, o))
        rows.Add({ZoneValue(zone), R8(s.cells * CellArea(g)), R8(Perimeter(s, g)), R8(s.sumX / s.cells),
                  R8(s.sumY / s.cells)});
      rows.Finish();
      return table;
    });
  }
  // Each zone's cells get the lowest weight along the zone's boundary.
  HRESULT ZonalFill(IGeoDataset* zones, IGeoDataset* weights, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto ops = PrepareAll(p, {ZoneInput(zones), ReadOpInput(weights)}, o);
      std::unordered_map<int64_t, double> lookup;
      // A zone whose boundary cells all lack a weight has no minimum, and so gets no entry in the
      // lookup.
      for (const auto& [zone, s] : ZoneShapes(ops[0], ops[1], o))
        if (s.boundaryMin) lookup[zone] = *s.boundaryMin;
      // The result is an integer raster when the weights are integers, since the minimum is always
      // one of the weights themselves.
      const bool integer = !IsFloat(DescribeInput(ops[1]).type);
      WriteZoneValues(ops[0], lookup, integer ? PixelType::S32 : PixelType::F64, t, o);
    });
  }
  // A row per zone, a field per class holding the area of the class there.
  HRESULT TabulateArea(IGeoDataset* zones, IGeoDataset* classes, ITable** out) override {
    return RunTable(out, [&](RasterPreparer& p, RunOptions& o) {
      // The classes also go through ZoneInput, so a feature class is refused for either input.
      auto ops = PrepareAll(p, {ZoneInput(zones), ZoneInput(classes)}, o);
      const double area = CellArea(p.AnalysisGrid());
      // Pairs that never occur reach the lambda as a count of 0 and so give an area of 0 rather
      // than null.
      return CrossTable(OutputPath(), CrossCounts(ops[0], ops[1], o), false, [area](int64_t n) { return R8(n * area); },
                        quorFieldTypeDouble);
    });
  }

  // Computes the statistics the keyword asks for in the same two passes as ZonalStatistics, then
  // writes a row per zone. The columns are built from the chosen bits, with VALUE, COUNT and AREA
  // ahead of them in each row.
  HRESULT ZonalStatisticsAsTable(IGeoDataset* zones, IGeoDataset* values, VARIANT_BOOL ignoreNoData, BSTR statistics,
                                 ITable** out) override {
    return RunTable(out, [&](RasterPreparer& p, RunOptions& o) {
      const std::string keyword = Narrow(statistics);
      auto ops = PrepareAll(p, {ZoneInput(zones), ReadOpInput(values)}, o);
      const bool integer = !IsFloat(DescribeInput(ops[1]).type);
      uint32_t bits = TableStatisticBits(keyword, integer);
      if (bits == 0) throw OpError(E_INVALIDARG, "'" + keyword + "' is not a zonal statistics keyword.");
      ZonalOpImpl impl(bits, ignoreNoData != VARIANT_FALSE);
      std::string why;
      Check(impl.ComputeZonalStats1(ops[0], ops[1], o, &why), why);
      Check(impl.ComputeZonalStats2(&why), why);
      const double cellArea = CellArea(p.AnalysisGrid());

      std::vector<Column> columns{{"VALUE", quorFieldTypeInteger}, {"COUNT", quorFieldTypeDouble},
                                  {"AREA", quorFieldTypeDouble}};
      std::vector<const StatField*> stats;
      for (const StatField& f : kStatFields)
        if (bits & ZonalBit(f.code)) {
          stats.push_back(&f);
          // Decides which statistics are whole numbers. Variety is a count, so it is whole even
          // for floating-point values; the others are whole only for integer values, and mean,
          // deviation and median not even then.
          const bool integral =
              f.code == kZsVariety || (integer && f.code != kZsMean && f.code != kZsStd && f.code != kZsMedian);
          // A sum gets a double field even when it is whole, because adding many cells can pass
          // the 32-bit range of an integer field.
          columns.push_back({f.field, integral && f.code != kZsSum ? quorFieldTypeInteger : quorFieldTypeDouble});
        }
      ComPtr<ITable> table = MakeTable(OutputPath(), columns);
      RowWriter rows(table.get(), columns);
      for (int64_t zone : impl.Zones()) {
        const ZoneAccumulator* z = impl.Zone(zone);
        // A zone without statistics (no value, or NoData not ignored) has no row.
        if (!impl.Statistic(zone, stats.front()->code)) continue;
        // Comes after the skip above, so a zone number that is too large matters only if the zone
        // would get a row.
        if (zone < INT32_MIN || zone > INT32_MAX)
          throw OpError(E_FAIL, "Zone " + std::to_string(zone) + " does not fit the table's VALUE field.");
        std::vector<VARIANT> row{I4(zone), R8(static_cast<double>(z->count)),
                                 R8(static_cast<double>(z->count) * cellArea)};
        for (const StatField* f : stats) {
          auto v = impl.Statistic(zone, f->code);
          VARIANT x;
          VariantInit(&x);
          // row.size() is the index of the column about to be filled: 3 for the first statistic,
          // after VALUE, COUNT and AREA. A missing statistic stays VT_EMPTY, which RowWriter
          // stores as null.
          if (v) x = columns[row.size()].type == quorFieldTypeInteger ? I4(static_cast<int64_t>(*v)) : R8(*v);
          row.push_back(x);
        }
        rows.Add(row);
      }
      rows.Finish();
      return table;
    });
  }
};

// Reuses CrossCounts and CrossTable with the keys turned round, so that values run down the table
// and zones across it.
class ZonalHistogramOpObj final : public ZonalOpBase<IZonalHistogramOp> {
 public:
  HRESULT Reserved3() override { return E_NOTIMPL; }
  // A row per value, labelled by it, and a field per zone with the count of
  // the value's cells there. The class information only colours a graph.
  HRESULT ZonalHistogram(IGeoDataset* zones, IGeoDataset* values, IUnknown*, BSTR* labelField,
                         ITable** out) override {
    // Cleared first and set only after success, so a failed call does not leave the caller with a
    // stray pointer.
    if (labelField) *labelField = nullptr;
    HRESULT hr = RunTable(out, [&](RasterPreparer& p, RunOptions& o) {
      auto ops = PrepareAll(p, {ZoneInput(zones), ReadOpInput(values)}, o);
      // CrossCounts would refuse such a raster too, but would call it a class raster; testing here
      // gives a message in terms of the histogram.
      if (IsFloat(DescribeInput(ops[1]).type))
        throw OpError(E_INVALIDARG, "A zonal histogram counts the values of an integer raster; this one holds "
                                    "floating-point values.");
      std::map<std::pair<int64_t, int64_t>, int64_t> byValue;
      // CrossTable makes a row of each first key, so (zone 3, value 7) with count 5 becomes (7,
      // 3): the row labelled 7 holds 5 in VALUE_3. Swapping keeps the keys distinct, so plain
      // assignment loses nothing.
      for (const auto& [k, n] : CrossCounts(ops[0], ops[1], o)) byValue[{k.second, k.first}] = n;
      return CrossTable(OutputPath(), byValue, true, [](int64_t n) { return I4(n); }, quorFieldTypeInteger);
    });
    if (SUCCEEDED(hr) && labelField) *labelField = SysAllocString(L"LABEL");
    return hr;
  }
};

}  // namespace

// The static local runs the registration once, even with several threads calling, and later calls
// return the first result. The second class is registered only if the first succeeded.
bool RegisterZonalOpClasses() {
  static const bool done = quor::RegisterHostClass(CLSID_RasterZonalOp, Creator<ZonalOpObj>()) &&
                           quor::RegisterHostClass(CLSID_RasterZonalHistogramOp, Creator<ZonalHistogramOpObj>());
  return done;
}

namespace {
// Its initialiser calls the function during static initialisation, so the classes register without
// an explicit call. Calling the function again elsewhere does no harm.
const bool kRegistered = RegisterZonalOpClasses();
}  // namespace

}  // namespace Zu
