// Where the updater's DLLs come from (Windows): the system folder only. dxgi.dll, VERSION.dll
// and WINMM.dll are no KnownDLLs; imported the usual way, a copy planted beside the program
// (say, in Downloads) would load first. They are delay-loaded (cmake/windows/juce.cmake) and
// load at their first call, after this has run: before any static constructor of the program,
// and again from main.
#pragma once

namespace DllSearch
{
    // DLLs loaded by name from here on come from the system folder alone.
    void restrictToSystemFolder();
}
