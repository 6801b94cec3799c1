// Exporting the images of a UI image resource as standard 24-bit BMP files with a ".CFG" list,
// so that editing the files and replacing the whole range with the list gives them back.
#pragma once

#include <cstdint>
#include <filesystem>

#include "editors/ui_replace.h"

namespace qirvo {

class Prompter;
struct UiEditSession;

inline constexpr const char* kExportListName = "images.CFG";

// Writes image k of UI resource r of the session's firmware (header already read) as
// "imgNNN(P1,P2).bmp" in `folder` (created when missing) and the list "images.CFG" naming them
// in order. The whole image table is checked first (CheckUiImageTable); the set is then put
// together in a hidden folder inside `folder` and renamed into place only when every file is
// complete, so a failure or an interruption leaves `folder` as it was. An output that would
// replace the firmware itself is refused. Progress 0 to 100 as the images are written. False
// after a message.
bool ExportUiImages(const UiEditSession& session, uint32_t r, const std::filesystem::path& folder,
                    Prompter& prompter, const ProgressCallback& progress = nullptr);

}  // namespace qirvo
