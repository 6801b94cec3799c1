// Positioned reads from an open firmware image: every read says where it starts, so a failed or
// short earlier read never shifts a later one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>

namespace qirvo {

// The length of the stream; false when it cannot be measured.
bool StreamLength(std::istream& in, uint64_t& length);

// Reads exactly `length` bytes from `offset`; false on a short or failed read.
bool ReadStreamAt(std::istream& in, uint64_t offset, uint8_t* buffer, size_t length);

}  // namespace qirvo
