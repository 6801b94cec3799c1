#include "device_ops/upgrade_station.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <memory>
#include <thread>

#include "common/temp_folder.h"
#include "device_ops/upgrade_run.h"
#include "device_ops/upgrade_sequence.h"
#include "usb/discovery.h"

namespace qirvo {

namespace {

// One player's whole run, on its own thread.
StationOutcome RunOnePlayer(StationContext& station, const std::filesystem::path& imageFile,
                            const std::string& port, size_t index, StationReporter& reporter) {
    // A copy of its own: the language file is read by every player's thread at once.
    const Messages messages = station.messages;
    PlayerUpgradeState state;
    state.bootFile = StationBootFile(index);
    ProgressLog& log = reporter.Log(index);
    UpgradeLines lines(messages, log);
    UpgradeContext ctx{station.backend,
                       station.clock,
                       station.vendorId,
                       station.productId,
                       station.bootKey,
                       messages,
                       log,
                       lines,
                       station.busyWaitLimitMs,
                       port,
                       &state,
                       [&](const UpgradeProgress& p) { reporter.Progress(index, p); }};

    StationOutcome outcome;
    outcome.path = port;
    const uint32_t start = station.clock.TickCount();
    std::string devicePath = port;
    try {
        std::ifstream image(imageFile, std::ios::binary);
        if (image) {
            outcome.result = RunPlayerUpgrade(ctx, image, devicePath);
        } else {
            outcome.result = kUpgradeStationFailure;
            log.AppendLineAndShow(UpgradeClosingLine(messages, outcome.result, port));
        }
    } catch (const std::exception&) {
        // Out of memory in this player's run: it ends, the others go on.
        outcome.result = kUpgradeStationFailure;
    }
    outcome.message = UpgradeClosingLine(messages, outcome.result, port);
    outcome.elapsedMs = static_cast<uint32_t>(station.clock.TickCount() - start);
    outcome.bootDownloaded = state.bootDownloaded.load();
    return outcome;
}

}  // namespace

std::vector<std::string> StationPorts(UsbBackend& backend, uint16_t vendorId, uint16_t productId) {
    std::vector<std::string> ports;
    for (const DeviceEntry& p : ScanDevices(backend, vendorId, productId)) ports.push_back(p.path);
    return ports;
}

std::filesystem::path StationBootFile(size_t index) {
    return MakeTempPath("UsbBoot-" + std::to_string(index + 1) + ".bin");
}

std::vector<StationOutcome> RunUpgradeStation(StationContext& ctx,
                                              const std::filesystem::path& imageFile,
                                              const std::vector<std::string>& ports, unsigned jobs,
                                              StationReporter& reporter) {
    std::vector<StationOutcome> outcomes(ports.size());
    if (ports.empty()) return outcomes;
    for (size_t i = 0; i < ports.size(); ++i) reporter.Log(i);  // every log exists before any run
    PrivateTempFolder();  // made once, before the threads ask for it

    // Each thread takes the next player that has not started; each outcome has one writer.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < ports.size(); i = next++) {
            outcomes[i] = RunOnePlayer(ctx, imageFile, ports[i], i, reporter);
            reporter.Finished(i, outcomes[i]);
        }
    };
    const size_t threads = jobs == 0 ? ports.size() : std::min<size_t>(jobs, ports.size());
    std::vector<std::thread> pool;
    pool.reserve(threads);
    try {
        for (size_t t = 0; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::exception&) {
        // No more threads to be had: this one takes its share as well.
        work();
    }
    for (std::thread& t : pool) t.join();
    return outcomes;
}

}  // namespace qirvo
