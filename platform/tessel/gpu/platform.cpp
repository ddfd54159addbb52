/*
 * Keeps one process-wide default context, the programs cached for it and the emulator's executor,
 * all behind one mutex. A registry value, read afresh at each query, picks the emulator or the
 * CUDA driver. When that choice has changed, asking for the default context drops the old context
 * with its programs, and a program lookup answers only for the context the program belongs to.
 */
#include "platform/basalt/regint.h"
#include "platform/tessel/gpu/cuda.h"
#include "platform/tessel/gpu/emulator.h"
#include "platform/tessel/gpu/gpu.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace Zu::GPU {

namespace {

struct State {
  std::mutex lock;
  ContextPtr context;
  std::map<std::string, ProgramPtr> programs;  // by key text
  std::shared_ptr<IExecutor> executor;
};
State& TheState() {
  static State s;
  return s;
}

bool EmulatorSelected() { return GetRegInt(L"Software\\QUOR", L"UseGPUEmulator", 0) != 0; }

// Writes 35 characters, with the last eight bytes run together without a dash, so 40 holds them
// and the terminator.
std::string KeyText(const GUID& key) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x%02x%02x%02x%02x%02x%02x", key.Data1, key.Data2,
                key.Data3, key.Data4[0], key.Data4[1], key.Data4[2], key.Data4[3], key.Data4[4], key.Data4[5],
                key.Data4[6], key.Data4[7]);
  return text;
}

}  // namespace

Platform::CapabilityEnum Platform::s_CudaCapability() {
  if (EmulatorSelected()) return FullDevice;
  return CudaDriverCapability();
}

ContextPtr Platform::s_CreateDefaultCudaContext() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  // The selection may change between runs; a context of the other kind is
  // not reused.
  const bool emulate = EmulatorSelected();
  // The kind is told by this text alone, so it must equal what the emulator context returns.
  const bool isEmulator = s.context && s.context->DeviceDescription() == "GPU emulator";
  if (s.context && isEmulator != emulate) {
    s.context.reset();
    s.programs.clear();
  }
  // Built with the lock held: the creators must not call back into a method that takes it.
  if (!s.context) s.context = emulate ? CreateEmulatorContext(DefaultEmulatorArenaBytes()) : CreateCudaDriverContext();
  return s.context;
}

ProgramPtr Platform::s_CreateProgramFromCache(const ContextPtr& context, const GUID& key) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  auto it = s.programs.find(KeyText(key));
  if (it == s.programs.end() || !it->second || it->second->Context() != context) return nullptr;
  return it->second;
}

void Platform::s_AddProgramToCache(const GUID& key, ProgramPtr program) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  s.programs[KeyText(key)] = std::move(program);
}

void Platform::s_SetExecutor(std::shared_ptr<IExecutor> executor) {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  s.executor = std::move(executor);
}

std::shared_ptr<IExecutor> Platform::s_Executor() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.executor;
}

void Platform::s_Reset() {
  State& s = TheState();
  std::lock_guard<std::mutex> hold(s.lock);
  // The executor is kept.
  s.programs.clear();
  s.context.reset();
}

}  // namespace Zu::GPU
