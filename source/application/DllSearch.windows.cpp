#include "DllSearch.h"

#include <windows.h>

void DllSearch::restrictToSystemFolder()
{
    ::SetDefaultDllDirectories (LOAD_LIBRARY_SEARCH_SYSTEM32);
}

namespace
{
    // Before the framework's static constructors, which may call into a delay-loaded DLL.
    __attribute__ ((constructor (101))) void restrictEarly()
    {
        DllSearch::restrictToSystemFolder();
    }
}
