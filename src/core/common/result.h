// How the project's own functions say how they went. There are three conventions, one for each
// kind of work:
//
// 1. Device work returns the system's integer codes: the upgrade results
//    (device_ops/upgrade_results.h), a device command's status (usb/commands.h) and the boot
//    download's 0, -1 and -2 (usb/boot_download.h), which pass through as upgrade results.
//    These numbers reach players, users and scripts (closing lines, exit statuses, JSON), so
//    they stay the numbers they are: 0 is success, and each code is used by its name.
// 2. An operation with several outcomes returns an enum class that names them
//    (GenerationStatus, FlashReadOutcome, BmpCheck, ...).
// 3. A check returns std::optional<Problem>: nullopt when it passed, otherwise what is wrong. A
//    reader returns the value it read as Checked<T> (the value or the Problem), or as
//    std::optional<T> when a failure has nothing more to say than that there is no value.
//
// Not used for the project's own functions: integers as success flags (0 / -1, 1 / -1), -1 for
// "no length", a bool with its reason in an out-parameter, an empty string for "no problem".
// Functions that call POSIX or libusb keep those interfaces' own conventions inside.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qirvo {

// What a check found wrong or why a reader has no value, in words for a message or an error
// line.
struct Problem {
    std::string reason;
};

// The value a reader gives, or the Problem that kept it from giving one.
template <typename T>
class Checked {
public:
    Checked(T value) : value_(std::move(value)) {}
    Checked(Problem problem) : problem_(std::move(problem)) {}

    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T value_or(T fallback) const { return value_ ? *value_ : std::move(fallback); }
    // Why there is no value; empty when there is one.
    const std::string& reason() const { return problem_.reason; }

private:
    std::optional<T> value_;
    Problem problem_;
};

}  // namespace qirvo
