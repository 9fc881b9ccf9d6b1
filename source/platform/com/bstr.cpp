// BSTR: a UTF-16 text preceded by its length in bytes (32 bits) and followed
// by a NUL. The pointer handed out points at the first character.
#include <cstdlib>
#include <cstring>

#include "platform/com/automation.h"

namespace {

constexpr size_t kPrefix = sizeof(std::uint32_t);
constexpr UINT kMaxChars = 0x3FFFFFF0u;  // keeps the byte length within 32 bits

std::uint32_t* Header(BSTR text) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - kPrefix);
}

BSTR AllocBytes(const void* bytes, UINT byteLength) {
  if (byteLength > kMaxChars * 2) return nullptr;
  // Room for the prefix, the text and a two-byte terminator (plus one byte
  // so a byte-length BSTR of odd size is still terminated).
  char* block = static_cast<char*>(std::malloc(kPrefix + byteLength + sizeof(OLECHAR) + 1));
  if (!block) return nullptr;
  std::uint32_t len = byteLength;
  std::memcpy(block, &len, kPrefix);
  if (bytes) {
    std::memcpy(block + kPrefix, bytes, byteLength);
  } else {
    std::memset(block + kPrefix, 0, byteLength);
  }
  std::memset(block + kPrefix + byteLength, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxChars) return nullptr;
  return AllocBytes(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) { return AllocBytes(bytes, byteLength); }

int SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (!target) return FALSE;
  BSTR fresh = SysAllocStringLen(text, length);
  if (!fresh) return FALSE;
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

int SysReAllocString(BSTR* target, const OLECHAR* text) {
  UINT n = 0;
  if (text) {
    while (text[n]) ++n;
  }
  return SysReAllocStringLen(target, text, n);
}

void SysFreeString(BSTR text) {
  if (text) std::free(Header(text));
}

UINT SysStringByteLen(BSTR text) { return text ? *Header(text) : 0; }

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / static_cast<UINT>(sizeof(OLECHAR)); }
