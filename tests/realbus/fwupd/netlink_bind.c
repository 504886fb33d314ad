/* Preloaded into fwupdtool by tests/realbus/hosts.sh, and nothing else. libusb 1.0.26's udev
 * monitor binds its netlink socket to the process id as port; fwupd 2.0.20 then binds its own
 * uevent socket to the same port, fails with EADDRINUSE, and sees no USB device at all. That
 * one bind is retried with port 0, which lets the kernel pick a free port; the socket hears the
 * same multicast groups either way. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/netlink.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

typedef int (*bind_fn)(int, const struct sockaddr*, socklen_t);

int bind(int fd, const struct sockaddr* addr, socklen_t len) {
    static bind_fn next;
    if (!next) next = (bind_fn)dlsym(RTLD_NEXT, "bind");
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    int rc = next(fd, addr, len);
    if (rc == 0 || errno != EADDRINUSE || !addr || len < sizeof(struct sockaddr_nl) || addr->sa_family != AF_NETLINK)
        return rc;
    struct sockaddr_nl nl;
    memcpy(&nl, addr, sizeof nl);
    if (nl.nl_pid != (__u32)getpid()) {
        errno = EADDRINUSE;
        return rc;
    }
    nl.nl_pid = 0;
    return next(fd, (const struct sockaddr*)&nl, sizeof nl);
}
