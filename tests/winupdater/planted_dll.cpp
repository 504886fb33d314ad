// A DLL planted beside the updater under a system DLL's name: when it is
// loaded, it leaves the file named by FLASHKEEL_PLANTED_MARKER. It exports
// nothing; loaded in place of the real one, the program could not run either.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t marker[MAX_PATH * 2] = L"";
    const DWORD length = ::GetEnvironmentVariableW(L"FLASHKEEL_PLANTED_MARKER",
                                                   marker, MAX_PATH * 2);

    if (length > 0 && length < MAX_PATH * 2) {
      const HANDLE file = ::CreateFileW(marker, GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, 0, nullptr);

      if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
    }
  }

  return TRUE;
}
