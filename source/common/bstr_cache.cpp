/*
 * Keeps four preallocated BSTR buffers in a list of unused entries, guarded by a lock, frees them
 * on Clear, and reports the unused and handed-out entries as XML counts and byte totals;
 * TheBSTRCache makes the one process instance on first use.
 */
#include "common/bstr_cache.h"

#include <string>

CBSTRCache::CBSTRCache() {
  for (LONG length : {32, 32, 128, 128}) {
    empty_.push_back({length, SysAllocStringLen(nullptr, static_cast<UINT>(length))});
  }
}

CBSTRCache::~CBSTRCache() {
  Clear();
  // Handed-out buffers belong to whoever holds them.
  used_.clear();
}

void CBSTRCache::Clear() {
  CLockGuard guard(&lock_);
  for (EmptyEntry& entry : empty_) SysFreeString(entry.text);
  // Nothing refills the list, so after Clear every Dump reports zero unused buffers.
  empty_.clear();
}

std::u16string CBSTRCache::Dump() {
  CLockGuard guard(&lock_);
  long long emptyChars = 0;
  for (const EmptyEntry& entry : empty_) emptyChars += entry.length;
  long long usedChars = 0;
  for (const UsedEntry& entry : used_) usedChars += entry.length;

  // Bytes are two per character: the four starting buffers give numBSTR 4 and bytesUsed 2 * (32 +
  // 32 + 128 + 128) = 640.
  std::string text = "<BSTRCacheEntry>\r\n\t";
  text += "<EmptyBSTRS numBSTR=\"" + std::to_string(empty_.size()) + "\" bytesUsed=\"" +
          std::to_string(2 * emptyChars) + "\" />\r\n\t";
  text += "<UsedBSTRS numBSTR=\"" + std::to_string(used_.size()) + "\" bytesUsed=\"" +
          std::to_string(2 * usedChars) + "\" />\r\n";
  text += "</BSTRCacheEntry>";
  // Widening each char on its own holds because the text is ASCII only.
  return std::u16string(text.begin(), text.end());
}

CBSTRCache& TheBSTRCache() {
  static CBSTRCache cache;
  return cache;
}

void ClearBSTRCache() { TheBSTRCache().Clear(); }
std::u16string DumpBSTRCache() { return TheBSTRCache().Dump(); }
