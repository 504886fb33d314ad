// dfusim-gadget: one simulated bootloader as a USB device on this machine's USB device
// controller, through configfs (libcomposite) and FunctionFS. See ../README.md.
#include "gadget_descriptors.h"
#include "gadget_device.h"
#include "sim_chips.h"
#include "sim_config.h"
#include "sim_state.h"

#include <linux/usb/functionfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace dfusim;
using namespace dfusim::gadget;

namespace {

const char* const kConfigfs = "/sys/kernel/config/usb_gadget";
const char* const kUdcClass = "/sys/class/udc";

bool writeText(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::write(fd, text.data(), text.size());
    int saved = errno;
    ::close(fd);
    errno = saved;
    return n == static_cast<ssize_t>(text.size());
}

std::string readText(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[128];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) text.assign(buf, static_cast<size_t>(n));
    ::close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", v & 0xFFFF);
    return buf;
}

std::vector<std::string> controllers() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(kUdcClass)) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The stages of a control transfer on FunctionFS's ep0: the data stage is a read (OUT) or a
// write (IN); the wrong direction halts the endpoint, which stalls the request.
class FfsPort : public Ep0Port {
  public:
    FfsPort(int fd, int signalFd) : fd_(fd), signalFd_(signalFd) {}
    int receive(uint8_t* data, int length) override { return result(::read(fd_, data, static_cast<size_t>(length))); }
    int send(const uint8_t* data, int length) override {
        return result(::write(fd_, data, static_cast<size_t>(length)));
    }
    int acknowledge() override { return result(::read(fd_, nullptr, 0)); }
    int halt() override {
        // Reading an IN request or writing an OUT one; the kernel answers EL2HLT when it halted.
        uint8_t none = 0;
        ssize_t n = inRequest ? ::read(fd_, &none, 0) : ::write(fd_, &none, 0);
        return n < 0 && errno != EL2HLT ? -errno : 0;
    }
    uint64_t nowMicros() override {
        // One clock for the life of the process: busy times and detach time-outs span requests.
        static const auto start_ = std::chrono::steady_clock::now();
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count());
    }
    void abandon() override {
        // Reading or writing ep0 would answer the request (even our event read would take an OUT
        // data stage), so nothing touches it until brakka's 10 s time-out has passed (a host that
        // waits less finds its next request answered only then); a signal ends the wait early.
        // Halting then clears what is left: the kernel answers EIDRM if the host has moved on.
        pollfd signal = {signalFd_, POLLIN, 0};
        ::poll(&signal, 1, kAbandonMs);
        halt();
    }
    void sleepMicros(uint64_t micros) override { std::this_thread::sleep_for(std::chrono::microseconds(micros)); }

    bool inRequest = false;

  private:
    static int result(ssize_t n) { return n < 0 ? -errno : static_cast<int>(n); }
    static constexpr int kAbandonMs = 10500;
    int fd_;
    int signalFd_;
};

// The gadget's configfs tree, its FunctionFS instance and the controller it is bound to.
class Gadget {
  public:
    Gadget(std::string udc, detail::Device& device) : udc_(std::move(udc)), device_(device) {
        std::string id = std::to_string(::getpid());
        dir_ = std::string(kConfigfs) + "/dfusim-" + id;
        instance_ = "dfusim" + id;
    }
    ~Gadget() { destroy(); }

    // Builds the tree and mounts FunctionFS. False, with `error` set, when the system lacks a piece.
    bool create(std::string& error) {
        if (::mkdir(dir_.c_str(), 0755) != 0) return fail(error, "cannot create " + dir_);
        created_ = true;
        std::vector<uint8_t> d = device_.deviceDescriptor();
        bool ok = writeText(dir_ + "/idVendor", hex4(d[8] | d[9] << 8)) &&
                  writeText(dir_ + "/bcdUSB", hex4(d[2] | d[3] << 8)) &&
                  writeText(dir_ + "/bDeviceClass", std::to_string(d[4])) &&
                  writeText(dir_ + "/bDeviceSubClass", std::to_string(d[5])) &&
                  writeText(dir_ + "/bDeviceProtocol", std::to_string(d[6])) &&
                  writeText(dir_ + "/bMaxPacketSize0", std::to_string(d[7]));
        // The chips are full-speed devices; the controller may refuse the attribute when it
        // cannot go faster anyway.
        writeText(dir_ + "/max_speed", "full-speed");
        if (!ok) return fail(error, "cannot set the device descriptor in " + dir_);
        if (::mkdir((dir_ + "/strings/0x409").c_str(), 0755) != 0 ||
            ::mkdir((dir_ + "/configs/c.1").c_str(), 0755) != 0 ||
            ::mkdir((dir_ + "/functions/ffs." + instance_).c_str(), 0755) != 0)
            return fail(error, "cannot create the configuration in " + dir_ + " (is usb_f_fs available?)");
        std::vector<uint8_t> c = device_.configDescriptor();
        writeText(dir_ + "/configs/c.1/bmAttributes", std::to_string(c[7]));
        writeText(dir_ + "/configs/c.1/MaxPower", std::to_string(c[8] * 2));
        if (::symlink((dir_ + "/functions/ffs." + instance_).c_str(),
                      (dir_ + "/configs/c.1/ffs." + instance_).c_str()) != 0)
            return fail(error, "cannot add the function to the configuration");
        char tmpl[] = "/tmp/dfusim-gadget.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return fail(error, "cannot create a directory for FunctionFS in /tmp");
        mountDir_ = tmpl;
        if (::mount(instance_.c_str(), mountDir_.c_str(), "functionfs", 0, nullptr) != 0)
            return fail(error, "cannot mount FunctionFS on " + mountDir_);
        mounted_ = true;
        return true;
    }

    // Presents the model's descriptors as they are now: ids in configfs, the interface through ep0.
    bool describe(std::string& error) {
        std::vector<uint8_t> d = device_.deviceDescriptor();
        writeText(dir_ + "/idProduct", hex4(d[10] | d[11] << 8));
        writeText(dir_ + "/bcdDevice", hex4(d[12] | d[13] << 8));
        writeText(dir_ + "/strings/0x409/manufacturer", device_.stringText(d[14]));
        writeText(dir_ + "/strings/0x409/product", device_.stringText(d[15]));
        writeText(dir_ + "/strings/0x409/serialnumber", device_.stringText(d[16]));
        closeEp0();
        ep0_ = ::open((mountDir_ + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
        if (ep0_ < 0) return fail(error, "cannot open " + mountDir_ + "/ep0");
        std::vector<uint8_t> descs = functionDescriptors(device_, true);
        if (::write(ep0_, descs.data(), descs.size()) < 0) {
            if (errno != EINVAL) return fail(error, "FunctionFS refused the descriptors");
            // This kernel's FunctionFS takes a class descriptor of type 0x21 only after a HID
            // or CCID interface: the DFU interface goes without its functional descriptor.
            if (!warnedFunctional_)
                std::fprintf(stderr,
                             "dfusim-gadget: this kernel's FunctionFS refuses the DFU functional "
                             "descriptor; the interface is presented without it\n");
            warnedFunctional_ = true;
            descs = functionDescriptors(device_, false);
            if (::write(ep0_, descs.data(), descs.size()) < 0) return fail(error, "FunctionFS refused the descriptors");
        }
        std::vector<uint8_t> strings = functionStrings();
        if (::write(ep0_, strings.data(), strings.size()) < 0) return fail(error, "FunctionFS refused the strings");
        return true;
    }

    bool bind(std::string& error) {
        if (!writeText(dir_ + "/UDC", udc_)) return fail(error, "cannot bind to the USB device controller " + udc_);
        bound_ = true;
        return true;
    }

    void unbind() {
        if (bound_) writeText(dir_ + "/UDC", "\n");
        bound_ = false;
    }

    // The controller's view of the bus: "configured" while the host keeps its configuration.
    std::string udcState() const { return readText(std::string(kUdcClass) + "/" + udc_ + "/state"); }

    int ep0() const { return ep0_; }
    bool bound() const { return bound_; }

    void destroy() {
        unbind();
        closeEp0();
        if (mounted_) ::umount(mountDir_.c_str());
        mounted_ = false;
        if (!mountDir_.empty()) ::rmdir(mountDir_.c_str());
        mountDir_.clear();
        if (!created_) return;
        created_ = false;
        ::unlink((dir_ + "/configs/c.1/ffs." + instance_).c_str());
        ::rmdir((dir_ + "/configs/c.1/strings/0x409").c_str());
        ::rmdir((dir_ + "/configs/c.1").c_str());
        ::rmdir((dir_ + "/functions/ffs." + instance_).c_str());
        ::rmdir((dir_ + "/strings/0x409").c_str());
        ::rmdir(dir_.c_str());
    }

  private:
    static bool fail(std::string& error, const std::string& what) {
        error = what + ": " + std::strerror(errno);
        return false;
    }
    void closeEp0() {
        if (ep0_ >= 0) ::close(ep0_);
        ep0_ = -1;
    }

    std::string udc_;
    detail::Device& device_;
    std::string dir_;
    std::string instance_;
    std::string mountDir_;
    int ep0_ = -1;
    bool created_ = false;
    bool mounted_ = false;
    bool bound_ = false;
    bool warnedFunctional_ = false;
};

// Trees of gadgets whose process died without its SIGTERM (killed, or a guest torn down):
// their FunctionFS mounts and configfs folders would pile up. The kernel already unbound them
// when their ep0 closed.
void removeStaleTrees() {
    DIR* d = ::opendir(kConfigfs);
    if (d == nullptr) return;
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind("dfusim-", 0) != 0 || name.size() == 7) continue;
        std::string pid = name.substr(7);
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (::access(("/proc/" + pid).c_str(), F_OK) == 0) continue;  // still running
        stale.push_back(pid);
    }
    ::closedir(d);
    for (const std::string& pid : stale) {
        std::string dir = std::string(kConfigfs) + "/dfusim-" + pid;
        std::string instance = "dfusim" + pid;
        writeText(dir + "/UDC", "\n");
        if (FILE* mounts = std::fopen("/proc/mounts", "r")) {
            char source[256], target[4096], type[64];
            while (std::fscanf(mounts, "%255s %4095s %63s %*[^\n]", source, target, type) == 3) {
                if (instance == source && std::strcmp(type, "functionfs") == 0) {
                    ::umount(target);
                    ::rmdir(target);
                }
            }
            std::fclose(mounts);
        }
        ::unlink((dir + "/configs/c.1/ffs." + instance).c_str());
        ::rmdir((dir + "/configs/c.1/strings/0x409").c_str());
        ::rmdir((dir + "/configs/c.1").c_str());
        ::rmdir((dir + "/functions/ffs." + instance).c_str());
        ::rmdir((dir + "/strings/0x409").c_str());
        ::rmdir(dir.c_str());
    }
}

int usageError(const std::string& text) {
    std::fprintf(stderr, "dfusim-gadget: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string udc;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--udc" && i + 1 < argc && argv[i + 1][0] != '\0') {
            udc = argv[++i];
        } else if (arg.rfind("--udc=", 0) == 0 && arg.size() > 6) {
            udc = arg.substr(6);
        } else if (arg == "--help" || arg == "-h") {
            std::printf("usage: dfusim-gadget [--udc NAME]\n");
            return 0;
        } else {
            return usageError("unexpected argument '" + arg + "' (usage: dfusim-gadget [--udc NAME])");
        }
    }
    if (udc.find('/') != std::string::npos || udc == "." || udc == "..")
        return usageError("'" + udc + "' is not a controller name in " + kUdcClass);

    Config config = configFromEnvironment();
    const Chip* chip = findChip(config.target);
    if (chip == nullptr) return usageError("unknown target '" + config.target + "' in DFUSIM_TARGET");
    for (const Fault& f : config.faults) {
        if (f.kind == FaultKind::RefuseOpen || f.kind == FaultKind::RefuseClaim || f.kind == FaultKind::DenyAccess) {
            std::fprintf(stderr,
                         "dfusim-gadget: open: and claim: faults happen on the host, not on the device: "
                         "ignored\n");
            break;
        }
    }

    std::vector<std::string> udcs = controllers();
    if (udc.empty()) {
        if (udcs.empty())
            return usageError(std::string("no USB device controller in ") + kUdcClass +
                              " (load the controller's driver, e.g. dummy_hcd)");
        udc = udcs.front();
    } else if (std::find(udcs.begin(), udcs.end(), udc) == udcs.end()) {
        return usageError("no USB device controller '" + udc + "' in " + kUdcClass);
    }
    struct stat st {};
    if (::stat(kConfigfs, &st) != 0)
        return usageError(std::string("no ") + kConfigfs +
                          " (modprobe libcomposite, and mount configfs on /sys/kernel/config)");

    removeStaleTrees();
    detail::Device device(*chip, detail::deviceOptionsFor(config, 0));
    if (!config.stateDir.empty()) {
        detail::loadMemories(device, config.stateDir);
        detail::saveMemories(device, config.stateDir);  // a fresh state directory gets its files at once
    }
    auto save = [&] {
        if (!config.stateDir.empty()) detail::saveMemories(device, config.stateDir);
    };

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int sigfd = signalfd(-1, &signals, SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);

    Gadget gadget(udc, device);
    std::string error;
    if (!gadget.create(error) || !gadget.describe(error) || !gadget.bind(error)) {
        gadget.destroy();
        return usageError(error);
    }
    std::printf("ready\n");
    std::fflush(stdout);

    GadgetDevice model(device, config.faults, config.logFile);
    auto reenumerate = [&] {
        gadget.unbind();
        save();
        if (!gadget.describe(error) || !gadget.bind(error))
            std::fprintf(stderr, "dfusim-gadget: cannot come back on the bus: %s\n", error.c_str());
    };
    auto apply = [&](BusChange change) {
        if (change == BusChange::Leave) {
            gadget.unbind();
            save();
        } else if (change == BusChange::Reenumerate) {
            reenumerate();
        }
    };

    for (;;) {
        pollfd fds[2] = {{sigfd, POLLIN, 0}, {gadget.ep0(), POLLIN, 0}};
        int nfds = gadget.bound() && gadget.ep0() >= 0 ? 2 : 1;
        int ready = ::poll(fds, static_cast<nfds_t>(nfds), -1);
        if (ready <= 0) continue;
        if (fds[0].revents & POLLIN) break;
        if (nfds < 2 || !(fds[1].revents & POLLIN)) continue;

        usb_functionfs_event event{};
        ssize_t n = ::read(gadget.ep0(), &event, sizeof event);
        if (n != static_cast<ssize_t>(sizeof event)) continue;  // EIDRM: a cancelled setup, nothing to do
        FfsPort port(gadget.ep0(), sigfd);
        switch (event.type) {
        case FUNCTIONFS_SETUP: {
            const usb_ctrlrequest& r = event.u.setup;
            Setup setup{r.bRequestType, r.bRequest, le16toh(r.wValue), le16toh(r.wIndex), le16toh(r.wLength)};
            port.inRequest = (r.bRequestType & 0x80) != 0;
            apply(model.setup(setup, port));
            // After the transfer has completed: a reader of the files sees every change the
            // host has seen acknowledged.
            save();
            break;
        }
        case FUNCTIONFS_DISABLE:
            // A host's bus reset (or an unplug) takes the configuration away; a repeated
            // SET_CONFIGURATION also disables and enables the function, but the controller
            // stays configured meanwhile and that is no reset.
            // The controller marks the reset just after it tells the function.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (gadget.udcState() != "configured") {
                save();
                apply(model.busReset(port));
            }
            break;
        default: break;
        }
    }

    gadget.unbind();
    save();
    gadget.destroy();
    return 0;
}
