#include "platform/com/enum_variant.h"

#include <memory>
#include <mutex>

#include "platform/com/object.h"

namespace platform {
namespace {

class EnumVariant : public ComObject<IEnumVARIANT> {
 public:
  // Clones share the snapshot; each has its own position.
  EnumVariant(std::shared_ptr<const std::vector<ComVariant>> values, size_t position)
      : values_(std::move(values)), position_(position) {}

  STDMETHODIMP Next(ULONG celt, VARIANT* rgVar, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (celt == 0) return S_OK;
    if (!rgVar) return E_POINTER;
    // Several elements need a place to say how many came.
    if (celt > 1 && !fetched) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    ULONG n = 0;
    for (; n < celt && position_ < values_->size(); ++n, ++position_) {
      VariantInit(&rgVar[n]);
      HRESULT hr = VariantCopy(&rgVar[n], &(*values_)[position_]);
      if (FAILED(hr)) {
        // Nothing half-delivered: what was copied is taken back.
        for (ULONG i = 0; i < n; ++i) VariantClear(&rgVar[i]);
        position_ -= n;
        return hr;
      }
    }
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }

  STDMETHODIMP Skip(ULONG celt) override {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t left = values_->size() - position_;
    if (celt > left) {
      position_ = values_->size();
      return S_FALSE;
    }
    position_ += celt;
    return S_OK;
  }

  STDMETHODIMP Reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    position_ = 0;
    return S_OK;
  }

  STDMETHODIMP Clone(IEnumVARIANT** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    size_t position;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      position = position_;
    }
    return CreateComInstance<EnumVariant>(nullptr, IID_IEnumVARIANT, reinterpret_cast<void**>(out), values_,
                                          position);
  }

 private:
  const std::shared_ptr<const std::vector<ComVariant>> values_;
  std::mutex mutex_;
  size_t position_;
};

}  // namespace

namespace {

template <typename Fill>
HRESULT MakeSnapshot(size_t count, IEnumVARIANT** out, Fill fill) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    auto snapshot = std::make_shared<std::vector<ComVariant>>(count);
    for (size_t i = 0; i < count; ++i) RETURN_IF_FAILED(VariantCopyInd(&(*snapshot)[i], fill(i)));
    return CreateComInstance<EnumVariant>(nullptr, IID_IEnumVARIANT, reinterpret_cast<void**>(out),
                                          std::shared_ptr<const std::vector<ComVariant>>(std::move(snapshot)),
                                          size_t{0});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT CreateEnumVariant(const VARIANT* values, size_t count, IEnumVARIANT** out) {
  if (count > 0 && !values) return E_INVALIDARG;
  return MakeSnapshot(count, out, [values](size_t i) { return &values[i]; });
}

HRESULT CreateEnumVariant(const std::vector<ComVariant>& values, IEnumVARIANT** out) {
  return MakeSnapshot(values.size(), out, [&values](size_t i) -> const VARIANT* { return &values[i]; });
}

}  // namespace platform
