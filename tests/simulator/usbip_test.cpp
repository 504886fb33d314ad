// The USB/IP front without a kernel: URB streams in, answers out, the device
// model behind.
#include "sim_chips.h"
#include "usbip_device.h"
#include "usbip_wire.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

using namespace dfusim;
using namespace dfusim::usbip;

namespace {

struct Answer {
  uint32_t command, seqnum;
  int32_t status;
  uint32_t length;
  std::vector<uint8_t> data;
};

struct Rig {
  explicit Rig(const std::string &faults = "", Config config = Config()) {
    if (!faults.empty()) {
      EXPECT_TRUE(parseFaultScript(faults, config.faults));
    }
    device = std::make_unique<detail::Device>(
        *findChip(config.target), detail::deviceOptionsFor(config, 0));
    urbs = std::make_unique<UsbipDevice>(*device, config.faults, "");
    urbs->plugged();
  }

  // Submits one control request; false when the device refused the stream.
  bool submit(uint8_t type, uint8_t req, uint16_t value, uint16_t length,
              std::vector<uint8_t> out = {}, uint16_t index = 0) {
    const uint8_t setup[8] = {type,
                              req,
                              static_cast<uint8_t>(value),
                              static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(index),
                              static_cast<uint8_t>(index >> 8),
                              static_cast<uint8_t>(length),
                              static_cast<uint8_t>(length >> 8)};
    const bool in = (type & 0x80) != 0;
    inRequest[++seqnum] = in;
    std::vector<uint8_t> bytes =
        encodeSubmit(seqnum, in ? kDirIn : kDirOut, 0, length, setup);
    if (!in)
      bytes.insert(bytes.end(), out.begin(), out.end());
    return urbs->receive(bytes.data(), bytes.size());
  }

  // Serves what is due at `now` and takes the answers.
  gadget::BusChange serve() {
    gadget::BusChange change = urbs->serve(now);
    std::vector<uint8_t> &out = urbs->output();
    size_t at = 0;
    while (out.size() - at >= kHeaderSize) {
      Answer a{getBe32(&out[at]),
               getBe32(&out[at + 4]),
               static_cast<int32_t>(getBe32(&out[at + 20])),
               getBe32(&out[at + 24]),
               {}};
      at += kHeaderSize;
      if (a.command == kRetSubmit && inRequest[a.seqnum]) {
        a.data.assign(out.begin() + static_cast<long>(at),
                      out.begin() + static_cast<long>(at + a.length));
        at += a.length;
      }
      answers.push_back(a);
    }
    out.erase(out.begin(), out.begin() + static_cast<long>(at));
    return change;
  }

  std::unique_ptr<detail::Device> device;
  std::unique_ptr<UsbipDevice> urbs;
  std::vector<Answer> answers;
  uint32_t seqnum = 0;
  uint64_t now = 0;
  std::map<uint32_t, bool> inRequest;
};

constexpr uint8_t kStdIn = 0x80, kStdOut = 0x00, kIfaceOut = 0x01,
                  kClassIn = 0xA1, kClassOut = 0x21;

// Input that breaks the protocol closes the connection; input that is only
// short waits for the rest.
TEST(UsbipStream, BrokenInputIsRefusedShortInputWaits) {
  const uint8_t setup[8] = {kClassIn, 3, 0, 0, 0, 0, 6, 0};
  struct Case {
    const char *what;
    size_t offset;
    uint32_t value;
  } cases[] = {
      {"unknown command", 0, 9},
      {"direction neither IN nor OUT", 12, 2},
      {"data stage longer than a control transfer", 24, 0x10000},
      {"data stage of 4 GB", 24, 0xFFFFFFFF},
      {"isochronous packets", 32, 3},
  };
  for (const Case &c : cases) {
    Rig rig;
    std::vector<uint8_t> bytes = encodeSubmit(1, kDirOut, 0, 6, setup);
    for (int i = 0; i < 4; ++i)
      bytes[c.offset + i] = static_cast<uint8_t>(c.value >> (24 - 8 * i));
    EXPECT_FALSE(rig.urbs->receive(bytes.data(), bytes.size())) << c.what;
  }

  Rig rig;
  std::vector<uint8_t> bytes = encodeSubmit(7, kDirIn, 0, 6, setup);
  for (size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_TRUE(rig.urbs->receive(&bytes[i], 1));
    if (i + 1 < bytes.size()) {
      rig.serve();
      ASSERT_TRUE(rig.answers.empty())
          << "answered after " << i + 1 << " bytes";
    }
  }
  rig.serve();
  ASSERT_EQ(rig.answers.size(), 1u);
  EXPECT_EQ(rig.answers[0].seqnum, 7u);
  EXPECT_EQ(rig.answers[0].length, 6u);
}

// The front answers the standard requests itself: the model's log and its fault
// numbers see only what reaches it on a gadget, so "1:stall" hits the first DFU
// request whatever came before.
TEST(UsbipStandardRequests, AnsweredByTheFrontAndNotCounted) {
  Rig rig("1:stall");
  ASSERT_TRUE(rig.submit(kStdIn, 6, 0x0100,
                         64)); // device descriptor, as the hub reads it
  ASSERT_TRUE(rig.submit(kStdIn, 6, 0x0200, 255)); // configuration
  ASSERT_TRUE(rig.submit(kStdIn, 6, 0x0302, 255)); // product string
  ASSERT_TRUE(rig.submit(kStdOut, 9, 1, 0));       // SET_CONFIGURATION 1
  ASSERT_TRUE(rig.submit(kIfaceOut, 11, 0, 0)); // SET_INTERFACE 0, alternate 0
  ASSERT_TRUE(rig.submit(kStdIn, 0, 0, 2));     // GET_STATUS
  ASSERT_TRUE(rig.submit(kClassIn, 3, 0, 6));   // DFU GETSTATUS: request 1
  ASSERT_TRUE(rig.submit(kClassIn, 3, 0, 6));   // request 2
  ASSERT_TRUE(rig.submit(kIfaceOut, 11, 1,
                         0)); // an alternate setting that does not exist
  rig.serve();
  ASSERT_EQ(rig.answers.size(), 9u);
  EXPECT_EQ(rig.answers[0].data, rig.device->deviceDescriptor());
  std::vector<uint8_t> config = rig.device->configDescriptor();
  EXPECT_EQ(rig.answers[1].data, config);
  ASSERT_GE(config.size(), 27u);
  EXPECT_EQ(config[19], 0x21)
      << "the DFU functional descriptor follows the interface";
  for (int i = 2; i < 6; ++i)
    EXPECT_EQ(rig.answers[static_cast<size_t>(i)].status, 0) << i;
  EXPECT_EQ(rig.answers[6].status, -EPIPE)
      << "the fault's request 1 is the first DFU request";
  EXPECT_EQ(rig.answers[7].status, 0);
  EXPECT_EQ(rig.answers[8].status, -EPIPE);
  ASSERT_EQ(rig.urbs->model().log().size(), 2u);
  EXPECT_EQ(rig.urbs->model().log()[0].bRequest, 3);
}

// No bus reset reaches a USB/IP device: the enumeration that follows one is
// taken for it. A pedal in appDETACH becomes the bootloader then (other
// descriptors: it re-enumerates); the enumeration after the plug-in and
// descriptor reads of 18 bytes are no reset.
TEST(UsbipReset, InferredFromTheEnumerationAfterIt) {
  Config config;
  config.startState = StartState::AppDetach;
  Rig rig("", config);
  ASSERT_TRUE(rig.submit(kStdIn, 6, 0x0100, 64));
  ASSERT_TRUE(rig.submit(kStdIn, 6, 0x0100, 18));
  ASSERT_TRUE(rig.submit(kStdIn, 6, 0x0100, 18));
  EXPECT_EQ(rig.serve(), gadget::BusChange::None);
  EXPECT_TRUE(rig.device->appMode());
  EXPECT_EQ(rig.answers.size(), 3u);

  ASSERT_TRUE(rig.submit(kStdIn, 6, 0x0100, 64));
  EXPECT_EQ(rig.serve(), gadget::BusChange::Reenumerate);
  EXPECT_FALSE(rig.device->appMode());
  EXPECT_EQ(rig.device->state(), detail::dfuIDLE);

  // Plugged in again with its new descriptors: that enumeration is no reset
  // either.
  rig.urbs->plugged();
  rig.answers.clear();
  ASSERT_TRUE(rig.submit(kStdIn, 6, 0x0100, 64));
  EXPECT_EQ(rig.serve(), gadget::BusChange::None);
  ASSERT_EQ(rig.answers.size(), 1u);
  EXPECT_EQ(rig.answers[0].data, rig.device->deviceDescriptor());
}

// A whole control transfer goes back at once, so an OUT request the model
// refuses is stalled on the wire, data stage and all, as a chip stalls it.
TEST(UsbipRequests, RefusedDownloadIsStalled) {
  Config config;
  config.startState = StartState::AppIdle; // DNLOAD is not allowed in appIDLE
  Rig rig("", config);
  ASSERT_TRUE(rig.submit(kClassOut, 1, 0, 4, {1, 2, 3, 4}));
  rig.serve();
  ASSERT_EQ(rig.answers.size(), 1u);
  EXPECT_EQ(rig.answers[0].status, -EPIPE);
}

// A time-out fault leaves the request unanswered until the host unlinks it; an
// unlink of a request already answered finds nothing.
TEST(UsbipRequests, TimeOutIsUnansweredUntilUnlinked) {
  Rig rig("1:error=-110");
  ASSERT_TRUE(rig.submit(kClassIn, 3, 0, 6));
  ASSERT_TRUE(rig.submit(kClassIn, 3, 0, 6));
  rig.serve();
  ASSERT_EQ(rig.answers.size(), 1u);
  EXPECT_EQ(rig.answers[0].seqnum, 2u);
  std::vector<uint8_t> unlink = encodeUnlink(3, 1);
  std::vector<uint8_t> late = encodeUnlink(4, 2);
  unlink.insert(unlink.end(), late.begin(), late.end());
  ASSERT_TRUE(rig.urbs->receive(unlink.data(), unlink.size()));
  rig.serve();
  ASSERT_EQ(rig.answers.size(), 3u);
  EXPECT_EQ(rig.answers[1].command, kRetUnlink);
  EXPECT_EQ(rig.answers[1].seqnum, 3u);
  EXPECT_EQ(rig.answers[1].status, -ECONNRESET);
  EXPECT_EQ(rig.answers[2].seqnum, 4u);
  EXPECT_EQ(rig.answers[2].status, 0);
}

// While the chip works on a command the next request waits (a chip NAKs),
// without holding up the process; the host may give up on it, and the chip
// never sees it then.
TEST(UsbipRequests, BusyChipHoldsTheNextRequest) {
  Rig rig;
  ASSERT_TRUE(rig.submit(kClassOut, 1, 0, 3,
                         {0x04, 0x00, 0xFF})); // erase the application
  ASSERT_TRUE(rig.submit(kClassIn, 3, 0, 6));  // GETSTATUS: answered at once
  ASSERT_TRUE(rig.submit(kClassIn, 5, 0, 1));  // GETSTATE: waits
  rig.serve();
  ASSERT_EQ(rig.answers.size(), 2u);
  ASSERT_EQ(rig.answers[1].data.size(), 6u);
  const uint32_t poll = rig.answers[1].data[1] | rig.answers[1].data[2] << 8 |
                        rig.answers[1].data[3] << 16;
  ASSERT_GT(poll, 0u) << "an erase takes the chip some time";
  ASSERT_GT(rig.urbs->nextDue(), 0u);
  rig.now = rig.urbs->nextDue() - 1;
  rig.serve();
  EXPECT_EQ(rig.answers.size(), 2u);

  std::vector<uint8_t> unlink = encodeUnlink(9, 3);
  ASSERT_TRUE(rig.urbs->receive(unlink.data(), unlink.size()));
  rig.serve();
  ASSERT_EQ(rig.answers.size(), 3u);
  EXPECT_EQ(rig.answers[2].status, -ECONNRESET);
  EXPECT_EQ(rig.urbs->model().log().size(), 2u)
      << "the chip never saw the request the host gave up";
}

} // namespace
