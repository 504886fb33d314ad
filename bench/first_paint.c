/* Starts a program and reports how long after the start its first window content reached the
 * screen, and the program's peak resident memory; or, with --idle, what it costs while it sits
 * idle after that.
 *
 *   first_paint [--hold MS] [--timeout MS] [--idle MS [--settle MS]] PROGRAM [ARGS...]
 *
 * Needs DISPLAY, on an X server whose root window is black (Xvfb -br) and without a window
 * manager. The clock starts just before fork(). The probe then reads one screen row through the
 * middle of the screen with XGetImage about every 0.5 ms; the program counts as painted when a
 * pixel of that row is no longer black (a window centred on the screen crosses that row, and
 * JUCE blits each repaint in one piece). After --hold MS (default 500) more, the program gets
 * SIGKILL; its peak resident set and its CPU time (user + system, the hold included: an idle
 * window costs next to nothing) come from wait4(), as /usr/bin/time -v reports them. SIGKILL,
 * not SIGTERM: a program that closes down in order on SIGTERM (the updater does; an empty JUCE
 * window just dies) would have that shutdown counted as start-up.
 * Output, one line: "first_paint_ms=F cpu_ms=C maxrss_kib=R".
 *
 * With --idle MS the program is left alone for --settle MS (default 1000) after its first
 * paint, then watched for MS: its CPU clock ticks (utime + stime of /proc/PID/stat, all its
 * threads), its CPU time in ns (the sum of its threads' /proc/PID/task/TID/schedstat) and its
 * threads' voluntary and involuntary context switches (/proc/PID/task/TID/status) over that
 * window. The probe wakes every 20 ms meanwhile and reads nothing of the screen.
 * Output, one line: "idle_ms=I idle_ticks=T idle_cpu_ms=C idle_vcsw=V idle_nvcsw=N".
 *
 * Exit status: 0 measured, 2 no paint before the time-out (default 30000 ms) or the program
 * ended first, 1 other errors. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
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

/* What a process has used so far, summed over its threads where /proc counts per thread. */
struct usage_sample {
    long long ticks, run_ns, vcsw, nvcsw;
};

static long long status_field(const char* path, const char* name)
{
    char line[256];
    long long value = -1;
    const size_t length = strlen(name);
    FILE* f = fopen(path, "r");
    if (f == NULL) return -1;
    while (fgets(line, sizeof line, f) != NULL)
        if (strncmp(line, name, length) == 0 && line[length] == ':') {
            value = atoll(line + length + 1);
            break;
        }
    fclose(f);
    return value;
}

static int sample_usage(pid_t pid, struct usage_sample* s)
{
    char path[64], buffer[1024];
    memset(s, 0, sizeof *s);

    /* utime and stime, fields 14 and 15, count the whole process; the name before them may hold spaces. */
    snprintf(path, sizeof path, "/proc/%d/stat", (int) pid);
    FILE* f = fopen(path, "r");
    if (f == NULL) return -1;
    const size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    buffer[n] = 0;
    const char* fields = strrchr(buffer, ')');
    unsigned long long utime = 0, stime = 0;
    if (fields == NULL
        || sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    s->ticks = (long long) (utime + stime);

    snprintf(path, sizeof path, "/proc/%d/task", (int) pid);
    DIR* tasks = opendir(path);
    if (tasks == NULL) return -1;
    for (struct dirent* task; (task = readdir(tasks)) != NULL;) {
        if (task->d_name[0] == '.') continue;
        char file[400];
        snprintf(file, sizeof file, "%s/%s/schedstat", path, task->d_name);
        FILE* sched = fopen(file, "r");
        unsigned long long run_ns = 0;
        if (sched != NULL) {
            if (fscanf(sched, "%llu", &run_ns) == 1) s->run_ns += (long long) run_ns;
            fclose(sched);
        }
        snprintf(file, sizeof file, "%s/%s/status", path, task->d_name);
        const long long v = status_field(file, "voluntary_ctxt_switches");
        const long long nv = status_field(file, "nonvoluntary_ctxt_switches");
        if (v > 0) s->vcsw += v;
        if (nv > 0) s->nvcsw += nv;
    }
    closedir(tasks);
    return 0;
}

int main(int argc, char** argv)
{
    int hold_ms = 500, timeout_ms = 30000, idle_ms = 0, settle_ms = 1000, arg = 1;
    while (arg + 1 < argc && strncmp(argv[arg], "--", 2) == 0) {
        if (strcmp(argv[arg], "--hold") == 0) hold_ms = atoi(argv[arg + 1]);
        else if (strcmp(argv[arg], "--timeout") == 0) timeout_ms = atoi(argv[arg + 1]);
        else if (strcmp(argv[arg], "--idle") == 0) idle_ms = atoi(argv[arg + 1]);
        else if (strcmp(argv[arg], "--settle") == 0) settle_ms = atoi(argv[arg + 1]);
        else break;
        arg += 2;
    }
    if (arg >= argc) {
        fprintf(stderr, "usage: first_paint [--hold MS] [--timeout MS] [--idle MS [--settle MS]] PROGRAM [ARGS...]\n");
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
    struct usage_sample idle_start, idle_end;
    double idle_started = 0.0, idle_ended = 0.0;
    int idle_measured = 0;
    if (painted_at >= 0 && idle_ms > 0) {
        while (!ended && now_ms() - painted_at < settle_ms) {
            if (wait4(child, &status, WNOHANG, &usage) == child) ended = 1;
            else usleep(20000);
        }
        if (!ended && sample_usage(child, &idle_start) == 0) {
            idle_started = now_ms();
            while (!ended && now_ms() - idle_started < idle_ms) {
                if (wait4(child, &status, WNOHANG, &usage) == child) ended = 1;
                else usleep(20000);
            }
            idle_ended = now_ms();
            idle_measured = !ended && sample_usage(child, &idle_end) == 0;
        }
    } else if (painted_at >= 0) {
        while (!ended && now_ms() - painted_at < hold_ms) {
            if (wait4(child, &status, WNOHANG, &usage) == child) ended = 1;
            else usleep(2000);
        }
    }
    if (!ended) {
        kill(child, SIGKILL);
        while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
        }
    }
    XCloseDisplay(display);

    if (painted_at < 0) {
        fprintf(stderr, "first_paint: %s\n", ended ? "the program ended without painting" : "no paint before the time-out");
        return 2;
    }
    if (idle_ms > 0) {
        if (!idle_measured) {
            fprintf(stderr, "first_paint: the program ended before its idle time was measured\n");
            return 2;
        }
        printf("idle_ms=%.0f idle_ticks=%lld idle_cpu_ms=%.2f idle_vcsw=%lld idle_nvcsw=%lld\n",
               idle_ended - idle_started, idle_end.ticks - idle_start.ticks,
               (idle_end.run_ns - idle_start.run_ns) / 1e6, idle_end.vcsw - idle_start.vcsw,
               idle_end.nvcsw - idle_start.nvcsw);
        return 0;
    }
    const double cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
                        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    printf("first_paint_ms=%.1f cpu_ms=%.1f maxrss_kib=%ld\n", painted_at - start, cpu_ms, usage.ru_maxrss);
    return 0;
}
