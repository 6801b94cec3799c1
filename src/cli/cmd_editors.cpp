// qirvotool-cli ui list|export|replace: the UI image resources of a firmware image.
// qirvotool-cli params show|set: the system parameter block inside its system code.
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_context.h"
#include "editors/editor_messages.h"
#include "editors/file_io.h"
#include "editors/image_names.h"
#include "editors/system_params.h"
#include "editors/ui_export.h"
#include "editors/ui_replace.h"
#include "editors/ui_resource.h"
#include "firmware/firmware_image.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

void PrintJson(const nlohmann::ordered_json& j) {
    std::cout << j.dump(2) << '\n';
}

// The 1-based resource number of the command line as the 0-based r of the core (0 becomes a
// number no firmware has, which the core refuses with its message).
uint32_t ResourceIndex(uint32_t number) {
    // For instance --resource 3 becomes 2, and 0 wraps around in unsigned arithmetic to
    // 4294967295.
    return number - 1;
}

// ---- ui list ------------------------------------------------------------------------------

struct UiListOptions {
    std::string image;
    // Left unset, the command lists every UI resource of the image; set, it picks the one resource
    // (counted from 1) whose image table is listed.
    std::optional<uint32_t> resource;
    bool json = false;
};

int RunUiList(CliContext& ctx, const UiListOptions& opt) {
    Prompter& prompter = ctx.prompter();
    UiEditSession session;
    // OpenOldFirmware fills the session with the image's header and reports its own failure
    // through the prompter, so only the status is returned here.
    if (!OpenOldFirmware(session, opt.image, prompter)) return kExitFailure;
    // A second handle on the same file serves the raw reads below, while the header they need
    // comes from the session.
    editors::FilePtr firmware = editors::OpenFile(opt.image, "rb");
    if (!firmware) {
        prompter.Show(msg::kOpenOldFirwareFailed);
        return kExitFailure;
    }
    if (!opt.resource) {
        // A failed read has already been reported by ReadUiResourceList, so nothing more is
        // printed.
        auto list = ReadUiResourceList(firmware.get(), session.header, prompter);
        if (!list) return kExitFailure;
        if (opt.json) {
            nlohmann::ordered_json resources = nlohmann::ordered_json::array();
            // In JSON a resource is numbered by its array position, from 0, while the text rows
            // below print r + 1 so that they match what --resource takes.
            for (const auto& span : *list)
                resources.push_back({{"offset", span.offset}, {"size", span.size}});
            PrintJson({{"resources", resources}});
            return kExitOk;
        }
        std::cout << "UI resources: " << list->size() << '\n';
        for (size_t r = 0; r < list->size(); ++r) {
            char row[96];
            // snprintf cuts a row at the buffer size instead of writing past it, and the casts
            // make the arguments match %llu whatever the width of the span fields.
            std::snprintf(row, sizeof row, "  %2zu  offset %10llu  size %10llu\n", r + 1,
                          static_cast<unsigned long long>((*list)[r].offset),
                          static_cast<unsigned long long>((*list)[r].size));
            std::cout << row;
        }
        return kExitOk;
    }
    auto table =
        ReadUiResourceTable(firmware.get(), session.header, ResourceIndex(*opt.resource), prompter);
    if (!table) return kExitFailure;
    // The table is listed as it stands; what breaks its invariants is said after it (and makes
    // the status 1, as export and replace refuse such a table).
    std::optional<UiTableProblem> problem = CheckUiImageTable(*table);
    if (opt.json) {
        nlohmann::ordered_json images = nlohmann::ordered_json::array();
        for (const UiImageEntry& e : table->entries) {
            images.push_back({{"width", e.width},
                              {"height", e.height},
                              {"param1", e.param1},
                              {"param2", e.param2},
                              {"dataSize", e.dataSize},
                              {"dataOffset", e.dataOffset}});
        }
        nlohmann::ordered_json j = {{"images", images}};
        // The "problem" key appears only when a check failed; a sound table gives an object with
        // "images" alone.
        if (problem) j["problem"] = {{"image", problem->image}, {"reason", problem->reason}};
        PrintJson(j);
    } else {
        std::cout << "UI resource " << *opt.resource << ": " << table->entries.size() << " images\n"
                  << "  number  width  height  param1  param2   data size  data offset\n";
        // Images are numbered from 1, the same way the --start and --end options of replace count
        // them.
        for (size_t i = 0; i < table->entries.size(); ++i) {
            const UiImageEntry& e = table->entries[i];
            char row[112];
            std::snprintf(row, sizeof row, "  %6zu  %5u  %6u  %6u  %6u  %10u  %11u\n", i + 1,
                          e.width, e.height, e.param1, e.param2, e.dataSize, e.dataOffset);
            std::cout << row;
        }
    }
    if (problem) {
        // The reason goes to stderr, after the whole table has been written to stdout.
        CliContext::Error(UiTableProblemText(*problem));
        return kExitFailure;
    }
    return kExitOk;
}

// Progress on a terminal's stderr, as a percentage that rewrites itself.
ProgressCallback TerminalProgress() {
    // The terminal test runs once, when the callback is made, so a redirected stderr (a file or a
    // pipe) gets no progress lines at all.
    const bool shown = ::isatty(STDERR_FILENO) != 0;
    return [shown](int value) {
        // The carriage return moves back to the start of the line, so "Progress: 41%" overwrites
        // "Progress: 40%".
        if (shown) std::cerr << "\rProgress: " << value << "%" << std::flush;
    };
}

void EndTerminalProgress() {
    // This uses the same test as TerminalProgress, so the line is ended only when progress could
    // have been shown; the callers run it on failure too, so later messages begin on a fresh line.
    if (::isatty(STDERR_FILENO) != 0) std::cerr << '\n';
}

// ---- ui export ----------------------------------------------------------------------------

struct UiExportOptions {
    std::string image;
    uint32_t resource = 0;
    std::string out;
};

int RunUiExport(CliContext& ctx, const UiExportOptions& opt) {
    Prompter& prompter = ctx.prompter();
    UiEditSession session;
    if (!OpenOldFirmware(session, opt.image, prompter)) return kExitFailure;
    bool ok =
        ExportUiImages(session, ResourceIndex(opt.resource), opt.out, prompter, TerminalProgress());
    // The progress line is ended before the result of the export is acted on.
    EndTerminalProgress();
    if (!ok) return kExitFailure;
    std::cout << "Exported to " << opt.out << " with the list " << kExportListName << '\n';
    return kExitOk;
}

// ---- ui replace ---------------------------------------------------------------------------

struct UiReplaceOptions {
    std::string image;
    uint32_t resource = 0;
    std::string screen;
    uint32_t start = 0;
    uint32_t end = 0;
    std::vector<std::string> bmps;
    std::string list;
    std::string out;
};

// "WxH", each a decimal number that fits 32 bits.
std::optional<std::pair<uint32_t, uint32_t>> ParseScreen(const std::string& text) {
    // The first x or X splits the text: "128x160" gives 128 and 160, "128x160x2" fails because
    // "160x2" holds a non-digit, and "x160" fails because its width is empty.
    size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return std::nullopt;
    auto number = [](const std::string& part) -> std::optional<uint32_t> {
        // At most ten digits keep v below 10^10, which uint64_t holds, so the loop cannot overflow
        // before the 32-bit test.
        if (part.empty() || part.size() > 10) return std::nullopt;
        uint64_t v = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        // "4294967296" has ten digits, but it is one above the largest 32-bit value and is refused
        // here.
        if (v > 0xFFFFFFFFu) return std::nullopt;
        return static_cast<uint32_t>(v);
    };
    auto w = number(text.substr(0, x));
    auto h = number(text.substr(x + 1));
    if (!w || !h) return std::nullopt;
    return std::make_pair(*w, *h);
}

int RunUiReplace(CliContext& ctx, const UiReplaceOptions& opt) {
    // The argument checks come before the firmware is opened, so a usage mistake ends with
    // kExitUsage and the image is never read.
    auto screen = ParseScreen(opt.screen);
    if (!screen) {
        CliContext::Error("--screen takes WIDTHxHEIGHT, for instance 128x160");
        return kExitUsage;
    }
    // CLI11 already refuses --list together with BMP files; this is the case where neither was
    // given.
    if (opt.list.empty() && opt.bmps.empty()) {
        CliContext::Error("give the new images as BMP files or with --list FILE.CFG");
        return kExitUsage;
    }
    Prompter& prompter = ctx.prompter();
    UiEditSession session;
    if (!OpenOldFirmware(session, opt.image, prompter)) return kExitFailure;
    // Nothing here shows the old images: their sizes come from the table, unpacked to no file.
    if (ReadUiImageSizes(session, ResourceIndex(opt.resource), prompter) != 1) return kExitFailure;

    ReplaceRequest request;
    // This is the same 0-based conversion that the size read just above used.
    request.resource = ResourceIndex(opt.resource);
    request.start = opt.start;
    request.end = opt.end;
    request.screenWidth = screen->first;
    request.screenHeight = screen->second;
    request.newFirmwarePath = opt.out;
    const bool listMode = !opt.list.empty();
    if (listMode) {
        auto list = ReadImageList(opt.list, prompter);
        if (!list) return kExitFailure;
        request.listFile = opt.list;
        // Each name in the list is resolved against the list's own folder, so a .CFG file can name
        // its BMPs relative to where it lies.
        for (const std::string& name : list->names)
            request.newImages.push_back({name, list->folder / name});
    } else {
        // Without a list, the image's name is only the file-name part, so "art/logo.bmp" gives
        // "logo.bmp", while its path stays as given.
        for (const std::string& bmp : opt.bmps)
            request.newImages.push_back({fs::path(bmp).filename().string(), bmp});
    }
    // CheckReplaceRequest reports its own reasons, and listMode tells it whether the images came
    // from a .CFG list or from BMP arguments.
    if (!CheckReplaceRequest(request, session, listMode, prompter)) return kExitFailure;
    // Declining the confirmation ends the command with failure status, and no new firmware is
    // written.
    if (!prompter.AskOkCancel(msg::kAskUpdate, std::string(), MessageIcon::Question))
        return kExitFailure;

    bool ok = WriteReplacedFirmware(session, request, prompter, TerminalProgress());
    EndTerminalProgress();
    if (!ok) {
        prompter.Show(msg::kUpdateFailed);
        return kExitFailure;
    }
    std::cout << msg::kImageUpdateSuccess << '\n';
    return kExitOk;
}

// ---- params show / set --------------------------------------------------------------------

std::string ItemText(const ParamField& field, uint32_t value, uint32_t uiCount) {
    // A field whose listId is 0 has no item list, so there is no text to show.
    if (field.listId == 0) return std::string();
    std::vector<std::string> items = ParamItems(field, uiCount);
    // A stored value past the end of the list is shown as "(not in the list)", so an out-of-range
    // value is never used as an index.
    return value < items.size() ? items[value] : std::string("(not in the list)");
}

struct ParamsShowOptions {
    std::string image;
    bool json = false;
};

int RunParamsShow(CliContext& ctx, const ParamsShowOptions& opt) {
    Prompter& prompter = ctx.prompter();
    auto info = ReadParamImage(opt.image, prompter);
    if (!info) return kExitFailure;
    const SystemParamBlock& block = info->block;
    if (opt.json) {
        nlohmann::ordered_json j;
        j["X"] = info->x;
        j["offset"] = info->blockOffset;
        // JSON carries only the named fields, keyed by name; words that have no field are left
        // out, unlike in the text form below.
        for (const ParamField& field : ParamFields()) j[field.name] = block.words[field.word];
        PrintJson(j);
        return kExitOk;
    }
    std::cout << "X: " << info->x << '\n' << "offset: " << info->blockOffset << '\n';
    const std::vector<ParamField>& fields = ParamFields();
    // next moves through ParamFields alongside word, which relies on the fields being sorted by
    // ascending word with at most one per word; a field out of that order never matches, and its
    // word prints as a plain "word N".
    size_t next = 0;
    for (uint32_t word = 0; word < kParamWordCount; ++word) {
        uint32_t value = block.words[word];
        if (next < fields.size() && fields[next].word == word) {
            const ParamField& field = fields[next++];
            std::cout << field.name << ": " << value;
            if (field.listId != 0)
                std::cout << " (" << ItemText(field, value, info->uiCount) << ")";
            std::cout << '\n';
        } else {
            std::cout << "word " << word << ": " << value << '\n';
        }
    }
    return kExitOk;
}

struct ParamsSetOptions {
    std::string image;
    std::string out;
    std::vector<std::string> sets;
};

// FIELD=VALUE: VALUE is the number stored (decimal) or, for a list field, the exact text of one
// of its items.
bool ApplySetting(const std::string& setting, uint32_t uiCount, SystemParamBlock& block) {
    size_t eq = setting.find('=');
    // A setting without '=' or with an unknown name gives null, which leads to the error that
    // lists every field name.
    const ParamField* field =
        eq == std::string::npos ? nullptr : FindParamField(setting.substr(0, eq));
    if (field == nullptr) {
        std::string names;
        for (const ParamField& f : ParamFields())
            names += std::string(names.empty() ? "" : ", ") + f.name;
        CliContext::Error("--set takes FIELD=VALUE with FIELD one of " + names + " (got \"" +
                          setting + "\")");
        return false;
    }
    const std::string value = setting.substr(eq + 1);
    const std::vector<std::string> items = ParamItems(*field, uiCount);
    // limit is one past the largest number accepted: kVolumeMax + 1 for a field with no list,
    // otherwise the item count, so a list of 3 items accepts 0, 1 and 2.
    const uint64_t limit = field->listId == 0 ? uint64_t{kVolumeMax} + 1 : items.size();
    // At most ten digits keep std::stoull far from overflowing, and an empty VALUE never counts as
    // a number.
    bool digits = !value.empty() && value.size() <= 10 &&
                  value.find_first_not_of("0123456789") == std::string::npos;
    if (digits && std::stoull(value) < limit) {
        block.words[field->word] = static_cast<uint32_t>(std::stoull(value));
        return true;
    }
    // Item text is tried only when VALUE is not all digits, so with 3 items "5" is refused even if
    // an item reads "5"; the match is exact and case-sensitive.
    for (size_t i = 0; !digits && i < items.size(); ++i) {
        if (items[i] == value) {
            block.words[field->word] = static_cast<uint32_t>(i);
            return true;
        }
    }
    std::string choices;
    for (size_t i = 0; i < items.size(); ++i)
        choices += (i == 0 ? ": " : ", ") + std::to_string(i) + " = \"" + items[i] + "\"";
    // A limit of 0, an empty list, is reported as "0 to 0" instead of letting limit - 1 wrap
    // around.
    CliContext::Error(std::string(field->name) + " takes a number from 0 to " +
                      std::to_string(limit == 0 ? 0 : limit - 1) +
                      (items.empty() ? std::string()
                                     : " or the text of one of its items" + choices +
                                           " (a decimal VALUE is always the number)") +
                      "; got \"" + value + "\"");
    return false;
}

int RunParamsSet(CliContext& ctx, const ParamsSetOptions& opt) {
    Prompter& prompter = ctx.prompter();
    auto info = ReadParamImage(opt.image, prompter);
    if (!info) return kExitFailure;
    // The edits go to a copy, so info->block keeps the block as read, and CheckParamSubmit
    // receives it beside the edited one.
    SystemParamBlock block = info->block;
    // Settings are applied in order, so a field given twice keeps the later value; the first bad
    // setting stops the command with kExitUsage before any prompt or write.
    for (const std::string& setting : opt.sets)
        if (!ApplySetting(setting, info->uiCount, block)) return kExitUsage;
    if (!prompter.AskOkCancel(msg::kAskModify, std::string(), MessageIcon::Question))
        return kExitFailure;
    if (!CheckParamSubmit(opt.image, opt.out, block, info->uiCount, prompter, &info->block))
        return kExitFailure;
    uint16_t sub = 0;
    // WriteParamImage hands back the new sub version word through sub.
    if (!WriteParamImage(opt.image, opt.out, block, prompter, &sub)) return kExitFailure;
    char line[160];
    // Each sub version is shown decoded from BCD and as its raw word, so 0x0012 appears as 12 and
    // as 0x0012.
    std::snprintf(line, sizeof line,
                  "The sub version was raised in the new and in the old firmware: %u -> %u "
                  "(word 0x%04X -> 0x%04X)",
                  DecodeBcd16(info->subVersion), DecodeBcd16(sub), info->subVersion, sub);
    std::cout << msg::kUpdateSuccessfully << '\n' << line << '\n';
    return kExitOk;
}

}  // namespace

void RegisterEditorCommands(CLI::App& app, CliContext& ctx, int& status) {
    // The command needs exactly one of list, export or replace.
    CLI::App* ui = app.add_subcommand("ui", "UI image resources of a firmware image");
    ui->require_subcommand(1);

    // Each options struct lives in a shared_ptr that its callback captures, so the fields bound to
    // the options keep their address after this function returns; ctx and status are captured by
    // reference and must outlive the parse.
    auto list = std::make_shared<UiListOptions>();
    CLI::App* listCmd = ui->add_subcommand(
        "list", "The UI resources of an image, or with --resource the images of one of them");
    listCmd->add_option("IMAGE", list->image, "Firmware image")->required();
    listCmd->add_option("--resource", list->resource, "UI resource number, from 1");
    listCmd->add_flag("--json", list->json, "JSON output");
    // The callback runs only when this subcommand was chosen, and its exit code becomes status.
    listCmd->callback([list, &ctx, &status] { status = RunUiList(ctx, *list); });

    auto exp = std::make_shared<UiExportOptions>();
    CLI::App* exportCmd = ui->add_subcommand(
        "export", "Every image of a UI resource as a 24-bit BMP, with the list images.CFG");
    exportCmd->add_option("IMAGE", exp->image, "Firmware image")->required();
    exportCmd->add_option("--resource", exp->resource, "UI resource number, from 1")->required();
    exportCmd->add_option("--out", exp->out, "Folder for the BMP files")->required();
    exportCmd->callback([exp, &ctx, &status] { status = RunUiExport(ctx, *exp); });

    auto rep = std::make_shared<UiReplaceOptions>();
    CLI::App* replaceCmd = ui->add_subcommand(
        "replace", "Replace images START to END of a UI resource and write a new image");
    replaceCmd->add_option("IMAGE", rep->image, "Old firmware image")->required();
    // The BMP option is kept so that --list can exclude it below.
    CLI::Option* bmps = replaceCmd->add_option("BMP", rep->bmps, "New 24-bit BMP files, in order");
    replaceCmd->add_option("--resource", rep->resource, "UI resource number, from 1")->required();
    replaceCmd->add_option("--screen", rep->screen, "Screen size WIDTHxHEIGHT")->required();
    // --start and --end stay 0 when they are not given.
    replaceCmd->add_option("--start", rep->start, "First image replaced, from 1");
    replaceCmd->add_option("--end", rep->end, "Last image replaced");
    replaceCmd
        ->add_option("--list", rep->list,
                     "A .CFG list of BMP names (relative to its folder); without --start/--end "
                     "the range is every image")
        ->excludes(bmps);
    replaceCmd->add_option("--out", rep->out, "New firmware image")->required();
    replaceCmd->callback([rep, &ctx, &status] { status = RunUiReplace(ctx, *rep); });

    CLI::App* params = app.add_subcommand("params", "System parameters inside a firmware image");
    params->require_subcommand(1);

    auto show = std::make_shared<ParamsShowOptions>();
    CLI::App* showCmd = params->add_subcommand("show", "Every field of the parameter block");
    showCmd->add_option("IMAGE", show->image, "Firmware image")->required();
    showCmd->add_flag("--json", show->json, "JSON output");
    showCmd->callback([show, &ctx, &status] { status = RunParamsShow(ctx, *show); });

    auto set = std::make_shared<ParamsSetOptions>();
    CLI::App* setCmd = params->add_subcommand(
        "set",
        "Write a new image with changed parameters (the old image's sub version is raised "
        "too)");
    setCmd->add_option("IMAGE", set->image, "Old firmware image")->required();
    setCmd->add_option("--out", set->out, "New firmware image")->required();
    setCmd->add_option("--set", set->sets,
                       "FIELD=VALUE; VALUE is the stored number (decimal) or the exact item text "
                       "of the field's list (repeatable)");
    setCmd->callback([set, &ctx, &status] { status = RunParamsSet(ctx, *set); });
}

}  // namespace qirvo
