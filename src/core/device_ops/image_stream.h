// Positioned reads from an open firmware image: every read says where it starts, so a failed or
// short earlier read never shifts a later one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>

namespace qirvo {

// The length of the stream; nullopt when it cannot be measured.
std::optional<uint64_t> StreamLength(std::istream& in);

// Reads exactly `length` bytes from `offset`; false on a short or failed read.
bool ReadStreamAt(std::istream& in, uint64_t offset, uint8_t* buffer, size_t length);

}  // namespace qirvo
