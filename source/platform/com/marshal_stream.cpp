// One-shot marshalled references: a stream that carries one reference from
// the thread where it was valid to the one thread that unmarshals it.
//
// Marshalling must happen where the pointer is valid; the stream itself may
// then go to, and be released on, any thread.
#include <mutex>

#include "platform/com/apartment_internal.h"
#include "platform/com/object.h"
#include "platform/com/proxy.h"

namespace platform {

namespace {

// What reading a stream that has been read already answers: there is
// nothing left in it.
constexpr HRESULT STG_E_READFAULT = LV_HR(0x8003001E);

class MarshalStream final : public AgileComObject<IStream> {
 public:
  explicit MarshalStream(ComPtr<IUnknown> travelling) : travelling_(std::move(travelling)) {}

  // The reference, the first time only.
  ComPtr<IUnknown> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(travelling_);
  }

 private:
  // An unread stream releases its reference with itself; for an object of
  // an STA that release goes to the object's home thread.
  std::mutex mutex_;
  ComPtr<IUnknown> travelling_;
};

}  // namespace

}  // namespace platform

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* unk, IStream** stream) {
  using namespace platform;
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  if (!unk) return E_INVALIDARG;
  ComPtr<IUnknown> asked;
  RETURN_IF_FAILED(unk->QueryInterface(riid, reinterpret_cast<void**>(asked.AddressOf())));
  ComPtr<Proxy> proxy;
  RETURN_IF_FAILED(ExportInterface(asked.Get(), proxy));
  ComPtr<IUnknown> travelling = proxy ? ComPtr<IUnknown>(static_cast<IUnknown*>(proxy.Get())) : asked;
  *stream = MakeComObject<MarshalStream>(std::move(travelling)).Detach();
  return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, void** ppv) {
  using namespace platform;
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!stream) return E_INVALIDARG;
  // The stream goes whatever happens: that is the caller's reference.
  ComPtr<IStream> owned = ComPtr<IStream>::Adopt(stream);
  auto* marshalled = dynamic_cast<MarshalStream*>(stream);
  if (!marshalled) return E_INVALIDARG;
  ComPtr<IUnknown> travelling = marshalled->Take();
  if (!travelling) return STG_E_READFAULT;
  return ImportInterface(travelling.Get(), riid, ppv);
}
