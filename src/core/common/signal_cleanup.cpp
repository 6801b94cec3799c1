#include "common/signal_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace qirvo {
namespace {

// A slot is free, being filled (invisible to the handler), or holds a file or a folder.
enum SlotState : int { kFree = 0, kFilling = 1, kFile = 2, kFolder = 3 };

constexpr int kSlots = 32;
constexpr size_t kPathMax = 4096;

struct Slot {
    std::atomic<int> state{kFree};
    char path[kPathMax];
};

Slot g_slots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots lock-free");

void EmptyFolder(const char* path) {
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Entries are removed while the folder is read; reading on from the start until a pass
    // removes nothing catches entries that moved.
    alignas(8) char buffer[4096];
    for (int pass = 0; pass < 64; ++pass) {
        bool removed = false;
        ::lseek(fd, 0, SEEK_SET);
        for (;;) {
            ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                if (::unlinkat(fd, name, 0) == 0 || ::unlinkat(fd, name, AT_REMOVEDIR) == 0)
                    removed = true;
            }
        }
        if (!removed) break;
    }
    ::close(fd);
}

void OnCleanupSignal(int signal) {
    RemoveRegisteredPaths();
    ::_exit(128 + signal);
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void CleanupRegistration::Register(const std::filesystem::path& path, Kind kind) {
    Release();
    const std::string& text = path.native();
    if (text.empty() || text.size() >= kPathMax) return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_slots[i].path, text.c_str(), text.size() + 1);
        g_slots[i].state.store(kind == Kind::File ? kFile : kFolder, std::memory_order_release);
        slot_ = i;
        return;
    }
}

void CleanupRegistration::Release() {
    if (slot_ < 0) return;
    g_slots[slot_].state.store(kFree, std::memory_order_release);
    slot_ = -1;
}

void RemoveRegisteredPaths() noexcept {
    // Files first: a registered file may lie in a registered folder.
    for (int kind : {kFile, kFolder}) {
        for (Slot& slot : g_slots) {
            if (slot.state.load(std::memory_order_acquire) != kind) continue;
            if (kind == kFile) {
                ::unlink(slot.path);
            } else {
                EmptyFolder(slot.path);
                ::rmdir(slot.path);
            }
        }
    }
}

void InstallCleanupSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnCleanupSignal;
    sigemptyset(&action.sa_mask);
    // While one signal is handled, the others wait (the process ends with the first).
    for (int s : kCleanupSignals) sigaddset(&action.sa_mask, s);
    for (int s : kCleanupSignals) {
        struct sigaction previous {};
        ::sigaction(s, &action, &previous);
        // A signal the process was started to ignore (nohup) stays ignored.
        if (previous.sa_handler == SIG_IGN) ::sigaction(s, &previous, nullptr);
    }
}

DeferredSignals::DeferredSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

DeferredSignals::~DeferredSignals() {
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace qirvo
