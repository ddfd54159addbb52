// Raster-calculator expressions and scripts: what translates is a
// statement the map-algebra engine parses.
#include "fuzz_text.h"
#include "platform/host/mapalgebra/evaluate.h"
#include "platform/host/mapalgebra/statement.h"
#include "platform/host/scripting/scripting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = gpzu::fuzz::Wide(data, size);
  std::wstring error;
  // The result is not looked at: the parser only has to get through any text.
  quor::scripting::ParseCalculatorScript(text, &error);
  const quor::scripting::FunctionProbe all = [](const std::wstring& name) {
    return quor::mapalgebra::IsEngineFunction(name);
  };
  // Both modes are tried on the same text, and a refusal in one does not skip the other.
  for (bool forRun : {false, true}) {
    auto translated = quor::scripting::TranslateExpression(text, forRun, &error, all);
    if (!translated) {
      gpzu::fuzz::Check(!error.empty(), "a refusal without a reason", text);
      continue;
    }
    gpzu::fuzz::Check(quor::WideToUtf8(*translated).has_value(), "a translation that is not valid text", text);
    try {
      // The translation is a bare expression, so it is assigned to [o] to make the statement the
      // parser expects.
      quor::mapalgebra::ParseStatements(L"[o] = " + *translated, &quor::mapalgebra::IsEngineFunction);
    } catch (const quor::mapalgebra::StatementError& e) {
      // Nesting beyond the engine's depth limit is the one parse error let through; it is
      // recognised by the wording of its message, so the two must change together.
      if (e.message().find(L"levels deep") != std::wstring::npos) continue;
      gpzu::fuzz::Fail("a translation the engine does not parse", *translated + L"\n" + e.message());
    }
  }
  return 0;
}
