// Companion of the comparison script:
//   hex_tool gen BYTES FILE     writes a firmware-like HEX file of about BYTES, prints its data size
//   hex_tool load FILE CELLS    loads FILE into an image of CELLS cells as brakka would (exit 0 = loaded)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hex_gen.h"
#include "intel_hex.h"

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "gen") == 0) {
        const bench::GeneratedHex g = bench::make_firmware_hex(strtoul(argv[2], nullptr, 0));
        FILE* f = fopen(argv[3], "wb");
        if (!f || fwrite(g.text.data(), 1, g.text.size(), f) != g.text.size() || fclose(f) != 0) {
            perror(argv[3]);
            return 1;
        }
        printf("%d\n", g.data_bytes);
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "load") == 0) {
        int usage = 0, status = 0;
        int16_t* image = intel_hex_to_buffer(argv[2], atoi(argv[3]), &usage, &status);
        if (!image) return 1;
        free(image);
        return 0;
    }
    fprintf(stderr, "usage: hex_tool gen BYTES FILE | hex_tool load FILE CELLS\n");
    return 2;
}
