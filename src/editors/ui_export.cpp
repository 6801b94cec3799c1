/*
 * Exports each image of one UI resource. It reads the resource table from the old firmware,
 * decodes each image's RGB565 pixels to RGB, encodes a 24-bit BMP and writes it, then writes the
 * list of names. Any failure stops the export at once; files already written stay, and the list is
 * written only after every image.
 */
#include "editors/ui_export.h"

#include <string>
#include <system_error>
#include <vector>

#include "common/output_file.h"
#include "common/prompter.h"
#include "editors/bmp_file.h"
#include "editors/editor_messages.h"
#include "editors/file_io.h"
#include "editors/image_names.h"
#include "editors/ui_resource.h"

namespace qirvo {
namespace {

bool WriteOutput(const std::filesystem::path& path, const uint8_t* data, size_t size,
                 Prompter& prompter) {
    OutputFile out;
    // Open, Write and Commit run in order and stop at the first failure, and every failure leads
    // to the same message naming the path.
    if (out.Open(path) && out.Write(data, size) && out.Commit()) return true;
    prompter.Show(std::string(msg::kCannotWriteFilePrefix) + path.string());
    return false;
}

}  // namespace

bool ExportUiImages(const UiEditSession& session, uint32_t r, const std::filesystem::path& folder,
                    Prompter& prompter) {
    editors::FilePtr firmware = editors::OpenFile(session.oldFirmwarePath, "rb");
    if (!firmware) {
        prompter.Show(msg::kOpenOldFirwareFailed);
        return false;
    }
    auto table = ReadUiResourceTable(firmware.get(), session.header, r, prompter);
    if (!table) return false;
    std::error_code ec;
    // The error-code form reports a failure instead of throwing, and a folder that already exists
    // is not an error.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        prompter.Show(std::string(msg::kCannotWriteFilePrefix) + folder.string());
        return false;
    }
    std::vector<std::string> names;
    std::vector<uint8_t> pixels, rgb;
    for (size_t i = 0; i < table->entries.size(); ++i) {
        const UiImageEntry& entry = table->entries[i];
        // Only pixels inside the resource can come back byte for byte.
        if (uint64_t{entry.dataOffset} + entry.PixelBytes() > table->span.size) {
            prompter.Show(msg::kImageTableOutside);
            return false;
        }
        pixels.resize(static_cast<size_t>(entry.PixelBytes()));
        if (!editors::ReadAt(firmware.get(), table->span.offset + entry.dataOffset, pixels.data(),
                             pixels.size())) {
            prompter.Show(msg::kOpenOldFirwareFailed);
            return false;
        }
        // Each pixel takes two RGB565 bytes and three RGB bytes, so 80 pixel bytes give 40 pixels
        // and 120 RGB bytes.
        rgb.resize(pixels.size() / 2 * 3);
        DecodeRgb565Pixels(pixels.data(), pixels.size() / 2, rgb.data());
        std::vector<uint8_t> bmp = EncodeBmp24(entry.width, entry.height, rgb);
        // Images are numbered from 1, so the first one is img001.
        names.push_back(ExportImageName(static_cast<uint32_t>(i + 1), entry.param1, entry.param2));
        if (!WriteOutput(folder / names.back(), bmp.data(), bmp.size(), prompter)) return false;
    }
    std::string list = ImageListText(names);
    return WriteOutput(folder / kExportListName, reinterpret_cast<const uint8_t*>(list.data()),
                       list.size(), prompter);
}

}  // namespace qirvo
