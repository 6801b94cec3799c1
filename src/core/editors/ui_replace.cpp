#include "editors/ui_replace.h"

#include <limits>
#include <optional>
#include <system_error>

#include "common/guarded.h"
#include "common/output_file.h"
#include "common/prompter.h"
#include "common/temp_folder.h"
#include "editors/bmp_file.h"
#include "editors/editor_messages.h"
#include "editors/file_io.h"
#include "editors/image_consistency.h"
#include "editors/image_names.h"

namespace qirvo {

using editors::FilePtr;
using editors::SectionSpan;

namespace {

constexpr const char* kOldOneName = "tmp_OLdOne.tmp";
constexpr const char* kNewOneName = "tmp_NewOne.tmp";
constexpr const char* kConvertName = "tmp_ConvertFile.tmp";
constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();

void Report(const ProgressCallback& progress, int value) {
    if (progress) progress(value);
}

bool RangeFits(const ReplaceRequest& request, uint32_t imageCount) {
    return request.start >= 1 && request.start <= request.end && request.end <= imageCount;
}

bool NameTheSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native() || IsSameFile(a, b);
}

// The pixel bytes of images first to last (0-based, last excluded) as the ImageSizeTable gives.
uint64_t PixelBytes(const UiEditSession& session, uint32_t first, uint32_t last) {
    uint64_t sum = 0;
    for (uint32_t i = first; i < last; ++i)
        sum += uint64_t{session.imageSizeTable[i].width} * session.imageSizeTable[i].height * 2;
    return sum;
}

void RemoveTemp(const char* name) {
    std::error_code ec;
    std::filesystem::remove(MakeTempPath(name), ec);
}

// Checks one new image, appends its entry (at running offset v) to the new table and its
// converted pixels to the conversion file; v moves past its pixels.
bool AppendNewImage(const NewImage& image, const ReplaceRequest& request, uint64_t& v,
                    std::FILE* table, std::FILE* converted, Prompter& prompter) {
    const std::string& name = image.name;
    if (!SortsAfterBmpSuffix(name)) {
        prompter.Show(name + msg::kNotBmpFileSuffix);
        return false;
    }
    if (!HasValidFirstCharacter(name)) {
        prompter.Show(name + msg::kInvalidFileNameSuffix);
        return false;
    }
    NameParams params = ParseNameParams(name);
    FilePtr bmp = editors::OpenFile(image.path, "rb");
    if (!bmp) {
        prompter.Show(msg::kOpenNewImageFileError);
        return false;
    }
    // Only the headers are read now; the pixel rows they describe follow one by one.
    CheckedBmp checked;
    const std::string fullPath = image.path.string();
    switch (CheckBmpFile(bmp.get(), request.screenWidth, request.screenHeight, checked)) {
        case BmpCheck::Ok:
            break;
        case BmpCheck::NotBmp:  // a file too short for its headers is no BMP either
            prompter.Show(msg::kNotWindowsBmp);
            return false;
        case BmpCheck::NotRgb24:
            prompter.Show(fullPath + msg::kNotRgb24BmpInfix + checked.rgb24Problem + ")!");
            return false;
        case BmpCheck::LargerThanScreen:
            prompter.Show(fullPath + msg::kScreenSizeSuffix);
            return false;
        case BmpCheck::TooLarge:
            prompter.Show(fullPath + msg::kBmpTooLargeSuffix);
            return false;
        case BmpCheck::ImageSizeTooSmall:
            prompter.Show(fullPath + msg::kBmpImageSizeSuffix);
            return false;
        case BmpCheck::PastEnd:
            prompter.Show(fullPath + msg::kBmpPastEndSuffix);
            return false;
    }
    const BmpHeader& header = checked.header;
    const uint64_t imageSize = checked.imageSize;
    UiImageEntry entry;
    entry.width = static_cast<uint16_t>(header.width);
    entry.height = static_cast<uint16_t>(header.height);
    entry.param1 = params.param1;
    entry.param2 = params.param2;
    uint64_t dataSize = entry.PixelBytes();
    if (v > kMax32 || dataSize > kMax32) {
        prompter.Show(msg::kNewFirmwareTooLarge);
        return false;
    }
    entry.dataSize = static_cast<uint32_t>(dataSize);
    entry.dataOffset = static_cast<uint32_t>(v);
    uint8_t raw[kUiImageEntrySize];
    entry.Store(raw);
    if (std::fwrite(raw, 1, sizeof raw, table) != sizeof raw) {
        prompter.Show(msg::kUpdateTaskCanceled);
        return false;
    }
    bool written = true;
    bool read =
        ConvertBmpToRgb565(bmp.get(), header, imageSize, [&](const uint8_t* data, size_t size) {
            written = std::fwrite(data, 1, size, converted) == size;
            return written;
        });
    if (!written) {
        prompter.Show(msg::kUpdateTaskCanceled);
        return false;
    }
    if (!read) {  // the file became shorter since it was measured
        prompter.Show(fullPath + msg::kBmpPastEndSuffix);
        return false;
    }
    v += dataSize;
    return true;
}

// The first input among the old firmware, the new images and their list that `output` names
// (by its text or as the same file); empty when it names none.
std::filesystem::path InputNamedBy(const std::filesystem::path& output,
                                   const ReplaceRequest& request, const UiEditSession& session) {
    std::vector<std::filesystem::path> inputs = {session.oldFirmwarePath};
    for (const NewImage& image : request.newImages) inputs.push_back(image.path);
    if (!request.listFile.empty()) inputs.push_back(request.listFile);
    for (const std::filesystem::path& input : inputs)
        if (NameTheSameFile(output, input)) return input;
    return {};
}

// Shows why the new firmware may not be written over one of the inputs; false when it may.
bool RefuseOutputOverInput(const ReplaceRequest& request, const UiEditSession& session,
                           Prompter& prompter) {
    std::filesystem::path input = InputNamedBy(request.newFirmwarePath, request, session);
    if (input.empty()) return false;
    if (input == session.oldFirmwarePath) {
        prompter.Show(msg::kReplaceSameFile);
    } else {
        prompter.Show(std::string(msg::kOutputIsInputPrefix) + input.string() +
                      msg::kOutputIsInputSuffix);
    }
    return true;
}

}  // namespace

bool CheckReplaceRequest(ReplaceRequest& request, const UiEditSession& session, bool listMode,
                         Prompter& prompter) {
    if (request.screenWidth == 0 || request.screenHeight == 0) {
        prompter.Show(msg::kSetScreenSize);
        return false;
    }
    if (request.start == 0 || request.end == 0) {
        if (!listMode) {
            prompter.Show(msg::kSelectStartEnd);
            return false;
        }
        request.start = 1;
        request.end = session.imageCount;
    }
    if (!RangeFits(request, session.imageCount)) {
        prompter.Show(msg::kRangeOutside);
        return false;
    }
    if (request.newImages.empty()) {
        prompter.Show(msg::kNoNewImages);
        return false;
    }
    if (request.newImages.size() != uint64_t{request.end} - request.start + 1) {
        prompter.Show(msg::kImageCountMismatch);
        return false;
    }
    if (RefuseOutputOverInput(request, session, prompter)) return false;
    if (request.newFirmwarePath.empty()) {
        prompter.Show(msg::kNoNewFirmwareName);
        return false;
    }
    return true;
}

bool BuildReplacementTable(const ReplaceRequest& request, const UiEditSession& session,
                           Prompter& prompter, const ProgressCallback& progress) {
    FilePtr converted = editors::OpenFile(MakeTempPath(kConvertName), "wb");
    FilePtr oldOne = editors::OpenFile(MakeTempPath(kOldOneName), "rb");
    FilePtr newOne = editors::OpenFile(MakeTempPath(kNewOneName), "wb");
    if (!converted || !oldOne || !newOne || !RangeFits(request, session.imageCount)) {
        prompter.Show(msg::kUpdateTaskCanceled);
        return false;
    }
    // The 32-byte header and the entries in front of `start` stay as they are; the entry of
    // `start` gives the offset where the new pixels begin.
    std::vector<uint8_t> head((size_t{request.start} + 2) * kUiImageEntrySize);
    if (!editors::ReadAt(oldOne.get(), 0, head.data(), head.size()) ||
        std::fwrite(head.data(), 1, head.size() - kUiImageEntrySize, newOne.get()) !=
            head.size() - kUiImageEntrySize) {
        prompter.Show(msg::kUpdateTaskCanceled);
        return false;
    }
    uint64_t v = UiImageEntry::Load(head.data() + head.size() - kUiImageEntrySize).dataOffset;
    Report(progress, 10);

    for (const NewImage& image : request.newImages) {
        if (!AppendNewImage(image, request, v, newOne.get(), converted.get(), prompter))
            return false;
    }
    if (std::fclose(converted.release()) != 0) {
        prompter.Show(msg::kUpdateTaskCanceled);
        return false;
    }
    // The images behind the range keep their entries; only their offsets move.
    for (uint32_t j = request.end + 1; j <= session.imageCount; ++j) {
        uint8_t raw[kUiImageEntrySize];
        if (!editors::ReadAt(oldOne.get(), kUiResourceHeaderSize + uint64_t{j - 1} * sizeof raw,
                             raw, sizeof raw)) {
            prompter.Show(msg::kUpdateTaskCanceled);
            return false;
        }
        UiImageEntry entry = UiImageEntry::Load(raw);
        if (v > kMax32) {
            prompter.Show(msg::kNewFirmwareTooLarge);
            return false;
        }
        entry.dataOffset = static_cast<uint32_t>(v);
        v += entry.dataSize;
        entry.Store(raw);
        if (std::fwrite(raw, 1, sizeof raw, newOne.get()) != sizeof raw) {
            prompter.Show(msg::kUpdateTaskCanceled);
            return false;
        }
    }
    if (std::fclose(newOne.release()) != 0) {
        prompter.Show(msg::kUpdateTaskCanceled);
        return false;
    }
    Report(progress, 30);
    return true;
}

namespace {

// What the splice needs to know about the old resource, found by CopyOldResource.
struct OldResource {
    SectionSpan span;                   // the resource in the old firmware
    std::vector<SectionEntry> uiGroup;  // the firmware's UI resources
    uint64_t behind = 0;                // bytes of the UI resources behind it
    uint64_t tableEnd = 0;              // the end of its image table
    uint64_t front = 0;                 // bytes from the table's end to the first replaced pixel
    uint64_t replaced = 0;              // bytes of the replaced pixels
};

// Checks that the firmware is laid out as every writer lays it out (the UI resources last and
// back to back, the trailer behind them) and that the resource's image table keeps its
// invariants, as the splice relies on both; then copies the resource to its temporary file.
std::optional<OldResource> CopyOldResource(const UiEditSession& session,
                                           const ReplaceRequest& request, Prompter& prompter) {
    const uint32_t n = session.imageCount;
    FilePtr oldOne = editors::OpenFile(MakeTempPath(kOldOneName), "wb");
    if (!oldOne) {
        prompter.Show(msg::kUpdateTaskCanceled);
        return std::nullopt;
    }
    FilePtr firmware = editors::OpenFile(session.oldFirmwarePath, "rb");
    if (!firmware) {
        prompter.Show(msg::kCannotOpenOldFirmware);
        return std::nullopt;
    }
    Checked<SectionTable> layout = editors::CheckConsistentImage(firmware.get(), session.header);
    const std::optional<Problem> inconsistent =
        layout ? CheckContiguousSections(*layout) : Problem{layout.reason()};
    if (inconsistent) {
        prompter.Show(std::string(msg::kInconsistentImagePrefix) + inconsistent->reason + ".");
        return std::nullopt;
    }
    auto table = ReadUiResourceTable(firmware.get(), session.header, request.resource, prompter);
    if (!table) return std::nullopt;
    if (auto problem = CheckUiImageTable(*table)) {
        prompter.Show(UiTableProblemText(*problem));
        return std::nullopt;
    }
    // The sizes the session measured the pixels with must still be those of the file.
    bool unchanged = table->entries.size() == n;
    for (uint32_t i = 0; unchanged && i < n; ++i) {
        unchanged = table->entries[i].width == session.imageSizeTable[i].width &&
                    table->entries[i].height == session.imageSizeTable[i].height;
    }
    if (!unchanged) {
        prompter.Show(msg::kFirmwareChanged);
        return std::nullopt;
    }
    OldResource old;
    old.span = table->span;
    old.uiGroup = layout->group(SectionGroupId::Ui).entries;
    for (size_t k = request.resource + 1; k < old.uiGroup.size(); ++k)
        old.behind += old.uiGroup[k].size;
    old.tableEnd = kUiResourceHeaderSize + uint64_t{n} * kUiImageEntrySize;
    const uint64_t firstPixel = n == 0 ? old.tableEnd : table->entries[0].dataOffset;
    old.front = firstPixel - old.tableEnd + PixelBytes(session, 0, request.start - 1);
    old.replaced = PixelBytes(session, request.start - 1, request.end);
    if (!editors::CopyRange(firmware.get(), old.span.offset, old.span.size,
                            editors::AppendTo(oldOne.get())) ||
        std::fclose(oldOne.release()) != 0) {
        prompter.Show(msg::kUpdateTaskCanceled);
        return std::nullopt;
    }
    return old;
}

// Appends to the new table its gap and the pixels in front of the range, the new pixels, and
// the pixels behind the range: the new resource.
bool AssembleNewResource(const OldResource& old, Prompter& prompter,
                         const ProgressCallback& progress) {
    FilePtr oldRes = editors::OpenFile(MakeTempPath(kOldOneName), "rb");
    FilePtr converted = editors::OpenFile(MakeTempPath(kConvertName), "rb");
    FilePtr newRes = editors::OpenFile(MakeTempPath(kNewOneName), "ab");
    if (!oldRes || !converted || !newRes) {
        prompter.Show(msg::kUpdateTaskCanceled);
        return false;
    }
    auto sink = editors::AppendTo(newRes.get());
    bool ok = editors::CopyRange(oldRes.get(), old.tableEnd, old.front, sink);
    Report(progress, 40);
    const std::optional<uint64_t> convertedLength = editors::FileLength(converted.get());
    ok = ok && convertedLength && editors::CopyRange(converted.get(), 0, *convertedLength, sink);
    Report(progress, 48);
    const uint64_t rest = old.tableEnd + old.front + old.replaced;
    ok = ok && editors::CopyRange(oldRes.get(), rest, old.span.size - rest, sink);
    ok = (std::fclose(newRes.release()) == 0) && ok;
    if (!ok) {
        prompter.Show(msg::kUpdateTaskCanceled);
        return false;
    }
    return true;
}

// The header of the new firmware and where its trailer goes.
struct NewLayout {
    editors::HeaderBytes header;
    uint64_t dataEnd = 0;
    uint64_t trailerPos = 0;
};

// The header with the new size of the resource and the resources behind it moved up to it.
std::optional<NewLayout> MoveResourcesBehind(const UiEditSession& session,
                                             const ReplaceRequest& request, const OldResource& old,
                                             uint64_t newSize, Prompter& prompter) {
    NewLayout layout;
    layout.header = session.header;
    layout.dataEnd = old.span.offset + newSize + old.behind;
    layout.trailerPos =
        (layout.dataEnd + kFirmwareBlockSize - 1) / kFirmwareBlockSize * kFirmwareBlockSize;
    if (layout.trailerPos > kMax32 - kFirmwareBlockSize) {
        prompter.Show(msg::kNewFirmwareTooLarge);
        return std::nullopt;
    }
    uint8_t* header = layout.header.data();
    uint64_t end = old.span.offset + newSize;
    StoreLe32(header + SectionEntryOffset(SectionGroupId::Ui, request.resource) + 4,
              static_cast<uint32_t>(newSize));
    for (size_t k = request.resource + 1; k < old.uiGroup.size(); ++k) {
        StoreLe32(header + SectionEntryOffset(SectionGroupId::Ui, static_cast<uint32_t>(k)),
                  static_cast<uint32_t>(end));
        end += old.uiGroup[k].size;
    }
    StoreLe32(header + kHdrTrailerPos, static_cast<uint32_t>(layout.trailerPos));
    return layout;
}

// The new firmware, complete before it takes its name: the old one's front, the new resource,
// the resources behind it, the fill up to the trailer, the header and the trailer.
bool WriteNewFirmware(const UiEditSession& session, const ReplaceRequest& request,
                      const OldResource& old, std::FILE* newRes, uint64_t newSize,
                      const NewLayout& layout, Prompter& prompter,
                      const ProgressCallback& progress) {
    FilePtr firmware = editors::OpenFile(session.oldFirmwarePath, "rb");
    if (!firmware) {
        prompter.Show(msg::kCannotOpenOldFirmware);
        return false;
    }
    OutputFile out;
    if (!out.Open(request.newFirmwarePath)) {
        prompter.Show(msg::kCannotOpenNewFirmware);
        return false;
    }
    editors::ByteSink sink = [&out](const uint8_t* data, size_t size) {
        return out.Write(data, size);
    };
    bool ok = editors::CopyRange(firmware.get(), 0, old.span.offset, sink);
    Report(progress, 75);
    ok = ok && editors::CopyRange(newRes, 0, newSize, sink);
    Report(progress, 80);
    ok = ok && editors::CopyRange(firmware.get(), old.span.End(), old.behind, sink);
    Report(progress, 85);
    std::vector<uint8_t> block(kFirmwareBlockSize, 0);
    ok = ok && out.Write(block.data(), static_cast<size_t>(layout.trailerPos - layout.dataEnd));
    std::copy(layout.header.begin(), layout.header.end(), block.begin());
    ok = ok && out.WriteAt(0, layout.header.data(), layout.header.size()) &&
         out.WriteAt(layout.trailerPos, block.data(), block.size());
    if (!ok || !out.Commit()) {
        prompter.Show(msg::kCannotWriteNewFirmware);
        return false;
    }
    return true;
}

// The unpacked images of the old resource are done with.
bool RemoveOldImages(UiEditSession& session, Prompter& prompter) {
    for (const std::string& name : session.oldImageNames) {
        std::error_code ec;
        if (!std::filesystem::remove(ExtractedImagePath(name), ec)) {
            prompter.Show(msg::kDeleteFilesFailed);
            return false;
        }
    }
    session.oldImageNames.clear();
    return true;
}

bool WriteReplacedFirmwareUnguarded(UiEditSession& session, const ReplaceRequest& request,
                                    Prompter& prompter, const ProgressCallback& progress) {
    const uint32_t n = session.imageCount;
    if (RefuseOutputOverInput(request, session, prompter)) return false;
    if (!RangeFits(request, n) || session.imageSizeTable.size() != n) {
        prompter.Show(msg::kRangeOutside);
        return false;
    }
    if (request.newImages.size() != uint64_t{request.end} - request.start + 1) {
        prompter.Show(msg::kImageCountMismatch);
        return false;
    }

    // A checked copy of the old resource, then the new table and the converted pixels, then
    // the new resource from them.
    std::optional<OldResource> old = CopyOldResource(session, request, prompter);
    if (!old) return false;
    if (!BuildReplacementTable(request, session, prompter, progress)) return false;
    if (!AssembleNewResource(*old, prompter, progress)) return false;
    RemoveTemp(kConvertName);
    RemoveTemp(kOldOneName);
    Report(progress, 55);

    // The new header, then the new firmware around the new resource.
    FilePtr newRes = editors::OpenFile(MakeTempPath(kNewOneName), "rb");
    const std::optional<uint64_t> newSize =
        newRes ? editors::FileLength(newRes.get()) : std::nullopt;
    if (!newSize) {
        prompter.Show(msg::kUpdateTaskCanceled);
        return false;
    }
    std::optional<NewLayout> layout =
        MoveResourcesBehind(session, request, *old, *newSize, prompter);
    if (!layout) return false;
    if (!WriteNewFirmware(session, request, *old, newRes.get(), *newSize, *layout, prompter,
                          progress))
        return false;
    newRes.reset();
    RemoveTemp(kNewOneName);
    Report(progress, 95);

    if (!RemoveOldImages(session, prompter)) return false;
    Report(progress, 100);
    return true;
}

}  // namespace

bool WriteReplacedFirmware(UiEditSession& session, const ReplaceRequest& request,
                           Prompter& prompter, const ProgressCallback& progress) {
    return RunGuarded(prompter, false, [&] {
        return WriteReplacedFirmwareUnguarded(session, request, prompter, progress);
    });
}

}  // namespace qirvo
