// Files named in UTF-8 on every system. On Windows the C library's narrow functions read a
// path in the ANSI code page, so a name outside it (a Cyrillic user folder on a Western
// system) would not open; these go through the wide functions there.
#ifndef DFU_WINDOWS_PLATFORM_FILE_H
#define DFU_WINDOWS_PLATFORM_FILE_H

#include <cstdio>
#include <string>
#include <vector>

// fopen for a UTF-8 path. Returns the stream, or null with errno set when it cannot be opened.
FILE* platform_fopen(const char* utf8_path, const char* mode);

// Returns the program's arguments in UTF-8: on Windows from the wide command line (argc and argv are
// then ignored: they come in the ANSI code page), elsewhere argv as it is.
std::vector<std::string> platform_utf8_arguments(int argc, char** argv);

// Writes UTF-8 text to a standard stream. A Windows console shows narrow text in its own code
// page (437 on a Western system), whatever the program's manifest says: there the text goes as
// UTF-16. Files and pipes get the UTF-8 bytes, as everywhere else.
void platform_write_text(FILE* stream, const char* utf8);

#ifdef _WIN32
// Returns UTF-8 as UTF-16; empty for empty or invalid input.
std::wstring platform_widen(const char* utf8);
// Returns UTF-16 as UTF-8.
std::string platform_narrow(const wchar_t* wide);
#endif

#endif
