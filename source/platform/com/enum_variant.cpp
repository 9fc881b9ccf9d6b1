#include "platform/com/enum_variant.h"

#include <algorithm>
#include <mutex>

#include "platform/com/object.h"

namespace platform {
namespace {

// The enumerator over a source, as an apartment object or an agile one.
template <typename Base>
class EnumVariant final : public Base {
 public:
  // Clones share the source and hold the holder; each has its own position.
  EnumVariant(std::shared_ptr<const EnumVariantSource> source, ComPtr<IUnknown> holder, size_t position)
      : holder_(std::move(holder)),
        source_(std::move(source)),
        count_(source_->Count()),
        position_(position) {}

  STDMETHODIMP Next(ULONG celt, VARIANT* rgVar, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (celt == 0) return S_OK;
    if (!rgVar) return E_POINTER;
    // Several elements need a place to say how many came.
    if (celt > 1 && !fetched) return E_POINTER;
    for (ULONG i = 0; i < celt; ++i) VariantInit(&rgVar[i]);
    // The places are taken under the lock; the values are read outside it.
    size_t from;
    size_t count;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      from = position_;
      count = std::min<size_t>(celt, count_ - position_);
      position_ += count;
    }
    for (size_t i = 0; i < count; ++i) {
      const HRESULT hr = source_->Read(from + i, &rgVar[i]);
      if (FAILED(hr)) {
        // Nothing half-delivered: what was read is taken back, and so are
        // the places, unless another call has moved on from them since.
        for (size_t j = 0; j <= i; ++j) VariantClear(&rgVar[j]);
        std::lock_guard<std::mutex> lock(mutex_);
        if (position_ == from + count) position_ = from;
        return hr;
      }
    }
    if (fetched) *fetched = static_cast<ULONG>(count);
    return count == celt ? S_OK : S_FALSE;
  }

  STDMETHODIMP Skip(ULONG celt) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t left = count_ - position_;
    if (celt > left) {
      position_ = count_;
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
    return CreateComInstance<EnumVariant>(nullptr, IID_IEnumVARIANT, reinterpret_cast<void**>(out), source_,
                                          holder_, position);
  }

 private:
  // Declared first, so that it is let go last: the source may reach it
  // until the source is destroyed.
  const ComPtr<IUnknown> holder_;
  const std::shared_ptr<const EnumVariantSource> source_;
  const size_t count_;
  std::mutex mutex_;
  size_t position_;  // guarded by mutex_
};

// Values copied when the enumerator was made.
class SnapshotSource final : public EnumVariantSource {
 public:
  explicit SnapshotSource(size_t count) : values_(count) {}
  size_t Count() const override { return values_.size(); }
  HRESULT Read(size_t index, VARIANT* out) const override { return VariantCopy(out, &values_[index]); }

  std::vector<ComVariant> values_;
};

template <typename Fill>
HRESULT MakeSnapshot(size_t count, IEnumVARIANT** out, Fill fill) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return CallGuarded([&] {
    auto snapshot = std::make_shared<SnapshotSource>(count);
    for (size_t i = 0; i < count; ++i) RETURN_IF_FAILED(VariantCopyInd(&snapshot->values_[i], fill(i)));
    return CreateEnumVariant(std::move(snapshot), nullptr, EnumVariantThreading::kApartment, out);
  });
}

}  // namespace

HRESULT CreateEnumVariant(const VARIANT* values, size_t count, IEnumVARIANT** out) {
  if (count > 0 && !values) return E_INVALIDARG;
  return MakeSnapshot(count, out, [values](size_t i) { return &values[i]; });
}

HRESULT CreateEnumVariant(const std::vector<ComVariant>& values, IEnumVARIANT** out) {
  return MakeSnapshot(values.size(), out, [&values](size_t i) -> const VARIANT* { return &values[i]; });
}

HRESULT CreateEnumVariant(std::shared_ptr<const EnumVariantSource> source, IUnknown* holder,
                          EnumVariantThreading threading, IEnumVARIANT** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!source) return E_INVALIDARG;
  void** asked = reinterpret_cast<void**>(out);
  if (threading == EnumVariantThreading::kAgile) {
    return CreateComInstance<EnumVariant<AgileComObject<IEnumVARIANT>>>(
        nullptr, IID_IEnumVARIANT, asked, std::move(source), ComPtr<IUnknown>(holder), size_t{0});
  }
  return CreateComInstance<EnumVariant<ComObject<IEnumVARIANT>>>(
      nullptr, IID_IEnumVARIANT, asked, std::move(source), ComPtr<IUnknown>(holder), size_t{0});
}

}  // namespace platform
