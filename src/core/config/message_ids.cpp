/*
 * Maps a message number to its built-in English text through a constant table that is searched in
 * order. BuiltInText returns the first row whose id matches. A number without a row, such as
 * kUpgradeStarted or kNoMemory, gets an empty view. The views point at string literals, so they
 * stay valid for the whole run. Messages::Text falls back on this text when the language file's
 * IDS_<n> value is missing or empty.
 */
#include "config/message_ids.h"

namespace qirvo::msg {
namespace {

// One row of the table: a msg constant and its English text.
struct BuiltIn {
    int id;
    // A pointer to a literal, which lets the table be constexpr. Some texts carry printf
    // conversions that Messages::Format fills with the arguments ExpectedArguments lists for that
    // id. For id 48 (kResourceNotOpened), "Cannot open %s." takes one string. For id 88
    // (kEraseNotWholeBlocks), the %d takes one integer.
    const char* text;
};

// Every built-in text, by message. A message missing here has none.
constexpr BuiltIn kBuiltInTexts[] = {
    {kNoPlayer, "No player found."},
    {kNotAnImage, "The file is not a valid firmware image."},
    // Firmware generation.
    {kVendorTooLong, "The vendor name may have at most 31 characters."},
    {kModelTooLong, "The model name may have at most 31 characters."},
    {kNoSystemCode, "The system code file does not exist."},
    {kNoMenu, "The menu resource file does not exist."},
    {kNoUiFile, "None of the UI resource files exists."},
    {kNoOutputFolder, "The output folder does not exist."},
    {kGenerated, "The firmware image was generated successfully."},
    {kNotGenerated, "The firmware image was not generated."},
    {kUsbBootNotOpened, "Cannot open the USB boot program."},
    {kNandBoot1NotOpened, "Cannot open the NAND boot stage 1 file."},
    {kNandBoot2NotOpened, "Cannot open the NAND boot stage 2 file."},
    {kOutputNotCreated, "Cannot create the output file."},
    {kSystemCodeNotOpened, "Cannot open the system code file."},
    {kFontNotOpened, "Cannot open a font file."},
    {kCharsetNotOpened, "Cannot open the charset file."},
    {kResourceNotOpened, "Cannot open %s."},
    // Device operations.
    {kTooFewBlocks,
     "Fewer than twelve usable blocks among flash blocks 0 to 49: the boot area cannot be "
     "written. The firmware was not installed."},
    {kBootAreaDoesNotFit,
     "The image's NAND boot programs do not fit the flash boot area. The flash was not changed."},
    {kIdBlockSearchFailed,
     "Reading the flash failed while looking for the ID blocks. Nothing was dumped."},
    {kPageTooLarge, "Flash pages of more than 8 sectors cannot be dumped."},
    {kDumpFileFailed, "Data.bin cannot be created in the destination folder. Nothing was read."},
    {kRangeTooLarge, "The sector range lies beyond the flash address space."},
    {kPlayerInUse,
     "The player is in use by another operation (of this or another program), or its lock "
     "cannot be taken. Nothing was sent to it; try again when the other operation has "
     "finished."},
    {kImageTooLarge, "The image is larger than the player's flash. Nothing was written."},
    {kEraseBeyondFlash, "The range lies beyond the capacity of the flash. Nothing was erased."},
    {kNoRestart, "Warning: the player did not restart. Unplug it and plug it in again."},
    {kWaitLimit, "The player stayed busy longer than the wait limit. The operation was stopped."},
    {kDumpPlayerGone,
     "The player stopped answering and is no longer attached, so the dump was stopped. What was "
     "read is in Data-incomplete.bin; an earlier Data.bin was kept."},
    {kDumpIncomplete,
     "Some pages could not be read; their bytes are 0xFF in the dump. It was saved as "
     "Data-incomplete.bin; an earlier Data.bin was kept."},
    {kNoPlayerOnPort,
     "There is no player on this port. Check the port and that the player is switched on."},
    {kDumpBeyondFlash,
     "The sector range lies beyond the capacity of the flash. Nothing was dumped."},
    {kDumpLastBeforeFirst, "The last sector lies before the first sector. Nothing was dumped."},
    {kEraseNotWholeBlocks,
     "The erase range must begin and end on a block boundary, and the blocks of this flash "
     "are %d KB. Nothing was erased."},
    // Firmware generation, messages of our own.
    {kTooManyUiFiles, "At most ten UI resource files fit one firmware image."},
    {kOutputIsInput, "The output file is one of the input files."},
    {kInputTooLarge, "An input file is too large for a firmware image."},
    {kUiFileMissing, "The UI resource file does not exist."},
    // Pages.
    {kUiCountLimited,
     "The image header names more than ten UI resources, more than an image can hold: it is "
     "probably no firmware image. Only the ten UI slots of the header are offered."},
    {kStoredValuesNotOffered,
     "The image holds values that this page does not offer. These controls keep their setting, "
     "which Submit writes instead:"},
};

}  // namespace

// A linear scan is enough: the table holds a few dozen rows, and Messages::Text reads it only
// after the language file gave an empty text.
std::string_view BuiltInText(int id) {
    for (const BuiltIn& entry : kBuiltInTexts) {
        // The view is built from the literal with its length measured up to the literal's
        // terminating zero.
        if (entry.id == id) return entry.text;
    }
    // No row: Messages::Text then returns the empty string, the same empty line a language file
    // without the key gives.
    return {};
}

}  // namespace qirvo::msg
