// The registry's hive files, large, beside the baselines that bound what
// their handling may cost:
//
//   ParseShuffledKeys/<keys>   a hive of that many keys (three levels deep,
//                              one value each) in shuffled order, parsed
//   SplitLines/<keys>          the same text cut into lines, each kept as
//                              a string of its own, as a plain line reader
//                              does: the least any reader of lines does
//   ReadByName/<values>        a value read by name (RegQueryValueEx) from a
//                              key of that many values; per read
//   SetOneValue/<values>       one value changed (RegSetValueEx) in a hive
//                              of that many values: the change and the one
//                              write of the whole file
//   WriteTheFile/<values>      the same file's bytes written as every save
//                              writes them (temporary file, sync, rename):
//                              what a change costs at the least
//
// A parse should stay within ten times the line split, a read by name not
// grow with the key's values, and a change within a small factor of the
// file's write.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/registry/hive_format.h"
#include "platform/registry/registry.h"
#include "support/temp_folder.h"

namespace {

using platform::registry::Key;

std::string ShuffledHive(int keys) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(keys) * 2);
  for (int i = 0; i < keys; ++i) {
    lines.push_back("[Software\\Group" + std::to_string(i % 97) + "\\Key" + std::to_string(i) + "]\n" +
                    "\"Value\"=dword:" + std::to_string(i) + "\n");
  }
  std::mt19937 random(7);
  std::shuffle(lines.begin(), lines.end(), random);
  std::string text = "lumivane-registry 1\n";
  for (const std::string& line : lines) text += line;
  return text + "end\n";
}

void ParseShuffledKeys(benchmark::State& state) {
  const std::string text = ShuffledHive(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto root = std::make_unique<Key>();
    std::string error;
    if (!platform::registry::ParseHive(text, root.get(), &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(*root);
    // Letting the keys go is no part of reading them.
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseShuffledKeys)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

void SplitLines(benchmark::State& state) {
  const std::string text = ShuffledHive(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string> lines;
    std::string_view rest(text);
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      lines.emplace_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(SplitLines)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

// A hive file of one key of `values` values, in a temporary folder that
// the registry takes as its own for the benchmark's run.
struct ManyValues {
  explicit ManyValues(int values) : folder("lv_registry_bench") {
    std::string text = "lumivane-registry 1\n[Software\\Many]\n";
    for (int i = 0; i < values; ++i)
      text += "\"Value" + std::to_string(i) + "\"=dword:" + std::to_string(i) + "\n";
    text += "end\n";
    bytes = text;
    ::setenv("LUMIVANE_REGISTRY_DIR", folder.path().c_str(), 1);
    platform::AtomicWriteFile(folder.path() + "/current-user.registry", text, 0600);
    RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Many", 0, KEY_ALL_ACCESS, &key);
  }
  ~ManyValues() {
    RegCloseKey(key);
    ::unsetenv("LUMIVANE_REGISTRY_DIR");
  }
  test_support::TempFolder folder;
  std::string bytes;
  HKEY key = nullptr;
};

void ReadByName(benchmark::State& state) {
  const int values = static_cast<int>(state.range(0));
  ManyValues hive(values);
  std::mt19937 random(3);
  for (auto _ : state) {
    const std::u16string name = u"Value" + platform::FromUtf8(std::to_string(random() % values));
    DWORD data = 0, size = sizeof data, type = 0;
    if (RegQueryValueEx(hive.key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size))
      state.SkipWithError("a value was not found");
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(ReadByName)->Arg(30000)->Arg(300000)->Unit(benchmark::kMicrosecond);

void SetOneValue(benchmark::State& state) {
  ManyValues hive(static_cast<int>(state.range(0)));
  DWORD n = 0;
  for (auto _ : state) {
    ++n;
    if (RegSetValueEx(hive.key, u"Value7", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n))
      state.SkipWithError("the value was not set");
  }
}
BENCHMARK(SetOneValue)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

void WriteTheFile(benchmark::State& state) {
  ManyValues hive(static_cast<int>(state.range(0)));
  const std::string path = hive.folder.path() + "/copy.registry";
  for (auto _ : state) {
    if (platform::AtomicWriteFile(path, hive.bytes, 0600)) state.SkipWithError("the file was not written");
  }
}
BENCHMARK(WriteTheFile)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace
