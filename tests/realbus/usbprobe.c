/* A plain libusb 0.1 host that reports, one line per call, what the USB stack under it answers:
 * the real one (through usbfs) or the simulated pedal preloaded in its place. The same
 * expectations hold for both, so where they disagree one of the two tests fails.
 *   usbprobe list                 every device: "BUS/DEV VID:PID"
 *   usbprobe reset VID PID        reset with a claim held, then what is left of the claim
 *   usbprobe access VID PID       every call on a node the user cannot write
 *   usbprobe rtt VID PID N        N GETSTATUS requests: "rtt_us MEAN" */
#include <usb.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static struct usb_device* find(int vendor, int product) {
    usb_find_busses();
    usb_find_devices();
    for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next)
        for (struct usb_device* dev = bus->devices; dev; dev = dev->next)
            if (dev->descriptor.idVendor == vendor && dev->descriptor.idProduct == product) return dev;
    return NULL;
}

static void say(const char* what, int result) { printf("%s %d\n", what, result); }

static int getStatus(usb_dev_handle* h) {
    char reply[6];
    return usb_control_msg(h, 0xA1, 3, 0, 0, reply, 6, 1000);
}

static int reset(struct usb_device* dev, int vendor, int product) {
    char name[8200];
    snprintf(name, sizeof name, "%s/%s", dev->bus->dirname, dev->filename);
    usb_dev_handle* h = usb_open(dev);
    if (!h) return say("open", -1), 1;
    say("set_configuration", usb_set_configuration(h, 1));
    say("claim", usb_claim_interface(h, 0));
    static char page[4097];
    int r = usb_control_msg(h, 0x80, 6, 0x0200, 0, page, 4096, 1000);
    say("descriptor_4096_ok", r > 0);
    say("descriptor_4097", usb_control_msg(h, 0x80, 6, 0x0200, 0, page, 4097, 1000));
    say("reset", usb_reset(h));
    usb_find_devices();
    struct usb_device* again = find(vendor, product);
    char now[8200] = "none";
    if (again) snprintf(now, sizeof now, "%s/%s", again->bus->dirname, again->filename);
    say("same_number", strcmp(name, now) == 0);
    say("release_after_reset", usb_release_interface(h, 0));
    say("status_after_reset_ok", getStatus(h) == 6);
    say("release_implicit_claim", usb_release_interface(h, 0));
    say("close", usb_close(h));
    return 0;
}

static int accessCalls(struct usb_device* dev) {
    usb_dev_handle* h = usb_open(dev);
    say("open", h ? 0 : -1);
    if (!h) return 1;
    say("set_configuration", usb_set_configuration(h, 1));
    printf("set_configuration_text %s\n", usb_strerror());
    say("claim", usb_claim_interface(h, 0));
    printf("claim_text %s\n", usb_strerror());
    say("status", getStatus(h));
    char name[32];
    say("get_driver", usb_get_driver_np(h, 0, name, sizeof name));
    say("reset", usb_reset(h));
    say("release", usb_release_interface(h, 0));
    say("close", usb_close(h));
    return 0;
}

static int roundTrip(struct usb_device* dev, int count) {
    usb_dev_handle* h = usb_open(dev);
    if (!h || usb_claim_interface(h, 0) != 0) return 1;
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (int i = 0; i < count; ++i)
        if (getStatus(h) != 6) return 1;
    clock_gettime(CLOCK_MONOTONIC, &b);
    long long us = (b.tv_sec - a.tv_sec) * 1000000LL + (b.tv_nsec - a.tv_nsec) / 1000;
    printf("rtt_us %lld\n", count > 0 ? us / count : 0);
    usb_release_interface(h, 0);
    usb_close(h);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    usb_init();
    if (strcmp(argv[1], "list") == 0) {
        usb_find_busses();
        usb_find_devices();
        for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next)
            for (struct usb_device* dev = bus->devices; dev; dev = dev->next)
                printf("%s/%s %04x:%04x\n", bus->dirname, dev->filename, dev->descriptor.idVendor,
                       dev->descriptor.idProduct);
        return 0;
    }
    if (argc < 4) return 2;
    int vendor = (int)strtol(argv[2], NULL, 16), product = (int)strtol(argv[3], NULL, 16);
    struct usb_device* dev = find(vendor, product);
    if (!dev) {
        printf("absent\n");
        return 0;
    }
    if (strcmp(argv[1], "reset") == 0) return reset(dev, vendor, product);
    if (strcmp(argv[1], "access") == 0) return accessCalls(dev);
    if (strcmp(argv[1], "rtt") == 0 && argc > 4) return roundTrip(dev, atoi(argv[4]));
    return 2;
}
