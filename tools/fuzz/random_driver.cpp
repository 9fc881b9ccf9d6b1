// A plain driver for the fuzz target, for builds without libFuzzer: feeds
// it random inputs (bytes biased towards the structured pieces) for the
// given number of seconds, and prints how many it ran.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern size_t g_fuzzInputs, g_fuzzTaken;

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
  std::mt19937 random(seed);
  const auto start = std::chrono::steady_clock::now();
  size_t runs = 0;
  std::vector<uint8_t> input;
  for (;;) {
    if ((runs & 1023) == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
      break;
    input.clear();
    const size_t size = 1 + random() % (random() % 8 == 0 ? 400 : 40);
    for (size_t i = 0; i < size; ++i) {
      const unsigned r = random() % 100;
      // mostly pieces, some letters, a few special bytes
      input.push_back(i == 0   ? random() % 256
                      : r < 70 ? random() % 81
                      : r < 92 ? 0x60 + random() % 26
                               : 0xF0 + random() % 16);
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  std::printf("%zu inputs, %zu taken by the quick reading\n", g_fuzzInputs, g_fuzzTaken);
  return 0;
}
