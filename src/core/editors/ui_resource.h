// UI image resources inside a firmware image: locating them, reading their image table, and
// unpacking their images into temporary 24-bit files for the replacement page to show.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "editors/image_header_fields.h"
#include "editors/ui_resource_format.h"

namespace qirvo {

class Prompter;

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// What the UI replacement keeps between its steps; the page owns one for its whole life.
struct UiEditSession {
    std::filesystem::path oldFirmwarePath;  // the firmware the operations open
    editors::HeaderBytes header{};          // its first 512 bytes, zero-filled when shorter
    // ImageSizeTable: width and height of every image of the resource unpacked last.
    std::vector<ImageSize> imageSizeTable;
    uint32_t imageCount = 0;  // image count of the resource unpacked last
    // The old-image list: the unpacked files, baseName followed by 1, 2, ... in image order.
    std::vector<std::string> oldImageNames;
    std::string baseName;  // 11 letters, new for every opened firmware
    uint32_t baseNameSerial = 0;
};

// Keeps `path` and reads up to 512 header bytes from it (the rest stays zero). Neither the magic
// nor the length is tested. Shows "Open The Old Firware Failed!" when it cannot be opened.
bool OpenOldFirmware(UiEditSession& session, const std::filesystem::path& path, Prompter& prompter);

// The UI resources of a firmware, in header order. Refuses (with a message) a UI count above the
// ten slots of the header and a resource that does not lie inside the section data of the file.
std::optional<std::vector<editors::SectionSpan>> ReadUiResourceList(
    std::FILE* firmware, const editors::HeaderBytes& header, Prompter& prompter);

// UI resource r (0-based) and its image table. Beyond the list's checks it refuses a missing r,
// a trailer without the signature ("The BMP Image Not Header!"), more than 999 images and a table
// that reaches past the resource.
struct UiResourceTable {
    editors::SectionSpan span;
    std::vector<UiImageEntry> entries;
};
std::optional<UiResourceTable> ReadUiResourceTable(std::FILE* firmware,
                                                   const editors::HeaderBytes& header, uint32_t r,
                                                   Prompter& prompter);

// What the replacement and the export rely on in an image table: every data size is width x
// height x 2, image 1's pixels start behind the table, every further image starts where the one
// before ends, and the last one ends before the 22-byte trailer. Without these, replacing an
// image by an identical copy would move others, and an export would not come back. nullopt when
// the table keeps them; otherwise the first image (1-based) that breaks one and why.
struct UiTableProblem {
    uint32_t image = 0;
    std::string reason;
};
std::optional<UiTableProblem> CheckUiImageTable(const UiResourceTable& table);
// "Image N of the UI resource: REASON!", the message for a problem.
std::string UiTableProblemText(const UiTableProblem& problem);

// Unpacks every image of UI resource r of the session's firmware into the private temporary
// folder (one file per image: width and height as stored, then red, green, blue per pixel, top
// row first) and fills the session's image count, ImageSizeTable and old-image list. An image
// whose pixels run past the end of the firmware stops early, without a message. 1 or -1.
int ExtractUiImages(UiEditSession& session, uint32_t r, Prompter& prompter);
// What ExtractUiImages gives a replacement that shows no images (the command line): the image
// count and ImageSizeTable from the table, with the same checks and messages; nothing is
// unpacked and the old-image list stays empty. 1 or -1.
int ReadUiImageSizes(UiEditSession& session, uint32_t r, Prompter& prompter);

// Eleven letters (A to Z, a to y) drawn from the tick count, and a new one for the session that
// never repeats the current name, so a background deletion of an older set never hits a newer.
std::string MakeBaseName(uint32_t ticks, uint32_t serial);
void ChooseBaseName(UiEditSession& session, uint32_t ticks);

// The private temporary folder followed by the name of an unpacked image.
std::filesystem::path ExtractedImagePath(const std::string& name);

// An unpacked image ready to paint: width x height as the ImageSizeTable gives them, and as many
// red, green, blue triples as the file holds (fewer when unpacking stopped early), top row first.
struct ExtractedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};
// Reads an unpacked image for painting. When it cannot be opened, shows "Open BMP File Error!"
// if `report` is set.
std::optional<ExtractedImage> ReadExtractedImage(const std::filesystem::path& path, uint32_t width,
                                                 uint32_t height, bool report, Prompter& prompter);

// Deletes the unpacked files baseName + 1 ... count, ignoring the ones that cannot be deleted
// (the page runs it in the background with its own copies of the two values).
void DeleteExtractedImages(std::string baseName, uint32_t count);

// RGB565 pixels to red, green, blue triples (the unpack rule: low bits stay zero).
void DecodeRgb565Pixels(const uint8_t* src, size_t pixels, uint8_t* rgb);

}  // namespace qirvo
