// The engine's command line: target, command, global options and command arguments.
#include "arguments.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "debug.h"
#include "dfu/dfu_bus.h"
#include "engine_state.h"
#include "report.h"

// Arguments are consumed by blanking their first character; a blank one counts as used.
static bool __is_used(const char* arg)
{
    // A null pointer counts as used, so the scanning loops need no null check of their own.
    return (nullptr == arg) || ('\0' == arg[0]);
}

// Writes into the caller's memory, so argv must point to writable strings. The pointer and argc
// stay as they are, which keeps the positions of the other arguments valid during a scan.
static void __blank(char* arg)
{
    if (nullptr != arg)
        arg[0] = '\0';
}

// The first line of a usage error (the engine record's rejection): which argument was rejected
// and why. Kept until the usage is printed, since arguments are blanked as they are read.

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
static void
__reject(const char* format, ...)
{
    if ('\0' != engine.run.rejection[0])
        return;  // the first reason is the one that counts
    va_list list;
    va_start(list, format);
    // A reason longer than the buffer is cut, but still terminated.
    vsnprintf(engine.run.rejection, sizeof(engine.run.rejection), format, list);
    va_end(list);
}

// One whole number in the forms "%i" accepts (decimal, 0x hexadecimal, 0 octal), within int.
static bool __parse_int(const char* text, int32_t* value)
{
    if ((nullptr == text) || ('\0' == text[0]))
        return false;

    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an old error
    // would make a good number look bad.
    errno = 0;
    const long parsed = strtol(text, &end, 0);
    // The whole text has to be consumed: "0x1F" gives 31 and "010" gives 8, while "12k" stops at
    // the k and is refused.
    if ((0 != errno) || (end == text) || ('\0' != *end))
        return false;
    // Where long is wider than int, 3000000000 passes strtol without an error and is caught here.
    if ((parsed < INT_MIN) || (parsed > INT_MAX))
        return false;

    *value = static_cast<int32_t>(parsed);
    return true;
}

// Case-insensitive lookup in a {word, code} table; -1 when the word is not there.
static int32_t __lookup_code(const string_code* table, const char* word)
{
    if (nullptr == word)
        return -1;

    // The table ends at the row with a null word. Callers take any negative result for "not
    // found", so the codes in a table must be 0 or more.
    for (const string_code* row = table; nullptr != row->word; row++) {
        if (0 == strcasecmp(row->word, word))
            return row->code;
    }
    return -1;
}

// Copies the row of the named target into args and derives the memory ranges from it. The name is
// compared without regard to case. When no row matches it returns -1 and args is unchanged.
static int __assign_target(programmer_arguments* args, const char* name)
{
    if (nullptr == name)
        return -1;

    for (const target_mapping* row = target_map; nullptr != row->name; row++) {
        if (0 != strcasecmp(row->name, name))
            continue;

        args->target = row->target_id;
        args->vendor_id = row->vendor_id;
        args->chip_id = row->chip_id;
        args->device_type = row->device_type;
        // The high bounds are the last valid address, not the size: 0x20000 bytes give 0x1FFFF.
        args->memory_high = row->memory_size - 1;
        args->memory_low = 0;
        // The application range starts out as the whole memory; the branch below then moves the
        // one end that the bootloader occupies.
        args->app_high = row->memory_size - 1;
        args->app_low = 0;
        args->boot_at_top = row->boot_at_top;
        args->flash_page = row->flash_page;
        args->abort_first = row->abort_first;
        args->require_dfu_class = row->require_dfu_class;
        args->eeprom_size = row->eeprom_size;
        args->eeprom_page = row->eeprom_page;

        // With 0x20000 bytes of memory and a 0x2000 byte bootloader: at the top, boot is 0x1E000
        // to 0x1FFFF and the application ends at 0x1DFFF; at the bottom, boot is 0 to 0x1FFF and
        // the application starts at 0x2000.
        if (1 == row->boot_at_top) {
            args->boot_low = row->memory_size - row->bootloader_size;
            args->boot_high = row->memory_size - 1;
            args->app_high = row->memory_size - 1 - row->bootloader_size;
        } else {
            args->boot_low = 0;
            args->boot_high = row->bootloader_size - 1;
            args->app_low = row->bootloader_size;
        }

        // The device type is the index into the name table, so a type used in target_map needs an
        // entry there.
        snprintf(args->device_type_name, sizeof(args->device_type_name), "%s",
                 device_type_name[row->device_type]);
        return 0;
    }

    return -1;
}

// Finds the first unused argument equal to option, blanks it; true when found.
static bool __take_flag(const int argc, char** argv, const char* option)
{
    // The match is exact and case-sensitive, and one occurrence is consumed. A repeated flag
    // therefore stays in argv and reaches __parse_command_arguments as an ordinary argument.
    for (int i = 0; i < argc; i++) {
        if (!__is_used(argv[i]) && (0 == strcmp(argv[i], option))) {
            __blank(argv[i]);
            return true;
        }
    }
    return false;
}

bool arguments_is_port_path(const char* text)
{
    // Leaves the decision to the bus code, so that the parser has no second definition of a port
    // path to keep in step.
    return dfu_bus_is_port_path(text);
}

// Splits "BUS:DEVICE" into the two names, or takes a port path ("1-1.3"); false when it is
// neither.
static bool __parse_device_path(const char* text, programmer_arguments* args)
{
    if (nullptr == text)
        return false;
    // A port path fills device_port alone, the colon form device_bus and device_file alone.
    if (arguments_is_port_path(text)) {
        snprintf(args->device_port, sizeof(args->device_port), "%s", text);
        return true;
    }
    const char* colon = strchr(text, ':');
    if (nullptr == colon)
        return false;
    const size_t bus_length = static_cast<size_t>(colon - text);
    const size_t file_length = strlen(colon + 1);
    // Both names must be non-empty, and the >= keeps one byte free for the terminator.
    if ((0 == bus_length) || (bus_length >= sizeof(args->device_bus)) || (0 == file_length) ||
        (file_length >= sizeof(args->device_file)))
        return false;
    // Names are printable words; a second colon would make the split ambiguous.
    for (const char* c = text; '\0' != *c; c++) {
        // Bytes from 128 up are refused whether char is signed (negative, so below the space) or
        // unsigned (above '~').
        if ((c != colon) && ((':' == *c) || (*c <= ' ') || (*c > '~')))
            return false;
    }
    memcpy(args->device_bus, text, bus_length);
    args->device_bus[bus_length] = '\0';
    // The extra byte copies the terminator along with the name.
    memcpy(args->device_file, colon + 1, file_length + 1);
    return true;
}

// Whole seconds, decimal digits only, 0 to WAIT_MAX_SECONDS.
static bool __parse_seconds(const char* text, int32_t* seconds)
{
    // At most five digits means at most 99999, so the sum below cannot overflow and one range
    // check after the loop is enough. *seconds is written only on success.
    if ((nullptr == text) || ('\0' == text[0]) || (strlen(text) > 5))
        return false;
    int32_t value = 0;
    for (const char* c = text; '\0' != *c; c++) {
        if ((*c < '0') || (*c > '9'))
            return false;
        // "42" is built as 0 * 10 + 4 = 4, then 4 * 10 + 2 = 42. A sign or a space has already
        // been refused as a non-digit.
        value = value * 10 + (*c - '0');
    }
    if (value > WAIT_MAX_SECONDS)
        return false;
    *seconds = value;
    return true;
}

// --device BUS:DEVICE or --device=BUS:DEVICE; first one only, like the other options.
static int __parse_device_option(programmer_arguments* args, const int argc, char** argv)
{
    static const char option[] = "--device";
    static const size_t length = sizeof(option) - 1;
    for (int i = 0; i < argc; i++) {
        // Only the prefix is compared here; the character after it then decides: '=' means an
        // attached value, the end of the string a value in the next argument, anything else a
        // different word.
        if (__is_used(argv[i]) || (0 != strncmp(argv[i], option, length)))
            continue;
        if ('=' == argv[i][length]) {
            if (!__parse_device_path(&argv[i][length + 1], args)) {
                __reject("Rejected --device value '%s': give BUS:DEVICE (e.g. 001:004) or a "
                         "port (e.g. 1-1.3).",
                         &argv[i][length + 1]);
                return -1;
            }
        } else if ('\0' == argv[i][length]) {
            // Options taken earlier are already blank, so in "--device --quiet" the value counts
            // as missing.
            if ((i + 1 >= argc) || __is_used(argv[i + 1])) {
                __reject("Rejected --device: it needs BUS:DEVICE or a port after it.");
                return -1;
            }
            if (!__parse_device_path(argv[i + 1], args)) {
                __reject("Rejected --device value '%s': give BUS:DEVICE (e.g. 001:004) or a "
                         "port (e.g. 1-1.3).",
                         argv[i + 1]);
                return -1;
            }
            // The value has to be consumed together with the option, or the command would take it
            // for its own argument, such as a file name.
            __blank(argv[i + 1]);
        } else {
            // A longer word such as "--devices" is left unused, and __parse_command_arguments
            // decides about it.
            continue;
        }
        __blank(argv[i]);
        break;
    }
    return 0;
}

// The text after a bare --wait when it reads as seconds ("--wait 5"), for the rejection that
// follows when the command then finds an argument too many or a wrong one.
struct wait_seconds_apart {
    // Room for the five digits that __parse_seconds accepts at most, and the terminator. Empty
    // means that no such number followed.
    char text[8];
};

// --wait (the default time) or --wait=SECONDS.
static int __parse_wait_option(programmer_arguments* args, const int argc, char** argv,
                               wait_seconds_apart* apart)
{
    static const char option[] = "--wait";
    static const size_t length = sizeof(option) - 1;
    for (int i = 0; i < argc; i++) {
        if (__is_used(argv[i]) || (0 != strncmp(argv[i], option, length)))
            continue;
        int32_t seconds = WAIT_DEFAULT_SECONDS;
        if ('=' == argv[i][length]) {
            if (!__parse_seconds(&argv[i][length + 1], &seconds)) {
                __reject("Rejected --wait value '%s': give whole seconds, 0 to %d.",
                         &argv[i][length + 1], static_cast<int>(WAIT_MAX_SECONDS));
                return -1;
            }
        } else if ('\0' != argv[i][length]) {
            continue;
        } else if ((i + 1 < argc) && !__is_used(argv[i + 1]) &&
                   __parse_seconds(argv[i + 1], &seconds)) {
            // The number is noted but not blanked, because it may belong to the command: in
            // "configure BSB --wait 5" the 5 is the value for BSB.
            snprintf(apart->text, sizeof(apart->text), "%s", argv[i + 1]);
            // __parse_seconds has just overwritten the default with that number, so it is set
            // again.
            seconds = WAIT_DEFAULT_SECONDS;
        }
        args->wait = 1;
        args->wait_seconds = seconds;
        __blank(argv[i]);
        break;
    }
    return 0;
}

// Takes the options out of argv wherever they stand, so that what is left unblanked belongs to the
// command. args->command must be set before, since it decides where --suppress-validation is
// stored and whether it is allowed.
static int __parse_global_options(programmer_arguments* args, const int argc, char** argv,
                                  wait_seconds_apart* apart)
{
    if (__take_flag(argc, argv, "--quiet"))
        args->quiet = 1;

    if (__take_flag(argc, argv, "--suppress-bootloader-mem"))
        args->suppress_bootloader_mem = 1;

    if (__take_flag(argc, argv, "--suppress-validation")) {
        // The three flash commands share the flash record, for this flag as well as for the file.
        switch (args->command) {
            case com_erase:
                args->command_data.erase.suppress_validation = 1;
                break;
            case com_flash:
            case com_user:
            case com_eflash:
                args->command_data.flash.suppress_validation = 1;
                break;
            case com_configure:
                args->command_data.configure.suppress_validation = 1;
                break;
            default:
                __reject("Rejected --suppress-validation: the command does not take it.");
                return -1;
        }
    }

    static const char debug_option[] = "--debug";
    static const size_t debug_length = sizeof(debug_option) - 1;
    for (int i = 0; i < argc; i++) {
        if (__is_used(argv[i]) || (0 != strncmp(argv[i], debug_option, debug_length)))
            continue;

        int32_t level = 0;
        if ('=' == argv[i][debug_length]) {
            if (!__parse_int(&argv[i][debug_length + 1], &level)) {
                __reject("Rejected --debug value '%s': give a whole number.",
                         &argv[i][debug_length + 1]);
                return -1;
            }
        } else {
            // A blank next argument, for example an option consumed above, fails here too, because
            // __parse_int refuses empty text.
            if ((i + 1 >= argc) || !__parse_int(argv[i + 1], &level)) {
                __reject("Rejected --debug%s%s%s: give a whole number after it.",
                         (i + 1 < argc) ? " value '" : "", (i + 1 < argc) ? argv[i + 1] : "",
                         (i + 1 < argc) ? "'" : "");
                return -1;
            }
            __blank(argv[i + 1]);
        }
        // The level goes into a global, not into args, and applies from here on. parse_arguments
        // does not reset it, so a call without --debug keeps the level that was set before.
        debug_level = level;
        __blank(argv[i]);
        break;
    }

    // Device comes before wait, and a rejected device ends the parse without looking at --wait.
    if ((0 != __parse_device_option(args, argc, argv)) ||
        (0 != __parse_wait_option(args, argc, argv, apart)))
        return -1;

    return 0;
}

// Hands the arguments that the options left over to the command's record, in order. count is the
// number accepted so far and expected the number the command takes. After a failure the record may
// be partly filled, so it is good for use only when 0 is returned.
static int __parse_command_arguments(programmer_arguments* args, const int argc, char** argv)
{
    int count = 0;
    int expected = 0;

    for (int i = 0; i < argc; i++) {
        char* arg = argv[i];
        if (__is_used(arg))
            continue;

        switch (args->command) {
            case com_flash:
            case com_user:
            case com_eflash:
                expected = 1;
                // Only the pointer into the caller's argv is kept, and the __blank below clears
                // its first character. The saved character lets parse_arguments restore the name:
                // "fw.hex" is blanked here and gets its 'f' back there.
                args->command_data.flash.file = arg;
                args->command_data.flash.saved_first_char = arg[0];
                break;

            case com_configure:
            case com_setfuse: {
                expected = 2;
                // The position alone tells name from value, so "BSB 1" works and "1 BSB" is
                // refused at the name.
                if (0 == count) {
                    const string_code* names =
                        (com_configure == args->command) ? configure_names : setfuse_names;
                    const int32_t name = __lookup_code(names, arg);
                    if (name < 0) {
                        __reject("Rejected '%s': not a name this command knows.", arg);
                        return -1;
                    }
                    if (com_configure == args->command)
                        args->command_data.configure.name = name;
                    else
                        args->command_data.setfuse.name = name;
                } else {
                    int32_t value = 0;
                    // "0x10" is accepted as 16; negative numbers are refused although __parse_int
                    // takes them. A third argument comes through here as well, and if it is a
                    // number the count check below refuses it.
                    if (!__parse_int(arg, &value) || (value < 0)) {
                        __reject("Rejected value '%s': give a whole number, 0 or more.", arg);
                        return -1;
                    }
                    if (com_configure == args->command)
                        args->command_data.configure.value = value;
                    else
                        args->command_data.setfuse.value = value;
                }
                break;
            }

            case com_get:
            case com_getfuse: {
                expected = 1;
                const string_code* names = (com_get == args->command) ? get_names : getfuse_names;
                const int32_t name = __lookup_code(names, arg);
                if (name < 0) {
                    __reject("Rejected '%s': not a name this command knows.", arg);
                    return -1;
                }
                if (com_get == args->command)
                    args->command_data.get.name = name;
                else
                    args->command_data.getfuse.name = name;
                break;
            }

            default:
                // Commands without arguments: anything left over is an error.
                __reject("Rejected '%s': the command takes no such argument.", arg);
                return -1;
        }

        // count does not include the current argument yet: with one expected, the first arrives at
        // 0 and passes, the second arrives at 1 and is refused.
        if ((0 != expected) && (count >= expected)) {
            __reject("Rejected '%s': one argument too many.", arg);
            return -1;
        }
        count++;
        __blank(arg);
    }

    // Too many arguments have already been refused in the loop; what remains to be found here is
    // too few.
    switch (args->command) {
        case com_configure:
        case com_setfuse:
            // Without their name and value these would write 0 to the first setting.
            if (2 != count)
                __reject("The command needs a name and a value.");
            return (2 == count) ? 0 : -1;
        case com_get:
        case com_getfuse:
            if (1 != count)
                __reject("The command needs a name.");
            return (1 == count) ? 0 : -1;
        default:
            // A missing flash file is reported by the caller with its own message.
            return ((0 == count) || (count == expected)) ? 0 : -1;
    }
}

// Parses in a fixed order: target, command, global options, command arguments. A failure in one
// step jumps to done, and the status names the step. Only a few fields of args are reset here, so
// the caller must pass command_data.flash.file as null for a missing file to be noticed. The
// strings in argv are modified.
int parse_arguments(programmer_arguments* args, const int argc, char** argv)
{
    int status = ARGUMENTS_OK;
    wait_seconds_apart apart = {};

    args->target = TARGET_NONE;
    args->command = com_none;
    args->quiet = 0;
    args->suppress_bootloader_mem = 0;
    engine.run.rejection[0] = '\0';

    if ((argc < 3) || (nullptr == argv)) {
        // Without any argument the usage is what was asked for.
        if ((2 == argc) && (nullptr != argv) && (nullptr != argv[1]))
            __reject("Rejected '%s' alone: give a target and a command.", argv[1]);
        // Three entries are the least that can work: program name, target and command.
        status = ARGUMENTS_TOO_FEW;
        goto done;
    }

    if (0 != __assign_target(args, argv[1])) {
        __reject("Rejected target '%s': not a target brakka knows (see the list below).", argv[1]);
        status = ARGUMENTS_TARGET;
        goto done;
    }

    {
        // The enclosing block ends the scope of this variable before the label; C++ does not allow
        // a goto to jump past an initialisation into its scope.
        const int32_t command = __lookup_code(command_map, argv[2]);
        if (command < 0) {
            __reject("Rejected command '%s': not a command brakka knows.", argv[2]);
            status = ARGUMENTS_COMMAND;
            goto done;
        }
        args->command = static_cast<command_code>(command);
    }

    // Blanked only after both lookups, since their rejections quote these words. Without this, the
    // scans, which start at index 0, would take the three for options or command arguments.
    __blank(argv[0]);
    __blank(argv[1]);
    __blank(argv[2]);

    if (0 != __parse_global_options(args, argc, argv, &apart)) {
        status = ARGUMENTS_OPTION;
        goto done;
    }

    if (0 != __parse_command_arguments(args, argc, argv)) {
        // "--wait 5": the seconds went to the command, which is what it refused.
        if ('\0' != apart.text[0]) {
            // __reject keeps the first reason, so the buffer must be emptied before the clearer
            // one can replace it. With "erase --wait 5", the command has refused the 5 as an
            // argument it does not take.
            engine.run.rejection[0] = '\0';
            __reject("Rejected '--wait %s': --wait takes its seconds only as --wait=SECONDS "
                     "(give --wait=%s).",
                     apart.text, apart.text);
        }
        status = ARGUMENTS_COMMAND_ARGUMENT;
        goto done;
    }

    switch (args->command) {
        case com_flash:
        case com_user:
        case com_eflash:
            // The argument loop accepts a count of zero, so a flash command without a file gets as
            // far as this check.
            if (nullptr == args->command_data.flash.file) {
                report_printf("flash filename is missing\n");
                status = ARGUMENTS_NO_FILE;
                goto done;
            }
            // The file argument is the caller's; give it back intact.
            args->command_data.flash.file[0] =
                static_cast<char>(args->command_data.flash.saved_first_char);
            break;
        default:
            break;
    }

done:
    // The text is empty when no argument was given and when the file is missing, which has printed
    // its own message above; the usage then follows without a reason.
    if ((ARGUMENTS_OK != status) && ('\0' != engine.run.rejection[0]))
        report_printf("%s\n", engine.run.rejection);

    // Runs after a failed parse too, when args may be half filled. It comes after the file name
    // was restored, so a successful parse shows the name in full.
    if (1 < debug_level)
        print_arguments(args);

    if (ARGUMENTS_OK != status)
        print_usage();

    return status;
}

void print_usage()
{
    print_usage_to(stderr);
}

// The caller chooses the stream; print_usage is the variant for errors.
void print_usage_to(FILE* stream)
{
    fprintf(stream,
            "Usage: Brakka target command [command-options] [global-options] [file|data]\n");
    fprintf(stream, "       Brakka --list | --help | --version\n");
    fprintf(stream, "targets:\n");
    // The targets come from target_map, so a new row appears here by itself.
    for (const target_mapping* row = target_map; nullptr != row->name; row++)
        fprintf(stream, "        %s\n", row->name);
    fprintf(stream, "global-options: --quiet, --debug level\n");
    fprintf(stream, "                --device BUS:DEVICE, --wait[=SECONDS]\n");
    // The commands and their setting names are fixed text: a change to command_map or to the name
    // tables has to be repeated here by hand.
    fprintf(stream, "commands:\n");
    fprintf(
        stream,
        "        configure {BSB|SBV|SSB|EB|HSB} [--suppress-validation] [global-options] data\n");
    fprintf(stream, "        dump [global-options]\n");
    fprintf(stream, "        dump-eeprom [global-options]\n");
    fprintf(stream, "        dump-user [global-options]\n");
    fprintf(stream, "        erase [--suppress-validation] [global-options]\n");
    fprintf(
        stream,
        "        flash [--suppress-validation] [--suppress-bootloader-mem] [global-options] {file|STDIN}\n");
    fprintf(stream, "        flash-eeprom [--suppress-validation] [global-options] {file|STDIN}\n");
    fprintf(stream, "        flash-user [--suppress-validation] [global-options] {file|STDIN}\n");
    fprintf(stream, "        get {bootloader-version|ID1|ID2|BSB|SBV|SSB|EB|\n"
                    "            manufacturer|family|product-name|\n"
                    "            product-revision|HSB} [global-options]\n");
    fprintf(stream, "        getfuse {LOCK|EPFL|BOOTPROT|BODLEVEL|BODHYST|\n"
                    "                BODEN|ISP_BOD_EN|ISP_IO_COND_EN|\n"
                    "                ISP_FORCE} [global-options]\n");
    fprintf(stream, "        setfuse {LOCK|EPFL|BOOTPROT|BODLEVEL|BODHYST|\n"
                    "                BODEN|ISP_BOD_EN|ISP_IO_COND_EN|\n"
                    "                ISP_FORCE} [global-options] data\n");
    fprintf(stream, "        reset [global-options]\n");
    fprintf(stream, "        start [global-options]\n");
    fprintf(stream, "        version [global-options]\n");
}

// Reverse lookup for the dump. The result is never null, so it can go straight into a %s, even for
// an id without a row.
static const char* __target_name(const int32_t target)
{
    for (const target_mapping* row = target_map; nullptr != row->name; row++) {
        if (target == row->target_id)
            return row->name;
    }
    return "(unknown)";
}

// If several words share a code, the first row in command_map supplies the text.
static const char* __command_word(const int32_t command)
{
    for (const string_code* row = command_map; nullptr != row->word; row++) {
        if (command == row->code)
            return row->word;
    }
    return "(unknown)";
}

// Turns the flag round: the option stores "suppress", the dump shows "validate", so 1 reads
// "false".
static const char* __validate_text(const int32_t suppress_validation)
{
    return (0 == suppress_validation) ? "true" : "false";
}

void print_arguments(const programmer_arguments* args)
{
    if (nullptr == args)
        return;

    // The record may come from a failed parse: never trust the name to be terminated.
    char type_name[sizeof(args->device_type_name) + 1] = { 0 };
    // Copies the whole field into a buffer one byte longer, whose last byte stays zero and so ends
    // the string in any case.
    memcpy(type_name, args->device_type_name, sizeof(args->device_type_name));

    report_printf("     target: %s\n", __target_name(args->target));
    report_printf("    chip_id: 0x%04x\n", args->chip_id);
    report_printf("  vendor_id: 0x%04x\n", args->vendor_id);
    report_printf("    command: %s\n", __command_word(args->command));
    report_printf("      quiet: %s\n", (0 == args->quiet) ? "false" : "true");
    report_printf("      debug: %d\n", debug_level);
    report_printf("device_type: %s\n", type_name);
    // Only for runs that use them: without --device or --wait the dump is the lines above alone.
    if ('\0' != args->device_bus[0])
        report_printf("     device: %.*s:%.*s\n", static_cast<int>(sizeof(args->device_bus)),
                      args->device_bus, static_cast<int>(sizeof(args->device_file)),
                      args->device_file);
    // The precision in %.*s stops the output at the size of the field, even if no terminator is
    // found in it.
    if ('\0' != args->device_port[0])
        report_printf("       port: %.*s\n", static_cast<int>(sizeof(args->device_port)),
                      args->device_port);
    if (0 != args->wait)
        report_printf("       wait: %d\n", args->wait_seconds);
    report_printf("------ command specific below ------\n");

    switch (args->command) {
        case com_erase:
            report_printf("   validate: %s\n",
                          __validate_text(args->command_data.erase.suppress_validation));
            break;
        case com_flash:
        case com_eflash:
            report_printf("   validate: %s\n",
                          __validate_text(args->command_data.flash.suppress_validation));
            // The pointer is still null when the parse stopped before it reached the file
            // argument.
            report_printf("   hex file: %s\n", (nullptr != args->command_data.flash.file)
                                                   ? args->command_data.flash.file
                                                   : "(null)");
            break;
        case com_configure:
            // This is the numeric code from configure_names, not the word that was typed.
            report_printf("       name: %d\n", args->command_data.configure.name);
            report_printf("   validate: %s\n",
                          __validate_text(args->command_data.configure.suppress_validation));
            report_printf("      value: %d\n", args->command_data.configure.value);
            break;
        case com_get:
            report_printf("       name: %d\n", args->command_data.get.name);
            break;
        default:
            break;
    }

    report_printf("\n");
}
