// Names of new image files and the ".CFG" list that names them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qirvo {

class Prompter;

// True when `name` sorts after ".bmp" byte by byte. Names at or below it (empty ones, ones that
// begin with a blank or another character below ".") are no image names.
bool SortsAfterBmpSuffix(std::string_view name);

// A new image's name must begin with a letter or "/".
bool HasValidFirstCharacter(std::string_view name);

// param1 and param2 from a name such as "logo(12,40).bmp": the text between the first "(" and
// the first ",", and between that "," and the first ")", each converted as a C decimal text
// (leading blanks, a sign, digits) and cut to 16 bits. A missing delimiter counts as position -1,
// so "logo.bmp" gives 0 and 0.
struct NameParams {
    uint16_t param1 = 0;
    uint16_t param2 = 0;
};
NameParams ParseNameParams(std::string_view name);

// "imgNNN(P1,P2).bmp": the 1-based number in three digits and the two values as signed 16-bit
// decimals, so that ParseNameParams gives the values back.
std::string ExportImageName(uint32_t number, uint16_t param1, uint16_t param2);

// The file names of a ".CFG" list, in replacement order, and the folder they are relative to.
struct ImageList {
    std::filesystem::path folder;
    std::vector<std::string> names;
};

// Reads a ".CFG" list: a file that starts with FF FE or FE FF (UTF-16) is refused, a UTF-8
// byte-order mark is skipped; lines end with LF, CR LF or a CR alone; every line that sorts after
// ".bmp" (line end included) is trimmed of surrounding blanks and listed, other lines are
// skipped. Failures are shown through the prompter; nullopt then.
std::optional<ImageList> ReadImageList(const std::filesystem::path& path, Prompter& prompter);

// The reading of ReadImageList on an open stream, without messages.
enum class ImageListStatus { Ok, Unicode, Unreadable };
ImageListStatus ReadImageListFrom(std::FILE* in, std::vector<std::string>& names);

// The text of a ".CFG" list naming `names`, one per line.
std::string ImageListText(const std::vector<std::string>& names);

}  // namespace qirvo
