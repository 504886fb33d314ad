// Runs the whole engine (programmer_main) against a libusb whose every answer comes from the
// input (lying_usb.h). The input picks the command, the target, the options, the busses and
// their devices with all their descriptors, and each device's answer tapes.
//
// Input layout, read from the front (bytes past the end read as 0):
//   command (or --list), target, option flags, debug level, setting name, value (2; its high
//   byte also picks the --device and --wait=0), HEX file,
//   bus count, then per bus a device count (counts XOR 1) and per device:
//     ids, descriptor tree, absent mask, and three tape windows (start 2, length 1)
//   and the rest is the tape material the windows cut the outcome, status and upload tapes from.
// Zero bytes everywhere give one well-behaved bootloader of the chosen target.
//
// DEVICE_FUZZ_VERBOSE=1 keeps the engine's output (for looking at a finding).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands/commands.h"
#include "debug.h"
#include "dfu/dfu.h"
#include "lying_usb.h"

namespace {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t u8() { return (at_ < size_) ? data_[at_++] : 0; }
    uint16_t u16() { const uint16_t low = u8(); return static_cast<uint16_t>(low | (u8() << 8)); }
    std::vector<uint8_t> rest() const
    {
        return (at_ < size_) ? std::vector<uint8_t>(data_ + at_, data_ + size_) : std::vector<uint8_t>();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

std::string hex_dir;
FILE* null_stream = nullptr;

// The flash commands' files: written once, never changed, so that every run of an input is alike.
const char* const hex_files[][2] = {
    // 16 bytes at address 0: inside the bootloader area of AVR32 chips
    { "low.hex", ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n" },
    // 32 bytes at 0x2000, where AVR32 applications start
    { "app.hex", ":10200000C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF58\n"
                 ":10201000D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF48\n:00000001FF\n" },
    // across the first 64 KB page boundary
    { "page.hex", ":10FFF0001112131415161718191A1B1C1D1E1F2079\n"
                  ":020000040001F9\n:10000000212223242526272829FFFF2C2D2E2F30BF\n:00000001FF\n" },
    // two runs with a hole inside one 128-byte page
    { "sparse.hex", ":04200000AABBCCDDCE\n:04209000FF00FF004E\n:00000001FF\n" },
    // no data at all
    { "empty.hex", ":00000001FF\n" },
    // not there
    { "missing.hex", nullptr },
};
constexpr size_t HEX_FILES = sizeof hex_files / sizeof hex_files[0];

const int debug_levels[] = { 0, 1, 2, 41, 51, 56, 101, 201, 301 };

void remove_hex_files()
{
    for (const auto& file : hex_files)
        unlink((hex_dir + "/" + file[0]).c_str());
    rmdir(hex_dir.c_str());
}

void write_hex_files()
{
    char pattern[] = "/tmp/device_fuzz.XXXXXX";
    if (nullptr == mkdtemp(pattern))
        abort();
    hex_dir = pattern;
    for (const auto& file : hex_files) {
        if (nullptr == file[1])
            continue;
        FILE* out = fopen((hex_dir + "/" + file[0]).c_str(), "w");
        if (nullptr == out || EOF == fputs(file[1], out) || 0 != fclose(out))
            abort();
    }
    atexit(remove_hex_files);
}

// A window of the tape material, wrapping round; length 0 is an empty tape.
lying_usb::Tape cut(const std::vector<uint8_t>& material, const uint16_t start, const uint8_t length)
{
    lying_usb::Tape tape;
    if (material.empty())
        return tape;
    for (size_t i = 0; i < length; i++)
        tape.push_back(material[(start + i) % material.size()]);
    return tape;
}

lying_usb::Device read_device(Reader& in, const target_mapping& target)
{
    lying_usb::Device device;
    const uint8_t ids = in.u8();
    device.vendor = (3 == (ids & 3)) ? in.u16() : target.vendor_id;
    switch ((ids >> 2) & 3) {
    case 2: device.product = target_map[in.u8() % TARGET_COUNT].chip_id; break;
    case 3: device.product = in.u16(); break;
    default: device.product = target.chip_id; break;
    }

    // Counts are stored XOR 1 so that zero bytes describe one of each.
    const uint8_t shape = in.u8();
    device.null_configs = 0 != (shape & 0x80);
    device.configs.resize((shape & 3) ^ 1);
    for (auto& config : device.configs) {
        const uint8_t config_shape = in.u8();
        config.null_interfaces = 0 != (config_shape & 0x80);
        config.interfaces.resize((config_shape & 3) ^ 1);
        for (auto& interface : config.interfaces) {
            const uint8_t interface_shape = in.u8();
            interface.null_altsettings = 0 != (interface_shape & 0x80);
            interface.altsettings.resize((interface_shape & 3) ^ 1);
            for (auto& alt : interface.altsettings) {
                alt.number = in.u8();
                const uint8_t kind = in.u8();
                if (3 == (kind & 3)) {
                    alt.interface_class = in.u8();
                    alt.interface_subclass = in.u8();
                }
            }
        }
    }
    device.absent_mask = in.u8();
    return device;
}

// The bytes a HEX file of ours defines, by address (data and extended linear address records).
std::map<uint32_t, uint8_t> image_of(const char* text)
{
    std::map<uint32_t, uint8_t> image;
    uint32_t upper = 0;
    for (const char* line = text; nullptr != line && ':' == *line; line = strchr(line, '\n') + 1) {
        unsigned length, address, type;
        if (3 != sscanf(line, ":%2x%4x%2x", &length, &address, &type))
            abort();
        unsigned bytes[256];
        for (unsigned i = 0; i < length; i++) {
            if (1 != sscanf(line + 9 + 2 * i, "%2x", &bytes[i]))
                abort();
        }
        if (0 == type) {
            for (unsigned i = 0; i < length; i++)
                image[upper + address + i] = static_cast<uint8_t>(bytes[i]);
        } else if (4 == type) {
            upper = (bytes[0] << 24) | (bytes[1] << 16);
        } else {
            break;
        }
    }
    return image;
}

// What a command that reports success must have done with the device's answers.
void check_success(const int code, const target_mapping& target, const bool validated, const char* const* file,
                   const std::vector<uint8_t>& out)
{
    const int32_t size = target.memory_size, boot = target.bootloader_size;
    const int32_t app_low = (1 == target.boot_at_top) ? 0 : boot;
    const int32_t app_high = (1 == target.boot_at_top) ? size - 1 - boot : size - 1;
    const std::vector<uint8_t>& uploaded = lying_usb::uploaded();

    if (com_dump == code || com_edump == code || com_udump == code) {
        // The memory as the device handed it out, after the erased bootloader area on AVR32.
        const size_t fill = (com_dump == code && 0 == target.boot_at_top) ? static_cast<size_t>(boot) : 0;
        const size_t length = (com_dump == code) ? static_cast<size_t>(app_high - app_low + 1)
                              : (com_edump == code) ? static_cast<size_t>(target.eeprom_size)
                                                    : static_cast<size_t>(target.flash_page);
        bool same = out.size() == fill + length && uploaded.size() == length;
        for (size_t i = 0; same && i < fill; i++)
            same = 0xFF == out[i];
        same = same && std::equal(uploaded.begin(), uploaded.end(), out.begin() + static_cast<long>(fill));
        if (!same) {
            dprintf(2, "device_fuzz: dump reported success with %zu bytes out (fill %zu, memory %zu), %zu uploaded\n",
                    out.size(), fill, length, uploaded.size());
            abort();
        }
    }

    if (validated && (com_flash == code || com_eflash == code || com_user == code)) {
        // Every byte of the file inside the region must have been read back from where it was
        // written, as the file has it: flash from memory unit 0, EEPROM as EEPROM, the user
        // page from unit 6 (the unit only counts on AVR32).
        const uint32_t first = (com_flash == code) ? static_cast<uint32_t>(app_low) : 0;
        const uint32_t length = (com_flash == code) ? static_cast<uint32_t>(app_high + 1 - app_low)
                                : (com_eflash == code) ? static_cast<uint32_t>(target.eeprom_size)
                                                       : static_cast<uint32_t>(target.flash_page);
        const uint8_t memory = (com_eflash == code) ? 2 : 0;
        const uint8_t unit = (DEVICE_AVR32 != target.device_type) ? 0 : (com_user == code) ? 6 : 0;
        const auto& read_back = lying_usb::read_back();
        for (const auto& [address, byte] : image_of(file[1])) {
            if (address < first || address - first >= length)
                continue;
            const auto found = read_back.find({ memory, unit, address });
            if (read_back.end() == found || found->second != byte) {
                dprintf(2, "device_fuzz: command %d reported success, but %s byte 0x%x of %s (0x%02x) was %s\n",
                        code, (2 == memory) ? "EEPROM" : "flash", address, file[0], byte,
                        (read_back.end() == found) ? "never read back" : "read back different");
                abort();
            }
        }
    }
}

// --list: one line per device of the scan whose ids some row of the table has, and exit code 0.
void check_list(const int result, const std::vector<lying_usb::Bus>& busses, const std::vector<uint8_t>& out)
{
    size_t expected = 0;
    for (const auto& bus : busses) {
        for (const auto& device : bus.devices) {
            bool known = false;
            for (const target_mapping* row = target_map; nullptr != row->name; row++)
                known = known || (row->vendor_id == device.vendor && row->chip_id == device.product);
            expected += (known && 0 == (device.absent_mask & 1)) ? 1 : 0;
        }
    }
    const size_t lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    if (0 != result || lines != expected) {
        dprintf(2, "device_fuzz: --list gave exit code %d and %zu lines for %zu bootloaders\n", result, lines,
                expected);
        abort();
    }
}

struct Tapes {
    uint16_t start[3];
    uint8_t length[3];
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    write_hex_files();
    if (nullptr == getenv("DEVICE_FUZZ_VERBOSE")) {
        null_stream = fopen("/dev/null", "w");
        if (nullptr == null_stream)
            abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);

    // The fourteen command words, then --list.
    const int command_choice = in.u8() % 15;
    const bool list = 14 == command_choice;
    const string_code& command = command_map[list ? 0 : command_choice];
    const target_mapping& target = target_map[in.u8() % TARGET_COUNT];
    const uint8_t flags = in.u8();
    const int debug = debug_levels[in.u8() % (sizeof debug_levels / sizeof debug_levels[0])];
    const uint8_t name = in.u8();
    const uint16_t value = in.u16();
    const char* const* file = hex_files[in.u8() % HEX_FILES];

    std::vector<lying_usb::Bus> busses((in.u8() % 4) ^ 1);
    std::vector<Tapes> tapes;
    std::vector<std::string> names;  // BUS:DEVICE of each device, as the fake names them
    size_t devices = 0;
    for (auto& bus : busses) {
        const size_t count = (in.u8() % 4) ^ 1;
        for (size_t i = 0; i < count && devices < 8; i++, devices++) {
            char name[16];
            snprintf(name, sizeof name, "%03zu:%03zu", static_cast<size_t>(&bus - &busses[0]) + 1, devices + 1);
            names.push_back(name);
            bus.devices.push_back(read_device(in, target));
            Tapes windows;
            for (int t = 0; t < 3; t++) {
                windows.start[t] = in.u16();
                windows.length[t] = in.u8();
            }
            tapes.push_back(windows);
        }
    }
    const std::vector<uint8_t> material = in.rest();
    size_t d = 0;
    for (auto& bus : busses) {
        for (auto& device : bus.devices) {
            device.outcomes = cut(material, tapes[d].start[0], tapes[d].length[0]);
            device.statuses = cut(material, tapes[d].start[1], tapes[d].length[1]);
            device.uploads = cut(material, tapes[d].start[2], tapes[d].length[2]);
            d++;
        }
    }

    // The argument vector, as a caller of the engine builds it.
    std::vector<std::string> arguments = { "brakka", target.name, command.word };
    std::vector<std::string> options;
    if (flags & 0x01) options.push_back("--quiet");
    if (flags & 0x02) options.push_back("--suppress-bootloader-mem");
    if (flags & 0x04) options.push_back("--suppress-validation");
    // --device names one of the devices, or one that is not there; --wait=0 never sleeps.
    const uint8_t where = static_cast<uint8_t>(value >> 8);
    size_t chosen = names.size();
    if (flags & 0x80) {
        chosen = where % (names.size() + 1);
        const std::string name = (chosen < names.size()) ? names[chosen] : "009:999";
        if (where & 0x20) {
            options.push_back("--device=" + name);
        } else {
            options.push_back("--device");
            options.push_back(name);
        }
        if (where & 0x10)
            options.push_back("--wait=0");
    }
    if (flags & 0x08) {
        if (flags & 0x10) {
            options.push_back("--debug=" + std::to_string(debug));
        } else {
            options.push_back("--debug");
            options.push_back(std::to_string(debug));
        }
    }
    std::vector<std::string> command_arguments;
    const int code = command.code;
    const std::string number = std::to_string((flags & 0x20) ? (value & 0xFF) : value);
    switch (code) {
    case com_flash: case com_user: case com_eflash:
        command_arguments.push_back(hex_dir + "/" + file[0]);
        break;
    case com_configure:
        command_arguments = { configure_names[name % 5].word, number };
        break;
    case com_setfuse:
        command_arguments = { setfuse_names[name % 9].word, number };
        break;
    case com_get:
        command_arguments = { get_names[name % 12].word };
        break;
    case com_getfuse:
        command_arguments = { getfuse_names[name % 9].word };
        break;
    default:
        break;
    }
    const bool options_first = 0 != (flags & 0x40);
    for (const auto& part : { options_first ? options : command_arguments,
                              options_first ? command_arguments : options })
        arguments.insert(arguments.end(), part.begin(), part.end());

    if (list)
        arguments = { "brakka", "--list" };

    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    // Process-wide engine state that a real process starts with.
    debug_level = 0;
    dfu_block_counter = 0;
    lying_usb::install(busses, (DEVICE_AVR32 == target.device_type) ? lying_usb::Dialect::Avr32
                               : (DEVICE_AVR == target.device_type) ? lying_usb::Dialect::Avr
                                                                    : lying_usb::Dialect::Chip8051);

    // The standard output is kept to check dumps against; the error stream goes nowhere.
    char* out_text = nullptr;
    size_t out_length = 0;
    FILE* const out = open_memstream(&out_text, &out_length);
    if (nullptr == out)
        abort();
    FILE* const saved_out = stdout;
    FILE* const saved_err = stderr;
    stdout = out;
    if (nullptr != null_stream)
        stderr = null_stream;
    const int result = programmer_main(static_cast<int>(arguments.size()), argv.data());
    stdout = saved_out;
    stderr = saved_err;
    if (nullptr != null_stream)
        fflush(null_stream);
    fclose(out);
    const std::vector<uint8_t> output(out_text, out_text + out_length);
    free(out_text);
    debug_level = 0;

    // What must hold whatever the device said.
    const bool validation_allowed = com_erase == code || com_flash == code || com_user == code
                                    || com_eflash == code || com_configure == code;
    const bool arguments_bad = (flags & 0x04) && !validation_allowed;
    if (!list && (flags & 0x80)) {
        // Until a reset renames things, only the device named may be opened.
        for (const auto& open : lying_usb::opens()) {
            if (!open.after_reset && open.device != chosen) {
                dprintf(2, "device_fuzz: --device %s, but device %zu was opened\n",
                        (chosen < names.size()) ? names[chosen].c_str() : "009:999", open.device + 1);
                abort();
            }
        }
    }
    if (lying_usb::open_handles() != 0) {
        dprintf(2, "device_fuzz: %d handle(s) left open (exit code %d)\n", lying_usb::open_handles(), result);
        abort();
    }
    if (list) {
        check_list(result, busses, output);
    } else if (arguments_bad || com_version == code) {
        if (result != (arguments_bad ? 1 : 0) || lying_usb::calls() != 0) {
            dprintf(2, "device_fuzz: exit code %d after %lu USB calls for arguments it could not run\n",
                    result, lying_usb::calls());
            abort();
        }
    } else if (0 == lying_usb::calls()) {
        // Refused before the bus was looked at (a file that cannot be flashed).
        if (0 == result) {
            dprintf(2, "device_fuzz: success without looking for a device\n");
            abort();
        }
    } else if (!lying_usb::listed(target.vendor_id, target.chip_id) && 2 != result) {
        dprintf(2, "device_fuzz: exit code %d although no device of the target was listed\n", result);
        abort();
    } else if (0 == result) {
        check_success(code, target, 0 == (flags & 0x04), file, output);
    }
    return 0;
}
