/* A plain libusb 0.1 host, linked against the real library. Run with the simulated pedal
 * preloaded: "program" writes four bytes into the application flash, "verify" reads them back
 * in a later process. Exits 0 when every step answered as a bootloader should. */
#include <usb.h>

#include <stdio.h>
#include <string.h>

/* Both modes use these bytes, so a verify run compares against exactly what a program run sends. */
static const unsigned char kData[4] = {0xDE, 0xAD, 0xBE, 0xEF};

static int fail(const char* what, int result) {
    fprintf(stderr, "probe: %s failed (%d)\n", what, result);
    return 1;
}

static int dnload(usb_dev_handle* h, const unsigned char* data, int length) {
    return usb_control_msg(h, 0x21, 1, 0, 0, (char*)data, length, 1000);
}

static int status(usb_dev_handle* h) {
    char reply[6];
    int r = usb_control_msg(h, 0xA1, 3, 0, 0, reply, 6, 1000);
    /* A result other than 6 is shifted below zero so it can't pass for a status byte: -32 becomes
       -1032, and a 4-byte reply becomes -996. */
    return r == 6 ? reply[0] : -1000 + r;
}

int main(int argc, char** argv) {
    /* Any other argument, or none, means verify. */
    int programming = argc > 1 && strcmp(argv[1], "program") == 0;
    usb_init();
    usb_find_busses();
    usb_find_devices();
    struct usb_device* found = NULL;
    /* The loops don't stop at a match, so with several matching devices the last one listed is
       used. */
    for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next)
        for (struct usb_device* dev = bus->devices; dev; dev = dev->next)
            if (dev->descriptor.idVendor == 0x03EB && dev->descriptor.idProduct == 0x2FF6) found = dev;
    if (!found) return fail("finding 03eb:2ff6", 0);
    usb_dev_handle* h = usb_open(found);
    if (!h) return fail("usb_open", 0);
    int r;
    if ((r = usb_set_configuration(h, 1)) != 0) return fail("usb_set_configuration", r);
    if ((r = usb_claim_interface(h, 0)) != 0) return fail("usb_claim_interface", r);
    if ((r = status(h)) != 0) return fail("GETSTATUS", r);
    const unsigned char flash[] = {0x06, 0x03, 0x00, 0x00};
    const unsigned char page0[] = {0x06, 0x03, 0x01, 0x00, 0x00};
    if ((r = dnload(h, flash, 4)) != 4) return fail("select flash", r);
    if ((r = dnload(h, page0, 5)) != 5) return fail("select page", r);
    if (programming) {
        /* A 64-byte header, 4 data bytes and a 16-byte suffix, 84 in all; bytes not set below stay
           zero. */
        unsigned char m[64 + 4 + 16];
        memset(m, 0, sizeof m);
        m[0] = 0x01;
        /* First and last address, high byte first and both included: 0x2000 to 0x2003 covers the 4
           bytes. */
        m[2] = 0x20; m[3] = 0x00; m[4] = 0x20; m[5] = 0x03;
        memcpy(m + 64, kData, 4);
        /* The suffix starts at index 68 and this goes 4 bytes into it, at 72. The literal is split
           because D and F are hex digits and would otherwise be read as part of the \x10 escape. */
        memcpy(m + 68 + 4, "\x10" "DFU", 4);
        if ((r = dnload(h, m, sizeof m)) != (int)sizeof m) return fail("programming message", r);
        if ((r = status(h)) != 0) return fail("status after programming", r);
    } else {
        const unsigned char readCmd[] = {0x03, 0x00, 0x20, 0x00, 0x20, 0x03};
        char back[4];
        if ((r = dnload(h, readCmd, 6)) != 6) return fail("read command", r);
        /* The upload must return as many bytes as the range just sent spans. */
        if ((r = usb_control_msg(h, 0xA1, 2, 0, 0, back, 4, 1000)) != 4) return fail("upload", r);
        if (memcmp(back, kData, 4) != 0) return fail("comparing the read-back", 0);
    }
    if ((r = usb_release_interface(h, 0)) != 0) return fail("usb_release_interface", r);
    if ((r = usb_close(h)) != 0) return fail("usb_close", r);
    printf("probe: %s ok\n", programming ? "program" : "verify");
    return 0;
}
