// The old-style expression preprocessor against a fake host: statement
// texts, syntax errors with their codes and positions, operator precedence,
// IN lists, name resolution, function roles and value types.
#include "GPZUFunctions/mapalgebra/ExpressionPreprocessor.h"
#include "platform/com/text.h"
#include "platform/host/mapalgebra/statement.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// Answers the preprocessor's questions from tables in memory, so a test controls which functions,
// datasets, files and fields exist. The tables are public, and a test can add an entry before it
// parses. Functions and datasets are matched without regard to case, file and field names exactly.
class FakeHost : public ExpressionHost {
 public:
  // Keys must be upper case, because lookups convert the name first. The code in parentheses goes
  // with the result type: POW with (F) is floating, COMBINE with (I) is integer, and ABS with (*)
  // follows its argument. Angle brackets mark required arguments and braces optional ones, so
  // Lookup(a) is a syntax error.
  std::map<std::wstring, std::wstring> usages = {
      {L"POW", L"(F) POW(<in_grid>, <power>)"},
      {L"ABS", L"(*) ABS(<in_grid>)"},
      {L"CON", L"(*) CON(<condition>, <true_grid>, {false_grid}, ...)"},
      {L"SETNULL", L"(*) SETNULL(<condition>, <false_grid>)"},
      {L"MAX", L"(*) MAX(<grid>, ...)"},
      {L"FOCALMEAN", L"(F) FOCALMEAN(<in_grid>, {neighborhood})"},
      {L"ASCIIGRID", L"(*) ASCIIGRID(<in_ascii_file>, {INT | FLOAT})"},
      {L"CLASSPROB", L"(*) CLASSPROB(<in_grid>, <in_signature_file>, {number})"},
      {L"LOOKUP", L"(*) LOOKUP(<in_grid>, <lookup_item>)"},
      {L"REGIONGROUP", L"(*) REGIONGROUP(<in_grid>, {FOUR}, {WITHIN}, {ADD}, {class_grid}, {LINK})"},
      {L"SELECTPOINT", L"(*) SELECTPOINT(<in_grid>, {distance}, <x_or_point_features>)"},
      {L"POINTDIST", L"(F) POINTDIST(<in_point_vector>, <in_item>)"},
      {L"COSTPATH", L"(I) COSTPATH(<in_source_grid>, <cost_grid>, <backlink_grid>)"},
      {L"COMBINE", L"(I) COMBINE(<grid>, ...)"},
      {L"BADCODE", L"(XY) BADCODE(<grid>)"},
  };
  // The number is the dataset's value type, 0 for integer and 1 for floating point. That makes c
  // the input to use when an expression should turn floating.
  std::map<std::wstring, int32_t> datasets = {{L"a", 0}, {L"b", 0}, {L"c", 1}, {L"x", 0}, {L"pts", 0},
                                              {L"my file+x.tif", 1}, {L"\u00f1ame", 0}};
  // A name that is a file but no dataset goes into the statement as quoted text, "plain.dat", and
  // not as a numbered placeholder.
  std::set<std::wstring> files = {L"plain.dat"};
  struct Resolved {
    std::wstring name;
    int32_t kind;
  };
  std::vector<Resolved> resolved;

  HRESULT FunctionUsage(const std::wstring& name, std::wstring* usage) override {
    std::wstring upper;
    for (wchar_t ch : name) upper += static_cast<wchar_t>(towupper(ch));
    auto it = usages.find(upper);
    if (it == usages.end()) return E_FAIL;
    *usage = it->second;
    return S_OK;
  }
  HRESULT ResolveInput(const std::wstring& name, int32_t kind, bool wantType, int32_t* valueType) override {
    // Names are matched without regard to case, as layers in the in-data list are.
    for (const auto& [n, t] : datasets) {
      // The length test must come first: std::equal reads as many characters from the second
      // string as the first one has, and would run past the end of a shorter name.
      if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](wchar_t p, wchar_t q) {
            return towupper(p) == towupper(q);
          })) {
        // The type is written only on request. Otherwise the caller's value stays as it was.
        if (wantType) *valueType = t;
        resolved.push_back({name, kind});
        return S_OK;
      }
    }
    return E_FAIL;
  }
  bool FileExists(const std::wstring& name) override { return files.count(name) > 0; }
  FieldLookup FieldValueType(const std::wstring& dataset, const std::wstring& field, int32_t* type,
                             std::wstring* table) override {
    // The three outcomes differ in what they fill in. An unknown dataset sets nothing, a missing
    // field still sets the table so that the message can name it, and a found field sets the type
    // as well.
    if (dataset != L"a") return FieldLookup::NoDataset;
    *table = L"a";
    // The assignment binds tighter than the comma, so the type is stored first and the value after
    // the comma is returned.
    if (field == L"F_INT") return *type = 0, FieldLookup::Found;
    if (field == L"F_DBL") return *type = 1, FieldLookup::Found;
    return FieldLookup::Missing;
  }
};

// Runs of blanks become one; the statement's tokens stand one blank apart.
std::wstring Tokens(const std::wstring& s) {
  // Blanks at the start are dropped because out is still empty, and runs have already shrunk to
  // one, so a single pop_back clears the end. "  [1]  + 1.5" becomes "[1] + 1.5".
  std::wstring out;
  for (wchar_t c : s) {
    if (c == L' ') {
      if (!out.empty() && out.back() != L' ') out += c;
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == L' ') out.pop_back();
  return out;
}

// Copies of the results, needed because the preprocessor in ParseWith is gone when it returns. A
// value type of -2 means there is no tree, while -1 comes from the tree itself and means the type
// was not worked out.
struct Parsed {
  bool ok;
  std::wstring statement;
  int32_t valueType;
  ExpressionMessage error;
};

// Parses with the from-Execute pass switched on, so a statement is written. Only the first message
// is kept. A message does not imply failure, since a missing field is reported by a parse that
// succeeds.
Parsed ParseWith(FakeHost& host, const std::wstring& expression, bool update = true) {
  ExpressionPreprocessor p(host);
  Parsed r;
  r.ok = p.Parse(expression, true, update);
  r.statement = Tokens(p.statementText());
  r.valueType = p.root() ? p.root()->valueType : -2;
  if (!p.messages().empty()) r.error = p.messages().front();
  return r;
}

struct StatementCase {
  const wchar_t* expression;
  const wchar_t* statement;
  int32_t valueType;
};

TEST(ExpressionPreprocessor, WritesStatementTokens) {
  // Placeholders are numbered from left to right by occurrence, so a repeated name gets a new
  // number: CON(a > 5, a, 0.5) uses [1] and [2] for the same a. One floating operand makes a sum
  // floating, but MOD gives integer even with the floating c. Function names and word operators
  // other than AND, OR, OVER, MOD and DIV aside, numbers and names are written as typed.
  const StatementCase cases[] = {
      {L"a + 1.5", L"[1] + 1.5", 1},
      {L"a + 1", L"[1] + 1", 0},
      {L"a - b", L"[1] - [2]", 0},
      {L"-a", L"- [1]", 0},
      {L"- c", L"- [1]", 1},
      {L"x * - a", L"[1] * - [2]", 0},
      {L"a&b", L"[1] & [2]", 0},
      {L"a<>b", L"[1] <> [2]", 0},
      {L"a>=b", L"[1] >= [2]", 0},
      {L"a and b", L"[1] AND [2]", 0},
      {L"a Or b", L"[1] OR [2]", 0},
      {L"a over b", L"[1] OVER [2]", 0},
      {L"a / c", L"[1] / [2]", 1},
      {L"a mod c", L"[1] MOD [2]", 0},
      {L"a DIV c", L"[1] DIV [2]", 1},
      {L"^a", L"^ [1]", 0},
      {L"^^a", L"^^ [1]", 0},
      {L"(a + 0.5) * 2", L"( [1] + 0.5 ) * 2", 1},
      {L"+5", L"5", 0},
      {L".5", L".5", 0},
      {L"-2.5", L"-2.5", 1},
      {L"12abc", L"12", 0},
      {L"1e3 + a", L"1e3 + [1]", 0},
      {L"$$ncols + 1", L"$$ncols + 1", 0},
      {L"$$CellSize * 2", L"$$CellSize * 2", 1},
      {L"pi * 2", L"pi * 2", 1},
      {L"a + PI", L"[1] + PI", 1},
      {L"[a] + 1", L"[1] + 1", 0},
      {L"'a' + 1", L"[1] + 1", 0},
      {L"\"A\" + 1", L"[1] + 1", 0},
      {L"plain.dat + 1", L"\"plain.dat\" + 1", 0},
      {L"a +~\n 1", L"[1] + 1", 0},
      {L"a\r\n+ 1", L"[1] + 1", 0},
      {L"POW(a, 2)", L"POW ( [1] , 2 )", 1},
      {L"abs(c)", L"abs ( [1] )", 1},
      {L"CON(a > 5, a, 0.5)", L"CON ( [1] > 5 , [2] , 0.5 )", 1},
      {L"CON(a > 5, 1, 2)", L"CON ( [1] > 5 , 1 , 2 )", 0},
      {L"CON(a > 5, 1, a > 9, 2.5, 3)", L"CON ( [1] > 5 , 1 , [2] > 9 , 2.5 , 3 )", 1},
      {L"SETNULL(a > 5, c)", L"SETNULL ( [1] > 5 , [2] )", 1},
      {L"MAX(a, b)", L"MAX ( [1] , [2] )", 0},
      {L"MAX(a, c, b)", L"MAX ( [1] , [2] , [3] )", 1},
      {L"FocalMean(a, rectangle, 3, 3)", L"FocalMean ( [1] , rectangle, 3, 3 )", 1},
      {L"FocalMean(a, #)", L"FocalMean ( [1] , # )", 1},
      {L"SelectPoint(a, 10, pts)", L"SelectPoint ( [1] , 10, [2] )", 0},
      {L"a IN {1, 2, 3}", L"[1] IN { 1 , 2 , 3 }", 0},
      {L"c IN {1,2}", L"[1] IN { 1 , 2 }", 1},
      {L"x IN {5}", L"[1] IN { 5 }", 0},
      {L"(a + b) IN {1, 2} & c", L"( [1] + [2] ) IN { 1 , 2 } & [3]", 0},
      {L"\u00f1ame + 1", L"[1] + 1", 0},
  };
  for (const StatementCase& c : cases) {
    FakeHost host;
    Parsed r = ParseWith(host, c.expression);
    EXPECT_TRUE(r.ok) << std::wstring(c.expression) << L" failed with code " << r.error.code << L" at "
                      << r.error.first;
    EXPECT_EQ(r.statement, c.statement) << std::wstring(c.expression);
    EXPECT_EQ(r.valueType, c.valueType) << std::wstring(c.expression);
  }
}

TEST(ExpressionPreprocessor, StatementTokensStandOneBlankApart) {
  FakeHost host;
  ExpressionPreprocessor p(host);
  ASSERT_TRUE(p.Parse(L"a + 1.5", true, true));
  // The raw text is compared here, since Tokens would hide the blanks around a placeholder.
  EXPECT_EQ(p.statementText(), L"  [1]  + 1.5");
  // Without the from-Execute pass nothing is written.
  ASSERT_TRUE(p.Parse(L"a + 1.5", false, true));
  // The same object has just written a statement, so this also shows that a new parse clears the
  // old text.
  EXPECT_EQ(p.statementText(), L"");
}

// Positions count characters from 0. A last of -1 means one position and not a range, and both are
// -1 for an unknown function, which is reported by name. near is the piece of the expression
// quoted around the position.
struct ErrorCase {
  const wchar_t* expression;
  int32_t code;
  int32_t first;
  int32_t last;
  const wchar_t* near;
};

TEST(ExpressionPreprocessor, ReportsTheFirstErrorWithItsPosition) {
  // In "a +" the operator at position 2 has nothing after it, so the error is placed there as one
  // at the end. "a-b" has no blanks around its minus and is read as a single name covering 0 to 2,
  // so it fails as a missing input and not as bad syntax.
  const ErrorCase cases[] = {
      {L"a +", kMsgSyntaxErrorAtEnd, 2, -1, L"+"},
      {L"   ", kMsgSyntaxErrorAt, 3, -1, L""},
      {L"", kMsgSyntaxErrorAt, 0, -1, L""},
      {L"a + + b", kMsgSyntaxErrorAt, 4, -1, L"+ b"},
      {L"+x", kMsgSyntaxErrorAt, 0, -1, L"+x"},
      {L"$$foo", kMsgSyntaxErrorAt, 0, -1, L"$$foo"},
      {L"$x", kMsgSyntaxErrorAt, 0, -1, L"$x"},
      {L"(a", kMsgSyntaxErrorAt, 0, -1, L"(a"},
      {L"ABS(a) b", kMsgSyntaxErrorAt, 3, -1, L"(a) b"},
      {L"\"a", kMsgSyntaxErrorAt, 0, -1, L"\"a"},
      {L"[a]x + 1", kMsgSyntaxErrorBetween, 0, 3, L"[a]x"},
      // The range of one character is reported as a position.
      {L"\"a\"x + 1", kMsgSyntaxErrorAt, 1, -1, L"a\"x +"},
      {L"a IN 5", kMsgSyntaxErrorBetween, 4, 5, L" 5"},
      {L"a IN {1, 2", kMsgSyntaxErrorBetween, 5, 9, L"{1, 2"},
      {L"a IN {1, 2} 7", kMsgSyntaxErrorAtEnd, 12, -1, L"7"},
      {L"a-b", kMsgInputNoExist, 0, 2, L""},
      {L"a*b", kMsgInputNoExist, 0, 2, L""},
      {L"a b", kMsgInputNoExist, 0, 2, L""},
      {L"nothere + 1", kMsgInputNoExist, 0, 6, L""},
      {L"Foo(a)", kMsgUnknownFunction, -1, -1, L""},
      {L"BadCode(a)", kMsgUnknownFunction, -1, -1, L""},
      {L"ABS(a, b)", kMsgSyntaxErrorAt, 4, -1, L"a, b)"},
      {L"Lookup(a)", kMsgSyntaxErrorAt, 6, -1, L"(a)"},
      // A "~" after a blank stays and cannot end a term.
      {L"a ~ + 1", kMsgSyntaxErrorAt, 2, -1, L"~ + 1"},
      // Positions count characters: the wide letter is one.
      {L"\u00f1ame + +", kMsgSyntaxErrorAtEnd, 7, -1, L"+"},
  };
  for (const ErrorCase& c : cases) {
    FakeHost host;
    Parsed r = ParseWith(host, c.expression);
    EXPECT_FALSE(r.ok) << std::wstring(c.expression);
    EXPECT_EQ(r.error.code, c.code) << std::wstring(c.expression);
    EXPECT_EQ(r.error.first, c.first) << std::wstring(c.expression);
    EXPECT_EQ(r.error.last, c.last) << std::wstring(c.expression);
    EXPECT_EQ(r.error.near, c.near) << std::wstring(c.expression);
  }
}

TEST(ExpressionPreprocessor, UnknownFunctionCarriesItsName) {
  FakeHost host;
  // The blanks before the name and before the parenthesis must not become part of the reported
  // name.
  Parsed r = ParseWith(host, L"  Foo (a)");
  EXPECT_EQ(r.error.code, kMsgUnknownFunction);
  EXPECT_EQ(r.error.name, L"Foo");
}

// Builds "name(left,right)" of the tree, to see where a term was split.
std::wstring Shape(const MapAlgebraTerm& t) {
  if (t.kind == MapAlgebraTerm::kBinary || t.kind == MapAlgebraTerm::kUnary || t.kind == MapAlgebraTerm::kCall) {
    std::wstring s = t.name + L"(";
    for (size_t i = 0; i < t.children.size(); ++i) s += (i ? L"," : L"") + Shape(*t.children[i]);
    return s + L")";
  }
  // A node with a child that is neither an operator nor a call is shown in square brackets, as
  // with the parentheses in "(a + b) * c". What remains is a leaf, printed without its blanks,
  // which is why the name "a ORx" appears as aORx.
  if (!t.children.empty()) return L"[" + Shape(*t.children[0]) + L"]";
  std::wstring trimmed;
  for (wchar_t c : t.text)
    if (c != L' ') trimmed += c;
  return trimmed;
}

TEST(ExpressionPreprocessor, SplitsAtTheLoosestAndFirstOperator) {
  // The loosest operator becomes the root, and among equals the first one does. So a - b - c
  // splits into a and b - c and the tree leans right, although the statement keeps the order of
  // the source. && and || share a level, so whichever comes first wins.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"a OR b AND c", L"OR(a,AND(b,c))"},
      {L"a AND b OR c", L"OR(AND(a,b),c)"},
      {L"a + b * c", L"+(a,*(b,c))"},
      {L"a * b + c", L"+(*(a,b),c)"},
      {L"a - b - c", L"-(a,-(b,c))"},
      {L"a + b > c", L">(+(a,b),c)"},
      {L"a > b & c < 1", L"&(>(a,b),<(c,1))"},
      {L"a && b || c", L"&&(a,||(b,c))"},
      {L"a << 2 + b", L"<<(a,+(2,b))"},
      {L"a CAND b OVER c", L"OVER(CAND(a,b),c)"},
      {L"(a + b) * c", L"*([+(a,b)],c)"},
      {L"ABS(a + b) * c", L"*(ABS(+(a,b)),c)"},
      {L"\"a\" + b", L"+(\"a\",b)"},
      {L"a xor b", L"xor(a,b)"},
      {L"a ORx", L"aORx"},
  };
  for (const auto& [expression, shape] : cases) {
    FakeHost host;
    // Letters follow the OR here, so it is no operator and the whole text is one name, which has
    // to resolve for the parse to succeed.
    host.datasets[L"a ORx"] = 0;
    ExpressionPreprocessor p(host);
    EXPECT_TRUE(p.Parse(expression, true, true)) << expression;
    ASSERT_NE(p.root(), nullptr);
    EXPECT_EQ(Shape(*p.root()), shape) << expression;
  }
}

TEST(ExpressionPreprocessor, ALongRunOfOneLevelIsWalkedNotNested) {
  // 30,000 terms: the statement keeps every one in order, the value type
  // follows the one floating-point term, and the tree is the one a split at
  // each first operator gives (checked on its spine).
  std::wstring expression = L"a", statement = L"[1]";
  // Odd terms follow a plus and even ones a minus. The expected statement grows alongside the
  // expression, as numbers pass through unchanged and only the leading a becomes [1].
  for (int i = 1; i < 30000; ++i) {
    const wchar_t* op = i % 2 ? L" + " : L" - ";
    const std::wstring term = i == 29000 ? L"0.5" : std::to_wstring(i);
    expression += op + term;
    statement += op + term;
  }
  FakeHost host;
  ExpressionPreprocessor p(host);
  ASSERT_TRUE(p.Parse(expression, true, true));
  EXPECT_EQ(Tokens(p.statementText()), statement);
  EXPECT_EQ(p.root()->valueType, 1);
  int binaries = 0;
  const MapAlgebraTerm* t = p.root();
  // Steps down the right-hand children in a loop, where a recursive walk would go 30,000 calls
  // deep. Node k has term k on its left, so node 29000 is the last one that contains the 0.5, and
  // nodes after it are integer.
  for (; t->kind == MapAlgebraTerm::kBinary; t = t->children[1].get()) {
    ASSERT_EQ(t->children.size(), 2u);
    EXPECT_EQ(t->name, binaries % 2 ? L"-" : L"+");
    // Floating point while the 0.5 is on either side, integer after it.
    EXPECT_EQ(t->valueType, binaries <= 29000 ? 1 : 0) << binaries;
    ++binaries;
  }
  // 30,000 terms are joined by 29,999 operators, and the walk ends on the last term alone.
  EXPECT_EQ(binaries, 29999);
  EXPECT_EQ(Tokens(t->text), L"29999");

  // An operator right after another is read as the rescan of the right
  // side reads it: a sign of the next term.
  Parsed r = ParseWith(host, L"a + -b + c");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.statement, L"[1] + - [2] + [3]");
}

TEST(ExpressionPreprocessor, NestingHasALimitBelowTheEngines) {
  // At the limit, with a signed number innermost, the engine still takes
  // the statement.
  FakeHost host;
  ExpressionPreprocessor p(host);
  std::wstring minus;
  // Builds as many signs as the limit allows. The -0 appended below brings one more minus, which
  // belongs to the number and does not count as a level.
  for (int32_t i = 0; i < kMaxTermNesting; ++i) minus += L"-";
  ASSERT_TRUE(p.Parse(minus + L"-0 == a", true, true));
  std::wstring statement;
  ASSERT_EQ(p.SubstituteInputPaths({L"a.tif"}, &statement), S_OK);
  // The parser takes whole statements, so an output name and an equals sign are put in front. The
  // callback answers true to whatever it is asked, leaving the nesting as the thing under test.
  EXPECT_NO_THROW(quor::mapalgebra::ParseStatements(L"[o] = " + statement, [](std::wstring_view) { return true; }));
}

TEST(ExpressionPreprocessor, NestingHasALimit) {
  auto repeated = [](const std::wstring& piece, int n) {
    std::wstring s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  };
  // Three ways to nest: parentheses, calls and signs. A sign needs no closing text, so its second
  // string is empty.
  const std::pair<std::wstring, std::wstring> kinds[] = {
      {L"(", L")"}, {L"ABS(", L")"}, {L"-", L""},
  };
  for (const auto& [open, close] : kinds) {
    FakeHost host;
    const int32_t n = kMaxTermNesting;
    EXPECT_TRUE(ParseWith(host, repeated(open, n) + L"a" + repeated(close, n)).ok) << quor::ToUtf8Lossy(open);
    Parsed r = ParseWith(host, repeated(open, n + 1) + L"a" + repeated(close, n + 1));
    EXPECT_FALSE(r.ok) << quor::ToUtf8Lossy(open);
    EXPECT_EQ(r.error.code, kMsgSyntaxErrorAt) << quor::ToUtf8Lossy(open);
    // The first n openers fit, so the error lies at the start of the next one, n times the
    // opener's length. For "ABS(" that is 4 * n.
    EXPECT_EQ(r.error.first, static_cast<int32_t>(n * open.size())) << quor::ToUtf8Lossy(open);
    // Far past the limit the parse must still return with a failure, and not use up the stack by
    // recursing 50,000 levels.
    EXPECT_FALSE(ParseWith(host, repeated(open, 50000) + L"a" + repeated(close, 50000)).ok);
  }
}

TEST(ExpressionPreprocessor, OperatorScanFindsLevelsAndPositions) {
  FakeHost host;
  ExpressionPreprocessor p(host);
  p.Parse(L"a", false, false);  // only to set the text the scan reads
  struct Case {
    const wchar_t* text;
    std::vector<std::pair<std::wstring, int32_t>> found;  // operator, level
  };
  // Text in parentheses or quotes is skipped, and word operators need a word boundary, so "andy"
  // holds no "and". A word operator with nothing after it, as in "a AND", is not recorded. Lower
  // levels bind more loosely: 6 for comparisons against 10 for +.
  const Case cases[] = {
      // "><" is ">" and the scan goes on at the "<".
      {L"a >< b", {{L">", 6}, {L"<", 6}}},
      {L"a <= b == c ^= d", {{L"<=", 6}, {L"==", 6}, {L"^=", 6}}},
      {L"a = b", {}},
      {L"a ^ b", {}},
      {L"a << b >> c", {{L"<<", 7}, {L">>", 7}}},
      {L"a !! b ! c", {{L"!!", 4}, {L"!", 2}}},
      {L"(a + b) \"c + d\"", {}},
      {L"a eq b diff c", {{L"eq", 6}, {L"diff", 8}}},
      {L"a mod b div c", {{L"mod", 11}, {L"div", 11}}},
      {L"andy + 1", {{L"+", 10}}},
      {L"a AND", {}},
  };
  for (const Case& c : cases) {
    ExpressionPreprocessor q(host);
    // Called to give q its text. The result is ignored because the scan is also tried on texts
    // that need not parse.
    q.Parse(c.text, false, false);
    std::vector<OperatorRecord> records;
    // Both ends of the scanned range are inclusive, hence the length minus one.
    ASSERT_TRUE(SUCCEEDED(q.SplitBinaryOperators(0, static_cast<int32_t>(wcslen(c.text)) - 1, records))) << c.text;
    ASSERT_EQ(records.size(), c.found.size()) << c.text;
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].text, c.found[i].first) << c.text;
      EXPECT_EQ(records[i].level, c.found[i].second) << c.text;
    }
  }
}

TEST(ExpressionPreprocessor, ContinuationLinesKeepTheLength) {
  // Each removed character is replaced by a blank, so error positions still fit the text the user
  // typed. In "a +~\nb" the tilde and the line feed become two blanks and the length stays 6. A
  // tilde after a blank is kept, and only the line end behind it changes.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"a +~\nb", L"a +  b"},
      {L"a ~\nb", L"a ~ b"},
      {L"~a", L" a"},
      {L"a\r\nb", L"a  b"},
      {L"a~  \r\nb", L"a     b"},
      {L"a\t~b", L"a\t~b"},
  };
  for (const auto& [in, out] : cases) {
    std::wstring t = in;
    ExpressionPreprocessor::JoinContinuationLines(t);
    EXPECT_EQ(t, out) << in;
  }
}

TEST(ExpressionPreprocessor, ScansNumbers) {
  // A null result means the text is refused. Leading blanks and a plus are dropped, a minus is
  // kept, and scanning stops at the first character that does not fit, so 7abc gives 7. An
  // exponent without digits refuses the whole text: 1e does not give 1.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"  +12", L"12"}, {L"-3.5", L"-3.5"}, {L".5", L".5"}, {L"5.", L"5."}, {L"1e-3x", L"1e-3"},
      {L"7abc", L"7"},   {L"1e", nullptr},   {L".", nullptr}, {L"abc", nullptr}, {L"-", nullptr},
  };
  for (const auto& [in, out] : cases) {
    std::wstring n;
    bool ok = ExpressionPreprocessor::ScanNumber(in, &n);
    EXPECT_EQ(ok, out != nullptr) << in;
    // The number is compared only where one is expected, because comparing a string with a null
    // pointer is undefined.
    if (out) {
      EXPECT_EQ(n, out) << in;
    }
  }
}

TEST(ExpressionPreprocessor, ResolvesNamesWithTheirInputKinds) {
  FakeHost host;
  ExpressionPreprocessor p(host);
  // Inputs are listed in order of appearance, and the numbers 10 and 5 are not among them. pts is
  // named twice and gets a different kind each time, as the kind follows from the argument it
  // fills.
  ASSERT_TRUE(p.Parse(L"SelectPoint(a, 10, pts) + PointDist(pts, 5) + a", true, true));
  ASSERT_EQ(p.inputs().size(), 4u);
  EXPECT_EQ(p.inputs()[0].kind, kInputRaster);
  EXPECT_EQ(p.inputs()[1].kind, kInputSelectPoints);
  EXPECT_EQ(p.inputs()[2].kind, kInputPoints);
  EXPECT_EQ(p.inputs()[3].kind, kInputRaster);
  // The same dataset named twice is two inputs.
  EXPECT_EQ(p.inputs()[0].name, L"a");
  EXPECT_EQ(p.inputs()[3].name, L"a");
}

TEST(ExpressionPreprocessor, ValueTypesWaitForTheUpdateFlag) {
  FakeHost host;
  ExpressionPreprocessor p(host);
  ASSERT_TRUE(p.Parse(L"c", true, false));
  // Without the update flag the type stays at -1, for a plain name as well as for a call. The flag
  // counts per parse, so the last parse on the same object does work it out.
  EXPECT_EQ(p.root()->valueType, -1);
  ASSERT_TRUE(p.Parse(L"ABS(c)", true, false));
  EXPECT_EQ(p.root()->valueType, -1);
  ASSERT_TRUE(p.Parse(L"ABS(c)", true, true));
  EXPECT_EQ(p.root()->valueType, 1);
}

TEST(ExpressionPreprocessor, SpecialFunctionChecks) {
  // Only the value type is compared in this test, so the statement column is left empty. For
  // ClassProb the third argument decides: 0.5 makes the result floating, while 2 or a skipped #
  // leaves it integer.
  const StatementCase cases[] = {
      // The type word counts whatever blank follows the comma.
      {L"AsciiGrid(plain.dat, INT)", L"", 0},
      {L"AsciiGrid(plain.dat,INT)", L"", 0},
      {L"AsciiGrid(plain.dat, FLOAT)", L"", 1},
      {L"ClassProb(a, plain.dat, 0.5)", L"", 1},
      {L"ClassProb(a, plain.dat, 2)", L"", 0},
      {L"ClassProb(a, plain.dat, #)", L"", 0},
      {L"Lookup(a, F_INT)", L"", 0},
      {L"Lookup(a, F_DBL)", L"", 1},
  };
  for (const StatementCase& c : cases) {
    FakeHost host;
    Parsed r = ParseWith(host, c.expression);
    EXPECT_TRUE(r.ok) << std::wstring(c.expression);
    EXPECT_EQ(r.valueType, c.valueType) << std::wstring(c.expression);
  }
  // A missing field is reported but does not fail the call.
  FakeHost host;
  ExpressionPreprocessor p(host);
  // Parse returns true although a message was added, so success alone does not tell a caller that
  // there is nothing to report.
  EXPECT_TRUE(p.Parse(L"Lookup(a, NOPE)", true, true));
  ASSERT_EQ(p.messages().size(), 1u);
  EXPECT_EQ(p.messages()[0].code, kMsgMissingField);
  EXPECT_EQ(p.messages()[0].name, L"NOPE");
  EXPECT_EQ(p.messages()[0].table, L"a");
}

TEST(ExpressionPreprocessor, DescribesTheOutput) {
  struct Case {
    const wchar_t* expression;
    bool update;
    bool integer, band, tables;
    std::vector<std::wstring> fields;
  };
  // Only integer results have table fields, and COMBINE has neither those nor a band. RegionGroup
  // lists LINK unless NOLINK is given, but the word counts only with the update flag: without it,
  // the same NOLINK expression still lists the field.
  const Case cases[] = {
      {L"a + 1", true, true, true, true, {}},
      {L"a + 1.5", true, false, true, false, {}},
      {L"COMBINE(a, b)", true, true, false, false, {}},
      {L"CostPath(a, b, a)", true, true, true, true, {L"PathCost", L"StartRow", L"StartCol"}},
      {L"RegionGroup(a, FOUR, WITHIN, ADD, #, NOLINK)", true, true, true, true, {}},
      {L"RegionGroup(a, FOUR, WITHIN, ADD, #, LINK)", true, true, true, true, {L"LINK"}},
      {L"RegionGroup(a, FOUR, WITHIN, ADD, #, NOLINK)", false, true, true, true, {L"LINK"}},
      {L"RegionGroup(a)", true, true, true, true, {L"LINK"}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    ExpressionPreprocessor p(host);
    ASSERT_TRUE(p.Parse(c.expression, false, c.update)) << c.expression;
    OutputDescription d = p.DescribeOutput();
    EXPECT_EQ(d.integer, c.integer) << c.expression;
    EXPECT_EQ(d.hasBand, c.band) << c.expression;
    EXPECT_EQ(d.tableFields, c.tables) << c.expression;
    std::vector<std::wstring> names;
    // Only the names of the extra fields are gathered, so their other properties are not tested
    // here.
    for (const OutputExtraField& f : d.extraFields) names.push_back(f.name);
    EXPECT_EQ(names, c.fields) << c.expression;
  }
}

TEST(ExpressionPreprocessor, PathsAreQuotedAndCannotBeTakenForPlaceholders) {
  FakeHost host;
  ExpressionPreprocessor p(host);
  // The quotes hold the blank and the plus together as one name. They are not part of the name
  // that is stored for the input.
  ASSERT_TRUE(p.Parse(L"\"my file+x.tif\" * a", true, true));
  ASSERT_EQ(p.inputs().size(), 2u);
  EXPECT_EQ(p.inputs()[0].name, L"my file+x.tif");
  std::wstring statement;
  // The first path holds the second placeholder's text and a quote.
  ASSERT_EQ(p.SubstituteInputPaths({L"/d/my \"file\"+[2].tif", L"/d/a.tif"}, &statement), S_OK);
  // The [2] inside the first path must survive, so text already put in is not searched again for
  // placeholders. Quotes within a path are doubled, which keeps them from ending the quoted text
  // early.
  EXPECT_EQ(Tokens(statement), L"\"/d/my \"\"file\"\"+[2].tif\" * \"/d/a.tif\"");
  // One path for two inputs is refused, so no placeholder is left without its path.
  EXPECT_EQ(p.SubstituteInputPaths({L"/d/a.tif"}, &statement), E_FAIL);
  EXPECT_EQ(QuoteStatementPath(L"a\"b"), L"\"a\"\"b\"");
}

}  // namespace
