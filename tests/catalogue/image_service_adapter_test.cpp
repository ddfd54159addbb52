// The image-service adapter: its two interface parts, its argument checks,
// the status of the service's result turned into a code (against a fake
// service), and the platform's own service, which answers that image
// services are not available here.
#include "GPZUFunctions/catalogue/adapter/PixelhostGPAdapter.h"
#include "platform/basalt/create.h"
#include "platform/com/ptr.h"
#include "platform/host/data/error.h"
#include "platform/host/data/object.h"
#include "platform/host/gp/host.h"
#include "platform/host/rasterops/image_service/image_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using quor::ComPtr;

// Answers get_Status with the number given at construction. The other methods return E_NOTIMPL, so
// an adapter that came to depend on one of them would meet a failing call instead of a made-up
// value.
class FakeResult final : public quor::data::ComObject<IImageServiceResult> {
 public:
  explicit FakeResult(int32_t status) : status_(status) {}
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT get_Status(int32_t* status) override {
    *status = status_;
    return S_OK;
  }

 private:
  int32_t status_;
};

// What the fake service saw and answers.
struct ServiceLog {
  // Counts attempts, not objects: the override adds one before it looks at creation, so a refused
  // creation still gives 1.
  int created = 0;
  IUnknown *first = nullptr, *second = nullptr;
  // Starts at -1 so that the 0 expected later can only have come from a call to Process.
  int32_t flags = -1;
  HRESULT answer = S_OK;
  int32_t status = 0;
};

class FakeService final : public quor::data::ComObject<IImageServiceHost> {
 public:
  // The log is shared with the test, so it stays readable whatever becomes of the service object.
  explicit FakeService(std::shared_ptr<ServiceLog> log) : log_(std::move(log)) {}
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Process(IUnknown* first, IUnknown* second, int32_t flags, IUnknown** result) override {
    log_->first = first;
    log_->second = second;
    log_->flags = flags;
    *result = nullptr;
    // The arguments are logged and the result is nulled before this return, so a failing service
    // still shows what it was given.
    if (FAILED(log_->answer)) return log_->answer;
    auto* r = new FakeResult(log_->status);
    // This reference goes to the caller, who has to release it.
    r->AddRef();
    *result = static_cast<IImageServiceResult*>(r);
    return S_OK;
  }

 private:
  std::shared_ptr<ServiceLog> log_;
};

// A fake service in place of the host's for the test's scope.
struct FakeServiceScope {
  std::shared_ptr<ServiceLog> log = std::make_shared<ServiceLog>();
  HRESULT creation = S_OK;
  // The lambda reads log and creation through this, so a scope must stay where it was built. Being
  // declared last, swap is destroyed first, while the members it reads still exist.
  quor::ScopedClassOverride swap{CLSID_ImageServiceHost, [this](IUnknown*, REFIID riid, void** ppv) -> HRESULT {
                                   ++log->created;
                                   if (FAILED(creation)) return creation;
                                   auto* s = new FakeService(log);
                                   // Holds the object through the query; after the Release it is
                                   // the caller's pointer, if the query gave one, that keeps it
                                   // alive.
                                   s->AddRef();
                                   HRESULT hr = s->QueryInterface(riid, ppv);
                                   s->Release();
                                   return hr;
                                 }};
};

// The destructor gives back one reference, so a copy of this struct would release the object
// twice. Declared ahead of the ComPtrs that point into the object, it lets go after them.
struct Adapter {
  PixelhostGPAdapter* object = new PixelhostGPAdapter(nullptr);
  ~Adapter() { object->InternalRelease(); }
  IPixelhostGPAdapter* get() { return object; }
};

// Any two objects of a caller.
ComPtr<IGPValue> SomeObject() { return quor::host::MakeStringValue(L"https://host/Pixelhost/rest/services/x/ImageServer"); }

TEST(ImageServiceAdapter, AnswersItsInterfaceAndIUnknownAsOneObject) {
  Adapter a;
  ComPtr<IPixelhostGPAdapter> adapter;
  ComPtr<IUnknown> unknown, again;
  ASSERT_EQ(a.object->InternalQueryInterface(uuidof<IPixelhostGPAdapter>(), adapter.put_void()), S_OK);
  ASSERT_EQ(adapter->QueryInterface(uuidof<IUnknown>(), unknown.put_void()), S_OK);
  ASSERT_EQ(unknown->QueryInterface(uuidof<IPixelhostGPAdapter>(), again.put_void()), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(adapter.get()), again.get());
  EXPECT_EQ(unknown.get(), a.object->NonDelegatingUnknown());
  ComPtr<IUnknown> other;
  // The adapter calls this interface on the service but must not offer it itself.
  EXPECT_EQ(unknown->QueryInterface(uuidof<IImageServiceHost>(), other.put_void()), E_NOINTERFACE);
  CLSID clsid{};
  EXPECT_EQ(a.object->GetCLSID(&clsid), S_OK);
  EXPECT_EQ(clsid, PixelhostGPAdapter::kClsid);
}

TEST(ImageServiceAdapter, TurnsTheServicesAnswerIntoACode) {
  auto first = SomeObject(), second = SomeObject();
  struct Case {
    const char* name;
    bool nullFirst, nullSecond;
    HRESULT creation, answer;
    int32_t status;
    HRESULT want;
    bool created;
  };
  // Status 2 becomes E_FAIL while 3 does not, so the adapter cannot treat every status from 2
  // upwards as a failure. Failing codes from the creation or from Process have to come back
  // unchanged.
  const Case cases[] = {
      {"null first", true, false, S_OK, S_OK, 0, E_INVALIDARG, false},
      {"null second", false, true, S_OK, S_OK, 0, E_INVALIDARG, false},
      {"status 0", false, false, S_OK, S_OK, 0, S_OK, true},
      {"status 1", false, false, S_OK, S_OK, 1, S_OK, true},
      {"status 2 is a failure", false, false, S_OK, S_OK, 2, E_FAIL, true},
      {"status 3", false, false, S_OK, S_OK, 3, S_OK, true},
      {"the service cannot be made", false, false, REGDB_E_CLASSNOTREG, S_OK, 0, REGDB_E_CLASSNOTREG, true},
      {"the service fails", false, false, S_OK, E_OUTOFMEMORY, 0, E_OUTOFMEMORY, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scope for each case starts the count at 0 again. The adapter is declared after it and
    // so is destroyed while the override is still in place.
    FakeServiceScope fake;
    fake.creation = c.creation;
    fake.log->answer = c.answer;
    fake.log->status = c.status;
    Adapter a;
    EXPECT_EQ(a.get()->Adapt(c.nullFirst ? nullptr : first.get(), c.nullSecond ? nullptr : second.get()), c.want);
    EXPECT_EQ(fake.log->created, c.created ? 1 : 0);
    // Process runs only on a service that was made. The case whose service fails belongs here too,
    // because the fake logs its arguments before it returns the failure.
    if (c.created && SUCCEEDED(c.creation)) {
      // The caller's objects go on unchanged, with 0.
      EXPECT_EQ(fake.log->first, first.get());
      EXPECT_EQ(fake.log->second, second.get());
      EXPECT_EQ(fake.log->flags, 0);
    }
  }
}

TEST(ImageServiceAdapter, AServiceUrlIsNotAvailableOnThisPlatform) {
  Adapter a;
  auto url = SomeObject(), request = SomeObject();
  // Clears what an earlier test may have left, so the message searched below comes from this call.
  // No FakeServiceScope is alive here, so the fake does not answer.
  quor::data::ClearError();
  EXPECT_EQ(a.get()->Adapt(url.get(), request.get()), E_NOTIMPL);
  EXPECT_NE(quor::data::LastErrorMessage().find("not available on this platform"), std::string::npos)
      << quor::data::LastErrorMessage();
}

}  // namespace
