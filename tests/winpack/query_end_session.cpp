// Asks a window, found by its title, whether the session may end, as Windows does at a logoff:
// sends WM_QUERYENDSESSION and prints "answer N" (non-zero: yes), then "reason TEXT" when the
// window's program has registered a reason for Windows to show. With --end it then ends the session
// all the same, as Windows does at a forced logoff: sends WM_ENDSESSION (TRUE) and prints "ended".
//   query-end-session [--end] TITLE
// Exit code 0 when the window answered, 1 when there is no such window or it did not answer.
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

namespace {

std::wstring widen(const char* utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring text(length > 0 ? length : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &text[0], length);
    text.resize(text.size() - 1);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool end = argc == 3 && std::strcmp(argv[1], "--end") == 0;
    if (argc != (end ? 3 : 2)) {
        std::fprintf(stderr, "usage: query-end-session [--end] TITLE\n");
        return 2;
    }
    const char* const title = argv[argc - 1];
    const HWND window = FindWindowW(nullptr, widen(title).c_str());
    if (window == nullptr) {
        std::fprintf(stderr, "no window titled '%s'\n", title);
        return 1;
    }

    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer)) {
        std::fprintf(stderr, "the window did not answer (error %lu)\n", GetLastError());
        return 1;
    }
    std::printf("answer %d\n", answer != 0 ? 1 : 0);

    using Query = BOOL(WINAPI*)(HWND, LPWSTR, DWORD*);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "ShutdownBlockReasonQuery")));
    wchar_t reason[512];
    DWORD length = sizeof reason / sizeof reason[0];
    if (query != nullptr && query(window, reason, &length) && length > 0) {
        char utf8[1024];
        const int n = WideCharToMultiByte(CP_UTF8, 0, reason, -1, utf8, sizeof utf8, nullptr, nullptr);
        if (n > 0)
            std::printf("reason %s\n", utf8);
    }

    if (end) {
        // Whatever the window answered: a forced logoff or shutdown does not wait for a yes.
        DWORD_PTR ignored = 0;
        if (!SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &ignored)) {
            std::fprintf(stderr, "the window did not take the session's end (error %lu)\n", GetLastError());
            return 1;
        }
        std::printf("ended\n");
    }
    return 0;
}
