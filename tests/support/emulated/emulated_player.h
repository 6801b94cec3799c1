// A player emulated below libusb: umockdev (the preloaded library redirects /sys and /dev into a
// test bed) shows it as a USB device in sysfs, and an ioctl handler on its usbfs node answers the
// URBs libusb submits by passing them to a virtual player. So the same boot ROM, loader and NAND
// that the virtual backend serves answer through real libusb. A bus thread keeps the emulated
// device in step with the virtual player: when the player leaves the bus the device is removed,
// when it comes back it is added again in its new mode on the same port.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "support/test_support.h"
#include "virtual_player/virtual_player.h"

namespace qirvo::test {

// Real milliseconds for the player's re-enumeration; its sleeps return at once, because on this
// bus libusb does the waiting (a transfer the player leaves unanswered stays pending until
// libusb's time-out cancels it).
class TickClock final : public Clock {
public:
    void Sleep(uint32_t) override {}
    uint32_t TickCount() override;
};

// A USB device description as umockdev reads it: the sysfs folder below the root hub of bus 1
// (port "2" or "3.1"), the descriptors and the configuration value.
struct DeviceDescription {
    std::string port;
    uint16_t vendorId = DefaultVendorId;
    uint16_t productId = DefaultProductId;
    uint16_t bcdUsb = kLoaderBcdUsb;
    uint8_t configurationValue = 1;
    uint8_t deviceClass = 0xFF;  // 9 for a hub
    uint8_t address = 0;         // device number on the bus
};
std::string DescribeDevice(const DeviceDescription& device);

// What the usbfs node saw, for the tests to check.
struct UsbfsCounters {
    uint32_t submitted = 0;            // URBs, control and bulk
    uint32_t discarded = 0;            // URBs cancelled by libusb (DISCARDURB)
    uint32_t pending = 0;              // URBs now neither completed nor discarded
    uint32_t claims = 0;               // interface claims (DISCONNECT_CLAIM or CLAIMINTERFACE)
    uint32_t opens = 0;                // clients that opened the node
    std::vector<size_t> bootRequests;  // wLength of every boot download request, in order
};

class EmulatedBus;

// One virtual player in a scratch folder, shown on port `port` of bus 1; or several, one per
// port (a bench), player i on ports[i].
class EmulatedPlayer {
public:
    EmulatedPlayer(const VirtualPlayerSettings& settings, std::string port = "2");
    EmulatedPlayer(const VirtualPlayerSettings& settings, const std::vector<std::string>& ports);
    ~EmulatedPlayer();
    EmulatedPlayer(const EmulatedPlayer&) = delete;
    EmulatedPlayer& operator=(const EmulatedPlayer&) = delete;

    VirtualPlayer& player(size_t index = 0);
    std::string DevicePath(size_t index = 0) const;  // "usb:1-" + its port
    const std::filesystem::path& Folder() const;

    // A device that is no player, or another player, listed beside it (discovery tests).
    void AddDevice(const DeviceDescription& device);

    // The next bulk IN transfer moves only `bytes` bytes (a short transfer).
    void ShortenNextIn(size_t bytes);
    // Opening the usbfs node fails with EACCES for this process from now on (its mode is 0, and
    // the thread that opens it runs without the capability to override file modes).
    void DenyAccess();

    UsbfsCounters Counters();
    void ResetCounters();

    // Waits (real time, at most `limit`) until `done` holds; the result of the last check.
    static bool WaitUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

private:
    ScratchDir dir_;
    TickClock clock_;
    std::unique_ptr<VirtualBackend> virtualUsb_;
    std::unique_ptr<EmulatedBus> bus_;
    std::vector<std::string> ports_;
};

// Whether umockdev's preloaded library runs in this process (false: the tests cannot run here).
bool EmulationAvailable();

}  // namespace qirvo::test
