// USB DFU 1.0 class requests on the claimed DFU interface.
#ifndef BRAKKA_DFU_H
#define BRAKKA_DFU_H

#include <cstdint>
#include <usb.h>

#include "../engine_types.h"

// DFU class requests (bRequest).
enum {
    DFU_DETACH = 0,
    DFU_DNLOAD = 1,
    DFU_UPLOAD = 2,
    DFU_GETSTATUS = 3,
    DFU_CLRSTATUS = 4,
    DFU_GETSTATE = 5,
    DFU_ABORT = 6
};

// DFU states (bState).
enum {
    STATE_APP_IDLE = 0,
    STATE_APP_DETACH = 1,
    STATE_DFU_IDLE = 2,
    STATE_DFU_DOWNLOAD_SYNC = 3,
    STATE_DFU_DOWNLOAD_BUSY = 4,
    STATE_DFU_DOWNLOAD_IDLE = 5,
    STATE_DFU_MANIFEST_SYNC = 6,
    STATE_DFU_MANIFEST = 7,
    STATE_DFU_MANIFEST_WAIT_RESET = 8,
    STATE_DFU_UPLOAD_IDLE = 9,
    STATE_DFU_ERROR = 10
};

// DFU status codes (bStatus).
enum {
    DFU_STATUS_OK = 0,
    DFU_STATUS_ERROR_TARGET = 1,
    DFU_STATUS_ERROR_FILE = 2,
    DFU_STATUS_ERROR_WRITE = 3,
    DFU_STATUS_ERROR_ERASE = 4,
    DFU_STATUS_ERROR_CHECK_ERASED = 5,
    DFU_STATUS_ERROR_PROG = 6,
    DFU_STATUS_ERROR_VERIFY = 7,
    DFU_STATUS_ERROR_ADDRESS = 8,
    DFU_STATUS_ERROR_NOTDONE = 9,
    DFU_STATUS_ERROR_FIRMWARE = 10,
    DFU_STATUS_ERROR_VENDOR = 11,
    DFU_STATUS_ERROR_USBR = 12,
    DFU_STATUS_ERROR_POR = 13,
    DFU_STATUS_ERROR_UNKNOWN = 14,
    DFU_STATUS_ERROR_STALLEDPKT = 15
};

// One open DFU device. The engine entry owns it and starts it zeroed.
struct dfu_device {
    usb_dev_handle* handle;
    int interface;
    atmel_device_type type;
};

// Decoded six-byte DFU_GETSTATUS reply.
struct dfu_status {
    uint8_t bStatus;
    uint32_t bwPollTimeout;
    uint8_t bState;
    uint8_t iString;
    // What the GETSTATUS transfer returned when it failed (negative errno), else 0.
    int transfer_error;
};

// Results of the functions below where they are not a byte count, a state or an interface.
// A failed transfer passes libusb 0.1's result on unchanged: a negative errno. The argument
// checks use small negative numbers that lie in the same range (-1 is also -EPERM): callers
// only tell success from failure by the sign, and the trace says which check refused.
enum dfu_result : int {
    DFU_OK = 0,
    DFU_ERR_ARGUMENT = -1,      // no device, no open handle, a null record or a negative time-out
    DFU_ERR_NO_DATA = -2,       // download: a length without data; upload: no buffer or length 0
    DFU_ERR_STRAY_DATA = -3,    // download: data with length 0
    DFU_ERR_SHORT_STATUS = -2,  // get status: the reply was shorter than its six bytes
};

// wValue of every DNLOAD and UPLOAD; shared by both, process-wide, never reset (engine_state.h).
extern uint16_t& dfu_block_counter;

// Raw class transfers: bmRequestType 0x21 / 0xA1, wIndex = interface, 10 s time-out.
// Returns what usb_control_msg returns: the bytes moved, or a negative errno.
int dfu_transfer_out(dfu_device* device, const uint8_t request, const int value, uint8_t* data,
                     const int length);
int dfu_transfer_in(dfu_device* device, const uint8_t request, const int value, uint8_t* buffer,
                    const int length);

// Returns 0, DFU_ERR_ARGUMENT, or a negative errno from the transfer.
int dfu_detach(dfu_device* device, const int timeout);
// Sends data as the next block. Returns the bytes sent (0 for the empty download that ends a
// transfer), DFU_ERR_ARGUMENT, DFU_ERR_NO_DATA, DFU_ERR_STRAY_DATA, or a negative errno.
int dfu_download(dfu_device* device, const uint32_t length, uint8_t* data);
// Reads the next block. Returns the bytes read (maybe fewer than length), DFU_ERR_ARGUMENT,
// DFU_ERR_NO_DATA, or a negative errno.
int dfu_upload(dfu_device* device, const uint32_t length, uint8_t* buffer);
// Returns DFU_OK with the record filled, DFU_ERR_ARGUMENT, or DFU_ERR_SHORT_STATUS.
// Kept on purpose: a failed transfer counts as an answer. It returns DFU_OK with errUNKNOWN and
// dfuERROR preset and the errno in transfer_error, so that callers see a failed device: the
// command layer reports "status not OK", recovery clears the status, and the status polls of
// erase and blank check tell the transfer error by transfer_error
// (DfuRequests.FailedStatusTransferLooksLikeAFailedDevice pins it).
int dfu_get_status(dfu_device* device, dfu_status* status);
// Returns 0, DFU_ERR_ARGUMENT, or a negative errno.
int dfu_clear_status(dfu_device* device);
// Returns the state (STATE_*), DFU_ERR_ARGUMENT, 0 when no byte came back, or a negative errno.
int dfu_get_state(dfu_device* device);
// Returns 0, DFU_ERR_ARGUMENT, or a negative errno.
int dfu_abort(dfu_device* device);

// Returns the state's or status's DFU name, or "unknown state" / "unknown status".
const char* dfu_state_name(int state);
const char* dfu_status_name(int status);

// Reports a failed transfer in words at level 100; silent for results >= 0.
void dfu_msg_response_output(const char* function, const int result);

// Device discovery: finds, opens, configures, claims and brings the device to dfuIDLE/OK.
// Returns the matched library device, or null (handle and interface cleared).
struct usb_device* dfu_device_init(const uint32_t vendor, const uint32_t product,
                                   dfu_device* device, const int abort_first,
                                   const int require_dfu_class);

enum { DFU_NO_INTERFACE = -1 };
// Returns the interface number 0..255, or DFU_NO_INTERFACE.
int dfu_find_interface(const struct usb_device* device, const int require_dfu_class);

enum dfu_idle_result : int {
    DFU_IDLE_READY = 0,     // in dfuIDLE with status OK
    DFU_IDLE_RESET = 1,     // the device was reset: search the bus again
    DFU_IDLE_GAVE_UP = -2,  // still not idle after four passes
};
// Returns a dfu_idle_result.
int dfu_make_idle(dfu_device* device, const int abort_first);

#endif
