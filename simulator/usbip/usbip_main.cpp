// dfusim-usbip: simulated bootloaders as USB/IP devices, attached to this machine's USB/IP
// virtual host controller (vhci_hcd), or served over TCP to another machine's USB/IP client.
// See ../README.md.
#include "sim_chips.h"
#include "sim_config.h"
#include "sim_state.h"
#include "usbip_device.h"
#include "usbip_wire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace dfusim;
using namespace dfusim::usbip;

namespace {

// Controller 0's folder. Its last character is the controller number, which rootHubBus cuts off to
// build the other folders; the attach file and the status files of all controllers are opened
// here.
const char* const kVhci = "/sys/devices/platform/vhci_hcd.0";
constexpr int kMaxPedals = 16;
// A peer that stops reading: past this much unsent output its connection is dropped.
constexpr size_t kMaxOutput = 1 << 20;
// A TCP peer that has not sent its request within this time is dropped.
constexpr uint64_t kHandshakeMicros = 10 * 1000 * 1000;

// Microseconds on a steady clock, counted from the first call, so setting the system time moves no
// deadline. since, attachAt and the times handed to the devices are all on this clock.
uint64_t nowMicros() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

// Returns the exit status, so that main can report and leave in one statement.
int usageError(const std::string& text) {
    std::fprintf(stderr, "dfusim-usbip: %s\n", text.c_str());
    return 1;
}

// Adds O_NONBLOCK to the flags already set. The attached sockets need it because one thread serves
// everything: a send or recv that blocked would stall every pedal.
void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A port of a virtual host controller's USB 2.0 root hub.
struct VhciPort {
    int port;          // the number vhci_hcd's attach file takes
    std::string name;  // as sysfs names the device in it, e.g. 2-1
};

// The USB 2.0 root hub of controller `controller`: the usbN folder in its platform device
// whose speed is 480.
std::string rootHubBus(int controller) {
    // Drops the final 0 and appends the number: controller 1 gives
    // /sys/devices/platform/vhci_hcd.1.
    std::string dir = std::string(kVhci, std::strlen(kVhci) - 1) + std::to_string(controller);
    std::string bus;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            // A bare "usb" has no bus number to take; "usb2" yields "2" below.
            if (name.rfind("usb", 0) != 0 || name.size() == 3) continue;
            if (FILE* f = std::fopen((dir + "/" + name + "/speed").c_str(), "r")) {
                int speed = 0;
                // The controller's USB 3 root hub reports a higher speed and is passed over.
                if (std::fscanf(f, "%d", &speed) == 1 && speed == 480) bus = name.substr(3);
                std::fclose(f);
            }
        }
        ::closedir(d);
    }
    // Empty when the folder cannot be opened or holds no 480 hub; freePorts then offers none of
    // this controller's ports.
    return bus;
}

// The free USB 2.0 ports of the virtual host controllers, from their status files (status for
// controller 0, status.N for the others; lines "hs  0003 004 ...": hub, port, status 4 = free,
// the hub's ports in order).
std::vector<VhciPort> freePorts() {
    std::vector<VhciPort> ports;
    // Controllers are numbered without gaps, so the first status file that does not open ends the
    // search.
    for (int controller = 0;; ++controller) {
        std::string file = std::string(kVhci) + "/status" + (controller == 0 ? "" : "." + std::to_string(controller));
        FILE* f = std::fopen(file.c_str(), "r");
        if (f == nullptr) break;
        std::string bus = rootHubBus(controller);
        char line[256];
        int index = 0;
        while (std::fgets(line, sizeof line, f)) {
            char hub[8];
            int port = 0, status = 0;
            // Skips the heading line and the SuperSpeed ports. The width 7 leaves room in hub for
            // the terminator.
            if (std::sscanf(line, "%7s %d %d", hub, &port, &status) != 3 || std::strcmp(hub, "hs") != 0) continue;
            // Counted for busy ports too, because the sysfs name depends on the position in the
            // hub: on bus 2, a free third "hs" line gives 2-3 even if the first two are taken. The
            // number for the attach file is the one printed in the line.
            ++index;
            if (status == 4 && !bus.empty()) ports.push_back({port, bus + "-" + std::to_string(index)});
        }
        std::fclose(f);
    }
    return ports;
}

// One end of a connection to a host: the vhci's socket pair, or a TCP client.
struct Connection {
    // -1 marks a closed entry. It stays in the vector until serveAll erases it, so indices hold
    // while run works through its poll results.
    int fd = -1;
    bool handshake = false;  // TCP: waiting for OP_REQ_DEVLIST or OP_REQ_IMPORT
    // When the client was accepted; read only while handshake is set.
    uint64_t since = 0;
    // Handshake bytes gathered until the request is complete. URB bytes go straight to the device
    // instead.
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;  // handshake replies
    bool closeWhenSent = false;
    // Also selects the output buffer: the device's own when set, out when -1.
    int pedal = -1;  // the device it carries URBs for
};

// A simulated device with its place on the bus. urbs is built on *device, so device is declared
// first and therefore destroyed last.
struct Pedal {
    std::unique_ptr<detail::Device> device;
    std::unique_ptr<UsbipDevice> urbs;
    std::string stateDir;
    std::string busId;  // over TCP
    int port = -1;      // vhci port, when attached here
    std::string portName;
    // Index into the server's connections_, or -1 when no host has the device. serveAll renumbers
    // it after erasing closed entries.
    int connection = -1;
    bool gone = false;         // left the bus for good
    uint64_t attachAt = 0;     // when to attach again (after a re-enumeration); 0: not due
    uint64_t attachUntil = 0;  // give up trying then
};

// Runs all pedals from one poll loop. Bytes read from a connection go to the pedal's UsbipDevice,
// serveAll lets it act and sends its answers, and a bus change closes the connection. Attached
// locally or imported over TCP, a pedal ends up in the same Connection form, so the loop treats
// both alike.
class Server {
  public:
    // The target must name a known chip, since the result of findChip is dereferenced unchecked;
    // main tests it first. Pedal 0 uses the state folder itself, pedal 1 its subfolder device1,
    // and so on.
    Server(const Config& config, int count, bool local) : config_(config), local_(local) {
        const Chip* chip = findChip(config.target);
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<Pedal>();
            p->device = std::make_unique<detail::Device>(*chip, detail::deviceOptionsFor(config, i));
            if (!config.stateDir.empty())
                p->stateDir = i == 0 ? config.stateDir : config.stateDir + "/device" + std::to_string(i);
            if (!p->stateDir.empty()) {
                // The memories are written back as soon as they are loaded, before any host can
                // connect.
                detail::loadMemories(*p->device, p->stateDir);
                detail::saveMemories(*p->device, p->stateDir);
            }
            p->urbs = std::make_unique<UsbipDevice>(*p->device, config.faults, config.logFile);
            // Pedal 0 is 1-1. A client sends this text back in its import request, where it is
            // compared exactly.
            p->busId = "1-" + std::to_string(i + 1);
            pedals_.push_back(std::move(p));
        }
    }

    bool attachAll(std::string& error) {
        std::vector<VhciPort> ports = freePorts();
        if (ports.size() < pedals_.size()) {
            error = "the virtual host controllers have " + std::to_string(ports.size()) + " free ports, not " +
                    std::to_string(pedals_.size());
            return false;
        }
        // Another program (a second dfusim-usbip, usbip attach) may take a port between the
        // look at the status files and the attach: the kernel answers EBUSY, and the next free
        // port is tried.
        size_t next = 0;
        // next runs on across the pedals, so a port that was taken or refused is not tried twice.
        for (size_t i = 0; i < pedals_.size(); ++i) {
            int rc = EBUSY;
            // rc starts as EBUSY to enter the loop. Any other error ends the attempts, and so does
            // running out of ports, with the last EBUSY message left in error.
            while (rc == EBUSY && next < ports.size()) {
                pedals_[i]->port = ports[next].port;
                pedals_[i]->portName = ports[next].name;
                ++next;
                rc = attach(static_cast<int>(i), error);
            }
            if (rc != 0) return false;
        }
        return true;
    }

    bool listen(const std::string& host, const std::string& service, std::string& error) {
        std::string name = host;
        // getaddrinfo takes an IPv6 address without brackets: "[::1]" becomes "::1".
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        // With no host name, AI_PASSIVE yields the wildcard address, so ":3240" listens on every
        // interface. AI_NUMERICSERV keeps the port from being looked up as a service name.
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        int rc = ::getaddrinfo(name.empty() ? nullptr : name.c_str(), service.c_str(), &hints, &found);
        if (rc != 0) {
            error = "cannot listen on " + host + ":" + service + ": " + ::gai_strerror(rc);
            return false;
        }
        // Stops at the first address that can be bound. An earlier failure may leave text in error
        // even then, so the return value decides, not the text.
        for (addrinfo* a = found; a != nullptr && listenFd_ < 0; a = a->ai_next) {
            int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (fd < 0) continue;
            int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 8) == 0)
                listenFd_ = fd;
            else
                error = "cannot listen on " + host + ":" + service + ": " + std::strerror(errno);
            if (listenFd_ < 0) ::close(fd);
        }
        ::freeaddrinfo(found);
        return listenFd_ >= 0;
    }

    // Where each pedal is: the port it sits in, or its bus id for a USB/IP client.
    void describe() const {
        for (size_t i = 0; i < pedals_.size(); ++i)
            std::printf("pedal %zu %s %s\n", i, local_ ? "port" : "busid",
                        local_ ? pedals_[i]->portName.c_str() : pedals_[i]->busId.c_str());
    }

    // Serves until a signal comes on `signalFd`.
    void run(int signalFd) {
        // The poll set is rebuilt on each pass, since connections come and go and the wanted
        // events depend on the unsent output.
        for (;;) {
            std::vector<pollfd> fds;
            std::vector<int> owners;  // connection index per entry; -1 signal, -2 listener
            fds.push_back({signalFd, POLLIN, 0});
            owners.push_back(-1);
            if (listenFd_ >= 0) {
                fds.push_back({listenFd_, POLLIN, 0});
                owners.push_back(-2);
            }
            uint64_t now = nowMicros();
            uint64_t due = std::numeric_limits<uint64_t>::max();
            for (size_t i = 0; i < connections_.size(); ++i) {
                Connection& c = connections_[i];
                if (c.fd < 0) continue;
                // A peer with too much unsent output is not read from until it has taken some, so
                // it cannot queue more work meanwhile.
                short events = pending(c) < kMaxOutput ? POLLIN : 0;
                // Asked for only with output waiting; a writable socket would otherwise make poll
                // return at once, again and again.
                if (pending(c) > 0) events |= POLLOUT;
                fds.push_back({c.fd, events, 0});
                owners.push_back(static_cast<int>(i));
                if (c.handshake) due = std::min(due, c.since + kHandshakeMicros);
                if (c.pedal >= 0) due = std::min(due, pedals_[static_cast<size_t>(c.pedal)]->urbs->nextDue());
            }
            for (auto& p : pedals_)
                if (p->attachAt != 0) due = std::min(due, p->attachAt);
            // Without any deadline, poll waits until a descriptor is ready.
            int timeout = -1;
            // Rounded up to whole milliseconds, so the loop does not wake early and spin: 1500
            // microseconds become (1500 + 999) / 1000 = 2. The cap of a minute also keeps the
            // value within an int; a later deadline just takes another pass.
            if (due != std::numeric_limits<uint64_t>::max())
                timeout = due <= now ? 0 : static_cast<int>(std::min<uint64_t>((due - now + 999) / 1000, 60000));
            ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);

            for (size_t k = 0; k < fds.size(); ++k) {
                if (fds[k].revents == 0) continue;
                // The signal is left unread: its arrival alone ends the loop, and main then calls
                // shutdown.
                if (owners[k] == -1) return;
                if (owners[k] == -2) {
                    accept();
                    continue;
                }
                // Reading may add connections: index, not reference.
                const size_t at = static_cast<size_t>(owners[k]);
                // A hang-up or error goes through the read as well, where recv reports it and the
                // connection is dropped.
                if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) readFrom(at);
                // Reading may have closed this entry or handed its socket to a new one, so the
                // descriptor is checked again.
                if (connections_[at].fd >= 0 && (fds[k].revents & POLLOUT)) flush(at);
            }
            // Done on every pass, also after a mere timeout, because device work and handshake
            // limits fall due without any input. reattach comes second, so a pedal that serveAll
            // just took off the bus gets its first attempt in the same pass.
            serveAll();
            reattach();
        }
    }

    // The devices leave the bus; their memories are saved.
    void shutdown() {
        // Also used by main when attachAll fails halfway, to release the pedals already attached.
        // Entries closed before are passed over by the descriptor checks in drop and flush.
        for (size_t i = 0; i < connections_.size(); ++i) drop(i);
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        for (auto& p : pedals_) save(*p);
    }

  private:
    // Must choose the same buffer as outputOf, or poll would wait for output that flush does not
    // see.
    size_t pending(const Connection& c) const {
        return c.pedal >= 0 ? pedals_[static_cast<size_t>(c.pedal)]->urbs->output().size() : c.out.size();
    }
    std::vector<uint8_t>& outputOf(Connection& c) {
        return c.pedal >= 0 ? pedals_[static_cast<size_t>(c.pedal)]->urbs->output() : c.out;
    }

    void save(Pedal& p) {
        if (!p.stateDir.empty()) detail::saveMemories(*p.device, p.stateDir);
    }

    // Attaches pedal `i` to its vhci port over a new socket pair. 0, or the errno of the attach.
    int attach(int i, std::string& error) {
        Pedal& p = *pedals_[static_cast<size_t>(i)];
        int pair[2];
        // The kernel gets pair[1] as its side of the USB/IP stream, and this process keeps
        // pair[0].
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            error = std::string("cannot create a socket pair: ") + std::strerror(errno);
            return errno;
        }
        // devid: bus 1, the pedal's number; the kernel only copies it into its requests.
        std::string text = std::to_string(p.port) + " " + std::to_string(pair[1]) + " " +
                           std::to_string(1 << 16 | (i + 2)) + " " + std::to_string(kSpeedFull);
        int fd = ::open((std::string(kVhci) + "/attach").c_str(), O_WRONLY | O_CLOEXEC);
        // The text carries a descriptor number, which the kernel looks up in this process, so
        // pair[1] must still be open during the write.
        ssize_t n = fd < 0 ? -1 : ::write(fd, text.data(), text.size());
        // Kept before the close calls, which may change errno; attachAll and reattach both act on
        // EBUSY.
        int saved = errno;
        if (fd >= 0) ::close(fd);
        ::close(pair[1]);  // the kernel holds its own reference now
        if (n != static_cast<ssize_t>(text.size())) {
            ::close(pair[0]);
            error = "cannot attach to port " + std::to_string(p.port) + " of vhci_hcd: " + std::strerror(saved);
            return saved;
        }
        setNonBlocking(pair[0]);
        connect(i, pair[0]);
        return 0;
    }

    // Common end of a local attach and a TCP import: binds the socket to the pedal in both
    // directions.
    void connect(int i, int fd) {
        Connection c;
        c.fd = fd;
        c.pedal = i;
        // May move the vector, so a reference to a Connection taken before this call must not be
        // used after it.
        connections_.push_back(std::move(c));
        Pedal& p = *pedals_[static_cast<size_t>(i)];
        p.connection = static_cast<int>(connections_.size() - 1);
        p.urbs->plugged();
    }

    void accept() {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // The client may be gone already; the listener is simply polled again.
        if (fd < 0) return;
        // Answers are often small and the host waits for each, so they should not be held back to
        // be merged.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Connection c;
        c.fd = fd;
        c.handshake = true;
        c.since = nowMicros();
        connections_.push_back(std::move(c));
    }

    // Closes a connection: for a device, an unplug.
    void drop(size_t index) {
        Connection& c = connections_[index];
        if (c.fd >= 0) {
            // Must precede the reset of c.pedal, through which flush finds the device's output. It
            // sends what the socket takes now; the rest is lost.
            flush(index);
            ::close(c.fd);
        }
        c.fd = -1;
        if (c.pedal >= 0) {
            Pedal& p = *pedals_[static_cast<size_t>(c.pedal)];
            // With no connection the pedal can be listed and imported again, unless it is gone.
            p.connection = -1;
            p.urbs->plugged();
            save(p);
        }
        c.pedal = -1;
        c.handshake = false;
        c.in.clear();
        c.out.clear();
    }

    // A pedal's connection whose host broke the protocol: unplugged, and said so.
    void broken(size_t index) {
        // Printed before drop, which resets the pedal number.
        std::fprintf(stderr, "dfusim-usbip: pedal %d: a request that breaks the USB/IP protocol; unplugged\n",
                     connections_[index].pedal);
        drop(index);
    }

    void flush(size_t index) {
        Connection& c = connections_[index];
        std::vector<uint8_t>& out = outputOf(c);
        while (!out.empty() && c.fd >= 0) {
            ssize_t n = ::send(c.fd, out.data(), out.size(), MSG_NOSIGNAL);
            // A full socket keeps the rest for the next POLLOUT. A dead one is noticed and dropped
            // by the read side.
            if (n <= 0) break;
            out.erase(out.begin(), out.begin() + n);
        }
        // Ends a connection whose handshake reply was its last message; one that carries URBs does
        // not have this flag.
        if (out.empty() && c.closeWhenSent && c.fd >= 0) {
            c.closeWhenSent = false;
            ::close(c.fd);
            c.fd = -1;
        }
    }

    void readFrom(size_t index) {
        uint8_t buf[16384];
        // One read per pass. What does not fit in buf makes poll report the socket again, so a
        // busy peer does not hold up the others.
        ssize_t n = ::recv(connections_[index].fd, buf, sizeof buf, 0);
        // Zero is an orderly close by the peer. EAGAIN and EINTR mean nothing was read this time,
        // and the connection stays.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            drop(index);
            return;
        }
        if (n < 0) return;
        Connection& c = connections_[index];
        if (c.pedal >= 0) {
            Pedal& p = *pedals_[static_cast<size_t>(c.pedal)];
            if (!p.urbs->receive(buf, static_cast<size_t>(n))) broken(index);
            return;
        }
        // Bytes that come after the reply was queued are read and discarded.
        if (c.handshake) {
            c.in.insert(c.in.end(), buf, buf + n);
            handshake(index);
        }
    }

    // OP_REQ_DEVLIST: the devices that can be imported; OP_REQ_IMPORT: one of them, after which
    // the connection carries its URBs.
    void handshake(size_t index) {
        // Called again with each arrival, so it returns without effect until the request is
        // complete.
        Connection& c = connections_[index];
        if (c.in.size() < kOpHeaderSize) return;
        // The header is version, code and status, in 2, 2 and 4 bytes; neither the version nor the
        // status is checked.
        const uint16_t code = getBe16(c.in.data() + 2);
        if (code == kOpReqDevlist) {
            std::vector<uint8_t> reply;
            appendOpHeader(reply, kOpRepDevlist, 0);
            std::vector<size_t> offered;
            // Devices held by a host or gone for good are left out, by the same test as for an
            // import.
            for (size_t i = 0; i < pedals_.size(); ++i)
                if (!pedals_[i]->gone && pedals_[i]->connection < 0) offered.push_back(i);
            putBe32(reply, static_cast<uint32_t>(offered.size()));
            for (size_t i : offered) {
                const Pedal& p = *pedals_[i];
                appendDeviceRecord(reply, *p.device, "/sys/devices/dfusim/" + p.busId, p.busId, 1,
                                   static_cast<uint32_t>(i + 2), true);
            }
            finishHandshake(c, reply);
            return;
        }
        // An unknown request closes the connection without a reply.
        if (code != kOpReqImport) {
            drop(index);
            return;
        }
        // An import request is 8 + 32 = 40 bytes long.
        if (c.in.size() < kOpHeaderSize + kBusIdSize) return;
        // The id is padded with zeros but may fill all 32 bytes, hence the bounded length.
        std::string busId(reinterpret_cast<const char*>(c.in.data() + kOpHeaderSize),
                          strnlen(reinterpret_cast<const char*>(c.in.data() + kOpHeaderSize), kBusIdSize));
        int found = -1;
        for (size_t i = 0; i < pedals_.size(); ++i) {
            const Pedal& p = *pedals_[i];
            if (p.busId == busId && !p.gone && p.connection < 0) found = static_cast<int>(i);
        }
        std::vector<uint8_t> reply;
        // An unknown, busy or departed device gets status 1 and no record, then the connection is
        // closed.
        if (found < 0) {
            appendOpHeader(reply, kOpRepImport, 1);
            finishHandshake(c, reply);
            return;
        }
        appendOpHeader(reply, kOpRepImport, 0);
        const Pedal& p = *pedals_[static_cast<size_t>(found)];
        appendDeviceRecord(reply, *p.device, "/sys/devices/dfusim/" + p.busId, p.busId, 1,
                           static_cast<uint32_t>(found + 2), false);
        // A client may send its first URBs right behind the request: of 88 bytes received, 48
        // remain, one URB header.
        std::vector<uint8_t> rest(c.in.begin() + static_cast<long>(kOpHeaderSize + kBusIdSize), c.in.end());
        int fd = c.fd;
        // The socket moves to a new entry. Marking this one closed lets serveAll erase it without
        // closing the socket.
        c.fd = -1;
        c.handshake = false;
        c.in.clear();
        // c may dangle after this call, so everything needed from it was copied before.
        connect(found, fd);
        Pedal& q = *pedals_[static_cast<size_t>(found)];
        std::vector<uint8_t>& out = q.urbs->output();
        // The reply goes to the front of the device's output, and before the leftover bytes are
        // processed, so that the host reads it ahead of any URB answer.
        out.insert(out.begin(), reply.begin(), reply.end());
        // connect appended its entry, so the last index is the new connection.
        if (!rest.empty() && !q.urbs->receive(rest.data(), rest.size())) broken(connections_.size() - 1);
    }

    void finishHandshake(Connection& c, const std::vector<uint8_t>& reply) {
        // One request per connection: the reply is sent once poll finds the socket writable, and
        // flush then closes it.
        c.out = reply;
        c.in.clear();
        c.handshake = false;
        c.closeWhenSent = true;
    }

    void serveAll() {
        const uint64_t now = nowMicros();
        for (size_t i = 0; i < connections_.size(); ++i) {
            Connection& c = connections_[i];
            // Reading stops at kMaxOutput, but answers may still push the output past it; only
            // then is the peer dropped.
            if (c.fd >= 0 && ((c.handshake && now >= c.since + kHandshakeMicros) || pending(c) > kMaxOutput)) {
                drop(i);
                continue;
            }
            if (c.fd < 0 || c.pedal < 0) continue;
            Pedal& p = *pedals_[static_cast<size_t>(c.pedal)];
            gadget::BusChange change = p.urbs->serve(now);
            // After the answers: a reader of the files sees every change the host has seen.
            flush(i);
            save(p);
            // Otherwise the device leaves the bus: for good on Leave, else to return. Over TCP the
            // client has to import it again; here reattach brings it back. A connection closed
            // from the host's side schedules no return.
            if (change == gadget::BusChange::None) continue;
            drop(i);
            if (change == gadget::BusChange::Leave) {
                p.gone = true;
            } else if (local_) {
                // The device comes back with its new descriptors on the same port, once vhci
                // has let go of the old connection.
                p.attachAt = now;
                p.attachUntil = now + 3 * 1000 * 1000;
            }
        }
        // Closed entries go only now, when no index from the poll pass is in use. Erasing shifts
        // the others, so each pedal's index is set afresh: if entry 0 goes, entry 1 becomes 0.
        connections_.erase(
            std::remove_if(connections_.begin(), connections_.end(), [](const Connection& c) { return c.fd < 0; }),
            connections_.end());
        for (size_t i = 0; i < pedals_.size(); ++i) pedals_[i]->connection = -1;
        for (size_t i = 0; i < connections_.size(); ++i)
            if (connections_[i].pedal >= 0)
                pedals_[static_cast<size_t>(connections_[i].pedal)]->connection = static_cast<int>(i);
    }

    void reattach() {
        const uint64_t now = nowMicros();
        for (size_t i = 0; i < pedals_.size(); ++i) {
            Pedal& p = *pedals_[i];
            if (p.attachAt == 0 || now < p.attachAt) continue;
            std::string error;
            // p.port is unchanged since attachAll, so the pedal returns to the port that describe
            // printed.
            int rc = attach(static_cast<int>(i), error);
            if (rc == 0) {
                p.attachAt = 0;
            } else if (rc == EBUSY && now < p.attachUntil) {
                // vhci still holds the old connection: tried again every 20 ms until the 3 seconds
                // are over.
                p.attachAt = now + 20 * 1000;
            } else {
                std::fprintf(stderr, "dfusim-usbip: pedal %zu cannot come back on the bus: %s\n", i, error.c_str());
                p.attachAt = 0;
                p.gone = true;
            }
        }
    }

    // A reference: main's config must outlive the server.
    const Config& config_;
    bool local_;
    std::vector<std::unique_ptr<Pedal>> pedals_;
    std::vector<Connection> connections_;
    int listenFd_ = -1;
};

const char* const kUsage = "usage: dfusim-usbip [--count N] [--listen ADDR:PORT]";

}  // namespace

// Reads the options and the environment, checks what the server relies on, then attaches or
// listens and serves until a signal. "ready" is printed once the pedals can be reached.
int main(int argc, char** argv) {
    int count = 1;
    std::string listen;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        // "--count 2" and "--count=2" leave the same arg and value. An option without its value at
        // the end of the line falls through to the unexpected argument error.
        if ((arg == "--count" || arg == "--listen") && i + 1 < argc) {
            value = argv[++i];
        } else if (arg.rfind("--count=", 0) == 0 || arg.rfind("--listen=", 0) == 0) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s\n", kUsage);
            return 0;
        } else {
            return usageError("unexpected argument '" + arg + "' (" + kUsage + ")");
        }
        if (arg == "--count") {
            char* end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            // The whole text must be a number: "4x" leaves end at the x. A number too large for
            // long comes back as the largest long and fails the range test.
            if (value.empty() || *end != '\0' || n < 1 || n > kMaxPedals)
                return usageError("--count takes 1 to " + std::to_string(kMaxPedals) + ", not '" + value + "'");
            count = static_cast<int>(n);
        } else {
            // The last colon, since an IPv6 address has its own: "[::1]:3240" splits into "[::1]"
            // and "3240". The host may be empty, the port may not.
            size_t colon = value.rfind(':');
            if (colon == std::string::npos || colon + 1 == value.size() ||
                value.find_first_not_of("0123456789", colon + 1) != std::string::npos)
                return usageError("--listen takes ADDR:PORT, not '" + value + "'");
            listen = value;
        }
    }

    Config config = configFromEnvironment();
    // The Server constructor depends on this test.
    if (findChip(config.target) == nullptr)
        return usageError("unknown target '" + config.target + "' in DFUSIM_TARGET");
    for (const Fault& f : config.faults) {
        if (f.kind == FaultKind::RefuseOpen || f.kind == FaultKind::RefuseClaim || f.kind == FaultKind::DenyAccess ||
            f.kind == FaultKind::HideDevice) {
            std::fprintf(stderr,
                         "dfusim-usbip: open: and claim: faults happen on the host, not on the device: ignored\n");
            // One message is enough, however many such faults are configured.
            break;
        }
    }
    const bool local = listen.empty();
    if (local && ::access((std::string(kVhci) + "/attach").c_str(), W_OK) != 0)
        return usageError(std::string("no USB/IP virtual host controller (") + kVhci +
                          "/attach: " + std::strerror(errno) + "; modprobe vhci_hcd, as root)");

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    // Blocked, so that the signals wait for signalfd instead of ending the process before the
    // memories are saved.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int sigfd = signalfd(-1, &signals, SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);

    Server server(config, count, local);
    std::string error;
    if (local ? !server.attachAll(error)
              : !server.listen(listen.substr(0, listen.rfind(':')), listen.substr(listen.rfind(':') + 1), error)) {
        server.shutdown();
        return usageError(error);
    }
    server.describe();
    std::printf("ready\n");
    // Into a pipe stdout is fully buffered; a program waiting for "ready" would not see it while
    // run loops.
    std::fflush(stdout);
    server.run(sigfd);
    server.shutdown();
    return 0;
}
