// The fixed message texts of the two editors (they are not language-file keys). The texts the
// tool has always shown are kept exactly, spelling included; the ones marked "ours" report
// inputs the tool refuses before anything is written.
#pragma once

namespace qirvo::msg {

// Unpacking and drawing UI images.
inline constexpr const char* kOpenOldFirwareFailed = "Open The Old Firware Failed!";
// Texts are shown exactly as stored; a "\r\n" inside one is a CR LF pair that splits the dialog
// text into lines.
inline constexpr const char* kNotUiResource = "The BMP Image Not Header!";
inline constexpr const char* kOpenBmpFileError = "Open BMP File Error!";

// Replacing UI images.
inline constexpr const char* kUpdateTaskCanceled = "Update Error! \r\nUpdate Task Canceled.";
// Begins with "\r\n", so the offending file name goes in front and the reason appears on the next
// line. The other suffixes that start this way work the same way.
inline constexpr const char* kNotBmpFileSuffix = "\r\n is not BMP file!,please check the image";
inline constexpr const char* kInvalidFileNameSuffix = " is a invalid file name for this tool.";
inline constexpr const char* kOpenNewImageFileError = "Open New Image File Error!";
inline constexpr const char* kNotWindowsBmp = "Not BMP file format on windows!";
// A suffix like the one above: the image name comes first.
inline constexpr const char* kScreenSizeSuffix =
    "\r\n image height and width not matched the screen size,please check the image";
inline constexpr const char* kCannotOpenOldFirmware = "Can not open the old firmware,Error!";
inline constexpr const char* kCannotOpenNewFirmware = "Can not open the new firmware,Error!";
inline constexpr const char* kDeleteFilesFailed = "Delete Files Failed! ";

// Checks before a replacement.
inline constexpr const char* kSetScreenSize = "Please set the width and height of screen!";
inline constexpr const char* kSelectStartEnd =
    "Please select start and end image index,\r\n update task canceled.";
inline constexpr const char* kNoNewImages =
    "You don't select new imags, \r\n update task canceled.";
inline constexpr const char* kImageCountMismatch =
    "The amount of old images and new images not equal,\r\n update task canceled.";
inline constexpr const char* kReplaceSameFile =
    "The new Firmware name equals the old Firmware name,please different!";
inline constexpr const char* kNoNewFirmwareName = "No select new Firmware name!";
inline constexpr const char* kAskUpdate = "Are You Sure Update?";
inline constexpr const char* kImageUpdateSuccess = "Image Update Successfully!";
inline constexpr const char* kUpdateFailed = "Update Failed!";

// The ".CFG" list of new images.
inline constexpr const char* kConfigUnicode =
    "Config file can't save as UNICODE format! \r\nConvert error!";
// ReadImageList places the list's path between this prefix and kConfigOpenErrorSuffix when the
// list cannot be opened or read.
inline constexpr const char* kConfigOpenErrorPrefix = "Config file <";
inline constexpr const char* kConfigOpenErrorSuffix = "> open error!";

// The system parameter editor.
inline constexpr const char* kAskModify = "Are you sure modify?";
inline constexpr const char* kSelectOldFirmware = "Please select the old firmware!";
inline constexpr const char* kSelectNewFirmware = "Please select the new firmware!";
inline constexpr const char* kParamSameFile =
    "The old firmware name equal the new firmware name,must be different!";
inline constexpr const char* kOpenNewFirwareFailed = "Open The New Firware Failed!";
inline constexpr const char* kUpdateSuccessfully = "Update Successfully!";
inline constexpr const char* kErrorCaption = "Error";

// Ours: inputs refused before anything is written.
inline constexpr const char* kTooManyImages =
    "The UI resource holds more than 999 images, the tool cannot edit it!";
inline constexpr const char* kBadUiCount = "The UI count in the firmware header is above 10!";
inline constexpr const char* kNoSuchUiResource = "The firmware has no such UI resource!";
inline constexpr const char* kResourceOutsideFile =
    "The UI resource lies outside the firmware file!";
inline constexpr const char* kImageTableOutside =
    "The image table or the pixels of the UI resource reach past the resource!";
inline constexpr const char* kRangeOutside =
    "Start and end must lie between 1 and the image count, start not after end!";
// Text for the ImageSizeTooSmall outcome of the BMP checks: an image size below 3 x W x H would
// give a negative row padding.
inline constexpr const char* kBmpImageSizeSuffix =
    "\r\n image size in the BMP header is smaller than 3 x width x height!";
// Text for the PastEnd outcome of the BMP checks, where the pixel rows would run past the end of
// the file.
inline constexpr const char* kBmpPastEndSuffix =
    "\r\n BMP pixel data reaches past the end of the file!";
// Ends in an open parenthesis, so the reason text from Rgb24Problem goes after it; the closing
// parenthesis is not part of this text.
inline constexpr const char* kNotRgb24BmpInfix = "\r\n is not a 24-bit uncompressed BMP (";
// 65535 is the largest width or height CheckBmpFile lets a UI image hold.
inline constexpr const char* kBmpTooLargeSuffix =
    "\r\n image width or height is above 65535, a UI image cannot hold it!";
// The file name goes between this prefix and kOutputIsInputSuffix; kExportOverFirmwarePrefix and
// its suffix are built the same way.
inline constexpr const char* kOutputIsInputPrefix = "The new firmware would overwrite ";
inline constexpr const char* kOutputIsInputSuffix =
    ", an input of the replacement; choose another name!";
inline constexpr const char* kExportOverFirmwarePrefix = "The export would overwrite ";
inline constexpr const char* kExportOverFirmwareSuffix =
    ", the firmware it reads; choose another folder!";
inline constexpr const char* kFirmwareChanged =
    "The old firmware changed since its UI images were read; open it again!";
inline constexpr const char* kCannotCreateImageFile =
    "Can not create the unpacked image file in the temporary folder!";
inline constexpr const char* kCannotWriteFilePrefix = "Can not write ";
// Section offsets and sizes are read from the header as 32-bit values (LoadLe32), so a file past 4
// GiB could not be addressed by them.
inline constexpr const char* kNewFirmwareTooLarge = "The new firmware would exceed 4 GiB!";
inline constexpr const char* kCannotWriteNewFirmware = "Can not write the new firmware,Error!";
inline constexpr const char* kSystemCodeTooShort =
    "The system code is shorter than 512 bytes, it holds no parameter block!";
inline constexpr const char* kParamBlockOutside =
    "The parameter block lies outside the system code!";
inline constexpr const char* kSystemCodeOutside = "The system code lies outside the firmware file!";
// Ends in ": ", so a Problem reason from CheckConsistentImage such as "the trailer block cannot be
// read" completes the sentence.
inline constexpr const char* kInconsistentImagePrefix =
    "The old firmware is not a consistent firmware image, nothing was written: ";
// Reports a partial result: the new firmware exists even though the change to the old firmware
// failed.
inline constexpr const char* kOldSubVersionNotWritten =
    "The new firmware is written, but the sub version of the old firmware could not be "
    "changed!";

}  // namespace qirvo::msg
