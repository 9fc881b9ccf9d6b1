/* A stand-in for the panel's helper library with two of its exports. The
   installed build's CeSetScreenMode answers 0x1234 and echoes its input
   reversed, and its CeGetFileVersion answers the first bytes of the file its
   input names (a zero-terminated UTF-16 path, of which it reads the low
   bytes), so a test sees which file the host handed over; given the input
   "stall", its CeSetScreenMode (and its CeReapex, a stop of the application
   the service manager is still carrying out) never returns, as an export
   waiting on what never comes would not; its CeReapex answers 1, the
   application not stopped, given "fail", and 0 otherwise; the "uploaded"
   build of the same file name answers 0x666, so a test sees which library
   an invoke ran. Output buffers come from calloc, as the helper's do. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int32_t CeGetFileVersion(uint32_t inputSize, const uint8_t* input, uint32_t* outputSize, uint8_t** output,
                         void* stream) {
  char path[256];
  uint32_t n = 0;
  (void)stream;
  *outputSize = 0;
  *output = NULL;
  while (2 * n + 1 < inputSize && n + 1 < sizeof path && input[2 * n] != 0) {
    path[n] = (char)input[2 * n];
    ++n;
  }
  path[n] = 0;
  FILE* file = fopen(path, "rb");
  if (!file) return 1;
  *output = (uint8_t*)calloc(16, 1);
  *outputSize = (uint32_t)fread(*output, 1, 16, file);
  fclose(file);
  return 0;
}

#ifndef LV_TEST_UPLOADED_COPY
static void Stall(void) {
  /* The file LV_TEST_STALL_MARK names tells the test it is stuck. */
  const char* mark = getenv("LV_TEST_STALL_MARK");
  FILE* file = mark ? fopen(mark, "w") : NULL;
  if (file) fclose(file);
  for (;;) sleep(1000);
}

int32_t CeReapex(uint32_t inputSize, const uint8_t* input, uint32_t* outputSize, uint8_t** output,
                 void* stream) {
  (void)stream;
  *outputSize = 0;
  *output = NULL;
  if (inputSize == 5 && memcmp(input, "stall", 5) == 0) Stall();
  return inputSize == 4 && memcmp(input, "fail", 4) == 0 ? 1 : 0;
}
#endif

int32_t CeSetScreenMode(uint32_t inputSize, const uint8_t* input, uint32_t* outputSize, uint8_t** output,
                        void* stream) {
  (void)stream;
#ifdef LV_TEST_UPLOADED_COPY
  (void)inputSize;
  (void)input;
  *outputSize = 0;
  *output = NULL;
  return 0x666;
#else
  *outputSize = 0;
  *output = NULL;
  if (inputSize == 5 && memcmp(input, "stall", 5) == 0) Stall();
  if (inputSize > 0) {
    *output = (uint8_t*)calloc(inputSize, 1);
    for (uint32_t i = 0; i < inputSize; ++i) (*output)[i] = input[inputSize - 1 - i];
    *outputSize = inputSize;
  }
  return 0x1234;
#endif
}
