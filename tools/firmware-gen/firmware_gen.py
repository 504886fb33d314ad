#!/usr/bin/env python3
"""Writes the stand-in pedal firmware that the updater carries, as Intel HEX text.

The real firmware is not ours to ship. This produces an image with the same layout as the
pedal's build output: a block of zeros below the flash, the flash sections of an AVR32 program
linked at 0x80000000 (an 8 KB bootloader area holding only a reset word, then the application),
the 56-byte user page, the start address and the end record. Section contents are pseudo-random
but fixed, so every run writes the same bytes.

Run by hand; the build only embeds the committed output:
    python3 tools/firmware-gen/firmware_gen.py > source/application/firmware/KestrinFirmware.hex
"""

import sys

# (first address, length, contents) per section, in file order. Records are cut every 16 bytes
# from a section's start and at 64 KB boundaries, as the usual object-copy tools do.
ZERO, RESET, CODE = "zero", "reset", "code"
SECTIONS = [
    (0x000017F8, 0x58C0, ZERO),   # zero-filled block below the flash (22720 bytes)
    (0x80000000, 0x2000, RESET),  # bootloader area: the reset word, zeros after it
    (0x80002000, 0x200C, CODE),   # .reset / exception vectors
    (0x8000400C, 0x0118, CODE),   # .init
    (0x80004124, 0x5D08, CODE),   # .text (drivers)
    (0x80009E2C, 0x0248, CODE),   # .fini and helpers
    (0x8000A074, 0x279C, CODE),   # .text (tuner)
    (0x8000C810, 0x09FC, CODE),   # .rodata (tables)
    (0x8000D20C, 0xC050, CODE),   # .text (library), crosses 0x80010000
    (0x80019400, 0x13BC, CODE),   # .exception
    (0x8001A7BC, 0x2A28, CODE),   # .rodata
    (0x8001D1E4, 0x1A44, CODE),   # .data (load image)
    (0x80800000, 0x0038, ZERO),   # user page
]
START_ADDRESS = 0x80000000
RESET_WORD = bytes([0xE0, 0x8F, 0x10, 0x00])


class Rng:
    """xorshift32: a fixed sequence on every machine and Python version."""

    def __init__(self, seed):
        self.state = seed

    def byte(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x & 0xFF


def section_bytes(length, kind, rng):
    if kind == ZERO:
        return bytes(length)
    if kind == RESET:
        return RESET_WORD + bytes(length - len(RESET_WORD))
    # Instruction-like data: mostly non-zero bytes, with the occasional zero, as code has.
    out = bytearray()
    for _ in range(length):
        b = rng.byte()
        out.append(0 if b < 12 else b)
    return bytes(out)


def record(count_address_type, data):
    count, address, rtype = count_address_type
    body = bytes([count, (address >> 8) & 0xFF, address & 0xFF, rtype]) + data
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper() + "\n"


def main():
    rng = Rng(0x5EED1234)
    out = []
    upper = 0
    for start, length, kind in SECTIONS:
        data = section_bytes(length, kind, rng)
        pos = 0
        while pos < length:
            address = start + pos
            chunk = min(16, length - pos, 0x10000 - (address & 0xFFFF))
            if (address >> 16) != upper:
                upper = address >> 16
                out.append(record((2, 0, 4), upper.to_bytes(2, "big")))
            out.append(record((chunk, address & 0xFFFF, 0), data[pos:pos + chunk]))
            pos += chunk
    out.append(record((4, 0, 5), START_ADDRESS.to_bytes(4, "big")))
    out.append(record((0, 0, 1), b""))
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
