#pragma once
// The engine's statement parser: text to a tree of expression nodes. Our own
// recursive-descent parser; nothing of the text is ever handed to a shell or
// an interpreter.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quor::mapalgebra {

enum class NodeKind {
  Number,     // text holds the number as written
  Reference,  // [name] or a bare name: an input, an earlier result
  Path,       // "path"
  SystemVariable,  // $$NCOLS...; text upper case
  Constant,   // PI, E, DEG, GAMMA, PHI; text upper case
  Unary,      // op: "-", "^" (not) or "^^" (bitwise not)
  Binary,     // op upper case: "+", "AND", "<<"...
  InList,     // args[0] IN {args[1], ...}
  Call,       // text: the function name upper case
};

struct Node {
  NodeKind kind;
  std::wstring text;
  std::wstring op;
  std::vector<std::unique_ptr<Node>> args;
  int32_t position = 0;  // character index in the statement text

  Node() = default;
  Node(Node&&) = default;
  Node& operator=(Node&&) = default;
  // Takes a long chain of operators (a left-deep tree) apart without
  // recursing once per link.
  ~Node();
};

// Parentheses, calls, IN lists and unary operators nest at most this deep;
// deeper text is a syntax error. Runs of binary operators are not nesting.
inline constexpr int kMaxExpressionNesting = 200;

struct Statement {
  std::wstring target;  // the reference name, without brackets, or a path
  bool targetIsPath = false;  // "path" = ...: the result is written there
  std::unique_ptr<Node> expression;
  std::wstring text;  // the statement as written
};

// position: character index of the error; code: a host message code
// (10392 unknown function) or 0 for a syntax error.
class StatementError : public std::runtime_error {
 public:
  StatementError(int32_t position, int32_t code, std::wstring message)
      : std::runtime_error("statement error"), position_(position), code_(code), message_(std::move(message)) {}
  int32_t position() const { return position_; }
  int32_t code() const { return code_; }
  const std::wstring& message() const { return message_; }

 private:
  int32_t position_;
  int32_t code_;
  std::wstring message_;
};

// Statements are separated by ';' or by line ends outside parentheses.
// isFunction says which names the engine provides; a call of any other
// name is a StatementError with code 10392.
std::vector<Statement> ParseStatements(std::wstring_view text, bool (*isFunction)(std::wstring_view upperName));

// Names compare without regard to case.
std::wstring UpperName(std::wstring_view name);

// What to say of a name that other languages read as infinity or
// not-a-number (inf, infinity, nan): map algebra has no such value. Empty
// for any other name.
std::wstring NonFiniteWordText(std::wstring_view name);

}  // namespace quor::mapalgebra
