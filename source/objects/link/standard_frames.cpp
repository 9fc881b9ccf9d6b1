#include "objects/link/standard_frames.h"

#include <algorithm>
#include <new>

#include "objects/base/config.h"
#include "objects/base/git_ref.h"
#include "objects/link/frames.h"

namespace {

bool IsMissing(const VARIANT& arg) { return arg.vt == VT_EMPTY || arg.vt == VT_NULL || arg.vt == VT_ERROR; }

// Converts a method's arguments one by one and remembers whether any of
// them failed, so that a method converts all of them first and sends only
// when every one converted.
class ArgReader {
 public:
  // Signed 32-bit; a missing argument gives `fallback` when there is one.
  LONG Long(const VARIANT& arg, const LONG* fallback = nullptr) {
    ComVariant v = Convert(arg, VT_I4, fallback != nullptr);
    if (v.vt == VT_I4) return v.lVal;
    return fallback ? *fallback : 0;
  }
  LONG Long(const VARIANT& arg, LONG fallback) { return Long(arg, &fallback); }

  BYTE Byte(const VARIANT& arg, const BYTE* fallback = nullptr) {
    ComVariant v = Convert(arg, VT_UI1, fallback != nullptr);
    if (v.vt == VT_UI1) return v.bVal;
    return fallback ? *fallback : 0;
  }
  BYTE Byte(const VARIANT& arg, BYTE fallback) { return Byte(arg, &fallback); }

  // Unsigned 16-bit; a missing argument gives `fallback`.
  USHORT UShort(const VARIANT& arg, USHORT fallback) {
    ComVariant v = Convert(arg, VT_UI2, true);
    return v.vt == VT_UI2 ? v.uiVal : fallback;
  }

  // S_OK, or DISP_E_TYPEMISMATCH once an argument did not convert.
  HRESULT Status() const { return status_; }

 private:
  // The converted value, or VT_EMPTY for a missing argument that has a
  // default or a failed conversion (which Status then reports).
  ComVariant Convert(const VARIANT& arg, VARTYPE vt, bool hasDefault) {
    ComVariant value;
    if (FAILED(VariantCopyInd(&value, &arg))) {
      Fail();
      return {};
    }
    if (IsMissing(value)) {
      if (hasDefault) return {};
      // An error value would convert to its code, a null to nothing: only
      // an empty argument reads as 0 where no default applies.
      if (value.vt != VT_EMPTY) {
        Fail();
        return {};
      }
    }
    ComVariant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, vt))) {
      Fail();
      return {};
    }
    return converted;
  }
  void Fail() { status_ = DISP_E_TYPEMISMATCH; }

  HRESULT status_ = S_OK;
};

BYTE Low(LONGLONG value) { return static_cast<BYTE>(value & 0xFF); }

}  // namespace

void DefaultPacketsImpl::LoadDefaults(const CConfigOb* config) {
  struct Key {
    const char16_t* name;
    LONG fallback;
    std::atomic<LONG>* field;
  };
  const Key keys[] = {
      {u"DefaultLogicalFade", kDefaultLogicalFade, &logicalFade_},
      {u"DefaultPhysicalFade", kDefaultPhysicalFade, &physicalFade_},
      {u"DefaultSliderFade", kDefaultSliderFade, &sliderFade_},
      {u"PacketDelay", kDefaultFramePacketDelay, &packetDelay_},
  };
  for (const Key& key : keys) {
    ULONG value = static_cast<ULONG>(key.fallback);
    if (config) config->GetLong(key.name, &value);  // an absent key keeps the default
    key.field->store(static_cast<LONG>(value), std::memory_order_relaxed);
  }
}

HRESULT DefaultPacketsImpl::BuildAndSend(BYTE b0, BYTE b1, BYTE b2, BYTE b3, BYTE b4, BYTE b5, BYTE b6,
                                         DWORD delayMs) {
  BYTE frame[kShortFrameLength] = {b0, b1, b2, b3, b4, b5, b6, 0};
  frame[7] = ShortFrameChecksum(frame, 7);
  ref<PacketBase> packet(new PacketBase());
  packet->SetBytes(frame, sizeof frame);
  packet->SetDelay(delayMs != 0 ? delayMs : static_cast<DWORD>(FramePacketDelay()));
  IPacketSender* sender = PacketSender();
  if (!sender) return S_FALSE;
  sender->Send(packet);
  return S_OK;
}

bool DefaultPacketsImpl::SendRetryRequest(ref<PacketBase> request) {
  IPacketSender* sender = PacketSender();
  if (!request || !sender) return false;
  sender->Send(std::move(request));
  return true;
}

STDMETHODIMP DefaultPacketsImpl::SendPreset(VARIANT Area, VARIANT Join, VARIANT Preset, VARIANT Fade) {
  return ComGuard([&] {
    ArgReader in;
    const BYTE area = in.Byte(Area);
    const BYTE join = in.Byte(Join, 0xFF);
    const LONG preset = in.Long(Preset);
    const LONG fade = in.Long(Fade, DefaultLogicalFade());
    RETURN_IF_FAILED(in.Status());
    // Presets go in banks of eight: opcodes 0x00-0x03 for the first four,
    // 0x0A-0x0D for the last four. Signed arithmetic, as the frame has
    // always carried it: preset 0 gives opcode and bank 0xFF.
    const LONGLONG p = static_cast<LONGLONG>(preset) - 1;
    const LONGLONG r = p % 8;
    const LONGLONG bank = p >> 3;
    const LONG units = fade / 20;
    BuildAndSend(kLogicalFrameSync, area, Low(units), Low(r < 4 ? r : r + 6), Low(units >> 8), Low(bank),
                 join, 0);
    return S_OK;
  });
}

STDMETHODIMP DefaultPacketsImpl::RequestCurrentPreset(VARIANT Area, VARIANT Join, VARIANT RetryDelay) {
  return ComGuard([&] {
    ArgReader in;
    const BYTE area = in.Byte(Area);
    const BYTE join = in.Byte(Join, 0xFF);
    const LONG retryDelay = in.Long(RetryDelay, 0);
    RETURN_IF_FAILED(in.Status());
    if (retryDelay != 0 && PacketSender()) {
      IRetryRequestMaker* maker = retryMaker_.load(std::memory_order_acquire);
      if (maker &&
          SendRetryRequest(maker->MakeRetryPresetRequest(area, join, kRetryRequestTries, retryDelay))) {
        return S_OK;
      }
    }
    BuildAndSend(kLogicalFrameSync, area, 0x00, 0x63, 0x00, 0x00, join, 0);
    return S_OK;
  });
}

STDMETHODIMP DefaultPacketsImpl::SetLogicalLevel(VARIANT Area, VARIANT Join, VARIANT Fade, VARIANT Channel,
                                                 VARIANT Value) {
  return ComGuard([&] {
    ArgReader in;
    const BYTE area = in.Byte(Area);
    const BYTE join = in.Byte(Join, 0xFF);
    const LONG fade = in.Long(Fade, DefaultSliderFade());
    const LONG channel = in.Long(Channel);
    const LONG value = in.Long(Value);
    RETURN_IF_FAILED(in.Status());
    // Inverted on the wire; 255 (full) goes out as 254 so that the byte is
    // never 0.
    const BYTE level = Low(255 - std::min<LONGLONG>(value, 254));
    const LONG units = fade / 20;
    if (channel >= 1) {
      // Four channels per opcode; byte 4 counts the groups of four after
      // the first (0xFF for channels 1 to 4).
      const LONGLONG c = static_cast<LONGLONG>(channel) - 1;
      BuildAndSend(kLogicalFrameSync, area, level, Low(0x80 + c % 4), Low(c / 4 - 1), Low(units), join, 0);
    } else {
      BuildAndSend(kLogicalFrameSync, area, level, 0x79, Low(units), Low(units >> 8), join, 0);
    }
    return S_OK;
  });
}

STDMETHODIMP DefaultPacketsImpl::RequestLogicalLevel(VARIANT Area, VARIANT Join, VARIANT Channel,
                                                     VARIANT RetryDelay) {
  return ComGuard([&] {
    ArgReader in;
    const BYTE area = in.Byte(Area);
    const BYTE join = in.Byte(Join, 0xFF);
    const LONG channel = in.Long(Channel);
    const LONG retryDelay = in.Long(RetryDelay, 0);
    RETURN_IF_FAILED(in.Status());
    const BYTE channelByte = Low(static_cast<LONGLONG>(channel) - 1);
    if (retryDelay != 0 && PacketSender()) {
      IRetryRequestMaker* maker = retryMaker_.load(std::memory_order_acquire);
      if (maker && SendRetryRequest(maker->MakeRetryLevelRequest(area, join, channelByte, kRetryRequestTries,
                                                                 retryDelay))) {
        return S_OK;
      }
    }
    BuildAndSend(kLogicalFrameSync, area, channelByte, 0x61, 0x00, 0x00, join, kLevelRequestDelay);
    return S_OK;
  });
}

STDMETHODIMP DefaultPacketsImpl::SetPhysicalLevel(VARIANT DC, VARIANT BN, VARIANT Fade, VARIANT Channel,
                                                  VARIANT Value) {
  return ComGuard([&] {
    ArgReader in;
    const BYTE deviceCode = in.Byte(DC);
    const BYTE box = in.Byte(BN);
    const USHORT fade = in.UShort(Fade, static_cast<USHORT>(DefaultPhysicalFade()));
    const BYTE channel = in.Byte(Channel);
    const BYTE value = in.Byte(Value);
    RETURN_IF_FAILED(in.Status());
    // Physical levels are not inverted; 255 goes out as 254. The fade is
    // the 16-bit value read as signed.
    const BYTE level = value == 255 ? 254 : value;
    const LONG units = static_cast<SHORT>(fade) / 20;
    BuildAndSend(kPhysicalFrameSync, deviceCode, box, 0x92, channel, level, Low(units), 0);
    return S_OK;
  });
}

STDMETHODIMP DefaultPacketsImpl::RequestPhysicalLevel(VARIANT DC, VARIANT BN, VARIANT Channel) {
  return ComGuard([&] {
    ArgReader in;
    const BYTE deviceCode = in.Byte(DC);
    const BYTE box = in.Byte(BN);
    const BYTE channel = in.Byte(Channel);
    RETURN_IF_FAILED(in.Status());
    BuildAndSend(kPhysicalFrameSync, deviceCode, box, 0x91, channel, 0x00, 0x00, 0);
    return S_OK;
  });
}

// ---- IDispatch ----

STDMETHODIMP DefaultPacketsImpl::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

STDMETHODIMP DefaultPacketsImpl::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP DefaultPacketsImpl::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return IDefaultPackets::DispatchMembers().GetIDsOfNames(riid, names, count, ids);
}

STDMETHODIMP DefaultPacketsImpl::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                        VARIANT* result, EXCEPINFO*, UINT* argErr) {
  return IDefaultPackets::DispatchMembers().Invoke(this, id, riid, flags, params, result, argErr);
}
