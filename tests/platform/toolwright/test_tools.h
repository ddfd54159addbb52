/*
 * Both tools follow one course: Execute calls DialogStartup, runs RunSteps and ends by writing
 * text through WriteReport. RasterTool takes its parameters from the static kRecords table, which
 * its constructor gives to the base and then completes with domains. PlainTool builds its
 * parameter array in get_ParameterInfo and keeps one in info_ once Validate has needed it.
 * Parameters are addressed by fixed index throughout, so reordering a table means changing the
 * code that reads it. Each tool counts its own references and deletes itself at zero, so it has to
 * be created with new.
 */
#pragma once
// Two small tools for the tests of the tool bases and the runner: one over
// each base, each with a short parameter table. Execute writes what it read
// to the output path (one "name=value" line each), reports progress over ten
// steps and stops when the tracker is cancelled.
#include "platform/com/text.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/constants.h"
#include "platform/toolwright/function_base.h"
#include "platform/toolwright/raster_func_base.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace testtools {

using quor::ComPtr;
using namespace quor::host;

// Both tools are constructed with this same GUID, so it cannot tell one from the other.
inline constexpr GUID kToolGuid = quor::MakeGuid("{31A8ACA0-8C54-404A-A1F9-3F17CD670E24}");

// kRecords stores the addresses of these defaults, not copies, so they need to be objects that
// live as long as the table.
inline const Variant kOne(1.0);
inline const Variant kPlanar(L"PLANAR");
inline const Variant kThree(int32_t{3});
inline const Variant kTrue(true);

// Index: 0 in_raster, 1 out_raster, 2 z_factor, 3 method, 4 iterations,
// 5 shadows, 6 extent, 7 weights, 8 note.
inline const GPZUFunc::ParamRecord kRecords[] = {
    {L"in_raster", 0, nullptr, 0, 0, VARIANT_TRUE, &CLSID_GPRasterLayerType, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, 0, 1.0, 0},
    {L"out_raster", 0, nullptr, 1, 0, VARIANT_TRUE, &CLSID_DERasterDatasetType, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, 0x1, 2.0, 0},
    {L"z_factor", 0, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPDoubleType, nullptr, nullptr, nullptr, &kOne, nullptr,
     nullptr, nullptr, 0x1, 3.0, 0},
    {L"method", 0, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPStringType, &GPZUFunc::kKeywordKind,
     &CLSID_GPCodedValueDomain, nullptr, &kPlanar, nullptr, nullptr, nullptr, 0, 4.0, 0},
    {L"iterations", 0, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPLongType, nullptr, nullptr, nullptr, &kThree, nullptr,
     nullptr, nullptr, 0, 5.01, 0},
    {L"shadows", 0, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPBooleanType, &GPZUFunc::kBooleanKind,
     &CLSID_GPCodedValueDomain, nullptr, &kTrue, nullptr, nullptr, nullptr, 0, 6.0, 0},
    {L"extent", 0, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPExtentType, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, 0, 7.0, 0},
    {L"weights", 0, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPMultiValueType, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, 0, 8.0, 0},
    {L"note", 0, nullptr, 0, 1, VARIANT_TRUE, &CLSID_GPStringType, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, 0, 0.0, 0},
};

// Writes the lines to the file; false when it cannot.
inline bool WriteReport(const std::wstring& path, const std::wstring& text) {
  // A path must convert exactly, since an altered one would name a different file; the text below
  // may be converted lossily. Opening with "w" replaces an earlier report.
  auto p = quor::WideToUtf8(path);
  if (!p) return false;
  FILE* f = std::fopen(p->c_str(), "w");
  if (!f) return false;
  std::string t = quor::ToUtf8Lossy(text);
  std::fwrite(t.data(), 1, t.size(), f);
  std::fclose(f);
  return true;
}

// Ten steps of progress; false when the tracker asks to stop.
inline bool RunSteps(ITrackCancel* tracker) {
  // Both the tracker and its progressor may be absent. The ten steps then still run, just without
  // display.
  ComPtr<IStepProgressor> p;
  if (tracker) tracker->get_Progressor(p.put());
  if (p) {
    p->put_Message(BString(L"Working"));
    p->put_MinRange(0);
    p->put_MaxRange(10);
    p->put_StepValue(1);
    p->put_Position(0);
    p->Show();
  }
  // The tracker is asked before each step, so a run cancelled beforehand returns false without a
  // single Step. goOn starts out true, which lets a run without a tracker go to the end.
  for (int i = 0; i < 10; ++i) {
    VARIANT_BOOL goOn = VARIANT_TRUE;
    if (tracker) tracker->Continue(&goOn);
    if (!goOn) return false;
    if (p) p->Step();
  }
  if (p) p->Hide();
  return true;
}

class RasterTool : public GPRasterFuncBase {
 public:
  RasterTool() {
    Create(BString(GPZUFuncCons::c_Slope), kToolGuid, 3, nullptr);
    // Has to come before the domain calls, which work on the base's records_ entries for these
    // parameters.
    SetParamRecords(static_cast<int32_t>(std::size(kRecords)), kRecords);
    SetRasterDomain(&records_[0], VARIANT_FALSE, VARIANT_FALSE);
    SetNumericDomain(&records_[2], VARIANT_FALSE, 0.0, VARIANT_FALSE);
    // The keyword domains, as the module's base fills them from its lists.
    As<IGPCodedValueDomain>(records_[3].domain)->AddCodesFromList(BString(L"PLANAR,GEODESIC"),
                                                                  BString(L"PLANAR,GEODESIC"), records_[3].dataType);
    // The two lists must keep the same order: TRUE stands opposite SHADOWS and FALSE opposite
    // NO_SHADOWS.
    As<IGPCodedValueDomain>(records_[5].domain)->AddCodesFromList(BString(L"TRUE,FALSE"),
                                                                  BString(L"SHADOWS,NO_SHADOWS"), records_[5].dataType);
    // The table says only that weights is a multivalue; the type of its members, double, is set
    // here.
    auto member = MakeDataType(CLSID_GPDoubleType);
    As<IGPMultiValueType>(records_[7].dataType)->put_MemberDataType(member.get());
  }

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The result is already cleared when an unknown interface is refused. Both accepted IDs yield
    // the same pointer, and the caller receives a counted reference.
    if (riid != uuidof<IUnknown>() && riid != uuidof<IGPFunction>()) return E_NOINTERFACE;
    *ppv = static_cast<IGPFunction*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because the object may be gone by the return; reading refs_
    // after the delete would touch freed memory.
    ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }

  // Iterations above 100 are refused on the parameter itself.
  HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) override {
    // S_FALSE means there is nothing to object to here, both for other parameters and for an
    // accepted count. 100 passes and 101 draws the error.
    if (index != 4) return S_FALSE;
    ComPtr<IGPValue> v;
    UnpackGPValue(values, index, nullptr, v.put());
    if (ValueVariant(v.get()).AsInt32(0) > 100)
      return AddError(E_FAIL, 0, L"iterations: at most 100 iterations.", messages);
    return S_FALSE;
  }

  // Every exit goes through FinishExecute, early failures included; a new return path should do
  // the same.
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override {
    if (!values) return FinishExecute(E_POINTER);
    HRESULT hr = DialogStartup(tracker, messages);
    if (FAILED(hr)) return FinishExecute(hr);
    // This is the one call that receives the values array. GetBSTR and GetDERasterDataset below
    // take only an index, so they depend on it having run.
    hr = ValidateFromExecute(values, env, messages);
    if (FAILED(hr)) return FinishExecute(hr);
    std::wstring report;
    // One line for each record in table order, such as "method=PLANAR".
    for (int32_t i = 0; i < recordCount_; ++i) {
      BString t;
      GetBSTR(i, t.put());
      report += std::wstring(records_[i].name) + L"=" + std::wstring(t.view()) + L"\n";
    }
    // Starts from 8, and the report shows the number as it stands after ApplyPPF.
    int32_t threads = 8;
    ApplyPPF(threads);
    report += L"threads=" + std::to_wstring(threads) + L"\n";
    // Cancelling ends the run before the output path is even read, so no report is written.
    if (!RunSteps(tracker)) return FinishExecute(E_ABORT);
    BString note;
    GetBSTR(8, note.put());
    // The note "fail" lets a test force a late failure: all steps have run, but the output has not
    // been written.
    if (note == L"fail") return FinishExecute(E_FAIL);
    ComPtr<IDataElement> out;
    hr = GetDERasterDataset(1, out.put());
    if (FAILED(hr)) return FinishExecute(hr);
    BString path;
    out->get_CatalogPath(path.put());
    if (!WriteReport(std::wstring(path.view()), report)) return FinishExecute(E_FAIL);
    // Sent only once the report is written, and only if there is a sink.
    if (messages) messages->AddMessage(BString(L"done"));
    return FinishExecute(S_OK);
  }

 private:
  // Starts at one: whoever creates the tool already owns a reference and should attach it, not add
  // another.
  std::atomic<ULONG> refs_{1};
};

// Index: 0 in_file, 1 out_file, 2 mode, 3 count.
class PlainTool : public GPFunctionBase {
 public:
  PlainTool() : GPFunctionBase(BString(GPZUFuncCons::c_ClassifyRaster), kToolGuid) {
    // Validate calls through utilities_ without testing it, so it is created before any method can
    // run.
    CreateByClass(CLSID_GPUtilities, &utilities_);
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // One IGPFunction2 pointer serves all three IDs, as that interface extends the other two.
    if (riid != uuidof<IUnknown>() && riid != uuidof<IGPFunction>() && riid != uuidof<IGPFunction2>())
      return E_NOINTERFACE;
    *ppv = static_cast<IGPFunction2*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }

  // Builds a new array on each call; Detach passes its reference to the caller.
  HRESULT get_ParameterInfo(IArray** params) override {
    if (!params) return E_POINTER;
    auto list = MakeArray();
    auto add = [&](const wchar_t* name, int32_t dir, int32_t kind, REFCLSID type, const wchar_t* def,
                   const wchar_t* keywords) {
      ComPtr<IGPParameterEdit> p;
      CreateByClass(CLSID_GPParameter, &p);
      auto t = MakeDataType(type);
      p->put_Name(BString(name));
      p->put_DisplayName(BString(name));
      p->put_Direction(dir);
      p->put_ParameterType(kind);
      p->put_DataType(t.get());
      p->put_Value(MakeValue(t.get(), def).get());
      // The keyword list serves as both lists of the domain, so FAST is paired with FAST and SLOW
      // with SLOW.
      if (keywords) {
        ComPtr<IGPCodedValueDomain> d;
        CreateByClass(CLSID_GPCodedValueDomain, &d);
        d->AddCodesFromList(BString(keywords), BString(keywords), nullptr);
        p->put_Domain(As<IGPDomain>(d.get()).get());
      }
      list->Add(p.get());
    };
    // The order of these four calls sets the indexes: Execute reads 1 and 2, Validate reads 3.
    add(L"in_file", 0, 0, CLSID_DEFileType, L"", nullptr);
    add(L"out_file", 1, 0, CLSID_DEFileType, L"", nullptr);
    add(L"mode", 0, 1, CLSID_GPStringType, L"FAST", L"FAST,SLOW");
    add(L"count", 0, 1, CLSID_GPLongType, L"2", nullptr);
    *params = list.Detach();
    return S_OK;
  }

  HRESULT Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env, IGPMessages** messages) override {
    if (!values || !messages) return E_POINTER;
    if (!info_) get_ParameterInfo(info_.put());
    // Runs first because the count check below adds its finding to the messages this call hands
    // back.
    HRESULT hr = utilities_->InternalValidate(info_.get(), values, update, VARIANT_TRUE, env, messages);
    if (FAILED(hr)) return hr;
    // A count below 1 is refused on its own parameter.
    ComPtr<IGPValue> count;
    // 0 is refused and 1 passes. The refusal travels in the messages; the method itself still
    // returns S_OK. If the value cannot be unpacked, the check is skipped.
    if (UnpackGPValue(values, 3, count.put()) == S_OK && ValueVariant(count.get()).AsInt32(1) < 1) {
      ReplaceBadParameter(*messages, 3, quorGPMessageTypeError, 893, nullptr);
      PutAltered(values, 3, false);
    }
    return S_OK;
  }

  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override {
    HRESULT hr = DialogStartup(tracker, this, messages);
    if (FAILED(hr)) return hr;
    // Unlike RasterTool, this Execute does not validate first. A cancelled run reports message 571
    // and stops before the output is looked up.
    if (!RunSteps(tracker)) {
      if (messages) messages->AddError(571, BString(HostMessage(571).c_str()));
      return E_ABORT;
    }
    ComPtr<IDataElement> out;
    hr = UnpackDataElement(values, 1, out.put());
    if (FAILED(hr)) return hr;
    BString mode, path;
    GetBSTRValue(values, 2, mode.put());
    out->get_CatalogPath(path.put());
    return WriteReport(std::wstring(path.view()), L"mode=" + std::wstring(mode.view()) + L"\n") ? S_OK : E_FAIL;
  }

 private:
  std::atomic<ULONG> refs_{1};
  ComPtr<IGPUtilities> utilities_;
  // Filled by the first Validate and reused by later ones.
  ComPtr<IArray> info_;
};

}  // namespace testtools
