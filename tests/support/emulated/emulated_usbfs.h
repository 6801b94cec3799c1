// The usbfs node of one enumeration of an emulated player: the ioctl handler that umockdev calls
// (on its own worker thread) for every ioctl a client issues on the node. It answers what
// libusb asks of a Linux usbfs device and passes bulk and boot download URBs to the virtual
// player.
#pragma once

#include <umockdev.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/emulated/emulated_player.h"
#include "virtual_player/virtual_player.h"

namespace qirvo::test {

// What all enumerations of one player share: the counters and the faults of the bus itself.
struct UsbfsShared {
    std::mutex mutex;
    UsbfsCounters counters;
    size_t shortenNextIn = SIZE_MAX;  // bytes the next bulk IN URB moves; SIZE_MAX: all
};

class UsbfsNode {
public:
    // `virtualPath` is the player's path on `usb`, which must outlive the node.
    UsbfsNode(VirtualBackend& usb, std::string virtualPath, UsbfsShared& shared);
    ~UsbfsNode();
    UsbfsNode(const UsbfsNode&) = delete;
    UsbfsNode& operator=(const UsbfsNode&) = delete;

    UMockdevIoctlBase* Handler() { return handler_; }
    // The device left the bus: held URBs complete with -ESHUTDOWN (libusb still reaps them),
    // every other ioctl fails with ENODEV from now on.
    void Unplug();
    bool Gone();
    size_t Pending();  // URBs submitted and neither answered nor cancelled

private:
    // A submitted URB: its copy of the client's struct (kept to write the outcome back when it
    // is reaped) and its address in the client.
    struct Urb {
        UMockdevIoctlData* data = nullptr;
        uint64_t address = 0;
    };

    static gboolean OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    static void OnConnected(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    void Handle(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    // Runs one URB on the virtual player; false when it stays pending (no answer).
    bool Run(UMockdevIoctlData* urb, int& status, int& actualLength, bool& gone);
    void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    static void Finish(Urb& urb, int status, int actualLength);

    VirtualBackend& usb_;
    const std::string virtualPath_;
    UsbfsShared& shared_;
    UMockdevIoctlBase* handler_;

    std::mutex mutex_;
    bool gone_ = false;
    std::vector<Urb> pending_;  // submitted, not answered
    std::deque<Urb> done_;      // answered or cancelled, waiting to be reaped
};

}  // namespace qirvo::test
