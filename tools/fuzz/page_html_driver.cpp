// A plain driver for the page text target, for builds without libFuzzer:
// runs each file named (a seed corpus), then random programs of pieces for
// the given number of seconds, and prints how many it ran.
//
//   page_html_driver SECONDS SEED [FILE...]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern size_t g_fuzzInputs, g_fuzzCut;

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu seeds, %zu pages cut\n", g_fuzzInputs, g_fuzzCut);
  std::mt19937 random(seed);
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> input;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    input.clear();
    const size_t size = 2 + random() % 60;
    for (size_t i = 0; i < size; ++i) {
      const unsigned r = random() % 100;
      // mostly pieces, a few marks and repeats, some letters
      input.push_back(i == 0   ? random() % 2
                      : r < 80 ? random() % 64
                      : r < 86 ? 0xE0
                      : r < 94 ? 0xF0 + random() % 12
                               : 0x60 + random() % 26);
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu inputs, %zu pages cut\n", g_fuzzInputs, g_fuzzCut);
  return 0;
}
