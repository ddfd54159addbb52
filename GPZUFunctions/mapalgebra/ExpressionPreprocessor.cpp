/*
 * Parses a map algebra expression into a tree of terms and, in the same walk, writes the statement
 * to run. Parse resets the state, joins the lines and starts ParseTerm, which splits a term at its
 * operators or hands it to the group, function, number or operand step; these call ParseTerm again
 * for their parts. Terms are inclusive positions in the shared text_, which must not change once
 * the first term is made. Resolved inputs become numbered placeholders that SubstituteInputPaths
 * later replaces with paths. DescribeOutput reads the finished root, so it needs a Parse first.
 * Failures are collected in messages_.
 */
#include "GPZUFunctions/mapalgebra/ExpressionPreprocessor.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

namespace {

bool IsBlankChar(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Characters that may not end a term.
constexpr std::wstring_view kOperatorChars = L"+-*/&!|<>^=:{[($#%~`@?,";
// Closing brackets and quotes are not in the set, so "[dem]" and "f(a)" may end a term. '#' is in
// it, which is why IsOperandRole keeps a bare "#" from being parsed.
bool IsOperatorChar(wchar_t c) { return kOperatorChars.find(c) != std::wstring_view::npos; }

wchar_t Upper(wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); }

// Works character by character, so the result has the length of the input.
std::wstring ToUpper(std::wstring_view s) {
  std::wstring u(s);
  for (wchar_t& c : u) c = Upper(c);
  return u;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// An empty piece is found in any text, as with find.
bool ContainsNoCase(std::wstring_view text, std::wstring_view piece) {
  return ToUpper(text).find(ToUpper(piece)) != std::wstring::npos;
}

// Case counts here, unlike in ContainsNoCase: role words such as "grid" are looked for exactly as
// written.
bool Contains(std::wstring_view text, std::wstring_view piece) { return text.find(piece) != std::wstring_view::npos; }

std::wstring Trimmed(std::wstring_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlankChar(s[b])) ++b;
  while (e > b && IsBlankChar(s[e - 1])) --e;
  return std::wstring(s.substr(b, e - b));
}

std::wstring TrimmedLeft(std::wstring_view s) {
  size_t b = 0;
  while (b < s.size() && IsBlankChar(s[b])) ++b;
  return std::wstring(s.substr(b));
}

struct SystemVariable {
  const wchar_t* name;
  // Same scale as a term's valueType: 1 is floating point, 0 is integer.
  int32_t valueType;
};

const SystemVariable SystemVariableTable[] = {
    {L"$$COLMAP", 0}, {L"$$ROWMAP", 0}, {L"$$NCOLS", 0}, {L"$$NROWS", 0},
    {L"$$CELLSIZE", 1}, {L"$$WX0", 1}, {L"$$WY0", 1}, {L"$$WX1", 1},
    {L"$$WY1", 1}, {L"$$XMAP", 1}, {L"$$YMAP", 1},
};

// Tested before the host is asked for an input, on the text with its delimiters. A raster called E
// is therefore reached as [E] or "E", while a bare E is the constant.
const wchar_t* const kNamedConstants[] = {L"PI", L"E", L"DEG", L"GAMMA", L"PHI"};

// The first number picks the case in RunSpecialCheck; the second is the zero-based argument that
// case reads, or -1 where it reads none. Con's code has no case there: RewriteFunctionCall types
// it by name.
const SpecialFunction SpecialFunctionTable[] = {
    {L"PointStats", 7, 3},     {L"LineStats", 7, 3},      {L"ShapeGrid", 5, 1},     {L"LineDist", 5, 1},
    {L"PointDist", 5, 1},      {L"Lookup", 5, 1},         {L"PICK", 4, -1},         {L"POPULARITY", 4, -1},
    {L"SETNULL", 2, -1},       {L"SnapPour", 2, -1},      {L"ZonalMajority", 2, -1}, {L"ZonalMax", 2, -1},
    {L"ZonalMedian", 2, -1},   {L"ZonalMin", 2, -1},      {L"ZonalMinority", 2, -1}, {L"ZonalRange", 2, -1},
    {L"Majority", 3, -1},      {L"Max", 3, -1},           {L"Median", 3, -1},       {L"Min", 3, -1},
    {L"Minority", 3, -1},      {L"Range", 3, -1},         {L"AsciiGrid", 6, 1},     {L"DemGrid", 6, 1},
    {L"Aggregate", 10, 2},     {L"RegionGroup", 9, 5},    {L"ClassProb", 11, 2},    {L"Con", 8, -1},
};

// Operators recognised anywhere (symbols) and as words between blanks.
struct KeywordOperator {
  const wchar_t* text;
  // A lower level binds more loosely, and the term is split there first: OR at 2 splits before EQ
  // at 6.
  int32_t level;
  // With -1 the result is floating point if either side is; with 0 it is integer whatever the
  // sides are.
  int32_t inherit;
};
const KeywordOperator kTwoLetterKeywords[] = {
    {L"EQ", 6, 0}, {L"NE", 6, 0}, {L"GE", 6, 0}, {L"GT", 6, 0}, {L"LE", 6, 0},
    {L"LT", 6, 0}, {L"IN", 6, -1}, {L"OR", 2, 0},
};
const KeywordOperator kThreeLetterKeywords[] = {
    {L"AND", 3, 0}, {L"COR", 8, 0}, {L"DIV", 11, -1}, {L"MOD", 11, 0}, {L"XOR", 2, 0},
};
const KeywordOperator kFourLetterKeywords[] = {
    {L"CAND", 9, 0}, {L"CXOR", 8, 0}, {L"DIFF", 8, -1}, {L"OVER", 8, 0},
};

}  // namespace

// Both positions are inclusive: 2 and 4 take three characters. A range that is reversed or starts
// outside the text gives an empty term, yet first and last keep what was passed; BuildOperatorNode
// uses -1, -1 to make a node that copies no text.
MapAlgebraTerm::MapAlgebraTerm(const std::wstring& expression, int32_t first_, int32_t last_)
    : first(first_), last(last_) {
  if (first_ >= 0 && last_ >= first_ && static_cast<size_t>(first_) < expression.size())
    text = expression.substr(static_cast<size_t>(first_), static_cast<size_t>(last_ - first_ + 1));
  kind = text.empty() ? kEmpty : kOperand;
}

// Takes the tree apart in a loop. A sum of many operands is a chain with one node per operator,
// and the default destruction would recurse once for each of them.
MapAlgebraTerm::~MapAlgebraTerm() {
  std::vector<std::unique_ptr<MapAlgebraTerm>> pending;
  for (auto& c : children)
    if (c) pending.push_back(std::move(c));
  while (!pending.empty()) {
    std::unique_ptr<MapAlgebraTerm> t = std::move(pending.back());
    pending.pop_back();
    // The children are moved out before t dies at the end of the pass, so its own destructor finds
    // none left and does not descend.
    for (auto& c : t->children)
      if (c) pending.push_back(std::move(c));
  }
}

// Counts one level of nesting while it lives; ok() is false past the limit.
class TermNesting {
 public:
  // The level is counted even when it goes past the limit, because the destructor takes it off in
  // either case; that keeps depth_ balanced on early returns.
  explicit TermNesting(ExpressionPreprocessor& p) : p_(p) { ++p_.depth_; }
  ~TermNesting() { --p_.depth_; }
  // The limit itself is still allowed. Callers must test this before they parse deeper.
  bool ok() const { return p_.depth_ <= kMaxTermNesting; }

 private:
  ExpressionPreprocessor& p_;
};

// A quote inside the path is doubled: a"b becomes "a""b".
std::wstring QuoteStatementPath(std::wstring_view path) {
  std::wstring q = L"\"";
  for (wchar_t c : path) {
    if (c == L'"') q += L'"';
    q += c;
  }
  q += L'"';
  return q;
}

// ---------------------------------------------------------------- entry

void ExpressionPreprocessor::Reset() {
  depth_ = 0;
  inputs_.clear();
  // Each offset belongs to the placeholder of the input with the same index, so both lists are
  // cleared together.
  placeholderOffsets_.clear();
  statement_.clear();
  root_.reset();
  messages_.clear();
}

// With writeStatement false the tree and the inputs are still built, but no text or offsets are.
// With update true, value types are taken from the host and from the functions' arguments;
// DescribeOutput relies on them.
bool ExpressionPreprocessor::Parse(const std::wstring& expression, bool writeStatement, bool update) {
  Reset();
  write_ = writeStatement;
  update_ = update;
  text_ = expression;
  // Must come before the root is made, since each term copies its piece of text_.
  JoinContinuationLines(text_);
  // An empty expression gives a last position of -1, which ParseTerm reports as a syntax error at
  // 0.
  root_ = std::make_unique<MapAlgebraTerm>(text_, 0, static_cast<int32_t>(text_.size()) - 1);
  return SUCCEEDED(ParseTerm(*root_, kInputRaster));
}

// Characters are overwritten by blanks one for one and never removed, so a position in the joined
// text is the same position in the caller's expression. A CR LF pair becomes two blanks.
void ExpressionPreprocessor::JoinContinuationLines(std::wstring& text) {
  const size_t n = text.size();
  size_t pos = 0;
  auto isLineEnd = [](wchar_t c) { return c == L'\r' || c == L'\n'; };
  while (pos < n) {
    if (text[pos] == L'~') {
      text[pos++] = L' ';
      while (pos < n && (text[pos] == L' ' || text[pos] == L'\t')) ++pos;
      if (pos < n && isLineEnd(text[pos])) text[pos++] = L' ';
      // any other character: the scan goes on at it
    } else {
      while (pos < n && (text[pos] == L' ' || text[pos] == L'\t')) ++pos;
      if (pos >= n) break;
      if (isLineEnd(text[pos]))
        text[pos++] = L' ';
      else
        ++pos;
    }
  }
}

void ExpressionPreprocessor::AppendToken(const std::wstring& token) {
  if (!write_) return;
  // The blank in front keeps neighbouring tokens apart, so a word operator cannot run into a name.
  statement_ += L' ';
  statement_ += token;
}

// Two blanks go in front of the mark, so no offset is ever 0. For "a + b" with two inputs the
// statement becomes "  [1]  +  [2] ", with offsets 2 and 10.
void ExpressionPreprocessor::AppendPlaceholder(size_t number) {
  if (!write_) return;
  statement_ += L"  ";
  placeholderOffsets_.push_back(statement_.size());
  statement_ += L"[" + std::to_wstring(number) + L"] ";
}

// Cuts at the recorded offsets and does not search for the marks, because a quoted file name in
// the statement may itself hold text like [1]. The result is built aside, so a failure leaves the
// caller's statement unchanged.
HRESULT ExpressionPreprocessor::SubstituteInputPaths(const std::vector<std::wstring>& paths,
                                                     std::wstring* statement) const {
  if (!statement) return E_POINTER;
  // Needs exactly one path per placeholder, in order of appearance. After a parse that wrote no
  // statement there are no offsets, so only an empty list fits.
  if (paths.size() != placeholderOffsets_.size()) return E_FAIL;
  std::wstring out;
  size_t from = 0;
  for (size_t k = 0; k < paths.size(); ++k) {
    const std::wstring mark = L"[" + std::to_wstring(k + 1) + L"]";
    const size_t at = placeholderOffsets_[k];
    // Checks that the offsets rise and that the expected mark really stands there, before anything
    // is cut.
    if (at == 0 || at < from || statement_.compare(at, mark.size(), mark) != 0) return E_FAIL;
    out += statement_.substr(from, at - from);
    out += QuoteStatementPath(paths[k]);
    from = at + mark.size();
  }
  // What follows the last mark; with no placeholders this is the whole statement.
  out += statement_.substr(from);
  *statement = std::move(out);
  return S_OK;
}

// ---------------------------------------------------------------- errors

HRESULT ExpressionPreprocessor::ReportSyntaxErrorAt(int32_t position) {
  const int32_t len = static_cast<int32_t>(text_.size());
  // Quotes up to five characters from the position. In a text of ten characters, position 7 quotes
  // three, and position 9 quotes one, which selects the message for the end of the text. Position
  // 10 quotes none and uses the general message.
  int32_t n = std::min<int32_t>(5, len - position);
  if (n < 0) n = 0;
  ExpressionMessage m;
  m.first = position;
  m.code = n == 1 ? kMsgSyntaxErrorAtEnd : kMsgSyntaxErrorAt;
  if (n > 0) m.near = text_.substr(static_cast<size_t>(position), static_cast<size_t>(n));
  messages_.push_back(std::move(m));
  // Returning the failure lets callers report and leave in one statement.
  return E_FAIL;
}

HRESULT ExpressionPreprocessor::ReportSyntaxErrorBetween(int32_t first, int32_t last) {
  // A reversed range shrinks to its first position and is then reported as a single place.
  if (last < first) last = first;
  if (first == last) return ReportSyntaxErrorAt(first);
  ExpressionMessage m;
  m.code = kMsgSyntaxErrorBetween;
  m.first = first;
  m.last = last;
  const int32_t len = static_cast<int32_t>(text_.size());
  // The range may reach past the text, so the quoted part is clipped to its last character.
  if (first >= 0 && first < len)
    m.near = text_.substr(static_cast<size_t>(first), static_cast<size_t>(std::min(last, len - 1) - first + 1));
  messages_.push_back(std::move(m));
  return E_FAIL;
}

// A negative last means that no range is known, only a position.
HRESULT ExpressionPreprocessor::ReportSyntaxError(int32_t first, int32_t last) {
  return last < 0 ? ReportSyntaxErrorAt(first) : ReportSyntaxErrorBetween(first, last);
}

HRESULT ExpressionPreprocessor::ReportUnknownFunction(const std::wstring& name) {
  ExpressionMessage m;
  m.code = kMsgUnknownFunction;
  m.name = name;
  messages_.push_back(std::move(m));
  return E_FAIL;
}

// ---------------------------------------------------------------- small scans

int32_t ExpressionPreprocessor::FindClosingChar(const std::wstring& text, wchar_t ch, int32_t position,
                                                std::wstring* between) {
  if (between) between->clear();
  // A position of -1 is allowed and searches from the first character.
  if (position < -1) return -1;
  // Starts after the given position, so that a quote does not find itself when the opening and
  // closing characters are the same.
  size_t at = text.find(ch, static_cast<size_t>(position + 1));
  if (at == std::wstring::npos) return -1;
  if (between) *between = text.substr(static_cast<size_t>(position + 1), at - static_cast<size_t>(position + 1));
  return static_cast<int32_t>(at);
}

// The position must be that of an opening parenthesis, which is counted as depth 1 from the start.
// In "f(a(b)c)", position 1 gives 7. The result is -1 when it is never closed.
int32_t ExpressionPreprocessor::FindMatchingParen(const std::wstring& text, int32_t position) {
  int32_t depth = 1;
  for (size_t i = static_cast<size_t>(position) + 1; i < text.size(); ++i) {
    if (text[i] == L'(') {
      ++depth;
    } else if (text[i] == L')') {
      if (--depth == 0) return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// Skips parenthesised parts as a whole: in "f(a,b),c" the comma at 3 lies inside the pair from 1
// to 5, so the result is 6. Both "no comma" (-1) and "unbalanced" (-9999) are negative, and
// NextArgument tests only for that.
int32_t ExpressionPreprocessor::FindTopLevelComma(const std::wstring& text, int32_t start) {
  size_t pos = static_cast<size_t>(std::max(start, 0));
  for (;;) {
    size_t c = text.find(L',', pos);
    if (c == std::wstring::npos) return -1;
    size_t p = text.find(L'(', pos);
    if (p != std::wstring::npos && p < c) {
      int32_t m = FindMatchingParen(text, static_cast<int32_t>(p));
      if (m < 2) return -9999;
      pos = static_cast<size_t>(m) + 1;
      continue;
    }
    return static_cast<int32_t>(c);
  }
}

bool ExpressionPreprocessor::ScanNumber(std::wstring_view text, std::wstring* number) {
  std::wstring out;
  size_t i = 0;
  while (i < text.size() && IsBlankChar(text[i])) ++i;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    // A minus is kept and a plus is dropped, so "+1.5e3" comes back as "1.5e3".
    if (text[i] == L'-') out += L'-';
    ++i;
  }
  size_t intDigits = 0, fracDigits = 0, expDigits = 0;
  bool point = false, exponent = false;
  while (i < text.size() && IsDigit(text[i])) out += text[i++], ++intDigits;
  if (i < text.size() && text[i] == L'.') {
    point = true;
    out += text[i++];
    while (i < text.size() && IsDigit(text[i])) out += text[i++], ++fracDigits;
  }
  if (i < text.size() && (text[i] == L'E' || text[i] == L'e')) {
    exponent = true;
    out += text[i++];
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) out += text[i++];
    while (i < text.size() && IsDigit(text[i])) out += text[i++], ++expDigits;
  }
  // An exponent needs digits of its own, so "1e" fails. A point needs a digit on at least one
  // side: ".5" and "5." pass, "." alone does not.
  bool ok = exponent ? expDigits > 0 : (point ? intDigits + fracDigits > 0 : intDigits > 0);
  // An exponent without digits before it, as in "e5", is no number.
  if (exponent && intDigits + fracDigits == 0) ok = false;
  // On failure the caller's text is cleared, so no half-read number remains in it.
  if (number) *number = ok ? out : std::wstring();
  return ok;
}

// Points into the static table, so the caller owns nothing; null means the function has no special
// typing.
const SpecialFunction* ExpressionPreprocessor::FindSpecialFunction(std::wstring_view name) {
  for (const SpecialFunction& row : SpecialFunctionTable)
    if (EqualsNoCase(row.name, name)) return &row;
  return nullptr;
}

bool ExpressionPreprocessor::IsNamedConstant(std::wstring_view name) {
  for (const wchar_t* c : kNamedConstants)
    if (EqualsNoCase(c, name)) return true;
  return false;
}

// Gives 1 when the name is usable and 0 when its delimiters do not fit. [dem] becomes dem and a
// bare dem stays as it is; [a]b fails, since the bracket closes before the end. One layer is
// removed, and the blanks around the name are trimmed in any case.
int32_t ExpressionPreprocessor::StripNameDelimiters(std::wstring& name) {
  name = Trimmed(name);
  if (name.empty()) return 1;
  wchar_t open = name[0], close;
  if (open == L'[')
    close = L']';
  else if (open == L'"' || open == L'\'')
    close = open;
  else
    return 1;
  int32_t at = FindClosingChar(name, close, 0, nullptr);
  if (at < 0 || static_cast<size_t>(at) != name.size() - 1) return 0;
  name = name.substr(1, name.size() - 2);
  return 1;
}

// ---------------------------------------------------------------- terms

HRESULT ExpressionPreprocessor::ParseTerm(MapAlgebraTerm& term, int32_t kind) {
  // Binary operators are looked for first; only a term without one at its top level can be a
  // group, a call, a unary operation or a single operand. The kind matters for operands alone:
  // groups, unary operators and operator sides parse their parts as raster input.
  const int32_t len = static_cast<int32_t>(text_.size());
  int32_t first = term.first;
  while (first < len && IsBlankChar(text_[static_cast<size_t>(first)])) ++first;
  int32_t last = std::min(term.last, len - 1);
  while (last >= term.first && last >= 0 && IsBlankChar(text_[static_cast<size_t>(last)])) --last;
  if (last < first) {
    term.kind = MapAlgebraTerm::kEmpty;
    return ReportSyntaxErrorAt(first);
  }
  // Refuses an unfinished term such as "a +" at once, at its last character. The operator scan
  // relies on this and never examines the last character.
  if (IsOperatorChar(text_[static_cast<size_t>(last)])) return ReportSyntaxErrorAt(last);

  std::vector<OperatorRecord> records;
  HRESULT hr = SplitBinaryOperators(first, last, records);
  if (FAILED(hr)) return hr;
  if (!records.empty()) return BuildOperatorNode(term, records);

  // A quoted name may hold parentheses: they are part of the name.
  // Looked for within the term only: a search to the text's end for every
  // operand of a long sum would take time by the square of its length.
  size_t paren = std::wstring::npos;
  if (text_[static_cast<size_t>(first)] != L'"')
    for (int32_t i = first; i < last && paren == std::wstring::npos; ++i)
      if (text_[static_cast<size_t>(i)] == L'(') paren = static_cast<size_t>(i);
  if (paren != std::wstring::npos && static_cast<int32_t>(paren) < last) {
    const int32_t p = static_cast<int32_t>(paren);
    // The parenthesis must close exactly at the term's end. "f(a) b" is refused here, since its
    // text after the call would belong to nothing.
    if (FindMatchingParen(text_, p) != last) return ReportSyntaxErrorAt(p);
    // Nothing before the parenthesis makes it a group; otherwise the text before it is a function
    // name.
    if (p == first) return ParseGroup(term, first, last);
    return RewriteFunctionCall(term, first);
  }

  const wchar_t c = text_[static_cast<size_t>(first)];
  // A term of one character has no second one and repeats the first, so the tests on c2 below also
  // look at count where that could mislead.
  const wchar_t c2 = last > first ? text_[static_cast<size_t>(first) + 1] : c;
  const int32_t count = last - first + 1;
  switch (c) {
    case L'"': {
      int32_t close = FindClosingChar(text_, L'"', first, nullptr);
      if (close < 0) return ReportSyntaxErrorAt(first);
      // The inner bounds serve for messages only: ParseOperand takes the name from term.text and
      // strips the quotes there.
      return ParseOperand(term, first + 1, close - 1, kind);
    }
    case L'$':
      // More than two characters are needed, so a bare "$$" is refused.
      if (count > 2 && c2 == L'$') return ParseSystemVariable(term, first, last);
      return ReportSyntaxErrorAt(first);
    case L'+':
    case L'-':
    case L'.':
      // A digit right after the sign or point makes a number: "-5" is one token, while "-x" and "-
      // 5" are a unary minus with its operand. A leading plus is accepted only on a number.
      if (count > 1 && IsDigit(c2)) return ParseNumber(term, first, last);
      if (c == L'-') return ParseUnaryOperator(term, L"-", first, last);
      // A name may start with a point, as a relative path does.
      if (c == L'.') return ParseOperand(term, first, last, kind);
      return ReportSyntaxErrorAt(first);
    case L'^': {
      term.kind = MapAlgebraTerm::kUnary;
      hr = ParseUnaryOperator(term, count > 1 && c2 == L'^' ? L"^^" : L"^", first, last);
      return SUCCEEDED(hr) ? S_OK : hr;
    }
    default:
      if (IsDigit(c)) return ParseNumber(term, first, last);
      return ParseOperand(term, first, last, kind);
  }
}

HRESULT ExpressionPreprocessor::ParseNumber(MapAlgebraTerm& term, int32_t first, int32_t last) {
  std::wstring number;
  if (!ScanNumber(term.text, &number)) return ReportSyntaxError(first, last);
  term.kind = MapAlgebraTerm::kOperand;
  size_t dot = number.find(L'.');
  term.valueType = (dot != std::wstring::npos && dot > 0) ? 1 : 0;
  // The scanned form is written, not the source text, so "+5" goes out as 5.
  AppendToken(number);
  return S_OK;
}

// The whole trimmed term must match a table name, in any case: "$$nrows" is accepted as an integer
// and written as typed.
HRESULT ExpressionPreprocessor::ParseSystemVariable(MapAlgebraTerm& term, int32_t first, int32_t /*last*/) {
  std::wstring name = Trimmed(term.text);
  for (const SystemVariable& v : SystemVariableTable) {
    if (EqualsNoCase(v.name, name)) {
      term.kind = MapAlgebraTerm::kOperand;
      term.valueType = v.valueType;
      AppendToken(name);
      return S_OK;
    }
  }
  return ReportSyntaxErrorAt(first);
}

HRESULT ExpressionPreprocessor::ParseGroup(MapAlgebraTerm& term, int32_t first, int32_t last) {
  TermNesting nesting(*this);
  if (!nesting.ok()) return ReportSyntaxErrorAt(first);
  // Tokens are written as the walk goes, so the bracket has to go out before the content is
  // parsed. After a failure the statement is left incomplete.
  AppendToken(L"(");
  auto child = std::make_unique<MapAlgebraTerm>(text_, first + 1, last - 1);
  MapAlgebraTerm& inner = *child;
  // The child is attached before it is parsed, so the tree owns it even if parsing fails. The
  // reference stays valid, because only the pointer moves and not the term.
  term.children.push_back(std::move(child));
  HRESULT hr = ParseTerm(inner, kInputRaster);
  if (FAILED(hr)) return hr;
  AppendToken(L")");
  // A group is what it holds: (x + 0.5) is floating point.
  term.valueType = inner.valueType;
  return S_OK;
}

HRESULT ExpressionPreprocessor::ParseUnaryOperator(MapAlgebraTerm& term, const wchar_t* op, int32_t first,
                                                   int32_t last) {
  TermNesting nesting(*this);
  if (!nesting.ok()) return ReportSyntaxErrorAt(first);
  term.kind = MapAlgebraTerm::kUnary;
  term.name = op;
  term.valueType = 0;
  AppendToken(op);
  const int32_t width = static_cast<int32_t>(std::wcslen(op));
  // The operand starts right after the operator, one or two characters on, and runs to the term's
  // end.
  auto child = std::make_unique<MapAlgebraTerm>(text_, first + width, last);
  MapAlgebraTerm& operand = *child;
  term.children.push_back(std::move(child));
  HRESULT hr = ParseTerm(operand, kInputRaster);
  // A negated floating-point value stays floating point; the logical and
  // bitwise negations give integers.
  if (SUCCEEDED(hr) && term.name == L"-") term.valueType = operand.valueType == 1 ? 1 : 0;
  return hr;
}

// ---------------------------------------------------------------- binary operators

HRESULT ExpressionPreprocessor::SplitBinaryOperators(int32_t first, int32_t last,
                                                     std::vector<OperatorRecord>& records) {
  // Collects the top-level operators of a term in text order, with level and position, and leaves
  // the choice among them to BuildOperatorNode. Terms shorter than two characters are done here,
  // with no record.
  if (last - first + 1 < 2) return S_OK;
  int32_t pos = first;
  while (pos <= last && IsBlankChar(text_[static_cast<size_t>(pos)])) ++pos;
  // Word operators count only after a blank, so the "or" inside "floor" is not taken for one.
  bool previousBlank = false;
  // Lets the minus case tell whether an operand stands between the last operator and the minus.
  int32_t previousEnd = first;  // end of the previous operator of this term
  auto at = [&](int32_t i) -> wchar_t {
    return (i >= 0 && static_cast<size_t>(i) < text_.size()) ? text_[static_cast<size_t>(i)] : L'\0';
  };
  auto add = [&](std::wstring op, int32_t level, int32_t inherit) {
    // The width is taken first, because op is moved from in the next statement.
    const int32_t width = static_cast<int32_t>(op.size());
    records.push_back({std::move(op), inherit, level, pos});
    pos += width;
    previousEnd = pos;
    previousBlank = false;
  };
  while (last - pos + 1 >= 2) {
    const wchar_t c = at(pos);
    // What stands in parentheses belongs to a deeper term and is stepped over whole; ParseTerm
    // scans it when it gets there.
    if (c == L'(') {
      int32_t m = FindMatchingParen(text_, pos);
      if (m < 0) return ReportSyntaxErrorAt(pos);
      pos = m + 1;
      previousBlank = false;
      continue;
    }
    // A quoted name may hold blanks and operator characters, so it is stepped over as well.
    if (c == L'"') {
      int32_t q = FindClosingChar(text_, L'"', pos, nullptr);
      if (q < 0) return ReportSyntaxErrorAt(pos);
      pos = q + 1;
      previousBlank = false;
      continue;
    }
    const wchar_t n1 = at(pos + 1);
    const bool blankBefore = pos > first && IsBlankChar(at(pos - 1));
    const bool blankAfter = IsBlankChar(n1);
    std::wstring written = text_.substr(static_cast<size_t>(pos), 2);
    switch (c) {
      case L'|':
        // The two-character form is tested before the single one, or "||" would be recorded as two
        // operators with nothing between them. The cases below follow the same order.
        if (n1 == L'|') { add(written, 4, 0); continue; }
        add(L"|", 2, 0);
        continue;
      case L'&':
        if (n1 == L'&') { add(written, 3, 0); continue; }
        add(L"&", 2, 0);
        continue;
      case L'!':
        if (n1 == L'!') { add(written, 4, 0); continue; }
        add(L"!", 2, 0);
        continue;
      case L'<':
        if (n1 == L'<') { add(written, 7, 0); continue; }
        if (n1 == L'=' || n1 == L'>') { add(written, 6, 0); continue; }
        add(L"<", 6, 0);
        continue;
      case L'>':
        if (n1 == L'>') { add(written, 7, 0); continue; }
        if (n1 == L'=') { add(written, 6, 0); continue; }
        add(L">", 6, 0);
        continue;
      case L'=':
        if (n1 == L'=') { add(written, 6, 0); continue; }
        // A single '=' is no operator here; the scan goes on with the next character.
        break;
      case L'^':
        if (n1 == L'=') { add(written, 6, 0); continue; }
        break;
      case L'+':
        // A plus needs blanks on both sides: "a + b" is a sum, while "a+b" stays one operand and
        // is looked up as a name.
        if (blankBefore && blankAfter) { add(L"+", 10, -1); continue; }
        break;
      case L'-':
        // In "a * - b" only a blank lies between the star and the minus, so the minus is not
        // recorded and later becomes the unary operator of the right side. In "a - b" the operand
        // a lies before it, so it is binary.
        if (blankBefore && blankAfter) {
          bool operandBefore = false;
          for (int32_t i = previousEnd; i < pos; ++i)
            if (!IsBlankChar(at(i))) operandBefore = true;
          if (operandBefore) { add(L"-", 10, -1); continue; }
        }
        break;
      case L'*':
      case L'/':
        // Without blanks around it a slash stays part of the operand, as in a path.
        if (blankBefore && blankAfter) { add(std::wstring(1, c), 11, -1); continue; }
        break;
      default:
        break;
    }
    if (previousBlank && std::iswalpha(static_cast<wint_t>(c))) {
      auto tryKeywords = [&](const auto& table, int32_t width) -> bool {
        // The word must end at a blank within the term. In "a AND b" the two-letter try sees D
        // after "AN" and fails; the three-letter try finds the blank and matches.
        if (pos + width > last || !IsBlankChar(at(pos + width))) return false;
        std::wstring word = ToUpper(text_.substr(static_cast<size_t>(pos), static_cast<size_t>(width)));
        for (const KeywordOperator& k : table) {
          if (word == k.text) {
            // The record keeps the spelling of the source, so its width fits the text;
            // BuildOperatorNode writes it in upper case.
            add(text_.substr(static_cast<size_t>(pos), static_cast<size_t>(width)), k.level, k.inherit);
            return true;
          }
        }
        return false;
      };
      if (tryKeywords(kTwoLetterKeywords, 2) || tryKeywords(kThreeLetterKeywords, 3) ||
          tryKeywords(kFourLetterKeywords, 4))
        continue;
    }
    previousBlank = IsBlankChar(c);
    ++pos;
  }
  return S_OK;
}

HRESULT ExpressionPreprocessor::BuildOperatorNode(MapAlgebraTerm& term, std::vector<OperatorRecord>& records) {
  if (records.empty()) return E_FAIL;
  // The strict comparison keeps the first of several operators with the lowest level. For "a + b *
  // c - d" the levels are 10, 11 and 10, so the plus is chosen.
  size_t chosen = 0;
  for (size_t i = 1; i < records.size(); ++i)
    if (records[i].level < records[chosen].level) chosen = i;
  const int32_t level = records[chosen].level;

  const int32_t len = static_cast<int32_t>(text_.size());
  // Without its trailing blanks the end can be used by ParseInList as the limit of the list.
  int32_t last = std::min(term.last, len - 1);
  while (last > term.first && IsBlankChar(text_[static_cast<size_t>(last)])) --last;

  // The term splits at its first loosest operator; the right side then
  // splits at the next one of that level, and so on. A run of them is
  // walked here in a loop with the one scan of the whole term, so that a
  // long sum takes neither a deep recursion nor a rescan per operator. Each
  // node of the run spans to the term's end; only the first keeps the text.
  std::vector<MapAlgebraTerm*> run;
  std::vector<OperatorRecord> ops;
  MapAlgebraTerm* node = &term;
  int32_t from = term.first;
  size_t next = chosen;
  HRESULT hr = S_OK;
  for (;;) {
    const OperatorRecord op = records[next];
    node->kind = MapAlgebraTerm::kBinary;
    node->name = op.text;
    node->valueType = op.inherit;
    run.push_back(node);
    ops.push_back(op);

    // The left side reaches from the previous split to this operator. Tighter operators within it,
    // such as the star in "b * c", are found when ParseTerm scans it again.
    auto left = std::make_unique<MapAlgebraTerm>(text_, from, op.position - 1);
    MapAlgebraTerm& l = *left;
    node->children.push_back(std::move(left));
    if (FAILED(hr = ParseTerm(l, kInputRaster))) return hr;
    AppendToken(ToUpper(op.text));

    // A list is no term, so it is read by its own method. It must close the term, which is why the
    // run ends here; the node takes the type of the tested value.
    if (ToUpper(op.text) == L"IN") {
      node->valueType = l.valueType;
      if (FAILED(hr = ParseInList(*node, op, last))) return hr;
      break;
    }
    const int32_t width = static_cast<int32_t>(op.text.size());
    from = op.position + width;
    // The next operator of the level; the rescan of the right side alone
    // would find the same one unless an operator stands right at its start
    // (the scan reads a blank before it differently), which is then left to
    // that rescan.
    int32_t start = from;
    while (start <= last && IsBlankChar(text_[static_cast<size_t>(start)])) ++start;
    // Records are in text order: only the one after this can stand at the
    // start, and the walk to the next of the level stops there.
    const bool atStart = next + 1 < records.size() && records[next + 1].position == start;
    // Records passed over here bind more tightly and fall into the next left side.
    size_t following = next + 1;
    while (following < records.size() && records[following].level != level) ++following;
    // The last operator of the level takes all that remains as an ordinary right-hand term, and so
    // does a right side that begins with an operator.
    if (atStart || following == records.size()) {
      auto right = std::make_unique<MapAlgebraTerm>(text_, from, term.last);
      MapAlgebraTerm& r = *right;
      node->children.push_back(std::move(right));
      if (FAILED(hr = ParseTerm(r, kInputRaster))) return hr;
      break;
    }
    // Made without text on purpose: copying the remaining text for each operator of a long sum
    // would grow with the square of its length. The positions are set by hand instead.
    auto right = std::make_unique<MapAlgebraTerm>(text_, -1, -1);
    right->first = from;
    right->last = term.last;
    MapAlgebraTerm* r = right.get();
    node->children.push_back(std::move(right));
    // The node is owned by its parent through a heap pointer, so this raw pointer stays valid
    // while the chain grows.
    node = r;
    next = following;
  }
  // Value types, from the innermost node of the run out.
  for (size_t k = run.size(); k-- > 0;) {
    MapAlgebraTerm& n = *run[k];
    // An IN node has a left child only, so reading a second one would go past the end; its type
    // was set above.
    if (ToUpper(ops[k].text) == L"IN") continue;
    const int32_t l = n.children[0]->valueType, r = n.children[1]->valueType;
    // So a + 1.5 is floating point, while a > 1.5 is an integer, as comparisons do not inherit.
    n.valueType = (ops[k].inherit == -1 && (l == 1 || r == 1)) ? 1 : 0;
  }
  return S_OK;
}

HRESULT ExpressionPreprocessor::ParseInList(MapAlgebraTerm& /*term*/, const OperatorRecord& op, int32_t last) {
  const int32_t after = op.position + static_cast<int32_t>(op.text.size());
  TermNesting nesting(*this);
  if (!nesting.ok()) return ReportSyntaxErrorAt(after);
  // The list must lie within the term; a brace further on belongs to other text.
  size_t brace = text_.find(L'{', static_cast<size_t>(after));
  // The search runs over the whole text, so a brace past the term's end must be refused here.
  if (brace == std::wstring::npos || static_cast<int32_t>(brace) > last) return ReportSyntaxError(after, last);
  const int32_t open = static_cast<int32_t>(brace);
  const int32_t close = FindClosingChar(text_, L'}', open, nullptr);
  if (close < 0 || close > last) return ReportSyntaxError(open, last);
  // Nothing but blanks may stand between the operator and its list.
  for (int32_t i = after; i < open; ++i)
    if (!IsBlankChar(text_[static_cast<size_t>(i)])) return ReportSyntaxError(after, open - 1);
  // Text after the list would otherwise be dropped from the statement unseen.
  for (int32_t i = close + 1; i <= last; ++i)
    if (!IsBlankChar(text_[static_cast<size_t>(i)])) return ReportSyntaxError(i, last);
  AppendToken(L"{");
  // Items run from one comma to the next; a list of one item has none.
  int32_t itemFirst = open + 1;
  for (;;) {
    int32_t comma = -1;
    // For "{1,2}" with the brace at 0, the comma at 2 gives the item 1 to 1; the next item starts
    // at 3 and, with no comma left, ends just before the closing brace.
    for (int32_t i = itemFirst + 1; i < close; ++i) {
      if (text_[static_cast<size_t>(i)] == L',') {
        comma = i;
        break;
      }
    }
    const int32_t itemLast = comma < 0 ? close - 1 : comma - 1;
    // Items are parsed for their tokens, inputs and errors and then dropped; they do not become
    // children of the operator node. An empty list gives an empty item, which ParseTerm reports as
    // an error.
    MapAlgebraTerm item(text_, itemFirst, itemLast);
    item.first = itemFirst;
    item.last = itemLast;
    HRESULT hr = ParseTerm(item, kInputRaster);
    if (FAILED(hr)) return hr;
    if (comma < 0) break;
    AppendToken(L",");
    itemFirst = comma + 1;
  }
  AppendToken(L"}");
  return S_OK;
}

// ---------------------------------------------------------------- operands

HRESULT ExpressionPreprocessor::ParseOperand(MapAlgebraTerm& term, int32_t first, int32_t last, int32_t kind) {
  // An operand is tried as a named constant, then as an input known to the host, then, for raster
  // input, as an existing file. The positions are used for messages only.
  std::wstring name = Trimmed(term.text);
  if (IsNamedConstant(name)) {
    term.kind = MapAlgebraTerm::kOperand;
    term.valueType = 1;
    AppendToken(name);
    return S_OK;
  }
  if (!StripNameDelimiters(name)) return ReportSyntaxError(first, last);
  int32_t valueType = -1;
  if (host_.ResolveInput(name, kind, update_, &valueType) == S_OK) {
    term.kind = MapAlgebraTerm::kOperand;
    // The host's value type is stored only in an updating parse; otherwise the term keeps the type
    // it had.
    if (update_) term.valueType = valueType;
    // The same name used twice is recorded twice, so each placeholder has its own input and path.
    // Numbers start at 1, as the count is taken after the entry was added.
    inputs_.push_back({name, kind});
    AppendPlaceholder(inputs_.size());
    return S_OK;
  }
  // Points, lines and polygons must be known to the host; the fallback to a file is for rasters
  // alone.
  if (kind != kInputRaster) return ReportSyntaxError(first, last);
  if (host_.FileExists(name)) {
    // Quoted, so that the name stays one operand whatever it holds.
    AppendToken(QuoteStatementPath(name));
    return S_OK;
  }
  ExpressionMessage m;
  m.code = kMsgInputNoExist;
  m.name = name;
  m.first = first;
  m.last = last;
  messages_.push_back(std::move(m));
  return E_FAIL;
}

// ---------------------------------------------------------------- function calls

namespace {

// Tells whether an argument is parsed as a term or copied as written, judged by the role's words
// in the usage text. The order counts: "out_" is tested before "grid", or an output such as
// out_grid would be taken for an input.
bool IsOperandRole(const std::wstring& name, const std::wstring& role, const std::wstring& text) {
  if (Trimmed(text) == L"#") return false;
  if (Contains(role, L"out_")) return false;
  if (Contains(role, L"grid") || Contains(role, L"vector") || Contains(role, L"condition")) return true;
  // For POW the function name decides, whatever its roles are called.
  if (EqualsNoCase(Trimmed(name), L"POW")) return true;
  // SELECT keeps its expression as plain text, while other functions have theirs parsed.
  if (Contains(role, L"expression") && !EqualsNoCase(Trimmed(name), L"SELECT")) return true;
  return Contains(role, L"stack");
}

// "point" is tested before "poly", and a role that matches nothing is taken as points.
int32_t FeatureKindForRole(const std::wstring& name, const std::wstring& role) {
  if (ContainsNoCase(role, L"point")) return EqualsNoCase(name, L"SelectPoint") ? kInputSelectPoints : kInputPoints;
  if (ContainsNoCase(role, L"poly"))
    return EqualsNoCase(name, L"SelectPolygon") ? kInputSelectPolygons : kInputPolygons;
  if (ContainsNoCase(role, L"barrier") || ContainsNoCase(role, L"link")) return kInputLines;
  return kInputPoints;
}

std::wstring FirstRole(const std::wstring& roles) {
  size_t comma = roles.find(L',');
  return comma == std::wstring::npos ? roles : roles.substr(0, comma);
}

}  // namespace

HRESULT ExpressionPreprocessor::LookupFunctionSignature(std::wstring& name, std::wstring* roles,
                                                        int32_t* valueType) {
  // Reads the usage text of the function: a one-letter result type in parentheses, then the call
  // with its roles. "(F) f(grid, z)" gives type 1 and the roles "grid, z". A usage without a
  // second pair of parentheses still succeeds, with no roles.
  roles->clear();
  name = Trimmed(name);
  std::wstring usage;
  if (FAILED(host_.FunctionUsage(name, &usage))) return ReportUnknownFunction(name);
  size_t open = usage.find(L'(');
  size_t close = usage.find(L')');
  // Exactly one character must stand in the first parentheses, which makes the index in the switch
  // valid.
  if (open == std::wstring::npos || close == std::wstring::npos || close != open + 2)
    return ReportUnknownFunction(name);
  switch (usage[open + 1]) {
    // The value -1 leaves the type open; RewriteFunctionCall settles it from the arguments in an
    // updating parse.
    case L'*': *valueType = -1; break;
    case L'F': *valueType = 1; break;
    case L'I': *valueType = 0; break;
    case L'K': *valueType = -1; break;
    default: return ReportUnknownFunction(name);
  }
  std::wstring rest = TrimmedLeft(usage.substr(close + 1));
  size_t p = rest.find(L'(');
  if (p != std::wstring::npos) {
    int32_t m = FindMatchingParen(rest, static_cast<int32_t>(p));
    if (m > 0) *roles = rest.substr(p + 1, static_cast<size_t>(m) - p - 1);
  }
  return S_OK;
}

HRESULT ExpressionPreprocessor::NextArgument(const std::wstring& name, std::wstring& args, std::wstring& roles,
                                             std::wstring* passThrough, std::wstring* argument,
                                             int32_t* endOffset, int32_t* kind) {
  // Eats args and roles from the front up to the next argument that must be parsed. It returns 0
  // with that argument, 1 when none is left and the remaining text is to be copied, and E_FAIL
  // when there are more arguments than roles.
  if (!kind) return E_POINTER;
  *kind = kInputRaster;
  passThrough->clear();
  argument->clear();
  // Kept for the case that nothing more needs parsing: the whole rest is then handed back in one
  // piece, along with what this call has already walked over.
  const std::wstring atEntry = args;
  // Functions with open lists, and those that take a neighborhood, may have more arguments than
  // roles.
  const bool extraAllowed = Contains(roles, L"...") || ContainsNoCase(name, L"FOCAL") ||
                            ContainsNoCase(name, L"BLOCK") ||
                            ContainsNoCase(roles.substr(roles.rfind(L',') == std::wstring::npos
                                                            ? 0
                                                            : roles.rfind(L',') + 1),
                                           L"neighborhood");
  const bool selectPoint = EqualsNoCase(Trimmed(name), L"SelectPoint");
  int32_t counter = 0;
  for (;;) {
    int32_t c = FindTopLevelComma(args, 0);
    if (c < 0) break;
    const std::wstring role = FirstRole(roles);
    // A comma remains but only one role does, so at least one argument has no role.
    if (roles.find(L',') == std::wstring::npos && !extraAllowed) {
      *endOffset = counter;
      return E_FAIL;
    }
    const std::wstring piece = args.substr(0, static_cast<size_t>(c));
    bool parse = false;
    if (IsOperandRole(name, role, piece)) {
      if (Contains(role, L"vector")) *kind = FeatureKindForRole(name, role);
      parse = true;
    } else if (selectPoint) {
      // For SelectPoint plain numbers are coordinates to copy; anything else is a nested point
      // input.
      if (ScanNumber(piece, nullptr)) {
        *passThrough += piece + L",";
      } else {
        *kind = kInputSelectPoints;
        parse = true;
      }
    } else {
      *passThrough += piece + L",";
    }
    if (parse) *argument = piece;
    args = args.substr(static_cast<size_t>(c) + 1);
    // Counts the characters taken since entry, comma included. For "3,a" with roles "n, grid", the
    // piece "3," is passed through (2), then "a" is found and the end offset is 3.
    counter += c + 1;
    // A list with "..." is never shortened, so its first role serves each argument. Otherwise the
    // last remaining role stays for extra ones.
    if (roles.find(L',') != std::wstring::npos && !Contains(roles, L"..."))
      roles = roles.substr(roles.find(L',') + 1);
    if (parse) {
      *endOffset = counter - 1;
      return 0;
    }
  }
  if (args.empty()) {
    *passThrough = atEntry;
    *endOffset = -1;
    return 1;
  }
  // The last argument has no comma after it, so the end offset is the count itself and not one
  // less.
  counter += static_cast<int32_t>(args.size());
  const std::wstring role = FirstRole(roles);
  bool parse = false;
  if (IsOperandRole(name, role, args)) {
    if (Contains(role, L"vector")) *kind = FeatureKindForRole(name, role);
    parse = true;
  } else if (selectPoint && Contains(role, L"<x")) {
    *kind = kInputSelectPoints;
    parse = true;
  }
  if (parse) {
    *argument = args;
    args.clear();
    *endOffset = counter;
    return 0;
  }
  args.clear();
  *passThrough = atEntry;
  *endOffset = -1;
  return 1;
}

// Fetches argument k, counted from 0, as written; a negative k gives the whole text. An argument
// left out comes back as "#" if its role allows that, and is a syntax error otherwise.
HRESULT ExpressionPreprocessor::GetArgumentText(const std::wstring& args, int32_t position, int32_t k,
                                                const std::wstring& roles, std::wstring* out) {
  if (k < 0) {
    *out = args;
    return S_OK;
  }
  std::vector<size_t> commas;
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == L',') commas.push_back(i);
  if (commas.size() >= static_cast<size_t>(k)) {
    // In "a,b,c" the commas are at 1 and 3, so k = 1 takes the text from 2 up to 3, which is "b".
    size_t from = k == 0 ? 0 : commas[static_cast<size_t>(k) - 1] + 1;
    size_t to = static_cast<size_t>(k) < commas.size() ? commas[static_cast<size_t>(k)] : args.size();
    *out = args.substr(from, to - from);
    return S_OK;
  }
  const size_t pieces = commas.size() + 1;
  std::vector<std::wstring> roleList;
  {
    size_t from = 0;
    for (;;) {
      size_t c = roles.find(L',', from);
      roleList.push_back(roles.substr(from, c == std::wstring::npos ? std::wstring::npos : c - from));
      if (c == std::wstring::npos) break;
      from = c + 1;
    }
  }
  if (roleList.size() <= pieces)
    return ReportSyntaxErrorAt(position + (commas.empty() ? 0 : static_cast<int32_t>(commas.back())));
  // The index equals the number of arguments given, so this is the first role left without one. A
  // role in angle brackets marks a required argument.
  std::wstring role = TrimmedLeft(roleList[pieces]);
  if (!role.empty() && role[0] == L'<') return ReportSyntaxErrorAt(position - 1);
  *out = L"#";
  return S_OK;
}

void ExpressionPreprocessor::FieldCheck(const std::wstring& dataset, const std::wstring& field, int32_t* valueType) {
  const std::wstring f = Trimmed(field);
  if (f == L"#") *valueType = 0;
  int32_t type = -1;
  std::wstring table;
  switch (host_.FieldValueType(Trimmed(dataset), f, &type, &table)) {
    case FieldLookup::NoDataset:
      *valueType = 0;
      break;
    case FieldLookup::Found:
      *valueType = type;
      break;
    // The missing field is noted without failing, so messages_ may hold an entry even when Parse
    // succeeds.
    case FieldLookup::Missing: {
      ExpressionMessage m;
      m.code = kMsgMissingField;
      m.name = f;
      m.table = table;
      messages_.push_back(std::move(m));
      *valueType = -1;
      break;
    }
  }
}

// Works on the raw argument text, before the arguments are parsed. It either sets the value type
// directly or, through typeArgIndex, tells the caller which parsed children decide it.
HRESULT ExpressionPreprocessor::RunSpecialCheck(const SpecialFunction& row, MapAlgebraTerm& term,
                                                const std::wstring& args, int32_t position,
                                                const std::wstring& roles, int32_t* typeArgIndex, int32_t* link) {
  std::wstring arg;
  auto argument = [&](int32_t k) -> HRESULT {
    HRESULT hr = GetArgumentText(args, position, k, roles, &arg);
    // Words and numbers compare as written, whatever blanks surround them.
    arg = Trimmed(arg);
    return hr;
  };
  HRESULT hr = S_OK;
  switch (row.code) {
    // An index of 0 or more names the one child whose type the result takes. A negative one means
    // "floating point if any is": -1 looks from the first child on, -2 from the second, which
    // leaves out the selecting first argument of PICK.
    case 2: *typeArgIndex = 1; break;
    case 3: *typeArgIndex = -1; break;
    case 4: *typeArgIndex = -2; break;
    case 5:
    case 7: {
      if (row.code == 7) {
        if (FAILED(hr = argument(row.argument))) return hr;
        if (EqualsNoCase(arg, L"MEAN") || EqualsNoCase(arg, L"STD") || EqualsNoCase(arg, L"SUM"))
          term.valueType = 1;
      }
      std::wstring field, dataset;
      if (FAILED(hr = argument(row.argument))) return hr;
      field = arg;
      // The dataset is the argument just before the field: for Lookup the field is argument 1 and
      // the dataset argument 0.
      if (FAILED(hr = argument(row.argument - 1))) return hr;
      dataset = arg;
      FieldCheck(dataset, field, &term.valueType);
      break;
    }
    case 6:
      if (FAILED(hr = argument(row.argument))) return hr;
      // Only INT gives an integer; a different word, or an argument left out, means floating
      // point.
      term.valueType = EqualsNoCase(arg, L"INT") ? 0 : 1;
      break;
    case 9:
      if (FAILED(hr = argument(row.argument))) return hr;
      // Ends up in the term's linkFlag, where it keeps DescribeOutput from adding the LINK field.
      if (EqualsNoCase(arg, L"NOLINK")) *link = 0;
      break;
    case 10:
      if (FAILED(hr = argument(row.argument))) return hr;
      if (EqualsNoCase(arg, L"MEAN")) term.valueType = 0;
      break;
    case 11:
      if (FAILED(hr = argument(row.argument))) return hr;
      if (arg == L"#") {
        term.valueType = 0;
      } else {
        std::wstring number;
        double v = ScanNumber(arg, &number) ? std::wcstod(number.c_str(), nullptr) : 0.0;
        // A scale such as 100 gives an integer result, one of 1 or less a floating-point one. Text
        // that is no number counts as 0 and so gives floating point.
        term.valueType = v > 1.0 ? 0 : 1;
      }
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT ExpressionPreprocessor::RewriteFunctionCall(MapAlgebraTerm& term, int32_t first) {
  TermNesting nesting(*this);
  if (!nesting.ok()) return ReportSyntaxErrorAt(first);
  // ParseTerm has already made sure that this parenthesis exists and closes at the term's end, so
  // neither search can fail here.
  const int32_t p = static_cast<int32_t>(text_.find(L'(', static_cast<size_t>(first)));
  const int32_t m = FindMatchingParen(text_, p);
  std::wstring name = Trimmed(text_.substr(static_cast<size_t>(first), static_cast<size_t>(p - first)));
  term.kind = MapAlgebraTerm::kCall;
  term.name = name;
  std::wstring roles;
  int32_t valueType = -1;
  HRESULT hr = LookupFunctionSignature(name, &roles, &valueType);
  if (FAILED(hr)) return hr;
  term.name = name;
  // Adds three roles that no operand test matches, so the neighborhood settings of these functions
  // are copied as written and not refused as surplus.
  if (ContainsNoCase(name, L"FOCAL") || ContainsNoCase(name, L"BLOCK")) roles += L", anything, anything, anything";
  term.valueType = valueType;
  std::wstring args = text_.substr(static_cast<size_t>(p) + 1, static_cast<size_t>(m - p - 1));
  int32_t typeArgIndex = 0;
  int32_t link = 1;
  if (update_) {
    if (const SpecialFunction* row = FindSpecialFunction(name)) {
      hr = RunSpecialCheck(*row, term, args, p + 1, roles, &typeArgIndex, &link);
      if (FAILED(hr)) return hr;
    }
  }
  AppendToken(name);
  AppendToken(L"(");

  // The position in text_ where the remaining arguments begin; it must move in step with
  // remaining, or children would cover the wrong text.
  int32_t q = p + 1;
  std::wstring remaining = args, remainingRoles = roles, pass, argument;
  for (;;) {
    int32_t end = -1, kind = kInputRaster;
    hr = NextArgument(name, remaining, remainingRoles, &pass, &argument, &end, &kind);
    // The code 1 is a success value, so it has to be tested before FAILED.
    if (hr == 1) break;
    if (FAILED(hr)) return ReportSyntaxErrorAt(q);
    if (!pass.empty()) AppendToken(pass);
    // The argument starts after the passed-through text and ends before its comma. With pass "3,"
    // and an end offset of 3, both positions are q + 2.
    auto child = std::make_unique<MapAlgebraTerm>(text_, q + static_cast<int32_t>(pass.size()), q + end - 1);
    MapAlgebraTerm& c = *child;
    term.children.push_back(std::move(child));
    c.kind = MapAlgebraTerm::kOperand;
    hr = ParseTerm(c, kind);
    if (FAILED(hr)) return hr;
    // One more than the end offset, to step over the comma.
    q = q + end + 1;
    if (!remaining.empty()) AppendToken(L",");
  }

  // Only a type still open is worked out here; one fixed by the signature or by RunSpecialCheck
  // stands.
  if (term.valueType == -1 && update_) {
    const auto& kids = term.children;
    if (EqualsNoCase(name, L"CON")) {
      term.valueType = 0;
      bool anyFloat = false;
      // Con's children alternate between condition and value, so the values are at 1, 3 and so on.
      // An odd count means the last child is the value for "none of these": in con(a, b, c) both b
      // and c count.
      for (size_t i = 1; i < kids.size(); i += 2)
        if (kids[i]->valueType == 1) anyFloat = true;
      if (anyFloat)
        term.valueType = 1;
      else if (kids.size() % 2 == 1)
        term.valueType = kids.back()->valueType;
    } else if (typeArgIndex >= 0) {
      if (static_cast<size_t>(typeArgIndex) < kids.size()) term.valueType = kids[static_cast<size_t>(typeArgIndex)]->valueType;
    } else {
      // Turns the negative code into a first index: -1 gives 0, -2 gives 1.
      for (size_t i = static_cast<size_t>(-1 - typeArgIndex); i < kids.size(); ++i)
        if (kids[i]->valueType == 1) term.valueType = 1;
    }
    // With no child to decide it, the result counts as integer.
    if (term.valueType == -1) term.valueType = 0;
  }
  if (EqualsNoCase(name, L"RegionGroup")) term.linkFlag = link;
  // After the loop, pass holds the arguments behind the last parsed one, or is empty.
  AppendToken(pass);
  AppendToken(L")");
  return S_OK;
}

// ---------------------------------------------------------------- output description

OutputDescription ExpressionPreprocessor::DescribeOutput() const {
  OutputDescription d;
  // Before the first Parse there is no tree, and the defaults are returned.
  if (!root_) return d;
  // An undecided type (-1) also counts as integer, so the answer is meaningful only after an
  // updating parse.
  d.integer = root_->valueType != 1;
  // Only an outermost call has a name here: Merge(a, b) does, while Merge(a, b) + 1 and (Merge(a,
  // b)) do not.
  const std::wstring& name = root_->kind == MapAlgebraTerm::kCall ? root_->name : std::wstring();
  d.resetsMergeExtent = EqualsNoCase(name, L"Merge") || EqualsNoCase(name, L"Mosaic");
  // A floating-point result ends here, so the table and extra fields below are for integer output
  // only.
  if (!d.integer) return d;
  if (EqualsNoCase(name, L"COMBINE")) {
    d.hasBand = false;
    return d;
  }
  d.tableFields = true;
  if (EqualsNoCase(name, L"RegionGroup")) {
    // The field is left out only after NOLINK was given.
    if (root_->linkFlag != 0) d.extraFields.push_back({L"LINK", 1});
  } else if (EqualsNoCase(name, L"CostPath")) {
    d.extraFields = {{L"PathCost", 3}, {L"StartRow", 1}, {L"StartCol", 1}};
  } else if (EqualsNoCase(name, L"ParticleTrack")) {
    d.extraFields = {{L"Time", 3}, {L"PLength", 3}, {L"FlowDir", 3}, {L"FlowVel", 3}};
  }
  return d;
}
