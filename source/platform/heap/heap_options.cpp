// The heap of the programs that show pages: the desktop application, and
// the benchmarks that stand for it. lv_page_heap (the top CMakeLists.txt)
// links them with jemalloc and with this file, which holds the options
// jemalloc reads as it starts; the environment's MALLOC_CONF, read after
// them, may still add to them or override them.
//
// thp:default
//   The general heap leaves huge pages to the kernel's own setting, which
//   on Debian ("madvise") means 4 KB pages: every thread of the program
//   has an arena of its own, and a 2 MB page for each would more than
//   double the program's resident size. The UI thread's arena, which the
//   page engine fills, asks for huge pages itself (page_arena.cpp).
// metadata_thp:auto
//   jemalloc's own bookkeeping goes to huge pages once it is large enough
//   to fill them, so that a small program keeps its small footprint.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:default,metadata_thp:auto";
}
