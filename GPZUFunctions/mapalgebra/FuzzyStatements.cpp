/*
 * Builds the right-hand texts of fuzzy membership and the full statements of fuzzy overlay as
 * strings; no cell value is computed here. The two Format functions choose a template by type code
 * and fill it with numbers passed through StatementFloat, so a whole number keeps its decimal
 * point in the text. CheckMembershipParameters is a separate step that a caller runs beforehand to
 * get a message code. No state is shared between the functions.
 */
#include "GPZUFunctions/mapalgebra/FuzzyStatements.h"

namespace GPZUFunc {

String StatementNumber(double value) {
  String s;
  s.Format(L"%.17g", value);
  return s;
}

String StatementFloat(double value) {
  String s = StatementNumber(value);
  const std::wstring& t = s.str();
  // The sign is skipped so that -2 counts as digits and becomes -2.0. Texts such as 0.5 or 1e+20
  // hold other characters and stay as they are, and an empty text gets no suffix.
  const size_t first = !t.empty() && (t[0] == L'-' || t[0] == L'+') ? 1 : 0;
  bool digits = t.size() > first;
  for (size_t i = first; i < t.size() && digits; ++i) digits = t[i] >= L'0' && t[i] <= L'9';
  if (digits) s += L".0";
  return s;
}

int32_t CheckMembershipParameters(int32_t type, double p1, double p2) {
  switch (type) {
    case fmGaussian:
    case fmSmall:
    case fmLarge:
    case fmNear:
      return p2 < 0.0 ? kFuzzyNegativeSpread : 0;
    case fmMSSmall:
    case fmMSLarge:
      if (p2 < 0.0) return kFuzzyNegativeSpread;
      return p1 <= 0.0 ? kFuzzyNotPositive : 0;
    case fmLinear:
      // Reversed bounds pass, because they give a falling ramp.
      return p1 == p2 ? kFuzzyEqualBounds : 0;
    default:
      return 0;
  }
}

HRESULT FormatMembershipExpression(int32_t type, double p1, double p2, const String& input, bool integerInput,
                                   double mean, double stdDev, int32_t hedge, String* expression) {
  if (!expression) return E_POINTER;
  const String n1 = StatementFloat(p1);
  const String n2 = StatementFloat(p2);
  String body;
  switch (type) {
    case fmSmall:
    case fmLarge: {
      // SMALL and LARGE share one template and differ in the sign of the exponent. With p1 = 50
      // and p2 = 5, a cell of 100 gives 1 / (1 + 32), about 0.03, for SMALL and about 0.97 for
      // LARGE; a cell of 50 gives 0.5 for both.
      const String e = type == fmSmall ? n2 : StatementFloat(-p2);
      body.Format(integerInput ? L"1.0 / (1.0 + POW(FLOAT(%s) / %s , %s))" : L"1.0 / (1.0 + POW(%s / %s , %s))",
                  input, n1, e);
      break;
    }
    case fmNear:
      body.Format(integerInput ? L"1.0 / (1.0 + %s * POW(FLOAT(%s) - %s , 2))" : L"1.0 / (1.0 + %s * POW(%s - %s , 2))",
                  n2, input, n1);
      break;
    case fmMSSmall:
    case fmMSLarge: {
      // With mean 10, deviation 4 and both multipliers 1, a is 10 and b is 4, so a cell of 14
      // gives 4 / (14 - 10 + 4) = 0.5.
      const String a = StatementFloat(p1 * mean);
      const String b = StatementFloat(p2 * stdDev);
      body.Format(type == fmMSSmall ? L"CON(%s > %s , %s  / (%s - %s + %s), 1)"
                                    : L"CON(%s > %s , 1 - (%s / (%s - %s + %s)), 0)",
                  input, a, b, input, a, b);
      break;
    }
    case fmLinear: {
      if (p1 == p2) return E_INVALIDARG;
      // The signed difference makes the ramp work both ways: bounds 10 and 30 turn a cell of 15
      // into 5 / 20 = 0.25, and bounds 30 and 10 turn 25 into -5 / -20 = 0.25.
      const String d = StatementFloat(p2 - p1);
      body.Format(integerInput ? L"CON((FLOAT(%s) - %s) / %s < 0 , 0, CON((FLOAT(%s) - %s) / %s > 1, 1, "
                                 L"(FLOAT(%s) - %s) / %s))"
                               : L"CON((%s - %s) / %s < 0 , 0, CON((%s - %s) / %s > 1, 1, (%s - %s) / %s))",
                  input, n1, d, input, n1, d, input, n1, d);
      break;
    }
    default:
      body.Format(L"EXP(%s * SQR(%s - %s))", StatementFloat(-p2), input, n1);
      break;
  }
  switch (hedge) {
    case fhNone:
      *expression = body;
      break;
    case fhSomewhat:
      expression->Format(L"SQRT(%s)", body);
      break;
    case fhVery:
      expression->Format(L"SQR(%s)", body);
      break;
    default:
      *expression = String();
      break;
  }
  return S_OK;
}

HRESULT FormatOverlayStatement(int32_t type, const std::vector<String>& inputs, const String& output, double gamma,
                               String* statement) {
  if (!statement) return E_POINTER;
  // GAMMA starts from the first input; an empty list would have none.
  if (inputs.empty()) return E_INVALIDARG;
  String s;
  switch (type) {
    case foOr:
    case foAnd:
    default: {
      s.Format(type == foOr ? L"%s = MAX (" : L"%s = MIN (", output);
      for (size_t i = 0; i < inputs.size(); ++i) {
        if (i) s += L", ";
        s += inputs[i];
      }
      s += L")";
      break;
    }
    case foSum:
      // Inputs of 0.5 and 0.4 give 1 - 0.5 * 0.6 = 0.7.
      s.Format(L"%s = 1.0 - (", output);
      for (size_t i = 0; i < inputs.size(); ++i) {
        s += i ? L" * (1.0 - " : L"(1.0 - ";
        s += inputs[i];
        s += L" ) ";
      }
      s += L")";
      break;
    case foProduct:
      s.Format(L"%s = ", output);
      for (size_t i = 0; i < inputs.size(); ++i) {
        if (i) s += L" * ";
        s += inputs[i];
      }
      break;
    case foGamma: {
      String product = inputs[0];
      String complement;
      complement.Format(L"(1.0 - %s)", inputs[0]);
      for (size_t i = 1; i < inputs.size(); ++i) {
        String p, c;
        p.Format(L"%s * %s", product, inputs[i]);
        c.Format(L"%s * (1.0 - %s)", complement, inputs[i]);
        product = p;
        complement = c;
      }
      String sum;
      sum.Format(L"1.0 - %s", complement);
      const String g = StatementFloat(gamma);
      // Gamma blends sum and product: for 0.5 and 0.4 these are 0.7 and 0.2, so gamma 1 gives 0.7,
      // gamma 0 gives 0.2, and values between lie between.
      s.Format(L"%s = POW(%s, %s) * POW(%s, 1.0 - %s)", output, sum, g, product, g);
      break;
    }
  }
  *statement = s;
  return S_OK;
}

}  // namespace GPZUFunc
