#pragma once
// Host service objects the tools make by class ID: the geoprocessing
// utilities with their message service, the keyword-to-code helper, and the
// raster status broadcaster that carries the raster engine's progress.
#include "platform/host/gp/interfaces.h"

// The standard validation and value handling of the plainer tools.
struct IGPUtilities : IUnknown {
  QUOR_IID("{32F06B8F-A395-4F4E-B24F-52BBEF06A036}");
  // Checks every value against its definition (emptiness, type, domain,
  // existence of inputs) and gives one message per parameter.
  virtual HRESULT InternalValidate(IArray* paramInfo, IArray* values, VARIANT_BOOL update,
                                   VARIANT_BOOL checkOutputs, IGPEnvironmentManager* env,
                                   IGPMessages** messages) = 0;
  // The value of a parameter object (or the value itself when given one).
  virtual HRESULT UnpackGPValue(IUnknown* param, IGPValue** value) = 0;
  virtual HRESULT PackGPValue(IGPValue* value, IGPParameter* param) = 0;
  // The environment setting of that name, or S_FALSE and null.
  virtual HRESULT GetEnvironment(IGPEnvironmentManager* env, BSTR name, IGPEnvironment** setting) = 0;
  // The layer the host's display shows under this name (the file name of
  // its data); S_FALSE and null when none is shown.
  virtual HRESULT FindLayer(BSTR name, IUnknown** layer) = 0;

 protected:
  ~IGPUtilities() = default;
};

// Messages by host code. Slots: 3 text of a code; 4 report without a sink;
// 5 add by code; 7 and 8 add with insert texts; 12 add to one parameter.
struct IGPMessageService : IUnknown {
  QUOR_IID("{A440EC5F-34B5-45B3-BCD1-AE631CF84214}");
  virtual HRESULT GetMessageText(int32_t code, BSTR* text) = 0;                                     // 3
  // Kept until a sink is given (used where there is none, such as an
  // exhausted heap while records are set up).
  virtual HRESULT ReportMessage(int32_t type, int32_t code) = 0;                                    // 4
  virtual HRESULT AddMessage(int32_t type, int32_t code, IGPMessages* sink) = 0;                    // 5
  // The code of a failed call as a message ("... (0x80004005)").
  virtual HRESULT AddResultMessage(int32_t type, HRESULT hr, IGPMessages* sink) = 0;               // 6
  virtual HRESULT AddMessage2(int32_t type, int32_t code, BSTR text1, BSTR text2, IGPMessages* sink) = 0;  // 7
  virtual HRESULT AddMessage1(int32_t type, int32_t code, BSTR text, IGPMessages* sink) = 0;        // 8
  // A message of the tool's own text.
  virtual HRESULT AddTextMessage(int32_t type, int32_t code, BSTR text, IGPMessages* sink) = 0;     // 9
  // Replaces the message at the index (appends when the list is shorter).
  virtual HRESULT ReplaceMessage(int32_t index, int32_t type, int32_t code, BSTR text, IGPMessages* sink) = 0;  // 10
  // The code's text with one insertion.
  virtual HRESULT FormatMessageText(int32_t code, BSTR insertion, BSTR* text) = 0;                  // 11
  // A message for parameter `index`: the code's text with the text as %1.
  virtual HRESULT AddParameterMessage(int32_t type, int32_t code, BSTR text, int32_t index,
                                      IGPMessages* sink) = 0;                                       // 12

 protected:
  ~IGPMessageService() = default;
};

// Keywords to the host's enumeration codes. Each conversion answers
// E_INVALIDARG and leaves the code for a keyword it does not know.
struct IGPKeywordConverter : IUnknown {
  QUOR_IID("{CA0DB12F-799C-4456-8692-E6AA690C99CD}");
  // The keyword's 1-based place in a comma-separated list.
  virtual HRESULT KeywordPosition(BSTR list, BSTR keyword, int32_t* code) = 0;     // 3
  virtual HRESULT SplineType(BSTR keyword, int32_t* code) = 0;                      // 4
  virtual HRESULT RegressionType(BSTR keyword, int32_t* code) = 0;                  // 5
  virtual HRESULT DistanceMethod(BSTR keyword, int32_t* code) = 0;                  // 6
  virtual HRESULT SlopeMeasurement(BSTR keyword, int32_t* code) = 0;                // 7
  virtual HRESULT AreaUnits(BSTR keyword, int32_t* code) = 0;                       // 8
  virtual HRESULT FilterType(BSTR keyword, int32_t* code) = 0;                      // 9
  virtual HRESULT StatisticsType(BSTR keyword, VARIANT_BOOL integerInput, int32_t* code) = 0;  // 10
  virtual HRESULT NeighborhoodType(BSTR keyword, int32_t* code) = 0;                // 11
  virtual HRESULT StreamOrderMethod(BSTR keyword, int32_t* code) = 0;               // 12
  virtual HRESULT ExpandShrink(BSTR keyword, int32_t* code) = 0;                    // 13
  virtual HRESULT SortType(BSTR keyword, int32_t* code) = 0;                        // 14
  virtual HRESULT ZonalGeometryType(BSTR keyword, int32_t* code) = 0;               // 15
  virtual HRESULT APrioriWeighting(BSTR keyword, int32_t* code) = 0;                // 16

 protected:
  ~IGPKeywordConverter() = default;
};

// Statistics keywords by tool and by input, unique values and remap texts.
struct IGPHelperAux : IUnknown {
  QUOR_IID("{72387D36-D7F8-4406-8F2D-3B106FA7C609}");
  // S_OK when it filled the domain for that tool; S_FALSE when the tool has
  // no list of its own.
  virtual HRESULT FillStatisticsDomainForTool(BSTR toolName, IGPCodedValueDomain* domain) = 0;
  virtual HRESULT FillStatisticsDomain(VARIANT_BOOL integerInput, IGPCodedValueDomain* domain) = 0;
  virtual HRESULT GetUniqueValues(IGPEnvironmentManager* env, IUnknown* raster, IUnknown* table, BSTR field,
                                  IUnknown** uniqueValues, VARIANT_BOOL* classify) = 0;
  virtual HRESULT DescribeRemap(IUnknown* remap, BSTR* description) = 0;

 protected:
  ~IGPHelperAux() = default;
};

// ---- raster status events

struct IRasterStatusEvent : IUnknown {
  QUOR_IID("{3424B100-5836-11D4-8D9B-00C04F5B87B2}");
  virtual HRESULT OnStepRange(int32_t first, int32_t second) = 0;
  // 1 when the run is to stop.
  virtual HRESULT OnStepPosition(int32_t position) = 0;
  virtual HRESULT OnStepsDone() = 0;

 protected:
  ~IRasterStatusEvent() = default;
};

struct IRasterStatusEvent2 : IUnknown {
  QUOR_IID("{3872F080-B932-4A24-941D-21EC0D43F0B7}");
  virtual HRESULT OnStart(int32_t value) = 0;
  virtual HRESULT OnEnd(int32_t value) = 0;
  virtual HRESULT Continue(VARIANT_BOOL* goOn) = 0;

 protected:
  ~IRasterStatusEvent2() = default;
};

struct IERasterStatus : IUnknown {
  QUOR_IID("{CE4BCC80-2758-11D3-80CE-00500462E955}");
  virtual HRESULT StartStatus(int32_t value) = 0;
  virtual HRESULT IsCancelled(VARIANT_BOOL* cancelled) = 0;
  virtual HRESULT UpdateStatus(int32_t unused, double position) = 0;
  virtual HRESULT EndStatus() = 0;

 protected:
  ~IERasterStatus() = default;
};

// The broadcaster that raster engines publish to.
struct IRasterStatusSource : IUnknown {
  QUOR_IID("{6C58CB80-5834-11D4-8D9B-00C04F5B87B2}");
  virtual HRESULT get_SinkCount(int32_t* count) = 0;

 protected:
  ~IRasterStatusSource() = default;
};

// Subscribes a sink to a source.
struct IEventConnector : IUnknown {
  QUOR_IID("{DD94E2FF-873B-11D3-9F69-00C04F6BC61A}");
  virtual HRESULT Advise(IUnknown* sink, REFIID sinkIID, IUnknown* source) = 0;
  virtual HRESULT Unadvise(IUnknown* source) = 0;

 protected:
  ~IEventConnector() = default;
};

namespace quor::host {

// What the raster engine publishes; every subscribed sink hears it, and
// while none is subscribed the progressor of the run's cancel tracker shows
// it. The answers say whether the run is to stop (true: stop).
void PublishStepRange(int32_t first, int32_t second);
bool PublishStepPosition(int32_t position);
void PublishStepsDone();
bool PublishContinueQuery();

// The cancel tracker of the tool run in progress, set by the host for the
// run's length (null after). PublishContinueQuery answers stop once it is
// cancelled, so every raster-engine operation stops on Ctrl-C, whatever its
// tool subscribed.
void SetRunCancelTracker(ITrackCancel* tracker);

// Whether the tool run in progress may replace existing outputs (the
// environment's overwriteOutput), for writers that learn of an output only
// while the tool runs (the outputs a statement names). 1 yes, 0 no, -1 no
// run in progress.
void SetRunOverwrite(int overwrite);
int RunOverwrite();

// The display of a host that draws the outputs of its runs as layers. The
// command-line host draws none and registers no display: a lookup there
// finds no layer.
inline constexpr CLSID CLSID_GPLayerDisplay = MakeGuid("{427E43C3-D210-4101-96DF-E5079E0BA2C1}");

}  // namespace quor::host

struct IGPLayerDisplay : IUnknown {
  QUOR_IID("{247F0A22-68D7-4155-BC2C-8CA207B15996}");
  // The layer shown under this name; S_FALSE and null when none is.
  virtual HRESULT FindLayer(BSTR name, IUnknown** layer) = 0;
  // A layer whose data a tool has just written: drawn again from it.
  virtual HRESULT RefreshLayer(IUnknown* layer) = 0;

 protected:
  ~IGPLayerDisplay() = default;
};

// The geoprocessing utilities' way to the host application's display.
struct IGPApplicationAccess : IUnknown {
  QUOR_IID("{D57E3B9B-5481-4F28-9F31-F0B8756B53B9}");
  // The display (an IGPLayerDisplay); S_FALSE and null without one.
  virtual HRESULT get_LayerDisplay(IUnknown** display) = 0;

 protected:
  ~IGPApplicationAccess() = default;
};
