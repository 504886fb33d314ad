/* Starts a program and reports how long after the start its first window content reached the
 * screen, and the program's peak resident memory.
 *
 *   first_paint [--hold MS] [--timeout MS] PROGRAM [ARGS...]
 *
 * Needs DISPLAY, on an X server whose root window is black (Xvfb -br) and without a window
 * manager. The clock starts just before fork(). The probe then reads one screen row through the
 * middle of the screen with XGetImage about every 0.5 ms; the program counts as painted when a
 * pixel of that row is no longer black (a window centred on the screen crosses that row, and
 * JUCE blits each repaint in one piece). After --hold MS (default 500) more, the program gets
 * SIGTERM; its peak resident set and its CPU time (user + system, the hold included: an idle
 * window costs next to nothing) come from wait4(), as /usr/bin/time -v reports them.
 * Output, one line: "first_paint_ms=F cpu_ms=C maxrss_kib=R".
 * Exit status: 0 measured, 2 no paint before the time-out (default 30000 ms) or the program
 * ended first, 1 other errors. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int row_painted(Display* display, Window root, int width, int y)
{
    XImage* image = XGetImage(display, root, 0, y, (unsigned) width, 1, AllPlanes, ZPixmap);
    int painted = 0;
    if (image == NULL) return 0;
    for (int x = 0; x < width && !painted; ++x)
        painted = (XGetPixel(image, x, 0) & 0xFFFFFF) != 0;
    XDestroyImage(image);
    return painted;
}

int main(int argc, char** argv)
{
    int hold_ms = 500, timeout_ms = 30000, arg = 1;
    while (arg + 1 < argc && strncmp(argv[arg], "--", 2) == 0) {
        if (strcmp(argv[arg], "--hold") == 0) hold_ms = atoi(argv[arg + 1]);
        else if (strcmp(argv[arg], "--timeout") == 0) timeout_ms = atoi(argv[arg + 1]);
        else break;
        arg += 2;
    }
    if (arg >= argc) {
        fprintf(stderr, "usage: first_paint [--hold MS] [--timeout MS] PROGRAM [ARGS...]\n");
        return 1;
    }

    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "first_paint: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen), y = DisplayHeight(display, screen) / 2;
    if (row_painted(display, root, width, y)) {
        fprintf(stderr, "first_paint: the screen is not black before the start (Xvfb -br, nothing else shown)\n");
        return 1;
    }

    const double start = now_ms();
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        execvp(argv[arg], argv + arg);
        _exit(127);
    }

    double painted_at = -1.0;
    int status = 0, ended = 0;
    struct rusage usage;
    while (now_ms() - start < timeout_ms) {
        if (row_painted(display, root, width, y)) {
            painted_at = now_ms();
            break;
        }
        if (wait4(child, &status, WNOHANG, &usage) == child) {
            ended = 1;
            break;
        }
        usleep(500);
    }
    if (painted_at >= 0) {
        while (!ended && now_ms() - painted_at < hold_ms) {
            if (wait4(child, &status, WNOHANG, &usage) == child) ended = 1;
            else usleep(2000);
        }
    }
    if (!ended) {
        kill(child, SIGTERM);
        while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
        }
    }
    XCloseDisplay(display);

    if (painted_at < 0) {
        fprintf(stderr, "first_paint: %s\n", ended ? "the program ended without painting" : "no paint before the time-out");
        return 2;
    }
    const double cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
                        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    printf("first_paint_ms=%.1f cpu_ms=%.1f maxrss_kib=%ld\n", painted_at - start, cpu_ms, usage.ru_maxrss);
    return 0;
}
