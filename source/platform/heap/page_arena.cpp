// The UI thread's own arena, the only part of the heap on huge pages.
//
// The page engine runs on the UI thread, and a page of thousands of
// elements writes a couple of hundred megabytes of fresh heap while it
// loads: each 4 KB page of it costs the kernel a fault when it is first
// written, and on a virtual machine the page walks of a heap that large
// cost as much again. With 2 MB pages both are a few hundred times rarer
// (a megabyte of buttons loads in about half the time).
//
// Huge pages for the whole heap would cost more than they give: jemalloc
// gives each of the program's threads (the library's port, scheduler and
// event threads, the worker pool, Qt's) an arena of its own, and every
// arena that holds a few kilobytes would hold a 2 MB page of them. So the
// general heap keeps the kernel's 4 KB pages (heap_options.cpp), and the
// thread that starts the program, which becomes its UI thread, gets an
// arena of its own. The other threads keep jemalloc's arenas; what the UI
// thread frees from them goes back to them, and the other way round.
//
// Even the UI thread's arena holds no more than a few megabytes while the
// pages are a panel's usual ones, and huge pages would round each part of
// it up to 2 MB. So its memory is offered to the kernel for huge pages
// only once the arena has taken more than kHugeFrom: from then on (a
// large page loading) every new mapping is.
//
// The arena takes its memory from the kernel here (anonymous mappings,
// aligned to 2 MB where they hold one, so that the kernel can back them
// with whole huge pages) and leaves everything else to jemalloc's own
// handling of mappings: giving pages back, splitting and merging.
#include <jemalloc/jemalloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t kHugePage = 2 * 1024 * 1024;
// About what the arena holds with the editor open on the example project
// (a page of a thousand buttons takes 25 MB more, a megabyte of buttons
// 190). The higher it is, the more of a large page's load is at 4 KB
// pages: 16 MB made a thousand buttons' load a tenth slower.
constexpr size_t kHugeFrom = 8 * 1024 * 1024;

std::atomic<size_t> g_mapped{0};  // what the arena has taken from the kernel

extent_hooks_t* g_defaults = nullptr;  // jemalloc's own, found before the arena is made

// A fresh anonymous mapping of `size` bytes at `alignment`, or at exactly
// `at` when that is given; null when there is none.
void* MapFresh(void* at, size_t size, size_t alignment) {
  if (at != nullptr) {
    void* mapped =
        mmap(at, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    if (mapped != at) {  // a kernel that takes the flag for a hint
      munmap(mapped, size);
      return nullptr;
    }
    return mapped;
  }
  // Mapped with room to spare, then trimmed to the aligned part.
  const size_t spare = alignment > static_cast<size_t>(sysconf(_SC_PAGESIZE)) ? alignment : 0;
  void* mapped = mmap(nullptr, size + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = spare ? (start + alignment - 1) / alignment * alignment : start;
  if (aligned > start) munmap(mapped, aligned - start);
  if (const size_t after = start + size + spare - (aligned + size); after > 0)
    munmap(reinterpret_cast<void*>(aligned + size), after);
  return reinterpret_cast<void*>(aligned);
}

void* AllocateHuge(extent_hooks_t*, void* at, size_t size, size_t alignment, bool* zero, bool* commit,
                   unsigned) {
  if (size >= kHugePage && alignment < kHugePage) alignment = kHugePage;
  void* mapped = MapFresh(at, size, alignment);
  if (mapped == nullptr) return nullptr;
  // Advice only: without it the memory is as good.
  if (g_mapped.fetch_add(size, std::memory_order_relaxed) + size > kHugeFrom)
    madvise(mapped, size, MADV_HUGEPAGE);
  *zero = true;  // fresh anonymous memory reads as zeros
  *commit = true;
  return mapped;
}

// jemalloc's own handling of the rest, which works on the addresses alone.
bool Deallocate(extent_hooks_t*, void* addr, size_t size, bool committed, unsigned arena) {
  const bool kept = g_defaults->dalloc(g_defaults, addr, size, committed, arena);
  if (!kept) g_mapped.fetch_sub(size, std::memory_order_relaxed);
  return kept;
}
void Destroy(extent_hooks_t*, void* addr, size_t size, bool committed, unsigned arena) {
  g_defaults->destroy(g_defaults, addr, size, committed, arena);
  g_mapped.fetch_sub(size, std::memory_order_relaxed);
}
bool Commit(extent_hooks_t*, void* addr, size_t size, size_t offset, size_t length, unsigned arena) {
  return g_defaults->commit(g_defaults, addr, size, offset, length, arena);
}
bool Decommit(extent_hooks_t*, void* addr, size_t size, size_t offset, size_t length, unsigned arena) {
  return g_defaults->decommit(g_defaults, addr, size, offset, length, arena);
}
bool PurgeLazy(extent_hooks_t*, void* addr, size_t size, size_t offset, size_t length, unsigned arena) {
  return g_defaults->purge_lazy(g_defaults, addr, size, offset, length, arena);
}
bool PurgeForced(extent_hooks_t*, void* addr, size_t size, size_t offset, size_t length, unsigned arena) {
  return g_defaults->purge_forced(g_defaults, addr, size, offset, length, arena);
}
bool Split(extent_hooks_t*, void* addr, size_t size, size_t first, size_t second, bool committed,
           unsigned arena) {
  return g_defaults->split(g_defaults, addr, size, first, second, committed, arena);
}
bool Merge(extent_hooks_t*, void* a, size_t aSize, void* b, size_t bSize, bool committed, unsigned arena) {
  return g_defaults->merge(g_defaults, a, aSize, b, bSize, committed, arena);
}

extent_hooks_t g_hugeHooks;

// Makes the arena and binds the calling thread to it; without it (no
// jemalloc hooks to wrap, no arena to be had) the thread keeps the arena
// jemalloc chose, on 4 KB pages.
void BindToPageArena() {
  size_t size = sizeof g_defaults;
  if (mallctl("arena.0.extent_hooks", &g_defaults, &size, nullptr, 0) != 0 || g_defaults == nullptr) return;
  g_hugeHooks = extent_hooks_t{
      AllocateHuge,
      g_defaults->dalloc ? Deallocate : nullptr,
      g_defaults->destroy ? Destroy : nullptr,
      g_defaults->commit ? Commit : nullptr,
      g_defaults->decommit ? Decommit : nullptr,
      g_defaults->purge_lazy ? PurgeLazy : nullptr,
      g_defaults->purge_forced ? PurgeForced : nullptr,
      g_defaults->split ? Split : nullptr,
      g_defaults->merge ? Merge : nullptr,
  };
  extent_hooks_t* hooks = &g_hugeHooks;
  unsigned arena = 0;
  size = sizeof arena;
  if (mallctl("arenas.create", &arena, &size, &hooks, sizeof hooks) != 0) return;
  mallctl("thread.arena", nullptr, nullptr, &arena, sizeof arena);
}

// Runs as the program starts, on its first thread.
const bool g_bound = (BindToPageArena(), true);

}  // namespace
