/*
 * Reads UI image resources out of a firmware file for the replacement page. OpenOldFirmware stores
 * the path and header in a UiEditSession. ReadUiResourceList and ReadUiResourceTable locate one
 * resource and load its image table, and CheckUiImageTable tests the layout that replacement
 * depends on. ExtractUiImages, or ReadUiImageSizes without unpacking, fills the session's sizes
 * and names and writes one temporary RGB file per image. Those files are named after a per-session
 * base name from ChooseBaseName, read back by ReadExtractedImage and removed by
 * DeleteExtractedImages.
 */
#include "editors/ui_resource.h"

#include <algorithm>
#include <random>
#include <system_error>

#include "common/guarded.h"
#include "common/prompter.h"
#include "common/temp_folder.h"
#include "editors/editor_messages.h"
#include "editors/file_io.h"
#include "editors/pixel_format.h"

namespace qirvo {

using editors::FilePtr;
using editors::HeaderBytes;
using editors::SectionSpan;

bool OpenOldFirmware(UiEditSession& session, const std::filesystem::path& path,
                     Prompter& prompter) {
    // The path is stored before the open is tried, and the header is zeroed first, so a failed
    // open leaves an all-zero header.
    session.oldFirmwarePath = path;
    session.header.fill(0);
    FilePtr f = editors::OpenFile(path, "rb");
    if (!f) {
        prompter.Show(msg::kOpenOldFirwareFailed);
        return false;
    }
    size_t got = std::fread(session.header.data(), 1, session.header.size(), f.get());
    (void)got;  // a shorter file leaves the rest of the header zero
    return true;
}

std::optional<std::vector<SectionSpan>> ReadUiResourceList(std::FILE* firmware,
                                                           const HeaderBytes& header,
                                                           Prompter& prompter) {
    uint32_t count = editors::UiCount(header);
    if (count > kMaxUiResources) {
        prompter.Show(msg::kBadUiCount);
        return std::nullopt;
    }
    const std::optional<uint64_t> length = editors::FileLength(firmware);
    std::vector<SectionSpan> list;
    for (uint32_t r = 0; r < count; ++r) {
        SectionSpan span = editors::UiEntry(header, r);
        // A resource starting inside the firmware header or ending past the file is refused; if
        // the file length cannot be read, any resource at all is refused, while a count of 0
        // yields an empty list.
        if (!length || span.offset < kFirmwareHeaderSize || span.End() > *length) {
            prompter.Show(msg::kResourceOutsideFile);
            return std::nullopt;
        }
        list.push_back(span);
    }
    return list;
}

std::optional<UiResourceTable> ReadUiResourceTable(std::FILE* firmware, const HeaderBytes& header,
                                                   uint32_t r, Prompter& prompter) {
    auto list = ReadUiResourceList(firmware, header, prompter);
    if (!list) return std::nullopt;
    if (r >= list->size()) {
        prompter.Show(msg::kNoSuchUiResource);
        return std::nullopt;
    }
    UiResourceTable table;
    table.span = (*list)[r];
    const uint64_t o = table.span.offset;
    const uint64_t s = table.span.size;

    uint8_t trailer[kUiResourceTrailerSize];
    // The signature sits inside the trailer at the resource's end, so the size is checked against
    // the trailer length before subtracting to avoid an unsigned wrap.
    if (s < kUiResourceTrailerSize ||
        !editors::ReadAt(firmware, o + s - sizeof trailer, trailer, sizeof trailer) ||
        !std::equal(kUiResourceSignature.begin(), kUiResourceSignature.end(),
                    trailer + kUiSignatureInTrailer)) {
        prompter.ShowMessage(msg::kNotUiResource, msg::kErrorCaption, MessageIcon::Information);
        return std::nullopt;
    }
    uint8_t word[4];
    if (s < kUiResourceHeaderSize || !editors::ReadAt(firmware, o + kUiImageCountOffset, word, 4)) {
        prompter.Show(msg::kImageTableOutside);
        return std::nullopt;
    }
    uint32_t count = LoadLe32(word);
    // Bounding the count before the allocation below keeps a corrupt word from sizing a huge
    // buffer.
    if (count > kMaxUiImages) {
        prompter.Show(msg::kTooManyImages);
        return std::nullopt;
    }
    std::vector<uint8_t> raw(size_t{count} * kUiImageEntrySize);
    // The whole table must fit inside the resource; a table that only fits inside the file is
    // still refused.
    if (kUiResourceHeaderSize + raw.size() > s ||
        !editors::ReadAt(firmware, o + kUiResourceHeaderSize, raw.data(), raw.size())) {
        prompter.Show(msg::kImageTableOutside);
        return std::nullopt;
    }
    for (uint32_t i = 0; i < count; ++i)
        table.entries.push_back(UiImageEntry::Load(raw.data() + size_t{i} * kUiImageEntrySize));
    return table;
}

std::optional<UiTableProblem> CheckUiImageTable(const UiResourceTable& table) {
    const uint64_t tableEnd =
        kUiResourceHeaderSize + uint64_t{kUiImageEntrySize} * table.entries.size();
    // A resource smaller than the trailer gets pixelEnd 0, so any image then fails the end check.
    const uint64_t pixelEnd =
        table.span.size >= kUiResourceTrailerSize ? table.span.size - kUiResourceTrailerSize : 0;
    uint64_t next = tableEnd;  // where the next image's pixels may start
    for (size_t i = 0; i < table.entries.size(); ++i) {
        const UiImageEntry& e = table.entries[i];
        const auto number = static_cast<uint32_t>(i + 1);
        if (e.dataSize != e.PixelBytes()) {
            return UiTableProblem{
                number, "its data size " + std::to_string(e.dataSize) +
                            " is not width x height x 2 = " + std::to_string(e.PixelBytes())};
        }
        // Only image 1 may leave a gap after the table; each later image must follow exactly. For
        // example, image 1 at 100 with size 50 gives next = 150, so image 2 must start at 150.
        if (i == 0 && e.dataOffset < tableEnd) {
            return UiTableProblem{number, "its pixels start at " + std::to_string(e.dataOffset) +
                                              ", inside the image table (which ends at " +
                                              std::to_string(tableEnd) + ")"};
        }
        if (i > 0 && e.dataOffset != next) {
            return UiTableProblem{number, "its pixels start at " + std::to_string(e.dataOffset) +
                                              ", not where image " + std::to_string(i) + " ends (" +
                                              std::to_string(next) + ")"};
        }
        // The sum is taken in 64 bits, so an offset near the 32-bit limit plus its size cannot
        // wrap below pixelEnd.
        next = uint64_t{e.dataOffset} + e.dataSize;
        if (next > pixelEnd) {
            return UiTableProblem{number, "its pixels end at " + std::to_string(next) +
                                              ", past the end of the pixel area (" +
                                              std::to_string(pixelEnd) +
                                              ", in front of the trailer)"};
        }
    }
    return std::nullopt;
}

std::string UiTableProblemText(const UiTableProblem& problem) {
    return "Image " + std::to_string(problem.image) + " of the UI resource: " + problem.reason +
           "!";
}

void DecodeRgb565Pixels(const uint8_t* src, size_t pixels, uint8_t* rgb) {
    for (size_t i = 0; i < pixels; ++i) UnpackRgb565(src[2 * i], src[2 * i + 1], rgb + 3 * i);
}

namespace {

// Writes one unpacked image file: bytes 0 to 3 of its entry, then the decoded pixels read from
// `position` until width x height pixels are done or the firmware ends.
bool WriteExtractedImage(std::FILE* firmware, uint64_t position, const UiImageEntry& entry,
                         const std::filesystem::path& path) {
    FilePtr out = editors::OpenFile(path, "wb");
    if (!out) return false;
    uint8_t head[4];
    StoreLe16(head, entry.width);
    StoreLe16(head + 2, entry.height);
    bool ok = std::fwrite(head, 1, 4, out.get()) == 4;
    uint64_t pixels = uint64_t{entry.width} * entry.height;
    // Pixels are converted in chunks of 4096. For 5000 pixels that is one read of 4096 and one of
    // 904; a short read writes what it got, then stops.
    std::vector<uint8_t> src(2 * 4096), rgb(3 * 4096);
    if (ok && ::fseeko(firmware, static_cast<off_t>(position), SEEK_SET) == 0) {
        while (pixels > 0 && ok) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(pixels, 4096));
            // Dividing by 2 drops a trailing odd byte, so only whole RGB565 pixels are decoded.
            size_t got = std::fread(src.data(), 1, 2 * want, firmware) / 2;
            DecodeRgb565Pixels(src.data(), got, rgb.data());
            ok = std::fwrite(rgb.data(), 1, 3 * got, out.get()) == 3 * got;
            if (got < want) break;  // the firmware ended: the image stays short
            pixels -= got;
        }
    }
    // The close result is checked because buffered writes can fail only at close.
    return std::fclose(out.release()) == 0 && ok;
}

int ReadUiImagesUnguarded(UiEditSession& session, uint32_t r, Prompter& prompter, bool unpack) {
    FilePtr firmware = editors::OpenFile(session.oldFirmwarePath, "rb");
    if (!firmware) {
        prompter.Show(msg::kOpenOldFirwareFailed);
        return -1;
    }
    auto table = ReadUiResourceTable(firmware.get(), session.header, r, prompter);
    if (!table) return -1;

    // The sizes and names are cleared before refilling, so a failure part way leaves only the
    // images handled so far, with their files already written.
    session.imageCount = static_cast<uint32_t>(table->entries.size());
    session.imageSizeTable.clear();
    session.oldImageNames.clear();
    for (size_t i = 0; i < table->entries.size(); ++i) {
        const UiImageEntry& entry = table->entries[i];
        session.imageSizeTable.push_back({entry.width, entry.height});
        if (!unpack) continue;
        // Image i is written as baseName followed by its 1-based number, the same naming
        // DeleteExtractedImages uses.
        std::string name = session.baseName + std::to_string(i + 1);
        session.oldImageNames.push_back(name);
        // Image offsets in the table are relative to the resource, so the resource offset is
        // added.
        if (!WriteExtractedImage(firmware.get(), table->span.offset + entry.dataOffset, entry,
                                 ExtractedImagePath(name))) {
            prompter.Show(msg::kCannotCreateImageFile);
            return -1;
        }
    }
    return 1;
}

}  // namespace

int ExtractUiImages(UiEditSession& session, uint32_t r, Prompter& prompter) {
    // RunGuarded supplies -1 as the fallback result, so both entry points return 1 or -1.
    return RunGuarded(prompter, -1,
                      [&] { return ReadUiImagesUnguarded(session, r, prompter, true); });
}

int ReadUiImageSizes(UiEditSession& session, uint32_t r, Prompter& prompter) {
    return RunGuarded(prompter, -1,
                      [&] { return ReadUiImagesUnguarded(session, r, prompter, false); });
}

std::string MakeBaseName(uint32_t ticks, uint32_t serial) {
    std::string name;
    for (uint32_t i = 1; i <= 11; ++i) {
        // Each of the 11 positions seeds a fresh engine from its index, the ticks and the serial,
        // so the same pair always gives the same name.
        std::minstd_rand engine(i * ticks * 11u + serial * 2654435761u);
        uint32_t x = static_cast<uint32_t>(engine());
        // Values below 65 are folded into 65..120 by the second modulo, and 91..96 are pushed up
        // by 6. For example, x % 122 = 10 becomes 10 % 56 + 65 = 75 ('K'), and 93 becomes 99
        // ('c'). Every result is therefore in 'A'..'Z' or 'a'..'y'.
        uint32_t c = x % 122;
        if (c < 65) c = (x % 122) % 56 + 65;
        if (c >= 91 && c <= 96) c += 6;
        name.push_back(static_cast<char>(c));
    }
    return name;
}

void ChooseBaseName(UiEditSession& session, uint32_t ticks) {
    std::string previous = session.baseName;
    // The serial rises on every attempt, including the repeated ones, so the loop cannot keep
    // producing the same name and later calls never reuse a serial.
    do {
        session.baseName = MakeBaseName(ticks, session.baseNameSerial++);
    } while (session.baseName == previous);
}

std::filesystem::path ExtractedImagePath(const std::string& name) {
    return MakeTempPath(name);
}

std::optional<ExtractedImage> ReadExtractedImage(const std::filesystem::path& path, uint32_t width,
                                                 uint32_t height, bool report, Prompter& prompter) {
    FilePtr f = editors::OpenFile(path, "rb");
    if (!f) {
        if (report) prompter.Show(msg::kOpenBmpFileError);
        return std::nullopt;
    }
    ExtractedImage image{width, height, {}};
    const uint64_t length = editors::FileLength(f.get()).value_or(0);
    // The first 4 bytes are the stored width and height; only whole triples are kept. For example,
    // a 14-byte file gives 10 available bytes and reads 9.
    uint64_t available = length > 4 ? length - 4 : 0;
    uint64_t wanted = uint64_t{3} * width * height;
    image.rgb.resize(static_cast<size_t>(std::min(available, wanted) / 3 * 3));
    // A failed read still returns an image, just with no pixels, so the painter gets the size
    // without colour data.
    if (!editors::ReadAt(f.get(), 4, image.rgb.data(), image.rgb.size())) image.rgb.clear();
    return image;
}

void DeleteExtractedImages(std::string baseName, uint32_t count) {
    for (uint32_t i = 1; i <= count; ++i) {
        // The error_code overload makes a missing or locked file set ec instead of throwing, so
        // the loop goes on to the remaining files.
        std::error_code ec;
        std::filesystem::remove(ExtractedImagePath(baseName + std::to_string(i)), ec);
    }
}

}  // namespace qirvo
