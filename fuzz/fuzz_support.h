// What the fuzz targets share: a prompter that shows nothing, a read-only stream over the input,
// and a check that stops the run with a message when a property does not hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/prompter.h"

namespace qirvo::fuzz {

class SilentPrompter final : public Prompter {
public:
    void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
    bool AskOkCancel(const std::string&, const std::string&, MessageIcon) override { return false; }
    bool AskYesNo(const std::string&, const std::string&, MessageIcon) override { return false; }
    std::vector<std::filesystem::path> PickFiles(const std::string&, const std::string&, bool,
                                                 bool) override {
        return {};
    }
    std::optional<std::filesystem::path> PickFolder(const std::string&) override {
        return std::nullopt;
    }
};

// A read-only stream over a copy of the input; the targets skip empty inputs (fmemopen needs at
// least one byte).
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : bytes_(data, data + size) {
        if (!bytes_.empty()) file_ = ::fmemopen(bytes_.data(), bytes_.size(), "rb");
        if (file_ == nullptr) std::abort();
    }
    ~MemoryFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::vector<uint8_t> bytes_;
    std::FILE* file_ = nullptr;
};

#define QIRVO_FUZZ_CHECK(condition)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

}  // namespace qirvo::fuzz
