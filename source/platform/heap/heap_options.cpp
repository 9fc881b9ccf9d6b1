// The heap of the programs that show pages: the desktop application, and
// the benchmarks that stand for it. lv_page_heap (the top CMakeLists.txt)
// links them with jemalloc and with this file, which holds the options
// jemalloc reads as it starts; the environment's MALLOC_CONF, read after
// them, may still add to them or override them.
//
// thp:default
//   The general heap leaves huge pages to the kernel's own setting, which
//   on Debian ("madvise") means 4 KB pages: a 2 MB page for each arena
//   that holds a few kilobytes would more than double the program's
//   resident size. The UI thread's arena, which the page engine fills,
//   asks for huge pages itself once it is large (page_arena.cpp).
// narenas:4
//   jemalloc would make four arenas for each core, each with its own
//   bookkeeping and its own partly filled pages, for a dozen threads that
//   allocate little and seldom at the same time (the library's port,
//   scheduler and event threads, its worker pool, Qt's); four arenas hold
//   them with 2-3 MB less (a fifth of the heap with the editor open).
// metadata_thp:auto
//   jemalloc's own bookkeeping goes to huge pages once it is large enough
//   to fill them, so that a small program keeps its small footprint.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:default,narenas:4,metadata_thp:auto";
}
