// qirvotool-cli info: the header and section table of a firmware image.
// qirvotool-cli build: a firmware image from its components, as the generation page builds it.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli_context.h"
#include "common/bytes.h"
#include "common/display_text.h"
#include "common/text.h"
#include "config/message_ids.h"
#include "config/messages.h"
#include "config/tool_config.h"
#include "firmware/firmware_generation.h"
#include "firmware/firmware_image.h"
#include "firmware/resource_package.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

// ---- info ---------------------------------------------------------------------------------

struct InfoOptions {
    std::string image;
    bool json = false;
};

// This gives the text of the last column of info: boot entries by their position, the first two
// font entries by file name, and every group not named here as a UI image resource.
const char* EntryRole(SectionGroupId group, size_t index) {
    static constexpr const char* kBoot[kBootEntryCount] = {"USB boot program", "NAND boot stage 1",
                                                           "NAND boot stage 2", "system code"};
    switch (group) {
        case SectionGroupId::Boot:
            // kBoot holds kBootEntryCount names, so index is expected to be below that count.
            return kBoot[index];
        case SectionGroupId::Font:
            return index == 0 ? "Font12.bin" : index == 1 ? "Font16.bin" : "font";
        case SectionGroupId::Charset:
            return "charset table";
        case SectionGroupId::Menu:
            return "menu resource";
        default:
            return "UI image resource";
    }
}

int RunInfo(CliContext& ctx, const InfoOptions& opt) {
    // The header is read on its own first, and a file that fails even this is reported as not an
    // image.
    const std::optional<FirmwareHeaderInfo> read = ReadFirmwareHeader(opt.image);
    if (!read) {
        CliContext::Error(ctx.Msgs().Text(msg::kNotAnImage) + " (" + opt.image + ")");
        return kExitFailure;
    }
    const FirmwareHeaderInfo& info = *read;
    FirmwareHeaderBytes header{};
    // ReadSectionTable fills header as it reads; a damaged table leaves an empty SectionTable so
    // that the code below still has a value, and the header bytes are used only after tableOk has
    // been checked.
    const Checked<SectionTable> checked = ReadSectionTable(fs::path(opt.image), header);
    const bool tableOk = checked.has_value();
    const std::string& reason = checked.reason();
    const SectionTable table = checked.value_or(SectionTable{});

    if (opt.json) {
        // In JSON a damaged table stops the command before anything is printed, so no partial
        // object is written.
        if (!tableOk) {
            CliContext::Error("the section table of " + opt.image + " is damaged: " + reason);
            return kExitFailure;
        }
        nlohmann::ordered_json j;
        j["date"] = {{"year", info.year}, {"month", info.month}, {"day", info.day}};
        j["version"] = {{"major", info.major}, {"minor", info.minor}, {"sub", info.sub}};
        j["code"] = info.code;
        // The tag is the little-endian 32-bit word at kHdrTag in the raw header bytes.
        j["tag"] = LoadLe32(header.data() + kHdrTag);
        j["vendor"] = info.vendor;
        j["model"] = info.model;
        j["length"] = table.fileLength;
        j["trailer"] = table.trailerPosition;
        nlohmann::ordered_json groups = nlohmann::ordered_json::object();
        for (int g = 0; g < kSectionGroupCount; ++g) {
            nlohmann::ordered_json entries = nlohmann::ordered_json::array();
            for (const SectionEntry& e : table.groups[g].entries) {
                entries.push_back({{"offset", e.offset}, {"size", e.size}});
            }
            // Groups are keyed by their kSectionGroups names in group order, which ordered_json
            // keeps.
            groups[kSectionGroups[g].name] = entries;
        }
        j["groups"] = groups;
        // Header texts are bytes from the file: anything that is not UTF-8 is replaced.
        std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return kExitOk;
    }

    char line[64];
    // The date is printed without zero padding, as in "2024-3-7".
    std::snprintf(line, sizeof line, "%d-%d-%d", info.year, info.month, info.day);
    std::cout << "date: " << line << '\n';
    std::snprintf(line, sizeof line, "%d.%d.%d", info.major, info.minor, info.sub);
    std::cout << "version: " << line << '\n';
    // Header texts are bytes from the file: control characters would reach the terminal as
    // commands and invalid UTF-8 as garbage, so both are shown as '?'.
    std::cout << "vendor: " << PrintableText(info.vendor) << '\n';
    std::cout << "model: " << PrintableText(info.model) << '\n';
    // Unlike JSON, the text form prints the date, version, vendor and model before reporting a
    // damaged table.
    if (!tableOk) {
        CliContext::Error("the section table of " + opt.image + " is damaged: " + reason);
        return kExitFailure;
    }
    std::snprintf(line, sizeof line, "0x%08X", LoadLe32(header.data() + kHdrTag));
    std::cout << "code: " << info.code << '\n'
              << "tag: " << line << '\n'
              << "length: " << table.fileLength << '\n'
              << "trailer: " << table.trailerPosition << '\n'
              << "sections:\n";
    for (int g = 0; g < kSectionGroupCount; ++g) {
        const SectionGroup& group = table.groups[g];
        for (size_t i = 0; i < group.entries.size(); ++i) {
            char row[128];
            // Entries are numbered from 0 here, and %-7s pads the group names so that the columns
            // line up.
            std::snprintf(row, sizeof row, "  %-7s %zu  offset %10u  size %10u  %s\n",
                          kSectionGroups[g].name, i, group.entries[i].offset, group.entries[i].size,
                          EntryRole(static_cast<SectionGroupId>(g), i));
            std::cout << row;
        }
    }
    return kExitOk;
}

// ---- build --------------------------------------------------------------------------------

struct BuildOptions {
    std::string syscode;
    std::string menu;
    std::vector<std::string> uis;
    std::string out;
    // These defaults apply when the options are absent; an empty date leaves the choice to
    // ChooseDate.
    std::string version = "0.0.0";
    std::string vendor = "Kestrane";
    std::string model = "Velora SDK 1.0";
    std::string date;
};

// Digits only, at most 9 of them (the caller checks the range).
std::optional<long> ParseNumber(std::string_view text) {
    // Nine digits keep v below 10^9, which fits even a 32-bit long, so the loop cannot overflow.
    if (text.empty() || text.size() > 9) return std::nullopt;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool IsLeapYear(long y) {
    // By this rule 2024 and 2000 are leap years, while 1900 and 2023 are not.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::optional<BuildDate> ParseDate(const std::string& text) {
    const std::vector<std::string_view> parts = Split(text, '-');
    // The widths are exact, so "2024-3-7" is refused and "2024-03-07" is accepted.
    if (parts.size() != 3 || parts[0].size() != 4 || parts[1].size() != 2 || parts[2].size() != 2) {
        return std::nullopt;
    }
    auto y = ParseNumber(parts[0]), m = ParseNumber(parts[1]), d = ParseNumber(parts[2]);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
    // February is listed with 29 days, and the leap test rejects the 29th in other years:
    // 2023-02-29 fails, 2024-02-29 passes.
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*d > kDays[*m - 1] || (*m == 2 && *d == 29 && !IsLeapYear(*y))) return std::nullopt;
    return BuildDate{static_cast<int>(*y), static_cast<int>(*m), static_cast<int>(*d)};
}

// The build date: --date, else the UTC date of SOURCE_DATE_EPOCH, else today. nullopt (after an
// error line) for a malformed SOURCE_DATE_EPOCH.
std::optional<BuildDate> ChooseDate(const BuildOptions& opt) {
    if (!opt.date.empty()) return ParseDate(opt.date);
    const Checked<BuildDate> date = DefaultBuildDate();
    if (!date) {
        CliContext::Error(date.reason());
        return std::nullopt;
    }
    return *date;
}

// Error lines for everything the checks found, in the order the generation page reports them.
void ReportChecks(const GenerationChecks& c, const GenerationRequest& request,
                  const Messages& messages, const BuildOptions& opt) {
    // A detail is appended in parentheses only when it is not empty.
    auto error = [&](int id, const std::string& detail = std::string()) {
        CliContext::Error(messages.Text(id) + (detail.empty() ? "" : " (" + detail + ")"));
    };
    if (c.vendorTooLong) error(msg::kVendorTooLong);
    if (c.modelTooLong) error(msg::kModelTooLong);
    if (c.tooManyUis) error(msg::kTooManyUiFiles, std::to_string(request.uis.size()) + " given");
    if (c.sysCodeMissing) error(msg::kNoSystemCode, request.sysCode.string());
    if (c.menuMissing) error(msg::kNoMenu, request.menu.string());
    // missingUis holds indexes into request.uis, so each one names the file that was given.
    for (size_t i : c.missingUis) error(msg::kUiFileMissing, request.uis[i].string());
    if (c.outputFolderMissing) error(msg::kNoOutputFolder, opt.out);
    if (c.outputIsInput) error(msg::kOutputIsInput, request.output.string());
    for (const std::string& name : c.missingDataFiles) {
        std::string text = DataFileMissingText(messages, name, request.programFolder);
        // The data-file message has two lines, and they are joined into one error line with the
        // second part in parentheses.
        size_t line = text.find('\n');
        CliContext::Error(text.substr(0, line) + " (" + text.substr(line + 1) + ")");
    }
    for (const fs::path& path : c.tooLarge) error(msg::kInputTooLarge, path.string());
}

int RunBuild(CliContext& ctx, const BuildOptions& opt) {
    Messages messages = ctx.Msgs();

    const std::vector<std::string_view> version = Split(opt.version, '.');
    std::optional<long> numbers[3];
    if (version.size() == 3) {
        for (int i = 0; i < 3; ++i) numbers[i] = ParseNumber(version[i]);
    }
    if (version.size() != 3 || !numbers[0] || !numbers[1] || !numbers[2]) {
        CliContext::Error("--version takes MAJOR.MINOR.SUB, three decimal numbers: " + opt.version);
        return kExitUsage;
    }
    for (const auto& n : numbers) {
        // Because each part is at most 9999, the casts to uint16_t below cannot truncate.
        if (*n > 9999) {
            CliContext::Error("version number " + std::to_string(*n) + " is above 9999.");
            return kExitFailure;
        }
    }
    // --date is checked here first so that a malformed date exits with kExitUsage; ChooseDate then
    // parses it again and cannot fail on it.
    if (!opt.date.empty() && !ParseDate(opt.date)) {
        CliContext::Error("--date takes a date as YYYY-MM-DD: " + opt.date);
        return kExitUsage;
    }
    std::optional<BuildDate> date = ChooseDate(opt);
    if (!date) return kExitFailure;

    GenerationRequest request;
    request.programFolder = ctx.Config().programFolder;
    request.sysCode = opt.syscode;
    request.menu = opt.menu;
    for (const std::string& ui : opt.uis) request.uis.emplace_back(ui);
    // A folder gets "Firmware.bin".
    request.output = opt.out;
    std::error_code ec;
    // Through ec, a failed directory test counts as "not a folder", so a path that does not exist
    // yet is used as the file name.
    if (fs::is_directory(request.output, ec)) request.output = FirmwareOutputPath(request.output);
    request.info.date = *date;
    request.info.vendor = opt.vendor;
    request.info.model = opt.model;
    request.info.major = static_cast<uint16_t>(*numbers[0]);
    request.info.minor = static_cast<uint16_t>(*numbers[1]);
    request.info.sub = static_cast<uint16_t>(*numbers[2]);
    // Missing UI files are set to the Refuse rule instead of relying on the request's default.
    request.missingUis = MissingUiRule::Refuse;

    // Everything the writer shows is a reason why the image was not made (stderr).
    GenerationResult result = GenerateFirmware(request, messages, ctx.prompter());
    switch (result.status) {
        case GenerationStatus::Generated:
            break;
        case GenerationStatus::BootProgramsFailed:
            CliContext::Error(messages.Text(msg::kUsbBootNotOpened) + " (" + result.detail + ")");
            return kExitFailure;
        case GenerationStatus::WriteFailed:
            // This status prints no line of its own here.
            return kExitFailure;
        default:
            // Every other status is a failed check, and all the failures found are listed.
            ReportChecks(result.checks, request, messages, opt);
            return kExitFailure;
    }
    char mb[32];
    // The size is divided by 2^20, so 3145728 bytes print as 3.00 MB.
    std::snprintf(mb, sizeof mb, "%.2f", static_cast<double>(result.imageSize) / 1048576.0);
    std::cout << request.output.string() << '\n'
              << "size: " << result.imageSize << " bytes (" << mb << " MB)\n";
    return kExitOk;
}

}  // namespace

void RegisterInfoBuildCommands(CLI::App& app, CliContext& ctx, int& status) {
    // As with the editor commands, the shared_ptr keeps the bound options alive inside the
    // callback.
    auto infoOptions = std::make_shared<InfoOptions>();
    CLI::App* info =
        app.add_subcommand("info", "Show the header and section table of a firmware image");
    info->add_option("IMAGE", infoOptions->image, "Firmware image file")->required();
    info->add_flag("--json", infoOptions->json, "Print one JSON object");
    info->callback([&ctx, &status, infoOptions] { status = RunInfo(ctx, *infoOptions); });

    auto buildOptions = std::make_shared<BuildOptions>();
    CLI::App* build = app.add_subcommand(
        "build", "Build a firmware image from its components, the boot programs of " +
                     std::string(kResourcePackageName) + " and the fonts beside the program");
    build->add_option("--syscode", buildOptions->syscode, "System code file")->required();
    build->add_option("--menu", buildOptions->menu, "Menu resource file")->required();
    // TakeAll keeps every --ui in the order given; more than ten come back from the generation
    // checks as tooManyUis.
    build->add_option("--ui", buildOptions->uis, "UI image resource (repeatable, 1 to 10)")
        ->required()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    build
        ->add_option("--out", buildOptions->out,
                     "Output file, or a folder that receives Firmware.bin")
        ->required();
    build->add_option("--version", buildOptions->version,
                      "Version MAJOR.MINOR.SUB (0 to 9999 each)");
    build->add_option("--vendor", buildOptions->vendor, "Vendor (at most 31 characters)");
    build->add_option("--model", buildOptions->model, "Model (at most 31 characters)");
    build->add_option("--date", buildOptions->date,
                      "Build date YYYY-MM-DD (default: SOURCE_DATE_EPOCH in UTC, else today)");
    build->callback([&ctx, &status, buildOptions] { status = RunBuild(ctx, *buildOptions); });
}

}  // namespace qirvo
