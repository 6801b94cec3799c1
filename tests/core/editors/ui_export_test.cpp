// Exporting the images of a UI resource as BMP files with their list, and the rules that the
// export and the replacement share: the invariants of an image table, a set that is whole or
// not there.
#include <gtest/gtest.h>

#include <map>

#include "common/bytes.h"
#include "editors/editor_messages.h"
#include "editors/image_names.h"
#include "editors/ui_export.h"
#include "support/ui_replace_fixture.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::EntryAt;
using test::Grey;
using test::Picture;
using test::ReadFile;
using test::ScratchDir;
using test::ScriptedPrompter;
using test::Slice;
using test::Span;
using test::UiReplaceTest;
using test::UiSpan;

// Exporting every image and replacing the whole range with the exported files gives the old
// image back, byte for byte, for each sample resource.
TEST_F(UiReplaceTest, ExportAndReplaceEverythingGivesTheSameImage) {
    const fs::path samples = test::ProgramDir() / "samples";
    std::vector<std::pair<std::string, Bytes>> resources = {
        {"Ui1.uis", ReadFile(samples / "Ui1.uis")},
        {"Ui2.uis", ReadFile(samples / "Ui2.uis")},
        {"eight images", uis[0]}};
    for (const auto& [what, resource] : resources) {
        SCOPED_TRACE(what);
        ASSERT_FALSE(resource.empty());
        fs::path firmware = test::BuildFirmware(dir.path(), "rt.bin", {uis[1], resource, uis[2]},
                                                test::MakeSystemCode(1024, 1, 5));
        UiEditSession session;
        OpenOldFirmware(session, firmware, prompter);
        fs::path folder = dir / ("export " + what);
        ASSERT_TRUE(ExportUiImages(session, 1, folder, prompter));
        auto list = ReadImageList(folder / kExportListName, prompter);
        ASSERT_TRUE(list);
        ASSERT_TRUE(Unpack(session, 1, firmware));
        ReplaceRequest rq;
        rq.resource = 1;
        rq.screenWidth = rq.screenHeight = 1000;
        rq.newFirmwarePath = dir / "rt-new.bin";
        for (const std::string& name : list->names)
            rq.newImages.push_back({name, list->folder / name});
        ASSERT_TRUE(CheckReplaceRequest(rq, session, true, prompter));
        EXPECT_EQ(rq.start, 1u);
        EXPECT_EQ(rq.end, session.imageCount);
        ASSERT_TRUE(WriteReplacedFirmware(session, rq, prompter, nullptr));
        EXPECT_EQ(ReadFile(rq.newFirmwarePath), ReadFile(firmware));
        EXPECT_TRUE(prompter.shown.empty());
    }
}

// The invariants of an image table: data size W x H x 2, image 1 behind the table, every image
// where the one before ends, the last one before the trailer. A table that breaks one is refused
// by the replacement and by the export alike, with the image and the reason; both write nothing.
// (Without the rule, replacing image 1 by an identical copy moved images 3 to 5.)
TEST_F(UiReplaceTest, TablesThatBreakTheirInvariantsAreRefusedByReplaceAndExport) {
    const uint32_t o = UiSpan(oldBytes, 0).offset;
    struct Case {
        const char* what;
        uint32_t image;  // 1-based, the one that breaks the rule
        uint32_t field;  // byte of the entry changed: 0 width, 8 data size, 12 data offset
        int32_t delta;
        std::string reason;
    } cases[] = {
        {"data size not W x H x 2", 4, 8, 2, "its data size 34 is not width x height x 2 = 32"},
        {"a gap in front of image 3", 3, 12, 2, "its pixels start at "},
        {"image 1 inside the table", 1, 12, -8, "its pixels start at "},
        {"a width changed without its data size", 8, 0, 2, "its data size 200 is not"},
        {"the last image reaching into the trailer", 8, 8, 40, "its pixels end at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = oldBytes;
        uint8_t* entry = bytes.data() + o + 32 + 16 * (c.image - 1);
        if (c.field == 0) {
            StoreLe16(entry, static_cast<uint16_t>(LoadLe16(entry) + c.delta));
        } else {
            StoreLe32(entry + c.field, static_cast<uint32_t>(LoadLe32(entry + c.field) + c.delta));
        }
        if (c.image == 8 && c.field == 8) {
            // 12 x 10 pixels and the data size to match: the entry is sound, but its pixels would
            // run 40 bytes on, past the 10-byte tail into the trailer.
            StoreLe16(entry, 12);
        }
        test::WriteFile(dir / "bad.bin", bytes);
        const std::string prefix = "Image " + std::to_string(c.image) + " of the UI resource: ";

        UiEditSession session;
        ASSERT_TRUE(Unpack(session, 0, dir / "bad.bin"));  // browsing stays possible
        ReplaceRequest rq = Request();
        rq.start = rq.end = 1;
        rq.newImages = {{"new5.bmp", test::IndependentBmps() / "new5.bmp"}};
        rq.screenWidth = rq.screenHeight = 100;
        ScriptedPrompter replace;
        EXPECT_FALSE(WriteReplacedFirmware(session, rq, replace, nullptr));
        ASSERT_EQ(replace.Texts().size(), 1u);
        EXPECT_EQ(replace.Texts()[0].rfind(prefix + c.reason, 0), 0u) << replace.Texts()[0];
        EXPECT_FALSE(fs::exists(rq.newFirmwarePath));

        ScriptedPrompter exporting;
        EXPECT_FALSE(ExportUiImages(session, 0, dir / "export", exporting));
        EXPECT_EQ(exporting.Texts(), replace.Texts());
        EXPECT_FALSE(fs::exists(dir / "export"));
    }
}

std::map<std::string, Bytes> FolderContent(const fs::path& folder) {
    std::map<std::string, Bytes> content;
    for (const auto& entry : fs::directory_iterator(folder))
        content[entry.path().filename().string()] =
            entry.is_regular_file() ? ReadFile(entry.path()) : Bytes{'d', 'i', 'r'};
    return content;
}

// A failing export leaves the folder as it was: an earlier export stays whole, nothing is half
// written, and an export that cannot be written at all writes nothing.
TEST_F(UiReplaceTest, AFailingExportLeavesTheFolderAsItWas) {
    UiEditSession session;
    OpenOldFirmware(session, oldPath, prompter);
    const fs::path folder = dir / "export";
    ASSERT_TRUE(ExportUiImages(session, 1, folder, prompter));  // two images and the list
    const auto earlier = FolderContent(folder);
    ASSERT_EQ(earlier.size(), 3u);

    // Image 5 of resource 1 breaks the table in the middle of the set.
    Bytes bytes = oldBytes;
    StoreLe32(bytes.data() + UiSpan(bytes, 0).offset + 32 + 16 * 4 + 8, 3);
    test::WriteFile(dir / "bad.bin", bytes);
    UiEditSession bad;
    OpenOldFirmware(bad, dir / "bad.bin", prompter);
    ScriptedPrompter local;
    EXPECT_FALSE(ExportUiImages(bad, 0, folder, local));
    EXPECT_EQ(local.Texts().size(), 1u);
    EXPECT_EQ(FolderContent(folder), earlier);

    // A folder in the way of the second image: refused before anything is written.
    fs::create_directory(folder / "img002(1,2).bmp");
    const auto blocked = FolderContent(folder);
    local.shown.clear();
    EXPECT_FALSE(ExportUiImages(session, 0, folder, local));
    EXPECT_EQ(local.Texts(), std::vector<std::string>{msg::kCannotWriteFilePrefix +
                                                      (folder / "img002(1,2).bmp").string()});
    EXPECT_EQ(FolderContent(folder), blocked);

    // The set may not replace the firmware it reads.
    fs::create_directory(dir / "over");
    fs::create_hard_link(oldPath, dir / "over" / "images.CFG");
    local.shown.clear();
    EXPECT_FALSE(ExportUiImages(session, 1, dir / "over", local));
    EXPECT_EQ(local.Texts(), std::vector<std::string>{msg::kExportOverFirmwarePrefix +
                                                      (dir / "over" / "images.CFG").string() +
                                                      msg::kExportOverFirmwareSuffix});
    EXPECT_EQ(ReadFile(oldPath), oldBytes);
    EXPECT_EQ(FolderContent(dir / "over").size(), 1u);
}

}  // namespace
}  // namespace qirvo
