// Files and folders that must not outlive an interrupted process: the private temporary folder,
// the temporary file of an output that is not complete yet, a folder in which a set of files is
// put together before it takes its place. Each registers its path for as long as it exists; when
// the process is ended by SIGINT, SIGTERM or SIGHUP (or a program ends itself abruptly) the
// registered paths are removed, so an interruption leaves neither a half-written file nor a
// stray temporary folder.
//
// The registry is process-wide, as the signals are: a fixed table that the signal handler reads
// without taking a lock or allocating.
#pragma once

#include <signal.h>

#include <filesystem>

namespace qirvo {

// Registers a file (removed with unlink) or a folder (its files removed, then the folder) for
// the lifetime of the object. Registration is best effort: when the table is full or the path
// too long, the path is simply not removed on a signal.
class CleanupRegistration {
public:
    enum class Kind { File, Folder };

    CleanupRegistration() = default;
    CleanupRegistration(const std::filesystem::path& path, Kind kind) { Register(path, kind); }
    ~CleanupRegistration() { Release(); }
    CleanupRegistration(const CleanupRegistration&) = delete;
    CleanupRegistration& operator=(const CleanupRegistration&) = delete;

    void Register(const std::filesystem::path& path, Kind kind);
    // The path is no longer removed on a signal (it was renamed into place or removed).
    void Release();

private:
    int slot_ = -1;
};

// Removes every registered path now: files are unlinked, folders emptied (one level) and
// removed. Only async-signal-safe calls; for signal handlers and for a program that ends with
// _Exit while a worker may still be writing (the desktop program's close during a write).
void RemoveRegisteredPaths() noexcept;

// SIGINT, SIGTERM and SIGHUP remove the registered paths and end the process with status
// 128 + the signal number.
void InstallCleanupSignalHandlers();

// Holds SIGINT, SIGTERM and SIGHUP back in the calling thread while it lives, for the short
// steps that must not be cut in two: creating a file and registering it, renaming a finished
// set into place. A signal that arrives meanwhile is delivered when the object goes away.
class DeferredSignals {
public:
    DeferredSignals();
    ~DeferredSignals();
    DeferredSignals(const DeferredSignals&) = delete;
    DeferredSignals& operator=(const DeferredSignals&) = delete;

private:
    sigset_t saved_;  // the mask before
};

}  // namespace qirvo
