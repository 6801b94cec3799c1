// The private temporary folder: made once per process under the system temporary folder with
// mode 0700 (mkdtemp), removed with its content at exit. Every fixed temporary name
// (UsbBoot.bin, tmp_OLdOne.tmp, ...) is created there, never in a shared folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace qirvo {

// The folder, created on first use. Thread-safe.
const std::filesystem::path& PrivateTempFolder();

// Removes the folder and its content now (for a process that ends without running its static
// destructors). Errors are ignored.
void RemovePrivateTempFolder();

// The private temporary folder followed by name.
std::filesystem::path MakeTempPath(std::string_view name);

}  // namespace qirvo
