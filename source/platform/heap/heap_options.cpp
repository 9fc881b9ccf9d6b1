// The heap of the programs that show pages: the desktop application, and
// the benchmarks that stand for it. lv_page_heap (the top CMakeLists.txt)
// links them with jemalloc and with this file, which holds the options
// jemalloc reads as it starts; the environment's MALLOC_CONF, read after
// them, may still add to them or override them.
//
// thp:always
//   A page of thousands of elements writes a couple of hundred megabytes
//   of fresh heap while it loads, and each 4 KB page of it costs the
//   kernel a fault when it is first written. On a virtual machine a fault
//   is dear: huge pages took about 40% off a large page's load. With this,
//   jemalloc asks the kernel (MADV_HUGEPAGE) to back all its memory with
//   2 MB pages, one fault for each. That is what the kernel does when
//   /sys/kernel/mm/transparent_hugepage/enabled says "madvise" (Debian's
//   default) or "always"; with "never" the request changes nothing.
// metadata_thp:auto
//   jemalloc's own bookkeeping goes to huge pages once it is large enough
//   to fill them, so that a small program keeps its small footprint.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:always,metadata_thp:auto";
}
