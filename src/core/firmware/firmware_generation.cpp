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
    int64_t length = GetFileLength(path);
    if (length < 0) return std::nullopt;
    return static_cast<uint64_t>(length);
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

}  // namespace

fs::path FirmwareOutputPath(const fs::path& folder) {
    return folder / kFirmwareFileName;
}

GenerationResult GenerateFirmware(const GenerationRequest& request, const Messages& messages,
                                  Prompter& prompter, const GenerationCheckHook& checked) {
    GenerationResult result;
    GenerationChecks& c = result.checks;
    std::vector<Measured> inputs;  // every input found, for the size and same-file checks
    auto measure = [&](const fs::path& path) -> std::optional<Measured> {
        std::optional<uint64_t> size = ExistingFileLength(path);
        if (!size) return std::nullopt;
        inputs.push_back({path, *size});
        return inputs.back();
    };

    c.vendorTooLong = request.info.vendor.size() >= kHdrTextSize;
    c.modelTooLong = request.info.model.size() >= kHdrTextSize;
    c.tooManyUis = request.uis.size() > kMaxUiResources;

    std::optional<Measured> sysCode = measure(request.sysCode);
    c.sysCodeMissing = !sysCode;
    std::optional<Measured> menu = measure(request.menu);
    c.menuMissing = !menu;

    std::vector<std::optional<Measured>> uis;
    for (size_t i = 0; i < request.uis.size(); ++i) {
        uis.push_back(measure(request.uis[i]));
        if (!uis.back()) c.missingUis.push_back(i);
    }
    const size_t existing = uis.size() - c.missingUis.size();
    std::vector<Measured> usedUis;
    if (request.missingUis == MissingUiRule::DropAndShorten) {
        c.uiMissing = existing == 0;
        for (size_t i = 0; i < existing; ++i) {
            if (uis[i])
                usedUis.push_back(*uis[i]);
            else
                c.skippedUis.push_back(i);
        }
    } else {
        c.uiMissing = uis.empty() || !c.missingUis.empty();
        for (const auto& ui : uis) {
            if (ui) usedUis.push_back(*ui);
        }
    }
    for (const Measured& ui : usedUis) result.uisUsed.push_back(ui.path);

    c.outputFolderMissing = !OutputFolderExists(request.output);

    struct DataFile {
        const char* name;
        std::optional<Measured> found;
    };
    std::array<DataFile, 4> data = {
        {{kResourcePackageName, {}}, {kFont12Name, {}}, {kFont16Name, {}}, {kCharsetName, {}}}};
    for (DataFile& f : data) {
        fs::path path;
        int64_t length = ResolveProgramFile(request.programFolder, f.name, path);
        if (length < 0) {
            c.missingDataFiles.push_back(f.name);
            continue;
        }
        f.found = Measured{path, static_cast<uint64_t>(length)};
        inputs.push_back(*f.found);
    }

    for (const Measured& in : inputs) {
        if (in.size > kMaxInputSize) c.tooLarge.push_back(in.path);
        if (!c.outputFolderMissing && IsSameFile(request.output, in.path)) c.outputIsInput = true;
    }

    if (checked) checked(c);
    result.status = Verdict(c);
    if (result.status != GenerationStatus::Generated) return result;

    FirmwareBuildList list;
    BootProgramFolder bootFolder;
    std::array<BuildInput, 3> boot;
    if (bootFolder.path().empty() ||
        !ExtractBootPrograms(data[0].found->path, bootFolder.path(), boot, &result.detail)) {
        if (bootFolder.path().empty()) result.detail = "no temporary folder for the boot programs";
        result.status = GenerationStatus::BootProgramsFailed;
        return result;
    }
    for (size_t i = 0; i < boot.size(); ++i) list.boot[i] = boot[i];
    list.boot[kBootSysCode] = Input(*sysCode);
    list.fonts = {Input(*data[1].found), Input(*data[2].found)};
    list.charsets = {Input(*data[3].found)};
    list.menus = {Input(*menu)};
    for (const Measured& ui : usedUis) list.uis.push_back(Input(ui));

    FirmwareBuildInfo info = request.info;
    info.tag = kFirmwareTag;
    info.code = kFirmwareCode;
    FirmwareHeaderBytes header{};
    if (!WriteFirmwareImage(request.output, header, info, list, messages, prompter)) {
        result.status = GenerationStatus::WriteFailed;
        return result;
    }
    int64_t length = GetFileLength(request.output);
    result.imageSize = length < 0 ? 0 : static_cast<uint64_t>(length);
    result.status = GenerationStatus::Generated;
    return result;
}

std::optional<BuildDate> DefaultBuildDate(std::string& error) {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr || *epoch == '\0') return LocalBuildDate();
    char* end = nullptr;
    errno = 0;
    long long seconds = std::strtoll(epoch, &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 0) {
        error = std::string("SOURCE_DATE_EPOCH is not a number of seconds: ") + epoch;
        return std::nullopt;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) {
        error = std::string("SOURCE_DATE_EPOCH is out of range: ") + epoch;
        return std::nullopt;
    }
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
