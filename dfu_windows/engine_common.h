// What the engine's own sources share: the diagnostic levels, the device layer's page size,
// the level-bound diagnostic macros and small text helpers. Private to the engine: nothing
// outside dfu_windows/ includes it.
#ifndef BRAKKA_ENGINE_COMMON_H
#define BRAKKA_ENGINE_COMMON_H

#include <cstdint>

#include "debug.h"

// Diagnostic levels: a message prints when its level is below --debug's value.
constexpr int COMMAND_DEBUG = 40;                 // the commands
constexpr int ATMEL_DEBUG = 50;                   // the Atmel layer's findings
constexpr int ATMEL_TRACE = 55;                   // the Atmel layer's entry traces
constexpr int DFU_DEBUG_THRESHOLD = 100;          // the DFU layer's findings
constexpr int DFU_TRACE_THRESHOLD = 200;          // the DFU layer's entry traces
constexpr int DFU_MESSAGE_DEBUG_THRESHOLD = 300;  // the DFU layer's byte dumps

// The device layer addresses memory in pages of 64 KB and sends the low 16 bits.
constexpr uint32_t ATMEL_PAGE_BYTES = 0x10000;
// Largest block of data bytes in one programming message or upload.
constexpr uint32_t ATMEL_MAX_BLOCK = 1024;

// The DFU layer's diagnostics. Not DEBUG and TRACE: a -DDEBUG build defines DEBUG itself.
#define DFU_DEBUG(...) DEBUG_MESSAGE(DFU_DEBUG_THRESHOLD, __VA_ARGS__)
#define DFU_TRACE(...) DEBUG_MESSAGE(DFU_TRACE_THRESHOLD, __VA_ARGS__)

// Returns "true" or "false" for a 0/1 flag in a trace.
inline const char* flag_text(const int flag)
{
    return flag == 1 ? "true" : "false";
}

#endif
