#pragma once
// Pixmere's persistence faces: byte streams with a document version, the
// host's XML serialization data (ordered named texts under a type name),
// and JSON objects of raster-function templates.
#include "platform/com/ptr.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

#include <cstdint>
#include <string>
#include <vector>

struct IStream : IUnknown {
  QUOR_IID("{0000000C-0000-0000-C000-000000000046}");
  // S_FALSE when fewer bytes than asked remain (*read says how many).
  virtual HRESULT Read(void* data, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* data, ULONG size, ULONG* written) = 0;

 protected:
  ~IStream() = default;
};

// The document version a stream is written for (quorMiradoVersion codes,
// 7 the newest).
struct IStreamDocumentVersion : IUnknown {
  QUOR_IID("{6F3E2B1A-58C4-4D2E-9A71-0C3B5D8E4F21}");
  virtual HRESULT get_DocumentVersion(int32_t* version) = 0;
  virtual HRESULT put_DocumentVersion(int32_t version) = 0;

 protected:
  ~IStreamDocumentVersion() = default;
};

inline constexpr int32_t quorMiradoVersion = 7;

struct IPersist : IUnknown {
  QUOR_IID("{0000010C-0000-0000-C000-000000000046}");
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};
struct IPersistStream : IPersist {
  QUOR_IID("{00000109-0000-0000-C000-000000000046}");
  using Base = IPersist;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(uint64_t* size) = 0;

 protected:
  ~IPersistStream() = default;
};

// A memory stream: what is written is read back from the start.
HRESULT CreateMemoryStream(IStream** out, int32_t documentVersion = quorMiradoVersion);
// The bytes written to a memory stream so far.
std::vector<uint8_t> MemoryStreamBytes(IStream* stream);

// Whole reads and writes: a short read is E_FAIL.
HRESULT BsStreamRead(IStream* stream, void* data, ULONG size);
HRESULT BsStreamWrite(IStream* stream, const void* data, ULONG size);
// The stream's document version (the newest when it names none).
int32_t BsStreamGetDocumentVersion(IStream* stream);
// The class version to write for a document version: entry documentVersion
// of the table (-1: the document cannot hold the class), -1 beyond it.
int16_t BsStreamGetSaveVersion(int32_t documentVersion, int32_t count, const int16_t* table);

// XML serialization data: named texts in order, under the type name.
struct IXMLSerializeData : IUnknown {
  QUOR_IID("{8C0B2E55-7D1A-4F3C-B6E2-91A0C4D7E3B8}");
  virtual HRESULT put_TypeName(BSTR name) = 0;
  virtual HRESULT get_TypeName(BSTR* name) = 0;
  virtual HRESULT WriteString(BSTR name, BSTR value) = 0;
  // S_FALSE (and an empty text) when there is no element of that name.
  virtual HRESULT ReadString(BSTR name, BSTR* value) = 0;
  // The document: <TypeName><name>text</name>...</TypeName>, escaped.
  virtual HRESULT get_XML(BSTR* xml) = 0;

 protected:
  ~IXMLSerializeData() = default;
};
HRESULT CreateXMLSerializeData(IXMLSerializeData** out);

struct IXMLSerialize : IUnknown {
  QUOR_IID("{C8545045-6615-48E3-AF27-52A0E5FC35E2}");
  virtual HRESULT Serialize(IXMLSerializeData* data) = 0;
  virtual HRESULT Deserialize(IXMLSerializeData* data) = 0;

 protected:
  ~IXMLSerialize() = default;
};

// JSON of a raster-function template.
struct IJSONArray : IUnknown {
  QUOR_IID("{3D7A9C12-4E5B-4F68-8A0D-2B6C1E9F7A43}");
  virtual HRESULT get_Count(LONG* count) = 0;
  // ok: whether the element is of that kind.
  virtual HRESULT GetString(LONG index, BSTR* value, VARIANT_BOOL* ok) = 0;
  virtual HRESULT GetNumber(LONG index, double* value, VARIANT_BOOL* ok) = 0;

 protected:
  ~IJSONArray() = default;
};
struct IJSONObject : IUnknown {
  QUOR_IID("{3D7A9C13-4E5B-4F68-8A0D-2B6C1E9F7A43}");
  virtual HRESULT QueryArray(BSTR name, IJSONArray** value, VARIANT_BOOL* found) = 0;
  virtual HRESULT QueryInteger(BSTR name, LONG* value, VARIANT_BOOL* found) = 0;
  virtual HRESULT QueryString(BSTR name, BSTR* value, VARIANT_BOOL* found) = 0;

 protected:
  ~IJSONObject() = default;
};
// E_INVALIDARG for text that is no JSON object.
HRESULT CreateJSONObject(const std::string& utf8, IJSONObject** out);

// Arrays of numbers and texts as the argument objects hold them.
struct IDoubleArray : IUnknown {
  QUOR_IID("{60C06CA6-E09E-11D2-9F7B-00C04F8ECE27}");
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get_Element(LONG index, double* value) = 0;
  virtual HRESULT Add(double value) = 0;

 protected:
  ~IDoubleArray() = default;
};
struct IStringArray : IUnknown {
  QUOR_IID("{206216C9-7253-4A4D-92DD-60329FD9D792}");
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get_Element(LONG index, BSTR* value) = 0;
  virtual HRESULT Add(BSTR value) = 0;

 protected:
  ~IStringArray() = default;
};
inline constexpr CLSID CLSID_DoubleArray = quor::MakeGuid("{60C06CA7-E09E-11D2-9F7B-00C04F8ECE27}");
inline constexpr CLSID CLSID_StrArray = quor::MakeGuid("{A7F92065-36CE-47B6-A463-4763DA947CC2}");
HRESULT CreateDoubleArray(IDoubleArray** out);
HRESULT CreateStringArray(IStringArray** out);
