/* Preloaded in front of the simulated pedal to make every control transfer take a while, so
   that a test can act while an update is still under way. SLOWUSB_DELAY_MS sets the delay. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

typedef int (*control_msg_fn)(void*, int, int, int, int, char*, int, int);

int usb_control_msg(void* dev, int requesttype, int request, int value, int index,
                    char* bytes, int size, int timeout)
{
    static control_msg_fn next;
    static long delayMs = -1;

    if (next == NULL)
        next = (control_msg_fn) dlsym(RTLD_NEXT, "usb_control_msg");
    if (delayMs < 0) {
        const char* text = getenv("SLOWUSB_DELAY_MS");
        delayMs = text != NULL ? atol(text) : 10;
    }
    if (next == NULL)
        return -38; /* -ENOSYS: nothing to forward to */

    struct timespec pause = { delayMs / 1000, (delayMs % 1000) * 1000000L };
    nanosleep(&pause, NULL);
    return next(dev, requesttype, request, value, index, bytes, size, timeout);
}
