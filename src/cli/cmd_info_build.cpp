// qirvotool-cli info: the header and section table of a firmware image.
// qirvotool-cli build: a firmware image from its components, as the generation page builds it.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/messages.h"
#include "app/tool_config.h"
#include "cli/cli_context.h"
#include "common/bytes.h"
#include "common/display_text.h"
#include "common/output_file.h"
#include "firmware/firmware_image.h"
#include "firmware/resource_package.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

// A language-file message, or the English fallback when the file has none.
std::string MessageOr(const Messages& messages, int id, const std::string& fallback) {
    std::string text = messages.Text(id);
    return text.empty() ? fallback : text;
}

// ---- info ---------------------------------------------------------------------------------

struct InfoOptions {
    std::string image;
    bool json = false;
};

const char* EntryRole(SectionGroupId group, size_t index) {
    static constexpr const char* kBoot[kBootEntryCount] = {
        "USB boot program", "NAND boot stage 1", "NAND boot stage 2", "system code"};
    switch (group) {
        case SectionGroupId::Boot: return kBoot[index];
        case SectionGroupId::Font: return index == 0 ? "Font12.bin" : index == 1 ? "Font16.bin" : "font";
        case SectionGroupId::Charset: return "charset table";
        case SectionGroupId::Menu: return "menu resource";
        default: return "UI image resource";
    }
}

int RunInfo(CliContext& ctx, const InfoOptions& opt) {
    FirmwareHeaderInfo info;
    if (ReadFirmwareHeader(opt.image, info) != 0) {
        CliContext::Error(MessageOr(ctx.Msgs(), 18, "The file is not a valid firmware image.") +
                          " (" + opt.image + ")");
        return kExitFailure;
    }
    FirmwareHeaderBytes header{};
    SectionTable table;
    std::string reason;
    bool tableOk = ReadSectionTable(fs::path(opt.image), header, table, reason);

    if (opt.json) {
        if (!tableOk) {
            CliContext::Error("the section table of " + opt.image + " is damaged: " + reason);
            return kExitFailure;
        }
        nlohmann::ordered_json j;
        j["date"] = {{"year", info.year}, {"month", info.month}, {"day", info.day}};
        j["version"] = {{"major", info.major}, {"minor", info.minor}, {"sub", info.sub}};
        j["code"] = info.code;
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
            groups[kSectionGroups[g].name] = entries;
        }
        j["groups"] = groups;
        // Header texts are bytes from the file: anything that is not UTF-8 is replaced.
        std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return kExitOk;
    }

    char line[64];
    std::snprintf(line, sizeof line, "%d-%d-%d", info.year, info.month, info.day);
    std::cout << "date: " << line << '\n';
    std::snprintf(line, sizeof line, "%d.%d.%d", info.major, info.minor, info.sub);
    std::cout << "version: " << line << '\n';
    // Header texts are bytes from the file: control characters would reach the terminal as
    // commands and invalid UTF-8 as garbage, so both are shown as '?'.
    std::cout << "vendor: " << PrintableText(info.vendor) << '\n';
    std::cout << "model: " << PrintableText(info.model) << '\n';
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
    std::string version = "0.0.0";
    std::string vendor = "Kestrane";
    std::string model = "Velora SDK 1.0";
    std::string date;
};

// Digits only, at most 9 of them (the caller checks the range).
std::optional<long> ParseNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == sep) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

bool IsLeapYear(long y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::optional<BuildDate> ParseDate(const std::string& text) {
    std::vector<std::string> parts = Split(text, '-');
    if (parts.size() != 3 || parts[0].size() != 4 || parts[1].size() != 2 || parts[2].size() != 2) {
        return std::nullopt;
    }
    auto y = ParseNumber(parts[0]), m = ParseNumber(parts[1]), d = ParseNumber(parts[2]);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*d > kDays[*m - 1] || (*m == 2 && *d == 29 && !IsLeapYear(*y))) return std::nullopt;
    return BuildDate{static_cast<int>(*y), static_cast<int>(*m), static_cast<int>(*d)};
}

// The build date: --date, else the UTC date of SOURCE_DATE_EPOCH, else today. nullopt (after an
// error line) for a malformed SOURCE_DATE_EPOCH.
std::optional<BuildDate> ChooseDate(const BuildOptions& opt) {
    if (!opt.date.empty()) return ParseDate(opt.date);
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr || *epoch == '\0') return LocalBuildDate();
    char* end = nullptr;
    errno = 0;
    long long seconds = std::strtoll(epoch, &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 0) {
        CliContext::Error(std::string("SOURCE_DATE_EPOCH is not a number of seconds: ") + epoch);
        return std::nullopt;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) {
        CliContext::Error(std::string("SOURCE_DATE_EPOCH is out of range: ") + epoch);
        return std::nullopt;
    }
    return BuildDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// The length of an input that must exist, be readable and fit a section; nullopt after an error
// line (`missingText` only for a file that is not there).
std::optional<uint32_t> InputSize(const fs::path& path, const std::string& missingText) {
    std::string detail;
    switch (CheckInputFile(path, &detail)) {
        case InputFileState::Readable:
            break;
        case InputFileState::Missing:
            CliContext::Error(missingText + " (" + path.string() + ")");
            return std::nullopt;
        case InputFileState::NotAFile:
            CliContext::Error(path.string() + " is not a regular file.");
            return std::nullopt;
        case InputFileState::Unreadable:
            CliContext::Error(path.string() + " cannot be read (" + detail + ").");
            return std::nullopt;
    }
    int64_t length = GetFileLength(path);
    if (length < 0) {
        CliContext::Error(path.string() + " cannot be read.");
        return std::nullopt;
    }
    if (length > 0xFFFFFFFFll) {
        CliContext::Error(path.string() + " is too large for a firmware image.");
        return std::nullopt;
    }
    return static_cast<uint32_t>(length);
}

// "A or B": where the data files beside the program are looked for.
std::string SearchedFolders(const fs::path& programFolder) {
    std::string text;
    for (const fs::path& folder : DataFolders(programFolder)) {
        text += (text.empty() ? "" : " or ") + folder.string();
    }
    return text;
}

int RunBuild(CliContext& ctx, const BuildOptions& opt) {
    Messages messages = ctx.Msgs();

    std::vector<std::string> version = Split(opt.version, '.');
    std::optional<long> numbers[3];
    if (version.size() == 3) {
        for (int i = 0; i < 3; ++i) numbers[i] = ParseNumber(version[i]);
    }
    if (version.size() != 3 || !numbers[0] || !numbers[1] || !numbers[2]) {
        CliContext::Error("--version takes MAJOR.MINOR.SUB, three decimal numbers: " + opt.version);
        return kExitUsage;
    }
    for (const auto& n : numbers) {
        if (*n > 9999) {
            CliContext::Error("version number " + std::to_string(*n) + " is above 9999.");
            return kExitFailure;
        }
    }
    if (!opt.date.empty() && !ParseDate(opt.date)) {
        CliContext::Error("--date takes a date as YYYY-MM-DD: " + opt.date);
        return kExitUsage;
    }
    std::optional<BuildDate> date = ChooseDate(opt);
    if (!date) return kExitFailure;

    if (opt.vendor.size() >= kHdrTextSize) {
        CliContext::Error(MessageOr(messages, 32, "The vendor name may have at most 31 characters."));
        return kExitFailure;
    }
    if (opt.model.size() >= kHdrTextSize) {
        CliContext::Error(MessageOr(messages, 33, "The model name may have at most 31 characters."));
        return kExitFailure;
    }
    if (opt.uis.empty() || opt.uis.size() > kMaxUiResources) {
        CliContext::Error("give between 1 and 10 UI resources with --ui (" +
                          std::to_string(opt.uis.size()) + " given).");
        return kExitFailure;
    }

    // The output: a folder gets "Firmware.bin"; the folder must exist.
    fs::path out = opt.out;
    std::error_code ec;
    if (fs::is_directory(out, ec)) out /= "Firmware.bin";
    fs::path outFolder = out.has_parent_path() ? out.parent_path() : fs::path(".");
    if (out.filename().empty() || !fs::is_directory(outFolder, ec)) {
        CliContext::Error(MessageOr(messages, 37, "The output folder does not exist.") + " (" +
                          opt.out + ")");
        return kExitFailure;
    }

    // Every input is checked before anything is written.
    FirmwareBuildList list;
    bool ok = true;
    auto take = [&](const fs::path& path, const std::string& missingText) {
        std::optional<uint32_t> size = InputSize(path, missingText);
        if (!size) ok = false;
        return BuildInput{path, size.value_or(0)};
    };
    list.boot[kBootSysCode] = take(opt.syscode, MessageOr(messages, 34, "The system code file does not exist."));
    list.menus.push_back(take(opt.menu, MessageOr(messages, 35, "The menu resource file does not exist.")));
    for (const std::string& ui : opt.uis) {
        list.uis.push_back(take(ui, "The UI resource file does not exist."));
    }
    const fs::path& programFolder = ctx.Config().programFolder;
    fs::path package;
    if (ResolveProgramFile(programFolder, kResourcePackageName, package) < 0) {
        CliContext::Error(MessageOr(messages, 40, "Cannot open the USB boot program.") + " (" +
                          std::string(kResourcePackageName) + " not found in " +
                          SearchedFolders(programFolder) + ")");
        ok = false;
    }
    struct DataFile {
        const char* name;
        int id;
        const char* fallback;
        std::vector<BuildInput>* group;
    };
    const DataFile dataFiles[] = {{kFont12Name, 46, "Cannot open a font file.", &list.fonts},
                                  {kFont16Name, 46, "Cannot open a font file.", &list.fonts},
                                  {kCharsetName, 47, "Cannot open the charset file.", &list.charsets}};
    for (const DataFile& f : dataFiles) {
        fs::path path;
        int64_t length = ResolveProgramFile(programFolder, f.name, path);
        if (length < 0 || length > 0xFFFFFFFFll) {
            CliContext::Error(MessageOr(messages, f.id, f.fallback) + " (" + f.name +
                              " not found in " + SearchedFolders(programFolder) + ")");
            ok = false;
        }
        f.group->push_back(BuildInput{path, static_cast<uint32_t>(length < 0 ? 0 : length)});
    }
    if (!ok) return kExitFailure;

    // The image is written over none of its own inputs.
    std::vector<const BuildInput*> inputs = {&list.boot[kBootSysCode]};
    for (auto* group : {&list.fonts, &list.charsets, &list.menus, &list.uis}) {
        for (const BuildInput& in : *group) inputs.push_back(&in);
    }
    for (const BuildInput* in : inputs) {
        if (IsSameFile(out, in->path)) {
            CliContext::Error("the output " + out.string() + " is one of the inputs.");
            return kExitFailure;
        }
    }

    std::array<BuildInput, 3> boot;
    std::string reason;
    if (!ExtractBootPrograms(package, boot, &reason)) {
        CliContext::Error(MessageOr(messages, 40, "Cannot open the USB boot program.") + " (" +
                          reason + ")");
        return kExitFailure;
    }
    for (int i = 0; i < 3; ++i) list.boot[i] = boot[i];

    FirmwareBuildInfo info;
    info.date = *date;
    info.vendor = opt.vendor;
    info.model = opt.model;
    info.tag = kFirmwareTag;
    info.code = kFirmwareCode;
    info.major = static_cast<uint16_t>(*numbers[0]);
    info.minor = static_cast<uint16_t>(*numbers[1]);
    info.sub = static_cast<uint16_t>(*numbers[2]);

    FirmwareHeaderBytes header{};
    // Everything the writer shows is a reason why the image was not made (stderr).
    if (!WriteFirmwareImage(out, header, info, list, messages, ctx.prompter())) return kExitFailure;

    int64_t size = GetFileLength(out);
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.2f", static_cast<double>(size) / 1048576.0);
    std::cout << out.string() << '\n' << "size: " << size << " bytes (" << mb << " MB)\n";
    return kExitOk;
}

}  // namespace

void RegisterInfoBuildCommands(CLI::App& app, CliContext& ctx, int& status) {
    auto infoOptions = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand("info", "Show the header and section table of a firmware image");
    info->add_option("IMAGE", infoOptions->image, "Firmware image file")->required();
    info->add_flag("--json", infoOptions->json, "Print one JSON object");
    info->callback([&ctx, &status, infoOptions] { status = RunInfo(ctx, *infoOptions); });

    auto buildOptions = std::make_shared<BuildOptions>();
    CLI::App* build = app.add_subcommand(
        "build", "Build a firmware image from its components, the boot programs of " +
                     std::string(kResourcePackageName) + " and the fonts beside the program");
    build->add_option("--syscode", buildOptions->syscode, "System code file")->required();
    build->add_option("--menu", buildOptions->menu, "Menu resource file")->required();
    build->add_option("--ui", buildOptions->uis, "UI image resource (repeatable, 1 to 10)")
        ->required()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    build->add_option("--out", buildOptions->out,
                      "Output file, or a folder that receives Firmware.bin")
        ->required();
    build->add_option("--version", buildOptions->version, "Version MAJOR.MINOR.SUB (0 to 9999 each)");
    build->add_option("--vendor", buildOptions->vendor, "Vendor (at most 31 characters)");
    build->add_option("--model", buildOptions->model, "Model (at most 31 characters)");
    build->add_option("--date", buildOptions->date,
                      "Build date YYYY-MM-DD (default: SOURCE_DATE_EPOCH in UTC, else today)");
    build->callback([&ctx, &status, buildOptions] { status = RunBuild(ctx, *buildOptions); });
}

}  // namespace qirvo
