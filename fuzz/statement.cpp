// Map-algebra statements: text that parses is printed back and parsed
// again to the same tree.
#include "fuzz_text.h"
#include "platform/host/mapalgebra/evaluate.h"
#include "platform/host/mapalgebra/statement.h"

using namespace quor::mapalgebra;

namespace {

// A quote inside the text is doubled, so a"b comes out as "a""b" and the inner quote does not end
// the string.
std::wstring Quoted(const std::wstring& s) {
  std::wstring q = L"\"";
  for (wchar_t c : s) q += c == L'"' ? std::wstring(L"\"\"") : std::wstring(1, c);
  return q + L"\"";
}

// Fully bracketed text of a tree; the engine reads it back as that tree.
void Print(const Node& top, std::wstring& out) {
  // A stack of its own: a long run of operators is a deep tree.
  struct Item {
    const Node* node;
    // Counts the visits made to this node, which is also the index of the argument to print next.
    size_t next;
  };
  std::vector<Item> stack{{&top, 0}};
  while (!stack.empty()) {
    Item& it = stack.back();
    const Node& n = *it.node;
    // The count moves on before any push: push_back may reallocate the stack and leave the
    // reference "it" dangling. The node reference stays good, as nodes live outside the stack.
    const size_t k = it.next++;
    // A case that is finished pops its item and continues the loop; one that breaks goes on to
    // push argument k.
    switch (n.kind) {
      case NodeKind::Number:
      case NodeKind::SystemVariable:
      case NodeKind::Constant: out += n.text; stack.pop_back(); continue;
      case NodeKind::Reference: out += L"[" + n.text + L"]"; stack.pop_back(); continue;
      case NodeKind::Path: out += Quoted(n.text); stack.pop_back(); continue;
      case NodeKind::Unary:
        if (k == 0) out += L"(" + n.op + L" ";
        else { out += L")"; stack.pop_back(); continue; }
        break;
      case NodeKind::Binary:
        if (k == 0) out += L"(";
        else if (k == 1) out += L" " + n.op + L" ";
        else { out += L")"; stack.pop_back(); continue; }
        break;
      // The first argument is the value tested, the others the list. With x and 1, 2 there are
      // three: k = 1 opens the braces, k = 2 writes the comma, k = 3 closes, giving (x IN {1, 2}).
      case NodeKind::InList:
        if (k == 0) out += L"(";
        else if (k == 1) out += L" IN {";
        else if (k < n.args.size()) out += L", ";
        else { out += L"})"; stack.pop_back(); continue; }
        break;
      case NodeKind::Call:
        if (k == 0) out += n.text + L"(";
        else if (k < n.args.size()) out += L", ";
        else { out += L")"; stack.pop_back(); continue; }
        // Without arguments there is no args[0] to push, so the call closes on its first visit.
        if (n.args.empty()) { out += L")"; stack.pop_back(); continue; }
        break;
    }
    stack.push_back({n.args[k].get(), 0});
  }
}

std::wstring Printed(const std::vector<Statement>& statements) {
  std::wstring out;
  for (const Statement& s : statements) {
    out += s.targetIsPath ? Quoted(s.target) : L"[" + s.target + L"]";
    out += L" = ";
    Print(*s.expression, out);
    out += L"\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = gpzu::fuzz::Wide(data, size);
  std::vector<Statement> first;
  try {
    first = ParseStatements(text, &IsEngineFunction);
  } catch (const StatementError&) {
    return 0;
  }
  const std::wstring printed = Printed(first);
  std::vector<Statement> second;
  try {
    second = ParseStatements(printed, &IsEngineFunction);
  } catch (const StatementError& e) {
    // Brackets the printing adds may pass the nesting limit.
    if (e.message().find(L"levels deep") != std::wstring::npos) return 0;
    gpzu::fuzz::Fail("a printed statement does not parse", printed + L"\n" + e.message());
  }
  // Trees are compared by their printed texts; the brackets make a changed grouping of operators
  // show.
  gpzu::fuzz::Check(Printed(second) == printed, "printed and parsed again differs", printed);
  return 0;
}
