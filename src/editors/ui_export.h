// Exporting the images of a UI image resource as standard 24-bit BMP files with a ".CFG" list,
// so that editing the files and replacing the whole range with the list gives them back.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qirvo {

class Prompter;
struct UiEditSession;

inline constexpr const char* kExportListName = "images.CFG";

// Writes image k of UI resource r of the session's firmware (header already read) as
// "imgNNN(P1,P2).bmp" in `folder` (created when missing) and the list "images.CFG" naming them
// in order. Each file is written through a temporary file. False after a message.
bool ExportUiImages(const UiEditSession& session, uint32_t r, const std::filesystem::path& folder,
                    Prompter& prompter);

}  // namespace qirvo
