/*
 * Sends a boot program to a device opened in boot mode. BuildBootStream appends a CRC-16 of the
 * program, and SendStream passes the result through UsbBootDevice::SendBootRequest in chunks of at
 * most kBootChunkSize. Both download functions open the device first and return one of the kBoot
 * result codes.
 */
#include "usb/boot_download.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "usb/crc16.h"

namespace qirvo {

namespace {

bool ReadProgramFile(const std::filesystem::path& file, std::vector<uint8_t>& bytes) {
    std::error_code ec;
    const auto length = std::filesystem::file_size(file, ec);
    if (ec) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    // The buffer is sized from file_size, and the gcount check fails the read if the file became
    // shorter between the two calls.
    bytes.assign(static_cast<size_t>(length), 0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<uint64_t>(in.gcount()) == length;
}

// Every chunk in order; a stream that fills its last chunk exactly is closed by an empty
// request. A chunk that completes late but within the time-out still counts as sent, and the
// rest of the stream follows it.
bool SendStream(UsbBootDevice& device, const std::vector<uint8_t>& stream) {
    size_t position = 0;
    while (position < stream.size()) {
        // Every chunk is full except possibly the last, which takes the remainder. A stream of two
        // and a half chunks goes as two full chunks and a half chunk, with no empty request after
        // it.
        const size_t chunk = std::min(kBootChunkSize, stream.size() - position);
        if (device.SendBootRequest(stream.data() + position, chunk, kBootRequestTimeoutMs) !=
            TransportResult::Ok) {
            return false;
        }
        position += chunk;
    }
    // The stream always holds at least the two CRC bytes, so the empty closing request follows
    // only after at least one full chunk.
    if (stream.size() % kBootChunkSize == 0) {
        return device.SendBootRequest(nullptr, 0, kBootRequestTimeoutMs) == TransportResult::Ok;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> BuildBootStream(std::span<const uint8_t> program) {
    std::vector<uint8_t> stream(program.begin(), program.end());
    const uint16_t crc = ComputeCrc16(program);
    // The CRC covers only the program, not the appended bytes. It is stored high byte first: a CRC
    // of 0x1234 appends 0x12 and then 0x34.
    stream.push_back(static_cast<uint8_t>(crc >> 8));
    stream.push_back(static_cast<uint8_t>(crc));
    return stream;
}

int DownloadBootProgram(UsbBackend& usb, const std::string& devicePath,
                        std::span<const uint8_t> program) {
    std::unique_ptr<UsbBootDevice> device = usb.OpenBootDevice(devicePath);
    // A device that cannot be opened gives kBootOpenFailed before the stream is built.
    if (!device) return kBootOpenFailed;
    return SendStream(*device, BuildBootStream(program)) ? kBootDownloadOk : kBootTransferFailed;
}

int DownloadBoot(UsbBackend& usb, const std::string& devicePath,
                 const std::filesystem::path& file) {
    std::unique_ptr<UsbBootDevice> device = usb.OpenBootDevice(devicePath);
    if (!device) return kBootOpenFailed;
    // The device is opened before the path is looked at. An empty path therefore returns
    // kBootDownloadOk with nothing sent, while a device that fails to open still gives
    // kBootOpenFailed.
    if (file.empty()) return kBootDownloadOk;
    std::vector<uint8_t> program;
    // A file that cannot be read fully gets the same kBootTransferFailed code as a failed send.
    if (!ReadProgramFile(file, program)) return kBootTransferFailed;
    return SendStream(*device, BuildBootStream(program)) ? kBootDownloadOk : kBootTransferFailed;
}

}  // namespace qirvo
