/*
 * Smoke test of the libusb backend against an emulated loader-mode player: it lists the devices,
 * reads the flash info on a real clock and prints the emulated bus counters. Only the status check
 * decides the result; the printed lines are for inspection.
 */
#include <gtest/gtest.h>

#include "common/clock.h"
#include "emulated_player.h"
#include "usb/backend_factory.h"
#include "usb/commands.h"
#include "usb/discovery.h"
#include "usb/usb_test_support.h"

namespace qirvo {
namespace {

using test::EmulatedPlayer;

TEST(LibusbEmulatedTest, Smoke) {
    EmulatedPlayer bus(test::SmallPlayer(VirtualMode::Loader));
    auto usb = MakeLibusbBackend();
    for (const auto& d : usb->ListDevices()) {
        printf("%s %04x:%04x bcd %04x config %u\n", d.path.c_str(), d.vendorId, d.productId, d.bcdUsb, d.configurationValue);
    }
    RealClock clock;
    std::array<uint8_t, 11> reply{};
    // Status 0 is expected; the 11-byte reply is not checked.
    EXPECT_EQ(ReadFlashInfo(*usb, clock, bus.DevicePath(), reply), 0);
    auto c = bus.Counters();
    printf("submitted %u discarded %u claims %u opens %u\n", c.submitted, c.discarded, c.claims, c.opens);
}

}  // namespace
}  // namespace qirvo
