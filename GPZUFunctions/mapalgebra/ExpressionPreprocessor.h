#pragma once
// The preprocessor of the older grid-language expressions that the
// single-output map algebra tool takes. It parses an expression into a tree
// of terms, checks every operand, operator and function call, reports the
// first syntax error with its character position, and writes a normalised
// statement text for the map-algebra engine in which each input dataset
// stands as a numbered placeholder.
//
// The code is pure: what it needs of the host (function usage texts, the
// resolution of names to datasets, field types) comes through
// ExpressionHost, and its errors are collected as ExpressionMessage records
// that the tool turns into host messages. Texts are wide and every position
// counts characters of the expression, never bytes.
#include "platform/com/types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Message codes of the preprocessor's errors.
inline constexpr int32_t kMsgUnknownFunction = 10392;
inline constexpr int32_t kMsgSyntaxErrorAtEnd = 10393;
inline constexpr int32_t kMsgSyntaxErrorAt = 10394;
inline constexpr int32_t kMsgSyntaxErrorBetween = 10395;
inline constexpr int32_t kMsgMissingField = 10396;
// Not a host code: the tool base reports it as its input-does-not-exist message.
inline constexpr int32_t kMsgInputNoExist = -1;

// Groups, calls, unary operators and IN lists nest at most this deep; a
// deeper one is a syntax error where it passes the limit. One below the
// map-algebra engine's 200, which reads the sign of a number ("-0") as one
// more unary operator: what passes here passes there.
inline constexpr int32_t kMaxTermNesting = 199;

// Input kind codes of the inputs an expression names.
inline constexpr int32_t kInputRaster = 0;
inline constexpr int32_t kInputPoints = 2;
inline constexpr int32_t kInputLines = 3;
inline constexpr int32_t kInputPolygons = 4;
inline constexpr int32_t kInputSelectPoints = 12;
inline constexpr int32_t kInputSelectPolygons = 14;

// A node of the term tree.
struct MapAlgebraTerm {
  enum Kind : int32_t { kEmpty = -1, kOperand = 0, kCall = 1, kUnary = 2, kBinary = 3 };

  MapAlgebraTerm(const std::wstring& expression, int32_t first, int32_t last);
  // Takes a long run of operators (a deep tree) apart without recursing.
  ~MapAlgebraTerm();

  // Characters first..last of the expression, untrimmed; empty for the
  // inner operator nodes of a run of one level (a + b + c: the "b + c"),
  // whose text would copy the rest of the expression once per operator.
  std::wstring text;
  int32_t first;
  int32_t last;
  int32_t kind;
  std::wstring name;        // operator text or function name
  int32_t valueType = -1;   // -1 follows the inputs, 0 integer, 1 floating point
  std::vector<std::unique_ptr<MapAlgebraTerm>> children;
  int32_t linkFlag = 0;
};

// One operator found by the binary-operator scan.
struct OperatorRecord {
  std::wstring text;  // as written, 1 to 4 characters
  int32_t inherit;    // -1: the result takes its value type from the operands
  int32_t level;      // lower binds more loosely
  int32_t position;
};

// An error or warning found while parsing. Syntax errors carry their range
// (last -1 for a single position); the others carry the name involved.
struct ExpressionMessage {
  int32_t code = 0;
  int32_t first = -1;
  int32_t last = -1;
  std::wstring name;   // function, input or field name
  std::wstring table;  // for a missing field: the table's name
  std::wstring near;   // for syntax errors: the characters quoted in the message
};

// What an input name resolved to, as the preprocessor records it.
struct ExpressionInput {
  std::wstring name;  // without delimiters
  int32_t kind = kInputRaster;
};

// Field lookups of the special-function checks.
enum class FieldLookup { NoDataset, Found, Missing };

class ExpressionHost {
 public:
  virtual ~ExpressionHost() = default;
  // The engine's usage text of a function: "(code) NAME(role, role, ...)".
  // A failure makes the name an unknown function.
  virtual HRESULT FunctionUsage(const std::wstring& name, std::wstring* usage) = 0;
  // Resolves an operand name to a dataset and keeps it as the next input;
  // S_OK when it did. valueType is filled (0 integer, 1 floating point)
  // only when wantType is set.
  virtual HRESULT ResolveInput(const std::wstring& name, int32_t kind, bool wantType, int32_t* valueType) = 0;
  // Whether a plain file of that name exists.
  virtual bool FileExists(const std::wstring& name) = 0;
  // The value type of a field of the dataset named by the text.
  virtual FieldLookup FieldValueType(const std::wstring& dataset, const std::wstring& field, int32_t* valueType,
                                     std::wstring* tableName) = 0;
};

// One row of the special-function table.
struct SpecialFunction {
  const wchar_t* name;
  int32_t code;
  int32_t argument;  // -1: none
};

// A field the output table gets for the root call.
struct OutputExtraField {
  std::wstring name;
  int32_t type;  // host field-type code
};

// What the output dataset is described as, from the root term.
struct OutputDescription {
  bool integer = true;
  bool hasBand = true;  // false for a COMBINE root
  bool tableFields = false;  // the integer band gets a value attribute table
  std::vector<OutputExtraField> extraFields;
  bool resetsMergeExtent = false;  // Merge or Mosaic at the root
};

class ExpressionPreprocessor {
 public:
  explicit ExpressionPreprocessor(ExpressionHost& host) : host_(host) {}

  // Parses the expression. writeStatement: the tool validates on behalf of
  // Execute, so the statement text is written; update: value types of
  // datasets and function results are worked out. Returns false on an
  // error (the first one is in messages()).
  bool Parse(const std::wstring& expression, bool writeStatement, bool update);
  void Reset();

  const std::wstring& expressionText() const { return text_; }
  const std::wstring& statementText() const { return statement_; }
  const MapAlgebraTerm* root() const { return root_.get(); }
  const std::vector<ExpressionInput>& inputs() const { return inputs_; }
  const std::vector<ExpressionMessage>& messages() const { return messages_; }

  // The statement with each input's placeholder replaced by its path, quoted
  // for the engine. The placeholders are found where the parse wrote them,
  // so a path can never be taken for a later placeholder. E_FAIL when the
  // count of paths does not match or a placeholder is not where expected.
  HRESULT SubstituteInputPaths(const std::vector<std::wstring>& paths, std::wstring* statement) const;

  OutputDescription DescribeOutput() const;

  // ---- the scanner's pieces, public for their tests
  static void JoinContinuationLines(std::wstring& text);
  // The number text read from the start of the text; false when none.
  static bool ScanNumber(std::wstring_view text, std::wstring* number);
  static int32_t FindClosingChar(const std::wstring& text, wchar_t ch, int32_t position, std::wstring* between);
  static int32_t FindMatchingParen(const std::wstring& text, int32_t position);
  static int32_t FindTopLevelComma(const std::wstring& text, int32_t start);
  static const SpecialFunction* FindSpecialFunction(std::wstring_view name);
  static bool IsNamedConstant(std::wstring_view name);
  // 1 when usable, 0 when a delimiter does not close at the name's end.
  static int32_t StripNameDelimiters(std::wstring& name);
  HRESULT SplitBinaryOperators(int32_t first, int32_t last, std::vector<OperatorRecord>& records);

 private:
  HRESULT ParseTerm(MapAlgebraTerm& term, int32_t kind);
  HRESULT BuildOperatorNode(MapAlgebraTerm& term, std::vector<OperatorRecord>& records);
  HRESULT ParseInList(MapAlgebraTerm& term, const OperatorRecord& op, int32_t last);
  HRESULT ParseNumber(MapAlgebraTerm& term, int32_t first, int32_t last);
  HRESULT ParseSystemVariable(MapAlgebraTerm& term, int32_t first, int32_t last);
  HRESULT ParseGroup(MapAlgebraTerm& term, int32_t first, int32_t last);
  HRESULT ParseUnaryOperator(MapAlgebraTerm& term, const wchar_t* op, int32_t first, int32_t last);
  HRESULT ParseOperand(MapAlgebraTerm& term, int32_t first, int32_t last, int32_t kind);
  HRESULT RewriteFunctionCall(MapAlgebraTerm& term, int32_t first);
  HRESULT LookupFunctionSignature(std::wstring& name, std::wstring* roles, int32_t* valueType);
  HRESULT NextArgument(const std::wstring& name, std::wstring& args, std::wstring& roles, std::wstring* passThrough,
                       std::wstring* argument, int32_t* endOffset, int32_t* kind);
  HRESULT GetArgumentText(const std::wstring& args, int32_t position, int32_t k, const std::wstring& roles,
                          std::wstring* out);
  HRESULT RunSpecialCheck(const SpecialFunction& row, MapAlgebraTerm& term, const std::wstring& args,
                          int32_t position, const std::wstring& roles, int32_t* typeArgIndex, int32_t* link);
  void FieldCheck(const std::wstring& dataset, const std::wstring& field, int32_t* valueType);

  void AppendToken(const std::wstring& token);
  void AppendPlaceholder(size_t number);
  HRESULT ReportSyntaxErrorAt(int32_t position);
  HRESULT ReportSyntaxErrorBetween(int32_t first, int32_t last);
  HRESULT ReportSyntaxError(int32_t first, int32_t last);
  HRESULT ReportUnknownFunction(const std::wstring& name);

  ExpressionHost& host_;
  std::wstring text_;
  std::wstring statement_;
  std::unique_ptr<MapAlgebraTerm> root_;
  std::vector<ExpressionInput> inputs_;
  std::vector<size_t> placeholderOffsets_;  // where "[k]" starts in the statement text
  std::vector<ExpressionMessage> messages_;
  bool write_ = false;
  bool update_ = false;
  int32_t depth_ = 0;
  friend class TermNesting;
};

// The engine's text for a dataset path: in double quotes, a double quote
// inside doubled, so no character of the path can end the name early.
std::wstring QuoteStatementPath(std::wstring_view path);
