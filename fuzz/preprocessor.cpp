// The older grid-language expressions: what the preprocessor accepts is a
// statement that the map-algebra engine parses.
#include "fuzz_text.h"
#include "GPZUFunctions/mapalgebra/ExpressionPreprocessor.h"
#include "platform/host/mapalgebra/evaluate.h"
#include "platform/host/mapalgebra/statement.h"

namespace {

// Names of one letter are inputs; any other name is no dataset.
class Host : public ExpressionHost {
 public:
  HRESULT FunctionUsage(const std::wstring& name, std::wstring* usage) override {
    return quor::mapalgebra::FunctionUsage(name, usage) ? S_OK : E_FAIL;
  }
  HRESULT ResolveInput(const std::wstring& name, int32_t, bool wantType, int32_t* valueType) override {
    if (name.size() != 1 || !std::iswalpha(static_cast<wint_t>(name[0]))) return E_FAIL;
    if (wantType) *valueType = name[0] < L'n' ? 0 : 1;
    return S_OK;
  }
  bool FileExists(const std::wstring& name) override { return name == L"plain.dat"; }
  FieldLookup FieldValueType(const std::wstring&, const std::wstring&, int32_t*, std::wstring*) override {
    return FieldLookup::NoDataset;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host host;
  ExpressionPreprocessor p(host);
  const std::wstring text = gpzu::fuzz::Wide(data, size);
  if (!p.Parse(text, true, true)) {
    gpzu::fuzz::Check(!p.messages().empty(), "a refusal without a message", text);
    return 0;
  }
  std::vector<std::wstring> paths(p.inputs().size(), L"in.tif");
  std::wstring statement;
  gpzu::fuzz::Check(SUCCEEDED(p.SubstituteInputPaths(paths, &statement)), "placeholders not where written", text);
  p.DescribeOutput();
  try {
    quor::mapalgebra::ParseStatements(L"[o] = " + statement, &quor::mapalgebra::IsEngineFunction);
  } catch (const quor::mapalgebra::StatementError& e) {
    // "#" (an omitted argument of the older language) is passed on unparsed;
    // the engine refuses it when the statement runs.
    if (e.message() == L"unexpected character '#'") return 0;
    gpzu::fuzz::Fail("an accepted expression the engine does not parse", text + L"\n" + statement + L"\n" + e.message());
  }
  return 0;
}
