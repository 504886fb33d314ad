/*
 * Plays the device end of a DFU conversation: control() routes each transfer, and a download that
 * carries data goes through execute() to one handler of the Atmel command set. An error status
 * from a handler is latched by download() until getStatus() turns it into dfuERROR. Read commands
 * leave their bytes in pending_, which later uploads drain piece by piece. Select commands set
 * unit_ and page_, which region() uses to place the 16-bit addresses of later commands. A start
 * command only arms the device, and the next empty download carries it out. busReset() clears this
 * carried state and decides between application and bootloader.
 */
#include "sim_device.h"

#include <algorithm>
#include <cerrno>
#include <strings.h>

namespace dfusim {
namespace detail {

namespace {

constexpr uint8_t DFU_DETACH = 0;
constexpr uint8_t DFU_DNLOAD = 1;
constexpr uint8_t DFU_UPLOAD = 2;
constexpr uint8_t DFU_GETSTATUS = 3;
constexpr uint8_t DFU_CLRSTATUS = 4;
constexpr uint8_t DFU_GETSTATE = 5;
constexpr uint8_t DFU_ABORT = 6;

constexpr uint8_t REQ_OUT_CLASS_IFACE = 0x21;
constexpr uint8_t REQ_IN_CLASS_IFACE = 0xA1;

constexpr uint8_t ATMEL_MANUFACTURER = 0x58;
constexpr uint16_t ATMEL_VENDOR = 0x03EB;

// Command result: stall the download and report errWRITE.
constexpr int kStallWrite = -2;

void appendLe16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x & 0xFF));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

}  // namespace

Device::Device(const Chip& chip, const DeviceOptions& options)
    : chip_(&chip),
      writeProtected_(options.writeProtected),
      readProtected_(options.readProtected),
      startReenumeratesAsApp_(options.startReenumeratesAsApp),
      appProductId_(options.appProductId) {
    flash.assign(chip.flashSize, 0xFF);
    // The bootloader's own code: never blank, never touched by an application erase.
    for (uint32_t a = bootLow(); a < bootHigh(); ++a) {
        // The modulus keeps 0xFF out, so a blank check that reaches this area fails. Address 5
        // gives (185 + 90) % 255 = 20.
        uint8_t b = static_cast<uint8_t>((a * 37u + 0x5Au) % 0xFFu);  // 0x00..0xFE
        flash[a] = b;
    }
    eeprom.assign(chip.eepromSize, 0xFF);
    // Each chip gets one of two layouts: config stays empty on AVR32, which makes writeConfig()
    // answer errTARGET there, and user and fuses stay empty on the others.
    if (avr32()) {
        user.assign(chip.pageSize, 0xFF);
        // One byte per fuse bit: locks open, EPFL set, BOOTPROT 3, brown-out on, ISP_IO_COND_EN set.
        fuses.assign(32, 1);
        fuses[19] = 0;
        fuses[31] = 0;
    } else {
        config = {0x00, 0xF0, 0xFF, 0xFF, 0x7B};
    }
    bootIds_ = {0x10, 0x00, 0x00};
    chipIds_ = {ATMEL_MANUFACTURER, chip.ids[0], chip.ids[1], chip.ids[2]};

    switch (options.startState) {
    case StartState::DfuIdle: state_ = dfuIDLE; break;
    case StartState::DfuIdleWithError:
        state_ = dfuIDLE;
        status_ = errUNKNOWN;
        break;
    case StartState::DfuIdleStuckError:
        state_ = dfuIDLE;
        status_ = errUNKNOWN;
        // CLRSTATUS, ABORT and a bus reset still restore the state of such a device but leave its
        // error status in place.
        stuckStatus_ = true;
        break;
    case StartState::AppIdle:
        appMode_ = true;
        appIsBootloaderRuntime_ = true;
        state_ = appIDLE;
        break;
    case StartState::AppDetachAlways: detachEveryReset_ = true; [[fallthrough]];
    case StartState::AppDetach:
        appMode_ = true;
        appIsBootloaderRuntime_ = true;
        state_ = appDETACH;
        // detachAt_ is still 0, so this huge timeout makes the first bus reset count as in time
        // however late it comes.
        detachTimeoutMicros_ = UINT64_MAX / 2;
        break;
    case StartState::DfuError:
        state_ = dfuERROR;
        status_ = errUNKNOWN;
        break;
    case StartState::DfuDnloadIdle: state_ = dfuDNLOAD_IDLE; break;
    }
}

uint32_t Device::bootLow() const {
    return chip_->bootAtTop ? chip_->flashSize - chip_->bootSize : 0;
}

uint32_t Device::bootHigh() const {
    return chip_->bootAtTop ? chip_->flashSize : chip_->bootSize;
}

DeviceOptions deviceOptionsFor(const Config& config, int index) {
    DeviceOptions options;
    options.startState = index >= 0 && static_cast<size_t>(index) < config.deviceStartStates.size()
                             ? config.deviceStartStates[static_cast<size_t>(index)]
                             : config.startState;
    options.writeProtected = config.writeProtected;
    options.readProtected = config.readProtected;
    options.startReenumeratesAsApp = config.startReenumeratesAsApp;
    options.appProductId = config.appProductId;
    return options;
}

// ---- descriptors ------------------------------------------------------------------------

uint8_t Device::interfaceClass() const {
    if (appMode_) return 0xFE;
    return chip_->family == ChipFamily::Avr ? 0x00 : 0xFE;
}
uint8_t Device::interfaceSubClass() const {
    return interfaceClass() == 0xFE ? 0x01 : 0x00;
}
uint8_t Device::interfaceProtocol() const {
    if (interfaceClass() != 0xFE) return 0x00;
    return appMode_ ? 0x01 : 0x02;  // DFU runtime / DFU mode
}

std::vector<uint8_t> Device::deviceDescriptor() const {
    std::vector<uint8_t> d = {18, 0x01};
    appendLe16(d, 0x0200);
    d.push_back(0x00);  // class per interface
    d.push_back(0x00);
    d.push_back(0x00);
    d.push_back(64);  // bMaxPacketSize0
    appendLe16(d, ATMEL_VENDOR);
    // The application's own id shows only after a start command; a device that began in
    // application mode keeps the bootloader's id.
    appendLe16(d, productId());
    appendLe16(d, appMode_ ? 0x0100 : 0x0000);
    d.push_back(1);  // iManufacturer
    d.push_back(2);  // iProduct
    d.push_back(3);  // iSerialNumber
    d.push_back(1);  // bNumConfigurations
    return d;
}

std::vector<uint8_t> Device::configDescriptor() const {
    std::vector<uint8_t> d = {9, 0x02};
    // The total must equal the bytes of the three descriptors built here; a host uses it to read
    // them all, so adding one means changing this sum.
    appendLe16(d, 9 + 9 + 9);
    d.push_back(1);     // bNumInterfaces
    d.push_back(1);     // bConfigurationValue
    d.push_back(0);     // iConfiguration
    d.push_back(0x80);  // bus powered
    d.push_back(50);    // 100 mA
    // interface 0, alternate 0, no endpoints besides the control pipe
    const uint8_t iface[] = {9, 0x04, 0, 0, 0, interfaceClass(), interfaceSubClass(), interfaceProtocol(), 0};
    d.insert(d.end(), iface, iface + sizeof iface);
    // DFU functional descriptor, laid out as DFU 1.1 has it (9 bytes, type 0x21). Atmel's
    // bootloader documents we write from describe the commands, not this descriptor, so each
    // value is what the device model does:
    d.push_back(9);
    d.push_back(0x21);
    // bitCanDnload, bitCanUpload, bitManifestationTolerant (an empty download leaves the
    // bootloader in dfuIDLE, on the bus); no bitWillDetach: it leaves only on a start command.
    d.push_back(0x07);
    // wDetachTimeOut: the 1 s brakka's detach asks for; only the runtime interface uses it.
    appendLe16(d, 1000);
    // wTransferSize: 2 KB, room for brakka's 1 KB of data per message with its prefix and
    // suffix; the model itself takes any download the host's stack lets through.
    appendLe16(d, 2048);
    // bcdDFUVersion 1.1, the revision that gives the descriptor this length.
    appendLe16(d, 0x0110);
    return d;
}

std::string Device::stringText(uint8_t index) const {
    switch (index) {
    case 1: return "ATMEL";
    case 2: return appMode_ ? "Vornic Tuner" : "DFU " + std::string(chip_->name);
    case 3: return "1.0.0";
    default: return std::string();
    }
}

std::vector<uint8_t> Device::stringDescriptor(uint8_t index) const {
    if (index == 0) return {4, 0x03, 0x09, 0x04};  // English (US)
    std::string text = stringText(index);
    if (text.empty()) return {};
    // Two header bytes plus two per character: ATMEL gives 12. The length is one byte, so a text
    // may have at most 126 characters.
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), 0x03};
    for (char c : text) appendLe16(d, static_cast<uint8_t>(c));
    return d;
}

// ---- DFU requests -----------------------------------------------------------------------

void Device::fail(uint8_t status) {
    // Entering dfuERROR drops unread data and an armed start, so neither survives into the
    // commands sent after recovery. The status arrives by value, so clearing latched_ does not
    // disturb a call such as fail(latched_).
    state_ = dfuERROR;
    status_ = status;
    latched_ = OK;
    pending_.clear();
    pendingPos_ = 0;
    armedStart_ = 0;
}

void Device::stalled() {
    // A failure latched earlier wins over errSTALLEDPKT, so the host learns the first cause. In
    // application mode, or when already in dfuERROR, a stall changes nothing.
    if (dfuMode() && state_ != dfuERROR) fail(latched_ != OK ? latched_ : static_cast<uint8_t>(errSTALLEDPKT));
}

int Device::stall() {
    stalled();
    return -EPIPE;
}

int Device::control(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data,
                    int length, uint64_t nowMicros, TransferEffects& effects) {
    if ((bmRequestType & 0x60) == 0x00) return standardRequest(bmRequestType, bRequest, wValue, data, length);
    // Dropping the direction bit admits both class requests to an interface, 0x21 and 0xA1, and
    // interface 0 is the only one. Everything else stalls and puts a bootloader into dfuERROR.
    if ((bmRequestType & 0x7F) != 0x21 || wIndex != 0) return stall();

    const bool in = (bmRequestType & 0x80) != 0;
    switch (bRequest) {
    case DFU_DETACH:
        if (in || length != 0 || state_ != appIDLE) return stall();
        state_ = appDETACH;
        // DETACH only starts the clock; busReset() makes the switch if it comes in time. The
        // timeout arrives in milliseconds, so 1000 becomes 1,000,000 microseconds.
        detachAt_ = nowMicros;
        detachTimeoutMicros_ = static_cast<uint64_t>(wValue) * 1000;
        return 0;
    case DFU_DNLOAD:
        if (bmRequestType != REQ_OUT_CLASS_IFACE) return stall();
        return download(data, length, effects);
    case DFU_UPLOAD:
        if (bmRequestType != REQ_IN_CLASS_IFACE) return stall();
        return upload(data, length);
    case DFU_GETSTATUS:
        if (!in) return stall();
        return getStatus(data, length);
    case DFU_CLRSTATUS:
        if (in || length != 0) return stall();
        if (state_ != dfuERROR && state_ != dfuIDLE) return stall();
        state_ = dfuIDLE;
        if (!stuckStatus_) status_ = OK;
        latched_ = OK;
        pending_.clear();
        armedStart_ = 0;
        return 0;
    case DFU_GETSTATE:
        if (!in) return stall();
        if (length < 1) return 0;
        data[0] = state_;
        return 1;
    case DFU_ABORT:
        if (in || length != 0) return stall();
        // ABORT does not leave dfuERROR; that takes CLRSTATUS or a bus reset. In the states listed
        // it also forgets a latched failure, unread data and an armed start, but keeps the
        // selected unit and page.
        switch (state_) {
        case dfuIDLE:
        case dfuDNLOAD_SYNC:
        case dfuDNLOAD_IDLE:
        case dfuMANIFEST_SYNC:
        case dfuUPLOAD_IDLE:
            state_ = dfuIDLE;
            if (!stuckStatus_) status_ = OK;
            latched_ = OK;
            pending_.clear();
            armedStart_ = 0;
            return 0;
        default: return stall();
        }
    default: return stall();
    }
}

int Device::standardRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint8_t* data, int length) {
    if (bmRequestType == 0x80 && bRequest == 0x06) {  // GET_DESCRIPTOR
        std::vector<uint8_t> d;
        uint8_t type = static_cast<uint8_t>(wValue >> 8);
        uint8_t index = static_cast<uint8_t>(wValue & 0xFF);
        if (type == 0x01 && index == 0)
            d = deviceDescriptor();
        else if (type == 0x02 && index == 0)
            d = configDescriptor();
        else if (type == 0x03)
            d = stringDescriptor(index);
        if (d.empty()) return -EPIPE;
        int n = std::min<int>(length, static_cast<int>(d.size()));
        std::copy(d.begin(), d.begin() + n, data);
        return n;
    }
    if (bmRequestType == 0x80 && bRequest == 0x00) {  // GET_STATUS
        int n = std::min(length, 2);
        for (int i = 0; i < n; ++i) data[i] = 0;
        return n;
    }
    if (bmRequestType == 0x80 && bRequest == 0x08) {  // GET_CONFIGURATION
        if (length < 1) return 0;
        data[0] = 1;
        return 1;
    }
    return -EPIPE;  // a stalled standard request leaves the DFU state alone
}

int Device::getStatus(uint8_t* data, int length) {
    // A forced status is used once. In application mode it changes only the status, since dfuERROR
    // belongs to the bootloader.
    if (hasForcedStatus_) {
        hasForcedStatus_ = false;
        if (dfuMode())
            fail(forcedStatus_);
        else
            status_ = forcedStatus_;
    }
    // Reading the status is what moves the device on after a download. This comes before the reply
    // is built, so the host sees the new state and any latched failure in the same answer.
    if (state_ == dfuDNLOAD_SYNC) {
        if (latched_ != OK)
            fail(latched_);
        else
            state_ = dfuDNLOAD_IDLE;
    } else if (state_ == dfuMANIFEST_SYNC)
        state_ = dfuIDLE;  // manifestation tolerant
    // The poll timeout takes three bytes, low byte first: 300 ms goes out as 2C 01 00.
    uint8_t reply[6] = {status_,
                        static_cast<uint8_t>(pollTimeoutMs_ & 0xFF),
                        static_cast<uint8_t>((pollTimeoutMs_ >> 8) & 0xFF),
                        static_cast<uint8_t>((pollTimeoutMs_ >> 16) & 0xFF),
                        state_,
                        0};
    int n = std::min(length, 6);
    std::copy(reply, reply + n, data);
    return n;
}

int Device::upload(uint8_t* data, int length) {
    if (!dfuMode()) return stall();
    switch (state_) {
    case dfuIDLE:
    case dfuDNLOAD_SYNC:
    case dfuDNLOAD_IDLE:
    case dfuUPLOAD_IDLE: break;
    default: return stall();
    }
    // Having nothing to send is a stall, not an empty frame, so an upload without a read command
    // before it ends in dfuERROR.
    if (pendingPos_ >= pending_.size() || length <= 0) return stall();
    size_t n = std::min(static_cast<size_t>(length), pending_.size() - pendingPos_);
    std::copy(pending_.begin() + static_cast<long>(pendingPos_), pending_.begin() + static_cast<long>(pendingPos_ + n),
              data);
    // With 2500 bytes pending and 1024 asked each time, the frames are 1024, 1024 and 452 bytes,
    // and the last returns to dfuIDLE. An exact multiple such as 2048 has no short frame and ends
    // in dfuUPLOAD_IDLE.
    pendingPos_ += n;
    // A short frame ends the upload.
    state_ = static_cast<int>(n) < length ? dfuIDLE : dfuUPLOAD_IDLE;
    if (pendingPos_ >= pending_.size()) {
        pending_.clear();
        pendingPos_ = 0;
    }
    return static_cast<int>(n);
}

int Device::download(const uint8_t* data, int length, TransferEffects& effects) {
    if (!dfuMode()) return stall();
    switch (state_) {
    case dfuIDLE:
    case dfuDNLOAD_SYNC:
    case dfuDNLOAD_IDLE:
    case dfuUPLOAD_IDLE: break;
    default: return stall();
    }
    // An empty download launches the application once a start command has armed it. Otherwise it
    // closes a download sequence, and the next GETSTATUS returns to dfuIDLE; with no sequence open
    // it stalls.
    if (length == 0) {
        if (armedStart_ != 0) {
            // Reset into the application: the device drops off the bus.
            armedStart_ = 0;
            pending_.clear();
            effects.leftBus = true;
            if (startReenumeratesAsApp_) {
                appMode_ = true;
                appIsBootloaderRuntime_ = false;
                state_ = appIDLE;
                status_ = OK;
            }
            return 0;
        }
        if (state_ == dfuDNLOAD_SYNC || state_ == dfuDNLOAD_IDLE) {
            state_ = dfuMANIFEST_SYNC;
            return 0;
        }
        return stall();
    }
    // Each new command discards what is left of an earlier read, so a host has to upload it all
    // first.
    pending_.clear();
    pendingPos_ = 0;
    pollTimeoutMs_ = 0;
    int result = execute(data, length, effects);
    // Rounded up so that a host waiting this long does not poll early: 4500 microseconds give 5
    // ms.
    pollTimeoutMs_ = static_cast<uint32_t>((effects.busyMicros + 999) / 1000);
    if (result == kStallWrite) {
        // Protected memory refuses the data stage itself.
        fail(errWRITE);
        return -EPIPE;
    }
    if (result < 0) return stall();
    // The outcome shows at the next GETSTATUS; the first failure sticks until then, so a
    // command sequence sent without status reads (a blank check over several pages) still
    // reports it.
    if (result != OK && latched_ == OK) latched_ = static_cast<uint8_t>(result);
    state_ = dfuDNLOAD_SYNC;
    // The transfer counts as complete even when the command returned an error status; the host
    // learns of it from GETSTATUS.
    return length;
}

void Device::busReset(uint64_t nowMicros) {
    pending_.clear();
    pendingPos_ = 0;
    armedStart_ = 0;
    // Unit and page fall back to 0, so a host has to select again after each reset.
    unit_ = 0;
    page_ = 0;
    latched_ = OK;
    hasForcedStatus_ = false;
    if (detachEveryReset_) return;  // enumerates in appDETACH again, still asking for a reset
    if (appMode_) {
        // After a DETACH with wValue 1000, a reset 0.8 s later enters the bootloader and one 1.2 s
        // later falls back to appIDLE. The subtraction is unsigned, so the caller's clock must not
        // run backwards.
        bool detached = state_ == appDETACH && nowMicros - detachAt_ <= detachTimeoutMicros_;
        if (!detached) {
            state_ = appIDLE;
            return;
        }
        appMode_ = false;
        appIsBootloaderRuntime_ = false;
    }
    state_ = dfuIDLE;
    if (!stuckStatus_) status_ = OK;
}

// ---- Atmel command set ------------------------------------------------------------------

bool Device::region(bool eepromSelected, Region& out) {
    if (eepromSelected) {
        out = {&eeprom, 0, Region::Eeprom};
        return true;
    }
    if (!avr32()) {
        // Commands carry 16-bit addresses and page_ supplies the bits above: with page 1, address
        // 0x2000 means 0x12000. Nothing here compares the base with the flash size; the callers
        // test the end of the range.
        out = {&flash, static_cast<uint32_t>(page_) << 16, Region::Flash};
        return true;
    }
    switch (unit_) {
    case 0: out = {&flash, static_cast<uint32_t>(page_) << 16, Region::Flash}; return true;
    case 3: out = {&fuses, 0, Region::Fuses}; return true;
    case 4: out = {&bootIds_, 0, Region::Ids}; return true;
    case 5: out = {&chipIds_, 0, Region::Ids}; return true;
    case 6: out = {&user, 0, Region::User}; return true;
    default: return false;
    }
}

// Bytes after a command are ignored, as the bootloader does: hosts pad command blocks to a
// fixed length. Blocks shorter than their command answer errTARGET.
int Device::execute(const uint8_t* d, int n, TransferEffects& effects) {
    switch (d[0]) {
    case 0x01: return program(d, n, effects);
    case 0x03: return readOrCheck(d, n);
    case 0x04:
        if (n < 3) return errTARGET;
        if (d[1] == 0x00) return erase(d[2], effects);
        if (d[1] == 0x01 && n >= 4) {
            // The codes have a gap while config does not: 0x05 and 0x06 become indexes 2 and 3.
            // readConfig() uses the same mapping, so the two must change together.
            switch (d[2]) {
            case 0x00: return writeConfig(0, d[3], effects);
            case 0x01: return writeConfig(1, d[3], effects);
            case 0x05: return writeConfig(2, d[3], effects);
            case 0x06: return writeConfig(3, d[3], effects);
            default: return errTARGET;
            }
        }
        if (d[1] == 0x02 && d[2] == 0x00 && n >= 4) return writeConfig(4, d[3], effects);
        if (d[1] == 0x03 && d[2] == 0x00) {
            // Starting is only armed, so the host can still read this command's status before the
            // device leaves the bus.
            armedStart_ = 1;
            return OK;
        }
        if (d[1] == 0x03 && d[2] == 0x01 && n >= 5) {
            armedStart_ = 2;
            return OK;
        }
        return errTARGET;
    case 0x05:
        // config is empty on AVR32, so this test keeps readConfig() from indexing it. The ids of
        // those chips are read through units 4 and 5.
        if (avr32()) return -1;
        if (n < 3) return errTARGET;
        return readConfig(d[1], d[2]);
    case 0x06: return selectCommand(d, n);
    default: return -1;
    }
}

int Device::selectCommand(const uint8_t* d, int n) {
    // AVR bootloaders also take the page as `06 00 PP`: FLIP-1 hosts send that form before every
    // page they write (see README.md).
    if (chip_->family == ChipFamily::Avr && n >= 3 && d[1] == 0x00) {
        page_ = d[2];
        return OK;
    }
    if (n < 4 || d[1] != 0x03) return -1;
    if (avr32()) {
        if (d[2] == 0x00 && n >= 4) {
            switch (d[3]) {
            case 0:
            case 3:
            case 4:
            case 5:
            // Only units that region() can resolve are stored; a refused number leaves the earlier
            // selection in place.
            case 6: unit_ = d[3]; return OK;
            default: return errTARGET;
            }
        }
        if (d[2] == 0x01 && n >= 5) {
            page_ = static_cast<uint16_t>((d[3] << 8) | d[4]);
            return OK;
        }
        return errTARGET;
    }
    if (chip_->family == ChipFamily::Avr && d[2] == 0x00 && n >= 4) {
        page_ = d[3];
        return OK;
    }
    // A chip that is neither AVR32 nor AVR stalls here, so its page_ stays 0 and commands reach
    // the first 64 KB only.
    return -1;
}

int Device::readConfig(uint8_t d0, uint8_t d1) {
    int value = -1;
    if (d0 == 0x00 && d1 <= 2)
        value = bootIds_[d1];
    else if (d0 == 0x01 && d1 == 0x30)
        value = chipIds_[0];
    else if (d0 == 0x01 && d1 == 0x31)
        value = chipIds_[1];
    else if (d0 == 0x01 && d1 == 0x60)
        value = chipIds_[2];
    else if (d0 == 0x01 && d1 == 0x61)
        value = chipIds_[3];
    else if (d0 == 0x01 && d1 == 0x00)
        value = config[0];
    else if (d0 == 0x01 && d1 == 0x01)
        value = config[1];
    else if (d0 == 0x01 && d1 == 0x05)
        value = config[2];
    else if (d0 == 0x01 && d1 == 0x06)
        value = config[3];
    else if (d0 == 0x02 && d1 == 0x00)
        value = config[4];
    if (value < 0) return errTARGET;
    pending_.assign(1, static_cast<uint8_t>(value));
    return OK;
}

int Device::writeConfig(int which, uint8_t value, TransferEffects& effects) {
    // The refusal goes through the status, whereas program() on a protected device stalls the
    // transfer itself.
    if (writeProtected_) return errWRITE;
    if (config.empty()) return errTARGET;
    config[static_cast<size_t>(which)] = value;
    effects.busyMicros += Timing::configByte;
    changed(config, static_cast<size_t>(which), static_cast<size_t>(which) + 1);
    return OK;
}

int Device::readOrCheck(const uint8_t* d, int n) {
    if (n < 6) return errTARGET;
    uint8_t kind = d[1];
    if (kind > 2) return errTARGET;
    uint32_t start = static_cast<uint32_t>((d[2] << 8) | d[3]);
    uint32_t end = static_cast<uint32_t>((d[4] << 8) | d[5]);
    if (end < start) return errADDRESS;
    Region r;
    if (!region(kind == 2, r)) return errTARGET;
    uint64_t first = static_cast<uint64_t>(r.base) + start;
    uint64_t last = static_cast<uint64_t>(r.base) + end;
    // Both ends belong to the range and share one base, so a range never crosses a 64 KB page and
    // testing the last byte is enough.
    if (last >= r.memory->size()) return errADDRESS;
    const uint8_t* mem = r.memory->data();
    if (kind == 1) {  // blank check
        for (uint64_t a = first; a <= last; ++a) {
            if (mem[a] != 0xFF) return errCHECK_ERASED;
        }
        return OK;
    }
    // Placed after the blank check, so a read-protected chip can still be checked for blankness.
    if (readProtected_ && r.kind != Region::Ids && r.kind != Region::Fuses) return errFILE;
    pending_.assign(mem + first, mem + last + 1);
    return OK;
}

int Device::erase(uint8_t mode, TransferEffects& effects) {
    // The application area is what lies beside the bootloader, and each erase is clamped to it.
    uint32_t appLow = chip_->bootAtTop ? 0 : bootHigh();
    uint32_t appHigh = chip_->bootAtTop ? bootLow() : chip_->flashSize;
    uint32_t from = appLow, to = appHigh;
    switch (mode) {
    case 0xFF: break;
    case 0x00:
    case 0x20:
    case 0x40:
    case 0x80: {
        uint32_t block = static_cast<uint32_t>(mode >> 5);
        from = std::max(appLow, block * 8192u);
        to = std::min(appHigh, block * 8192u + 8192u);
        // A block beyond the application area becomes an empty range, which succeeds and takes no
        // time. With an area of 0 to 12288, mode 0x40 gives 16384 to 12288, and std::fill must not
        // get a reversed range.
        if (from > to) from = to;
        break;
    }
    default: return errTARGET;
    }
    std::fill(flash.begin() + from, flash.begin() + to, 0xFF);
    uint32_t page = chip_->pageSize;
    uint64_t pages = (to - from + page - 1) / page;
    effects.busyMicros += pages * (avr32() ? Timing::pageEraseAvr32 : Timing::pageEraseSmall);
    changed(flash, from, to);
    return OK;
}

int Device::program(const uint8_t* d, int n, TransferEffects& effects) {
    // The bootloader takes the range from the header and the data from where the range puts
    // it; the DFU suffix after the data carries nothing it uses, so it is neither required nor
    // checked (see README.md). Too little data for the range answers errTARGET.
    const int header = avr32() ? 64 : 32;
    if (n < 6) return errTARGET;
    if (d[1] > 1) return errTARGET;
    uint32_t start = static_cast<uint32_t>((d[2] << 8) | d[3]);
    uint32_t end = static_cast<uint32_t>((d[4] << 8) | d[5]);
    if (end < start) return errTARGET;
    uint32_t length = end - start + 1;
    // AVR32 data sits at the same offset in a 64-byte packet as in memory: start 0x0105 needs 5
    // bytes of padding. With end 0x0204 the block must hold at least 64 + 5 + 256 = 325 bytes.
    uint32_t padding = avr32() ? start % 64 : 0;
    if (static_cast<uint64_t>(n) < header + padding + length) return errTARGET;
    if (writeProtected_) return kStallWrite;

    Region r;
    if (!region(d[1] == 1, r)) return errTARGET;
    if (r.kind == Region::Ids) return kStallWrite;
    uint64_t first = static_cast<uint64_t>(r.base) + start;
    uint64_t last = static_cast<uint64_t>(r.base) + end;
    if (last >= r.memory->size()) return errADDRESS;
    // One overlapping byte refuses the whole block before anything is written: with a bootloader
    // at 0x7000 to 0x7FFF, 0x6F80 to 0x7000 fails and 0x6F80 to 0x6FFF passes.
    if (r.kind == Region::Flash && first < bootHigh() && last >= bootLow()) return errADDRESS;

    const uint8_t* data = d + header + padding;
    uint8_t* mem = r.memory->data();
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t b = data[i];
        if (i == 0 && effects.corruptFirstByte) b ^= 0x01;
        switch (r.kind) {
        // Writing 0xF0 over 0x0F leaves 0x00, so a host must erase before it programs.
        case Region::Flash: mem[first + i] &= b; break;        // flash cells only lose bits
        case Region::Fuses: mem[first + i] = b & 0x01; break;  // one fuse bit per byte
        default: mem[first + i] = b; break;
        }
    }
    uint64_t page = chip_->pageSize;
    switch (r.kind) {
    case Region::Flash:
        // Time goes by pages touched, not bytes: with 512-byte pages, bytes 500 to 600 touch two
        // pages.
        effects.busyMicros +=
            (last / page - first / page + 1) * (avr32() ? Timing::pageWriteAvr32 : Timing::pageWriteSmall);
        break;
    case Region::User: effects.busyMicros += Timing::pageEraseAvr32 + Timing::pageWriteAvr32; break;
    case Region::Eeprom: effects.busyMicros += length * Timing::eepromByte; break;
    case Region::Fuses: effects.busyMicros += length * Timing::fuseByte; break;
    default: break;
    }
    changed(*r.memory, first, last + 1);
    return OK;
}

}  // namespace detail
}  // namespace dfusim
