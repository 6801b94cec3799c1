/*
 * Emulates a Linux usbfs device node for libusb inside umockdev. Every ioctl a client issues
 * reaches Handle on umockdev's thread, which answers capability, claim and driver queries itself
 * and sends bulk and boot-download control URBs to the virtual player through Run. A submitted
 * URB's copied struct goes to done_ with its outcome when the player answers, or to pending_ when
 * the transfer times out, where it waits for Discard or Unplug; Reap hands done_ back oldest
 * first. Handle holds the node mutex for every dispatch and locks the shared mutex inside it, so
 * the lock order is node mutex, then shared mutex.
 */
#include "support/emulated/emulated_usbfs.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "common/bytes.h"

namespace qirvo::test {

namespace {

// One URB per transfer of any length, and URBs still reaped after a disconnect.
constexpr uint32_t kCapabilities =
    USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr size_t kSetupSize = 8;

// Any GError is dropped here; callers only test the result for null, and answer EFAULT or skip the
// request.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
    GError* error = nullptr;
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error != nullptr) g_error_free(error);
    return resolved;
}

usbdevfs_urb* UrbOf(UMockdevIoctlData* data) {
    return reinterpret_cast<usbdevfs_urb*>(data->data);
}

}  // namespace

UsbfsNode::UsbfsNode(VirtualBackend& usb, std::string virtualPath, UsbfsShared& shared)
    : usb_(usb),
      virtualPath_(std::move(virtualPath)),
      shared_(shared),
      handler_(umockdev_ioctl_base_new()) {
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(OnConnected), this);
}

UsbfsNode::~UsbfsNode() {
    // Handlers are disconnected before the handler object is released, so no late ioctl callback
    // reaches a destroyed node; URB copies still held in either queue are released after that.
    g_signal_handlers_disconnect_by_data(handler_, this);
    g_object_unref(handler_);
    for (Urb& urb : pending_) g_object_unref(urb.data);
    for (Urb& urb : done_) g_object_unref(urb.data);
}

size_t UsbfsNode::Pending() {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void UsbfsNode::Unplug() {
    std::lock_guard lock(mutex_);
    gone_ = true;
    // Every held URB completes with -ESHUTDOWN and moves to done_, so it can still be reaped once
    // gone_ is set.
    for (Urb& urb : pending_) {
        Finish(urb, -ESHUTDOWN, 0);
        done_.push_back(urb);
    }
    pending_.clear();
}

bool UsbfsNode::Gone() {
    std::lock_guard lock(mutex_);
    return gone_;
}

gboolean UsbfsNode::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<UsbfsNode*>(self)->Handle(client);
    return TRUE;
}

void UsbfsNode::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer self) {
    UsbfsNode& node = *static_cast<UsbfsNode*>(self);
    // Counts opens across all enumerations of the player, so only the shared mutex is taken.
    std::lock_guard lock(node.shared_.mutex);
    ++node.shared_.counters.opens;
}

void UsbfsNode::Handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // The node mutex stays held for the whole dispatch, so Submit, Reap, Discard and Run never
    // overlap each other or Unplug.
    std::lock_guard lock(mutex_);
    // After an unplug only the URBs completed by it can still be reaped.
    if (gone_ && request != USBDEVFS_REAPURBNDELAY) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // Writes the 4-byte capability mask into the client's argument; a failed resolve
            // breaks out to the EFAULT answer after the switch.
            UMockdevIoctlData* caps = Resolve(arg, 0, sizeof kCapabilities);
            if (caps == nullptr) break;
            std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(caps);
            return;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM: {
            // Both claim forms are only counted and no interface state is kept, so release,
            // clear-halt and reset below simply succeed.
            std::lock_guard counters(shared_.mutex);
            ++shared_.counters.claims;
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:  // connect or disconnect a kernel driver: none is bound
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return;
        case USBDEVFS_SUBMITURB:
            Submit(client, arg);
            return;
        case USBDEVFS_REAPURBNDELAY:
            Reap(client, arg);
            return;
        case USBDEVFS_DISCARDURB:
            Discard(client, arg);
            return;
        default:
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return;
    }
    umockdev_ioctl_client_complete(client, -1, EFAULT);
}

void UsbfsNode::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* data = Resolve(arg, 0, sizeof(usbdevfs_urb));
    if (data == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    {
        std::lock_guard counters(shared_.mutex);
        ++shared_.counters.submitted;
    }
    int status = 0;
    int actualLength = 0;
    bool gone = false;
    const bool answered = Run(data, status, actualLength, gone);
    // A vanished player marks the node gone at once; the URB is dropped rather than queued, and
    // the submit itself fails with ENODEV.
    if (gone) {
        gone_ = true;
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    // client_addr is the URB's address in the client, kept so that DISCARDURB, which passes that
    // address, can find it.
    Urb urb{data, data->client_addr};
    if (answered) {
        Finish(urb, status, actualLength);
        done_.push_back(urb);
    } else {
        pending_.push_back(urb);
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

bool UsbfsNode::Run(UMockdevIoctlData* data, int& status, int& actualLength, bool& gone) {
    // A negative buffer_length is clamped to 0, and a zero length resolves no buffer, so bytes
    // stays null.
    const size_t length = static_cast<size_t>(std::max(UrbOf(data)->buffer_length, 0));
    UMockdevIoctlData* buffer =
        length > 0 ? Resolve(data, offsetof(usbdevfs_urb, buffer), length) : nullptr;
    uint8_t* bytes = buffer != nullptr ? buffer->data : nullptr;
    const usbdevfs_urb& urb = *UrbOf(data);
    const bool present = usb_.PlayerByPath(virtualPath_)->Present();
    TransportResult result = TransportResult::Failed;
    size_t moved = 0;

    if (urb.type == USBDEVFS_URB_TYPE_CONTROL && bytes != nullptr && length >= kSetupSize) {
        // Bytes 6 and 7 of the 8-byte setup packet hold the little-endian wLength, and the data
        // follows the packet. For example, buffer_length 4104 with wLength 4096 passes the check,
        // while wLength 4097 does not.
        const size_t requested = LoadLe16(bytes + 6);
        // Only the boot request is forwarded; any other control URB keeps result Failed and
        // completes as a stall.
        if (bytes[0] == kBootRequestType && bytes[1] == kBootRequest &&
            requested <= length - kSetupSize) {
            {
                std::lock_guard counters(shared_.mutex);
                shared_.counters.bootRequests.push_back(requested);
            }
            auto device = usb_.OpenBootDevice(virtualPath_);
            result = device ? device->SendBootRequest(bytes + kSetupSize, requested,
                                                      kBootRequestTimeoutMs)
                            : TransportResult::Gone;
            moved = requested;
        }
    } else if (urb.type == USBDEVFS_URB_TYPE_BULK && (bytes != nullptr || length == 0)) {
        const bool in = (urb.endpoint & 0x80) != 0;
        auto pipe = usb_.OpenPipe(virtualPath_, in ? PipeKind::In : PipeKind::Out);
        // A player in its boot ROM stalls bulk transfers.
        result = pipe ? pipe->Transfer(bytes, length, kPipeTimeoutMs)
                      : (present ? TransportResult::Failed : TransportResult::Gone);
        moved = length;
        std::lock_guard counters(shared_.mutex);
        // shortenNextIn is one-shot and applies only to a successful IN transfer longer than it.
        // With 100 and a 512-byte URB, actual_length becomes 100 and the value resets; with 600,
        // nothing changes and it stays armed.
        if (in && result == TransportResult::Ok && shared_.shortenNextIn < length) {
            moved = shared_.shortenNextIn;
            shared_.shortenNextIn = SIZE_MAX;
        }
    }
    if (buffer != nullptr) g_object_unref(buffer);

    // Timeout returns false so that Submit holds the URB; Gone sets the flag that fails the
    // submit; Denied and Failed fall through to the stall below.
    switch (result) {
        case TransportResult::Ok:
            status = 0;
            actualLength = static_cast<int>(moved);
            return true;
        case TransportResult::Timeout:
            return false;
        case TransportResult::Gone:
            gone = true;
            return true;
        case TransportResult::Denied:
        case TransportResult::Failed:
            break;
    }
    status = -EPIPE;  // a stall
    actualLength = 0;
    return true;
}

void UsbfsNode::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (done_.empty()) {
        // With nothing to reap, EAGAIN tells a non-blocking reaper to try later, while after an
        // unplug ENODEV tells it the device is gone.
        umockdev_ioctl_client_complete(client, -1, gone_ ? ENODEV : EAGAIN);
        return;
    }
    // The argument points to the client's URB pointer, which receives the reaped URB.
    UMockdevIoctlData* slot = Resolve(arg, 0, sizeof(void*));
    if (slot == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    Urb urb = done_.front();
    done_.pop_front();
    // The slot is pointed at the held URB copy with its outcome written in, so completing the
    // ioctl hands the client back its own URB.
    umockdev_ioctl_data_set_ptr(slot, 0, urb.data);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(urb.data);
    g_object_unref(slot);
}

void UsbfsNode::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    uint64_t address = 0;
    // The argument is the client's URB address itself, read as at most eight bytes and compared
    // with the address recorded at submit.
    std::memcpy(&address, arg->data,
                std::min<size_t>(sizeof address, static_cast<size_t>(arg->data_len)));
    const auto found = std::find_if(pending_.begin(), pending_.end(),
                                    [&](const Urb& urb) { return urb.address == address; });
    if (found == pending_.end()) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // A discarded URB completes with -ENOENT and must still be reaped like any other.
    Finish(*found, -ENOENT, 0);
    done_.push_back(*found);
    pending_.erase(found);
    {
        std::lock_guard counters(shared_.mutex);
        ++shared_.counters.discarded;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbfsNode::Finish(Urb& urb, int status, int actualLength) {
    UrbOf(urb.data)->status = status;
    UrbOf(urb.data)->actual_length = actualLength;
}

}  // namespace qirvo::test
