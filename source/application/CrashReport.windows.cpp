// A crash's minidump and event-log line. Plain Win32: it runs in a process whose state cannot
// be trusted, so it allocates little and calls nothing of the framework.
#include "CrashReport.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include <windows.h>
#include <dbghelp.h>

namespace
{
    // Filled by install before the exception filter is registered, and kept without a trailing
    // separator because the code below adds its own backslash.
    std::wstring dumpFolder;

    using MiniDumpWriteDumpFunction = BOOL (WINAPI*) (HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                      PMINIDUMP_EXCEPTION_INFORMATION,
                                                      PMINIDUMP_USER_STREAM_INFORMATION,
                                                      PMINIDUMP_CALLBACK_INFORMATION);

    // Leaves room for one more dump: the oldest go (the names sort by time).
    void removeOldDumps()
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found{};
        const HANDLE search = ::FindFirstFileW ((dumpFolder + L"\\crash-*.dmp").c_str(), &found);

        // Also the result when no dump exists yet, so there is nothing to delete.
        if (search == INVALID_HANDLE_VALUE)
            return;

        do
            names.emplace_back (found.cFileName);
        while (::FindNextFileW (search, &found));

        ::FindClose (search);
        std::sort (names.begin(), names.end());

        // Stops at four names, one below keptDumps: with six dumps, i = 0 and 1 pass the test (4 <
        // 6, 5 < 6) and i = 2 does not, so the two oldest go and the new dump makes five.
        for (size_t i = 0; i + CrashReport::keptDumps - 1 < names.size(); ++i)
            ::DeleteFileW ((dumpFolder + L"\\" + names[i]).c_str());
    }

    void reportEvent (const wchar_t* text)
    {
        if (const HANDLE source = ::RegisterEventSourceW (nullptr, L"Flashkeel"))
        {
            const wchar_t* strings[] = { text };
            ::ReportEventW (source, EVENTLOG_ERROR_TYPE, 0, 1000, nullptr, 1, 0, strings, nullptr);
            ::DeregisterEventSource (source);
        }
    }

    // Windows calls this on the thread that crashed, which is why the current thread's id goes
    // into the dump. A failed step does not stop the later ones: the event line is attempted even
    // without a dump.
    LONG WINAPI writeCrashReport (EXCEPTION_POINTERS* exception)
    {
        const DWORD code = exception != nullptr && exception->ExceptionRecord != nullptr
                               ? exception->ExceptionRecord->ExceptionCode
                               : 0;
        // Stays empty when dbghelp.dll cannot be loaded; the event text then names no file.
        wchar_t path[MAX_PATH * 2] = L"";
        bool written = false;

        // dbghelp.dll from the system folder only: not one planted beside the program.
        if (const HMODULE dbghelp = ::LoadLibraryExW (L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        {
            const auto writeDump = reinterpret_cast<MiniDumpWriteDumpFunction> (
                reinterpret_cast<void*> (::GetProcAddress (dbghelp, "MiniDumpWriteDump")));
            SYSTEMTIME now{};
            ::GetLocalTime (&now);
            // Zero-padded fields, largest unit first, make name order equal time order, which
            // removeOldDumps relies on: 7 March 2024, 09:05:02, process 4312 gives
            // crash-20240307-090502-4312.dmp.
            std::swprintf (path, sizeof (path) / sizeof (path[0]), L"%ls\\crash-%04u%02u%02u-%02u%02u%02u-%lu.dmp",
                           dumpFolder.c_str(), now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                           static_cast<unsigned long> (::GetCurrentProcessId()));
            // Comes before the new file is created, so that file is never among those counted or
            // deleted.
            removeOldDumps();

            const HANDLE file =
                ::CreateFileW (path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

            if (writeDump != nullptr && file != INVALID_HANDLE_VALUE)
            {
                // FALSE says that the exception pointers are addresses in the process that writes
                // the dump, here the crashed process itself.
                MINIDUMP_EXCEPTION_INFORMATION information{ ::GetCurrentThreadId(), exception, FALSE };
                written = writeDump (::GetCurrentProcess(), ::GetCurrentProcessId(), file, MiniDumpNormal,
                                     exception != nullptr ? &information : nullptr, nullptr, nullptr) != FALSE;
            }

            if (file != INVALID_HANDLE_VALUE)
                ::CloseHandle (file);

            // An empty or partial file would otherwise take one of the kept places from a usable
            // dump.
            if (! written)
                ::DeleteFileW (path);
        }

        // Room for the longest path plus the fixed words around it.
        wchar_t text[MAX_PATH * 2 + 128] = L"";
        std::swprintf (text, sizeof (text) / sizeof (text[0]),
                       L"vornic-updater.exe crashed (exception 0x%08lX). %ls%ls", static_cast<unsigned long> (code),
                       written ? L"Minidump: " : L"No minidump could be written.", written ? path : L"");
        reportEvent (text);

        // Ends the process with the exception's code: what there is to look at is written.
        return EXCEPTION_EXECUTE_HANDLER;
    }
}

void CrashReport::install (const wchar_t* folder)
{
    // Returns before the filter is registered, so crash handling stays as it was.
    if (folder == nullptr || folder[0] == L'\0')
        return;

    dumpFolder = folder;

    while (! dumpFolder.empty() && (dumpFolder.back() == L'\\' || dumpFolder.back() == L'/'))
        dumpFolder.pop_back();

    ::SetUnhandledExceptionFilter (&writeCrashReport);
}
