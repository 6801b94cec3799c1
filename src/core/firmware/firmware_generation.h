// The generation of a firmware image from its components, as the generation page and
// `qirvotool-cli build` run it: every input is checked first, then the build list is made (the
// boot programs of the resource package, the system code, the fonts and charset table beside the
// program, the menu and the UI resources) and the image is written. The result says what stopped
// the generation; each edge renders it in its own way (message boxes, error lines).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "firmware/firmware_image.h"

namespace qirvo {

class Messages;
class Prompter;

inline constexpr const char* kFirmwareFileName = "Firmware.bin";

// The image file that a chosen output folder receives: the folder followed by "Firmware.bin".
// The root folder gives "/Firmware.bin" (no doubled separator).
std::filesystem::path FirmwareOutputPath(const std::filesystem::path& folder);

// What happens to UI resource files that do not exist.
enum class MissingUiRule {
    // The generation stops (the CLI: every file named must be there).
    Refuse,
    // The generation goes on without them when at least one exists. The list keeps as many
    // places as files exist, counted from the first: a missing file inside those places is
    // skipped, files after them fall out. This is how the generation page's remembered list
    // behaves, whose count is lowered by the missing files without renumbering its entries.
    DropAndShorten,
};

struct GenerationRequest {
    // Where "KestMedia.res", "Font12.bin", "Font16.bin" and "GBK.bin" are looked up.
    std::filesystem::path programFolder;
    std::filesystem::path sysCode;
    std::filesystem::path menu;
    // In image order; an empty path is a file that is gone.
    std::vector<std::filesystem::path> uis;
    std::filesystem::path output;
    // Date, vendor, model and version; the tag and code of every generated image are fixed.
    FirmwareBuildInfo info;
    MissingUiRule missingUis = MissingUiRule::Refuse;
};

// The findings of the checks made before anything is written.
struct GenerationChecks {
    bool vendorTooLong = false;  // 32 bytes or more: the header field holds 31 and a NUL
    bool modelTooLong = false;
    bool tooManyUis = false;  // more than 10 named
    bool sysCodeMissing = false;
    bool menuMissing = false;
    std::vector<size_t> missingUis;  // places (from 0) in the request's list, in order
    bool uiMissing = false;          // the UI check failed (see MissingUiRule)
    bool outputFolderMissing = false;
    // MissingUiRule::DropAndShorten: the missing files inside the shortened list (skipped).
    std::vector<size_t> skippedUis;
    bool outputIsInput = false;  // the output file is one of the inputs
    // "KestMedia.res", "Font12.bin", "Font16.bin", "GBK.bin" that were not found.
    std::vector<std::string> missingDataFiles;
    // Inputs of 4 GiB or more (an image records 32-bit sizes).
    std::vector<std::filesystem::path> tooLarge;

    // System code, menu, UI or output folder.
    bool InputsMissing() const {
        return sysCodeMissing || menuMissing || uiMissing || outputFolderMissing;
    }
    // Nothing stops the build.
    bool Passed() const {
        return !vendorTooLong && !modelTooLong && !tooManyUis && !InputsMissing() &&
               !outputIsInput && missingDataFiles.empty() && tooLarge.empty();
    }
};

enum class GenerationStatus {
    Generated = 0,
    VendorTooLong,
    ModelTooLong,
    TooManyUis,
    InputsMissing,  // system code, menu, UI or output folder
    OutputIsInput,
    DataFilesMissing,  // resource package, fonts or charset table
    InputTooLarge,
    BootProgramsFailed,  // the resource package could not be unpacked (detail says why)
    WriteFailed,         // the writer has shown its message
};

struct GenerationResult {
    GenerationStatus status = GenerationStatus::WriteFailed;
    GenerationChecks checks;
    // The UI resources that went (or would have gone) into the image, in order.
    std::vector<std::filesystem::path> uisUsed;
    uint64_t imageSize = 0;  // the written file's length
    std::string detail;
};

// Called once the checks are done, before the generation stops on a finding or writes anything.
using GenerationCheckHook = std::function<void(const GenerationChecks&)>;

// The whole generation. The writer's own failures (an input that cannot be read, an output that
// cannot be written) are shown through the prompter; every other finding is only returned. The
// image goes through a temporary file beside the output, so a generation that fails keeps an
// earlier file at that path.
GenerationResult GenerateFirmware(const GenerationRequest& request, const Messages& messages,
                                  Prompter& prompter, const GenerationCheckHook& checked = {});

// The build date: the UTC date of SOURCE_DATE_EPOCH when that variable is set (so builds can be
// reproduced), else today's local date. For a value that is no number of seconds, what is wrong
// with it.
Checked<BuildDate> DefaultBuildDate();

// "    3.25 MB": the length in MiB, two decimals, right-aligned in eight characters.
std::string FormatImageSize(uint64_t bytes);

// The message for a data file that was not found (IDS_40 for the resource package, IDS_46 for a
// font, IDS_47 for the charset table), with the folders searched on its second line.
std::string DataFileMissingText(const Messages& messages, const std::string& name,
                                const std::filesystem::path& programFolder);

}  // namespace qirvo
