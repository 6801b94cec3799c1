#include "firmware/firmware_generation.h"

#include <stdlib.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "common/output_file.h"
#include "common/prompter.h"
#include "common/temp_folder.h"
#include "config/message_ids.h"
#include "config/messages.h"
#include "config/tool_config.h"
#include "firmware/resource_package.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

// The largest input an image can record.
constexpr uint64_t kMaxInputSize = 0xFFFFFFFFull;

// The length of a regular file that can be opened; nullopt otherwise (an empty path, a folder,
// a device or pipe, a file that cannot be read).
std::optional<uint64_t> ExistingFileLength(const fs::path& path) {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
    return GetFileLength(path);
}

bool OutputFolderExists(const fs::path& output) {
    if (output.empty() || !output.has_filename()) return false;
    fs::path folder = output.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    return fs::is_directory(folder, ec);
}

// A folder of its own inside the private temporary folder for the boot programs of one
// generation, removed with what is left in it. A generation on a page's worker may run beside
// an upgrade or a flash tools operation, whose boot program files lie in the private folder
// itself under the same names.
class BootProgramFolder {
public:
    BootProgramFolder() {
        std::string pattern = (PrivateTempFolder() / "generation-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~BootProgramFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    BootProgramFolder(const BootProgramFolder&) = delete;
    BootProgramFolder& operator=(const BootProgramFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct Measured {
    fs::path path;
    uint64_t size = 0;
};

// The inputs of one generation as they were found.
struct FoundInputs {
    std::optional<Measured> sysCode;
    std::optional<Measured> menu;
    std::vector<Measured> uis;  // those that go into the image, in order
    // The data files beside the program, as kDataFileNames names them.
    std::array<std::optional<Measured>, 4> data;
    std::vector<Measured> all;  // every input found, for the size and same-file checks
};

constexpr std::array<const char*, 4> kDataFileNames = {kResourcePackageName, kFont12Name,
                                                       kFont16Name, kCharsetName};

// The system code, the menu and the UI resource files of the request, measured; the UI list as
// the request's rule for missing files makes it.
void FindRequestedInputs(const GenerationRequest& request, FoundInputs& found,
                         GenerationChecks& c) {
    auto measure = [&](const fs::path& path) -> std::optional<Measured> {
        std::optional<uint64_t> size = ExistingFileLength(path);
        if (!size) return std::nullopt;
        found.all.push_back({path, *size});
        return found.all.back();
    };
    found.sysCode = measure(request.sysCode);
    c.sysCodeMissing = !found.sysCode;
    found.menu = measure(request.menu);
    c.menuMissing = !found.menu;

    std::vector<std::optional<Measured>> uis;
    for (size_t i = 0; i < request.uis.size(); ++i) {
        uis.push_back(measure(request.uis[i]));
        if (!uis.back()) c.missingUis.push_back(i);
    }
    const size_t existing = uis.size() - c.missingUis.size();
    if (request.missingUis == MissingUiRule::DropAndShorten) {
        c.uiMissing = existing == 0;
        for (size_t i = 0; i < existing; ++i) {
            if (uis[i])
                found.uis.push_back(*uis[i]);
            else
                c.skippedUis.push_back(i);
        }
    } else {
        c.uiMissing = uis.empty() || !c.missingUis.empty();
        for (const auto& ui : uis) {
            if (ui) found.uis.push_back(*ui);
        }
    }
}

// The resource package, the fonts and the charset table, looked up beside the program.
void FindDataFiles(const fs::path& programFolder, FoundInputs& found, GenerationChecks& c) {
    for (size_t i = 0; i < kDataFileNames.size(); ++i) {
        const std::optional<ProgramFile> file =
            ResolveProgramFile(programFolder, kDataFileNames[i]);
        if (!file) {
            c.missingDataFiles.push_back(kDataFileNames[i]);
            continue;
        }
        found.data[i] = Measured{file->path, file->size};
        found.all.push_back(*found.data[i]);
    }
}

GenerationStatus Verdict(const GenerationChecks& c) {
    if (c.vendorTooLong) return GenerationStatus::VendorTooLong;
    if (c.modelTooLong) return GenerationStatus::ModelTooLong;
    if (c.tooManyUis) return GenerationStatus::TooManyUis;
    if (c.InputsMissing()) return GenerationStatus::InputsMissing;
    if (c.outputIsInput) return GenerationStatus::OutputIsInput;
    if (!c.missingDataFiles.empty()) return GenerationStatus::DataFilesMissing;
    if (!c.tooLarge.empty()) return GenerationStatus::InputTooLarge;
    return GenerationStatus::Generated;
}

BuildInput Input(const Measured& m) {
    return BuildInput{m.path, static_cast<uint32_t>(m.size)};
}

// Unpacks the boot programs and writes the image from the inputs that passed the checks.
void WriteGeneratedImage(const GenerationRequest& request, const FoundInputs& found,
                         const Messages& messages, Prompter& prompter, GenerationResult& result) {
    FirmwareBuildList list;
    BootProgramFolder bootFolder;
    if (bootFolder.path().empty()) {
        result.detail = "no temporary folder for the boot programs";
        result.status = GenerationStatus::BootProgramsFailed;
        return;
    }
    const Checked<BootPrograms> boot = ExtractBootPrograms(found.data[0]->path, bootFolder.path());
    if (!boot) {
        result.detail = boot.reason();
        result.status = GenerationStatus::BootProgramsFailed;
        return;
    }
    for (size_t i = 0; i < boot->size(); ++i) list.boot[i] = (*boot)[i];
    list.boot[kBootSysCode] = Input(*found.sysCode);
    list.fonts = {Input(*found.data[1]), Input(*found.data[2])};
    list.charsets = {Input(*found.data[3])};
    list.menus = {Input(*found.menu)};
    for (const Measured& ui : found.uis) list.uis.push_back(Input(ui));

    FirmwareBuildInfo info = request.info;
    info.tag = kFirmwareTag;
    info.code = kFirmwareCode;
    FirmwareHeaderBytes header{};
    if (!WriteFirmwareImage(request.output, header, info, list, messages, prompter)) {
        result.status = GenerationStatus::WriteFailed;
        return;
    }
    result.imageSize = GetFileLength(request.output).value_or(0);
    result.status = GenerationStatus::Generated;
}

}  // namespace

fs::path FirmwareOutputPath(const fs::path& folder) {
    return folder / kFirmwareFileName;
}

GenerationResult GenerateFirmware(const GenerationRequest& request, const Messages& messages,
                                  Prompter& prompter, const GenerationCheckHook& checked) {
    GenerationResult result;
    GenerationChecks& c = result.checks;
    c.vendorTooLong = request.info.vendor.size() >= kHdrTextSize;
    c.modelTooLong = request.info.model.size() >= kHdrTextSize;
    c.tooManyUis = request.uis.size() > kMaxUiResources;

    FoundInputs found;
    FindRequestedInputs(request, found, c);
    for (const Measured& ui : found.uis) result.uisUsed.push_back(ui.path);
    c.outputFolderMissing = !OutputFolderExists(request.output);
    FindDataFiles(request.programFolder, found, c);
    for (const Measured& in : found.all) {
        if (in.size > kMaxInputSize) c.tooLarge.push_back(in.path);
        if (!c.outputFolderMissing && IsSameFile(request.output, in.path)) c.outputIsInput = true;
    }

    if (checked) checked(c);
    result.status = Verdict(c);
    if (result.status == GenerationStatus::Generated)
        WriteGeneratedImage(request, found, messages, prompter, result);
    return result;
}

Checked<BuildDate> DefaultBuildDate() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr || *epoch == '\0') return LocalBuildDate();
    char* end = nullptr;
    errno = 0;
    long long seconds = std::strtoll(epoch, &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 0)
        return Problem{std::string("SOURCE_DATE_EPOCH is not a number of seconds: ") + epoch};
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr)
        return Problem{std::string("SOURCE_DATE_EPOCH is out of range: ") + epoch};
    return BuildDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::string FormatImageSize(uint64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%8.2f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

std::string DataFileMissingText(const Messages& messages, const std::string& name,
                                const fs::path& programFolder) {
    int id = name == kResourcePackageName ? msg::kUsbBootNotOpened
             : name == kCharsetName       ? msg::kCharsetNotOpened
                                          : msg::kFontNotOpened;
    std::string folders;
    for (const fs::path& folder : DataFolders(programFolder)) {
        folders += (folders.empty() ? "" : " or ") + folder.string();
    }
    return messages.Text(id) + "\n" + name + " was not found in " + folders + ".";
}

}  // namespace qirvo
