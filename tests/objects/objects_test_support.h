// Small parts shared by the objects library's tests: clock and calendar
// values, a save whose rename fails, reading a BSTR, dispatch calls by
// member name and ID, script argument values, received packets, and the
// standard frames with a sender that records what they send.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "objects/link/packet.h"
#include "objects/link/standard_frames.h"
#include "objects/scheduler/time_zone.h"
#include "platform/com/object.h"
#include "platform/com/ptr.h"

namespace objects_test {

// ---- Clocks and calendars ----

// A second of the tick clock, in milliseconds.
constexpr DWORD kSecond = 1000;

// A local calendar time.
inline std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// The date value of a calendar day, `fraction` of the way through it.
inline DATE DateOf(int year, int month, int day, double fraction = 0) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  DATE date = 0;
  EXPECT_TRUE(SystemTimeToVariantTime(time, &date));
  return date + fraction;
}

// ---- Files ----

// A rename for platform::SetAtomicWriteHookForTesting that fails as on a
// full disk, so the save fails after its temporary file is written.
inline int FailRename(const std::string&, const std::string&) { return ENOSPC; }

// ---- Strings and dispatch calls ----

// The text of a BSTR; "<null>" for none.
inline std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u"<null>"; }

// The ID of a member the object must know.
inline DISPID IdOf(IDispatch* object, const char16_t* name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  return id;
}

// A property read and a property write through IDispatch::Invoke.
inline HRESULT GetById(IDispatch* object, DISPID id, VARIANT* value) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr,
                        nullptr);
}
inline HRESULT PutById(IDispatch* object, DISPID id, VARIANT value) {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                        nullptr);
}

// ---- Script argument values ----

inline ComVariant V(LONG value) { return ComVariant(value); }
inline ComVariant Null() {
  ComVariant v;
  v.vt = VT_NULL;
  return v;
}

// ---- Packets and the standard frames ----

// A packet as the port hands it to the filters: the bytes, quick decoded.
inline ref<PacketBase> NewPacket(const std::vector<BYTE>& bytes) {
  ref<PacketBase> packet(new COMPacket());
  packet->SetBytes(bytes);
  packet->QuickDecode();
  return packet;
}

class StandardFrames final : public platform::ComObject<DefaultPacketsImpl> {};

// Records the bytes of each packet handed to it, from any thread.
class RecordingSender final : public IPacketSender {
 public:
  LONG Send(ref<PacketBase> packet) override {
    std::lock_guard<std::mutex> guard(mutex_);
    sent_.push_back(packet->Bytes());
    return 0;
  }
  std::vector<std::vector<BYTE>> Sent() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return sent_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<BYTE>> sent_;
};

}  // namespace objects_test
