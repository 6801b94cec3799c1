// qirvotool-cli devices: the attached players with their paths and modes.
// qirvotool-cli virtual create: a virtual player folder with a chosen geometry.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_context.h"
#include "usb/discovery.h"
#include "virtual_player/backend_factory.h"
#include "virtual_player/player_settings.h"
#include "virtual_player/virtual_player.h"

namespace qirvo {
namespace {

// Four lowercase hexadecimal digits, zero-padded; for example, 31 gives "001f".
std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// ---- devices --------------------------------------------------------------------------------

int RunDevices(CliContext& ctx, bool json) {
    const ToolConfig& config = ctx.Config();
    UsbBackend& usb = ctx.Backend();
    // Only players with the configured vendor and product IDs are listed.
    const std::vector<DeviceEntry> players = ScanDevices(usb, config.vendorId, config.productId);
    // The JSON goes to stdout with two-space indentation; with no players it is [], never the text
    // line.
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const DeviceEntry& p : players) {
            list.push_back({{"path", p.path},
                            {"vendorId", p.vendorId},
                            {"productId", p.productId},
                            {"bcdUSB", p.bcdUsb},
                            {"mode", DeviceModeName(p.mode)}});
        }
        std::cout << list.dump(2) << '\n';
    } else if (players.empty()) {
        std::cout << "No player attached (looking for " << Hex4(config.vendorId) << ':'
                  << Hex4(config.productId) << ").\n";
    } else {
        for (const DeviceEntry& p : players) {
            std::cout << p.path << "  " << Hex4(p.vendorId) << ':' << Hex4(p.productId) << "  "
                      << DeviceModeName(p.mode) << '\n';
        }
    }
    // Opening a player (without claiming it) tells whether this user may use it.
    for (const DeviceEntry& p : players) usb.OpenBootDevice(p.path);
    // The hint goes to stderr so that stdout, JSON included, holds only the list.
    const std::string hint = AccessDeniedHint(usb, config.vendorId, config.productId);
    if (!hint.empty()) std::cerr << "warning: " << hint << '\n';
    // Finding no player is not an error: the status is still success.
    return kExitOk;
}

// ---- virtual create -------------------------------------------------------------------------

struct CreateOptions {
    std::string folder;
    std::string mode = "boot-rom";
    std::string sectorsPerPage = "4";
    std::string sectorsPerBlock = "256";
    std::string chipSectors = "262144";
    std::string chipSelect = "0x01";
    std::string maker = "0";
    // Empty means no bad blocks.
    std::string badBlocks;
};

// A number option (decimal or 0x-hexadecimal) within its range.
template <typename T>
bool TakeNumber(const char* option, const std::string& text, int64_t min, int64_t max, T& out) {
    // The value is checked in int64_t before it is cast, so a narrow T cannot wrap; for example,
    // --sectors-per-page 300 fails because 300 > 255.
    int64_t value = 0;
    if (!ParseNumber(text, value) || value < min || value > max) {
        CliContext::Error(std::string(option) + ": '" + text + "' is not a number from " +
                          std::to_string(min) + " to " + std::to_string(max));
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

int RunCreate(const CreateOptions& opt) {
    VirtualPlayerSettings settings;
    VirtualGeometry& g = settings.geometry;
    // Dereferencing without a check relies on the --mode IsMember check, which allows only
    // boot-rom or loader.
    settings.mode = *ParseVirtualMode(opt.mode);
    // The || chain stops at the first invalid option, which is reported alone, and the run ends
    // with the usage status 2.
    if (!TakeNumber("--sectors-per-page", opt.sectorsPerPage, 1, 255, g.sectorsPerPage) ||
        !TakeNumber("--sectors-per-block", opt.sectorsPerBlock, 1, 65535, g.sectorsPerBlock) ||
        !TakeNumber("--chip-sectors", opt.chipSectors, 1, UINT32_MAX, g.chipSectors) ||
        !TakeNumber("--chip-select", opt.chipSelect, 0, 255, g.chipSelectMask) ||
        !TakeNumber("--maker", opt.maker, 0, 255, g.makerIndex)) {
        return kExitUsage;
    }
    if (!ParseBlockList(opt.badBlocks, settings.badBlocks)) {
        CliContext::Error("--bad-blocks: '" + opt.badBlocks +
                          "' is not a list of block numbers separated by commas");
        return kExitUsage;
    }
    // A failure to create the player is a runtime failure (status 1), not a usage error.
    if (const std::optional<Problem> problem = CreateVirtualPlayer(opt.folder, settings)) {
        CliContext::Error("cannot create the virtual player: " + problem->reason);
        return kExitFailure;
    }
    char mask[8];
    // Two uppercase hexadecimal digits after 0x; for example, mask 1 prints as 0x01, and 8 bytes
    // hold "0xFF" with its zero.
    std::snprintf(mask, sizeof mask, "0x%02X", g.chipSelectMask);
    // The cast on makerIndex makes it print as a number even if its type is character-sized.
    std::cout << "Virtual player in " << opt.folder << ": " << opt.mode << " mode, "
              << g.sectorsPerPage << " sectors per page, " << g.sectorsPerBlock
              << " sectors per block, " << g.chipSectors << " sectors per chip, chip select "
              << mask << ", maker " << static_cast<int>(g.makerIndex);
    if (!settings.badBlocks.empty())
        std::cout << ", bad blocks " << FormatBlockList(settings.badBlocks);
    std::cout << ".\nUse it with --virtual " << opt.folder << " or " << kVirtualPlayerEnv << '='
              << opt.folder << ".\n";
    return kExitOk;
}

}  // namespace

// The options live in shared_ptr objects captured by the callbacks, so they outlive this function;
// ctx and status are captured by reference and must outlive the parse.
void RegisterDeviceCommands(CLI::App& app, CliContext& ctx, int& status) {
    auto json = std::make_shared<bool>(false);
    CLI::App* devices = app.add_subcommand(
        "devices", "List the attached players: device path, vendor:product and mode");
    devices->add_flag("--json", *json,
                      "Print a JSON array of {path, vendorId, productId, bcdUSB, mode}");
    // The callback runs after parsing, when *json holds the flag's final value.
    devices->callback([&ctx, &status, json] { status = RunDevices(ctx, *json); });

    CLI::App* virtualCmd = app.add_subcommand("virtual", "Simulated players for tests and demos");
    // virtual alone is a parse error; a subcommand such as create must follow.
    virtualCmd->require_subcommand(1);
    auto opt = std::make_shared<CreateOptions>();
    CLI::App* create = virtualCmd->add_subcommand(
        "create", "Create (or reset) a virtual player in a folder, its flash all erased");
    create->add_option("DIR", opt->folder, "The player's folder")->required();
    create->add_option("--mode", opt->mode, "The mode it starts in")
        ->check(CLI::IsMember({"boot-rom", "loader"}));
    create->add_option("--sectors-per-page", opt->sectorsPerPage,
                       "512-byte sectors per flash page");
    create->add_option("--sectors-per-block", opt->sectorsPerBlock, "Sectors per erase block");
    create->add_option("--chip-sectors", opt->chipSectors, "Sectors per flash chip");
    create->add_option("--chip-select", opt->chipSelect, "Chip-select mask, one bit per chip");
    create->add_option("--maker", opt->maker, "Flash maker index (0 to 7 are known makers)");
    create->add_option("--bad-blocks", opt->badBlocks, "Bad blocks, e.g. 3,17");
    // status receives 2 for a bad option, 1 when creation fails and 0 on success.
    create->callback([&status, opt] { status = RunCreate(*opt); });
}

}  // namespace qirvo
