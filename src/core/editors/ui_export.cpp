/*
 * Exports the images of one UI resource as 24-bit BMP files with an images.CFG list. The resource
 * table is read and checked first. Every target name is then screened against the firmware and
 * against non-file entries, and only after that is a StagingFolder made inside the target folder.
 * Each image is written there with its 2-byte-per-pixel rows read from the firmware one by one and
 * decoded, then the list. A single pass of renames moves them all out while signals are deferred;
 * the staging folder's destructor removes whatever is left in it on every return.
 */
#include "editors/ui_export.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "common/guarded.h"
#include "common/output_file.h"
#include "common/prompter.h"
#include "common/signal_cleanup.h"
#include "editors/bmp_file.h"
#include "editors/editor_messages.h"
#include "editors/file_io.h"
#include "editors/image_names.h"
#include "editors/ui_resource.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

// A hidden folder inside the export folder in which the set is put together; removed with what
// it holds when the export ends, and on an interruption.
class StagingFolder {
public:
    // mkdtemp replaces the XXXXXX in place, hence the mutable buffer. Creation and registration
    // both happen while signals are deferred, so an interruption cannot fall between them.
    bool Make(const fs::path& inside) {
        std::string pattern = (inside / ".images.CFG.XXXXXX").string();
        DeferredSignals deferred;
        if (::mkdtemp(pattern.data()) == nullptr) return false;
        path_ = pattern;
        registration_.Register(path_, CleanupRegistration::Kind::Folder);
        return true;
    }
    // Runs on every return from the export; after the renames only the empty folder remains.
    ~StagingFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
        registration_.Release();
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    CleanupRegistration registration_;
};

// Writes a BMP when `rows` is given, otherwise the bytes of `text`; the file is closed on every
// path.
bool WriteStagedFile(const fs::path& path, const BmpRowSource* rows, uint32_t width,
                     uint32_t height, const std::string* text) {
    editors::FilePtr out = editors::OpenFile(path, "wb");
    if (!out) return false;
    editors::ByteSink sink = editors::AppendTo(out.get());
    bool ok = rows != nullptr ? WriteBmp24(width, height, *rows, sink)
                              : sink(reinterpret_cast<const uint8_t*>(text->data()), text->size());
    // Flushed and synced before the close, so the content is on disk before the rename moves it
    // into place.
    ok = ok && std::fflush(out.get()) == 0 && ::fsync(::fileno(out.get())) == 0;
    return (std::fclose(out.release()) == 0) && ok;
}

bool ExportUiImagesUnguarded(const UiEditSession& session, uint32_t r, const fs::path& folder,
                             Prompter& prompter, const ProgressCallback& progress) {
    editors::FilePtr firmware = editors::OpenFile(session.oldFirmwarePath, "rb");
    if (!firmware) {
        prompter.Show(msg::kOpenOldFirwareFailed);
        return false;
    }
    auto table = ReadUiResourceTable(firmware.get(), session.header, r, prompter);
    if (!table) return false;
    // Only a table that keeps its invariants comes back byte for byte from its export.
    if (auto problem = CheckUiImageTable(*table)) {
        prompter.Show(UiTableProblemText(*problem));
        return false;
    }
    const size_t count = table->entries.size();
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        const UiImageEntry& e = table->entries[i];
        names.push_back(ExportImageName(static_cast<uint32_t>(i + 1), e.param1, e.param2));
    }
    // The list name is last, so the rename loop moves it only after every image.
    names.push_back(kExportListName);
    // What would stop a file from taking its place is refused before anything is written: the
    // firmware itself, and a folder (or other non-file) of that name.
    for (const std::string& name : names) {
        const fs::path target = folder / name;
        std::error_code ec;
        if (IsSameFile(target, session.oldFirmwarePath)) {
            prompter.Show(std::string(msg::kExportOverFirmwarePrefix) + target.string() +
                          msg::kExportOverFirmwareSuffix);
            return false;
        }
        // symlink_status makes a dangling link count as existing, so it is refused too.
        if (fs::exists(fs::symlink_status(target, ec)) && !fs::is_regular_file(target, ec)) {
            prompter.Show(std::string(msg::kCannotWriteFilePrefix) + target.string());
            return false;
        }
    }

    std::error_code ec;
    // Recorded before create_directories, so `fail` removes the folder only when this export made
    // it.
    const bool created = !fs::exists(folder, ec);
    fs::create_directories(folder, ec);
    StagingFolder staging;
    if (ec || !staging.Make(folder)) {
        prompter.Show(std::string(msg::kCannotWriteFilePrefix) + folder.string());
        return false;
    }
    // The staging folder is removed here before the export folder, because removing a folder that
    // still holds it would fail.
    auto fail = [&](const fs::path& what) {
        prompter.Show(std::string(msg::kCannotWriteFilePrefix) + what.string());
        if (created) {
            std::error_code ignored;
            fs::remove_all(staging.path(), ignored);
            fs::remove(folder, ignored);  // only when it is empty again
        }
        return false;
    };

    std::vector<uint8_t> pixels;
    for (size_t i = 0; i < count; ++i) {
        const UiImageEntry& e = table->entries[i];
        // Two bytes per pixel: width 100 gives 200 bytes, and row y starts at start + 200y.
        const uint64_t rowBytes = uint64_t{2} * e.width;
        const uint64_t start = table->span.offset + e.dataOffset;
        pixels.resize(static_cast<size_t>(rowBytes));
        BmpRowSource rows = [&](uint32_t y, uint8_t* rgb) {
            if (pixels.empty()) return true;  // an image of width 0
            if (!editors::ReadAt(firmware.get(), start + y * rowBytes, pixels.data(),
                                 pixels.size())) {
                return false;
            }
            DecodeRgb565Pixels(pixels.data(), e.width, rgb);
            return true;
        };
        if (!WriteStagedFile(staging.path() / names[i], &rows, e.width, e.height, nullptr))
            return fail(folder / names[i]);
        // There are count + 1 files, so with 4 images the steps are 20, 40, 60 and 80, and 100
        // after the renames.
        if (progress) progress(static_cast<int>((i + 1) * 100 / (count + 1)));
    }
    // The list names only the images, not itself.
    const std::string list = ImageListText({names.begin(), names.end() - 1});
    if (!WriteStagedFile(staging.path() / kExportListName, nullptr, 0, 0, &list))
        return fail(folder / kExportListName);

    // Every file is complete: they take their places, the list last, without an interruption
    // in between.
    {
        DeferredSignals deferred;
        // A failed rename stops the loop, and the files after it stay in the staging folder.
        for (const std::string& name : names) {
            if (std::rename((staging.path() / name).c_str(), (folder / name).c_str()) != 0)
                return fail(folder / name);
        }
    }
    if (progress) progress(100);
    return true;
}

}  // namespace

bool ExportUiImages(const UiEditSession& session, uint32_t r, const fs::path& folder,
                    Prompter& prompter, const ProgressCallback& progress) {
    return RunGuarded(prompter, false, [&] {
        return ExportUiImagesUnguarded(session, r, folder, prompter, progress);
    });
}

}  // namespace qirvo
