// The host raster operators as COM objects over the block-evaluation core:
// each call reads its inputs, has the preparer put them on the analysis
// grid, runs the core operation into the output named through
// IRasterOpBase and hands back the written dataset. A refused call answers
// its HRESULT and posts a host message; nothing is left at the output.
#include "platform/basalt/create.h"
#include "platform/basalt/variant.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/object.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/message_catalogue.h"
#include "platform/host/gp/services.h"
#include "platform/host/rasterops/op_base.h"
#include "platform/host/rasterops/op_interfaces.h"
#include "platform/host/rasterops/preparer.h"
#include "platform/host/rasterops/rasterops.h"

#include <cmath>
#include <map>
#include <mutex>
#include <new>

namespace quor::raster {

namespace {

using namespace ops;

// ---------------------------------------------------------------- math

class MathOpObj final : public ComObject<IMathOp, ILogicalOp, IListOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT Unary(LONG code, IUnknown* input, IGeoDataset** out) override { return Math(code, {input}, out); }
  HRESULT Binary(LONG code, IUnknown* a, IUnknown* b, IGeoDataset** out) override { return Math(code, {a, b}, out); }

  HRESULT CombinatorialAnd(IGeoDataset* a, IGeoDataset* b, IGeoDataset** out) override {
    return Logical(CombinatorialOp::And, a, b, out);
  }
  HRESULT CombinatorialOr(IGeoDataset* a, IGeoDataset* b, IGeoDataset** out) override {
    return Logical(CombinatorialOp::Or, a, b, out);
  }
  HRESULT CombinatorialXOr(IGeoDataset* a, IGeoDataset* b, IGeoDataset** out) override {
    return Logical(CombinatorialOp::XOr, a, b, out);
  }
  HRESULT Test(IUnknown* input, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      OpInput in = ReadOpInput(input);
      if (!in.clause || in.clause->empty()) throw OpError(E_INVALIDARG, "Test needs a where clause.");
      auto ops = PrepareAll(p, {in}, o);
      raster::Test(ops[0], *in.clause, t, o);
    });
  }
  HRESULT InList(IUnknown* input, IArray* list, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      std::vector<OpInput> in{ReadOpInput(input)};
      auto items = ReadOpInputList(list);
      in.insert(in.end(), items.begin(), items.end());
      auto ops = PrepareAll(p, in, o);
      raster::InList(ops[0], std::span(ops).subspan(1), t, o);
    });
  }

 private:
  HRESULT Math(LONG code, std::vector<IUnknown*> args, IGeoDataset** out) {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      const MathOpInfo* info = FindMathOp(code);
      if (!info) throw NotProvided{"Math operation " + std::to_string(code)};
      if (info->arity != static_cast<int>(args.size()))
        throw OpError(E_INVALIDARG, std::string(info->name) + " takes " + std::to_string(info->arity) +
                                        (info->arity == 1 ? " input" : " inputs") + ", not " +
                                        std::to_string(args.size()) + ".");
      std::vector<OpInput> in;
      for (IUnknown* a : args) in.push_back(ReadOpInput(a));
      auto ops = PrepareAll(p, in, o);
      MathOp(code, ops, t, o);
    });
  }
  HRESULT Logical(CombinatorialOp op, IGeoDataset* a, IGeoDataset* b, IGeoDataset** out) {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      std::vector<OpInput> in{ReadOpInput(a), ReadOpInput(b)};
      RequireRasters(in, "A combinatorial operation");
      auto ops = PrepareAll(p, in, o);
      Combinatorial(op, ops[0], ops[1], t, o);
    });
  }
};

// ---------------------------------------------------------------- conditional

class ConditionalOpObj final : public ComObject<IConditionalOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT Con(IGeoDataset* condition, IUnknown* trueInput, VARIANT* falseValue, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      std::vector<OpInput> in{ReadOpInput(condition), ReadOpInput(trueInput)};
      bool hasFalse = falseValue && falseValue->vt != VT_EMPTY && falseValue->vt != VT_NULL;
      if (hasFalse) in.push_back(ReadOpInput(*falseValue));
      auto ops = PrepareAll(p, in, o);
      std::optional<Operand> f;
      if (hasFalse) f = ops[2];
      raster::Con(ops[0], in[0].clause.value_or(""), ops[1], f, t, o);
    });
  }
  HRESULT SetNull(IGeoDataset* condition, IUnknown* falseInput, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      std::vector<OpInput> in{ReadOpInput(condition), ReadOpInput(falseInput)};
      auto ops = PrepareAll(p, in, o);
      raster::SetNull(ops[0], in[0].clause.value_or(""), ops[1], t, o);
    });
  }
  HRESULT Pick(IGeoDataset* position, IArray* inputs, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      std::vector<OpInput> in{ReadOpInput(position)};
      auto items = ReadOpInputList(inputs);
      in.insert(in.end(), items.begin(), items.end());
      auto ops = PrepareAll(p, in, o);
      raster::Pick(ops[0], std::span(ops).subspan(1), t, o);
    });
  }
};

// ---------------------------------------------------------------- local

class LocalOpObj final : public ComObject<ILocalStatisticsOp, ILocalOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT CellStatistics(IArray* inputs, LONG statistic, VARIANT_BOOL ignoreNoData, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto ops = PrepareAll(p, ReadOpInputList(inputs), o);
      raster::CellStatistics(ops, statistic, ignoreNoData != VARIANT_FALSE, t, o);
    });
  }
  HRESULT Popularity(IUnknown* popularity, IUnknown* inputs, IGeoDataset** out) override {
    return WithFirst(popularity, inputs, out, [](const Operand& f, std::span<const Operand> r, auto& t, auto& o) {
      raster::Popularity(f, r, t, o);
    });
  }
  HRESULT Rank(IUnknown* rank, IUnknown* inputs, IGeoDataset** out) override {
    return WithFirst(rank, inputs, out, [](const Operand& f, std::span<const Operand> r, auto& t, auto& o) {
      raster::Rank(f, r, t, o);
    });
  }
  HRESULT EqualToFrequency(IGeoDataset* value, IUnknown* inputs, IGeoDataset** out) override {
    return Frequency(FrequencyOp::EqualTo, value, inputs, out);
  }
  HRESULT GreaterThanFrequency(IGeoDataset* value, IUnknown* inputs, IGeoDataset** out) override {
    return Frequency(FrequencyOp::GreaterThan, value, inputs, out);
  }
  HRESULT LessThanFrequency(IGeoDataset* value, IUnknown* inputs, IGeoDataset** out) override {
    return Frequency(FrequencyOp::LessThan, value, inputs, out);
  }
  HRESULT LowestPosition(IUnknown* inputs, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      raster::LowestPosition(PrepareAll(p, ReadOpInputList(inputs), o), t, o);
    });
  }
  HRESULT HighestPosition(IUnknown* inputs, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      raster::HighestPosition(PrepareAll(p, ReadOpInputList(inputs), o), t, o);
    });
  }
  HRESULT Combine(IUnknown* inputs, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto in = ReadOpInputList(inputs);
      RequireRasters(in, "Combine");
      raster::Combine(PrepareAll(p, in, o), t, o);
    });
  }

 private:
  template <class F>
  HRESULT WithFirst(IUnknown* first, IUnknown* inputs, IGeoDataset** out, F&& f) {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      std::vector<OpInput> in{ReadOpInput(first)};
      auto items = ReadOpInputList(inputs);
      in.insert(in.end(), items.begin(), items.end());
      auto ops = PrepareAll(p, in, o);
      f(ops[0], std::span<const Operand>(ops).subspan(1), t, o);
    });
  }
  HRESULT Frequency(FrequencyOp op, IGeoDataset* value, IUnknown* inputs, IGeoDataset** out) {
    return WithFirst(value, inputs, out, [op](const Operand& f, std::span<const Operand> r, auto& t, auto& o) {
      raster::Frequency(op, f, r, t, o);
    });
  }
};

// ---------------------------------------------------------------- raster making

class MakerOpObj final : public ComObject<IRasterMakerOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT MakeConstant(double value, VARIANT_BOOL integerType, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      p.Prepare({}, o);
      CreateConstant(value, integerType != VARIANT_FALSE, t, o);
    });
  }
  HRESULT MakeNormal(IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      p.Prepare({}, o);
      CreateNormal(std::nullopt, t, o);
    });
  }
  HRESULT MakeRandom(VARIANT seed, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      std::optional<double> s;
      if (seed.vt != VT_EMPTY && seed.vt != VT_NULL) {
        OpInput in = ReadOpInput(seed);
        if (in.isRaster) throw OpError(E_INVALIDARG, "The seed must be a number.");
        s = in.constant;
      }
      p.Prepare({}, o);
      CreateRandom(s, t, o);
    });
  }
};

// ---------------------------------------------------------------- reclass

// A remap object's entries, in its order.
Remap ReadRemap(IUnknown* remapObj) {
  ComPtr<IRemap> remap = ComPtr<IUnknown>(remapObj).As<IRemap>();
  if (!remap) throw OpError(E_INVALIDARG, "The remap is missing or is not a remap.");
  ComPtr<INumberRemap> numbers = remap.As<INumberRemap>();
  if (!numbers) throw NotProvided{"A remap of texts for a raster's values"};
  VARIANT_BOOL valid = VARIANT_TRUE;
  BSTR why = nullptr;
  remap->IsValid(&valid, &why);
  std::string reason = why ? Narrow(why) : std::string();
  SysFreeString(why);
  if (!valid) throw OpError(E_INVALIDARG, reason.empty() ? std::string("The remap is not valid.") : reason);
  Remap r;
  LONG n = 0;
  remap->get_Count(&n);
  for (LONG i = 0; i < n; ++i) {
    RemapEntry e;
    LONG value = 0;
    VARIANT_BOOL toNoData = VARIANT_FALSE;
    HRESULT hr = numbers->QueryRange(i, &e.low, &e.high, &value, &toNoData);
    if (FAILED(hr)) throw OpError(hr, "Cannot read entry " + std::to_string(i + 1) + " of the remap.");
    if (!toNoData) e.to = value;
    r.entries.push_back(e);
  }
  Variant nd;
  remap->get_NoDataValue(&nd);
  if (nd.vt != VT_EMPTY) {
    r.hasNoDataEntry = true;
    if (nd.vt != VT_NULL) {
      OpInput v = ReadOpInput(nd);
      r.noDataTo = v.constant;
    }
  }
  return r;
}

// The rows of a remap table: from, to and output field.
std::vector<RemapTableRow> ReadRemapTable(ITable* table, BSTR from, BSTR to, BSTR output) {
  if (!table) throw OpError(E_INVALIDARG, "The remap table is missing.");
  LONG fi = -1, ti = -1, oi = -1;
  table->FindField(from, &fi);
  table->FindField(to, &ti);
  table->FindField(output, &oi);
  auto missing = [](BSTR name) {
    return OpError(E_INVALIDARG, "The remap table has no field '" + Narrow(name) + "'.");
  };
  if (fi < 0) throw missing(from);
  if (ti < 0) throw missing(to);
  if (oi < 0) throw missing(output);
  ComPtr<ICursor> cursor;
  HRESULT hr = table->Search(nullptr, VARIANT_FALSE, cursor.put());
  if (FAILED(hr) || !cursor) throw OpError(FAILED(hr) ? hr : E_FAIL, "Cannot read the remap table.");
  std::vector<RemapTableRow> rows;
  ComPtr<IRow> row;
  int line = 0;
  while (cursor->NextRow(row.put()) == S_OK && row) {
    ++line;
    auto number = [&](LONG index, std::optional<double>* out, const char* what) {
      // Owned, so a refusal below does not leak a text cell's string.
      Variant v;
      row->get_Value(index, &v);
      if (v.vt != VT_NULL && v.vt != VT_EMPTY) {
        OpInput in = ReadOpInput(v);
        if (in.isRaster) throw OpError(E_INVALIDARG, "Row " + std::to_string(line) + " of the remap table has no number.");
        *out = in.constant;
      } else if (what) {
        throw OpError(E_INVALIDARG, "Row " + std::to_string(line) + " of the remap table has no " + what + " value.");
      }
    };
    std::optional<double> f, t, o;
    number(fi, &f, "from");
    number(ti, &t, "to");
    number(oi, &o, nullptr);
    rows.push_back({*f, *t, o});
  }
  // No rows would copy the input and pass for a reclassification.
  if (rows.empty()) throw OpError(E_INVALIDARG, "The remap table has no rows; it must map at least one range.");
  return rows;
}

class ReclassOpObj final : public ComObject<IReclassOp, OpBaseImpl, AnalysisPrivateBase> {
 public:
  HRESULT ReclassByTable(IGeoDataset* input, ITable* table, BSTR from, BSTR to, BSTR output, VARIANT_BOOL keepMissing,
                         IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      auto rows = ReadRemapTable(table, from, to, output);
      auto ops = PrepareAll(p, {ReadOpInput(input)}, o);
      raster::ReclassByTable(ops[0], rows, keepMissing != VARIANT_FALSE, t, o);
    });
  }
  HRESULT Slice(IGeoDataset* input, LONG method, LONG zones, VARIANT* baseZone, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      int32_t base = 1;
      if (baseZone && baseZone->vt != VT_EMPTY && baseZone->vt != VT_NULL) {
        OpInput b = ReadOpInput(*baseZone);
        if (b.isRaster || !b.integer) throw OpError(E_INVALIDARG, "The base zone must be an integer.");
        base = static_cast<int32_t>(b.constant);
      }
      auto ops = PrepareAll(p, {ReadOpInput(input)}, o);
      raster::Slice(ops[0], method, zones, base, t, o);
    });
  }
  HRESULT Lookup(IGeoDataset* input, BSTR field, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      std::string name = Narrow(field);
      auto ops = PrepareAll(p, {ReadOpInput(input)}, o);
      raster::Lookup(ops[0], name, t, o);
    });
  }
  HRESULT Reclassify(IGeoDataset* input, IUnknown* remap, VARIANT_BOOL keepMissing, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      Remap r = ReadRemap(remap);
      CompiledRemap check(r);  // overlapping entries are refused before any input is read
      auto ops = PrepareAll(p, {ReadOpInput(input)}, o);
      raster::Reclassify(ops[0], r, keepMissing != VARIANT_FALSE, t, o);
    });
  }
  HRESULT ReclassByASCIIFile(IGeoDataset* input, BSTR path, VARIANT_BOOL keepMissing, IGeoDataset** out) override {
    return Run(this, out, [&](RasterPreparer& p, RunOptions& o, const OutputTarget& t) {
      Remap r = ReadRemapFile(Narrow(path));
      auto ops = PrepareAll(p, {ReadOpInput(input)}, o);
      raster::Reclassify(ops[0], r, keepMissing != VARIANT_FALSE, t, o);
    });
  }
};

// ---------------------------------------------------------------- small host objects

class RasterConstantObj final : public ComObject<IRasterConstant> {
 public:
  HRESULT put_Value(VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantClear(&value_);
    return VariantCopy(&value_, value);
  }
  HRESULT get_Value(VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    return VariantCopy(value, &value_);
  }
  RasterConstantObj() { VariantInit(&value_); }
  ~RasterConstantObj() override { VariantClear(&value_); }

 private:
  VARIANT value_;
};

class NumberRemapObj final : public ComObject<IRemap, INumberRemap> {
 public:
  NumberRemapObj() { VariantInit(&noData_); }
  ~NumberRemapObj() override { VariantClear(&noData_); }

  HRESULT get_Count(LONG* n) override { return n ? (*n = static_cast<LONG>(entries_.size()), S_OK) : E_POINTER; }
  HRESULT IsValid(VARIANT_BOOL* valid, BSTR* message) override {
    if (!valid) return E_POINTER;
    std::string why;
    try {
      Remap r;
      for (const auto& e : entries_) r.entries.push_back(e);
      CompiledRemap check(r);
    } catch (const OpError& e) {
      why = e.what();
    }
    *valid = why.empty() ? VARIANT_TRUE : VARIANT_FALSE;
    if (message) *message = SysAllocString(Wide(why).c_str());
    return S_OK;
  }
  HRESULT ClearRemap() override {
    entries_.clear();
    return VariantClear(&noData_);
  }
  HRESULT put_NoDataValue(VARIANT value) override {
    VariantClear(&noData_);
    return VariantCopy(&noData_, &value);
  }
  HRESULT get_NoDataValue(VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    return VariantCopy(value, &noData_);
  }
  HRESULT MapRange(double low, double high, LONG value) override {
    if (!std::isfinite(low) || !std::isfinite(high)) return E_INVALIDARG;
    entries_.push_back({low, high, static_cast<double>(value), 0});
    return S_OK;
  }
  HRESULT MapRangeToNoData(double low, double high) override {
    if (!std::isfinite(low) || !std::isfinite(high)) return E_INVALIDARG;
    entries_.push_back({low, high, std::nullopt, 0});
    return S_OK;
  }
  HRESULT QueryRange(LONG index, double* low, double* high, LONG* value, VARIANT_BOOL* toNoData) override {
    if (!low || !high || !value || !toNoData) return E_POINTER;
    if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return E_INVALIDARG;
    const RemapEntry& e = entries_[static_cast<size_t>(index)];
    *low = e.low;
    *high = e.high;
    *value = e.to ? static_cast<LONG>(*e.to) : 0;
    *toNoData = e.to ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }

 private:
  std::vector<RemapEntry> entries_;
  VARIANT noData_;
};

// A raster seen through a where clause; its place and reference are the
// raster's own.
class RasterWithClauseObj final : public ComObject<IRasterWithClause, IGeoDataset> {
 public:
  RasterWithClauseObj(IUnknown* raster, std::wstring clause) : raster_(raster), clause_(std::move(clause)) {}
  HRESULT get_Raster(IUnknown** raster) override {
    if (!raster) return E_POINTER;
    *raster = ComPtr<IUnknown>(raster_).Detach();
    return S_OK;
  }
  HRESULT get_WhereClause(BSTR* clause) override {
    if (!clause) return E_POINTER;
    *clause = SysAllocString(clause_.c_str());
    return S_OK;
  }
  HRESULT get_SpatialReference(ISpatialReference** sr) override {
    auto g = raster_.As<IGeoDataset>();
    return g ? g->get_SpatialReference(sr) : E_NOINTERFACE;
  }
  HRESULT get_Extent(IEnvelope** e) override {
    auto g = raster_.As<IGeoDataset>();
    return g ? g->get_Extent(e) : E_NOINTERFACE;
  }

 private:
  ComPtr<IUnknown> raster_;
  std::wstring clause_;
};

// The COM face of the preparer: rasters put on the analysis grid as
// rasters of the data layer (read through GDAL's warper).
class PreparerObj final : public ComObject<IRasterPreparer, IRasterPreparer2> {
 public:
  HRESULT ResolveEnvironment(IUnknown* env, IArray* inputs, IRasterAnalysisEnvironment** resolved) override {
    if (!resolved) return E_POINTER;
    *resolved = nullptr;
    data::AnalysisGrid grid;
    std::vector<ComPtr<IUnknown>> held;
    HRESULT hr = Resolve(env, inputs, &held, &grid, resolved);
    return hr;
  }
  HRESULT PrepareInputs(IUnknown* env, IArray* inputs, IArray** prepared, IRasterAnalysisEnvironment** used,
                        VARIANT_BOOL, BSTR, LONG, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL) override {
    if (!prepared) return E_POINTER;
    *prepared = nullptr;
    if (used) *used = nullptr;
    std::vector<ComPtr<IUnknown>> held;
    data::AnalysisGrid grid;
    ComPtr<IRasterAnalysisEnvironment> fixed;
    HRESULT hr = Resolve(env, inputs, &held, &grid, fixed.put());
    if (FAILED(hr)) return hr;
    rstResamplingTypes method = RSP_NearestNeighbor;
    fixed->get_ResampleMethod(&method);
    auto out = host::MakeArray();
    for (auto& in : held) {
      ComPtr<IRaster> r;
      if (FAILED(hr = data::RasterOfInput(in.get(), r.put()))) return hr;
      if (FAILED(hr = data::MatchRasterToGrid(r.get(), grid, method))) return hr;
      out->Add(r.get());
    }
    *prepared = out.Detach();
    if (used) *used = fixed.Detach();
    return S_OK;
  }
  HRESULT PrepareMask(IUnknown* env, IUnknown* mask, IRaster** raster, LONG, VARIANT_BOOL) override {
    if (!raster) return E_POINTER;
    *raster = nullptr;
    if (!mask) return E_INVALIDARG;
    if (ComPtr<IUnknown>(mask).As<IFeatureClass>())
      return data::Fail(E_NOTIMPL, "A feature mask given to the preparer is not available on this platform; give a raster");
    ComPtr<IRasterAnalysisEnvironment> fixed;
    data::AnalysisGrid grid;
    std::vector<ComPtr<IUnknown>> none;
    HRESULT hr = Resolve(env, nullptr, &none, &grid, fixed.put());
    if (FAILED(hr)) return hr;
    ComPtr<IRaster> r;
    if (FAILED(hr = data::RasterOfInput(mask, r.put()))) return hr;
    if (FAILED(hr = data::MatchRasterToGrid(r.get(), grid, RSP_NearestNeighbor))) return hr;
    *raster = r.Detach();
    return S_OK;
  }

 private:
  // The environment to use (a copy), the inputs and the grid they give.
  HRESULT Resolve(IUnknown* env, IArray* inputs, std::vector<ComPtr<IUnknown>>* held, data::AnalysisGrid* grid,
                  IRasterAnalysisEnvironment** fixed) {
    ComPtr<IRasterAnalysisEnvironment> e;
    ComPtr<IUnknown> given(env);
    if (auto priv = given.As<IRasterAnalysisPrivate>()) priv->CopyEnvironment(e.put());
    else if (auto ae = given.As<IRasterAnalysisEnvironment>()) e = ae;
    if (!e) data::CreateAnalysisEnvironment(e.put());
    std::vector<IUnknown*> rasters;
    int32_t n = 0;
    if (inputs) inputs->get_Count(&n);
    for (int32_t i = 0; i < n; ++i) {
      ComPtr<IUnknown> item;
      inputs->get_Element(i, item.put());
      if (item.As<IFeatureClass>())
        return data::Fail(E_NOTIMPL, "Rasterizing a feature input in the preparer is not available on this platform");
      held->push_back(item);
      rasters.push_back(item.get());
    }
    HRESULT hr = data::ResolveAnalysisGrid(e.get(), rasters, grid);
    if (FAILED(hr)) return hr;
    // The grid found is the environment the caller goes on with.
    VARIANT cell;
    VariantInit(&cell);
    cell.vt = VT_R8, cell.dblVal = grid->cell;
    e->SetCellSize(quorRasterEnvValue, &cell);
    ComPtr<IEnvelope> box;
    data::CreateEnvelope(grid->extent, grid->sr.get(), box.put());
    VARIANT ev, snap;
    VariantInit(&ev);
    VariantInit(&snap);
    ev.vt = VT_UNKNOWN, ev.punkVal = box.get();
    e->SetExtent(quorRasterEnvValue, &ev, &snap);
    if (grid->sr) e->putref_OutSpatialReference(grid->sr.get());
    *fixed = e.Detach();
    return S_OK;
  }
};


}  // namespace

bool RegisterRasterOpClasses() {
  static const bool done = RegisterHostClass(CLSID_RasterMathOp, Creator<MathOpObj>()) &&
                           RegisterHostClass(CLSID_RasterConditionalOp, Creator<ConditionalOpObj>()) &&
                           RegisterHostClass(CLSID_RasterLocalOp, Creator<LocalOpObj>()) &&
                           RegisterHostClass(CLSID_RasterMakerOp, Creator<MakerOpObj>()) &&
                           RegisterHostClass(CLSID_RasterReclassOp, Creator<ReclassOpObj>()) &&
                           RegisterHostClass(CLSID_RasterConstant, Creator<RasterConstantObj>()) &&
                           RegisterHostClass(CLSID_NumberRemap, Creator<NumberRemapObj>()) &&
                           RegisterHostClass(CLSID_RasterPreparer, Creator<PreparerObj>());
  return done;
}

namespace {
const bool kRegistered = RegisterRasterOpClasses();
}  // namespace

HRESULT MakeRasterWithClause(IUnknown* raster, const wchar_t* clause, IGeoDataset** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!raster) return E_INVALIDARG;
  return data::MakeObject<RasterWithClauseObj, IGeoDataset>(out, raster, std::wstring(clause ? clause : L""));
}

HRESULT MakeRasterConstant(const VARIANT& value, IRasterConstant** out) {
  HRESULT hr = data::MakeObject<RasterConstantObj, IRasterConstant>(out);
  if (FAILED(hr)) return hr;
  VARIANT v = value;
  return (*out)->put_Value(&v);
}

HRESULT MakeNumberRemap(IRemap** out) { return data::MakeObject<NumberRemapObj, IRemap>(out); }

}  // namespace quor::raster
