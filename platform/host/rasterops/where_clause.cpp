/*
 * Turns the text of a where clause into a tree of conditions and tests cell values against it.
 * Scan cuts the text into tokens, Parser builds Nodes from them, and BindNode replaces field names
 * by column indexes and refuses to mix texts with numbers. Eval walks the tree without repeating
 * those checks, so the order is Parse, Bind, Evaluate. CellCondition takes these steps in its
 * constructor and, when the clause uses table columns, evaluates each table row once so that Holds
 * can look the answer up by cell value.
 */
#include "platform/host/rasterops/where_clause.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace quor::raster {

namespace {

enum class Tok { End, Name, Number, Text, LParen, RParen, Comma, Cmp, And, Or, Not, In };
enum class Cmp { Eq, Ne, Lt, Le, Gt, Ge };

// pos is the byte offset of the token's first character, kept so that parse and bind errors can
// point into the clause. Text literals are stored without their quotes and with doubled quotes
// already folded.
struct Token {
  Tok kind = Tok::End;
  size_t pos = 0;
  std::string text;  // name or text literal
  double number = 0;
  Cmp cmp = Cmp::Eq;
};

[[noreturn]] void Fail(size_t pos, const std::string& what) {
  throw OpError(E_INVALIDARG, "Error in the where clause at position " + std::to_string(pos) + ": " + what + ".");
}

// Parentheses and NOTs nest at most this deep; the parser recurses on them.
constexpr int kMaxNesting = 200;

// The whole UTF-8 sequence that starts at s[i] (one byte when it is not a
// valid one), so that a message never quotes part of a character.
std::string CharacterAt(std::string_view s, size_t i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xC3 & 0xE0 is 0xC0, so a sequence starting with 0xC3 has 2
  // bytes. A stray continuation byte such as 0xA9 matches no pattern and counts as 1.
  const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  if (i + n > s.size()) return std::string(1, s[i]);
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return std::string(1, s[i]);
  return std::string(s.substr(i, n));
}

// The list ends with one End token, even for an empty clause; Parser relies on it to stop. Its pos
// is s.size(), so "the clause ends" errors point just past the last character.
std::vector<Token> Scan(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (true) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    Token t;
    t.pos = i;
    if (i >= s.size()) {
      out.push_back(t);
      return out;
    }
    char c = s[i];
    auto isNameStart = [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)) || ch == '_'; };
    auto isNameChar = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
    if (isNameStart(c)) {
      size_t j = i;
      while (j < s.size() && isNameChar(s[j])) ++j;
      std::string word(s.substr(i, j - i));
      // Only bare words become keywords. A field that is really called In or Not has to be written
      // "In" or [Not], which the next branch turns into a Name whatever the word is.
      if (EqualsIgnoreCase(word, "AND")) t.kind = Tok::And;
      else if (EqualsIgnoreCase(word, "OR")) t.kind = Tok::Or;
      else if (EqualsIgnoreCase(word, "NOT")) t.kind = Tok::Not;
      else if (EqualsIgnoreCase(word, "IN")) t.kind = Tok::In;
      else {
        t.kind = Tok::Name;
        t.text = word;
      }
      i = j;
    } else if (c == '"' || c == '[') {
      char close = c == '"' ? '"' : ']';
      // The name runs to the first closing character; there is no escape for it inside a name.
      size_t j = s.find(close, i + 1);
      if (j == std::string_view::npos) Fail(i, "the field name is not closed");
      t.kind = Tok::Name;
      t.text = std::string(s.substr(i + 1, j - i - 1));
      if (t.text.empty()) Fail(i, "empty field name");
      i = j + 1;
    } else if (c == '\'') {
      t.kind = Tok::Text;
      size_t j = i + 1;
      for (;;) {
        if (j >= s.size()) Fail(i, "the text is not closed");
        if (s[j] == '\'') {
          // A doubled quote is one quote of the text, so 'it''s' gives it's. In '' the second
          // quote has no third one after it and closes an empty text, which is allowed, unlike an
          // empty field name.
          if (j + 1 < s.size() && s[j + 1] == '\'') {
            t.text += '\'';
            j += 2;
            continue;
          }
          break;
        }
        t.text += s[j++];
      }
      i = j + 1;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' ||
               (c == '-' && i + 1 < s.size() &&
                (std::isdigit(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '.'))) {
      // A minus directly before a digit or point belongs to the number; there is no subtraction.
      // The loop takes every point it meets, so 1.2.3 is cut out whole and from_chars, stopping at
      // the second point, leaves p short of the end and the error quotes all of it.
      size_t j = i + 1;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        // The exponent is taken only when a digit follows: 2e-3 is read whole, while in 2e the
        // number ends at 2 and the name-character check below reports '2e'.
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
          j = k;
          while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        }
      }
      std::string num(s.substr(i, j - i));
      auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), t.number);
      if (ec != std::errc() || p != num.data() + num.size() || !std::isfinite(t.number))
        Fail(i, "'" + num + "' is not a number");
      // Without this, 10abc would become the number 10 followed by a field abc.
      if (j < s.size() && isNameChar(s[j])) Fail(i, "'" + num + s[j] + "' is not a number");
      t.kind = Tok::Number;
      i = j;
    } else if (c == '(') { t.kind = Tok::LParen; ++i; }
    else if (c == ')') { t.kind = Tok::RParen; ++i; }
    else if (c == ',') { t.kind = Tok::Comma; ++i; }
    else if (c == '=') { t.kind = Tok::Cmp; t.cmp = Cmp::Eq; ++i; }
    else if (c == '<' || c == '>' || c == '!') {
      // '\0' stands for "no next character" and matches none of the pairs, so a final < or > is
      // still read as a one-character comparison.
      char n = i + 1 < s.size() ? s[i + 1] : '\0';
      t.kind = Tok::Cmp;
      if (c == '<' && n == '>') { t.cmp = Cmp::Ne; i += 2; }
      else if (c == '!' && n == '=') { t.cmp = Cmp::Ne; i += 2; }
      else if (c == '<' && n == '=') { t.cmp = Cmp::Le; i += 2; }
      else if (c == '>' && n == '=') { t.cmp = Cmp::Ge; i += 2; }
      else if (c == '<') { t.cmp = Cmp::Lt; ++i; }
      else if (c == '>') { t.cmp = Cmp::Gt; ++i; }
      else Fail(i, "'!' must be followed by '='");
    } else {
      Fail(i, "unexpected character '" + CharacterAt(s, i) + "'");
    }
    out.push_back(std::move(t));
  }
}

}  // namespace

// kind decides which members count: terms for And, Or and Not; a, b and cmp for Compare; a, list
// and negated for InList. A node owns its children.
struct WhereClause::Node {
  enum Kind { And, Or, Not, Compare, InList } kind;
  // And, Or: every operand of a run of the one operator, so that a long
  // run is no deep tree; Not: its one operand.
  std::vector<std::unique_ptr<Node>> terms;
  // Compare / InList operands: a field (name, bound index: -1 the cell value)
  // or a literal.
  struct Operand {
    bool isField = false;
    std::string name;
    // Set by BindOperand. Before binding every field has -1 and would read as the cell value.
    int index = -1;
    size_t pos = 0;
    FieldValue literal;
  };
  Operand a, b;
  std::vector<FieldValue> list;
  Cmp cmp = Cmp::Eq;
  bool negated = false;  // NOT IN
};

namespace {

using Node = WhereClause::Node;

// Recursive descent with one method per level of precedence: Or calls And, And calls Not, Not
// calls Primary. So A = 1 OR B = 2 AND C = 3 groups as A = 1 OR (B = 2 AND C = 3).
class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}

  std::unique_ptr<Node> Clause() {
    auto n = Or();
    if (Peek().kind != Tok::End) Fail(Peek().pos, "unexpected text after the end of the clause");
    return n;
  }

 private:
  const Token& Peek() const { return t_[i_]; }
  // Stays on the last token once it gets there, so Peek always has an End to look at.
  const Token& Next() { return t_[i_ < t_.size() - 1 ? i_++ : i_]; }

  // Counts one level of nesting while it lives.
  struct Nested {
    explicit Nested(Parser& p) : p_(p) {
      // The 200th open level passes and the 201st throws. NOT and a parenthesis count separately,
      // so NOT ( uses two.
      if (++p_.depth_ > kMaxNesting)
        Fail(p_.Peek().pos, "parentheses and NOT nest more than " + std::to_string(kMaxNesting) + " deep");
    }
    ~Nested() { --p_.depth_; }
    Parser& p_;
  };

  std::unique_ptr<Node> Run(Node::Kind k, Tok op, std::unique_ptr<Node> (Parser::*operand)()) {
    auto first = (this->*operand)();
    // A lone operand is returned as it is, so And and Or nodes have at least two terms.
    if (Peek().kind != op) return first;
    auto n = std::make_unique<Node>();
    n->kind = k;
    n->terms.push_back(std::move(first));
    while (Peek().kind == op) {
      Next();
      n->terms.push_back((this->*operand)());
    }
    return n;
  }
  std::unique_ptr<Node> Or() { return Run(Node::Or, Tok::Or, &Parser::And); }
  std::unique_ptr<Node> And() { return Run(Node::And, Tok::And, &Parser::Not); }
  std::unique_ptr<Node> Not() {
    if (Peek().kind == Tok::Not) {
      Nested nested(*this);
      Next();
      auto n = std::make_unique<Node>();
      n->kind = Node::Not;
      // Calls itself, so NOT NOT x works, and takes one condition only: NOT A = 1 AND B = 2 means
      // (NOT A = 1) AND B = 2.
      n->terms.push_back(Not());
      return n;
    }
    return Primary();
  }
  std::unique_ptr<Node> Primary() {
    // Parentheses group conditions, not operands: in (Value) > 3 the inner Primary meets ')' where
    // it needs a comparison and fails.
    if (Peek().kind == Tok::LParen) {
      Nested nested(*this);
      Next();
      auto n = Or();
      if (Peek().kind != Tok::RParen) Fail(Peek().pos, "expected ')'");
      Next();
      return n;
    }
    auto n = std::make_unique<Node>();
    n->a = Term();
    if (Peek().kind == Tok::Not) {
      Next();
      if (Peek().kind != Tok::In) Fail(Peek().pos, "expected IN after NOT");
      n->negated = true;
    }
    if (Peek().kind == Tok::In) {
      Next();
      n->kind = Node::InList;
      if (Peek().kind != Tok::LParen) Fail(Peek().pos, "expected '(' after IN");
      Next();
      for (;;) {
        // Term refuses ')', so an empty list and a trailing comma are both errors.
        Node::Operand lit = Term();
        if (lit.isField) Fail(lit.pos, "an IN list holds numbers or texts, not fields");
        n->list.push_back(lit.literal);
        if (Peek().kind == Tok::Comma) {
          Next();
          continue;
        }
        if (Peek().kind != Tok::RParen) Fail(Peek().pos, "expected ',' or ')' in the IN list");
        Next();
        break;
      }
      return n;
    }
    if (Peek().kind != Tok::Cmp) Fail(Peek().pos, "expected a comparison (=, <>, <, <=, >, >=) or IN");
    n->kind = Node::Compare;
    n->cmp = Next().cmp;
    // Either side may be a field or a literal, so 3 < Value is fine. Comparisons do not chain: in
    // 1 < Value < 5 the second < is left over and Clause reports it.
    n->b = Term();
    return n;
  }
  Node::Operand Term() {
    const Token& t = Peek();
    Node::Operand o;
    o.pos = t.pos;
    switch (t.kind) {
      case Tok::Name:
        o.isField = true;
        o.name = t.text;
        break;
      case Tok::Number:
        o.literal.isNull = false;
        o.literal.number = t.number;
        break;
      case Tok::Text:
        o.literal.isNull = false;
        o.literal.isText = true;
        o.literal.text = t.text;
        break;
      case Tok::End: Fail(t.pos, "the clause ends where a field, number or text is expected");
      default: Fail(t.pos, "expected a field, number or text");
    }
    Next();
    return o;
  }

  std::vector<Token> t_;
  size_t i_ = 0;
  int depth_ = 0;
};

bool IsText(const Node::Operand& o, const RasterTable& table) {
  if (!o.isField) return o.literal.isText;
  return o.index >= 0 && table.columns[static_cast<size_t>(o.index)].isText;
}

void BindOperand(Node::Operand& o, const RasterTable& table) {
  if (!o.isField) return;
  int col = table.Find(o.name);
  // Value in any letter case means the cell, even when the table has a column of that name.
  if (EqualsIgnoreCase(o.name, "Value")) col = -1;  // the cell itself, table or not
  else if (col < 0) Fail(o.pos, "there is no field '" + o.name + "'");
  o.index = col;
}

void BindNode(Node& n, const RasterTable& table) {
  switch (n.kind) {
    case Node::And: case Node::Or: case Node::Not:
      for (auto& t : n.terms) BindNode(*t, table);
      return;
    case Node::Compare:
      BindOperand(n.a, table);
      BindOperand(n.b, table);
      // Compare looks only at a.isText, so this check is what keeps it from reading the wrong
      // member of b.
      if (IsText(n.a, table) != IsText(n.b, table)) Fail(n.b.pos, "a text cannot be compared with a number");
      return;
    case Node::InList:
      BindOperand(n.a, table);
      for (const FieldValue& f : n.list)
        if (f.isText != IsText(n.a, table)) Fail(n.a.pos, "the IN list mixes texts and numbers with its field");
      return;
  }
}

FieldValue Resolve(const Node::Operand& o, double value, const std::vector<FieldValue>* row) {
  if (!o.isField) return o.literal;
  if (o.index < 0) {
    FieldValue f;
    f.isNull = false;
    f.number = value;
    return f;
  }
  if (!row) return FieldValue{};
  return (*row)[static_cast<size_t>(o.index)];
}

bool Compare(const FieldValue& a, const FieldValue& b, Cmp cmp) {
  // A null makes every comparison false, <> included. Logic has two values only, so for a null
  // field X <> 5 is false while NOT X = 5 is true.
  if (a.isNull || b.isNull) return false;
  int c;
  if (a.isText) c = a.text.compare(b.text);
  else c = a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
  switch (cmp) {
    case Cmp::Eq: return c == 0;
    case Cmp::Ne: return c != 0;
    case Cmp::Lt: return c < 0;
    case Cmp::Le: return c <= 0;
    case Cmp::Gt: return c > 0;
    case Cmp::Ge: break;
  }
  return c >= 0;
}

bool Eval(const Node& n, double value, const std::vector<FieldValue>* row) {
  switch (n.kind) {
    case Node::And:
      for (const auto& t : n.terms)
        if (!Eval(*t, value, row)) return false;
      return true;
    case Node::Or:
      for (const auto& t : n.terms)
        if (Eval(*t, value, row)) return true;
      return false;
    case Node::Not: return !Eval(*n.terms[0], value, row);
    case Node::Compare: return Compare(Resolve(n.a, value, row), Resolve(n.b, value, row), n.cmp);
    case Node::InList: {
      FieldValue a = Resolve(n.a, value, row);
      // A null is neither IN nor NOT IN a list.
      if (a.isNull) return false;
      bool found = false;
      for (const FieldValue& f : n.list) found = found || Compare(a, f, Cmp::Eq);
      // For Value 3 and NOT IN (1, 3), found and negated are both true, so the result is false;
      // for Value 2 they differ and it is true.
      return found != n.negated;
    }
  }
  return false;
}

// Needs a bound tree, since indexes are all -1 before that and the answer would be false.
bool UsesTable(const Node& n) {
  switch (n.kind) {
    case Node::And: case Node::Or: case Node::Not:
      for (const auto& t : n.terms)
        if (UsesTable(*t)) return true;
      return false;
    case Node::Compare: return (n.a.isField && n.a.index >= 0) || (n.b.isField && n.b.index >= 0);
    case Node::InList: return n.a.isField && n.a.index >= 0;
  }
  return false;
}

}  // namespace

// These are defined here because destroying the unique_ptr needs the complete Node, which the
// header only declares.
WhereClause::WhereClause() = default;
WhereClause::~WhereClause() = default;
WhereClause::WhereClause(WhereClause&&) noexcept = default;
WhereClause& WhereClause::operator=(WhereClause&&) noexcept = default;

WhereClause WhereClause::Parse(std::string_view text) {
  WhereClause w;
  w.text_ = std::string(text);
  w.root_ = Parser(Scan(text)).Clause();
  return w;
}

// root_ is set by Parse and is null in a default-constructed or moved-from clause, so neither Bind
// nor the methods below may be called on one.
void WhereClause::Bind(const RasterTable& table) { BindNode(*root_, table); }

bool WhereClause::UsesTableFields() const { return UsesTable(*root_); }

bool WhereClause::Evaluate(double value, const std::vector<FieldValue>* row) const {
  return Eval(*root_, value, row);
}

CellCondition::CellCondition(const Operand& raster, std::string_view clause, std::string_view defaultClause) {
  bool blank = clause.find_first_not_of(" \t\r\n") == std::string_view::npos;
  // Parsed before the table is read, so a syntax error is reported without that work.
  clause_ = WhereClause::Parse(blank ? defaultClause : clause);
  if (raster.IsRaster()) table_ = ReadRasterTable(raster);
  clause_.Bind(table_);
  usesTable_ = clause_.UsesTableFields();
  if (usesTable_) {
    int valueCol = table_.Find("Value");
    rowResult_.resize(table_.rows.size());
    for (size_t r = 0; r < table_.rows.size(); ++r) {
      // Gives a clause that mixes Value with other fields, such as Value > 2 AND Name = 'x', the
      // cell value its row stands for.
      double v = valueCol >= 0 ? table_.rows[r][static_cast<size_t>(valueCol)].number : 0.0;
      rowResult_[r] = clause_.Evaluate(v, &table_.rows[r]);
    }
  }
}

bool CellCondition::Holds(double value) const {
  if (!usesTable_) return clause_.Evaluate(value, nullptr);
  auto it = table_.rowOfValue.find(value);
  // A cell value without a row cannot use the cache and is evaluated with no row.
  if (it == table_.rowOfValue.end()) return clause_.Evaluate(value, nullptr);
  return rowResult_[it->second] != 0;
}

}  // namespace quor::raster
