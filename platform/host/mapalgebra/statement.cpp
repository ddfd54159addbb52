/*
 * Turns the text of one or more map-algebra statements into expression trees, in two passes over
 * the whole text. Scan cuts the text into tokens that carry their offset, then Parser walks them
 * with a single cursor and builds Node trees by recursive descent, one call level per operator
 * level. Names, constants and operator words are matched without regard to case through UpperName.
 * An error in either pass throws StatementError with the offset, so a caller gets all the
 * statements or none.
 */
#include "platform/host/mapalgebra/statement.h"

#include <cwctype>

namespace quor::mapalgebra {

std::wstring UpperName(std::wstring_view name) {
  std::wstring u(name);
  for (wchar_t& c : u) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return u;
}

// Returns an empty string for a name that is not one of the three words, so the result serves both
// as the test and as the message. Case is ignored, but the message quotes the name as it was
// written.
std::wstring NonFiniteWordText(std::wstring_view name) {
  const std::wstring upper = UpperName(name);
  if (upper != L"INF" && upper != L"INFINITY" && upper != L"NAN") return {};
  return L"[" + std::wstring(name) +
         L"] is no number here: map algebra has no infinite or not-a-number value; use a finite number, or SETNULL "
         L"for NoData cells";
}

// Takes the tree apart with an explicit stack instead of by recursion. A chain such as a + a + a +
// ... grows one level deeper on the left with each operator and is not held back by the nesting
// limit, so the default destructor could exhaust the call stack on a long one.
Node::~Node() {
  std::vector<std::unique_ptr<Node>> pending;
  for (auto& a : args)
    if (a) pending.push_back(std::move(a));
  while (!pending.empty()) {
    std::unique_ptr<Node> n = std::move(pending.back());
    pending.pop_back();
    for (auto& a : n->args)
      if (a) pending.push_back(std::move(a));
    // n now holds no children: its own destruction does not recurse.
  }
}

namespace {

enum class Tok { End, Separator, Number, Reference, Path, Name, Op, LParen, RParen, Comma, LBrace, RBrace, Assign };

// For a Reference the text lacks its brackets, and for a Path it lacks the outer quotes, with
// doubled quotes already reduced. A Name keeps the case it was written in. The position is an
// index into the scanned text.
struct Token {
  Tok kind;
  std::wstring text;
  int32_t position;
};

bool IsNameStart(wchar_t c) { return std::iswalpha(static_cast<wint_t>(c)) || c == L'_'; }
bool IsNameChar(wchar_t c) { return std::iswalnum(static_cast<wint_t>(c)) || c == L'_'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Syntax errors carry code 0 and a full sentence. The unknown function error in Primary is thrown
// directly, because it carries its own code and only the name.
[[noreturn]] void Fail(int32_t position, const std::wstring& what) { throw StatementError(position, 0, what); }

// Symbol operators, longest first.
constexpr const wchar_t* kSymbols[] = {L"||", L"&&", L"!!", L"<<", L">>", L"<=", L">=", L"<>", L"==", L"^=",
                                       L"^^", L"+",  L"-",  L"*",  L"/",  L"&",  L"|",  L"!",  L"<",  L">",
                                       L"^"};

// The result ends with an End token, so the parser can always look at its current token without a
// bounds check. Signs are never part of a number: -5 becomes an operator and a number.
std::vector<Token> Scan(std::wstring_view s) {
  std::vector<Token> out;
  int depth = 0;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const wchar_t c = s[i];
    const int32_t at = static_cast<int32_t>(i);
    if (c == L'\n' || c == L';') {
      // Inside parentheses a line break is plain white space, so a long call can run over several
      // lines. A semicolon separates statements at any depth. Braces do not count towards the
      // depth.
      if (depth == 0 || c == L';') out.push_back({Tok::Separator, L"", at});
      ++i;
      continue;
    }
    if (c == L' ' || c == L'\t' || c == L'\r') {
      ++i;
      continue;
    }
    if (IsDigit(c) || (c == L'.' && i + 1 < n && IsDigit(s[i + 1]))) {
      size_t j = i;
      while (j < n && IsDigit(s[j])) ++j;
      if (j < n && s[j] == L'.') {
        ++j;
        while (j < n && IsDigit(s[j])) ++j;
      }
      // The exponent is taken only when a digit follows the e and its optional sign. So 2e+3 is
      // one number, while in 2e the scan stops before the e and the next check rejects it.
      if (j < n && (s[j] == L'e' || s[j] == L'E')) {
        size_t k = j + 1;
        if (k < n && (s[k] == L'+' || s[k] == L'-')) ++k;
        if (k < n && IsDigit(s[k])) {
          while (k < n && IsDigit(s[k])) ++k;
          j = k;
        }
      }
      if (j < n && IsNameChar(s[j])) Fail(at, L"a number runs into a name");
      out.push_back({Tok::Number, std::wstring(s.substr(i, j - i)), at});
      i = j;
      continue;
    }
    // Everything up to the first ']' is the name, unchanged, including blanks, operators and
    // semicolons. This lets a statement use names that would not scan as bare words, such as [AND]
    // or [my raster].
    if (c == L'[') {
      size_t close = s.find(L']', i + 1);
      if (close == std::wstring_view::npos) Fail(at, L"a '[' is not closed");
      std::wstring name(s.substr(i + 1, close - i - 1));
      if (name.empty()) Fail(at, L"an empty reference");
      out.push_back({Tok::Reference, name, at});
      i = close + 1;
      continue;
    }
    if (c == L'"') {
      std::wstring path;
      size_t j = i + 1;
      for (;;) {
        if (j >= n) Fail(at, L"a quoted path is not closed");
        // A doubled quote stands for one quote within the path: "a""b" gives a"b. A single quote
        // ends it.
        if (s[j] == L'"') {
          if (j + 1 < n && s[j + 1] == L'"') {
            path += L'"';
            j += 2;
            continue;
          }
          break;
        }
        path += s[j++];
      }
      if (path.empty()) Fail(at, L"an empty path");
      out.push_back({Tok::Path, path, at});
      i = j + 1;
      continue;
    }
    // The $$ stays part of the name, which is how Primary tells system variables from other names.
    if (c == L'$' && i + 1 < n && s[i + 1] == L'$') {
      size_t j = i + 2;
      while (j < n && IsNameChar(s[j])) ++j;
      out.push_back({Tok::Name, std::wstring(s.substr(i, j - i)), at});
      i = j;
      continue;
    }
    if (IsNameStart(c)) {
      size_t j = i;
      while (j < n && IsNameChar(s[j])) ++j;
      out.push_back({Tok::Name, std::wstring(s.substr(i, j - i)), at});
      i = j;
      continue;
    }
    switch (c) {
      case L'(': ++depth; out.push_back({Tok::LParen, L"(", at}); ++i; continue;
      case L')': --depth; out.push_back({Tok::RParen, L")", at}); ++i; continue;
      case L',': out.push_back({Tok::Comma, L",", at}); ++i; continue;
      case L'{': out.push_back({Tok::LBrace, L"{", at}); ++i; continue;
      case L'}': out.push_back({Tok::RBrace, L"}", at}); ++i; continue;
      case L'=':
        // Leaves the switch so that == is found among the symbols below; otherwise it would scan
        // as two assignments.
        if (i + 1 < n && s[i + 1] == L'=') break;
        out.push_back({Tok::Assign, L"=", at});
        ++i;
        continue;
      default: break;
    }
    bool matched = false;
    // The first match wins, so the two-character symbols must stay ahead of their one-character
    // beginnings. With < listed before <=, the text a<=b would scan as <, then an assignment.
    for (const wchar_t* sym : kSymbols) {
      std::wstring_view v(sym);
      if (s.substr(i, v.size()) == v) {
        out.push_back({Tok::Op, std::wstring(v), at});
        i += v.size();
        matched = true;
        break;
      }
    }
    if (!matched) Fail(at, std::wstring(L"unexpected character '") + c + L"'");
  }
  out.push_back({Tok::End, L"", static_cast<int32_t>(n)});
  return out;
}

// Binary operators by level; a lower level binds more loosely. Every level
// is left-associative.
struct BinaryOp {
  const wchar_t* text;
  int level;
};
// Words must be in upper case here, because tokens are raised to upper case before they are
// compared. Each word in this table is also barred as a bare name, so adding one means existing
// rasters of that name need brackets. Level 5 has no operators, and Expression simply passes
// through it.
constexpr BinaryOp kBinary[] = {
    {L"|", 2},   {L"&", 2},    {L"!", 2},    {L"OR", 2},   {L"XOR", 2},  {L"&&", 3},  {L"AND", 3},
    {L"||", 4},  {L"!!", 4},   {L"<", 6},    {L">", 6},    {L"<=", 6},   {L">=", 6},  {L"<>", 6},
    {L"==", 6},  {L"^=", 6},   {L"EQ", 6},   {L"NE", 6},   {L"GE", 6},   {L"GT", 6},  {L"LE", 6},
    {L"LT", 6},  {L"IN", 6},   {L"<<", 7},   {L">>", 7},   {L"COR", 8},  {L"CXOR", 8}, {L"OVER", 8},
    {L"DIFF", 8}, {L"CAND", 9}, {L"+", 10},  {L"-", 10},   {L"*", 11},   {L"/", 11},  {L"DIV", 11},
    {L"MOD", 11},
};
// These two must enclose every level in the table: an operator outside the range would never be
// taken by Expression.
constexpr int kLowestLevel = 2;
constexpr int kHighestLevel = 11;

// A bare name that matches one of these in any case reads as the constant, not as a raster. A
// raster called e has to be written [e].
constexpr const wchar_t* kConstants[] = {L"PI", L"E", L"DEG", L"GAMMA", L"PHI"};
constexpr const wchar_t* kSystemVariables[] = {L"$$COLMAP", L"$$ROWMAP", L"$$NCOLS", L"$$NROWS",
                                               L"$$CELLSIZE", L"$$WX0", L"$$WY0", L"$$WX1",
                                               L"$$WY1", L"$$XMAP", L"$$YMAP"};

class Parser {
 public:
  Parser(std::vector<Token> tokens, bool (*isFunction)(std::wstring_view))
      : t_(std::move(tokens)), isFunction_(isFunction) {}

  // The text must be the one the tokens were scanned from, since token positions are used to cut
  // each statement's source out of it. Empty statements, from blank lines or repeated semicolons,
  // are skipped, but a text with nothing else is an error.
  std::vector<Statement> Program(std::wstring_view text) {
    std::vector<Statement> out;
    for (;;) {
      while (Peek().kind == Tok::Separator) ++p_;
      if (Peek().kind == Tok::End) break;
      const int32_t start = Peek().position;
      Statement st;
      const Token& target = Peek();
      if (target.kind == Tok::Reference || target.kind == Tok::Path ||
          (target.kind == Tok::Name && !IsReserved(target.text))) {
        st.target = target.text;
        st.targetIsPath = target.kind == Tok::Path;
        ++p_;
      } else {
        Fail(target.position, L"a statement starts with the name of its result");
      }
      if (Peek().kind != Tok::Assign) Fail(Peek().position, L"'=' expected after the result's name");
      ++p_;
      st.expression = Expression(kLowestLevel);
      // Expression stops at the first token it cannot use without complaint. Leftovers such as the
      // b in "x = a b", or a surplus closing parenthesis, are caught here.
      if (Peek().kind != Tok::Separator && Peek().kind != Tok::End)
        Fail(Peek().position, L"an operator expected");
      const int32_t end = Peek().position;
      st.text = std::wstring(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
      out.push_back(std::move(st));
    }
    if (out.empty()) Fail(0, L"no statement");
    return out;
  }

 private:
  const Token& Peek() const { return t_[p_]; }

  // Counts one level of nesting while it lives.
  struct Nested {
    // Bounds the recursion, not the length of an expression. One pair of parentheses costs about
    // 13 calls: Expression for levels 2 to 12, then UnaryExpr and Primary. Any new construct that
    // recurses on its own needs one of these too.
    explicit Nested(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxExpressionNesting)
        Fail(p_.Peek().position,
             L"the expression nests more than " + std::to_wstring(kMaxExpressionNesting) + L" levels deep");
    }
    ~Nested() { --p_.depth_; }
    Parser& p_;
  };

  static bool IsReserved(const std::wstring& name) {
    std::wstring u = UpperName(name);
    for (const BinaryOp& b : kBinary)
      if (u == b.text) return true;
    return false;
  }

  // The binary operator at the cursor, if any, with its level.
  bool BinaryAt(std::wstring* op, int* level) const {
    const Token& k = Peek();
    if (k.kind != Tok::Op && k.kind != Tok::Name) return false;
    std::wstring u = k.kind == Tok::Name ? UpperName(k.text) : k.text;
    for (const BinaryOp& b : kBinary) {
      if (u == b.text) {
        *op = u;
        *level = b.level;
        return true;
      }
    }
    return false;
  }

  // Parses operators of this level and all tighter ones. The right operand is read one level
  // higher, so in a - b - c the second minus is left to this loop and gives (a - b) - c. In a + b
  // * c the operand read at level 11 takes b * c whole before the sum is built.
  std::unique_ptr<Node> Expression(int level) {
    if (level > kHighestLevel) return UnaryExpr();
    auto left = Expression(level + 1);
    for (;;) {
      std::wstring op;
      int l = 0;
      // An operator of a looser level is left at the cursor for the caller's loop to pick up.
      if (!BinaryAt(&op, &l) || l != level) return left;
      const int32_t at = Peek().position;
      ++p_;
      auto node = std::make_unique<Node>();
      node->position = at;
      // The tested value is the first argument and the list members follow it, each a full
      // expression. An empty list fails, because at least one operand is read.
      if (op == L"IN") {
        Nested nested(*this);
        node->kind = NodeKind::InList;
        node->args.push_back(std::move(left));
        if (Peek().kind != Tok::LBrace) Fail(Peek().position, L"'{' expected after IN");
        ++p_;
        for (;;) {
          node->args.push_back(Expression(kLowestLevel));
          if (Peek().kind == Tok::Comma) {
            ++p_;
            continue;
          }
          if (Peek().kind != Tok::RBrace) Fail(Peek().position, L"'}' expected to close the IN list");
          ++p_;
          break;
        }
      } else {
        node->kind = NodeKind::Binary;
        node->op = op;
        node->args.push_back(std::move(left));
        node->args.push_back(Expression(level + 1));
      }
      left = std::move(node);
    }
  }

  // Signs bind tighter than any binary operator, so -a * b is (-a) * b, and a * -b needs no
  // parentheses. Each sign counts as nesting because it recurses. A plus leaves no node.
  std::unique_ptr<Node> UnaryExpr() {
    const Token& k = Peek();
    if (k.kind == Tok::Op && (k.text == L"-" || k.text == L"^" || k.text == L"^^" || k.text == L"+")) {
      Nested nested(*this);
      const int32_t at = k.position;
      std::wstring op = k.text;
      ++p_;
      auto operand = UnaryExpr();
      if (op == L"+") return operand;
      auto node = std::make_unique<Node>();
      node->kind = NodeKind::Unary;
      node->op = op;
      node->position = at;
      node->args.push_back(std::move(operand));
      return node;
    }
    return Primary();
  }

  std::unique_ptr<Node> Primary() {
    const Token k = Peek();
    auto node = std::make_unique<Node>();
    node->position = k.position;
    switch (k.kind) {
      case Tok::Number:
        ++p_;
        node->kind = NodeKind::Number;
        node->text = k.text;
        return node;
      case Tok::Reference:
        ++p_;
        node->kind = NodeKind::Reference;
        node->text = k.text;
        return node;
      case Tok::Path:
        ++p_;
        node->kind = NodeKind::Path;
        node->text = k.text;
        return node;
      // Parentheses leave no node of their own; the grouping survives only in the shape of the
      // tree.
      case Tok::LParen: {
        Nested nested(*this);
        ++p_;
        auto inner = Expression(kLowestLevel);
        if (Peek().kind != Tok::RParen) Fail(Peek().position, L"')' expected");
        ++p_;
        return inner;
      }
      case Tok::Name: {
        ++p_;
        const std::wstring upper = UpperName(k.text);
        // The call test comes before the constant and operator-word tests, so any name followed by
        // a parenthesis in operand position must be a function.
        if (Peek().kind == Tok::LParen) {
          if (!isFunction_(upper)) throw StatementError(k.position, 10392, k.text);
          Nested nested(*this);
          ++p_;
          node->kind = NodeKind::Call;
          node->text = upper;
          // NAME() gives a call without arguments. The number of arguments is not checked at this
          // point.
          if (Peek().kind != Tok::RParen) {
            for (;;) {
              node->args.push_back(Expression(kLowestLevel));
              if (Peek().kind == Tok::Comma) {
                ++p_;
                continue;
              }
              break;
            }
          }
          if (Peek().kind != Tok::RParen) Fail(Peek().position, L"')' or ',' expected in the argument list");
          ++p_;
          return node;
        }
        if (upper.rfind(L"$$", 0) == 0) {
          for (const wchar_t* v : kSystemVariables)
            if (upper == v) {
              node->kind = NodeKind::SystemVariable;
              node->text = upper;
              return node;
            }
          Fail(k.position, L"unknown system variable " + k.text);
        }
        for (const wchar_t* c : kConstants)
          if (upper == c) {
            node->kind = NodeKind::Constant;
            node->text = upper;
            return node;
          }
        // Without this check, a + AND b would take AND as a raster's name, and the error would be
        // reported at b instead.
        if (IsReserved(k.text)) Fail(k.position, L"an operand expected before " + k.text);
        node->kind = NodeKind::Reference;
        node->text = k.text;
        return node;
      }
      case Tok::End:
      case Tok::Separator:
        Fail(k.position, L"the expression ends too early");
      default:
        Fail(k.position, L"an operand expected");
    }
  }

  std::vector<Token> t_;
  size_t p_ = 0;
  int depth_ = 0;
  bool (*isFunction_)(std::wstring_view);
};

}  // namespace

// The function test receives names in upper case and is asked during parsing, so an unknown
// function is refused before anything is evaluated. Scanning finishes first, so a bad character in
// the last statement is reported ahead of a syntax error in the first.
std::vector<Statement> ParseStatements(std::wstring_view text, bool (*isFunction)(std::wstring_view)) {
  Parser parser(Scan(text), isFunction);
  return parser.Program(text);
}

}  // namespace quor::mapalgebra
