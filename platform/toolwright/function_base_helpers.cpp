// Helpers of the plainer tool base: keyword booleans, tables made from a
// name, the run's random-number generator.
#include "platform/toolwright/function_base.h"

#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/random_generator.h"

using quor::ComPtr;
using quor::host::As;

// Builds a coded-value domain with two codes, true under trueKeyword and false under falseKeyword.
// The out pointer is nulled before the keywords are checked, so a refused call leaves null there;
// on success QueryInterface gives the caller a reference of its own, and the local one goes on
// return.
HRESULT GPFunctionBase::MakeBooleanDomain(const wchar_t* trueKeyword, const wchar_t* falseKeyword,
                                          IGPDomain** domain) {
  if (!domain) return E_POINTER;
  *domain = nullptr;
  // An empty keyword is refused like a null one, since a blank text could not name either state.
  if (!trueKeyword || !falseKeyword || !*trueKeyword || !*falseKeyword) return E_INVALIDARG;
  ComPtr<IGPCodedValueDomain> coded;
  HRESULT hr = quor::host::CreateByClass(quor::host::CLSID_GPCodedValueDomain, &coded);
  if (FAILED(hr)) return hr;
  auto yes = quor::host::MakeBooleanValue(true);
  auto no = quor::host::MakeBooleanValue(false);
  if (!yes || !no) return E_OUTOFMEMORY;
  if (FAILED(hr = coded->AddCode(yes.get(), BString(trueKeyword))) ||
      FAILED(hr = coded->AddCode(no.get(), BString(falseKeyword))))
    return hr;
  return coded->QueryInterface(uuidof<IGPDomain>(), reinterpret_cast<void**>(domain));
}

HRESULT GPFunctionBase::CreateTableFromName(IFields* fields, IName* tableName, ITable** table,
                                            IGPEnvironmentManager*, std::vector<int32_t>* fieldMap,
                                            const wchar_t*) {
  if (!table) return E_POINTER;
  *table = nullptr;
  // Emptied before the remaining checks, so a call that fails does not leave the entries of an
  // earlier one.
  if (fieldMap) fieldMap->clear();
  if (!fields || !tableName) return E_POINTER;
  BString nameText;
  HRESULT hr = tableName->get_NameString(nameText.put());
  if (FAILED(hr)) return hr;
  auto path = quor::WideToUtf8(nameText.view());
  if (!path || path->empty()) return quor::data::Fail(E_INVALIDARG, "The table has no name to be created by");
  ComPtr<IWorkspace> ws;
  std::string name;
  // The path is split here: the workspace comes back opened, and name receives what the table is
  // called inside it. CreateTable is given that name, not the whole path.
  if (FAILED(hr = quor::data::OpenOutputWorkspace(*path, true, ws.put(), &name))) return hr;
  auto fw = As<IFeatureWorkspace>(ws.get());
  if (!fw) return quor::data::Fail(E_NOINTERFACE, "Tables cannot be made in the workspace of '" + *path + "'");
  ComPtr<ITable> made;
  auto nameUtf16 = quor::Utf8ToWide(name);
  if (!nameUtf16) return E_INVALIDARG;
  if (FAILED(hr = fw->CreateTable(BString(nameUtf16->c_str()), fields, nullptr, nullptr, nullptr, made.put())))
    return hr;
  // The map gets one entry per source field, in source order: the field's index in the new table,
  // or -1 where it cannot be read or found. If the second of three fields was not taken over and
  // the others kept their order, the map is 0, -1, 1.
  if (fieldMap) {
    LONG n = 0;
    fields->get_FieldCount(&n);
    for (LONG i = 0; i < n; ++i) {
      ComPtr<IField> f;
      BString fieldName;
      LONG at = -1;
      if (SUCCEEDED(fields->get_Field(i, f.put())) && f && SUCCEEDED(f->get_Name(fieldName.put())) &&
          FAILED(made->FindField(fieldName, &at)))
        at = -1;
      fieldMap->push_back(static_cast<int32_t>(at));
    }
  }
  *table = made.Detach();
  return S_OK;
}

// Starts from the default seed and type and lets the randomGenerator setting replace them. With no
// environment manager or no such setting the defaults stand.
HRESULT GPFunctionBase::GetRandomNumberGenerator(IGPEnvironmentManager* env, IGPRandomNumberGenerator** generator) {
  if (!generator) return E_POINTER;
  *generator = nullptr;
  uint32_t seed = quor::host::kDefaultRandomSeed;
  int32_t type = quor::host::kDefaultRandomType;
  ComPtr<IGPEnvironment> setting;
  if (env && env->FindEnvironment(BString(L"randomGenerator"), setting.put()) == S_OK && setting) {
    ComPtr<IGPValue> value;
    setting->get_Value(value.put());
    String text = quor::host::ValueText(value.get());
    text.Trim();
    // A blank setting keeps the defaults, but a text that does not parse fails the call, so a
    // mistyped seed is not silently replaced by the default one.
    if (!text.IsEmpty() && !quor::host::ParseRandomGeneratorText(text.c_str(), &seed, &type)) return E_INVALIDARG;
  }
  auto made = quor::host::MakeRandomNumberGenerator(seed, type);
  if (!made) return E_OUTOFMEMORY;
  *generator = made.Detach();
  return S_OK;
}
