// The page heap's huge pages: the general heap and a small UI heap keep
// the kernel's 4 KB pages, and the UI thread's heap asks for huge pages
// once it holds a large page. What a mapping asked for shows in its flags
// ("hg": MADV_HUGEPAGE), whether or not the kernel had huge pages to give.
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether the mapping that holds `address` asked for huge pages; empty
// when no mapping holds it.
std::string HugePageAdvice(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return (line + " ").find(" hg ") != std::string::npos ? "huge" : "4 KB";
    }
  }
  return "";
}

// Blocks of a megabyte (what was asked for shows before they are written).
std::vector<std::unique_ptr<char[]>> Blocks(size_t megabytes) {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (size_t i = 0; i < megabytes; ++i) blocks.emplace_back(new char[1 << 20]);
  return blocks;
}

TEST(PageHeapTest, OnlyTheUiThreadsHeapAsksForHugePagesAndOnlyOnceItIsLarge) {
  struct stat kernelKeeps {};
  if (stat("/sys/kernel/mm/transparent_hugepage", &kernelKeeps) != 0)
    GTEST_SKIP() << "this kernel has no huge pages to ask for";

  // Another thread's heap (the library's threads, Qt's), small or large:
  // 4 KB pages.
  std::vector<std::unique_ptr<char[]>> otherThreads;
  std::unique_ptr<char> otherSmall;
  std::thread([&] {
    otherSmall.reset(new char(1));
    otherThreads = Blocks(16);
  }).join();
  EXPECT_EQ(HugePageAdvice(otherSmall.get()), "4 KB");
  EXPECT_EQ(HugePageAdvice(otherThreads.back().get()), "4 KB");

  // The UI thread's (this program's first): 4 KB pages while it is small,
  // then huge pages for what a large page adds.
  const std::vector<std::unique_ptr<char[]>> small = Blocks(1);
  EXPECT_EQ(HugePageAdvice(small.front().get()), "4 KB");
  const std::vector<std::unique_ptr<char[]>> large = Blocks(32);
  EXPECT_EQ(HugePageAdvice(large.back().get()), "huge");
}

}  // namespace
