// USB DFU 1.0 class requests on the claimed DFU interface.
#ifndef BRAKKA_DFU_H
#define BRAKKA_DFU_H

#include <cstdint>
#include <usb.h>

#include "../arguments.h"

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

// wValue of every DNLOAD and UPLOAD; shared by both, process-wide, never reset.
extern uint16_t dfu_block_counter;

// Raw class transfers: bmRequestType 0x21 / 0xA1, wIndex = interface, 10 s time-out.
int dfu_transfer_out(dfu_device* device, const uint8_t request, const int value, uint8_t* data,
                     const int length);
int dfu_transfer_in(dfu_device* device, const uint8_t request, const int value, uint8_t* buffer,
                    const int length);

int dfu_detach(dfu_device* device, const int timeout);
int dfu_download(dfu_device* device, const uint32_t length, uint8_t* data);
int dfu_upload(dfu_device* device, const uint32_t length, uint8_t* buffer);
// 0 (record filled, or presets errUNKNOWN/dfuERROR on a failed transfer), -1 bad args, -2 short reply.
int dfu_get_status(dfu_device* device, dfu_status* status);
int dfu_clear_status(dfu_device* device);
int dfu_get_state(dfu_device* device);
int dfu_abort(dfu_device* device);

const char* dfu_state_name(int state);
const char* dfu_status_name(int status);

// Reports a failed transfer in words at level 100; silent for results >= 0.
void dfu_msg_response_output(const char* function, const int result);

// Device discovery: finds, opens, configures, claims and brings the device to dfuIDLE/OK.
// Returns the matched library device, or null (handle and interface cleared).
struct usb_device* dfu_device_init(const uint32_t vendor, const uint32_t product,
                                   dfu_device* device, const int abort_first,
                                   const int require_dfu_class);
// Interface number 0..255, or -1.
int dfu_find_interface(const struct usb_device* device, const int require_dfu_class);
// 0 idle/OK, 1 device was reset (search again), -2 gave up after four passes.
int dfu_make_idle(dfu_device* device, const int abort_first);

#endif
