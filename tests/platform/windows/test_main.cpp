// The Windows unit tests' own main.
//
// GoogleTest keeps its per-thread values on Windows with a watcher thread for each thread
// that uses them, which waits for that thread to end. A 32-bit process that ends while such
// a thread still waits is, now and then, killed by SIGSEGV under wine 8 (its i386 signal
// path, as it stops the waiting thread), after every test has passed. So the tests run on a
// thread of their own: its end lets its watcher finish, and the process ends alone.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

namespace {

struct Run {
  int count;
  char** vector;
  int result;
};

DWORD WINAPI RunTests(LPVOID parameter) {
  Run& run = *static_cast<Run*>(parameter);
  testing::InitGoogleTest(&run.count, run.vector);
  run.result = RUN_ALL_TESTS();
  return 0;
}

// The threads of this process, this one included.
int ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace

int main(int count, char** vector) {
  Run run{count, vector, 1};
  HANDLE tests = CreateThread(nullptr, 0, &RunTests, &run, 0, nullptr);
  if (tests == nullptr) return 1;
  WaitForSingleObject(tests, INFINITE);
  CloseHandle(tests);
  // The watcher ends within moments of the tests' thread; ten seconds bound the wait.
  for (int waited = 0; ThreadCount() > 1 && waited < 10000; waited += 10) Sleep(10);
  return run.result;
}
