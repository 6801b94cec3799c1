#include "support/emulated/emulated_player.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "support/emulated/emulated_usbfs.h"

namespace qirvo::test {

namespace {

constexpr const char* kBusFolder = "/devices/pci0000:00/0000:00:14.0/usb1";

std::string Hex(std::initializer_list<uint8_t> bytes) {
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

uint8_t Lo(uint16_t v) {
    return static_cast<uint8_t>(v);
}
uint8_t Hi(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}

// The device descriptor and the one configuration: a hub with its interrupt endpoint, anything
// else with interface 0 holding one bulk IN (0x81) and one bulk OUT (0x02) endpoint.
std::string Descriptors(const DeviceDescription& d) {
    std::string text =
        Hex({18, 1, Lo(d.bcdUsb), Hi(d.bcdUsb), d.deviceClass, 0, 0, 64, Lo(d.vendorId),
             Hi(d.vendorId), Lo(d.productId), Hi(d.productId), 0x00, 0x01, 0, 0, 0, 1});
    if (d.deviceClass == 9) {
        return text + Hex({9, 2, 25, 0, 1, 1, 0, 0xE0, 0}) + Hex({9, 4, 0, 0, 1, 9, 0, 0, 0}) +
               Hex({7, 5, 0x81, 3, 4, 0, 12});
    }
    return text + Hex({9, 2, 32, 0, 1, 1, 0, 0x80, 50}) + Hex({9, 4, 0, 0, 2, 0xFF, 0, 0, 0}) +
           Hex({7, 5, 0x81, 2, 0, 2, 0}) + Hex({7, 5, 0x02, 2, 0, 2, 0});
}

// "2" -> /usb1/1-2, "3.1" -> /usb1/1-3/1-3.1; the root hub (empty port) is /usb1.
std::string SysfsFolder(const std::string& port) {
    std::string folder = kBusFolder;
    for (size_t dot = 0; !port.empty(); ++dot) {
        dot = port.find('.', dot);
        folder += "/1-" + port.substr(0, dot);
        if (dot == std::string::npos) break;
    }
    return folder;
}

std::string DevNode(uint8_t address) {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03u", address);
    return node;
}

// umockdev sends a uevent by connecting to every listener's socket and then writing to it, and
// ends the process when the write fails. libusb closes its hotplug monitor's socket in
// libusb_exit; a uevent of the bus thread (an unplug, a restart) that meets that moment finds the
// socket gone between the connect and the write. The bus sends its uevents under this gate, and
// libusb_exit, taken over below for the test programs, waits for it.
std::mutex& UeventGate() {
    static std::mutex gate;
    return gate;
}

}  // namespace

}  // namespace qirvo::test

extern "C" void libusb_exit(libusb_context* context) {
    using Exit = void (*)(libusb_context*);
    static const auto real = reinterpret_cast<Exit>(::dlsym(RTLD_NEXT, "libusb_exit"));
    std::lock_guard lock(qirvo::test::UeventGate());
    real(context);
}

namespace qirvo::test {

uint32_t TickClock::TickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string DescribeDevice(const DeviceDescription& d) {
    const std::string node = DevNode(d.address);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers,
                  "E: BUSNUM=001\nE: DEVNUM=%03u\nA: busnum=1\\n\nA: devnum=%u\\n\n", d.address,
                  d.address);
    // Attribute values end with a newline as in sysfs (written \n); an unconfigured device has
    // an empty configuration value, without the newline.
    return "P: " + SysfsFolder(d.port) + "\nN: " + node.substr(5) +
           "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + node + "\n" + numbers +
           "A: bConfigurationValue=" +
           (d.configurationValue ? std::to_string(d.configurationValue) + "\\n" : "") +
           "\nA: speed=480\\n\nH: descriptors=" + Descriptors(d) + "\n";
}

// umockdev_in_mock_environment() answers false even under umockdev-wrapper here (0.17.16), so
// ask the dynamic loader whether the preload library is in the process.
bool EmulationAvailable() {
    void* preload = ::dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (preload == nullptr) return false;
    ::dlclose(preload);
    return true;
}

// The test bed with the root hub of bus 1 and the players' ports (player i of the backend on
// port i), and the thread that keeps each emulated device in step with its virtual player.
class EmulatedBus {
public:
    EmulatedBus(VirtualBackend& usb, const std::vector<std::string>& ports)
        : usb_(usb), testbed_(umockdev_testbed_new()) {
        for (size_t i = 0; i < ports.size(); ++i) {
            Slot slot;
            slot.player = i;
            slot.port = ports[i];
            slots_.push_back(slot);
        }
        DeviceDescription rootHub{"", 0x1D6B, 0x0002, 0x0200, 1, 9, 1};
        AddStatic(rootHub);
        {
            std::lock_guard lock(mutex_);
            for (Slot& slot : slots_) Reconcile(slot);
        }
        thread_ = std::thread([this] { Run(); });
    }

    ~EmulatedBus() {
        stop_ = true;
        thread_.join();
        {
            std::lock_guard lock(mutex_);
            for (Slot& slot : slots_)
                if (slot.current != nullptr) Remove(slot);
        }
        g_object_unref(testbed_);  // removes the test bed's folder
    }

    void AddStatic(DeviceDescription device) {
        std::lock_guard lock(mutex_);
        if (device.address == 0) device.address = nextAddress_++;
        GError* error = nullptr;
        std::lock_guard gate(UeventGate());
        if (!umockdev_testbed_add_from_string(testbed_, DescribeDevice(device).c_str(), &error)) {
            ADD_FAILURE() << "umockdev: " << error->message;
            g_error_free(error);
        }
    }

    void DenyAccess() {
        std::lock_guard lock(mutex_);
        denied_ = true;
        for (Slot& slot : slots_)
            if (slot.current != nullptr) Deny(slot.node);
    }

    size_t Pending() {
        std::lock_guard lock(mutex_);
        size_t pending = 0;
        for (Slot& slot : slots_)
            if (slot.current != nullptr) pending += slot.current->Pending();
        return pending;
    }

    UsbfsShared shared;

private:
    // One player's place on the bus and its present enumeration.
    struct Slot {
        size_t player = 0;
        std::string port;
        UsbfsNode* current = nullptr;
        VirtualMode mode = VirtualMode::BootRom;
        std::string node;
    };

    void Run() {
        while (!stop_) {
            {
                std::lock_guard lock(mutex_);
                for (Slot& slot : slots_) Reconcile(slot);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void Reconcile(Slot& slot) {
        VirtualPlayer& player = usb_.Player(slot.player);
        const bool present = player.Present();
        const VirtualMode mode = player.Mode();
        if (slot.current != nullptr && (!present || mode != slot.mode || slot.current->Gone()))
            Remove(slot);
        if (slot.current == nullptr && present) Add(slot, mode);
    }

    // The player comes onto the bus with a new device number, its usbfs handler attached first.
    void Add(Slot& slot, VirtualMode mode) {
        VirtualPlayer& player = usb_.Player(slot.player);
        DeviceDescription device{slot.port,
                                 player.Settings().vendorId,
                                 player.Settings().productId,
                                 mode == VirtualMode::Loader ? kLoaderBcdUsb : kBootRomBcdUsb,
                                 1,
                                 0,
                                 nextAddress_++};
        auto node = std::make_unique<UsbfsNode>(usb_, player.DevicePath(), shared);
        GError* error = nullptr;
        slot.node = DevNode(device.address);
        std::lock_guard gate(UeventGate());
        if (!umockdev_testbed_attach_ioctl(testbed_, slot.node.c_str(), node->Handler(), &error) ||
            !umockdev_testbed_add_from_string(testbed_, DescribeDevice(device).c_str(), &error)) {
            ADD_FAILURE() << "umockdev: " << error->message;
            g_error_free(error);
            return;
        }
        if (denied_) Deny(slot.node);
        slot.current = node.get();
        slot.mode = mode;
        nodes_.push_back(std::move(node));
    }

    // Pending URBs end with -ESHUTDOWN, the node answers ENODEV, and libusb hears "remove".
    void Remove(Slot& slot) {
        slot.current->Unplug();
        const std::string syspath = "/sys" + SysfsFolder(slot.port);
        std::lock_guard gate(UeventGate());
        umockdev_testbed_uevent(testbed_, syspath.c_str(), "remove");
        umockdev_testbed_remove_device(testbed_, syspath.c_str());
        slot.current = nullptr;
    }

    void Deny(const std::string& node) {
        gchar* root = umockdev_testbed_get_root_dir(testbed_);
        ::chmod((std::string(root) + node).c_str(), 0);
        g_free(root);
    }

    VirtualBackend& usb_;
    UMockdevTestbed* testbed_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    uint8_t nextAddress_ = 2;
    bool denied_ = false;
    // Every enumeration's node lives as long as the bus: a client may still hold it open.
    std::vector<std::unique_ptr<UsbfsNode>> nodes_;
};

EmulatedPlayer::EmulatedPlayer(const VirtualPlayerSettings& settings, std::string port)
    : EmulatedPlayer(settings, std::vector<std::string>{std::move(port)}) {}

EmulatedPlayer::EmulatedPlayer(const VirtualPlayerSettings& settings,
                               const std::vector<std::string>& ports)
    : ports_(ports) {
    std::vector<std::filesystem::path> folders;
    for (size_t i = 0; i < ports.size(); ++i) {
        // The first player keeps the folder name of a bench with one player.
        folders.push_back(dir_.path() /
                          (i == 0 ? std::string("player") : "player" + std::to_string(i)));
        if (const std::optional<Problem> problem = CreateVirtualPlayer(folders.back(), settings))
            ADD_FAILURE() << problem->reason;
    }
    virtualUsb_ = std::make_unique<VirtualBackend>(folders, clock_);
    bus_ = std::make_unique<EmulatedBus>(*virtualUsb_, ports_);
}

EmulatedPlayer::~EmulatedPlayer() = default;

VirtualPlayer& EmulatedPlayer::player(size_t index) {
    return virtualUsb_->Player(index);
}
std::string EmulatedPlayer::DevicePath(size_t index) const {
    return "usb:1-" + ports_.at(index);
}
const std::filesystem::path& EmulatedPlayer::Folder() const {
    return virtualUsb_->Player(0).Folder();
}

void EmulatedPlayer::AddDevice(const DeviceDescription& device) {
    bus_->AddStatic(device);
}

void EmulatedPlayer::ShortenNextIn(size_t bytes) {
    std::lock_guard lock(bus_->shared.mutex);
    bus_->shared.shortenNextIn = bytes;
}

void EmulatedPlayer::DenyAccess() {
    bus_->DenyAccess();
}

UsbfsCounters EmulatedPlayer::Counters() {
    const size_t pending = bus_->Pending();
    std::lock_guard lock(bus_->shared.mutex);
    UsbfsCounters counters = bus_->shared.counters;
    counters.pending = static_cast<uint32_t>(pending);
    return counters;
}

void EmulatedPlayer::ResetCounters() {
    std::lock_guard lock(bus_->shared.mutex);
    bus_->shared.counters = {};
}

bool EmulatedPlayer::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace qirvo::test
