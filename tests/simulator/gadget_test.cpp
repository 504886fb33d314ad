// The gadget front without a kernel: the FunctionFS descriptor blobs and what
// one control request does to the model, driven through a scripted ep0.
#include "gadget_descriptors.h"
#include "gadget_device.h"
#include "sim_chips.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace dfusim;
using namespace dfusim::gadget;

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// An ep0 whose host sends `outData` in OUT data stages and whose clock moves
// only when the device sleeps.
struct ScriptedPort : Ep0Port {
    std::vector<uint8_t> outData;
    std::vector<uint8_t> sent;
    int received = 0, acks = 0, halts = 0, sends = 0, abandons = 0;
    uint64_t clock = 0, slept = 0;

    int receive(uint8_t* data, int length) override {
        int n = std::min<int>(length, static_cast<int>(outData.size()));
        std::copy(outData.begin(), outData.begin() + n, data);
        received += n;
        return n;
    }
    int send(const uint8_t* data, int length) override {
        sent.assign(data, data + length);
        ++sends;
        return length;
    }
    int acknowledge() override { return ++acks, 0; }
    int halt() override { return ++halts, 0; }
    void abandon() override { ++abandons; }
    uint64_t nowMicros() override { return clock; }
    void sleepMicros(uint64_t micros) override {
        clock += micros;
        slept += micros;
    }
};

struct Rig {
    explicit Rig(const std::string& faults = "", Config config = Config()) {
        if (!faults.empty()) {
            EXPECT_TRUE(parseFaultScript(faults, config.faults));
        }
        device = std::make_unique<detail::Device>(*findChip(config.target), detail::deviceOptionsFor(config, 0));
        gadget = std::make_unique<GadgetDevice>(*device, config.faults, "");
    }
    // One request on a fresh port; returns the port to inspect.
    ScriptedPort request(uint8_t type, uint8_t req, uint16_t value, uint16_t length, std::vector<uint8_t> out = {},
                         uint16_t index = 0) {
        ScriptedPort port;
        port.clock = clock;
        port.outData = std::move(out);
        change = gadget->setup(Setup{type, req, value, index, length}, port);
        clock = port.clock;
        return port;
    }
    std::vector<uint8_t> status() { return request(0xA1, 3, 0, 6).sent; }
    ScriptedPort command(std::vector<uint8_t> block) {
        uint16_t n = static_cast<uint16_t>(block.size());
        return request(0x21, 1, 0, n, std::move(block));
    }

    std::unique_ptr<detail::Device> device;
    std::unique_ptr<GadgetDevice> gadget;
    BusChange change = BusChange::None;
    uint64_t clock = 1000000;
};

}  // namespace

TEST(GadgetDescriptors, TheModelsInterfaceForFullAndHighSpeed) {
    for (const char* target : {"at32uc3b0128", "at90usb1287", "at89c5131"}) {
        SCOPED_TRACE(target);
        Config config;
        config.target = target;
        detail::Device device(*findChip(target), detail::deviceOptionsFor(config, 0));
        std::vector<uint8_t> model = device.configDescriptor();
        std::vector<uint8_t> interfaceAndFunctional(model.begin() + 9, model.end());
        std::vector<uint8_t> interfaceOnly(model.begin() + 9, model.begin() + 18);

        std::vector<uint8_t> with = functionDescriptors(device, true);
        ASSERT_EQ(20u + 2 * interfaceAndFunctional.size(), with.size());
        EXPECT_EQ(3u, le32(with, 0));  // format 2
        EXPECT_EQ(with.size(), le32(with, 4));
        EXPECT_EQ(1u | 2u | 64u, le32(with, 8));  // full speed, high speed, every recipient
        EXPECT_EQ(2u, le32(with, 12));
        EXPECT_EQ(2u, le32(with, 16));
        EXPECT_EQ(interfaceAndFunctional, std::vector<uint8_t>(with.begin() + 20, with.begin() + 38));
        EXPECT_EQ(interfaceAndFunctional, std::vector<uint8_t>(with.begin() + 38, with.end()));

        std::vector<uint8_t> without = functionDescriptors(device, false);
        ASSERT_EQ(38u, without.size());
        EXPECT_EQ(38u, le32(without, 4));
        EXPECT_EQ(1u, le32(without, 12));
        EXPECT_EQ(1u, le32(without, 16));
        EXPECT_EQ(interfaceOnly, std::vector<uint8_t>(without.begin() + 20, without.begin() + 29));
        EXPECT_EQ(interfaceOnly, std::vector<uint8_t>(without.begin() + 29, without.end()));
    }
    std::vector<uint8_t> strings = functionStrings();
    ASSERT_EQ(16u, strings.size());
    EXPECT_EQ(2u, le32(strings, 0));
    EXPECT_EQ(16u, le32(strings, 4));
}

// How each kind of request leaves the wire and the device: a request without
// data that the model refuses is stalled; one whose data already arrived cannot
// be, and the next GETSTATUS reports the refusal instead.
TEST(GadgetRequests, StalledWhereTheWireAllowsOtherwiseReportedByGetStatus) {
    struct Case {
        const char* name;
        const char* faults;
        StartState start;
        uint8_t type, request;
        uint16_t index, length;
        int received, acks, halts, sends, abandons;
        int status, state;  // what GETSTATUS reports afterwards
    } cases[] = {
        {"OUT data the device refuses", "", StartState::DfuIdle, 0x21, 3, 0, 6, 6, 0, 0, 0, 0, 15, 10},
        {"no data, refused", "", StartState::DfuIdle, 0x21, 0, 0, 0, 0, 0, 1, 0, 0, 15, 10},
        {"IN to another interface", "", StartState::DfuIdle, 0xA1, 5, 1, 1, 0, 0, 1, 0, 0, 15, 10},
        {"no data, accepted", "", StartState::DfuError, 0x21, 4, 0, 0, 0, 1, 0, 0, 0, 0, 2},
        {"IN, answered", "", StartState::DfuIdle, 0xA1, 5, 0, 1, 0, 0, 0, 1, 0, 0, 2},
        {"injected stall before the data", "1:stall", StartState::DfuIdle, 0x21, 1, 0, 6, 0, 0, 1, 0, 0, 15, 10},
        {"injected time-out, IN", "1:error=-110", StartState::DfuIdle, 0xA1, 3, 0, 6, 0, 0, 0, 0, 1, 0, 2},
        {"injected time-out, OUT data", "1:error=-110", StartState::DfuIdle, 0x21, 1, 0, 4, 0, 0, 0, 0, 1, 0, 2},
        {"injected error: stalled, device untouched", "1:error=-5", StartState::DfuIdle, 0xA1, 3, 0, 6, 0, 0, 1, 0, 0,
         0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.startState = c.start;
        Rig rig(c.faults, config);
        ScriptedPort port = rig.request(c.type, c.request, 0, c.length, std::vector<uint8_t>(c.length, 0), c.index);
        EXPECT_EQ(c.received, port.received);
        EXPECT_EQ(c.acks, port.acks);
        EXPECT_EQ(c.halts, port.halts);
        EXPECT_EQ(c.sends, port.sends);
        EXPECT_EQ(c.abandons, port.abandons);
        std::vector<uint8_t> status = rig.status();
        ASSERT_EQ(6u, status.size());
        EXPECT_EQ(c.status, status[0]);
        EXPECT_EQ(c.state, status[4]);
    }
}

TEST(GadgetRequests, ShortFaultsReachTheModel) {
    Rig rig("1:short=2");
    EXPECT_EQ(2u, rig.request(0xA1, 3, 0, 6).sent.size());

    // A truncated command block: the device sees two bytes of the erase and
    // refuses it.
    Rig cut("1:short=2");
    ScriptedPort port = cut.command({0x04, 0x00, 0xFF});
    EXPECT_EQ(3, port.received);
    EXPECT_EQ(1, cut.status()[0]);  // errTARGET
}

// The chip's busy time passes in real time: the GETSTATUS after a command
// answers at once with bwPollTimeout, and the chip takes that long before it
// answers again; a host that does not ask waits as long on its next request.
TEST(GadgetTiming, BusyForThePollTimeout) {
    Rig rig;
    rig.command({0x04, 0x00, 0xFF});  // chip erase
    ScriptedPort first = rig.request(0xA1, 3, 0, 6);
    EXPECT_EQ(0u, first.slept);
    uint32_t pollMs = first.sent[1] | first.sent[2] << 8 | first.sent[3] << 16;
    ASSERT_GT(pollMs, 100u);
    ScriptedPort second = rig.request(0xA1, 3, 0, 6);
    EXPECT_GE(second.slept, (pollMs - 1) * 1000ull);
    EXPECT_LE(second.slept, pollMs * 1000ull);
    EXPECT_EQ(0u, rig.request(0xA1, 3, 0, 6).slept);

    Rig rushed;
    rushed.command({0x04, 0x00, 0xFF});
    ScriptedPort next = rushed.command({0x06, 0x03, 0x00, 0x00});
    EXPECT_GE(next.slept, 100000ull);
}

TEST(GadgetBus, StartLeavesOrReturnsAsTheApplicationAndResetsFollowTheModel) {
    const std::vector<uint8_t> start = {0x04, 0x03, 0x01, 0x00, 0x00};
    Rig plain;
    plain.command(start);
    EXPECT_EQ(BusChange::None, plain.change);
    ScriptedPort port = plain.request(0x21, 1, 0, 0);
    EXPECT_EQ(1,
              port.acks);  // the host's transfer completes before the chip jumps
    EXPECT_EQ(BusChange::Leave, plain.change);

    Config asApp;
    asApp.startReenumeratesAsApp = true;
    Rig app("", asApp);
    app.command(start);
    app.request(0x21, 1, 0, 0);
    EXPECT_EQ(BusChange::Reenumerate, app.change);
    EXPECT_EQ(0x2404, identityOf(*app.device).productId);

    // A reset in appDETACH brings up the bootloader: other descriptors, so it
    // enumerates anew.
    Config detach;
    detach.startState = StartState::AppDetach;
    Rig runtime("", detach);
    EXPECT_EQ(1, identityOf(*runtime.device).interfaceProtocol);
    ScriptedPort resetPort;
    EXPECT_EQ(BusChange::Reenumerate, runtime.gadget->busReset(resetPort));
    EXPECT_EQ(2, identityOf(*runtime.device).interfaceProtocol);
    EXPECT_EQ(BusChange::None, runtime.gadget->busReset(resetPort));

    Rig leaving("2:leave");
    leaving.status();
    leaving.status();
    EXPECT_EQ(BusChange::Leave, leaving.change);
}
