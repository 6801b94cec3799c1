// Replacing a consecutive run of images of a UI image resource by 24-bit BMP files and splicing
// the rebuilt resource into a new firmware image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "editors/ui_resource.h"

namespace qirvo {

class Prompter;

// Progress of a replacement, 0 to 100.
using ProgressCallback = std::function<void(int)>;

// A new image: the file name that is checked and gives param1 and param2, and the file to read.
struct NewImage {
    std::string name;
    std::filesystem::path path;
};

struct ReplaceRequest {
    uint32_t resource = 0;  // r, 0-based
    uint32_t start = 0;     // 1-based numbers of the first and last image replaced; 0: not chosen
    uint32_t end = 0;
    uint32_t screenWidth = 0;
    uint32_t screenHeight = 0;
    std::vector<NewImage> newImages;  // in replacement order
    std::filesystem::path listFile;   // the ".CFG" list that named them, if any
    std::filesystem::path newFirmwarePath;
};

// The checks before a replacement, in the page's order: screen size, start and end (in list-file
// mode an unchosen range becomes 1 to the image count), the range inside 1 to the image count,
// the number of new images, the new firmware naming one of the inputs (the old firmware, a new
// image or the list; by text or as the same file), an empty new firmware name. Shows the first
// failure and returns false.
bool CheckReplaceRequest(ReplaceRequest& request, const UiEditSession& session, bool listMode,
                         Prompter& prompter);

// Builds the new image table of the resource held in "tmp_OLdOne.tmp" into "tmp_NewOne.tmp" and
// the converted pixels of the new images into "tmp_ConvertFile.tmp" (all in the private temporary
// folder). Every new image is checked (name, "BM", screen size, header values against the file)
// before its pixels are converted. Progress 10 and 30.
bool BuildReplacementTable(const ReplaceRequest& request, const UiEditSession& session,
                           Prompter& prompter, const ProgressCallback& progress);

// The whole replacement for UI resource request.resource of the session's firmware, whose table
// the session holds (ExtractUiImages): rebuilds the resource, moves the UI resources behind it,
// writes the new firmware (header, sections, zero fill, trailer block) through a temporary file
// that is renamed into place, then deletes the unpacked image files. Refuses first, with a
// message, a new firmware that names an input, a firmware that is not laid out as its writer
// lays it out (section table, trailer, sections back to back) and an image table that breaks
// its invariants (CheckUiImageTable). The old firmware is only read. Progress 40 to 100.
bool WriteReplacedFirmware(UiEditSession& session, const ReplaceRequest& request,
                           Prompter& prompter, const ProgressCallback& progress);

}  // namespace qirvo
