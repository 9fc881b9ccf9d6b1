// A process-wide store of preallocated BSTR buffers with a statistics dump
// in XML. The desktop application keeps one instance for its lifetime.
#pragma once

#include <list>
#include <set>
#include <string>

#include "common/lock.h"
#include "platform/com/automation.h"

class CBSTRCache {
 public:
  // Four buffers of 32, 32, 128 and 128 characters, not yet handed out.
  CBSTRCache();
  virtual ~CBSTRCache();
  CBSTRCache(const CBSTRCache&) = delete;
  CBSTRCache& operator=(const CBSTRCache&) = delete;

  // Frees the buffers that are not handed out. Any thread.
  void Clear();
  // The statistics as XML. Any thread.
  std::u16string Dump();

 private:
  struct EmptyEntry {
    LONG length;  // characters
    BSTR text;
  };
  struct UsedEntry {
    BSTR text;
    LONG length;  // characters
    bool operator<(const UsedEntry& other) const { return text < other.text; }
  };

  CCriticalSectionEx lock_;
  std::list<EmptyEntry> empty_;
  std::set<UsedEntry> used_;
};

// The process's cache, made on first use and destroyed at exit.
CBSTRCache& TheBSTRCache();
void ClearBSTRCache();
std::u16string DumpBSTRCache();
