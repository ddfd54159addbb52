// The stand-in's own reader of the calculator's scripts and of the part of
// the scripting language that an expression may use. Nothing read here is
// handed to an interpreter: an expression becomes a map-algebra expression
// or is refused.
#include "platform/host/scripting/scripting.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace quor::scripting {
namespace {

// End marks no character of the source: Scan appends one such token after the last real one, so a
// look ahead has something to meet when the text runs out.
enum class Tok { End, Number, String, Name, Op };

struct Token {
  Tok kind = Tok::End;
  std::wstring text;  // a string's value, a name, an operator, a number's spelling
  // Zero-based offset into the scanned text, carried along so that a refusal can name the place.
  size_t position = 0;
};

// Thrown for a refusal by the scanner or the reader, however deep the recursion.
// TranslateExpression catches it and turns it into its error text, so code that calls Scan or
// Reader from elsewhere needs a catch of its own.
struct Fail {
  std::wstring message;
};

std::wstring At(size_t position) { return L" at character " + std::to_wstring(position); }

// Does not return, so callers go on without an else after it; a switch case that ends in this call
// does not fall through to the next.
[[noreturn]] void Refuse(const std::wstring& what, size_t position) { throw Fail{what + At(position)}; }

// Letters are ASCII only and do not depend on the locale. An accented letter outside quotes starts
// no token, and Scan refuses it as invalid syntax.
bool IsNameStart(wchar_t c) { return c == L'_' || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsNameChar(wchar_t c) { return IsNameStart(c) || (c >= L'0' && c <= L'9'); }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads a string literal starting at i (at its prefix or its quote); the
// value is the text the language would give, i ends after the literal.
bool ReadLiteral(std::wstring_view s, size_t& i, std::wstring* value) {
  // On failure neither i nor *value is touched, since the work is done on j and v and handed over
  // only at the closing quote.
  bool raw = false;
  size_t j = i;
  if (j < s.size() && (s[j] == L'r' || s[j] == L'R')) raw = true, ++j;
  if (j >= s.size() || (s[j] != L'\'' && s[j] != L'"')) return false;
  wchar_t q = s[j++];
  std::wstring v;
  while (j < s.size()) {
    wchar_t c = s[j];
    if (c == q) {
      i = j + 1;
      *value = v;
      return true;
    }
    // A bare line end inside the quotes leaves the literal unclosed, so the loop stops and the
    // result is false.
    if (c == L'\n' || c == L'\r') break;
    if (c == L'\\') {
      if (j + 1 >= s.size()) break;
      wchar_t n = s[j + 1];
      if (raw) {
        // A raw literal keeps the backslash; it only stops the quote ending it.
        v += c;
        v += n;
        j += 2;
        continue;
      }
      j += 2;
      switch (n) {
        case L'\\': v += L'\\'; break;
        case L'\'': v += L'\''; break;
        case L'"': v += L'"'; break;
        case L'n': v += L'\n'; break;
        case L'r': v += L'\r'; break;
        case L't': v += L'\t'; break;
        case L'x':
        case L'u': {
          // An escape has a fixed width, two hex digits after x and four after u. With \x41 the
          // loop computes 4 * 16 + 1 = 65, the letter A; a digit beyond that width is ordinary
          // text.
          size_t digits = n == L'x' ? 2 : 4;
          if (j + digits > s.size()) return false;
          unsigned code = 0;
          for (size_t k = 0; k < digits; ++k) {
            wchar_t h = s[j + k];
            // 16 stands for "not a hex digit", one above the largest valid value, and is refused
            // just below.
            unsigned d = IsDigit(h) ? h - L'0' : (h >= L'a' && h <= L'f') ? h - L'a' + 10
                                                : (h >= L'A' && h <= L'F') ? h - L'A' + 10 : 16u;
            if (d > 15) return false;
            code = code * 16 + d;
          }
          j += digits;
          // A lone surrogate is no character: no path or text can hold it.
          if (code >= 0xD800 && code <= 0xDFFF) return false;
          v += static_cast<wchar_t>(code);
          break;
        }
        default:
          // Unknown escapes keep their backslash, as the language has it.
          v += L'\\';
          v += n;
      }
      continue;
    }
    v += c;
    ++j;
  }
  return false;
}

// Cuts the whole text into tokens before any of it is read as grammar, so a bad character near the
// end is refused even when an earlier part is wrong in grammar too. Spaces, tabs and form feeds
// separate tokens and vanish; a line end is invalid syntax.
std::vector<Token> Scan(std::wstring_view s) {
  // The first match wins, so the two-character operators must stay ahead of the single ones: with
  // * listed before **, the text 2 ** 3 would give two * tokens and no power.
  static const wchar_t* const kOps[] = {L"**", L"//", L"<=", L">=", L"==", L"!=", L"<>", L"<<", L">>",
                                        L"+",  L"-",  L"*",  L"/",  L"%",  L"<",  L">",  L"&",  L"|",
                                        L"^",  L"~",  L"(",  L")",  L"[",  L"]",  L",",  L"."};
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    wchar_t c = s[i];
    if (c == L' ' || c == L'\t' || c == L'\f') {
      ++i;
      continue;
    }
    Token t;
    t.position = i;
    // The prefix r counts only when a quote follows at once; otherwise it begins an ordinary name
    // such as rank.
    if (c == L'\'' || c == L'"' || ((c == L'r' || c == L'R') && i + 1 < s.size() && (s[i + 1] == L'\'' || s[i + 1] == L'"'))) {
      t.kind = Tok::String;
      if (!ReadLiteral(s, i, &t.text)) Refuse(L"unterminated string", t.position);
    } else if (IsDigit(c) || (c == L'.' && i + 1 < s.size() && IsDigit(s[i + 1]))) {
      size_t j = i;
      while (j < s.size() && IsDigit(s[j])) ++j;
      if (j < s.size() && s[j] == L'.') {
        ++j;
        while (j < s.size() && IsDigit(s[j])) ++j;
      }
      if (j < s.size() && (s[j] == L'e' || s[j] == L'E')) {
        // Once an e is seen, an exponent must follow, with an optional sign: 1e-5 passes, 1e and
        // 1e+ are refused.
        size_t k = j + 1;
        if (k < s.size() && (s[k] == L'+' || s[k] == L'-')) ++k;
        if (k >= s.size() || !IsDigit(s[k])) Refuse(L"invalid number", i);
        while (k < s.size() && IsDigit(s[k])) ++k;
        j = k;
      }
      // Refuses a number that runs into letters, such as 12abc, which would otherwise split into a
      // number and a name.
      if (j < s.size() && IsNameChar(s[j])) Refuse(L"invalid number", i);
      t.kind = Tok::Number;
      t.text = std::wstring(s.substr(i, j - i));
      i = j;
    } else if (IsNameStart(c)) {
      size_t j = i;
      while (j < s.size() && IsNameChar(s[j])) ++j;
      t.kind = Tok::Name;
      t.text = std::wstring(s.substr(i, j - i));
      i = j;
    } else {
      const wchar_t* found = nullptr;
      for (const wchar_t* op : kOps) {
        size_t n = std::wcslen(op);
        if (s.substr(i, n) == op) {
          found = op;
          break;
        }
      }
      if (!found) Refuse(L"invalid syntax", i);
      t.kind = Tok::Op;
      t.text = found;
      i += t.text.size();
    }
    out.push_back(std::move(t));
  }
  // The end token is appended for empty input too, so the reader can count on at least one token.
  // Its position is the length of the text.
  Token end;
  end.position = s.size();
  out.push_back(end);
  return out;
}

// The module's functions and the engine's names for them. listArg: the
// index of the argument that is a list of rasters (-1: none).
struct FunctionRow {
  // Matched exactly, case included: Abs is known, abs is not.
  const wchar_t* name;
  const wchar_t* engine;
  // The counts are of arguments as written in the call, where a list counts as one however many
  // rasters it holds.
  int minArgs, maxArgs, listArg;
};
constexpr FunctionRow kFunctions[] = {
    {L"Abs", L"ABS", 1, 1, -1},          {L"Exp", L"EXP", 1, 1, -1},
    {L"Exp10", L"EXP10", 1, 1, -1},      {L"Exp2", L"EXP2", 1, 1, -1},
    {L"Ln", L"LN", 1, 1, -1},            {L"Log10", L"LOG10", 1, 1, -1},
    {L"Log2", L"LOG2", 1, 1, -1},        {L"Sqrt", L"SQRT", 1, 1, -1},
    {L"Square", L"SQR", 1, 1, -1},       {L"Float", L"FLOAT", 1, 1, -1},
    {L"Int", L"INT", 1, 1, -1},          {L"RoundUp", L"ROUNDUP", 1, 1, -1},
    {L"RoundDown", L"ROUNDDOWN", 1, 1, -1}, {L"Power", L"POW", 2, 2, -1},
    {L"Sin", L"SIN", 1, 1, -1},          {L"Cos", L"COS", 1, 1, -1},
    {L"Tan", L"TAN", 1, 1, -1},          {L"ASin", L"ASIN", 1, 1, -1},
    {L"ACos", L"ACOS", 1, 1, -1},        {L"ATan", L"ATAN", 1, 1, -1},
    {L"ATan2", L"ATAN2", 2, 2, -1},      {L"SinH", L"SINH", 1, 1, -1},
    {L"CosH", L"COSH", 1, 1, -1},        {L"TanH", L"TANH", 1, 1, -1},
    {L"ASinH", L"ASINH", 1, 1, -1},      {L"ACosH", L"ACOSH", 1, 1, -1},
    {L"ATanH", L"ATANH", 1, 1, -1},      {L"Con", L"CON", 2, 3, -1},
    {L"SetNull", L"SETNULL", 2, 2, -1},  {L"IsNull", L"ISNULL", 1, 1, -1},
    {L"Pick", L"PICK", 2, 2, 1},         {L"HighestPosition", L"HIGHESTPOSITION", 1, 1, 0},
    {L"LowestPosition", L"LOWESTPOSITION", 1, 1, 0}, {L"Combine", L"COMBINE", 1, 1, 0},
    {L"Rank", L"RANK", 2, 2, 1},         {L"Popularity", L"POPULARITY", 2, 2, 1},
    {L"EqualToFrequency", L"EQUALTOFREQUENCY", 2, 2, 1},
    {L"GreaterThanFrequency", L"GREATERTHANFREQUENCY", 2, 2, 1},
    {L"LessThanFrequency", L"LESSTHANFREQUENCY", 2, 2, 1},
};

enum class Kind { Number, Text, Raster, List };

// What each reading method returns: a piece of map-algebra text with what its user must know
// before placing it in a larger one. The default kind is Raster, which the function calls rely on
// by not setting it.
struct Val {
  Kind kind = Kind::Raster;
  std::wstring text;  // map-algebra text; for Text the literal's value
  // Filled for a List only; the text of each item is already in its final form as an operand.
  std::vector<Val> items;
  size_t position = 0;
  // Lets the parentheses be added late, by Operand, and only where the value becomes part of
  // something else.
  bool compound = false;  // a run of binary operators, not yet in parentheses
};

// Parentheses, brackets, calls, unary operators and powers nest at most
// this deep; the reader recurses on them.
constexpr int kMaxNesting = 200;

// Quotes a path for the engine and doubles a quote inside it: a"b becomes "a""b". Backslashes are
// copied as they are.
std::wstring PathOperand(const std::wstring& path) {
  std::wstring r = L"\"";
  for (wchar_t c : path) {
    if (c == L'"') r += L'"';
    r += c;
  }
  return r + L"\"";
}

// CellStatistics' statistics keywords and the engine's local functions.
struct StatisticRow {
  const wchar_t* keyword;
  const wchar_t* engine;
};
constexpr StatisticRow kStatistics[] = {
    {L"MEAN", L"MEAN"},     {L"MAJORITY", L"MAJORITY"}, {L"MAXIMUM", L"MAX"},   {L"MEDIAN", L"MEDIAN"},
    {L"MINIMUM", L"MIN"},   {L"MINORITY", L"MINORITY"}, {L"RANGE", L"RANGE"},   {L"STD", L"STD"},
    {L"SUM", L"SUM"},       {L"VARIETY", L"VARIETY"},
};

// The engine's functions behind the language's operators that the grid
// language spells otherwise: % (the sign follows the divisor) and // (floors).
constexpr const wchar_t* kFloorMod = L"FLOORMOD";
constexpr const wchar_t* kFloorDiv = L"FLOORDIV";
// The suffix of the local functions that leave NoData inputs out of a cell.
constexpr const wchar_t* kIgnoreNoData = L"_DATA";

bool SameNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

// Recursive descent over the tokens, one method for each level of precedence. Comparison binds
// loosest and calls down through BitOr, BitXor, BitAnd, Arith, Term, Factor and Power to Primary,
// which climbs back to Comparison inside brackets and calls. The methods share the cursor k_,
// which only moves forward, so one Reader serves for one reading.
class Reader {
 public:
  Reader(std::wstring_view text, bool forRun, const FunctionProbe& provides)
      : toks_(Scan(text)), forRun_(forRun), provides_(provides) {}

  std::wstring Whole() {
    Val v = Comparison();
    // Tokens left over after a complete expression make it invalid: 1 2 is refused at the 2.
    if (Peek().kind != Tok::End) Refuse(L"invalid syntax", Peek().position);
    // Going through Operand keeps a list from being the whole result, and puts a top-level run in
    // parentheses: 1 + 2 comes out as (1 + 2).
    return Operand(v, v.position);
  }

 private:
  const Token& Peek() const { return toks_[k_]; }
  bool IsOp(const wchar_t* op) const { return Peek().kind == Tok::Op && Peek().text == op; }
  // Returns a copy and never steps past the end token, which is handed out again on each further
  // call. That keeps the index in Peek valid.
  Token Next() { return toks_[k_ < toks_.size() - 1 ? k_++ : k_]; }
  void Expect(const wchar_t* op) {
    if (!IsOp(op)) Refuse(L"invalid syntax", Peek().position);
    Next();
  }

  // The map-algebra text of a value that stands as an operand.
  std::wstring Operand(const Val& v, size_t position) {
    if (v.kind == Kind::List) Refuse(L"a list stands only as a function's argument", position);
    if (v.kind == Kind::Text) {
      // The language compiles a text in arithmetic; only running it fails.
      if (forRun_) Refuse(L"a text is no raster; name a raster as Raster(\"path\")", position);
      if (v.text.empty()) Refuse(L"an empty text names no raster", position);
      return PathOperand(v.text);
    }
    return v.compound ? L"(" + v.text + L")" : v.text;
  }

  std::wstring Grouped(const Val& v) { return Operand(v, v.position); }

  // A run of operators of one level, left to right, as the engine reads it:
  // written flat (the engine's operators of a level are left-associative
  // too), so that a long sum neither nests nor is copied once per term.
  // next reads an operand; op gives the engine's operator at the cursor
  // (null: the run ends).
  template <typename Next, typename Op>
  Val Run(Next next, Op op) {
    Val a = next();
    const wchar_t* engine = op();
    // Without an operator the value passes up untouched, kind included. This is how a text or a
    // list travels through all the levels and still reaches a function's argument as such.
    if (!engine) return a;
    Val r;
    r.position = a.position;
    r.kind = a.kind;
    r.compound = true;
    // Only a value that is itself a run gets parentheses here. In 1 + 2 * 3 the right operand
    // arrives as the run 2 * 3, giving 1 + (2 * 3); in 1 + 2 - 3 the terms are plain and the text
    // stays flat.
    r.text = Grouped(a);
    while (engine) {
      Next_();
      Val b = next();
      r.text += L" ";
      r.text += engine;
      r.text += L" ";
      r.text += Grouped(b);
      if (b.kind != Kind::Number) r.kind = Kind::Raster;
      engine = op();
    }
    // A text that came first has been turned into a quoted path above. Left as Text, it would be
    // taken for a literal's value and quoted a second time.
    if (r.kind != Kind::Number) r.kind = Kind::Raster;
    return r;
  }
  void Next_() { Next(); }

  // Counts one level of nesting while it lives.
  struct Nested {
    explicit Nested(Reader& r) : r_(r) {
      if (++r_.depth_ > kMaxNesting)
        Refuse(L"the expression nests more than " + std::to_wstring(kMaxNesting) + L" levels deep",
               r_.Peek().position);
    }
    ~Nested() { --r_.depth_; }
    Reader& r_;
  };

  // At most one comparison is read here. A second must stand in parentheses, which bring it in
  // through Primary: (a < b) < c is read, a < b < c is refused.
  Val Comparison() {
    Val a = BitOr();
    // The language's operator first, the engine's second. They differ only for "not equal", where
    // both spellings become <>.
    static const std::pair<const wchar_t*, const wchar_t*> kCompare[] = {
        {L"<", L"<"}, {L">", L">"}, {L"<=", L"<="}, {L">=", L">="}, {L"==", L"=="}, {L"!=", L"<>"}, {L"<>", L"<>"}};
    for (auto& [op, engine] : kCompare) {
      if (!IsOp(op)) continue;
      Next();
      Val b = BitOr();
      for (auto& [op2, e2] : kCompare)
        if (IsOp(op2)) Refuse(L"chained comparisons are not part of the raster calculator's language", Peek().position);
      Val r;
      r.position = a.position;
      r.kind = a.kind == Kind::Number && b.kind == Kind::Number ? Kind::Number : Kind::Raster;
      r.text = Grouped(a) + L" " + engine + L" " + Grouped(b);
      r.compound = true;
      return r;
    }
    // A word right after a finished operand would be refused by the caller anyway, but only as
    // invalid syntax; this check gives these words a message that names them.
    if (Peek().kind == Tok::Name && (Peek().text == L"in" || Peek().text == L"is" || Peek().text == L"not" ||
                                     Peek().text == L"and" || Peek().text == L"or" || Peek().text == L"if"))
      Refuse(L"\"" + Peek().text + L"\" is not part of the raster calculator's language", Peek().position);
    return a;
  }
  Val BitOr() {
    return Run([this] { return BitXor(); }, [this] { return IsOp(L"|") ? L"|" : nullptr; });
  }
  Val BitXor() {
    // The engine's text uses ^ for the complement, as Factor writes it, so the exclusive or has to
    // be spelled as a word.
    return Run([this] { return BitAnd(); }, [this] { return IsOp(L"^") ? L"XOR" : nullptr; });
  }
  Val BitAnd() {
    return Run([this] { return Arith(); }, [this] { return IsOp(L"&") ? L"&" : nullptr; });
  }
  Val Arith() {
    return Run([this] { return Term(); },
               [this]() -> const wchar_t* { return IsOp(L"+") ? L"+" : IsOp(L"-") ? L"-" : nullptr; });
  }
  // The operators % and // share the level of * and / but become function calls, so they cut the
  // flat run. For 7 * 2 % 4 * 3 the run 7 * 2 becomes the first argument, and the call FLOORMOD((7
  // * 2), 4) then starts a new run that ends in * 3.
  Val Term() {
    Val a = Products();
    for (;;) {
      if (IsOp(L"%") || IsOp(L"//")) {
        Token t = Next();
        const wchar_t* engine = t.text == L"%" ? kFloorMod : kFloorDiv;
        Need(engine, L"\"" + t.text + L"\"", t.position);
        Nested nested(*this);
        // A single factor and not a whole product, so that a % b * c groups as (a % b) * c.
        Val b = Factor();
        Val r;
        r.position = a.position;
        r.kind = a.kind == Kind::Number && b.kind == Kind::Number ? Kind::Number : Kind::Raster;
        r.text = std::wstring(engine) + L"(" + Operand(a, a.position) + L", " + Operand(b, b.position) + L")";
        // What follows at this level takes the call as its left operand.
        a = ProductsFrom(r);
      } else if (IsOp(L"<<") || IsOp(L">>")) {
        // The shifts are scanned as tokens only to be refused by name here.
        Refuse(L"\"" + Peek().text + L"\" is not part of the raster calculator's language", Peek().position);
      } else {
        return a;
      }
    }
  }
  // A run of * and /.
  Val Products() { return ProductsFrom(Factor()); }
  // Starts a run whose first operand has already been read. The first call of the operand reader
  // hands over that value without moving the cursor; later calls read factors from the tokens.
  Val ProductsFrom(Val first) {
    bool used = false;
    return Run(
        [&]() {
          if (used) return Factor();
          used = true;
          return first;
        },
        [this]() -> const wchar_t* { return IsOp(L"*") ? L"*" : IsOp(L"/") ? L"/" : nullptr; });
  }

  // A sign binds looser than a power on its right, since its operand is read through Factor and
  // Power: -2 ** 2 gives (- POW(2, 2)). The result brings its own parentheses and so is not marked
  // compound.
  Val Factor() {
    if (IsOp(L"-") || IsOp(L"+") || IsOp(L"~")) {
      Nested nested(*this);
      Token t = Next();
      Val v = Factor();
      if (t.text == L"+") {
        // Called for its refusals only, and its text is dropped: a plus before a list must fail
        // even though the sign itself leaves no trace in the output.
        Operand(v, v.position);
        return v;
      }
      Val r;
      r.position = t.position;
      r.kind = v.kind == Kind::Number && t.text == L"-" ? Kind::Number : Kind::Raster;
      r.text = (t.text == L"-" ? L"(- " : L"(^ ") + Grouped(v) + L")";
      return r;
    }
    return Power();
  }
  Val Power() {
    Val a = Primary();
    if (!IsOp(L"**")) return a;
    Nested nested(*this);
    Token t = Next();
    // Reading the exponent through Factor allows a sign, so 2 ** -1 gives POW(2, (- 1)), and makes
    // powers group from the right: 2 ** 3 ** 2 gives POW(2, POW(3, 2)).
    Val b = Factor();
    Val r;
    r.position = a.position;
    r.kind = a.kind == Kind::Number && b.kind == Kind::Number ? Kind::Number : Kind::Raster;
    r.text = L"POW(" + Operand(a, a.position) + L", " + Operand(b, b.position) + L")";
    (void)t;
    return r;
  }

  static std::wstring NumberText(const std::wstring& spelling, size_t position) {
    bool integer = spelling.find_first_of(L".eE") == std::wstring::npos;
    if (integer) {
      // A leading zero is accepted only when all digits are zero: 00 becomes 0, while 007 is
      // refused.
      if (spelling.size() > 1 && spelling[0] == L'0' && spelling.find_first_not_of(L'0') != std::wstring::npos)
        Refuse(L"invalid number", position);
      size_t first = spelling.find_first_not_of(L'0');
      std::wstring digits = first == std::wstring::npos ? L"0" : spelling.substr(first);
      // Whole numbers beyond 32 bits would change meaning in the engine.
      if (digits.size() > 10 || std::wcstoll(digits.c_str(), nullptr, 10) > 2147483647LL)
        Refuse(L"the number is too large for a raster value", position);
      return digits;
    }
    errno = 0;
    double d = std::wcstod(spelling.c_str(), nullptr);
    if (!std::isfinite(d)) Refuse(L"the number is too large for a raster value", position);
    wchar_t buf[64];
    // Seventeen significant digits are enough to give back the same double. The text can look
    // longer than what was typed: 0.1 becomes 0.10000000000000001.
    std::swprintf(buf, 64, L"%.17g", d);
    std::wstring r = buf;
    // A real number must not turn into a whole one on the way: 1e3 prints as 1000 and is written
    // as 1000.0.
    if (r.find_first_of(L".e") == std::wstring::npos) r += L".0";
    return r;
  }

  Val Primary() {
    Token t = Next();
    Val v;
    v.position = t.position;
    switch (t.kind) {
      case Tok::Number:
        v.kind = Kind::Number;
        v.text = NumberText(t.text, t.position);
        return v;
      case Tok::String:
        v.kind = Kind::Text;
        v.text = t.text;
        return v;
      case Tok::Op:
        if (t.text == L"(") {
          Nested nested(*this);
          // The source's parentheses are not copied. The inner value keeps its compound mark, and
          // whoever uses it adds one pair if needed, so ((1 + 2)) * 3 gives (1 + 2) * 3.
          Val inner = Comparison();
          if (IsOp(L",")) Refuse(L"a tuple is not part of the raster calculator's language", Peek().position);
          Expect(L")");
          inner.position = t.position;
          return inner;
        }
        if (t.text == L"[") {
          Nested nested(*this);
          v.kind = Kind::List;
          if (!IsOp(L"]")) {
            for (;;) {
              Val item = Comparison();
              // Each item is finished here, quoted or put in parentheses, and lists inside lists
              // are refused. Its kind and compound mark stay as they were, so passing an item
              // through Operand again would wrap it twice.
              item.text = Operand(item, item.position);
              v.items.push_back(item);
              if (!IsOp(L",")) break;
              Next();
              // A comma before the closing bracket is allowed, as is an empty list; the functions
              // that take a list refuse the empty one.
              if (IsOp(L"]")) break;
            }
          }
          Expect(L"]");
          return v;
        }
        Refuse(L"invalid syntax", t.position);
      case Tok::Name: return Name(t);
      case Tok::End: Refuse(L"unexpected end of the expression", t.position);
    }
    Refuse(L"invalid syntax", t.position);
  }

  // Reads from the opening to the closing parenthesis and returns the values as they are, texts
  // and lists included. Which kinds and how many are acceptable is left to the caller.
  std::vector<Val> Arguments() {
    Nested nested(*this);
    std::vector<Val> args;
    Expect(L"(");
    if (!IsOp(L")")) {
      for (;;) {
        if (Peek().kind == Tok::Name && toks_[k_ + 1].kind == Tok::Op && toks_[k_ + 1].text == L"=")
          Refuse(L"named arguments are not part of the raster calculator's language", Peek().position);
        args.push_back(Comparison());
        if (!IsOp(L",")) break;
        Next();
        if (IsOp(L")")) break;
      }
    }
    Expect(L")");
    return args;
  }

  Val Name(const Token& t) {
    Val v;
    v.position = t.position;
    if (t.text == L"true" || t.text == L"True" || t.text == L"false" || t.text == L"False") {
      v.kind = Kind::Number;
      v.text = t.text[0] == L't' || t.text[0] == L'T' ? L"1" : L"0";
      return v;
    }
    if (!IsOp(L"(")) {
      // A bare word is most often a file name typed without its quotes.
      throw Fail{L"name \"" + t.text + L"\" is not defined" + At(t.position) +
                 L" (a raster is named by its file name in quotes, such as \"dem.tif\" * 2 or Raster(\"dem.tif\"))"};
    }
    if (t.text == L"Raster" || t.text == L"ApplyEnvironment") {
      auto args = Arguments();
      if (args.size() != 1) Refuse(t.text + L" takes one argument", t.position);
      // A text is the proper argument here, so it is quoted directly; Operand would refuse it when
      // the expression is to be run.
      if (args[0].kind == Kind::Text) {
        if (args[0].text.empty()) Refuse(L"an empty text names no raster", args[0].position);
        v.text = PathOperand(args[0].text);
      } else if (t.text == L"Raster") {
        Refuse(L"Raster takes the path of a raster as a text", args[0].position);
      } else {
        // ApplyEnvironment leaves no call in the result: its argument, in parentheses if it is a
        // run, simply stands in its place.
        v.text = Operand(args[0], args[0].position);
      }
      return v;
    }
    if (t.text == L"CellStatistics") return CellStatistics(t);
    const FunctionRow* row = nullptr;
    for (const auto& f : kFunctions)
      if (t.text == f.name) row = &f;
    if (!row) Refuse(L"name \"" + t.text + L"\" is not defined", t.position);
    auto args = Arguments();
    if (static_cast<int>(args.size()) < row->minArgs || static_cast<int>(args.size()) > row->maxArgs)
      Refuse(t.text + L" takes " + std::to_wstring(row->minArgs) +
                 (row->maxArgs != row->minArgs ? L" to " + std::to_wstring(row->maxArgs) : L"") + L" arguments",
             t.position);
    std::wstring text = std::wstring(row->engine) + L"(";
    bool first = true;
    for (size_t i = 0; i < args.size(); ++i) {
      const Val& a = args[i];
      // The list is spread into the engine's argument list, so Rank(1, [Raster("a"), Raster("b")])
      // becomes RANK(1, "a", "b"). A list in another place is refused by Operand.
      if (static_cast<int>(i) == row->listArg) {
        if (a.kind != Kind::List || a.items.empty()) Refuse(t.text + L" takes a list of rasters here", a.position);
        for (const auto& item : a.items) {
          text += (first ? L"" : L", ") + item.text;
          first = false;
        }
      } else {
        text += (first ? L"" : L", ") + Operand(a, a.position);
        first = false;
      }
    }
    v.text = text + L")";
    return v;
  }

  // Refuses what the map-algebra engine cannot compute here.
  void Need(const std::wstring& engine, const std::wstring& what, size_t position) {
    if (!provides_ || !provides_(engine)) Refuse(what + L" is not available on this platform", position);
  }

  // CellStatistics(rasters, statistics_type="MEAN", ignore_nodata="DATA").
  Val CellStatistics(const Token& t) {
    auto args = Arguments();
    if (args.empty() || args.size() > 3) Refuse(L"CellStatistics takes 1 to 3 arguments", t.position);
    if (args[0].kind != Kind::List || args[0].items.empty())
      Refuse(L"CellStatistics takes a list of rasters here", args[0].position);
    auto keyword = [&](size_t i, const wchar_t* fallback) -> std::wstring {
      if (i >= args.size()) return fallback;
      if (args[i].kind != Kind::Text) Refuse(L"CellStatistics takes a keyword as a text here", args[i].position);
      return args[i].text;
    };
    std::wstring type = keyword(1, L"MEAN"), ignore = keyword(2, L"DATA");
    const StatisticRow* row = nullptr;
    for (const auto& s : kStatistics)
      if (SameNoCase(type, s.keyword)) row = &s;
    // args[1] exists here: when it is left out the type is MEAN, which is in the table, so only a
    // keyword that was given can fail. The same reasoning covers args[2] below.
    if (!row) Refuse(L"CellStatistics has no statistic \"" + type + L"\"", args[1].position);
    std::wstring engine = row->engine;
    if (SameNoCase(ignore, L"DATA")) {
      engine += kIgnoreNoData;
      Need(engine, L"CellStatistics ignoring NoData", t.position);
    } else if (!SameNoCase(ignore, L"NODATA")) {
      Refuse(L"CellStatistics takes \"DATA\" or \"NODATA\" here", args[2].position);
    }
    Val v;
    v.position = t.position;
    v.text = engine + L"(";
    for (size_t i = 0; i < args[0].items.size(); ++i) v.text += (i ? L", " : L"") + args[0].items[i].text;
    v.text += L")";
    return v;
  }

  std::vector<Token> toks_;
  size_t k_ = 0;
  int depth_ = 0;
  // True refuses a bare text used as an operand; false accepts it and quotes it as a path.
  bool forRun_;
  // Held by reference, so the caller's probe must outlive the Reader.
  const FunctionProbe& provides_;
};

}  // namespace

// On refusal the result is empty and the reason goes to error, which may be null; on success error
// is left untouched.
std::optional<std::wstring> TranslateExpression(std::wstring_view expression, bool forRun, std::wstring* error,
                                               const FunctionProbe& provides) {
  try {
    // Construction belongs inside the try, because the constructor already scans the text and can
    // throw.
    Reader r(expression, forRun, provides);
    return r.Whole();
  } catch (const Fail& f) {
    if (error) *error = f.message;
    return std::nullopt;
  }
}

// The counterpart of ReadLiteral, which gives the same text back when quote is ' or ". The raw
// form is preferred, as it leaves a path's backslashes single: C:\data with ' becomes r'C:\data'.
std::wstring QuoteLiteral(std::wstring_view text, wchar_t quote) {
  bool rawFits = !text.empty() ? text.back() != L'\\' : true;
  for (wchar_t c : text)
    if (c == quote || c < 0x20 || c == 0x7f) rawFits = false;
  if (rawFits) return L"r" + std::wstring(1, quote) + std::wstring(text) + std::wstring(1, quote);
  std::wstring r(1, quote);
  for (wchar_t c : text) {
    if (c == L'\\' || c == quote) {
      r += L'\\';
      r += c;
    } else if (c == L'\n') {
      r += L"\\n";
    } else if (c == L'\r') {
      r += L"\\r";
    } else if (c == L'\t') {
      r += L"\\t";
    } else if (c < 0x20 || c == 0x7f) {
      wchar_t buf[8];
      // Always two digits, since ReadLiteral takes exactly two after x; the values that get here
      // are below 0x20 or 0x7f.
      std::swprintf(buf, 8, L"\\x%02x", static_cast<unsigned>(c));
      r += buf;
    } else {
      r += c;
    }
  }
  return r + quote;
}

// Accepts one fixed form of nine lines and takes from it the expression and the output path. The
// expression is copied as written and not checked here; that is left to TranslateExpression.
std::optional<CalculatorScript> ParseCalculatorScript(std::wstring_view script, std::wstring* error) {
  auto refuse = [&](int line) -> std::optional<CalculatorScript> {
    if (error) *error = L"invalid syntax in line " + std::to_wstring(line) + L" of the script";
    return std::nullopt;
  };
  std::vector<std::wstring_view> lines;
  size_t start = 0;
  // The loop runs one step past the last character so that a final line without a line end is
  // kept. A script that does end in one therefore yields an extra empty line, which counts as a
  // tenth and is refused.
  for (size_t i = 0; i <= script.size(); ++i) {
    if (i == script.size() || script[i] == L'\n') {
      lines.push_back(script.substr(start, i - start));
      start = i + 1;
    }
  }
  // A null entry marks a line with variable content: the result, the save and the return, at
  // indexes 4, 7 and 8. The other lines must match to the character, indentation included.
  static const wchar_t* const kFixed[] = {L"def rcexec():", L"  from kelpo.zu import *", L"  true = True",
                                          L"  false = False", nullptr,
                                          L"  if isinstance(result, (int, long, float, bool)):",
                                          L"    result = ApplyEnvironment(result)", nullptr, nullptr};
  CalculatorScript out;
  constexpr std::wstring_view kResult = L"  result = ";
  // The path: one literal filling the rest of each line, the same in both.
  auto literalIn = [](std::wstring_view line, std::wstring_view head, std::wstring_view tail,
                      std::wstring* value) {
    // The length test comes first so that head and tail cannot overlap in a short line and the
    // lengths below do not wrap around.
    if (line.size() < head.size() + tail.size() || line.substr(0, head.size()) != head ||
        line.substr(line.size() - tail.size()) != tail)
      return false;
    std::wstring_view lit = line.substr(head.size(), line.size() - head.size() - tail.size());
    size_t i = 0;
    if (!ReadLiteral(lit, i, value)) return false;
    // Nothing may follow the literal: in "a" + "b" reading stops after "a", short of the end, and
    // the line is refused.
    return i == lit.size();
  };
  std::wstring saved, returned;
  // The first line that differs from the form is the one reported.
  for (size_t i = 0; i < lines.size() && i < 9; ++i) {
    const int line = static_cast<int>(i) + 1;
    // A carriage return is refused wherever it stands, so a script with CRLF line ends fails at
    // its first line.
    if (lines[i].find(L'\r') != std::wstring_view::npos) return refuse(line);
    bool ok = true;
    if (kFixed[i]) {
      ok = lines[i] == kFixed[i];
    } else if (i == 4) {
      ok = lines[i].substr(0, kResult.size()) == kResult;
      if (ok) out.expression = std::wstring(lines[i].substr(kResult.size()));
    } else if (i == 7) {
      ok = literalIn(lines[i], L"  result.save(", L")", &saved);
    } else {
      // The values are compared, not the spellings, so r"C:\x" and "C:\\x" count as the same path.
      // The save line comes earlier in the loop, so saved is already filled.
      ok = literalIn(lines[i], L"  return ", L"", &returned) && returned == saved;
    }
    if (!ok) return refuse(line);
  }
  // The lines that are there all match at this point, so the fault is in the count: with five
  // lines the sixth is reported as missing, and with twelve the tenth is the first too many.
  if (lines.size() != 9) return refuse(static_cast<int>(lines.size() < 9 ? lines.size() : 9) + 1);
  out.outputPath = saved;
  return out;
}

}  // namespace quor::scripting
