/*
 * Holds the parameter tables of eight multivariate tools and runs each over the host's
 * multivariate operator. A constructor hands its table row to the base class and then sets by
 * index what the records admit; Run reads the parameters by the same indexes and makes one
 * analysis call. That call goes through RunOnBands or RunOnFiles where the results are files and
 * through RunOperator where one raster comes out. Maximum likelihood classification drives the
 * operator itself, as it can have two raster outputs. The principal components class also works
 * out the band count of its output from the parameter values.
 */
#include "GPZUFunctions/catalogue/multivariate/MultivariateTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/RasterAccess.h"
#include "platform/com/text.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/raster_output_domain.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/preparer.h"
#include "platform/toolwright/constants.h"

#include <iterator>

using GPZUFunc::CatalogueRow;
using GPZUFunc::CreatedCheck;
using GPZUFunc::kDefaultValues;
using GPZUFunc::ParamRecord;
using quor::ComPtr;
using quor::host::As;

namespace {

// Sets only the position; the index that Run and the constructors use is the place in the table.
constexpr ParamRecord At(ParamRecord r, double position) {
  r.position = position;
  return r;
}
constexpr ParamRecord Default(ParamRecord r, GPZUFunc::DefaultValueId id) {
  return GPZUFunc::WithDefault(r, &kDefaultValues[id]);
}
// Bit i of the mask names record i of the same table: 0x1 on number_components means the input
// bands.
constexpr ParamRecord Depends(ParamRecord r, uint32_t mask) {
  r.dependencies = mask;
  return r;
}
// OutRasterRecord takes no kind here, so it is set afterwards on the copy. The confidence raster,
// which may be left out, passes 1.
constexpr ParamRecord Out(const wchar_t* name, uint32_t label, double position, int32_t kind = 0) {
  ParamRecord r = GPZUFunc::Named(GPZUFunc::OutRasterRecord(position), name, label);
  r.type = kind;
  return r;
}
constexpr ParamRecord InFile(const wchar_t* name, uint32_t label, int32_t kind = 0) {
  return GPZUFunc::FileRecord(name, label, 0, kind);
}
constexpr ParamRecord OutFile(const wchar_t* name, uint32_t label, int32_t kind = 0) {
  return GPZUFunc::FileRecord(name, label, 1, kind);
}
constexpr ParamRecord Long(const wchar_t* name, uint32_t label, int32_t kind, GPZUFunc::DefaultValueId id) {
  return Default(GPZUFunc::LongRecord(name, label, kind, false), id);
}

// These records are shared: each table takes its own copy, so a new label or default here changes
// every tool that lists the record. Their indexes differ between tables, for instance
// kSampleInterval is record 4 for edit signatures and 5 for iso cluster.
constexpr ParamRecord kBands = GPZUFunc::ListRecord(L"in_raster_bands", 3132);
constexpr ParamRecord kSignatureIn = InFile(L"in_signature_file", 3145);
constexpr ParamRecord kSignatureOut = OutFile(L"out_signature_file", 3239);
constexpr ParamRecord kAPriori =
    GPZUFunc::KeywordRecord(L"a_priori_probabilities", 3020, &kDefaultValues[GPZUFunc::dvEqual]);
constexpr ParamRecord kAPrioriFile = InFile(L"in_a_priori_file", 3072, 1);
constexpr ParamRecord kSampleInterval = Long(L"sample_interval", 3289, 1, GPZUFunc::dvLong10);

const ParamRecord kBandCollectionStatsRecords[] = {
    kBands,
    OutFile(L"out_stat_file", 3244),
    GPZUFunc::BooleanRecord(L"compute_matrices", 3038, &kDefaultValues[GPZUFunc::dvFalse]),
};
const ParamRecord kClassProbabilityRecords[] = {
    kBands, kSignatureIn, Out(L"out_multiband_raster", 3223, 0.00104),
    Long(L"maximum_output_value", 3172, 1, GPZUFunc::dvLong100), kAPriori, kAPrioriFile,
};
// The field record stands last, at index 4, but has position 3, straight after the sample data.
// The constructor and Run use the index, so the signature file is 2 and the covariance switch 3
// there.
const ParamRecord kCreateSignaturesRecords[] = {
    At(kBands, 1),
    At(GPZUFunc::FeaturesRecord(L"in_sample_data", 3144), 2),
    At(kSignatureOut, 4),
    At(GPZUFunc::BooleanRecord(L"compute_covariance", 3037, &kDefaultValues[GPZUFunc::dvTrue]), 5),
    At([] {
      // The type is set on a local copy inside a lambda, which keeps the whole record one
      // expression in the table.
      ParamRecord r = GPZUFunc::FieldRecord(L"sample_field", 3288, 0x2);
      r.type = 1;
      return r;
    }(), 3),
};
const ParamRecord kDendrogramRecords[] = {
    kSignatureIn,
    OutFile(L"out_dendrogram_file", 3208),
    GPZUFunc::BooleanRecord(L"distance_calculation", 3053, &kDefaultValues[GPZUFunc::dvTrue]),
    Long(L"line_width", 3166, 1, GPZUFunc::dvLong78),
};
const ParamRecord kEditSignaturesRecords[] = {
    kBands, kSignatureIn, InFile(L"in_signature_remap_file", 3146), kSignatureOut, kSampleInterval,
};
const ParamRecord kIsoClusterRecords[] = {
    kBands,
    kSignatureOut,
    GPZUFunc::LongRecord(L"number_classes", 3184, 0, false),
    Long(L"number_iterations", 3186, 1, GPZUFunc::dvLong20),
    Long(L"min_class_size", 3174, 1, GPZUFunc::dvLong20),
    kSampleInterval,
};
const ParamRecord kMLClassifyRecords[] = {
    kBands,
    kSignatureIn,
    Out(L"out_classified_raster", 3200, 0.1),
    GPZUFunc::KeywordRecord(L"reject_fraction", 3283, &kDefaultValues[GPZUFunc::dvText0_0]),
    kAPriori,
    kAPrioriFile,
    Out(L"out_confidence_raster", 3201, 0.1, 1),
};
const ParamRecord kPrincipalComponentsRecords[] = {
    kBands,
    Out(L"out_multiband_raster", 3223, 0.003),
    Depends(GPZUFunc::LongRecord(L"number_components", 3185, 1, true), 0x1),
    OutFile(L"out_data_file", 3207, 1),
};

// Builds the catalogue row of a tool from one name. ROW(Dendrogram, ...) makes kDendrogramRow with
// the class name GPZUDendrogram, the constant c_Dendrogram and the table kDendrogramRecords, so
// the table has to be defined above under exactly that name. The record count comes from the array
// and follows it when records are added.
#define ROW(Name, Guid, Check)                                                                           \
  constexpr CatalogueRow k##Name##Row{L"GPZU" #Name, quor::MakeGuid(Guid), GPZUFuncCons::c_##Name, 1,  \
                                      k##Name##Records, static_cast<int32_t>(std::size(k##Name##Records)), \
                                      CreatedCheck::Check};
ROW(BandCollectionStats, "{D292BD7F-37A3-465E-9B8F-79B7D28401FB}", Library)
ROW(ClassProbability, "{1D9B05F4-F9DC-483B-8529-9299F6C8A810}", Converter)
ROW(CreateSignatures, "{0230DB62-0134-4FCF-8EEF-E57E444BF963}", None)
ROW(Dendrogram, "{5F1CB95B-52C7-42FC-9F2B-CBF72F65D978}", None)
ROW(EditSignatures, "{F06ECE7B-E64E-40C2-B179-D0D95444C3D3}", None)
ROW(IsoCluster, "{AEDB9664-7496-42E6-9961-D48BAC3A4388}", None)
ROW(MLClassify, "{A894E160-0A89-407F-9DE3-B79E77219289}", None)
ROW(PrincipalComponents, "{789B7DD4-7F8E-4DA7-83DE-326CE534572E}", None)
#undef ROW

// The file types a file record admits, in the order given.
void FileTypes(GPZUCatalogueTool& tool, int32_t index, std::initializer_list<const wchar_t*> types) {
  // An index beyond the table is passed over, and so is a record without a file domain below;
  // constructors can call this without checking the record count first.
  if (index >= tool.recordCount()) return;
  if (auto files = As<IGPFileDomain>(tool.records()[index].domain))
    for (const wchar_t* t : types) files->AddType(BString(t));
}
// At namespace scope the array behind the list lives as long as the program, so the list can be
// handed to every constructor that needs it.
constexpr std::initializer_list<const wchar_t*> kSignatureTypes = {L"GSG"};
constexpr std::initializer_list<const wchar_t*> kTextTypes = {L"TXT", L"ASC"};

// Rasters only, each member checked (a multiband raster gives all its bands).
void BandsDomain(GPZUCatalogueTool& tool) {
  // In each table used with this method the bands are record 0.
  if (tool.recordCount() < 1) return;
  tool.SetMultiRasterDomain(&tool.records()[0]);
  GPZUFunc::AdmitListOf(&tool.records()[0], false);
}

// The a priori weighting code of the keyword (0 when it is none of them,
// which the operator refuses).
int32_t APrioriCode(GPZUCatalogueTool& tool, GPZUFuncBase& base, int32_t index) {
  // Callers pass the same object twice: tool gives the keyword's text and base the helper that
  // turns it into a code. Without a helper the code stays 0, as for an unknown keyword.
  BString keyword;
  tool.GetBSTR(index, keyword.put());
  int32_t code = 0;
  if (base.helper()) base.helper()->APrioriWeighting(keyword.get(), &code);
  return code;
}

}  // namespace

// ---- band collection statistics

GPZUBandCollectionStats::GPZUBandCollectionStats(IUnknown* outer) : GPZUMultivariateTool(kBandCollectionStatsRow, outer) {
  BandsDomain(*this);
  FileTypes(*this, 1, kTextTypes);
}

HRESULT GPZUBandCollectionStats::Run() {
  return RunOnBands([&](IMultivariateOp* op, IUnknown* bands) {
    // The temporary BString lives until the whole call expression has ended, so the raw pointer
    // taken from it holds for the operator's run.
    return op->BandCollectionStats(bands, BString(PathParam(1).c_str()).get(), BoolOr(2, VARIANT_FALSE));
  });
}

// ---- class probability

GPZUClassProbability::GPZUClassProbability(IUnknown* outer) : GPZUMultivariateTool(kClassProbabilityRow, outer) {
  BandsDomain(*this);
  // The signature file limits its choice to GSG, while the a priori file, record 5, takes plain
  // text types.
  FileTypes(*this, 1, kSignatureTypes);
  FileTypes(*this, 5, kTextTypes);
}

HRESULT GPZUClassProbability::Run() {
  ComPtr<IUnknown> bands;
  // Read first: without usable bands the tool returns before it makes an operator or touches its
  // output.
  HRESULT hr = GetMultiRaster(0, bands.put());
  if (FAILED(hr)) return hr;
  const BString signatures(PathParam(1).c_str());
  const int32_t apriori = APrioriCode(*this, *this, 4);
  // The optional values travel as variants, so what the parameter held reaches the operator with
  // its own type instead of being forced into a number or text here.
  Variant aprioriFile, maximum;
  GetVariant(5, &aprioriFile);
  GetVariant(3, &maximum);
  // The element from OutputElement is a temporary that lives until RunOperator returns, and the
  // lambda's references to the locals are used only within that call.
  return RunOperator<IMultivariateOp>(CLSID_RasterMultivariateOp, OutputElement(2).get(),
                                      [&](IMultivariateOp* op, IGeoDataset** r) {
                                        return op->ClassProbability(bands.get(), signatures.get(), apriori,
                                                                    &aprioriFile, &maximum, r);
                                      });
}

// ---- create signatures

GPZUCreateSignatures::GPZUCreateSignatures(IUnknown* outer) : GPZUMultivariateTool(kCreateSignaturesRow, outer) {
  // The lines below use indexes up to 4, so they run only with the full table of five records.
  if (recordCount() != 5) return;
  BandsDomain(*this);
  SetGeoDataDomain(&records()[1], VARIANT_FALSE, VARIANT_TRUE);
  FileTypes(*this, 2, kSignatureTypes);
  // Sample classes are whole numbers or texts, so floating point fields are not offered.
  SetNoFloatFieldDomain(&records()[4], VARIANT_FALSE);
}

HRESULT GPZUCreateSignatures::Run() {
  return RunOnBands([&](IMultivariateOp* op, IUnknown* bands) {
    // The samples: features seen with their field, else a raster.
    HRESULT hr = S_OK;
    // Features are tried first. If that read fails, hr is overwritten by the raster read, so the
    // error returned at the end is the raster's and not the one from the features.
    ComPtr<IGeoDataset> samples = GetGeoDatasetAndField(1, 4, &hr);
    if (FAILED(hr)) samples = InputRaster(1, &hr);
    if (FAILED(hr)) return hr;
    // Sent to the operator before CreateSignatures is called, for raster samples as well as for
    // features.
    SendF2RCallbackParamsToOp(op);
    return op->CreateSignatures(bands, samples.get(), BString(PathParam(2).c_str()).get(), BoolOr(3, VARIANT_TRUE));
  });
}

// ---- dendrogram

GPZUDendrogram::GPZUDendrogram(IUnknown* outer) : GPZUMultivariateTool(kDendrogramRow, outer) {
  // This table has no bands, so the signature file is record 0 here and not record 1 as in the
  // tools that read one beside their bands.
  FileTypes(*this, 0, kSignatureTypes);
  FileTypes(*this, 1, kTextTypes);
}

HRESULT GPZUDendrogram::Run() {
  const BString signatures(PathParam(0).c_str()), dendrogram(PathParam(1).c_str());
  Variant width;
  GetVariant(3, &width);
  // Both input and output are files, so no band collection is read; the operator gets just the two
  // paths, the distance switch and the line width.
  return RunOnFiles([&](IMultivariateOp* op) {
    return op->Dendrogram(signatures.get(), dendrogram.get(), BoolOr(2, VARIANT_TRUE), &width);
  });
}

// ---- edit signatures

GPZUEditSignatures::GPZUEditSignatures(IUnknown* outer) : GPZUMultivariateTool(kEditSignaturesRow, outer) {
  BandsDomain(*this);
  FileTypes(*this, 1, kSignatureTypes);
  // The remap file has its own list because it admits RMP beside the two text types.
  FileTypes(*this, 2, {L"RMP", L"TXT", L"ASC"});
  FileTypes(*this, 3, kSignatureTypes);
}

HRESULT GPZUEditSignatures::Run() {
  // The three paths are converted before the run and captured by reference; they outlive the
  // lambda because RunOnBands calls it before Run returns.
  const BString in(PathParam(1).c_str()), remap(PathParam(2).c_str()), out(PathParam(3).c_str());
  Variant interval;
  GetVariant(4, &interval);
  return RunOnBands([&](IMultivariateOp* op, IUnknown* bands) {
    return op->EditSignatures(bands, in.get(), remap.get(), out.get(), &interval);
  });
}

// ---- iso cluster

GPZUIsoCluster::GPZUIsoCluster(IUnknown* outer) : GPZUMultivariateTool(kIsoClusterRow, outer) {
  BandsDomain(*this);
  FileTypes(*this, 1, kSignatureTypes);
}

HRESULT GPZUIsoCluster::Run() {
  const BString signatures(PathParam(1).c_str());
  // The number of classes goes over as a plain integer, unlike the three optional values below,
  // which are passed as variants. It stays 0 when nothing is read.
  int32_t classes = 0;
  GetLong(2, &classes);
  Variant iterations, minimum, interval;
  GetVariant(3, &iterations);
  GetVariant(4, &minimum);
  GetVariant(5, &interval);
  return RunOnBands([&](IMultivariateOp* op, IUnknown* bands) {
    return op->IsoCluster(bands, signatures.get(), classes, &iterations, &minimum, &interval);
  });
}

// ---- maximum likelihood classification

GPZUMLClassify::GPZUMLClassify(IUnknown* outer) : GPZUMultivariateTool(kMLClassifyRow, outer) {
  BandsDomain(*this);
  FileTypes(*this, 1, kSignatureTypes);
  FileTypes(*this, 5, kTextTypes);
}

namespace {
// Band `index` of a result as the raster the operator wrote it to.
ComPtr<IGeoDataset> BandRaster(IGeoDataset* result, LONG index) {
  // The operator returns its rasters as bands of one result. The dataset behind the band is asked
  // for its complete name and opened again under it, which gives a raster of its own that can be
  // connected to a single output. Each step that fails gives null, and the caller turns that into
  // E_FAIL.
  auto bands = As<IRasterBandCollection>(result);
  ComPtr<IRasterBand> band;
  if (!bands || FAILED(bands->Item(index, band.put())) || !band) return nullptr;
  auto dataset = As<IRasterDataset>(band.get());
  BString name;
  if (!dataset || FAILED(dataset->get_CompleteName(name.put()))) return nullptr;
  ComPtr<IGeoDataset> raster;
  if (FAILED(quor::raster::OpenOutput(quor::WideToUtf8(name.view()).value_or(""), raster.put()))) return nullptr;
  return raster;
}
}  // namespace

// Follows the steps by hand: read the parameters, make the operator, tell it both output names,
// prepare it, classify, then connect the bands. The names have to be known before PrepareExecute.
HRESULT GPZUMLClassify::Run() {
  ComPtr<IUnknown> bands;
  HRESULT hr = GetMultiRaster(0, bands.put());
  if (FAILED(hr)) return hr;
  const BString signatures(PathParam(1).c_str());
  auto classified = OutputElement(2);
  auto confidence = WantedOutput(6);
  // The flag follows from the output element, so the operator computes the confidence raster
  // exactly when there is an output to connect it to.
  const VARIANT_BOOL wanted = confidence ? VARIANT_TRUE : VARIANT_FALSE;
  const int32_t apriori = APrioriCode(*this, *this, 4);
  Variant aprioriFile, reject;
  GetVariant(5, &aprioriFile);
  GetVariant(3, &reject);

  ComPtr<IMultivariateOp> op;
  hr = quor::host::CreateByClass(CLSID_RasterMultivariateOp, &op);
  if (FAILED(hr)) return hr;
  SendOutputNamesToOp(op.get(), classified.get(), confidence.get());
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  ComPtr<IGeoDataset> result;
  hr = op->MLClassify(bands.get(), signatures.get(), wanted, apriori, &aprioriFile, &reject, result.put());
  if (FAILED(hr)) return hr;
  // Band 0 is the classified raster; band 1, present when confidence was wanted, is the confidence
  // raster.
  auto first = BandRaster(result.get(), 0);
  hr = Connect(first ? S_OK : E_FAIL, first, classified.get());
  // The classified raster is connected first. If that fails the confidence raster is left
  // unconnected; if none was wanted the run ends here with the result of the first connection.
  if (FAILED(hr) || !confidence) return hr;
  auto second = BandRaster(result.get(), 1);
  return Connect(second ? S_OK : E_FAIL, second, confidence.get());
}

// ---- principal components

GPZUPrincipalComponents::GPZUPrincipalComponents(IUnknown* outer)
    : GPZUMultivariateTool(kPrincipalComponentsRow, outer) {
  // Indexes 2 and 3 are used below, so a table of another size is left without domains.
  if (recordCount() != 4) return;
  BandsDomain(*this);
  // At least one component.
  SetNumericDomain(&records()[2], VARIANT_FALSE, 1.0, VARIANT_TRUE);
  FileTypes(*this, 3, kTextTypes);
}

// Writes the expected number of bands into the domain of output record 1. A given number of
// components decides; otherwise it is the sum of the bands of all inputs, so a raster with 3 bands
// and one with 1 give 4. When the output parameter cannot be reached the method returns S_OK and
// changes nothing.
HRESULT GPZUPrincipalComponents::SetOutputParamBandCount(IArray* values) {
  if (!values) return E_POINTER;
  // Stays 1 when a number of components is present but is not held as a 16-bit or 32-bit integer.
  int32_t count = 1;
  ComPtr<IGPValue> components;
  VARIANT_BOOL given = VARIANT_FALSE;
  UnpackGPValue(values, 2, &given, components.put());
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (components && SUCCEEDED(components->IsEmpty(&empty)) && empty == VARIANT_FALSE) {
    Variant v;
    auto access = As<IGPValueAccess>(components.get());
    if (access && SUCCEEDED(access->GetAsVariant(&v)) && (v.vt == VT_I4 || v.vt == VT_I2)) {
      count = v.vt == VT_I4 ? v.lVal : v.iVal;
    }
  } else {
    // One component per input band.
    ComPtr<IGPValue> inputs;
    UnpackGPValue(values, 0, nullptr, inputs.put());
    count = 0;
    if (auto multi = As<IGPMultiValue>(inputs.get())) {
      int32_t n = 0;
      multi->get_Count(&n);
      // An input is unwrapped before its raster is looked up, since the list may hold a value
      // inside another one. One whose raster or band count cannot be had still counts as 1 band.
      for (int32_t i = 0; i < n; ++i) {
        ComPtr<IGPValue> member, unwrapped;
        multi->get_Value(i, member.put());
        GetGPValue(member.get(), unwrapped.put());
        ComPtr<IUnknown> raster;
        LONG bands = 1;
        if (SUCCEEDED(GPZUFunc::RasterOfDataElement(unwrapped.get(), raster.put())))
          if (auto collection = As<IRasterBandCollection>(raster.get())) collection->get_Count(&bands);
        count += static_cast<int32_t>(bands);
      }
    }
    // An empty or missing input list would leave 0; the output is described with at least one
    // band.
    if (count < 1) count = 1;
  }
  ComPtr<IUnknown> element;
  if (FAILED(values->get_Element(1, element.put()))) return S_OK;
  auto edit = As<IGPParameterEdit>(element.get());
  if (!edit) return S_OK;
  ComPtr<IGPDomain> domain;
  // A domain that already holds a band count is changed in place, so its other settings stay; only
  // an output without such a domain gets a new one below.
  if (auto param = As<IGPParameter>(element.get())) param->get_Domain(domain.put());
  auto bands = As<IGPRasterOutputBands>(domain.get());
  if (!bands) {
    // The output had no domain: one that checks no format and holds the count.
    if (FAILED(quor::host::CreateByClass(CLSID_GPRasterOutputDomain, &domain)) || !domain) return S_OK;
    if (auto format = As<IGPRasterOutputFormat>(domain.get())) format->put_CheckFormat(VARIANT_FALSE);
    bands = As<IGPRasterOutputBands>(domain.get());
    edit->put_Domain(domain.get());
  }
  return bands ? bands->put_BandCount(count) : S_OK;
}

// The indexes follow the table, not the order of the operator's arguments: bands 0, output raster
// 1, number of components 2, data file 3.
HRESULT GPZUPrincipalComponents::Run() {
  ComPtr<IUnknown> bands;
  HRESULT hr = GetMultiRaster(0, bands.put());
  if (FAILED(hr)) return hr;
  const BString dataFile(PathParam(3).c_str());
  Variant components;
  GetVariant(2, &components);
  // The output raster is made by the operator and connected by RunOperator; the data file goes by
  // its path, which is empty when the user named none.
  return RunOperator<IMultivariateOp>(CLSID_RasterMultivariateOp, OutputElement(1).get(),
                                      [&](IMultivariateOp* op, IGeoDataset** r) {
                                        return op->PrincipalComponents(bands.get(), dataFile.get(), &components, r);
                                      });
}
