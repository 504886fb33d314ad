// Crashes on purpose after installing the updater's crash report:
// crash_report_test FOLDER
#include "CrashReport.h"

#include <string>

#include <windows.h>

int main() {
  int count = 0;
  wchar_t **arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);

  if (arguments == nullptr || count != 2)
    return 2;

  CrashReport::install(arguments[1]);

  volatile int *nowhere = nullptr;
  *nowhere = 1;
  return 0;
}
