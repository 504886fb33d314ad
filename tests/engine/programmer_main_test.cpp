#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atmel/atmel.h"
#include "commands/commands.h"
#include "device_support.h"
#include "engine_run.h"

namespace {

class ProgrammerMain : public SimulatedPedal {
protected:
    int run(const std::vector<std::string>& argv, std::string* err = nullptr)
    {
        ::testing::internal::CaptureStderr();
        const int code = callEngine(argv);
        const std::string text = ::testing::internal::GetCapturedStderr();
        if (nullptr != err)
            *err = text;
        return code;
    }

    static std::vector<const dfusim::LogEntry*> downloads()
    {
        std::vector<const dfusim::LogEntry*> out;
        for (const dfusim::LogEntry& e : dfusim::transferLog())
            if (DFU_DNLOAD == e.bRequest)
                out.push_back(&e);
        return out;
    }
};

TEST_F(ProgrammerMain, VersionOpensNothing)
{
    configure(dfusim::Config());
    std::string err;
    EXPECT_EQ(0, run({ "brakka", "at32uc3b0128", "version" }, &err));
    EXPECT_EQ("Hello World!\n", err);
    EXPECT_TRUE(dfusim::transferLog().empty());
}

TEST_F(ProgrammerMain, ExitCodes)
{
    const struct {
        const char* name;
        std::vector<std::string> argv;
        int devices;
        int code;
    } cases[] = {
        { "too few", { "brakka" }, 1, 1 },
        { "unknown target", { "brakka", "atmega0", "erase" }, 1, 1 },
        { "unknown command", { "brakka", "at32uc3b0128", "wipe" }, 1, 1 },
        { "bad option", { "brakka", "at32uc3b0128", "erase", "--debug" }, 1, 1 },
        { "stray argument", { "brakka", "at32uc3b0128", "start", "now" }, 1, 1 },
        { "no name for get", { "brakka", "at32uc3b0128", "get" }, 1, 1 },
        { "flash without file", { "brakka", "at32uc3b0128", "flash" }, 1, 1 },
        { "no pedal", { "brakka", "at32uc3b0128", "erase" }, 0, 2 },
        { "pedal of another kind", { "brakka", "at90usb82", "erase" }, 1, 2 },
    };
    for (const auto& c : cases) {
        dfusim::Config config;
        config.devices = c.devices;
        configure(config);
        std::string err;
        EXPECT_EQ(c.code, run(c.argv, &err)) << c.name;
        EXPECT_EQ(0u, err.find("Hello World!\n")) << c.name;
        EXPECT_EQ(1 == c.code, contains(err, "Usage: Brakka target command")) << c.name;
        EXPECT_TRUE(dfusim::transferLog().empty()) << c.name;
    }
}

TEST_F(ProgrammerMain, DispatchReachesTheBootloaderCommand)
{
    // The first command block each of these sends, as the bootloader defines it.
    const struct {
        const char* command;
        std::vector<uint8_t> block;
    } cases[] = {
        { "erase", { 0x04, 0x00, 0xFF } },
        { "reset", { 0x04, 0x03, 0x00 } },
        { "start", { 0x04, 0x03, 0x01, 0x00, 0x00 } },
    };
    for (const auto& c : cases) {
        configure(dfusim::Config());
        run({ "brakka", "at32uc3b0128", c.command });
        const std::vector<const dfusim::LogEntry*> sent = downloads();
        ASSERT_FALSE(sent.empty()) << c.command;
        EXPECT_EQ(c.block, sent.front()->data) << c.command;
    }
}

TEST_F(ProgrammerMain, UnknownCommandCodeIsNotSupported)
{
    configure(dfusim::Config());
    openDirectly();
    programmer_arguments args;
    memset(&args, 0, sizeof(args));
    args.device_type = DEVICE_AVR;
    for (int code : { 0, 13, 15, -1 }) {
        args.command = static_cast<command_code>(code);
        device.type = DEVICE_AVR32;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(-1, execute_command(&device, &args)) << code;
        EXPECT_EQ("Not supported at this time.\n", ::testing::internal::GetCapturedStderr()) << code;
        EXPECT_EQ(DEVICE_AVR, device.type) << code;
    }
    EXPECT_TRUE(dfusim::transferLog().empty());
}

TEST_F(ProgrammerMain, StartingTheApplicationIsNotAFailure)
{
    // A started or reset bootloader leaves the bus, and the handle dies with it.
    for (const char* command : { "start", "reset" }) {
        configure(dfusim::Config());
        std::string err;
        EXPECT_EQ(0, run({ "brakka", "at32uc3b0128", command }, &err)) << command << "\n" << err;
        // The block only arms the bootloader; the empty download that follows makes it go.
        const std::vector<const dfusim::LogEntry*> sent = downloads();
        ASSERT_EQ(2u, sent.size()) << command;
        EXPECT_EQ(0, sent.back()->wLength) << command;
        EXPECT_FALSE(dfusim::onBus()) << command;
    }
}

TEST_F(ProgrammerMain, DeviceGoneWhenLettingGo)
{
    // The pedal drops off the bus at the last download of the command, so that releasing
    // the interface fails with -ENODEV. For start and reset that is how a real bootloader
    // behaves; for anything else it is a failure of its own, told beside the command's.
    // Either way the command's own result stands.
    const struct {
        const char* command;
        int code;
    } cases[] = {
        { "start", -2 },  // the closing empty download failed
        { "reset", -2 },
        { "erase", -2 },  // its status never came
    };
    for (const auto& c : cases) {
        configure(dfusim::Config());
        run({ "brakka", "at32uc3b0128", c.command });
        const std::vector<const dfusim::LogEntry*> sent = downloads();
        ASSERT_FALSE(sent.empty()) << c.command;
        const uint32_t last = ("erase" == std::string(c.command)) ? sent.front()->sequence : sent.back()->sequence;

        dfusim::Config config;
        config.faults = { { last, dfusim::FaultKind::LeaveBus, 0 } };
        configure(config);
        std::string err;
        EXPECT_EQ(c.code, run({ "brakka", "at32uc3b0128", c.command }, &err)) << c.command << "\n" << err;
        EXPECT_FALSE(dfusim::onBus()) << c.command;
        EXPECT_EQ("erase" == std::string(c.command),
                  std::string::npos != err.find("\nThe device could not be released at the end"))
            << c.command << "\n" << err;
    }
}

TEST_F(ProgrammerMain, BlockCounterContinuesAcrossRuns)
{
    configure(dfusim::Config());
    dfu_block_counter = 40000;
    run({ "brakka", "at32uc3b0128", "erase" });
    run({ "brakka", "at32uc3b0128", "erase" });

    std::vector<uint16_t> values;
    for (const dfusim::LogEntry& e : dfusim::transferLog())
        if (DFU_DNLOAD == e.bRequest || DFU_UPLOAD == e.bRequest)
            values.push_back(e.wValue);
    ASSERT_GE(values.size(), 2u);
    for (size_t i = 0; i < values.size(); i++)
        EXPECT_EQ(static_cast<uint16_t>(40000 + i), values[i]) << i;
    EXPECT_EQ(static_cast<uint16_t>(40000 + values.size()), dfu_block_counter);
}

TEST_F(ProgrammerMain, DebugLevelKeepsForLaterRuns)
{
    configure(dfusim::Config());
    std::string err;
    EXPECT_EQ(0, run({ "brakka", "at32uc3b0128", "version", "--debug=101" }, &err));
    EXPECT_EQ(101, debug_level);
    EXPECT_EQ(2, [&] {
        dfusim::Config none;
        none.devices = 0;
        configure(none);
        return run({ "brakka", "at32uc3b0128", "erase" }, &err);
    }());
    // The dump shows the level set by the first run.
    EXPECT_TRUE(contains(err, "      debug: 101\n")) << err;
}

// The updater runs the engine several times in its own process: what one run chose, was told
// or was refused must not reach the next one, while the block counter goes on.
TEST_F(ProgrammerMain, ARunLeavesNothingToTheNextButTheBlockCounter)
{
    // Where a clean erase sends its erase block: the status polls follow it.
    configure(dfusim::Config());
    run({ "brakka", "at32uc3b0128", "erase" });
    uint32_t erase = 0;
    for (const dfusim::LogEntry& e : dfusim::transferLog())
        if (DFU_DNLOAD == e.bRequest && e.data.size() >= 3 && 0x04 == e.data[0] && 0x00 == e.data[1] &&
            0xFF == e.data[2])
            erase = e.sequence;
    ASSERT_NE(0u, erase);

    // First runs: a status that could not be read, then a chosen device the user may not use.
    dfusim::Config lost;
    for (uint32_t i = 1; i <= 10; i++)
        lost.faults.push_back({ erase + i, dfusim::FaultKind::Error, -110 });
    configure(lost);
    std::string err;
    EXPECT_EQ(DFU_STATUS_ERROR_UNKNOWN, run({ "brakka", "at32uc3b0128", "erase" }, &err)) << err;
    EXPECT_NE(0, atmel_status_transfer_error());

    dfusim::Config denied;
    denied.devices = 2;
    denied.faults = { { 0, dfusim::FaultKind::DenyAccess, 0 } };
    configure(denied);
    EXPECT_EQ(2, run({ "brakka", "at32uc3b0128", "erase", "--device", "001:003" }, &err));
#ifndef _WIN32  // the note of a denied device is Linux's: a node the user may only read
    EXPECT_TRUE(contains(err, "Access to 001:003 ")) << err;
    EXPECT_EQ(1, programmer_access_denied());
#endif
    const uint16_t counter = dfu_block_counter;

    // A run that stops before any device is touched already starts clean.
    EXPECT_EQ(0, run({ "brakka", "at32uc3b0128", "version" }, &err));
    EXPECT_EQ(0, programmer_access_denied());
    EXPECT_EQ(0, atmel_status_transfer_error());

    // The next run, on one pedal that works, without --device.
    configure(dfusim::Config());
    EXPECT_EQ(0, run({ "brakka", "at32uc3b0128", "erase" }, &err));
    EXPECT_EQ("Hello World!\n", err);
    EXPECT_EQ(0, programmer_access_denied());
    EXPECT_EQ(0, atmel_status_transfer_error());
    uint16_t first = 0;
    for (const dfusim::LogEntry& e : dfusim::transferLog())
        if (DFU_DNLOAD == e.bRequest || DFU_UPLOAD == e.bRequest) {
            first = e.wValue;
            break;
        }
    EXPECT_EQ(counter, first);
}

}  // namespace
