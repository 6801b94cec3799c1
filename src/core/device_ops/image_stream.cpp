/*
 * Implements the positioned reads: each function clears the stream's error flags before seeking,
 * so a failed or short earlier read cannot make its seek fail.
 */
#include "device_ops/image_stream.h"

namespace qirvo {

std::optional<uint64_t> StreamLength(std::istream& in) {
    in.clear();
    in.seekg(0, std::ios::end);
    std::streamoff end = in.tellg();
    in.clear();
    if (end < 0) return std::nullopt;
    return static_cast<uint64_t>(end);
}

bool ReadStreamAt(std::istream& in, uint64_t offset, uint8_t* buffer, size_t length) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!in) return false;
    if (length == 0) return true;
    in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(length));
    // A short read sets eof and fail; those flags are cleared again below, but the short count
    // still makes the call return false.
    bool ok = static_cast<size_t>(in.gcount()) == length;
    in.clear();
    return ok;
}

}  // namespace qirvo
