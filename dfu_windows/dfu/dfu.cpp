// DFU 1.0 class requests: one control transfer each on the claimed interface.
#include "dfu.h"

#include <cerrno>
#include <cstddef>

#include "../engine_common.h"

// Turns DFU requests into USB control transfers and their results into return codes and trace
// text. Each request function checks its arguments before touching the handle, calls one of the
// two raw transfer helpers, and hands the result to dfu_msg_response_output, which speaks only on
// failure. Downloads and uploads also draw their block number from one shared counter, so the
// order of calls decides the numbers the device sees. Status and state replies are decoded here,
// and two tables supply their names.
#define DFU_TIMEOUT 10000

// Indexed directly by bState, so the order must follow the STATE_* values: entry 5 is
// dfuDNLOAD-IDLE, matching STATE_DFU_DOWNLOAD_IDLE.
static const char* const dfu_state_names[] = {
    "appIDLE",        "appDETACH",        "dfuIDLE",     "dfuDNLOAD-SYNC",         "dfuDNBUSY",
    "dfuDNLOAD-IDLE", "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE",
    "dfuERROR"
};

// Indexed by bStatus in the order of the DFU_STATUS_* values, 0 to 15; a new code must be added at
// the matching position.
static const char* const dfu_status_names[] = {
    "OK",      "errTARGET", "errFILE",    "errWRITE",     "errERASE",    "errCHECK_ERASED",
    "errPROG", "errVERIFY", "errADDRESS", "errNOTDONE",   "errFIRMWARE", "errVENDOR",
    "errUSBR", "errPOR",    "errUNKNOWN", "errSTALLEDPKT"
};

// The raw transfer helpers dereference device unchecked, so each request function has to pass this
// test first.
static bool __dfu_device_ok(const dfu_device* device)
{
    return (nullptr != device) && (nullptr != device->handle);
}

int dfu_transfer_out(dfu_device* device, const uint8_t request, const int value, uint8_t* data,
                     const int length)
{
    // The request is addressed to the interface, so device->interface must already hold the
    // claimed number. The cast is there because libusb 0.1 takes char* for data in both
    // directions.
    return usb_control_msg(
        device->handle,
        /* bmRequestType */ USB_ENDPOINT_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE, request, value,
        device->interface, reinterpret_cast<char*>(data), length, DFU_TIMEOUT);
}

int dfu_transfer_in(dfu_device* device, const uint8_t request, const int value, uint8_t* buffer,
                    const int length)
{
    return usb_control_msg(
        device->handle,
        /* bmRequestType */ USB_ENDPOINT_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE, request, value,
        device->interface, reinterpret_cast<char*>(buffer), length, DFU_TIMEOUT);
}

int dfu_detach(dfu_device* device, const int timeout)
{
    DFU_TRACE("%s( %p, %d )\n", __func__, static_cast<void*>(device), timeout);

    if (!__dfu_device_ok(device) || (timeout < 0)) {
        DFU_DEBUG("Invalid parameter\n");
        return DFU_ERR_ARGUMENT;
    }

    // The caller's timeout travels to the device as wValue, with no data stage; how long the host
    // waits for this transfer is still DFU_TIMEOUT.
    const int result = dfu_transfer_out(device, DFU_DETACH, timeout, nullptr, 0);
    dfu_msg_response_output(__func__, result);
    return result;
}

int dfu_download(dfu_device* device, const uint32_t length, uint8_t* data)
{
    DFU_TRACE("%s( %p, %u, %p )\n", __func__, static_cast<void*>(device), length,
              static_cast<void*>(data));

    if (!__dfu_device_ok(device)) {
        DFU_DEBUG("Invalid parameter\n");
        return DFU_ERR_ARGUMENT;
    }
    // Together with the next check this leaves two valid forms: data with a positive length, or
    // null with length 0.
    if ((length > 0) && (nullptr == data)) {
        DFU_DEBUG("data was NULL, but length != 0\n");
        return DFU_ERR_NO_DATA;
    }
    if ((0 == length) && (nullptr != data)) {
        DFU_DEBUG("data was not NULL, but length == 0\n");
        return DFU_ERR_STRAY_DATA;
    }

    // Checked first so that a disabled dump costs nothing per byte.
    if (DFU_MESSAGE_DEBUG_THRESHOLD < debug_level) {
        for (uint32_t i = 0; i < length; i++)
            DEBUG_MESSAGE(DFU_MESSAGE_DEBUG_THRESHOLD, "Message: m[%u] = 0x%02x\n", i, data[i]);
    }

    // The post-increment sends the current number and then advances it, even if the transfer
    // fails; calls refused above use up no number. Being 16 bits wide, the counter goes from 65535
    // back to 0.
    const int result =
        dfu_transfer_out(device, DFU_DNLOAD, dfu_block_counter++, data, static_cast<int>(length));
    dfu_msg_response_output(__func__, result);
    return result;
}

int dfu_upload(dfu_device* device, const uint32_t length, uint8_t* buffer)
{
    DFU_TRACE("%s( %p, %u, %p )\n", __func__, static_cast<void*>(device), length,
              static_cast<void*>(buffer));

    if (!__dfu_device_ok(device)) {
        DFU_DEBUG("Invalid parameter\n");
        return DFU_ERR_ARGUMENT;
    }
    // Unlike a download, an upload has no empty form, so length 0 is refused even with a valid
    // buffer.
    if ((0 == length) || (nullptr == buffer)) {
        DFU_DEBUG("data was NULL, or length is 0\n");
        return DFU_ERR_NO_DATA;
    }

    // Takes the next number from the counter downloads use: if a download sent 7, an upload right
    // after it sends 8.
    const int result =
        dfu_transfer_in(device, DFU_UPLOAD, dfu_block_counter++, buffer, static_cast<int>(length));
    dfu_msg_response_output(__func__, result);
    return result;
}

int dfu_get_status(dfu_device* device, dfu_status* status)
{
    DFU_TRACE("%s( %p, %p )\n", __func__, static_cast<void*>(device), static_cast<void*>(status));

    if (!__dfu_device_ok(device) || (nullptr == status)) {
        DFU_DEBUG("Invalid parameter\n");
        return DFU_ERR_ARGUMENT;
    }

    // A failed poll leaves these in place, so the caller sees a failed device.
    status->bStatus = DFU_STATUS_ERROR_UNKNOWN;
    // The presets come after the null check and before the transfer, so every path past this point
    // returns a fully set record.
    status->bwPollTimeout = 0;
    status->bState = STATE_DFU_ERROR;
    status->iString = 0;
    status->transfer_error = 0;

    uint8_t buffer[6] = { 0 };
    const int result = dfu_transfer_in(device, DFU_GETSTATUS, 0, buffer, sizeof(buffer));
    dfu_msg_response_output(__func__, result);
    if (result < 0)
        status->transfer_error = result;

    // Only a complete reply is decoded; for any other count the presets stay untouched.
    if (6 == result) {
        status->bStatus = buffer[0];
        // The poll time-out is 24 bits, low byte first: bytes 1 to 3 of 0x10, 0x27, 0x00 give
        // 0x002710, or 10000 ms. bState therefore starts at byte 4.
        status->bwPollTimeout = (static_cast<uint32_t>(buffer[3]) << 16) |
                                (static_cast<uint32_t>(buffer[2]) << 8) |
                                static_cast<uint32_t>(buffer[1]);
        status->bState = buffer[4];
        status->iString = buffer[5];

        DFU_DEBUG("==============================\n");
        DFU_DEBUG("status->bStatus: %s (0x%02x)\n", dfu_status_name(status->bStatus),
                  status->bStatus);
        DFU_DEBUG("status->bwPollTimeout: 0x%04x\n", status->bwPollTimeout);
        DFU_DEBUG("status->bState: %s (0x%02x)\n", dfu_state_name(status->bState), status->bState);
        DFU_DEBUG("status->iString: 0x%02x\n", status->iString);
        DFU_DEBUG("------------------------------\n");
        return DFU_OK;
    }

    // Catches replies of 1 to 5 bytes, whose partial contents are dropped rather than decoded.
    if (0 < result) {
        DFU_DEBUG("result: %d\n", result);
        return DFU_ERR_SHORT_STATUS;
    }

    // A failed transfer: the preset record answers (see dfu.h).
    return DFU_OK;
}

int dfu_clear_status(dfu_device* device)
{
    DFU_TRACE("%s( %p )\n", __func__, static_cast<void*>(device));

    if (!__dfu_device_ok(device)) {
        DFU_DEBUG("Invalid parameter\n");
        return DFU_ERR_ARGUMENT;
    }

    // The request carries neither a value nor data, so success is a transfer of 0 bytes.
    const int result = dfu_transfer_out(device, DFU_CLRSTATUS, 0, nullptr, 0);
    dfu_msg_response_output(__func__, result);
    return result;
}

int dfu_get_state(dfu_device* device)
{
    DFU_TRACE("%s( %p )\n", __func__, static_cast<void*>(device));

    if (!__dfu_device_ok(device)) {
        DFU_DEBUG("Invalid parameter\n");
        return DFU_ERR_ARGUMENT;
    }

    uint8_t buffer[1] = { 0 };
    const int result = dfu_transfer_in(device, DFU_GETSTATE, 0, buffer, sizeof(buffer));
    dfu_msg_response_output(__func__, result);

    // The buffer is read only if the device filled it; a zero or negative result goes back
    // unchanged.
    if (result < 1)
        return result;
    // The byte is taken as signed: 10 (dfuERROR) stays 10, while 0x80 and above come out negative.
    return static_cast<int8_t>(buffer[0]);
}

int dfu_abort(dfu_device* device)
{
    DFU_TRACE("%s( %p )\n", __func__, static_cast<void*>(device));

    if (!__dfu_device_ok(device)) {
        DFU_DEBUG("Invalid parameter\n");
        return DFU_ERR_ARGUMENT;
    }

    const int result = dfu_transfer_out(device, DFU_ABORT, 0, nullptr, 0);
    dfu_msg_response_output(__func__, result);
    return result;
}

const char* dfu_state_name(int state)
{
    // The bound comes from the table's own size, so 10 is the last state with a name and 11 gives
    // the fallback. The negative test lets a failed dfu_get_state result be passed in without
    // indexing before the table.
    if ((state < 0) ||
        (state >= static_cast<int>(sizeof(dfu_state_names) / sizeof(dfu_state_names[0]))))
        return "unknown state";
    return dfu_state_names[state];
}

const char* dfu_status_name(int status)
{
    // Same guard as for states: 15 is the last named status, 16 gives the fallback.
    if ((status < 0) ||
        (status >= static_cast<int>(sizeof(dfu_status_names) / sizeof(dfu_status_names[0]))))
        return "unknown status";
    return dfu_status_names[status];
}

// Keyed by the negated errno values these texts name, as this platform's C library numbers
// them (EILSEQ is 84 on Linux but 42 on Windows).
static const char* __dfu_transfer_error_text(const int result)
{
    // Case labels must be distinct numbers on each platform, or the switch does not compile; check
    // this before adding a literal beside the errno macros.
    switch (result) {
        case -EILSEQ:
            return "-EILSEQ: CRC mismatch";
        case -EPIPE:
            return "-EPIPE: a) Babble detect or b) Endpoint stalled";
        case -EINVAL:
            return "-EINVAL: ISO madness, if this happens: Log off and go home";
        case -ENODEV:
            return "-ENODEV: Device was removed";
        case -EXDEV:
            return "-EXDEV: ISO transfer only partially completed look at individual frame status for details";
        case -ENOENT:
            return "-ENOENT: URB was canceled by unlink_urb";
#ifdef _WIN32
        // libusb-win32's own numbers: everything it does not name is -EIO, and its time-out
        // is 116 whatever the C library calls ETIMEDOUT.
        case -EIO:
            return "-EIO: the driver refused the request (stall, or the device has gone)";
        case -116:
            return "-ETIMEDOUT: the request timed out";
#endif
        default:
            return "Unknown error";
    }
}

// Expects transfer results only. The argument checks return before reaching it, because their
// codes would get the wrong words: DFU_ERR_NO_DATA is -2, the same number as -ENOENT.
void dfu_msg_response_output(const char* function, const int result)
{
    if (0 <= result)
        return;

    // Calls debug_message directly because DEBUG_MESSAGE would pass this function's name instead
    // of the requester's. The result is shown in hex and decimal: -32 appears as 0xffffffe0 (-32).
    debug_message(__FILE__, function, __LINE__, DFU_DEBUG_THRESHOLD, "%s 0x%08x (%d)\n",
                  __dfu_transfer_error_text(result), static_cast<unsigned int>(result), result);
}
