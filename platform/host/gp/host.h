#pragma once
// The host's geoprocessing classes: their class IDs (every one is made
// through BsCreateInstance, so a test can put a recording fake in place of
// any of them) and the C++ helpers the command-line host and tests use to
// make and read them.
#include "platform/basalt/string.h"
#include "platform/basalt/variant.h"
#include "platform/com/ptr.h"
#include "platform/host/gp/interfaces.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quor::host {

// ---- class IDs of the host's own objects
inline constexpr CLSID CLSID_GPArray = MakeGuid("{8F2B6061-AB00-11D2-87F4-0000F8751720}");
inline constexpr CLSID CLSID_GPParameter = MakeGuid("{31D06F12-3F00-47F8-A657-3A2E4EA85FE2}");
inline constexpr CLSID CLSID_GPMessages = MakeGuid("{6D59957C-EAD2-491B-963C-2C41FEB79C2F}");
inline constexpr CLSID CLSID_GPMessage = MakeGuid("{6D87D7FB-831B-4CAD-9191-D9501EC44332}");
inline constexpr CLSID CLSID_GPUtilities = MakeGuid("{59E42101-2F33-4B6D-8CEE-EED9D98D1957}");
inline constexpr CLSID CLSID_GPEnvironmentManager = MakeGuid("{2AAF2B97-8381-469B-A2A7-FBD19AE43688}");
inline constexpr CLSID CLSID_CancelTracker = MakeGuid("{866CD485-8B05-49AD-946E-5138611929DE}");
inline constexpr CLSID CLSID_UID = MakeGuid("{78FF7FA1-FB2F-11D1-94A2-080009EEBECB}");
// The keyword-to-code helper (interfaces IGPKeywordConverter and IGPHelperAux).
inline constexpr CLSID CLSID_GPHelper = MakeGuid("{0C4404C3-276C-475B-BF33-DD35082E5E3A}");
// Raster status broadcaster and its two connectors.
inline constexpr CLSID CLSID_RasterStatusBroadcaster = MakeGuid("{83220700-5844-11D4-8D9B-00C04F5B87B2}");
inline constexpr CLSID CLSID_RasterStatusConnector = MakeGuid("{7131DAC0-5836-11D4-8D9B-00C04F5B87B2}");
inline constexpr CLSID CLSID_RasterStatusConnector2 = MakeGuid("{16C4B0D7-997D-48E1-AB0A-EB5866C4FA37}");

// ---- domains
inline constexpr CLSID CLSID_GPCodedValueDomain = MakeGuid("{A11E0871-6607-4BD4-87D0-35E0189AEE59}");
inline constexpr CLSID CLSID_GPRangeDomain = MakeGuid("{5B2241C0-A61C-11D5-931D-0080C71A3226}");
inline constexpr CLSID CLSID_GPNumericDomain = MakeGuid("{ADDDE180-3922-48F7-87C8-342FFAE41161}");
// Geodata (dataset input) domain; also a composite of member domains.
inline constexpr CLSID CLSID_GPGeoDataDomain = MakeGuid("{616F905F-756D-46C1-A5E9-A77076C8C740}");
inline constexpr CLSID CLSID_GPCompositeDomain = MakeGuid("{F9AE1125-48EF-412D-AB8C-AD917F3D5F8E}");
inline constexpr CLSID CLSID_GPFieldDomain = MakeGuid("{D7FFAFF1-5990-4828-8263-AA93C1C0BD6A}");
inline constexpr CLSID CLSID_GPFieldDomain2 = MakeGuid("{4B6CA858-5716-4AC3-A2EE-70EE2D29C1BD}");
inline constexpr CLSID CLSID_GPFileDomain = MakeGuid("{3EDC8E3A-FF87-47E1-AF34-09BB4CB22DA9}");
inline constexpr CLSID CLSID_GPNeighborhoodDomain = MakeGuid("{254C70FC-F9F5-4BAF-A039-0C5CD3733805}");

// ---- data types (the values they make follow from the table in values.cpp)
inline constexpr CLSID CLSID_GPCompositeInputType = MakeGuid("{1ECB7EA1-271A-4DAD-861C-DA32D045F913}");
inline constexpr CLSID CLSID_GPCompositeDataType = MakeGuid("{69E51B7D-0E6E-4EF6-8BE8-275EB9281E13}");
inline constexpr CLSID CLSID_GPRasterDataLayerType = MakeGuid("{EC9EE977-81D4-4BBF-B6FF-42445FFB6A37}");
inline constexpr CLSID CLSID_GPRasterLayerType = MakeGuid("{31C46933-B2CF-4226-A708-B798DA44EA51}");
inline constexpr CLSID CLSID_DERasterDatasetType = MakeGuid("{71414275-578C-466D-B0BE-699747D0D502}");
inline constexpr CLSID CLSID_GPDoubleType = MakeGuid("{2F418EF4-0FB4-40DB-9780-B5EE3926143E}");
inline constexpr CLSID CLSID_GPStringType = MakeGuid("{33292DAC-A6C4-40E3-89FA-F20FC4EC6EB9}");
inline constexpr CLSID CLSID_GPLongType = MakeGuid("{B680A910-7C41-4F40-A6E7-14B921265D86}");
inline constexpr CLSID CLSID_GPBooleanType = MakeGuid("{2C90766B-5023-4672-853C-54D4A658AFFE}");
inline constexpr CLSID CLSID_DEFeatureClassType = MakeGuid("{E87C2F50-7758-4A34-BD92-D66BEB2DF03E}");
inline constexpr CLSID CLSID_DEFileType = MakeGuid("{C486AA07-9027-4D78-88FC-4A7A940BB367}");
inline constexpr CLSID CLSID_FieldType = MakeGuid("{B44EF553-FA9F-4987-804C-FCAA537024ED}");
inline constexpr CLSID CLSID_GPMultiValueType = MakeGuid("{E798AAA9-F35B-48A1-8380-83165F8B1CB8}");
inline constexpr CLSID CLSID_AnalysisCellSizeType = MakeGuid("{380B3870-C00B-45D1-98B5-7878E42F37B7}");
inline constexpr CLSID CLSID_DETableType = MakeGuid("{D19DD6FC-2460-42C0-9197-5D2E840AC485}");
inline constexpr CLSID CLSID_GPSANeighborhoodType = MakeGuid("{009FB022-B5C1-47B4-8ADE-1BDC47F8C073}");
inline constexpr CLSID CLSID_GPExtentType = MakeGuid("{A523C978-BE34-4E9E-9439-71F483F4538F}");
inline constexpr CLSID CLSID_GPExtentType2 = MakeGuid("{537CE430-2F16-4E6B-862E-72304F451499}");
inline constexpr CLSID CLSID_GPPointType = MakeGuid("{43CF63E5-CED0-4921-90C4-64283BA1E87C}");
inline constexpr CLSID CLSID_GPLinearUnitType = MakeGuid("{F3BF1EF1-9E4C-4433-9A8E-0D8FFC9F50B9}");
inline constexpr CLSID CLSID_GPVariantType = MakeGuid("{8C59195A-85C4-4E3E-9BB6-D3FBA69477AA}");
inline constexpr CLSID CLSID_GPSpatialReferenceType = MakeGuid("{B58872AC-834D-443C-B05A-E4CBDEA4E3A1}");
inline constexpr CLSID CLSID_GPFeatureLayerOrTableType = MakeGuid("{BEB0C568-681A-49B7-A104-99CF284501F4}");
inline constexpr CLSID CLSID_GPSQLExpressionType = MakeGuid("{BA73590F-5F77-47AF-AA9D-69A1489F5020}");
inline constexpr CLSID CLSID_DEWorkspaceType = MakeGuid("{E23EB55D-E69A-4F75-BC38-E9CCADB93DB6}");
inline constexpr CLSID CLSID_DEFolderType = MakeGuid("{45594572-C338-4C70-B833-37A98A755E05}");

// ---- value classes the Parts create by class ID
inline constexpr CLSID CLSID_GPRasterInputValue = MakeGuid("{89312279-B7E6-4787-BE93-9B25CD94D768}");
inline constexpr CLSID CLSID_DERasterDatasetValue = MakeGuid("{8295BB68-F200-4CA6-803F-979952D732BD}");
inline constexpr CLSID CLSID_DEFileValue = MakeGuid("{175CF2C5-12BF-413A-8FDF-3DA30CC09BEE}");
inline constexpr CLSID CLSID_GPStringValue = MakeGuid("{6A348533-B667-4A05-ABB0-0024110D17F0}");

// ---- C++ helpers

// A message as a listener sees it.
struct MessageEvent {
  int32_t type;
  int32_t code;
  std::wstring text;
};
using MessageListener = std::function<void(const MessageEvent&)>;

ComPtr<IArray> MakeArray();
ComPtr<IGPMessage> MakeMessage(int32_t type, int32_t code, const wchar_t* text);
// A message list that also tells the listener of each message as it is
// added (the sink of a run prints them as they come).
ComPtr<IGPMessages> MakeMessages(MessageListener listener = nullptr);
std::vector<MessageEvent> ReadMessages(IGPMessages* messages);

ComPtr<IGPDataType> MakeDataType(REFCLSID clsid);
// A value of the data type parsed from text; null when the text does not fit.
ComPtr<IGPValue> MakeValue(IGPDataType* type, const wchar_t* text);
// What a data type says of a value that is none of its own when it has
// nothing more particular to say (ValidateValue's message).
inline constexpr const wchar_t* kNotOfTheDataType = L"The value is not of the parameter's data type.";
// Plain values for the common kinds.
ComPtr<IGPValue> MakeStringValue(const wchar_t* text);
ComPtr<IGPValue> MakeDoubleValue(double v);
ComPtr<IGPValue> MakeLongValue(int32_t v);
ComPtr<IGPValue> MakeBooleanValue(bool v);
String ValueText(IGPValue* value);
// The value's contents as a VARIANT (VT_EMPTY for an empty or composite value).
Variant ValueVariant(IGPValue* value);
int32_t ValueKind(IGPValue* value);

// Progress as the cancel tracker's progressor reports it.
struct ProgressEvent {
  enum Kind { kShow, kHide, kMessage, kRange, kPosition } kind;
  int32_t min = 0, max = 0, position = 0;
  std::wstring message;
};
using ProgressListener = std::function<void(const ProgressEvent&)>;
ComPtr<ITrackCancel> MakeCancelTracker(ProgressListener listener = nullptr);

// An environment manager holding the host's settings, all empty.
ComPtr<IGPEnvironmentManager> MakeEnvironmentManager();
// Sets a setting from text; false (with the reason) for an unknown name or a
// value that does not fit its type.
bool SetEnvironmentText(IGPEnvironmentManager* env, const wchar_t* name, const wchar_t* text,
                        std::wstring* error);
// The names of the settings, in the manager's order.
std::vector<std::wstring> EnvironmentNames(IGPEnvironmentManager* env);

// The display text of a domain: the keyword names of a coded-value domain,
// the range of a numeric one, and so on.
String DomainText(IGPDomain* domain);
// The names of a coded-value domain, in order; empty when it is none.
std::vector<std::wstring> CodedValueNames(IGPDomain* domain);

// The text of a host message code with its insertions; the code's number
// when the catalogue has no text for it.
std::wstring HostMessage(int32_t code, std::initializer_list<std::wstring> insertions = {});

}  // namespace quor::host
