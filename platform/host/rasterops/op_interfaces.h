#pragma once
// The host raster operators as the tools see them: class IDs, interfaces in
// their slot order, and the small host objects the operators take (a
// constant operand, a number remap, a raster seen through a where clause).
//
// Raster inputs are IGeoDataset, IRaster, IRasterBand or IRasterDataset of
// the data layer; a constant is an IRasterConstant or a numeric VARIANT.
// Every output comes back as the IGeoDataset of a raster dataset (it also
// answers IRasterDataset), written where IRasterOpBase names it.
// IRasterAnalysisPrivate is the data layer's (analysis_environment.h).
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/interfaces.h"
#include "platform/host/gp/tool_values.h"

// ---- class IDs of the operators
inline constexpr CLSID CLSID_RasterMathOp = quor::MakeGuid("{5402E3B8-256E-4FC8-93EC-AE24597F51C3}");
inline constexpr CLSID CLSID_RasterConditionalOp = quor::MakeGuid("{3A6DC6DD-977E-4C2C-A8C5-C0570E1F89D2}");
inline constexpr CLSID CLSID_RasterLocalOp = quor::MakeGuid("{195565C6-708E-45B4-B95A-240F40ECF92E}");
inline constexpr CLSID CLSID_RasterMakerOp = quor::MakeGuid("{3C6D60AB-C2D0-4C26-A9FF-D2ED348E8625}");
inline constexpr CLSID CLSID_RasterReclassOp = quor::MakeGuid("{AD5E4021-312B-4C73-BBF0-9D1FBF6A9E27}");
// Brings inputs onto the analysis grid (IRasterPreparer, IRasterPreparer2).
inline constexpr CLSID CLSID_RasterPreparer = quor::MakeGuid("{A539C928-91F9-4C04-98DC-4E39B7E8E7C4}");
// The constant operand and the number remap.
inline constexpr CLSID CLSID_NumberRemap = quor::MakeGuid("{2B1E876C-0BE8-11D4-80D6-00C04FA0702C}");

// What every operator answers besides its own interfaces: where its outputs
// go and where its messages go.
struct IRasterOpBase : IUnknown {
  QUOR_IID("{3A6957FC-A3F2-4A62-99DA-5362833777F3}");
  // The path of output `index` (0 for the only one); the format follows
  // the extension (GeoTIFF without one). Without a name an output is a
  // new file in the temporary folder.
  virtual HRESULT put_OutputName(LONG index, BSTR path) = 0;                  // 3
  virtual HRESULT get_OutputName(LONG index, BSTR* path) = 0;                 // 4
  // The same from a data element's catalog path.
  virtual HRESULT putref_OutputElement(LONG index, IUnknown* element) = 0;    // 5
  // A host format or GDAL driver name; empty: by the output's extension.
  virtual HRESULT put_OutputFormat(BSTR format) = 0;                          // 6
  // Where the operator's errors and warnings go as host messages. Without
  // a sink they are kept (get_LastMessage) and are the data layer's last
  // error text.
  virtual HRESULT putref_Messages(IGPMessages* sink) = 0;                     // 7
  virtual HRESULT get_LastMessage(BSTR* text) = 0;                            // 8

 protected:
  ~IRasterOpBase() = default;
};

// The math operator. code: the operation code of the math table.
struct IMathOp : IUnknown {
  QUOR_IID("{D7262800-06BF-4ADC-8E86-172CC78EE257}");
  virtual HRESULT Unary(LONG code, IUnknown* input, IGeoDataset** out) = 0;                          // 3
  virtual HRESULT Binary(LONG code, IUnknown* input0, IUnknown* input1, IGeoDataset** out) = 0;     // 4

 protected:
  ~IMathOp() = default;
};

// The math operator's logical interface. Test takes a raster seen through a
// where clause (IRasterWithClause) or a plain raster with "Value <> 0".
struct ILogicalOp : IUnknown {
  QUOR_IID("{43AC6463-A53D-4C1B-9B2A-427FF848F553}");
  virtual HRESULT CombinatorialAnd(IGeoDataset* a, IGeoDataset* b, IGeoDataset** out) = 0;   // 3
  virtual HRESULT CombinatorialOr(IGeoDataset* a, IGeoDataset* b, IGeoDataset** out) = 0;    // 4
  virtual HRESULT CombinatorialXOr(IGeoDataset* a, IGeoDataset* b, IGeoDataset** out) = 0;   // 5
  virtual HRESULT Test(IUnknown* input, IGeoDataset** out) = 0;                               // 6

 protected:
  ~ILogicalOp() = default;
};

// The math operator's list interface: list is an IArray of rasters and
// constants.
struct IListOp : IUnknown {
  QUOR_IID("{C8EEF559-9DB7-4901-8D7D-0B10C13DE4BC}");
  virtual HRESULT InList(IUnknown* input, IArray* list, IGeoDataset** out) = 0;   // 3

 protected:
  ~IListOp() = default;
};

// The conditional operator. A condition is a raster, or one seen through a
// where clause (IRasterWithClause); falseValue may be empty (VT_EMPTY), a
// number or a raster (VT_UNKNOWN).
struct IConditionalOp : IUnknown {
  QUOR_IID("{E75C68EE-3394-489E-AECF-0B9378A76892}");
  virtual HRESULT Con(IGeoDataset* condition, IUnknown* trueInput, VARIANT* falseValue, IGeoDataset** out) = 0;  // 3
  virtual HRESULT SetNull(IGeoDataset* condition, IUnknown* falseInput, IGeoDataset** out) = 0;                  // 4
  virtual HRESULT Pick(IGeoDataset* position, IArray* inputs, IGeoDataset** out) = 0;                             // 5

 protected:
  ~IConditionalOp() = default;
};

// The local operator's statistics interface. inputs: an IArray of rasters
// and constants (or one raster); statistic: 1 MAJORITY ... 10 VARIETY.
struct ILocalStatisticsOp : IUnknown {
  QUOR_IID("{027B7566-5D4E-40C4-99D3-F81EAB000618}");
  virtual HRESULT CellStatistics(IArray* inputs, LONG statistic, VARIANT_BOOL ignoreNoData, IGeoDataset** out) = 0;  // 3
  virtual HRESULT Popularity(IUnknown* popularity, IUnknown* inputs, IGeoDataset** out) = 0;                          // 4
  virtual HRESULT Rank(IUnknown* rank, IUnknown* inputs, IGeoDataset** out) = 0;                                      // 5

 protected:
  ~ILocalStatisticsOp() = default;
};

// The local operator's second interface; inputs as above (rasters only).
struct ILocalOp : IUnknown {
  QUOR_IID("{640E4DB5-F223-11D3-A07F-00C04F68E699}");
  virtual HRESULT EqualToFrequency(IGeoDataset* value, IUnknown* inputs, IGeoDataset** out) = 0;       // 3
  virtual HRESULT GreaterThanFrequency(IGeoDataset* value, IUnknown* inputs, IGeoDataset** out) = 0;   // 4
  virtual HRESULT LessThanFrequency(IGeoDataset* value, IUnknown* inputs, IGeoDataset** out) = 0;      // 5
  virtual HRESULT LowestPosition(IUnknown* inputs, IGeoDataset** out) = 0;                             // 6
  virtual HRESULT HighestPosition(IUnknown* inputs, IGeoDataset** out) = 0;                            // 7
  virtual HRESULT Combine(IUnknown* inputs, IGeoDataset** out) = 0;                                    // 8

 protected:
  ~ILocalOp() = default;
};

// The raster-making operator, on the analysis environment's extent and
// cell size. integerType: VARIANT_TRUE for integer cells (INTEGER), 0 for
// floating (FLOAT). seed: empty for a seed from the system.
struct IRasterMakerOp : IUnknown {
  QUOR_IID("{CC0B70D3-EA20-11D3-9F63-00C04F8ED1D7}");
  virtual HRESULT MakeConstant(double value, VARIANT_BOOL integerType, IGeoDataset** out) = 0;   // 3
  virtual HRESULT MakeNormal(IGeoDataset** out) = 0;                                             // 4
  virtual HRESULT MakeRandom(VARIANT seed, IGeoDataset** out) = 0;                               // 5

 protected:
  ~IRasterMakerOp() = default;
};

// The reclass operator. keepMissing: VARIANT_TRUE keeps the values that no
// entry covers, 0 makes them NoData. baseZone: a number, or empty for 1.
struct IReclassOp : IUnknown {
  QUOR_IID("{CAD7BFEE-1DD7-11D3-9F45-00C04F8ED1D7}");
  virtual HRESULT ReclassByTable(IGeoDataset* input, ITable* table, BSTR fromField, BSTR toField, BSTR outField,
                                 VARIANT_BOOL keepMissing, IGeoDataset** out) = 0;                            // 3
  virtual HRESULT Slice(IGeoDataset* input, LONG method, LONG zones, VARIANT* baseZone, IGeoDataset** out) = 0;  // 4
  virtual HRESULT Lookup(IGeoDataset* input, BSTR field, IGeoDataset** out) = 0;                              // 5
  virtual HRESULT Reclassify(IGeoDataset* input, IUnknown* remap, VARIANT_BOOL keepMissing, IGeoDataset** out) = 0;  // 6
  virtual HRESULT ReclassByASCIIFile(IGeoDataset* input, BSTR path, VARIANT_BOOL keepMissing, IGeoDataset** out) = 0;  // 7

 protected:
  ~IReclassOp() = default;
};

// A remap: entries of single values or ranges to new values or NoData, and
// a value for NoData cells.
struct IRemap : IUnknown {
  QUOR_IID("{2B1E876D-0BE8-11D4-80D6-00C04FA0702C}");
  virtual HRESULT get_Count(LONG* count) = 0;                                  // 3
  // Whether the entries can be applied; message says why not.
  virtual HRESULT IsValid(VARIANT_BOOL* valid, BSTR* message) = 0;             // 4
  virtual HRESULT ClearRemap() = 0;                                            // 5
  // The new value of NoData cells; VT_EMPTY: they stay NoData.
  virtual HRESULT put_NoDataValue(VARIANT value) = 0;                          // 6
  virtual HRESULT get_NoDataValue(VARIANT* value) = 0;                         // 7

 protected:
  ~IRemap() = default;
};

// The entries of a number remap, low to high inclusive.
struct INumberRemap : IUnknown {
  QUOR_IID("{2B1E876F-0BE8-11D4-80D6-00C04FA0702C}");
  virtual HRESULT MapRange(double low, double high, LONG value) = 0;                          // 3
  virtual HRESULT MapRangeToNoData(double low, double high) = 0;                              // 4
  // The entry: its bounds, its new value and whether it maps to NoData.
  virtual HRESULT QueryRange(LONG index, double* low, double* high, LONG* value, VARIANT_BOOL* toNoData) = 0;  // 5

 protected:
  ~INumberRemap() = default;
};

// A raster seen through a where clause, as conditions and Test take it.
struct IRasterWithClause : IUnknown {
  QUOR_IID("{7F0C1E52-6A3B-4C55-9B1D-2E8A41C3D601}");
  virtual HRESULT get_Raster(IUnknown** raster) = 0;      // 3
  virtual HRESULT get_WhereClause(BSTR* clause) = 0;      // 4

 protected:
  ~IRasterWithClause() = default;
};

// The raster preparer: inputs onto the analysis grid. env: an environment
// (IRasterAnalysisEnvironment) or an object answering
// IRasterAnalysisPrivate; null for the defaults.
struct IRasterPreparer : IUnknown {
  QUOR_IID("{3297E9CA-93A1-11D2-9F33-00C04F8ED1D7}");
  // The grid the inputs (an IArray of rasters, bands or raster datasets)
  // are brought onto: the environment used, with its extent and cell size
  // fixed to that grid.
  virtual HRESULT ResolveEnvironment(IUnknown* env, IArray* inputs, IRasterAnalysisEnvironment** resolved) = 0;  // 3

 protected:
  ~IRasterPreparer() = default;
};

struct IRasterPreparer2 : IUnknown {
  QUOR_IID("{B6CE2A5D-E16E-4B10-BCF8-4211C9D3E8A5}");
  // Each input (a raster, band or raster dataset) as a raster on the
  // analysis grid, read through GDAL's warper, and the environment fixed to
  // that grid. A feature input answers E_NOTIMPL. The trailing arguments
  // are kept for the callers' sake and not used.
  virtual HRESULT PrepareInputs(IUnknown* env, IArray* inputs, IArray** prepared, IRasterAnalysisEnvironment** used,
                                VARIANT_BOOL, BSTR, LONG, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL) = 0;  // 3
  // The mask (a raster) as a raster on the grid of the environment,
  // nearest neighbour; a feature mask answers E_NOTIMPL here (the operators
  // themselves rasterize one).
  virtual HRESULT PrepareMask(IUnknown* env, IUnknown* mask, IRaster** raster, LONG, VARIANT_BOOL) = 0;  // 4

 protected:
  ~IRasterPreparer2() = default;
};

namespace quor::raster {

// A raster seen through a where clause (for conditions and Test).
HRESULT MakeRasterWithClause(IUnknown* raster, const wchar_t* clause, IGeoDataset** out);
// A constant operand holding value (VT_I4 or VT_R8).
HRESULT MakeRasterConstant(const VARIANT& value, IRasterConstant** out);
HRESULT MakeNumberRemap(IRemap** out);
// Registers the class IDs above (done at load as well); a caller that only
// creates these objects by class ID calls it so that the library stays linked.
bool RegisterRasterOpClasses();

}  // namespace quor::raster
