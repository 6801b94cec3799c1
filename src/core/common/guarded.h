// Operations that report their failures through the prompter never let an exception out: memory
// running out on a huge input, or a library failure, becomes a message and the operation's
// failure value, so that its caller (a page, a CLI command) cleans up and goes on.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "common/prompter.h"

namespace qirvo {

inline constexpr const char* kOutOfMemoryMessage =
    "There is not enough memory to finish the operation; nothing more was written.";

// Runs `operation`; when it throws, shows what happened and returns `failure`.
template <class Operation, class Result>
Result RunGuarded(Prompter& prompter, Result failure, Operation&& operation) noexcept {
    try {
        return std::forward<Operation>(operation)();
    } catch (const std::bad_alloc&) {
        try {
            prompter.Show(kOutOfMemoryMessage);
        } catch (...) {
        }
    } catch (const std::exception& e) {
        try {
            prompter.Show(std::string("The operation failed: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            prompter.Show("The operation failed.");
        } catch (...) {
        }
    }
    return failure;
}

}  // namespace qirvo
