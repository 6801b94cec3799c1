// The virtual player's storage: raw NAND in flash.bin and logical sectors in data.bin, reached
// with pread/pwrite so that only what a command touches is read or written. Outside an operation
// each access opens and closes its file; during one (Hold to Release) the files stay open. Used
// by the virtual player only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/boot_encoding.h"

namespace qirvo {

class VirtualNand {
public:
    explicit VirtualNand(const std::filesystem::path& folder);
    ~VirtualNand();
    VirtualNand(const VirtualNand&) = delete;
    VirtualNand& operator=(const VirtualNand&) = delete;

    // Keeps each file open from its next use until Release (an operation on the player: the
    // player's lock keeps other device operations away meanwhile).
    void Hold();
    void Release();

    // Raw sectors in the wire layout: the data of every sector, then their spare areas.
    // Bytes never written read as erased (0xFF). False when the file cannot be read.
    bool ReadRaw(uint64_t sector, uint32_t count, std::span<uint8_t> out) const;
    // NAND programming: every stored byte becomes old AND new.
    bool ProgramRaw(uint64_t sector, uint32_t count, std::span<const uint8_t> data);
    // Every byte of the sectors becomes 0xFF.
    bool EraseRaw(uint64_t firstSector, uint64_t count);

    // Logical sectors; never written ones read as zeros.
    bool ReadData(uint64_t sector, uint32_t count, std::span<uint8_t> out) const;
    bool WriteData(uint64_t sector, uint32_t count, std::span<const uint8_t> data);

    // Empties both files (a blank, fully erased player).
    bool Reset();

    // The boot ROM's check of block `block`: marker 0x69 at spare byte 2 of its first sector,
    // sector 0 decoding to 55 AA F0 0F with the CRCs of sectors 4..11 at 0x50..0x5F, and
    // sector 4 decoding to a program that starts with "QVN1".
    bool HoldsIdBlock(uint64_t block, uint32_t sectorsPerBlock, const BootKey& key) const;

private:
    // One of the two files, with its descriptor while it is held open.
    struct File {
        std::filesystem::path path;
        int fd = -1;
    };
    class Access;

    bool ReadFlashBytes(uint64_t offset, std::span<uint8_t> out) const;
    bool WriteFlashBytes(uint64_t offset, std::span<const uint8_t> data);

    mutable File flash_;
    mutable File data_;
    bool held_ = false;
};

}  // namespace qirvo
