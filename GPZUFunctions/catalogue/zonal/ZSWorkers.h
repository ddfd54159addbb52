#pragma once
// The workers of distributed zonal statistics. ZSWorker1 computes the
// partial statistics of one job (its share of the rows of the value
// raster) and hands them back as an attachment of the run's document
// database, or as a file in the run's scratch folder when there is none.
// ZSWorker2 writes the zonal statistics raster from a saved partial
// result; nothing in the module launches it.
#include "GPZUFunctions/runtime/unknown.h"
#include "platform/host/jobs/jobs.h"
#include "platform/host/rasterops/types.h"

#include <string>

class ZSWorkerBase : public Unknown, public quor::jobs::IGPDistributedWorker {
 public:
  explicit ZSWorkerBase(IUnknown* outer) : Unknown(outer) {}
  GPZU_DELEGATING_IUNKNOWN()
  HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;
};

class ZSWorker1 final : public ZSWorkerBase {
 public:
  ZSWorker1() : ZSWorkerBase(nullptr) {}
  const wchar_t* GetClassName() const override { return L"ZSWorker1"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(quor::jobs::WorkerContext* context, quor::jobs::DistributedJob* job, IUnknown* unused,
                  IGPEnvironmentManager* env, IGPMessages* messages,
                  quor::jobs::DistributedJobResult** result) override;
};

class ZSWorker2 final : public ZSWorkerBase {
 public:
  explicit ZSWorker2(IUnknown* outer) : ZSWorkerBase(outer) {}
  const wchar_t* GetClassName() const override { return L"ZSWorker2"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(quor::jobs::WorkerContext* context, quor::jobs::DistributedJob* job, IUnknown* unused,
                  IGPEnvironmentManager* env, IGPMessages* messages,
                  quor::jobs::DistributedJobResult** result) override;
};

inline constexpr CLSID CLSID_ZSWorker1 = quor::MakeGuid("{FBE0215E-1911-4A66-B803-8CF42F2B814D}");
inline constexpr CLSID CLSID_ZSWorker2 = quor::MakeGuid("{E721EBB3-FB45-4610-9BE8-6C896A17910C}");

// The prefix of a worker's partial-result file in the scratch folder.
inline constexpr const wchar_t* kZsPartialPrefix = L"__zs1__";

// This machine's name, for the messages and log lines of a run.
std::wstring ZsComputerName();
// A module string by id.
std::wstring ZsModuleText(uint32_t id);

// A partial-result file's bytes; refuses a file larger than a partial
// result can be, and one that cannot be read whole.
bool ReadPartialFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* why);
// The rows [first, first + count) of a raster operand as a virtual raster
// at path (a job's share of the grid).
quor::raster::Operand RowWindow(const quor::raster::Operand& in, int32_t first, int32_t count, const std::string& path);
