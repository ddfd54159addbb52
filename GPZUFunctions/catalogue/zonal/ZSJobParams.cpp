/*
 * Reads and writes a job's property set by fixed wide-string keys, giving both ends of a zonal run
 * the same names and value types. Reads go through one lookup and then ask for the exact type they
 * expect, falling back to an empty or zero value, so callers judge what is missing. The job is
 * borrowed, not owned; while none is set, reads give those fallbacks and writes do nothing.
 */
#include "GPZUFunctions/catalogue/zonal/ZSJobParams.h"

#include "platform/host/rasterops/op_interfaces.h"

#include <stdexcept>

using quor::jobs::JobObject;
using quor::jobs::JobValue;


JobValue ZSJobParams::Get(const wchar_t* key) const {
  // Stays default-constructed when there is no job or the lookup does not fill it; its outcome is
  // not reported.
  JobValue v;
  if (job_) job_->Properties().Get(std::wstring(key), &v);
  return v;
}

void ZSJobParams::Set(const wchar_t* key, JobValue v) {
  if (job_) job_->Properties().Set(std::wstring(key), std::move(v));
}

JobObject ZSJobParams::Object(const wchar_t* key) const {
  const JobValue v = Get(key);
  // A value of another type counts as absent, giving an object with an empty kind and no fields.
  if (auto* o = std::get_if<JobObject>(&v)) return *o;
  return {};
}

std::wstring ZSJobParams::Text(const wchar_t* key) const {
  const JobValue v = Get(key);
  if (auto* t = std::get_if<std::wstring>(&v)) return *t;
  return {};
}

std::wstring ZSJobParams::GetCouchDBName() const { return Text(L"CouchDBName"); }
int16_t ZSJobParams::GetTryGetColocatedDataset() const {
  const JobValue v = Get(L"TryGetColocatedDataset");
  // The match is on the exact width: a value stored as int32_t would read as 0 here, so setter and
  // getter must agree on the type.
  if (auto* i = std::get_if<int16_t>(&v)) return *i;
  return 0;
}
JobObject ZSJobParams::GetRasterAnalysisEnvironment() const { return Object(L"RasterAnalysisEnvironment"); }
JobObject ZSJobParams::GetValueDSName() const { return Object(L"ValueDSName"); }
JobObject ZSJobParams::GetZoneDSName() const { return Object(L"ZoneDSName"); }
JobObject ZSJobParams::GetOutZoneStatsDSName() const { return Object(L"OutZoneStatsDSName"); }
std::wstring ZSJobParams::GetFieldName() const { return Text(L"FieldName"); }
std::wstring ZSJobParams::GetInZoneStatsPath() const { return Text(L"InZoneStatsPath"); }
int32_t ZSJobParams::GetZoneStatisticBitField() const {
  const JobValue v = Get(L"ZoneStatisticBitField");
  if (auto* i = std::get_if<int32_t>(&v)) return *i;
  return 0;
}
int16_t ZSJobParams::GetIgnoreNoData() const {
  const JobValue v = Get(L"IgnoreNoData");
  if (auto* i = std::get_if<int16_t>(&v)) return *i;
  return 0;
}

void ZSJobParams::SetRasterAnalysisEnvironment(IUnknown* environment, const JobObject& settings) {
  // The check comes before the first write, so a refused environment leaves the job's property as
  // it was.
  if (environment) {
    quor::ComPtr<IRasterOpBase> op;
    if (SUCCEEDED(environment->QueryInterface(uuidof<IRasterOpBase>(), reinterpret_cast<void**>(op.put()))) && op)
      throw std::logic_error("must be a standalone rae)");
  }
  if (!environment) {
    // Without an environment the property is emptied and the settings are not stored; a later read
    // gives an object without fields.
    Set(L"RasterAnalysisEnvironment", std::monostate{});
    return;
  }
  // The kind is set on a copy, whatever kind the caller's settings carried.
  JobObject o = settings;
  o.kind = "environment";
  Set(L"RasterAnalysisEnvironment", o);
}
void ZSJobParams::SetValueDSName(const JobObject& name) { Set(L"ValueDSName", name); }
void ZSJobParams::SetZoneDSName(const JobObject& name) { Set(L"ZoneDSName", name); }
void ZSJobParams::SetFieldName(const wchar_t* field) { Set(L"FieldName", std::wstring(field ? field : L"")); }
void ZSJobParams::SetZoneStatisticBitField(int32_t bits) { Set(L"ZoneStatisticBitField", bits); }
void ZSJobParams::SetIgnoreNoData(int16_t ignore) { Set(L"IgnoreNoData", ignore); }

JobObject DatasetName(const std::string& path, int band) {
  // The band travels as decimal text: band 2 becomes "2", which the workers parse back.
  return {"dataset", {{"path", path}, {"band", std::to_string(band)}}};
}
