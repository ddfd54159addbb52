#pragma once
// The geoprocessing object model of the host as the module sees it: values,
// data types, domains, parameters, arrays, messages, environments, cancel
// tracking and progress, and the tool interfaces. Slot orders follow the
// host's tables where they are known; a comment names the slot a caller
// reaches by number.
#include "platform/basalt/wks.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/host/data/spatial_reference.h"

#include <cstdint>

struct IGPDataType;
struct IGPDomain;
struct IGPMessage;
struct IGPMessages;
struct IGPEnvironmentManager;
struct ITrackCancel;

// Message types of the host's message list.
enum quorGPMessageType : int32_t {
  quorGPMessageTypeInformative = 0,
  quorGPMessageTypeWarning = 50,
  quorGPMessageTypeError = 100,
  quorGPMessageTypeProcess = 101,
};

// ---------------------------------------------------------------- basics

// A growable array of objects; elements may be null (an empty slot).
struct IArray : IUnknown {
  QUOR_IID("{AAFB54D9-AAF8-11D2-87F3-0000F8751720}");
  virtual HRESULT get_Count(int32_t* count) = 0;
  // E_INVALIDARG (and null) for an index out of range.
  virtual HRESULT get_Element(int32_t index, IUnknown** element) = 0;
  virtual HRESULT Add(IUnknown* element) = 0;
  virtual HRESULT Insert(int32_t index, IUnknown* element) = 0;
  virtual HRESULT Remove(int32_t index) = 0;
  virtual HRESULT RemoveAll() = 0;
  virtual HRESULT Replace(int32_t index, IUnknown* element) = 0;

 protected:
  ~IArray() = default;
};

// IClone (first method: a deep copy) is the data-access layer's.

// A class-ID holder, as dialog controls are named.
struct IUID : IUnknown {
  QUOR_IID("{1714D59B-FB22-11D1-94A2-080009EEBECB}");
  virtual HRESULT get_Value(VARIANT* value) = 0;
  virtual HRESULT put_Value(const VARIANT& value) = 0;

 protected:
  ~IUID() = default;
};

// The UID object's way of taking a class ID (first method: class ID, sub type).
struct IUIDSet : IUnknown {
  QUOR_IID("{3B916CDD-E139-11D2-9F38-00C04F6BC61A}");
  virtual HRESULT SetClassID(REFCLSID clsid, int32_t subType) = 0;
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IUIDSet() = default;
};

// ---------------------------------------------------------------- values

struct IGPValue : IUnknown {
  QUOR_IID("{92EE08B6-C757-4178-803C-67CD665AC801}");
  virtual HRESULT get_DataType(IGPDataType** type) = 0;
  virtual HRESULT Empty() = 0;
  virtual HRESULT IsEmpty(VARIANT_BOOL* empty) = 0;
  virtual HRESULT GetAsText(BSTR* text) = 0;
  // Parses the text into the value; the value is unchanged on failure.
  virtual HRESULT SetAsText(BSTR text) = 0;

 protected:
  ~IGPValue() = default;
};

// What kind of value an object holds, and its contents as a VARIANT
// (numbers, booleans and texts; VT_EMPTY when empty).
enum quorGPValueKind : int32_t {
  quorGPValueDouble = 1,
  quorGPValueLong = 2,
  quorGPValueString = 3,
  quorGPValueBoolean = 4,
  quorGPValueVariant = 5,
  quorGPValueMultiValue = 6,
  quorGPValueField = 7,
  quorGPValueDataElement = 8,
  quorGPValueEnvelope = 9,
  quorGPValueCellSize = 10,
  quorGPValueLinearUnit = 11,
  quorGPValuePoint = 12,
  quorGPValueSpatialReference = 13,
};

struct IGPValueAccess : IUnknown {
  QUOR_IID("{A8EFC3C7-D81A-4F38-AC0E-CB8B6FE69368}");
  virtual HRESULT get_Kind(int32_t* kind) = 0;
  virtual HRESULT GetAsVariant(VARIANT* value) = 0;
  // DISP_E_TYPEMISMATCH when the variant does not fit the kind.
  virtual HRESULT SetAsVariant(const VARIANT& value) = 0;

 protected:
  ~IGPValueAccess() = default;
};

// A list of values of one member data type; its text is ';'-separated.
struct IGPMultiValue : IUnknown {
  QUOR_IID("{F38C53BD-E600-463C-8440-00EB607F526F}");
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT get_Value(int32_t index, IGPValue** value) = 0;
  virtual HRESULT AddValue(IGPValue* value) = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT get_MemberDataType(IGPDataType** type) = 0;

 protected:
  ~IGPMultiValue() = default;
};

// A dataset, file or workspace named by its catalog path. Slot 7 is the
// catalog path.
struct IDataElement : IUnknown {
  QUOR_IID("{E2C87DF0-33D9-4A47-9B67-FA54B2FD7966}");
  virtual HRESULT get_Name(BSTR* name) = 0;                   // 3: the last part of the path
  virtual HRESULT put_Name(BSTR name) = 0;                    // 4
  virtual HRESULT get_Type(BSTR* type) = 0;                   // 5: "RasterDataset", "FeatureClass", ...
  virtual HRESULT get_Extension(BSTR* extension) = 0;         // 6: without the dot
  virtual HRESULT get_CatalogPath(BSTR* path) = 0;            // 7
  virtual HRESULT put_CatalogPath(BSTR path) = 0;             // 8
  virtual HRESULT get_Exists(VARIANT_BOOL* exists) = 0;       // 9: the path names a file or folder

 protected:
  ~IDataElement() = default;
};

struct IGPEnvelopeValue : IUnknown {
  QUOR_IID("{2CB51380-CCD1-4EB2-8C85-003A0D491ABE}");
  virtual HRESULT GetEnvelope(WKSEnvelope* envelope) = 0;
  virtual HRESULT SetEnvelope(const WKSEnvelope& envelope) = 0;

 protected:
  ~IGPEnvelopeValue() = default;
};

struct IGPPointValue : IUnknown {
  QUOR_IID("{A47F884D-7EB5-469B-9DA9-E7119FA54803}");
  virtual HRESULT GetPoint(WKSPoint* point) = 0;
  virtual HRESULT SetPoint(const WKSPoint& point) = 0;

 protected:
  ~IGPPointValue() = default;
};

// A distance with its unit keyword ("100 Meters"); also a cell size given as
// a number (unit empty). A cell size given by a dataset answers IDataElement.
struct IGPLinearUnitValue : IUnknown {
  QUOR_IID("{A9DF7590-3AB5-4A7E-9200-E4A8094AC675}");
  virtual HRESULT get_Value(double* value) = 0;
  virtual HRESULT put_Value(double value) = 0;
  virtual HRESULT get_Units(BSTR* units) = 0;
  virtual HRESULT put_Units(BSTR units) = 0;

 protected:
  ~IGPLinearUnitValue() = default;
};

// ---------------------------------------------------------------- data types

struct IGPDataType : IUnknown {
  QUOR_IID("{172A93A9-AFC1-432D-8F04-54B7309BA432}");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_DisplayName(BSTR* name) = 0;
  // A new value of this type parsed from the text (an empty value for an
  // empty text); DISP_E_TYPEMISMATCH when the text is no such value.
  virtual HRESULT CreateValue(BSTR text, IGPValue** value) = 0;
  // Null message (S_OK) when the other type is acceptable here.
  virtual HRESULT ValidateDataType(IGPDataType* other, IGPMessage** message) = 0;
  // An informative message when the value is of this type, else an error.
  virtual HRESULT ValidateValue(IGPValue* value, IGPMessage** message) = 0;
  // The kind of value the type makes (quorGPValueKind).
  virtual HRESULT get_ValueKind(int32_t* kind) = 0;
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IGPDataType() = default;
};

// Composite data types: a value fits when it fits one member. The second
// method hands the composite a domain that applies to its members.
struct IGPCompositeDataType : IUnknown {
  QUOR_IID("{4CE720E4-8F20-4F20-97E8-88F73539C4DC}");
  virtual HRESULT AddDataType(IGPDataType* type) = 0;
  virtual HRESULT put_Domain(IGPDomain* domain) = 0;
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT get_DataType(int32_t index, IGPDataType** type) = 0;

 protected:
  ~IGPCompositeDataType() = default;
};
struct IGPCompositeDataType2 : IGPCompositeDataType {
  QUOR_IID("{161BA20A-15B0-4AF8-AA30-67653EEBE69E}");

 protected:
  ~IGPCompositeDataType2() = default;
};

// Multivalue data type: the data type of its members.
struct IGPMultiValueType : IUnknown {
  QUOR_IID("{A8506F48-20D0-4C06-8E77-628A522C9239}");
  virtual HRESULT put_MemberDataType(IGPDataType* type) = 0;
  virtual HRESULT get_MemberDataType(IGPDataType** type) = 0;

 protected:
  ~IGPMultiValueType() = default;
};

// ---------------------------------------------------------------- domains

struct IGPDomain : IUnknown {
  QUOR_IID("{0948F56F-9A99-4672-959E-3519F5676ADD}");
  // S_OK with an informative message when the value is a member; S_FALSE
  // with an error message naming what is admitted otherwise.
  virtual HRESULT MemberOf(IGPValue* value, IGPMessage** message) = 0;
  // What the domain admits, in words ("PLANAR, GEODESIC", "0 to 90").
  virtual HRESULT get_Description(BSTR* text) = 0;

 protected:
  ~IGPDomain() = default;
};

// Keyword choice lists. Slot 8 adds codes from lists, slot 10 clears.
struct IGPCodedValueDomain : IUnknown {
  QUOR_IID("{41DC44A0-D2EB-11D5-933F-0080C71A3226}");
  virtual HRESULT AddCode(IGPValue* value, BSTR name) = 0;              // 3
  virtual HRESULT AddStringCode(BSTR value, BSTR name) = 0;             // 4
  virtual HRESULT get_CodeCount(int32_t* count) = 0;                    // 5
  virtual HRESULT get_Name(int32_t index, BSTR* name) = 0;              // 6
  virtual HRESULT get_Value(int32_t index, IGPValue** value) = 0;       // 7
  // Comma-separated values and names, paired in order; the values are
  // made of the data type (null: texts). Blanks around words are dropped.
  virtual HRESULT AddCodesFromList(BSTR values, BSTR names, IGPDataType* type) = 0;  // 8
  // The value named, compared without regard to case; S_FALSE and null when none.
  virtual HRESULT FindName(BSTR name, IGPValue** value) = 0;            // 9
  virtual HRESULT Empty() = 0;                                          // 10

 protected:
  ~IGPCodedValueDomain() = default;
};

// A numeric range; a bound may be left open.
struct IGPRangeDomain : IUnknown {
  QUOR_IID("{FCB6BF32-475D-11D2-9932-0000F80372B4}");
  virtual HRESULT put_MinValue(IGPValue* value) = 0;
  virtual HRESULT put_MaxValue(IGPValue* value) = 0;
  virtual HRESULT get_MinValue(IGPValue** value) = 0;
  virtual HRESULT get_MaxValue(IGPValue** value) = 0;

 protected:
  ~IGPRangeDomain() = default;
};

// The numeric domain of number parameters: bounds with their inclusion.
struct IGPNumericDomain : IUnknown {
  QUOR_IID("{8314B3A2-0001-450B-A503-7B152D2A6E28}");
  virtual HRESULT SetLowerBound(double value, VARIANT_BOOL inclusive) = 0;
  virtual HRESULT SetUpperBound(double value, VARIANT_BOOL inclusive) = 0;
  virtual HRESULT ClearBounds() = 0;

 protected:
  ~IGPNumericDomain() = default;
};

// Members are other domains; a value is admitted when one member admits it.
// It also serves as the geodata domain of dataset inputs: two flags (raster
// datasets, and integer rasters only) narrow what it admits.
struct IGPCompositeDomain : IUnknown {
  QUOR_IID("{C20FA807-C504-446C-8279-39A9170C8FFE}");
  virtual HRESULT AddDomain(IGPDomain* domain) = 0;
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT get_Domain(int32_t index, IGPDomain** domain) = 0;
  virtual HRESULT SetFlags(VARIANT_BOOL first, VARIANT_BOOL second) = 0;

 protected:
  ~IGPCompositeDomain() = default;
};
struct IGPCompositeDomain2 : IGPCompositeDomain {
  QUOR_IID("{7B64E034-8B4B-4896-8E9C-2C4D2B4F51F3}");

 protected:
  ~IGPCompositeDomain2() = default;
};

// Field values by field-type code.
struct IGPFieldDomain : IUnknown {
  QUOR_IID("{638026F2-F9C4-4A39-A6C6-6932A0D51FE3}");
  virtual HRESULT AddType(int32_t fieldType) = 0;
  virtual HRESULT RemoveAllTypes() = 0;
  // S_FALSE when the type was not admitted.
  virtual HRESULT RemoveType(int32_t fieldType) = 0;

 protected:
  ~IGPFieldDomain() = default;
};
// The dataset whose fields the domain offers: a field value that carries
// only a name is judged by the type of that dataset's field. Null forgets it.
struct IGPFieldDomain2 : IGPFieldDomain {
  QUOR_IID("{2F135584-7063-4772-9F1C-144461876D2A}");
  virtual HRESULT putref_Source(IGPValue* source) = 0;

 protected:
  ~IGPFieldDomain2() = default;
};

// Files by extension (without the dot, compared without regard to case).
struct IGPFileDomain : IUnknown {
  QUOR_IID("{137CBD70-2B0B-4549-AA65-B0490D774EA0}");
  virtual HRESULT AddType(BSTR extension) = 0;

 protected:
  ~IGPFileDomain() = default;
};

// Dataset inputs by kind of data element ("RasterDataset", "FeatureClass", ...).
struct IGPGeoDataDomain : IUnknown {
  QUOR_IID("{6F9062CF-FDD9-4E52-8570-3A8976A5637E}");
  virtual HRESULT AddElementType(BSTR type) = 0;

 protected:
  ~IGPGeoDataDomain() = default;
};

// ---------------------------------------------------------------- parameters

// A parameter as the tool and the host read it. The altered mark says the
// user changed the value since the last validation cleared it.
struct IGPParameter : IUnknown {
  QUOR_IID("{8B48E1EE-958B-4BD0-B848-4F6513CB2830}");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_DisplayName(BSTR* name) = 0;
  virtual HRESULT get_Direction(int32_t* direction) = 0;        // 0 input, 1 output
  virtual HRESULT get_DataType(IGPDataType** type) = 0;
  virtual HRESULT get_ParameterType(int32_t* type) = 0;         // 0 required, 1 optional, 2 derived
  virtual HRESULT get_Dependencies(IArray** names) = 0;         // of IGPValue texts
  virtual HRESULT get_Domain(IGPDomain** domain) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT get_Value(IGPValue** value) = 0;
  virtual HRESULT get_ControlCLSID(IUID** control) = 0;
  virtual HRESULT get_DisplayOrder(int32_t* order) = 0;
  virtual HRESULT get_Category(BSTR* category) = 0;
  virtual HRESULT get_Altered(VARIANT_BOOL* altered) = 0;
  virtual HRESULT put_Altered(VARIANT_BOOL altered) = 0;
  virtual HRESULT get_HasBeenValidated(VARIANT_BOOL* validated) = 0;
  virtual HRESULT put_HasBeenValidated(VARIANT_BOOL validated) = 0;

 protected:
  ~IGPParameter() = default;
};

// The editing face of a parameter, setters in the host's table order.
struct IGPParameterEdit : IUnknown {
  QUOR_IID("{41EA73EE-8C7F-4EC8-BF00-1C5B11EF781D}");
  virtual HRESULT put_Name(BSTR name) = 0;                      // 3
  virtual HRESULT put_DisplayName(BSTR name) = 0;               // 4
  virtual HRESULT put_Direction(int32_t direction) = 0;         // 5
  virtual HRESULT put_DataType(IGPDataType* type) = 0;          // 6
  virtual HRESULT put_ParameterType(int32_t type) = 0;          // 7
  virtual HRESULT put_Dependencies(IArray* names) = 0;          // 8: null clears
  virtual HRESULT put_Domain(IGPDomain* domain) = 0;            // 9
  virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;        // 10
  virtual HRESULT put_Value(IGPValue* value) = 0;               // 11
  virtual HRESULT put_ControlCLSID(IUID* control) = 0;          // 12
  virtual HRESULT put_DisplayOrder(int32_t order) = 0;          // 13
  virtual HRESULT AddDependency(BSTR name) = 0;                 // 14
  virtual HRESULT put_Category(BSTR category) = 0;              // 15

 protected:
  ~IGPParameterEdit() = default;
};

// ---------------------------------------------------------------- messages

struct IGPMessage : IUnknown {
  QUOR_IID("{D630F0A5-65C2-498C-85AF-41642C6B4ABC}");
  virtual HRESULT get_Type(int32_t* type) = 0;
  virtual HRESULT put_Type(int32_t type) = 0;
  virtual HRESULT get_ErrorCode(int32_t* code) = 0;
  virtual HRESULT put_ErrorCode(int32_t code) = 0;
  virtual HRESULT get_Description(BSTR* text) = 0;
  virtual HRESULT put_Description(BSTR text) = 0;
  virtual HRESULT IsError(VARIANT_BOOL* error) = 0;
  virtual HRESULT IsWarning(VARIANT_BOOL* warning) = 0;
  virtual HRESULT IsInformational(VARIANT_BOOL* informational) = 0;

 protected:
  ~IGPMessage() = default;
};

// An ordered list of messages. During validation it holds one message per
// parameter, in parameter order.
struct IGPMessages : IUnknown {
  QUOR_IID("{0696AA9D-C26B-4A3E-89B7-3763EA11F16C}");
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT GetMessage(int32_t index, IGPMessage** message) = 0;
  virtual HRESULT Add(IGPMessage* message) = 0;
  virtual HRESULT AddMessage(BSTR text) = 0;                    // informative
  virtual HRESULT AddWarning(BSTR text) = 0;
  virtual HRESULT AddError(int32_t code, BSTR text) = 0;
  // E_INVALIDARG for an index out of range.
  virtual HRESULT Replace(int32_t index, IGPMessage* message) = 0;
  virtual HRESULT Remove(int32_t index) = 0;
  virtual HRESULT Clear() = 0;
  // The highest message type held (0 when empty).
  virtual HRESULT get_MaxSeverity(int32_t* type) = 0;

 protected:
  ~IGPMessages() = default;
};

// ---------------------------------------------------------------- environment

struct IGPEnvironment : IUnknown {
  QUOR_IID("{5547046F-7777-4AB6-B52D-A7E76C824C6F}");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_DisplayName(BSTR* name) = 0;
  virtual HRESULT get_DataType(IGPDataType** type) = 0;
  virtual HRESULT get_Value(IGPValue** value) = 0;
  virtual HRESULT put_Value(IGPValue* value) = 0;

 protected:
  ~IGPEnvironment() = default;
};

// The settings a run sees, by name (compared without regard to case).
struct IGPEnvironmentManager : IUnknown {
  QUOR_IID("{A1F8BBA5-2DE9-43D1-8868-428B93BDD244}");
  // S_FALSE and null when there is no such setting.
  virtual HRESULT FindEnvironment(BSTR name, IGPEnvironment** env) = 0;
  virtual HRESULT get_Count(int32_t* count) = 0;
  virtual HRESULT GetEnvironment(int32_t index, IGPEnvironment** env) = 0;
  virtual HRESULT get_OverwriteOutput(VARIANT_BOOL* overwrite) = 0;
  virtual HRESULT put_OverwriteOutput(VARIANT_BOOL overwrite) = 0;

 protected:
  ~IGPEnvironmentManager() = default;
};

// ---------------------------------------------------------------- progress and cancel

struct IStepProgressor : IUnknown {
  QUOR_IID("{CCDAD2C7-8EBC-11D1-8732-0000F8751720}");
  virtual HRESULT put_Message(BSTR text) = 0;
  virtual HRESULT put_MinRange(int32_t value) = 0;
  virtual HRESULT put_MaxRange(int32_t value) = 0;
  virtual HRESULT put_StepValue(int32_t value) = 0;
  virtual HRESULT put_Position(int32_t value) = 0;
  virtual HRESULT get_Position(int32_t* value) = 0;
  virtual HRESULT Step() = 0;
  virtual HRESULT Show() = 0;
  virtual HRESULT Hide() = 0;

 protected:
  ~IStepProgressor() = default;
};

// The tracker's status line; its first method takes a status value.
struct IProgressStatus : IUnknown {
  QUOR_IID("{3141F2F1-38E2-11D1-8809-080009EC732A}");
  virtual HRESULT SetStatus(int32_t value) = 0;

 protected:
  ~IProgressStatus() = default;
};

// Whether the run is to stop.
struct ICancelState : IUnknown {
  QUOR_IID("{29D3B6DD-3917-11D2-AADF-00C04FA33C20}");
  virtual HRESULT IsCancelled(VARIANT_BOOL* cancelled) = 0;

 protected:
  ~ICancelState() = default;
};

// The cancel tracker handed to Execute. It also answers IStepProgressor,
// IProgressStatus and ICancelState for the run's progress.
struct ITrackCancel : IUnknown {
  QUOR_IID("{3B5653DE-598B-420A-A6EA-ABB86EAF8F89}");
  virtual HRESULT Cancel() = 0;
  virtual HRESULT Reset() = 0;
  // True while the run may go on.
  virtual HRESULT Continue(VARIANT_BOOL* goOn) = 0;
  virtual HRESULT get_Progressor(IStepProgressor** progressor) = 0;

 protected:
  ~ITrackCancel() = default;
};

// ---------------------------------------------------------------- tools

// The tool's name object; its first method gives the tool's name.
struct IGPName : IUnknown {
  QUOR_IID("{95C37275-5E5E-46D9-8C2B-80483C0AEF3C}");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_DisplayName(BSTR* name) = 0;
  virtual HRESULT get_Category(BSTR* category) = 0;

 protected:
  ~IGPName() = default;
};

struct IGPFunction : IUnknown {
  QUOR_IID("{371DD95A-3B31-4BCB-8429-51C0B7D404EE}");
  virtual HRESULT get_Name(BSTR* name) = 0;                          // 3
  virtual HRESULT get_DisplayName(BSTR* name) = 0;                   // 4
  virtual HRESULT get_ParameterInfo(IArray** params) = 0;            // 5
  virtual HRESULT get_DialogCLSID(IUID** clsid) = 0;                 // 6
  virtual HRESULT get_FullName(IGPName** name) = 0;                  // 7
  virtual HRESULT get_HelpFile(BSTR* file) = 0;                      // 8
  virtual HRESULT get_HelpContext(int32_t* context) = 0;             // 9
  virtual HRESULT get_MetadataFile(BSTR* file) = 0;                  // 10
  // Whether the tool may run on this installation.
  virtual HRESULT IsAvailable(VARIANT_BOOL* available) = 0;          // 11
  virtual HRESULT GetRenderer(IGPParameter* param, IUnknown** renderer) = 0;  // 12
  // update: only -1 counts as true.
  virtual HRESULT Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env,
                           IGPMessages** messages) = 0;              // 13
  virtual HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                          IGPMessages* messages) = 0;                // 14

 protected:
  ~IGPFunction() = default;
};

// Adds the per-edit hooks of the plainer tools.
struct IGPFunction2 : IGPFunction {
  QUOR_IID("{2CB3B43D-0077-449E-BB2D-EAF5C054B330}");
  virtual HRESULT UpdateParameters(IArray* values, IGPEnvironmentManager* env) = 0;
  virtual HRESULT UpdateMessages(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages) = 0;

 protected:
  ~IGPFunction2() = default;
};

// Property-set face of the tools over the module's tool base.
struct IGPFunctionPS : IUnknown {
  QUOR_IID("{B6F72216-6F41-4622-B6B2-E3DC9969E6FC}");
  virtual HRESULT SetPSIdList(const wchar_t* text) = 0;
  virtual HRESULT SetPSString(const wchar_t* text) = 0;
  virtual HRESULT SetPSLong(int32_t value) = 0;

 protected:
  ~IGPFunctionPS() = default;
};
