/*
 * Twelve distance tools are described here by parameter record arrays and run through one raster
 * distance operator class. A constructor narrows what its inputs accept; at run time the
 * Euclidean, cost and path tools share two Run methods that learn from a layout table which record
 * holds which input or output. Those methods read the inputs, give the operator the output names,
 * prepare it, execute, and then connect the rasters to the requested output elements. Corridor and
 * cost path are single operator calls, while cost connectivity chains an allocation, polygons and
 * a neighbour table through temporary files. Records are addressed by array index throughout, so
 * the arrays, the dependency masks, the layouts and the literal indexes in the methods must change
 * together.
 */
#include "GPZUFunctions/catalogue/distance/DistanceTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/com/text.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/workspace.h"
#include "platform/host/rasterops/distance/connectivity.h"
#include "platform/host/rasterops/distance/distance.h"
#include "platform/host/rasterops/distance/property_set.h"
#include "platform/host/gp/tool_values.h"
#include "platform/host/rasterops/preparer.h"
#include "platform/toolwright/constants.h"

#include <cwctype>
#include <filesystem>
#include <initializer_list>

using GPZUFunc::CatalogueRow;
using GPZUFunc::CreatedCheck;
using GPZUFunc::kDefaultValues;
using GPZUFunc::ParamRecord;
using quor::ComPtr;
using quor::host::As;

namespace {

using GPZUFunc::kFieldDomain;
using GPZUFunc::kFieldDomainKind;
using GPZUFunc::kFieldKind;
constexpr int32_t kMsgEngineNotAvailable = 10508;

// Sources, destinations and regions may be rasters or features (burnt on
// the analysis grid by the operator); the other inputs are rasters.
constexpr ParamRecord In(const wchar_t* name, uint32_t label, double position = 0, int32_t kind = 0) {
  // The record starts out accepting a raster or a constant. The tool constructors then set a
  // narrower domain by record index, so an input added to an array also needs its index in the
  // matching constructor.
  return GPZUFunc::RasterOrConstantRecord(name, label, kind, position);
}
// Type 1 marks a record as optional; the same value is passed as the kind of the secondary output
// rasters.
constexpr ParamRecord Optional(ParamRecord r) {
  r.type = 1;
  return r;
}
constexpr ParamRecord Out(const wchar_t* name, uint32_t label, double position, int32_t kind = 0) {
  ParamRecord r = GPZUFunc::OutRasterRecord(position);
  r.name = name;
  r.labelId = label;
  r.type = kind;
  return r;
}
// The dependencies are a bit mask of record indexes. The Euclidean tools leave it 0; the cost and
// path tools pass the bit of their source capacity record.
constexpr ParamRecord Distance(double position = 0, uint32_t dependencies = 0) {
  ParamRecord r = GPZUFunc::DoubleRecord(L"maximum_distance", 3171, 1, true);
  r.position = position;
  r.dependencies = dependencies;
  return r;
}
constexpr ParamRecord CellSize(double position = 0) {
  ParamRecord r = GPZUFunc::CellSizeRecord();
  r.labelId = 3004;
  r.position = position;
  return r;
}
// The fourth value is 0 for an input (OutFeatures below has 1 there) and the fifth is the type, so
// a field record is always optional. Characteristic and Factor fill the same slots in the same
// way.
constexpr ParamRecord Field(const wchar_t* name, uint32_t label, uint32_t dependencies, double position) {
  return {name, label, nullptr, 0, 1, VARIANT_TRUE, &GPZUFunc::CLSID_FieldType, &kFieldKind, &kFieldDomain,
          &kFieldDomainKind, nullptr, nullptr, nullptr, nullptr, dependencies, position, 0};
}
constexpr ParamRecord Characteristic(const wchar_t* name, uint32_t label, double position = 0) {
  return {name, label, nullptr, 0, 1, VARIANT_TRUE, &GPZUFunc::CLSID_SourceCharacteristicType, nullptr,
          &GPZUFunc::CLSID_SourceCharacteristicDomain, nullptr, nullptr, nullptr, nullptr, nullptr, 0x1, position,
          GPZUFunc::kSourceCharacteristicsCategory};
}
// The factors come as their text ("BINARY 1 45", "LINEAR 1 -90 90 0.011").
constexpr ParamRecord Factor(const wchar_t* name, uint32_t label, uint32_t dependencies, double position,
                             uint32_t category) {
  return {name, label, nullptr, 0, 1, VARIANT_TRUE, &quor::host::CLSID_GPStringType, nullptr, nullptr, nullptr,
          nullptr, nullptr, nullptr, nullptr, dependencies, position, category};
}
constexpr ParamRecord Category(ParamRecord r, uint32_t category) {
  r.categoryId = category;
  return r;
}

// The five source characteristics from a position number on (the last
// has position 0).
#define CHARACTERISTICS(p)                                                           \
  Characteristic(L"source_cost_multiplier", 3499, (p)),                              \
      Characteristic(L"source_start_cost", 3500, (p) ? (p) + 1 : 0),                 \
      Characteristic(L"source_resistance_rate", 3502, (p) ? (p) + 2 : 0),            \
      Characteristic(L"source_capacity", 3501, (p) ? (p) + 3 : 0), Characteristic(L"source_direction", 3536, 0)

// The argument is the record index of the first characteristic, and capacity is the fourth of the
// five. With the first at record 5, capacity is record 8 and the mask is 1 << 8 = 0x100.
constexpr uint32_t kSourceCapacityOf(int first) { return 1u << (first + 3); }

const ParamRecord kEucDistanceRecords[] = {
    In(L"in_source_data", 3148),
    Out(L"out_distance_raster", 3211, 0.2),
    Distance(),
    CellSize(),
    Out(L"out_direction_raster", 3210, 0.1, 1),
};
const ParamRecord kEucDirectionRecords[] = {
    In(L"in_source_data", 3148),
    Out(L"out_direction_raster", 3210, 0.1),
    Distance(),
    CellSize(),
    Out(L"out_distance_raster", 3211, 0.2, 1),
};
// Positions are not record indexes: source_field is record 5 but has position 2, next to the
// source at position 1. Its mask 0x1 | 0x8 names records 0 and 3, the source and the value raster.
// Inserting a record in the middle shifts the masks, the layout entry, the constructor's indexes
// and the cell size index used in Run.
const ParamRecord kEucAllocationRecords[] = {
    In(L"in_source_data", 3148, 1),
    Out(L"out_allocation_raster", 3195, 3.1),
    Distance(4),
    Optional(In(L"in_value_raster", 3159, 5)),
    CellSize(6),
    Field(L"source_field", 3298, 0x1 | 0x8, 2),
    Out(L"out_distance_raster", 3211, 7.2, 1),
    Out(L"out_direction_raster", 3210, 8.1, 1),
};
const ParamRecord kCorridorRecords[] = {
    In(L"in_distance_raster1", 3090),
    In(L"in_distance_raster2", 3091),
    Out(L"out_raster", 3232, 0.2),
};
// Run reads these by index: destinations 0, cost distance 1, back link 2, output 3, path type 4
// and destination field 5.
const ParamRecord kCostPathRecords[] = {
    In(L"in_destination_data", 3087, 1),
    In(L"in_cost_distance_raster", 3089, 3),
    In(L"in_cost_backlink_raster", 3078, 4),
    Out(L"out_raster", 3232, 5.1),
    [] {
      ParamRecord r = GPZUFunc::KeywordRecord(L"path_type", 3044, &kDefaultValues[GPZUFunc::dvEachCell]);
      r.position = 6;
      return r;
    }(),
    Field(L"destination_field", 3049, 0x1, 2),
};
const ParamRecord kCostDistanceRecords[] = {
    In(L"in_source_data", 3148),
    In(L"in_cost_raster", 3085),
    Out(L"out_distance_raster", 3211, 0.2),
    Distance(0, kSourceCapacityOf(5)),
    Out(L"out_backlink_raster", 3197, 0.1, 1),
    CHARACTERISTICS(0),
};
const ParamRecord kCostBackLinkRecords[] = {
    In(L"in_source_data", 3148),
    In(L"in_cost_raster", 3085),
    Out(L"out_backlink_raster", 3197, 0.1),
    Distance(0, kSourceCapacityOf(5)),
    Out(L"out_distance_raster", 3211, 0.2, 1),
    CHARACTERISTICS(0),
};
// The characteristics start at record 8, after the two optional outputs. The field's mask
// therefore names the source (0), the value raster (4) and the first four characteristics (8 to
// 11, 0x100 to 0x800); the direction at record 12 is not in it.
const ParamRecord kCostAllocationRecords[] = {
    In(L"in_source_data", 3148, 1),
    In(L"in_cost_raster", 3085, 3),
    Out(L"out_allocation_raster", 3195, 4.1),
    Distance(5, kSourceCapacityOf(8)),
    Optional(In(L"in_value_raster", 3159, 6)),
    Field(L"source_field", 3298, 0x1 | 0x10 | 0x100 | 0x200 | 0x400 | 0x800, 2),
    Out(L"out_distance_raster", 3211, 7.2, 1),
    Out(L"out_backlink_raster", 3197, 8.1, 1),
    CHARACTERISTICS(9),
};
// The path tools' records 2 to 8; positions from 3 (distance, back link)
// or 4 (allocation) on.
#define PATH_INPUTS(p, first)                                                                         \
  Optional(In(L"in_cost_raster", 3085, (p))), Optional(In(L"in_surface_raster", 3151, (p) + 1)), \
      Category(Optional(In(L"in_horizontal_raster", 3354, (p) + 2)), 3398),                     \
      Factor(L"horizontal_factor", 3355, 0x10, (p) + 3, 3398),                                   \
      Category(Optional(In(L"in_vertical_raster", 3356, (p) + 4)), 3399),                       \
      Factor(L"vertical_factor", 3357, 0x40, (p) + 5, 3399), Distance((p) + 6, kSourceCapacityOf(first))
// The shared path inputs fill records 2 to 8, so the back link is record 9 and the characteristics
// begin at 10. That is the second macro argument, which makes maximum_distance depend on record
// 13. The masks 0x10 and 0x40 inside the macro tie each factor to its raster at record 4 or 6, and
// hold only while the macro starts at record 2.
const ParamRecord kPathDistanceRecords[] = {
    In(L"in_source_data", 3148, 1),
    Out(L"out_distance_raster", 3211, 2.2),
    PATH_INPUTS(3, 10),
    [] {
      ParamRecord r = Out(L"out_backlink_raster", 3197, 0.1, 1);
      r.dependencies = 0x2 | 0x8;
      return r;
    }(),
    CHARACTERISTICS(11),
};
const ParamRecord kPathBackLinkRecords[] = {
    In(L"in_source_data", 3148, 1),
    Out(L"out_backlink_raster", 3197, 2.1),
    PATH_INPUTS(3, 10),
    Out(L"out_distance_raster", 3211, 10.2, 1),
    CHARACTERISTICS(11),
};
// The value raster and field at records 9 and 10 push the characteristics to 13, hence the masks
// 0x2000 to 0x10000 for records 13 to 16, with 0x200 for the value raster. Positions start one
// later than in the other two path tools because source_field takes position 2.
const ParamRecord kPathAllocationRecords[] = {
    In(L"in_source_data", 3148, 1),
    Out(L"out_allocation_raster", 3195, 3.1),
    PATH_INPUTS(4, 13),
    Optional(In(L"in_value_raster", 3159, 11)),
    Field(L"source_field", 3298, 0x1 | 0x200 | 0x2000 | 0x4000 | 0x8000 | 0x10000, 2),
    Out(L"out_distance_raster", 3211, 12.2, 1),
    Out(L"out_backlink_raster", 3197, 13.1, 1),
    CHARACTERISTICS(14),
};
#undef PATH_INPUTS
#undef CHARACTERISTICS

constexpr ParamRecord OutFeatures(const wchar_t* name, uint32_t label, int32_t kind) {
  return {name, label, nullptr, 1, kind, VARIANT_TRUE, &quor::host::CLSID_DEFeatureClassType, nullptr, nullptr,
          nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.1, 0};
}
const ParamRecord kCostConnectivityRecords[] = {
    In(L"in_regions", 3100),
    In(L"in_cost_raster", 3085),
    OutFeatures(L"out_feature_class", 3102, 0),
    OutFeatures(L"out_neighbor_paths", 3101, 1),
};

#define ROW(Name, Guid, Records) GPZU_CATALOGUE_ROW(Name, Guid, 1, Records, Converter);
// Each row ties a tool name and class identifier to its record array. The resulting row objects
// are handed to the constructors and referred to by address in the layout table.
ROW(EucDistance, "{F71080DC-0C87-494F-BF5C-8B3386D61183}", kEucDistanceRecords)
ROW(EucDirection, "{23EA0EB2-24FE-4B40-A54A-A42CC66A6553}", kEucDirectionRecords)
ROW(EucAllocation, "{AB64B81A-1880-4994-BDBF-11754A5B4A8F}", kEucAllocationRecords)
ROW(Corridor, "{8841DDFB-15E6-49BD-8952-1D610475BED3}", kCorridorRecords)
ROW(CostPath, "{73F95D6D-FC88-41CC-A97F-C884880A9D25}", kCostPathRecords)
ROW(CostDistance, "{7BEA851F-395E-4081-A97E-CD170897C5EC}", kCostDistanceRecords)
ROW(CostAllocation, "{F12D029F-0587-4F4A-96E1-8F3EA55D13C7}", kCostAllocationRecords)
ROW(CostBackLink, "{18822BB6-5989-4D36-81DD-458DF56BBBD6}", kCostBackLinkRecords)
ROW(PathDistance, "{6220DC17-C2E8-4A6B-B72C-32D1C2BE8442}", kPathDistanceRecords)
ROW(PathAllocation, "{49B15951-8A64-4CB1-B6A6-A8D89D16C0A8}", kPathAllocationRecords)
ROW(PathBackLink, "{C5816FCD-6BAC-4B79-B8D8-A8DBDF83DF22}", kPathBackLinkRecords)
ROW(CostConnectivity, "{F0B52DF9-E37C-4C21-AC90-4AC6DF9D38A9}", kCostConnectivityRecords)
#undef ROW

// Where each tool finds what it hands the operator (-1: it has none).
struct Layout {
  // Matched by address, not by content, so a tool must be constructed with the very row object
  // that is named here.
  const CatalogueRow* row;
  // For an output that a tool does have, the index says nothing about whether the user asked for
  // it; WantedOutput decides that from the path.
  int32_t distance, direction, allocation;  // output records (direction: back link for the cost tools)
  // Only the allocation tools have a value raster and a source field; the Euclidean tools have no
  // characteristics.
  int32_t maximum, value, field, first;     // first: the first source characteristic
  bool path;                                // cost raster and factors as VARIANTs at 2..7
};
// The numbers are indexes into the record arrays above. For example, Euclidean allocation writes
// its main output at record 1, takes the maximum from 2, the value raster from 3 and the field
// from 5, and has its optional distance and direction at 6 and 7.
const Layout kLayouts[] = {
    {&kEucDistanceRow, 1, 4, -1, 2, -1, -1, -1, false},
    {&kEucDirectionRow, 4, 1, -1, 2, -1, -1, -1, false},
    {&kEucAllocationRow, 6, 7, 1, 2, 3, 5, -1, false},
    {&kCostDistanceRow, 2, 4, -1, 3, -1, -1, 5, false},
    {&kCostBackLinkRow, 4, 2, -1, 3, -1, -1, 5, false},
    {&kCostAllocationRow, 6, 7, 2, 3, 4, 5, 8, false},
    {&kPathDistanceRow, 1, 9, -1, 8, -1, -1, 10, true},
    {&kPathBackLinkRow, 9, 1, -1, 8, -1, -1, 10, true},
    {&kPathAllocationRow, 11, 12, 1, 8, 9, 10, 13, true},
};

// The field that feature sources burn: the source field of an allocation
// run without a value raster (whose cells give the values then), else none
// (their object ids).
int32_t SourceField(const Layout& l, const Variant& value) {
  // For Euclidean allocation an empty value raster gives record 5, the source field; a supplied
  // one gives -1, even if a field was also chosen.
  return l.field >= 0 && (value.vt == VT_EMPTY || value.vt == VT_NULL) ? l.field : -1;
}

// An unlisted row falls back to the Euclidean distance layout without any error. Corridor, cost
// path and cost connectivity have no entry and do not call this, so a new tool that uses either
// shared Run method needs a line in the table first.
const Layout& LayoutOf(const CatalogueRow& row) {
  for (const Layout& l : kLayouts)
    if (l.row == &row) return l;
  return kLayouts[0];
}

// Raster inputs only, never a constant.
void RasterDomains(GPZUCatalogueTool& tool, std::initializer_list<int> indexes) {
  GPZUFunc::RasterOnlyDomains(tool, indexes, VARIANT_FALSE);
}
// The sources (destinations, regions) of record 0: rasters or features.
void SourceDomain(GPZUCatalogueTool& tool) { GPZUFunc::RasterOrFeatureDomains(tool, {0}); }

// Compares the whole word without regard to case. The loop stops at the end of the shorter text,
// so the last test is what rejects a mere prefix or a longer word: "from_source" matches, "FROM"
// and "FROM_SOURCES" do not.
bool IsFromSource(const wchar_t* text) {
  static constexpr wchar_t kWord[] = L"FROM_SOURCE";
  if (!text) return false;
  size_t i = 0;
  for (; text[i] && kWord[i]; ++i)
    if (std::towupper(text[i]) != static_cast<wint_t>(kWord[i])) return false;
  return !text[i] && !kWord[i];
}

// The operator's engine check: a warning when it answers false. The answer
// counts only when the query succeeded.
void CheckEngine(GPZUCatalogueTool& tool, IRasterCostDistanceOp* op) {
  // Starts as true, so that an answer the operator leaves unset does not raise the warning.
  VARIANT_BOOL available = VARIANT_TRUE;
  if (FAILED(op->get_EngineAvailable(&available)) || available != VARIANT_FALSE) return;
  if (tool.messageService() && tool.messageSink())
    tool.messageService()->AddMessage(quorGPMessageTypeWarning, kMsgEngineNotAvailable, tool.messageSink());
}

}  // namespace

// ---- shared reads

ComPtr<IDataElement> GPZUDistanceTool::WantedOutput(int32_t index) {
  // Null stands for an output that the tool lacks or whose path is empty. The Run methods derive
  // both the operator's request flags and the later connection step from this one test, which
  // keeps them in agreement.
  if (index < 0) return nullptr;
  auto element = OutputElement(index);
  BString path;
  if (element) element->get_CatalogPath(path.put());
  return path.view().empty() ? nullptr : element;
}

// Packs the five consecutive records from first on into a property set for the operator. Empty
// values and values of an unsupported kind are left out rather than stored as defaults, so the
// operator sees just the keys that were given.
ComPtr<IUnknown> GPZUDistanceTool::BuildSourceCharacteristics(int32_t first) {
  // The order must match the CHARACTERISTICS macro, because key k is filled from record first + k.
  static constexpr const wchar_t* kKeys[] = {L"CostMultiplier", L"StartCost", L"ResistanceRate", L"Capacity",
                                             L"MotionFromSource"};
  ComPtr<IPropertySet> set;
  if (FAILED(quor::host::CreateByClass(CLSID_PropertySet, &set)) || !set) return nullptr;
  for (int32_t k = 0; k < 5; ++k) {
    ComPtr<IUnknown> object;
    GetParamValueUnknown(first + k, object.put());
    auto value = As<IGPValue>(object.get());
    if (!value) continue;
    VARIANT_BOOL empty = VARIANT_FALSE;
    if (value->IsEmpty(&empty) == S_OK && empty != VARIANT_FALSE) continue;
    Variant stored;
    if (auto access = As<IGPValueAccess>(value.get())) {
      int32_t kind = 0;
      access->get_Kind(&kind);
      if (kind == quorGPValueDouble || kind == quorGPValueLong) {
        double d = 0;
        // Whole numbers are widened too, so a numeric characteristic is stored as a double. One
        // that cannot be converted is dropped like an empty one.
        if (FAILED(quor::host::ValueVariant(value.get()).ToDouble(&d))) continue;
        stored = Variant(d);
      } else if (kind == quorGPValueString) {
        const String text = quor::host::ValueText(value.get());
        // The direction becomes a boolean: FROM_SOURCE gives true and other text gives false.
        stored = Variant(IsFromSource(text.c_str()));
      } else if (kind == quorGPValueField) {
        // A field is stored as the value object itself, not as its text, so the operator receives
        // the field object.
        stored = Variant(object.get());
      } else {
        continue;
      }
    } else {
      continue;
    }
    set->SetProperty(BString(kKeys[k]), stored);
  }
  return set.As<IUnknown>();
}

// ---- Euclidean tools

GPZUEucDistance::GPZUEucDistance(IUnknown* outer) : GPZUEuclideanTool(kEucDistanceRow, outer) {
  SourceDomain(*this);
}
GPZUEucDirection::GPZUEucDirection(IUnknown* outer) : GPZUEuclideanTool(kEucDirectionRow, outer) {
  SourceDomain(*this);
}
GPZUEucAllocation::GPZUEucAllocation(IUnknown* outer) : GPZUEuclideanTool(kEucAllocationRow, outer) {
  SourceDomain(*this);
  RasterDomains(*this, {3});
  // Record 5 is the source field; the count is checked before the array is indexed.
  if (recordCount() > 5) SetNoFloatFieldDomain(&records()[5], VARIANT_FALSE);
}

// The value raster is read before the source, since its presence decides whether a feature source
// burns its field. The cell size is set before the operator is prepared; its record is 4 for
// allocation, where the value raster occupies 3, and 3 otherwise.
HRESULT GPZUEuclideanTool::Run() {
  const Layout& l = LayoutOf(row());
  Variant value;
  if (l.value >= 0) GetVariant(l.value, &value);
  HRESULT hr = S_OK;
  auto source = InputData(0, SourceField(l, value), &hr);
  if (FAILED(hr)) return hr;
  Variant maximum;
  GetVariant(l.maximum, &maximum);
  // The given cell size reaches the operator through the run's environment.
  hr = UseAnalysisCellSize(l.value >= 0 ? 4 : 3);
  if (FAILED(hr)) return hr;
  auto distance = WantedOutput(l.distance), direction = WantedOutput(l.direction),
       allocation = WantedOutput(l.allocation);

  ComPtr<IRasterDistanceOp> op;
  hr = quor::host::CreateByClass(CLSID_RasterDistanceOp, &op);
  if (FAILED(hr)) return hr;
  SendOutputNamesToOp(op.get(), distance.get(), direction.get(), allocation.get());
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  SendF2RCallbackParamsToOp(op.get());
  auto want = [](const ComPtr<IDataElement>& e) { return e ? VARIANT_TRUE : VARIANT_FALSE; };
  // Tools without a value record pass this empty variant, so the operator gets a valid pointer in
  // either case.
  Variant noValue;
  ComPtr<IUnknown> result;
  hr = op->EuclideanDistance(source.get(), want(distance), want(direction), want(allocation), &maximum,
                             l.value >= 0 ? &value : &noValue, result.put());
  if (FAILED(hr)) return hr;
  auto bands = As<IRasterBandCollection>(result.get());
  if (!bands) return E_NOINTERFACE;
  // The bands come in the order distance, direction, allocation; the
  // allocation tool connects its allocation first.
  ComPtr<IGeoDataset> rasters[3];
  // Counts the bands consumed, not the loop's slots, because the result holds a band only for the
  // requested outputs. With direction and allocation wanted but no distance, band 0 goes to slot 1
  // and band 1 to slot 2.
  LONG next = 0;
  // Plain pointers borrowed from the three smart pointers above, which live until the method
  // returns.
  IDataElement* wanted[3] = {distance.get(), direction.get(), allocation.get()};
  for (int i = 0; i < 3; ++i) {
    if (!wanted[i]) continue;
    ComPtr<IRasterBand> band;
    bands->Item(next++, band.put());
    // The band's dataset, opened as the written file it is.
    auto dataset = As<IRasterDataset>(band.get());
    BString path;
    if (dataset) dataset->get_CompleteName(path.put());
    hr = quor::raster::OpenOutput(quor::WideToUtf8(path.view()).value_or(""), rasters[i].put());
    if (FAILED(hr)) return hr;
  }
  // Each line lists the slots with one tool's main output first: distance, direction, allocation.
  // Direction at record 1 identifies the direction tool, as the other two hold it at 4 and 7.
  // Every raster has been opened by now, so a failed open leaves no output connected.
  const int order[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};
  const int* connect = l.allocation >= 0 ? order[2] : l.direction == 1 ? order[1] : order[0];
  for (int k = 0; k < 3; ++k) {
    const int i = connect[k];
    if (!wanted[i]) continue;
    hr = Connect(S_OK, rasters[i], wanted[i]);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

// ---- corridor and cost path

GPZUCorridor::GPZUCorridor(IUnknown* outer) : GPZUDistanceTool(kCorridorRow, outer) { RasterDomains(*this, {0, 1}); }

// Records 0 and 1 are the two input rasters and 2 is the output; the shared helper does the rest
// around this one operator call.
HRESULT GPZUCorridor::Run() {
  return RunOnRasters<IRasterDistanceOp>(CLSID_RasterDistanceOp, {0, 1}, 2, [](IRasterDistanceOp* op, const auto& in, IGeoDataset** r) {
    return op->Corridor(in[0].get(), in[1].get(), r);
  });
}

GPZUCostPath::GPZUCostPath(IUnknown* outer) : GPZUDistanceTool(kCostPathRow, outer) {
  SourceDomain(*this);
  RasterDomains(*this, {1, 2});
  if (recordCount() > 5) SetNumericFieldDomain(&records()[5]);
}

HRESULT GPZUCostPath::Run() {
  BString keyword;
  GetBSTR(4, keyword.put());
  // 1 EACH_CELL (also for an empty keyword), 2 EACH_ZONE, 3 BEST_SINGLE.
  LONG pathType = 1;
  // The comparison ignores case, and an unrecognised keyword keeps type 1, just as an empty one
  // does.
  String word(keyword.view().empty() ? L"" : keyword.get());
  if (word.CompareNoCase(L"EACH_ZONE") == 0) pathType = 2;
  if (word.CompareNoCase(L"BEST_SINGLE") == 0) pathType = 3;
  HRESULT hr = S_OK;
  // Feature destinations burn their destination field.
  auto destinations = InputData(0, 5, &hr);
  if (FAILED(hr)) return hr;
  auto distance = InputRaster(1, &hr);
  if (FAILED(hr)) return hr;
  auto backLink = InputRaster(2, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(3);
  return RunOperator<IRasterDistanceOp>(CLSID_RasterDistanceOp, output.get(), [&](IRasterDistanceOp* op, IGeoDataset** r) {
    SendF2RCallbackParamsToOp(op);
    return op->CostPath(destinations.get(), distance.get(), backLink.get(), pathType, r);
  });
}

// ---- cost and path tools

GPZUCostDistance::GPZUCostDistance(IUnknown* outer) : GPZUCostTool(kCostDistanceRow, outer) {
  SourceDomain(*this);
  RasterDomains(*this, {1});
}
GPZUCostBackLink::GPZUCostBackLink(IUnknown* outer) : GPZUCostTool(kCostBackLinkRow, outer) {
  SourceDomain(*this);
  RasterDomains(*this, {1});
}
GPZUCostAllocation::GPZUCostAllocation(IUnknown* outer) : GPZUCostTool(kCostAllocationRow, outer) {
  SourceDomain(*this);
  RasterDomains(*this, {1, 4});
  if (recordCount() > 5) SetNumericFieldDomain2(&records()[5], VARIANT_TRUE, VARIANT_TRUE);
}
GPZUPathDistance::GPZUPathDistance(IUnknown* outer) : GPZUCostTool(kPathDistanceRow, outer) {
  SourceDomain(*this);
  RasterDomains(*this, {2, 3, 4, 6});
}
GPZUPathBackLink::GPZUPathBackLink(IUnknown* outer) : GPZUCostTool(kPathBackLinkRow, outer) {
  SourceDomain(*this);
  RasterDomains(*this, {2, 3, 4, 6});
}
GPZUPathAllocation::GPZUPathAllocation(IUnknown* outer) : GPZUCostTool(kPathAllocationRow, outer) {
  SourceDomain(*this);
  RasterDomains(*this, {2, 3, 4, 6, 9});
  if (recordCount() > 10) SetNumericFieldDomain2(&records()[10], VARIANT_TRUE, VARIANT_TRUE);
}

// Takes over only the two factor records of the path tools, 5 horizontal and 7 vertical. S_FALSE
// is returned for other records, for empty text and for text that parses; E_FAIL is returned once
// an error has been added.
HRESULT GPZUCostTool::ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) {
  if (!LayoutOf(row()).path || (index != 5 && index != 7)) return S_FALSE;
  ComPtr<IGPValue> value;
  UnpackGPValue(values, index, nullptr, value.put());
  // A factor held as a factor object goes through the ordinary parameter validation; only the text
  // form needs the parsing below.
  if (As<IGPHorizontalFactorValue>(value.get()) || As<IGPVerticalFactorValue>(value.get()))
    return ValidateParameterValue(index, values, messages);
  // A factor given as its text is checked as the operator will read it.
  const auto text = quor::WideToUtf8(quor::host::ValueText(value.get()).c_str()).value_or("");
  if (text.empty()) return S_FALSE;
  try {
    // The parsed factor is discarded. The call is made for the exception it throws on bad text,
    // whose message becomes the parameter's error.
    if (index == 5)
      quor::raster::ParseHorizontalFactor(text);
    else
      quor::raster::ParseVerticalFactor(text);
  } catch (const quor::raster::OpError& e) {
    AddError(E_FAIL, 0, quor::FromUtf8Lossy(e.what()).c_str(), messages);
    return E_FAIL;
  }
  return S_FALSE;
}

// Serves six tools. The cost tools open their cost raster as a dataset, whereas the path tools
// hand over six variants unopened, since some of those inputs are optional. From there on the
// paths differ only in the operator method called.
HRESULT GPZUCostTool::Run() {
  const Layout& l = LayoutOf(row());
  Variant value;
  if (l.value >= 0) GetVariant(l.value, &value);
  HRESULT hr = S_OK;
  auto source = InputData(0, SourceField(l, value), &hr);
  if (FAILED(hr)) return hr;
  ComPtr<IGeoDataset> cost;
  if (!l.path) {
    cost = InputRaster(1, &hr);
    if (FAILED(hr)) return hr;
  }
  // The path tools' cost, surface, horizontal raster and factor, vertical
  // raster and factor, at records 2 to 7.
  Variant pathInputs[6];
  if (l.path)
    for (int i = 0; i < 6; ++i) GetVariant(2 + i, &pathInputs[i]);
  Variant maximum;
  GetVariant(l.maximum, &maximum);
  auto distance = WantedOutput(l.distance), backLink = WantedOutput(l.direction),
       allocation = WantedOutput(l.allocation);
  ComPtr<IUnknown> characteristics = BuildSourceCharacteristics(l.first);

  ComPtr<IRasterCostDistanceOp> op;
  // The same operator class as in the Euclidean tools, asked for its cost distance interface.
  hr = quor::host::CreateByClass(CLSID_RasterDistanceOp, &op);
  if (FAILED(hr)) return hr;
  SendOutputNamesToOp(op.get(), distance.get(), backLink.get(), allocation.get());
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  SendF2RCallbackParamsToOp(op.get());
  CheckEngine(*this, op.get());

  auto want = [](const ComPtr<IDataElement>& e) { return e ? VARIANT_TRUE : VARIANT_FALSE; };
  Variant noValue;
  VARIANT* valueArg = l.value >= 0 ? &value : &noValue;
  ComPtr<IRasterDataset> out[3];
  // A null pointer for tools without an allocation output. In an allocation tool the slot is
  // passed even if the output was not requested; the flag from want tells the operator which case
  // applies.
  IRasterDataset** allocationOut = l.allocation >= 0 ? out[2].put() : nullptr;
  if (l.path) {
    // Variant 0 (record 2) is the cost raster and takes the second argument; variants 1 to 5
    // (records 3 to 7) follow the three flags in record order. Reordering PATH_INPUTS would
    // silently shift these arguments.
    hr = op->PathDistance(source.get(), &pathInputs[0], characteristics.get(), want(distance), want(backLink),
                          want(allocation), &pathInputs[1], &pathInputs[2], &pathInputs[3], &pathInputs[4],
                          &pathInputs[5], &maximum, valueArg, out[0].put(), out[1].put(), allocationOut);
  } else {
    hr = op->CostDistance(source.get(), cost.get(), characteristics.get(), want(distance), want(backLink),
                          want(allocation), &maximum, valueArg, out[0].put(), out[1].put(), allocationOut);
  }
  if (FAILED(hr)) return hr;
  ComPtr<IStepProgressor> progressor;
  // Purely cosmetic: without a tracker or progressor the message is skipped and the run goes on.
  if (cancelTracker() && SUCCEEDED(cancelTracker()->get_Progressor(progressor.put())) && progressor) {
    BString text(gpzu::module::ModuleText(3475));
    progressor->put_Message(text);
  }
  IDataElement* wanted[3] = {distance.get(), backLink.get(), allocation.get()};
  for (int i = 0; i < 3; ++i) {
    if (!wanted[i]) continue;
    // A requested output that the operator did not deliver fails the run, even though the call
    // itself reported success.
    if (!out[i]) return E_POINTER;
    hr = ConnectOutRDSToDERDS(out[i].get(), wanted[i]);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

// ---- cost connectivity

namespace {

constexpr int32_t kMsgOneRegion = 10484;

// The temporary datasets of one run, each removed with its companion
// files however the run ends.
class Temporaries {
 public:
  explicit Temporaries(std::string folder) : folder_(std::move(folder)) {}
  ~Temporaries() {
    for (const auto& p : paths_) quor::data::DeleteDatasetFiles(p);
  }
  // Throws instead of returning a result code, so it must be called where OpError is caught, as in
  // the connectivity run. The name is recorded before any file exists, which covers a file left
  // half written by a later failure.
  std::string Make(const char* extension) {
    std::string path;
    if (FAILED(quor::data::MakeTempName(folder_, "t_t", extension, &path)))
      throw quor::raster::OpError(E_FAIL, "No temporary name in " + folder_);
    paths_.push_back(path);
    return path;
  }

 private:
  std::string folder_;
  std::vector<std::string> paths_;
};

// The analysis environment's workspace when it is a folder (or the
// "workspace" setting of the run), else the temporary folder.
std::string TemporaryFolder(GPZUCatalogueTool& tool) {
  ComPtr<IWorkspace> ws;
  if (auto env = tool.analysisEnvironment()) env->get_OutWorkspace(ws.put());
  // An in-memory workspace has no folder to write to, so it counts as none and the search moves on
  // to the setting.
  std::string folder = ws && !quor::data::IsMemoryWorkspace(ws.get()) ? quor::data::WorkspacePathOf(ws.get()) : "";
  ComPtr<IGPEnvironment> setting;
  if (folder.empty() && tool.environment() &&
      tool.environment()->FindEnvironment(BString(L"workspace"), setting.put()) == S_OK && setting) {
    ComPtr<IGPValue> value;
    setting->get_Value(value.put());
    folder = quor::WideToUtf8(quor::host::ValueText(value.get()).c_str()).value_or("");
  }
  // The last resort also applies when the setting's text names something other than an existing
  // folder.
  if (folder.empty() || !std::filesystem::is_directory(folder)) folder = quor::data::TempDirectory();
  return folder;
}

// What an index stands for depends on the operation that follows. In the connectivity run 2 is the
// allocation raster, and later 0 is the network and 1 the neighbour paths.
HRESULT PutName(IUnknown* op, LONG index, const std::string& path) {
  auto base = As<IRasterOpBase>(op);
  return base ? base->put_OutputName(index, BString(quor::FromUtf8Lossy(path).c_str())) : E_NOINTERFACE;
}

}  // namespace

GPZUCostConnectivity::GPZUCostConnectivity(IUnknown* outer) : GPZUDistanceTool(kCostConnectivityRow, outer) {
  SourceDomain(*this);
  RasterDomains(*this, {1});
}

// Works in two operator passes. The first allocates each cell to a region, and that raster is
// turned into polygons and a table of neighbours; the second uses them to build the connecting
// network. The network output is required, the neighbour paths are optional.
HRESULT GPZUCostConnectivity::Run() {
  HRESULT hr = S_OK;
  auto regions = InputData(0, -1, &hr);
  if (FAILED(hr)) return hr;
  auto cost = InputRaster(1, &hr);
  if (FAILED(hr)) return hr;
  auto network = WantedOutput(2), neighbours = WantedOutput(3);
  if (!network) return E_INVALIDARG;
  BString networkPath, neighbourPath;
  network->get_CatalogPath(networkPath.put());
  if (neighbours) neighbours->get_CatalogPath(neighbourPath.put());

  ComPtr<IRasterCostDistanceOp> op;
  hr = quor::host::CreateByClass(CLSID_RasterDistanceOp, &op);
  if (FAILED(hr)) return hr;
  // No output elements are passed here, since the names are set by hand through PutName before
  // each pass.
  SendOutputNamesToOp(op.get(), nullptr);
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  SendF2RCallbackParamsToOp(op.get());
  try {
    // Declared first in the block so that it is destroyed last: the rasters, table and feature
    // class obtained below release their references before the files are deleted. This also holds
    // for early returns and exceptions.
    Temporaries temps(TemporaryFolder(*this));
    const std::string allocationPath = temps.Make(".tif");
    // The operator must write to this exact path, because the polygon step below reads the raster
    // by file name and not through the returned dataset.
    PutName(op.get(), 2, allocationPath);
    CheckEngine(*this, op.get());
    op->put_Setting(0);
    Variant none1, none2;
    ComPtr<IRasterDataset> allocation;
    // Only the allocation is requested. The two empty variants stand for the maximum distance and
    // the value raster, so neither is applied.
    hr = op->CostDistance(regions.get(), cost.get(), nullptr, VARIANT_FALSE, VARIANT_FALSE, VARIANT_TRUE, &none1,
                          &none2, nullptr, nullptr, allocation.put());
    if (FAILED(hr)) return hr;
    // The region identifiers from the allocation's statistics.
    double low = 0, high = 0;
    {
      auto bands = As<IRasterBandCollection>(allocation.get());
      ComPtr<IRasterBand> band;
      ComPtr<IRasterStatistics> stats;
      if (!bands || FAILED(bands->Item(0, band.put())) || FAILED(band->get_Statistics(stats.put())) || !stats)
        return E_FAIL;
      stats->get_Minimum(&low);
      stats->get_Maximum(&high);
    }
    // The lowest and highest identifiers coincide exactly when the raster holds a single region
    // value.
    if (low == high) {
      // One region: nothing to connect. The run fails, whatever the
      // message's own call answers.
      AddError(E_FAIL, kMsgOneRegion, quor::host::HostMessage(kMsgOneRegion, {L"0.0"}).c_str(), messageSink());
      return E_FAIL;
    }
    const auto minId = static_cast<int32_t>(low);
    // This is the length of the identifier range, not the number of regions: identifiers 3, 5 and
    // 9 give minId 3 and count 7. Gaps in the numbering are therefore included in the range handed
    // to the clause builder.
    const auto count = static_cast<int32_t>(high - low + 1.0);
    ComPtr<IGeoDataset> sourceRaster;
    // Fetched between the passes, before the operator is prepared again; it becomes an input of
    // the second pass.
    hr = op->get_SourceRaster(sourceRaster.put());
    if (FAILED(hr)) return hr;

    std::string features = temps.Make(".shp");
    quor::raster::PolygonizeRegions(allocationPath, features);
    // An empty clause means that no selection is needed, and the polygons are used as they are.
    // Otherwise the selected ones are copied and the copy takes the place of the first file.
    const std::string clause = quor::raster::LongestPerRegionClause(features, minId, count);
    if (!clause.empty()) {
      const std::string kept = temps.Make(".shp");
      quor::raster::CopySelection(features, clause, kept);
      // Removed early, as only the copy is used from here on. The old name stays in the
      // temporaries' list, so the destructor asks for its deletion once more.
      quor::data::DeleteDatasetFiles(features);
      features = kept;
    }
    const std::string table = temps.Make(".dbf");
    // Must follow the selection, so that the neighbours are derived from the same polygons that
    // are passed to the operator.
    quor::raster::NeighbourTable(features, table);

    // The second pass needs its own preparation, and the final output names are set after it.
    hr = PrepareExecute(op.get());
    if (FAILED(hr)) return hr;
    PutName(op.get(), 0, quor::WideToUtf8(networkPath.view()).value_or(""));
    if (neighbours) PutName(op.get(), 1, quor::WideToUtf8(neighbourPath.view()).value_or(""));
    ComPtr<ITable> neighbourTable;
    if (FAILED(quor::data::OpenTable(table, neighbourTable.put())) || !neighbourTable) return E_FAIL;
    ComPtr<IFeatureClass> regionFeatures;
    if (FAILED(quor::data::OpenFeatureClass(features, regionFeatures.put())) || !regionFeatures) return E_FAIL;
    ComPtr<IUnknown> networkOut, neighboursOut;
    // Receives the original regions and cost together with the products of the first pass. Without
    // a neighbour output its pointer is null and name 1 was not set. No output is connected
    // afterwards: the operator has the final paths as its output names.
    hr = op->CostConnectivity(regions.get(), cost.get(), neighbourTable.get(), As<IGeoDataset>(allocation.get()).get(),
                              As<IGeoDataset>(regionFeatures.get()).get(), sourceRaster.get(), networkOut.put(),
                              neighbours ? neighboursOut.put() : nullptr);
    return hr;
  } catch (const quor::raster::OpError& e) {
    // The temporaries have already been removed by the unwinding when this runs. The exception's
    // own result code is both reported and returned.
    AddError(e.hr(), 0, quor::FromUtf8Lossy(e.what()).c_str(), messageSink());
    return e.hr();
  }
}
