// The numbers of the language file's messages (String/IDS_<n>), named after what they say, and
// the built-in English texts that stand in for some of them when the language file lacks the key.
#pragma once

#include <string_view>

namespace qirvo::msg {

// Closing lines of the upgrade.
inline constexpr int kUpgradeOk = 1;
inline constexpr int kNoPlayer = 2;
inline constexpr int kNoAnswerAfterRestart = 3;
inline constexpr int kSeveralPlayers = 4;
inline constexpr int kBootFileNotWritten = 5;
inline constexpr int kBootDeviceNotOpened = 6;
inline constexpr int kBootDownloadFailed = 7;
inline constexpr int kFlashInfoNotRead = 8;
inline constexpr int kBootAreaEraseFailed = 9;
inline constexpr int kWriteFailed = 10;
inline constexpr int kReadFailed = 11;
inline constexpr int kVerifyFailed = 12;
inline constexpr int kImageSizeNotChunks = 13;
inline constexpr int kFirmwareWriteFailed = 14;
inline constexpr int kFirmwareReadBackFailed = 15;
inline constexpr int kNotReadyAfterDownload = 16;
inline constexpr int kUnexpectedError = 17;
inline constexpr int kNotAnImage = 18;
// Progress lines of the upgrade.
inline constexpr int kUpgradeStarted = 19;
inline constexpr int kBootDownloaded = 20;
inline constexpr int kWritingBootArea = 21;
inline constexpr int kBootAreaWritten = 22;
inline constexpr int kPlayerBusy = 24;
inline constexpr int kBusyCounter = 25;  // two integers
inline constexpr int kPlayerReady = 26;
inline constexpr int kWritingFirmware = 27;
inline constexpr int kWrittenAmount = 28;  // two integers
inline constexpr int kFirmwareWritten = 29;
inline constexpr int kVerifiedAmount = 30;  // two integers
// Firmware generation.
inline constexpr int kNoMemory = 31;
inline constexpr int kVendorTooLong = 32;
inline constexpr int kModelTooLong = 33;
inline constexpr int kNoSystemCode = 34;
inline constexpr int kNoMenu = 35;
inline constexpr int kNoUiFile = 36;
inline constexpr int kNoOutputFolder = 37;
inline constexpr int kGenerated = 38;
inline constexpr int kNotGenerated = 39;
inline constexpr int kUsbBootNotOpened = 40;
inline constexpr int kNandBoot1NotOpened = 41;
inline constexpr int kNandBoot2NotOpened = 42;
inline constexpr int kOutputNotCreated = 44;
inline constexpr int kSystemCodeNotOpened = 45;
inline constexpr int kFontNotOpened = 46;
inline constexpr int kCharsetNotOpened = 47;
inline constexpr int kResourceNotOpened = 48;  // one text
// Flash tools.
inline constexpr int kEnterEraseRange = 49;
inline constexpr int kEraseFailedAtBlock = 50;  // one integer
inline constexpr int kEraseFinished = 51;
inline constexpr int kEraseRunning = 52;
inline constexpr int kBootAlreadyDownloaded = 53;
inline constexpr int kNotReadyTryAgain = 54;
inline constexpr int kBootRomNotEntered = 55;
inline constexpr int kNoResourcePackage = 56;
inline constexpr int kBootProgramsNotExtracted = 57;
inline constexpr int kNotReadyAfterBoot = 58;
inline constexpr int kFlashInfoFailedOrUpgrade = 59;
inline constexpr int kNoIdBlock = 60;
inline constexpr int kEnterSectorRange = 61;
inline constexpr int kNegativeSector = 62;
inline constexpr int kDumpNotPages = 63;
inline constexpr int kChooseFolder = 64;
inline constexpr int kDumpFinished = 65;
// Messages of our own.
inline constexpr int kTooFewBlocks = 66;         // upgrade result 10
inline constexpr int kBootAreaDoesNotFit = 67;   // upgrade result 12
inline constexpr int kIdBlockSearchFailed = 68;  // dump from the ID block: a read failed
inline constexpr int kPageTooLarge = 69;         // dump: pages of more than 8 sectors
inline constexpr int kDumpFileFailed = 70;       // dump: Data.bin cannot be created
inline constexpr int kRangeTooLarge = 71;        // erase or dump beyond 32-bit sector addresses
inline constexpr int kPlayerInUse = 72;    // another operation holds the player (upgrade result 14)
inline constexpr int kImageTooLarge = 73;  // the image is larger than the flash (upgrade result 13)
inline constexpr int kEraseBeyondFlash = 74;  // erase range past the flash capacity
inline constexpr int kNoRestart = 75;         // the final reset was refused: a warning line
inline constexpr int kWaitLimit = 76;         // a busy wait reached its limit (upgrade result 16)
inline constexpr int kDumpPlayerGone = 77;    // the player went away during a dump
inline constexpr int kDumpIncomplete = 78;    // reads failed: the dump went to Data-incomplete.bin
inline constexpr int kNoPlayerOnPort = 79;    // a run on a chosen port (--device) found none there
// Firmware generation, messages of our own.
inline constexpr int kTooManyUiFiles = 80;  // an eleventh UI resource file
inline constexpr int kOutputIsInput = 81;   // the output file is one of the inputs
inline constexpr int kInputTooLarge = 82;   // an input of 4 GiB or more
inline constexpr int kUiFileMissing = 83;   // a UI resource file named on the command line
// Image replace page.
inline constexpr int kUiCountLimited = 85;  // a header with more UI resources than its ten slots
// Device operations, messages of our own (continued).
inline constexpr int kDumpBeyondFlash = 86;      // dump range past the flash capacity
inline constexpr int kDumpLastBeforeFirst = 87;  // dump: last sector below first - 1
inline constexpr int kEraseNotWholeBlocks = 88;  // erase range not on block boundaries; one integer
// System parameter page.
inline constexpr int kStoredValuesNotOffered = 90;  // load: stored values no control can show

// The built-in English text of message `id`, which Messages::Text shows when the language file
// has no text for it; empty for the messages that have none (those show the empty line a
// language file without the key gives). A text with conversions takes the same arguments as the
// key (kResourceNotOpened: one text).
std::string_view BuiltInText(int id);

}  // namespace qirvo::msg
