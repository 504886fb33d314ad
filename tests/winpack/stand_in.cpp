// A stand-in for one of the installed programs while it runs: it keeps its own
// file open as a running program does, until it is ended or the time given
// (seconds, default 300) runs out.
#include <windows.h>

#include <cstdlib>

int main(int argc, char **argv) {
  const int seconds = (argc > 1) ? std::atoi(argv[1]) : 300;
  Sleep(static_cast<DWORD>(seconds) * 1000);
  return 0;
}
