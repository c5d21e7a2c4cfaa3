// The main of the test programs whose tests run in the main thread's single-threaded apartment,
// as a script host's calls do.
#include <windows.h>
// (first: the headers below need it)

#include <gtest/gtest.h>
#include <objbase.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  CoInitialize(nullptr);
  int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
