#pragma once
// ZSJobParams: the property set of a distributed zonal statistics job as
// the controller writes it and the workers read it. Datasets travel as
// their paths (and band); the analysis environment as the settings the
// workers need (the analysis mask), the controller having put every input
// on the analysis grid already.
#include "platform/com/unknown.h"
#include "platform/host/jobs/jobs.h"

#include <cstdint>
#include <string>

class ZSJobParams {
 public:
  explicit ZSJobParams(quor::jobs::DistributedJob* job = nullptr) : job_(job) {}
  // Takes another job (the controller reuses one object for all its jobs).
  void SetJob(quor::jobs::DistributedJob* job) { job_ = job; }
  void Release() { job_ = nullptr; }

  std::wstring GetCouchDBName() const;  // empty when the get fails
  int16_t GetTryGetColocatedDataset() const;
  quor::jobs::JobObject GetRasterAnalysisEnvironment() const;
  quor::jobs::JobObject GetValueDSName() const;
  quor::jobs::JobObject GetZoneDSName() const;
  quor::jobs::JobObject GetOutZoneStatsDSName() const;
  std::wstring GetFieldName() const;
  std::wstring GetInZoneStatsPath() const;
  int32_t GetZoneStatisticBitField() const;
  int16_t GetIgnoreNoData() const;

  // Throws std::logic_error("must be a standalone rae)") for an environment
  // that is a raster operator (it answers IRasterOpBase); writes nothing then.
  void SetRasterAnalysisEnvironment(IUnknown* environment, const quor::jobs::JobObject& settings);
  void SetValueDSName(const quor::jobs::JobObject& name);
  void SetZoneDSName(const quor::jobs::JobObject& name);
  void SetFieldName(const wchar_t* field);
  void SetZoneStatisticBitField(int32_t bits);
  void SetIgnoreNoData(int16_t ignore);

 private:
  quor::jobs::JobValue Get(const wchar_t* key) const;
  void Set(const wchar_t* key, quor::jobs::JobValue v);
  quor::jobs::JobObject Object(const wchar_t* key) const;
  std::wstring Text(const wchar_t* key) const;

  quor::jobs::DistributedJob* job_;
};

// A dataset name as a job carries it.
quor::jobs::JobObject DatasetName(const std::string& path, int band);
