/*
 * Creates one private temporary folder per process on first use and registers it for removal on
 * SIGINT, SIGTERM or SIGHUP. A function-local static owner holds the folder. PrivateTempFolder
 * creates it, MakeTempPath appends a name to it, and RemovePrivateTempFolder deletes it early for
 * a process that skips static destructors.
 */
#include "common/temp_folder.h"

#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "common/signal_cleanup.h"

namespace qirvo {
namespace {

class TempFolderOwner {
public:
    TempFolderOwner() {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        // When the system temporary folder cannot be found, /tmp is used instead.
        if (ec) base = "/tmp";
        std::string pattern = (base / "qirvotool-XXXXXX").string();
        DeferredSignals deferred;  // an interruption finds the folder registered
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            registration_.Register(path_, CleanupRegistration::Kind::Folder);
        } else {
            // Without a private folder nothing temporary can be written; callers then fail to
            // create their files and report it.
            path_ = base / "qirvotool-unavailable";
        }
    }
    ~TempFolderOwner() {
        std::error_code ec;
        // The placeholder path was never created, so it is skipped rather than removed.
        if (path_.filename() != "qirvotool-unavailable") std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    CleanupRegistration registration_;
};

}  // namespace

const std::filesystem::path& PrivateTempFolder() {
    // A function-local static is built once, even if several threads call this at the same time
    // for the first time. Its destructor removes the folder at normal exit.
    static TempFolderOwner owner;
    return owner.path();
}

void RemovePrivateTempFolder() {
    std::error_code ec;
    const std::filesystem::path& folder = PrivateTempFolder();
    if (folder.filename() != "qirvotool-unavailable") std::filesystem::remove_all(folder, ec);
}

std::filesystem::path MakeTempPath(std::string_view name) {
    return PrivateTempFolder() / std::filesystem::path(std::string(name));
}

}  // namespace qirvo
