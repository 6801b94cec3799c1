// The firmware of the UI replacement and export tests: three UI resources, the first with eight
// images, a gap and a tail; and small helpers that look into images.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "editors/ui_replace.h"
#include "editors/ui_resource.h"
#include "firmware/firmware_image.h"
#include "support/editor_fixture.h"

namespace qirvo::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Span {
    uint32_t offset, size;
};
inline Span UiSpan(const Bytes& image, uint32_t r) {
    uint32_t at = SectionEntryOffset(SectionGroupId::Ui, r);
    return {LoadLe32(image.data() + at), LoadLe32(image.data() + at + 4)};
}
inline Bytes Slice(const Bytes& bytes, uint64_t from, uint64_t count) {
    return Bytes(bytes.begin() + static_cast<long>(from),
                 bytes.begin() + static_cast<long>(from + count));
}
inline UiImageEntry EntryAt(const Bytes& resource, uint32_t number) {
    return UiImageEntry::Load(resource.data() + 32 + 16 * (number - 1));
}

// A firmware with three UI resources; the first holds eight images, a gap and a tail.
class UiReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        pictures = {{16, 16, 0, 0}, {8, 4, 1, 2},  {12, 12, 3, 4}, {4, 4, 5, 6},
                    {20, 2, 7, 8},  {6, 6, 9, 10}, {3, 5, 11, 12}, {10, 10, 13, 14}};
        uis = {test::MakeUiResource(pictures, 6, 10, 1),
               test::MakeUiResource({{4, 4}, {2, 2}}, 0, 3, 2),
               test::MakeUiResource({{5, 5}}, 2, 0, 3)};
        oldPath = test::BuildFirmware(dir.path(), "old.bin", uis, test::MakeSystemCode(2048, 3, 9));
        oldBytes = ReadFile(oldPath);
    }

    bool Unpack(UiEditSession& session, uint32_t r, const fs::path& firmware) {
        OpenOldFirmware(session, firmware, prompter);
        ChooseBaseName(session, 1234);
        return ExtractUiImages(session, r, prompter) == 1;
    }

    // Images 3 to 5 of resource 1 by three BMPs made with Pillow, on a screen exactly as large
    // as the widest and the highest of them.
    ReplaceRequest Request() {
        fs::path bmps = test::IndependentBmps();
        ReplaceRequest rq;
        rq.resource = 0;
        rq.start = 3;
        rq.end = 5;
        rq.screenWidth = 10;
        rq.screenHeight = 9;
        for (const char* name : {"new3(3,-2).bmp", "new4(0,7).bmp", "new5.bmp"})
            rq.newImages.push_back({name, bmps / name});
        rq.newFirmwarePath = dir / "new.bin";
        return rq;
    }

    ScratchDir dir;
    ScriptedPrompter prompter;
    std::vector<Picture> pictures;
    std::vector<Bytes> uis;
    fs::path oldPath;
    Bytes oldBytes;
};

inline std::array<uint8_t, 3> Grey(uint32_t) {
    return {0x80, 0x80, 0x80};
}

}  // namespace qirvo::test
