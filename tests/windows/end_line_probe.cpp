// A program for the test of expect_end.sh: "end" writes the end line and exits with 0, "fault"
// writes it and then faults, "status" writes it and exits with 3, "quiet" exits with 0 without it.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "quiet") == 0) return 0;
  std::puts("RESULT OK");
  std::fflush(stdout);
  if (std::strcmp(mode, "status") == 0) return 3;
  if (std::strcmp(mode, "fault") == 0) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  return 0;
}
