// GUIDs: interface and class identities.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }
inline bool IsEqualIID(const GUID& a, const GUID& b) { return a == b; }
inline bool IsEqualCLSID(const GUID& a, const GUID& b) { return a == b; }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr const GUID& IID_NULL = GUID_NULL;

namespace platform {
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::u16string GuidToString(const GUID& g);
// Accepts the braced form (and the bare 36-character form); nothing else.
std::optional<GUID> GuidFromString(std::u16string_view text);
}  // namespace platform

template <>
struct std::hash<GUID> {
  size_t operator()(const GUID& g) const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    return std::hash<std::uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};

// Every interface declares its IID through this trait, so templates can ask
// for it (ComPtr<T>::QueryFrom, IID_PPV_ARGS).
template <typename T>
struct InterfaceId;

#define LV_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// Declares IID_<Itf> and the trait for an interface declared before it.
#define LV_INTERFACE_ID(Itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  LV_DEFINE_GUID(IID_##Itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8); \
  template <>                                                           \
  struct InterfaceId<Itf> {                                             \
    static constexpr const IID& value = IID_##Itf;                      \
  }

template <typename T>
constexpr const IID& uuidof() {
  return InterfaceId<T>::value;
}

#define IID_PPV_ARGS(pp) \
  uuidof<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), reinterpret_cast<void**>(pp)
