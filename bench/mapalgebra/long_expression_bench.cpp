// Long expressions: the time and the heap that parsing a sum of N constant
// terms takes, in the three parsers a map-algebra expression passes
// through. Both should grow linearly with N (bytes_per_term flat).
#include "GPZUFunctions/mapalgebra/ExpressionPreprocessor.h"
#include "platform/host/mapalgebra/evaluate.h"
#include "platform/host/mapalgebra/statement.h"
#include "platform/host/scripting/scripting.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

namespace {

// The first term is given by the caller and counts as one: three terms starting with "1" give "1 +
// 1 + 1".
std::wstring Sum(int64_t terms, const wchar_t* first) {
  std::wstring s = first;
  for (int64_t i = 1; i < terms; ++i) s += L" + 1";
  return s;
}

// Callers subtract two readings, so they see what is still allocated at the second one; temporary
// memory freed in between does not show.
size_t HeapInUse() { return mallinfo2().uordblks; }

// The sums name no dataset or field, so every input lookup can answer that there is none. Only
// function usage is passed on to the engine.
class NoInputs : public ExpressionHost {
 public:
  HRESULT FunctionUsage(const std::wstring& name, std::wstring* usage) override {
    return quor::mapalgebra::FunctionUsage(name, usage) ? S_OK : E_FAIL;
  }
  HRESULT ResolveInput(const std::wstring&, int32_t, bool, int32_t*) override { return E_FAIL; }
  bool FileExists(const std::wstring&) override { return false; }
  FieldLookup FieldValueType(const std::wstring&, const std::wstring&, int32_t*, std::wstring*) override {
    return FieldLookup::NoDataset;
  }
};

void Report(benchmark::State& state, size_t heap) {
  // Dividing by the term count makes growth visible: 3,276,800 bytes for 32,768 terms is 100 per
  // term, and linear parsing keeps that figure level across sizes.
  state.counters["bytes_per_term"] = static_cast<double>(heap) / static_cast<double>(state.range(0));
  // Complexity() at the registrations fits its curve against this N.
  state.SetComplexityN(state.range(0));
}

void BM_PreprocessSum(benchmark::State& state) {
  const std::wstring text = Sum(state.range(0), L"1");
  NoInputs host;
  size_t heap = 0;
  for (auto _ : state) {
    ExpressionPreprocessor p(host);
    const size_t before = HeapInUse();
    benchmark::DoNotOptimize(p.Parse(text, true, true));
    // p is still alive here, so whatever the parse keeps in it is counted. Each pass overwrites
    // heap, and the last one is reported.
    heap = HeapInUse() - before;
  }
  Report(state, heap);
}

void BM_ParseStatementSum(benchmark::State& state) {
  // This parser reads whole statements, so the sum is made the right side of an assignment.
  const std::wstring text = L"[o] = " + Sum(state.range(0), L"1");
  size_t heap = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    auto parsed = quor::mapalgebra::ParseStatements(text, &quor::mapalgebra::IsEngineFunction);
    // Read while parsed is still in scope; after its destruction the difference would miss the
    // result itself.
    heap = HeapInUse() - before;
    benchmark::DoNotOptimize(parsed);
  }
  Report(state, heap);
}

void BM_TranslateCalculatorSum(benchmark::State& state) {
  const std::wstring text = Sum(state.range(0), L"Raster('a.tif')");
  // Accepts every function name, so no name in the text is turned down by the probe.
  const quor::scripting::FunctionProbe all = [](const std::wstring&) { return true; };
  size_t heap = 0;
  for (auto _ : state) {
    std::wstring error;
    const size_t before = HeapInUse();
    auto translated = quor::scripting::TranslateExpression(text, true, &error, all);
    heap = HeapInUse() - before;
    benchmark::DoNotOptimize(translated);
  }
  Report(state, heap);
}

}  // namespace

// Term counts run from 512 to 32,768, wide enough for growth faster than linear to stand out.
BENCHMARK(BM_PreprocessSum)->RangeMultiplier(4)->Range(1 << 9, 1 << 15)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseStatementSum)->RangeMultiplier(4)->Range(1 << 9, 1 << 15)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateCalculatorSum)
    ->RangeMultiplier(4)
    ->Range(1 << 9, 1 << 15)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
