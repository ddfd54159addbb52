#pragma once
// Basalt's `Variant`: a VARIANT that owns what it holds (a string, an
// interface reference, an array) and releases it on every path. It is a
// VARIANT, so `&v` passes where an interface wants a VARIANT*.
//
// Integer constructors say their width: int32_t gives VT_I4 and int16_t
// VT_I2; a 64-bit integer (which `long` is here) must go through FromInt64,
// so code that meant the original 32-bit long cannot silently make VT_I8.
#include "platform/basalt/string.h"
#include "platform/com/variant.h"

#include <cstdint>

class Variant : public VARIANT {
 public:
  Variant() { VariantInit(this); }
  Variant(const VARIANT& v);
  Variant(const Variant& v) : Variant(static_cast<const VARIANT&>(v)) {}
  Variant(Variant&& v) noexcept;
  Variant(int32_t v);
  Variant(int16_t v);
  Variant(uint8_t v);
  Variant(double v);
  Variant(float v);
  // VT_BOOL: -1 for true, 0 for false.
  Variant(bool v);
  Variant(const wchar_t* v);
  Variant(const String& v);
  Variant(const BString& v);
  // VT_UNKNOWN with a new reference; a null pointer gives VT_UNKNOWN null.
  Variant(IUnknown* v);
  Variant(long) = delete;
  Variant(unsigned long) = delete;
  ~Variant() { VariantClear(this); }

  static Variant FromInt64(int64_t v);
  static Variant FromVariantBool(VARIANT_BOOL v);

  Variant& operator=(const VARIANT& v);
  Variant& operator=(const Variant& v) { return *this = static_cast<const VARIANT&>(v); }
  Variant& operator=(Variant&& v) noexcept;

  void Clear() { VariantClear(this); }
  HRESULT Copy(const VARIANT* src);
  // Takes over src's contents; src is left empty.
  HRESULT Attach(VARIANT* src);
  // Moves the contents out into dst (which is cleared first); this is left empty.
  HRESULT Detach(VARIANT* dst);
  // Converts in place (or from src when given).
  HRESULT ChangeType(VARTYPE vt, const VARIANT* src = nullptr);

  VARTYPE Type() const { return vt; }
  bool IsEmpty() const { return vt == VT_EMPTY; }
  bool IsNull() const { return vt == VT_NULL; }
  bool IsString() const { return vt == VT_BSTR; }
  bool IsNumeric() const;

  // Conversions that report failure.
  HRESULT ToDouble(double* out) const;
  HRESULT ToInt32(int32_t* out) const;
  HRESULT ToBool(bool* out) const;
  HRESULT ToString(String* out) const;

  // The conversions callers use for values: NaN when the value is empty,
  // null or not a number.
  double AsDouble() const;
  // def when the value does not convert to a 32-bit integer.
  int32_t AsInt32(int32_t def = 0) const;
  bool AsBool(bool def = false) const;
  // The value as text; empty when it has no text form.
  String AsString() const;
  explicit operator double() const { return AsDouble(); }

  // Same type and equal contents (strings by text, interfaces by identity).
  bool operator==(const Variant& o) const;
};
