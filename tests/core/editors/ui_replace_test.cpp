// Unpacking UI image resources and replacing runs of their images inside a firmware image.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "common/bytes.h"
#include "common/temp_folder.h"
#include "editors/editor_messages.h"
#include "editors/pixel_format.h"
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

// Unpacking resource 0 gives eight images. Each goes to its own file: a 4-byte prefix, then 3
// colour bytes per pixel. A 5 x 3 image, for example, makes a file of 4 + 45 = 49 bytes.
TEST_F(UiReplaceTest, UnpackWritesOneFilePerImage) {
    UiEditSession session;
    ASSERT_TRUE(Unpack(session, 0, oldPath));
    ASSERT_EQ(session.imageCount, 8u);
    ASSERT_EQ(session.oldImageNames.size(), 8u);
    const Bytes& resource = uis[0];
    for (uint32_t k = 1; k <= 8; ++k) {
        const Picture& p = pictures[k - 1];
        EXPECT_EQ(session.imageSizeTable[k - 1].width, p.width);
        EXPECT_EQ(session.imageSizeTable[k - 1].height, p.height);
        // Names are the session's base name followed by the 1-based image number, so the third
        // image is named baseName + "3".
        EXPECT_EQ(session.oldImageNames[k - 1], session.baseName + std::to_string(k));
        fs::path file = ExtractedImagePath(session.oldImageNames[k - 1]);
        Bytes content = ReadFile(file);
        ASSERT_EQ(content.size(), 4u + 3u * p.width * p.height);
        // The image table starts at byte 32 of the resource, with 16 bytes per entry. The file's
        // first four bytes must equal the first four bytes of its entry, which for image 3 begin
        // at 32 + 32 = 64.
        EXPECT_EQ(Slice(content, 0, 4), Slice(resource, 32 + 16 * (k - 1), 4));
        // Packing the unpacked colours gives the stored pixels back.
        UiImageEntry entry = EntryAt(resource, k);
        // The flag only decides whether an open failure is shown through the prompter; the
        // missing-file checks in the next test show both behaviours.
        auto image = ReadExtractedImage(file, p.width, p.height, true, prompter);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->rgb, Slice(content, 4, content.size() - 4));
        // Pixel i takes 3 bytes in the file and 2 packed bytes in the resource, starting at the
        // entry's dataOffset + 2 * i.
        for (uint32_t i = 0; i < uint32_t{p.width} * p.height; ++i) {
            uint8_t packed[2];
            // Packing the unpacked triple must give back exactly the two stored bytes, so
            // unpacking loses nothing that packing needs.
            PackRgb565(image->rgb[3 * i], image->rgb[3 * i + 1], image->rgb[3 * i + 2], packed);
            ASSERT_EQ(packed[0], resource[entry.dataOffset + 2 * i]);
            ASSERT_EQ(packed[1], resource[entry.dataOffset + 2 * i + 1]);
        }
    }
    // No message may appear anywhere in the unpacking, including the reads back.
    EXPECT_TRUE(prompter.shown.empty());

    // The background deletion of a set leaves a newer set alone.
    std::vector<std::string> older = session.oldImageNames;
    std::string olderBase = session.baseName;
    // Resource 1 is unpacked into the same session, so its set replaces the older set's names
    // there.
    ASSERT_TRUE(Unpack(session, 1, oldPath));
    // Deleting by the older base name and a count of 8 must remove only the older files; the loop
    // below checks that the newer set survives this.
    DeleteExtractedImages(olderBase, 8);
    for (const std::string& name : older) EXPECT_FALSE(fs::exists(ExtractedImagePath(name)));
    for (const std::string& name : session.oldImageNames)
        EXPECT_TRUE(fs::exists(ExtractedImagePath(name)));
}

// A resource whose pixel data runs past the end of the firmware is unpacked only as far as the
// file holds bytes, without any message.
TEST_F(UiReplaceTest, UnpackStopsEarlyWhenTheFirmwareEnds) {
    // The only image of resource 3 now starts ten bytes before the end of the file.
    Bytes bytes = oldBytes;
    // Bytes 12 to 15 of the first entry (resource offset 32 + 12) give where its pixels start,
    // relative to the resource. Storing the file size minus the resource offset minus 10 leaves
    // exactly ten bytes of pixels.
    Span last = UiSpan(bytes, 2);
    StoreLe32(bytes.data() + last.offset + 32 + 12,
              static_cast<uint32_t>(bytes.size() - last.offset - 10));
    test::WriteFile(dir / "short.bin", bytes);
    UiEditSession session;
    ASSERT_TRUE(Unpack(session, 2, dir / "short.bin"));
    fs::path file = ExtractedImagePath(session.oldImageNames[0]);
    // Ten bytes hold five 2-byte pixels of the 5 x 5 image. The file is therefore 4 + 5 * 3 = 19
    // bytes instead of 4 + 75.
    EXPECT_EQ(fs::file_size(file), 4u + 5 * 3);
    auto image = ReadExtractedImage(file, 5, 5, false, prompter);
    ASSERT_TRUE(image);
    // Reading back gives the 15 colour bytes present, not the 75 that the dimensions ask for.
    EXPECT_EQ(image->rgb.size(), 15u);
    EXPECT_TRUE(prompter.shown.empty());

    // A missing file fails silently when the flag is false. With the flag true it shows exactly
    // one open error.
    EXPECT_FALSE(ReadExtractedImage(dir / "absent", 5, 5, false, prompter));
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_FALSE(ReadExtractedImage(dir / "absent", 5, 5, true, prompter));
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Open BMP File Error!"});
}

// Each case damages a copy of the old firmware in one place. Extraction must then return -1, show
// exactly the given message and record no image names.
TEST_F(UiReplaceTest, UnpackRefusesWhatItCannotRead) {
    const Span first = UiSpan(oldBytes, 0);
    struct Case {
        const char* what;
        void (*change)(Bytes&, Span);
        uint32_t r;
        std::string message;
    } cases[] = {
        {"signature", [](Bytes& b, Span s) { b[s.offset + s.size - 22 + 6] ^= 1; }, 0,
         msg::kNotUiResource},
        {"UI count 11", [](Bytes& b, Span) { StoreLe32(b.data() + kHdrUiGroup, 11); }, 0,
         msg::kBadUiCount},
        {"no resource 4", [](Bytes&, Span) {}, 3, msg::kNoSuchUiResource},
        {"resource past the file",
         [](Bytes& b, Span) {
             // This case stores the whole file size in this entry field; the case name and its
             // message mean the resource ends up outside the file.
             StoreLe32(b.data() + SectionEntryOffset(SectionGroupId::Ui, 1) + 4,
                       static_cast<uint32_t>(b.size()));
         },
         0, msg::kResourceOutsideFile},
        {"resource inside the header",
         [](Bytes& b, Span) {
             // An offset of 100 lies inside the header, and the refusal is the same message as for
             // a resource past the end.
             StoreLe32(b.data() + SectionEntryOffset(SectionGroupId::Ui, 0), 100);
         },
         0, msg::kResourceOutsideFile},
        {"1000 images", [](Bytes& b, Span s) { StoreLe32(b.data() + s.offset + 16, 1000); }, 0,
         msg::kTooManyImages},
        {"table past the resource",
         [](Bytes& b, Span s) { StoreLe32(b.data() + s.offset + 16, 999); }, 0,
         msg::kImageTableOutside},
    };
    // Every case starts from a fresh copy, prompter and session, so messages and names cannot
    // carry over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = oldBytes;
        c.change(bytes, first);
        test::WriteFile(dir / "bad.bin", bytes);
        ScriptedPrompter local;
        UiEditSession session;
        // The open result is not checked here; the refusal is expected from ExtractUiImages, which
        // reports it as -1.
        OpenOldFirmware(session, dir / "bad.bin", local);
        EXPECT_EQ(ExtractUiImages(session, c.r, local), -1);
        EXPECT_EQ(local.Texts(), std::vector<std::string>{c.message});
        EXPECT_TRUE(session.oldImageNames.empty());
    }
    ScriptedPrompter local;
    Bytes bytes = oldBytes;
    // Flipping a byte the check ignores together with a signature byte must still give one
    // refusal, not two.
    bytes[first.offset + first.size - 1] ^= 1;   // trailer bytes 0 to 5 are not looked at,
    bytes[first.offset + first.size - 22] ^= 1;  // byte 21 is part of the signature
    test::WriteFile(dir / "bad.bin", bytes);
    UiEditSession session;
    OpenOldFirmware(session, dir / "bad.bin", local);
    EXPECT_EQ(ExtractUiImages(session, 0, local), -1);
    // Only one message may appear, and it is shown with the caption "Error" and an Information
    // icon.
    ASSERT_EQ(local.shown.size(), 1u);
    EXPECT_EQ(local.shown[0].caption, "Error");
    EXPECT_EQ(local.shown[0].icon, MessageIcon::Information);
}

// Replacing images 3 to 5 of resource 0 changes the resource's size. Later images and resources
// shift by that difference and are otherwise copied unchanged.
TEST_F(UiReplaceTest, ReplacingImages3To5MovesTheImagesBehindAndTheLaterResources) {
    UiEditSession session;
    ASSERT_TRUE(Unpack(session, 0, oldPath));
    std::vector<std::string> unpacked = session.oldImageNames;
    // The fixture's request, per this test's name and the loop below, replaces images 3 to 5 with
    // the three BMPs listed in made.
    ReplaceRequest rq = Request();
    ASSERT_TRUE(CheckReplaceRequest(rq, session, false, prompter));
    std::vector<int> progress;
    ASSERT_TRUE(
        WriteReplacedFirmware(session, rq, prompter, [&](int v) { progress.push_back(v); }));
    // The write reports ten fixed steps, the last being 100.
    EXPECT_EQ(progress, (std::vector<int>{10, 30, 40, 48, 55, 75, 80, 85, 95, 100}));
    EXPECT_TRUE(prompter.shown.empty());
    // Writing the new firmware leaves the old file byte for byte unchanged.
    EXPECT_EQ(ReadFile(oldPath), oldBytes);

    const Bytes img = ReadFile(rq.newFirmwarePath);
    // New pixels 5x3, 10x7, 3x9 replace 12x12, 4x4, 20x2.
    const int64_t diff = (15 + 70 + 27) * 2 - (144 + 16 + 40) * 2;
    const Span old0 = UiSpan(oldBytes, 0), old1 = UiSpan(oldBytes, 1), old2 = UiSpan(oldBytes, 2);
    const Span new0 = UiSpan(img, 0), new1 = UiSpan(img, 1), new2 = UiSpan(img, 2);
    // Resource 0 keeps its offset, while resources 1 and 2 move by diff and keep their sizes.
    EXPECT_EQ(new0.offset, old0.offset);
    EXPECT_EQ(new0.size, old0.size + diff);
    EXPECT_EQ(new1.offset, old1.offset + diff);
    EXPECT_EQ(new2.offset, old2.offset + diff);
    EXPECT_EQ(new1.size, old1.size);
    EXPECT_EQ(new2.size, old2.size);
    // Resources 1 and 2 are compared as a single run of bytes starting at resource 1.
    EXPECT_EQ(Slice(img, new1.offset, new1.size + new2.size),
              Slice(oldBytes, old1.offset, old1.size + old2.size));

    // The header changes only in the UI entries and L; everything before the resource stays.
    const uint64_t dataEnd = new2.offset + new2.size;
    // The trailer position is the data end rounded up to a multiple of 16384. A data end of 20000,
    // for example, gives 32768, and an exact multiple stays as it is.
    const uint32_t trailer = LoadLe32(img.data() + kHdrTrailerPos);
    EXPECT_EQ(trailer, (dataEnd + 16383) / 16384 * 16384);
    // The file ends 16384 bytes after the trailer position.
    ASSERT_EQ(img.size(), trailer + 16384u);
    for (uint32_t i = 0; i < 512; ++i) {
        // Within the 512-byte header, only the 80 bytes after the UI group's first four bytes and
        // the 4-byte trailer field may differ. The UI count itself stays, because the number of
        // resources does not change.
        bool uiEntries = i >= kHdrUiGroup + 4 && i < kHdrUiGroup + 4 + 80;
        bool trailerField = i >= kHdrTrailerPos && i < kHdrTrailerPos + 4;
        if (!uiEntries && !trailerField) {
            ASSERT_EQ(img[i], oldBytes[i]) << "header byte " << i;
        }
    }
    // Everything between the header and resource 0 is copied unchanged.
    EXPECT_EQ(Slice(img, 512, old0.offset - 512), Slice(oldBytes, 512, old0.offset - 512));
    // The gap between the data end and the trailer is zero-filled.
    EXPECT_TRUE(std::all_of(img.begin() + static_cast<long>(dataEnd), img.begin() + trailer,
                            [](uint8_t b) { return b == 0; }));
    // The trailer starts with a copy of the final 512-byte header and is zero after it.
    EXPECT_EQ(Slice(img, trailer, 512), Slice(img, 0, 512));
    EXPECT_TRUE(
        std::all_of(img.begin() + trailer + 512, img.end(), [](uint8_t b) { return b == 0; }));

    // The resource: images 1 and 2 untouched, 3 to 5 new, 6 to 8 moved with their pixels.
    const Bytes res = Slice(img, new0.offset, new0.size);
    const Bytes& was = uis[0];
    // The resource's first 32 bytes and the entries of images 1 and 2 (32 + 2 * 16 = 64 bytes) are
    // untouched.
    EXPECT_EQ(Slice(res, 0, 32 + 2 * 16), Slice(was, 0, 32 + 2 * 16));
    // start is where image 3's pixels began. The bytes from the end of the eight-entry table (32 +
    // 128 = 160) up to start must be unchanged.
    const uint32_t start = EntryAt(was, 3).dataOffset;
    EXPECT_EQ(Slice(res, 32 + 16 * 8, start - 32 - 16 * 8),
              Slice(was, 32 + 16 * 8, start - 32 - 16 * 8));
    // The parameters come from the file names. "new3(3,-2)" gives param1 3 and param2 0xFFFE,
    // which is -2 as a 16-bit value. A name without parentheses gives 0 and 0.
    struct Expected {
        uint16_t width, height, param1, param2;
        const char* file;
    } made[] = {{5, 3, 3, 0xFFFE, "new3(3,-2).bmp"},
                {10, 7, 0, 7, "new4(0,7).bmp"},
                {3, 9, 0, 0, "new5.bmp"}};
    // The new pixels are packed back to back from start: 5 x 3 takes 30 bytes at start, 10 x 7
    // takes 140 at start + 30, and 3 x 9 takes 54 at start + 170.
    uint32_t v = start;
    for (uint32_t k = 3; k <= 5; ++k) {
        const Expected& e = made[k - 3];
        UiImageEntry entry = EntryAt(res, k);
        EXPECT_EQ(entry.width, e.width);
        EXPECT_EQ(entry.height, e.height);
        EXPECT_EQ(entry.param1, e.param1);
        EXPECT_EQ(entry.param2, e.param2);
        EXPECT_EQ(entry.dataSize, uint32_t{e.width} * e.height * 2);
        EXPECT_EQ(entry.dataOffset, v);
        // The converted pixels against Pillow's decoding of the same file.
        EXPECT_EQ(Slice(res, v, entry.dataSize),
                  ReadFile(test::IndependentBmps() / (std::string(e.file) + ".565")));
        v += entry.dataSize;
    }
    // Entries 6 to 8 must differ from the old ones only in dataOffset. After that field is
    // restored, both entries are stored as 16 bytes and all other fields are compared at once.
    for (uint32_t k = 6; k <= 8; ++k) {
        UiImageEntry entry = EntryAt(res, k), old = EntryAt(was, k);
        EXPECT_EQ(entry.dataOffset, old.dataOffset + diff);
        entry.dataOffset = old.dataOffset;
        uint8_t a[16], b[16];
        entry.Store(a);
        old.Store(b);
        EXPECT_TRUE(std::equal(a, a + 16, b)) << "entry " << k;
    }
    // The pixels of old image 6 onward follow the new ones at v unchanged, up to the resource's
    // end.
    const uint32_t behind = EntryAt(was, 6).dataOffset;
    EXPECT_EQ(Slice(res, v, res.size() - v), Slice(was, behind, was.size() - behind));

    // Nothing temporary is left: neither the unpacked images nor the replacement's files.
    for (const std::string& name : unpacked) EXPECT_FALSE(fs::exists(ExtractedImagePath(name)));
    // These temporary files of the replacement must be gone from the temporary folder once the
    // write finishes.
    for (const char* name : {"tmp_OLdOne.tmp", "tmp_NewOne.tmp", "tmp_ConvertFile.tmp"})
        EXPECT_FALSE(fs::exists(MakeTempPath(name))) << name;
}

// The command line shows no old images: it takes their sizes from the table instead of unpacking
// them, and its new firmware is the page's byte for byte, for every resource of the fixture.
TEST_F(UiReplaceTest, SizesFromTheTableGiveTheSameFirmwareAsUnpacking) {
    // The comparison is repeated for each of the fixture's three resources.
    for (uint32_t r = 0; r < 3; ++r) {
        UiEditSession unpacked;
        ASSERT_TRUE(Unpack(unpacked, r, oldPath));
        UiEditSession sized;
        OpenOldFirmware(sized, oldPath, prompter);
        // The entries of the private temporary folder are counted before and after, to show that
        // reading sizes creates no file there.
        const auto before = std::distance(fs::directory_iterator(PrivateTempFolder()), {});
        // Reading sizes returns 1 on success and leaves oldImageNames empty, unlike Unpack.
        ASSERT_EQ(ReadUiImageSizes(sized, r, prompter), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(PrivateTempFolder()), {}), before) << r;
        EXPECT_TRUE(sized.oldImageNames.empty());
        EXPECT_EQ(sized.imageCount, unpacked.imageCount);
        ASSERT_EQ(sized.imageSizeTable.size(), unpacked.imageSizeTable.size());
        for (size_t i = 0; i < sized.imageSizeTable.size(); ++i) {
            EXPECT_EQ(sized.imageSizeTable[i].width, unpacked.imageSizeTable[i].width);
            EXPECT_EQ(sized.imageSizeTable[i].height, unpacked.imageSizeTable[i].height);
        }

        ReplaceRequest rq = Request();
        rq.resource = r;
        // Only image 1 is replaced. resize(1) keeps the first image of the fixture's request.
        rq.start = rq.end = 1;
        rq.newImages.resize(1);
        ReplaceRequest fromSizes = rq;
        fromSizes.newFirmwarePath = dir / "sized.bin";
        // A null progress callback is accepted.
        ASSERT_TRUE(WriteReplacedFirmware(unpacked, rq, prompter, nullptr)) << r;
        ASSERT_TRUE(WriteReplacedFirmware(sized, fromSizes, prompter, nullptr)) << r;
        EXPECT_TRUE(prompter.shown.empty());
        // Both paths must produce identical firmware bytes for the same request.
        EXPECT_EQ(ReadFile(fromSizes.newFirmwarePath), ReadFile(rq.newFirmwarePath)) << r;
    }
}

// A BMP of width 0 or height 0 is an image without pixels: its entry says so and the images
// behind it move back by the pixels it replaced.
TEST_F(UiReplaceTest, AnImageWithoutPixelsReplacesOne) {
    // Each case has a zero width or a zero height, so the BMP carries no pixels.
    struct Case {
        uint32_t width, height;
    } cases[] = {{0, 7}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        test::WriteFile(dir / "empty.bmp", test::HandBmp(c.width, c.height, 0, 0, 0, Grey));
        UiEditSession session;
        ASSERT_TRUE(Unpack(session, 0, oldPath));
        ReplaceRequest rq = Request();
        rq.start = rq.end = 4;
        rq.newImages = {{"empty.bmp", dir / "empty.bmp"}};
        ScriptedPrompter local;
        ASSERT_TRUE(WriteReplacedFirmware(session, rq, local, nullptr))
            << testing::PrintToString(local.Texts());
        const Bytes img = ReadFile(rq.newFirmwarePath);
        const Bytes res = Slice(img, UiSpan(img, 0).offset, UiSpan(img, 0).size);
        UiImageEntry entry = EntryAt(res, 4);
        EXPECT_EQ(entry.width, c.width);
        EXPECT_EQ(entry.height, c.height);
        EXPECT_EQ(entry.dataSize, 0u);
        // The empty entry keeps old image 4's offset and has a data size of 0. Image 5 then moves
        // back by image 4's 4 x 4 pixels, which is 32 bytes, and the resource shrinks by the same
        // 32.
        EXPECT_EQ(entry.dataOffset, EntryAt(uis[0], 4).dataOffset);
        EXPECT_EQ(EntryAt(res, 5).dataOffset, EntryAt(uis[0], 5).dataOffset - 4 * 4 * 2);
        EXPECT_EQ(res.size(), uis[0].size() - 4 * 4 * 2);
    }
}

// A 3 x 2 BMP by hand whose headers then say something else: bit count, compression, where the
// pixels start.
Bytes PatchedBmp(uint16_t bitCount, uint32_t compression, uint32_t pixelOffset) {
    // Offsets follow the BMP layout: bit count at 28, compression at 30, and the pixel data offset
    // in the file header at 10.
    Bytes file = test::HandBmp(3, 2, 24, 12, 2, Grey);
    StoreLe16(file.data() + 28, bitCount);
    StoreLe32(file.data() + 30, compression);
    StoreLe32(file.data() + 10, pixelOffset);
    return file;
}

// A red 2 x 2 BMP of 32 bits per pixel (blue, green, red, alpha), as editors save it.
Bytes Red32BitBmp() {
    // The 54 bytes are the 14-byte file header plus the 40-byte information header. It sets width
    // and height 2, one plane, 32 bits, and a pixel size of 16 at offset 34.
    Bytes file(54, 0);
    file[0] = 'B';
    file[1] = 'M';
    StoreLe32(file.data() + 10, 54);
    StoreLe32(file.data() + 14, 40);
    StoreLe32(file.data() + 18, 2);
    StoreLe32(file.data() + 22, 2);
    StoreLe16(file.data() + 26, 1);
    StoreLe16(file.data() + 28, 32);
    StoreLe32(file.data() + 34, 16);
    // Each pixel is stored as blue 0, green 0, red 0xFF, alpha 0xFF.
    for (int i = 0; i < 4; ++i) file.insert(file.end(), {0x00, 0x00, 0xFF, 0xFF});
    // The file size is written last, once the 16 pixel bytes are in: 54 + 16 = 70.
    StoreLe32(file.data() + 2, static_cast<uint32_t>(file.size()));
    return file;
}

// Every bad input makes the write fail with exactly one message, without creating the output or
// any folder, and without changing the old firmware.
TEST_F(UiReplaceTest, BadInputsAreRefusedBeforeAnythingIsWritten) {
    const fs::path bmps = test::IndependentBmps();
    // Files the conversion would turn into other colours: anything but uncompressed 24-bit.
    test::WriteFile(dir / "red32.bmp", Red32BitBmp());
    test::WriteFile(dir / "bitfields.bmp", PatchedBmp(32, 3, 54));
    test::WriteFile(dir / "offset0.bmp", PatchedBmp(24, 0, 0));
    test::WriteFile(dir / "grey8.bmp", PatchedBmp(8, 0, 54));
    test::WriteFile(dir / "rgb16.bmp", PatchedBmp(16, 0, 54));
    test::WriteFile(dir / "rle8.bmp", PatchedBmp(8, 1, 54));
    test::WriteFile(dir / "small.bmp", test::HandBmp(3, 2, 17, 9, 2, Grey));
    // A negative height is passed through the unsigned parameter as its two's-complement value and
    // is refused with the screen size message.
    test::WriteFile(dir / "topdown.bmp",
                    test::HandBmp(3, static_cast<uint32_t>(-2), 24, 12, 2, Grey));
    Bytes cut = ReadFile(bmps / "new4(0,7).bmp");
    // Dropping the last 40 bytes leaves the header promising pixels past the end of the file.
    cut.resize(cut.size() - 40);
    test::WriteFile(dir / "cut.bmp", cut);
    test::WriteTextFile(dir / "text.bmp",
                        "not a bitmap at all, but long enough for two headers...");
    // The hard link gives the old firmware a second name, so a name comparison alone cannot notice
    // that it is the same file.
    fs::create_hard_link(oldPath, dir / "same.bin");

    struct Case {
        const char* what;
        void (*change)(ReplaceRequest&, const fs::path& dir);
        std::string message;
    } cases[] = {
        {"end past the count",
         [](ReplaceRequest& r, const fs::path&) {
             // An end of 9 lies past the eight images of resource 0.
             r.start = 7;
             r.end = 9;
         },
         msg::kRangeOutside},
        {"start after end",
         [](ReplaceRequest& r, const fs::path&) {
             r.start = 5;
             r.end = 3;
         },
         msg::kRangeOutside},
        {"image size below 3WH",
         [](ReplaceRequest& r, const fs::path& d) {
             r.newImages[1] = {"small.bmp", d / "small.bmp"};
         },
         (dir / "small.bmp").string() + msg::kBmpImageSizeSuffix},
        {"pixels past the end",
         [](ReplaceRequest& r, const fs::path& d) {
             r.newImages[1] = {"cut.bmp", d / "cut.bmp"};
         },
         (dir / "cut.bmp").string() + msg::kBmpPastEndSuffix},
        {"one pixel wider than the screen",
         [](ReplaceRequest& r, const fs::path&) { r.screenWidth = 9; },
         (bmps / "new4(0,7).bmp").string() + msg::kScreenSizeSuffix},
        {"negative height",
         [](ReplaceRequest& r, const fs::path& d) {
             r.newImages[0] = {"topdown.bmp", d / "topdown.bmp"};
         },
         (dir / "topdown.bmp").string() + msg::kScreenSizeSuffix},
        {"name not above .bmp",
         [](ReplaceRequest& r, const fs::path&) { r.newImages[2].name = ".bmp"; },
         ".bmp\r\n is not BMP file!,please check the image"},
        {"name starting with a digit",
         [](ReplaceRequest& r, const fs::path&) { r.newImages[2].name = "5x.bmp"; },
         "5x.bmp is a invalid file name for this tool."},
        {"missing file",
         [](ReplaceRequest& r, const fs::path& d) {
             r.newImages[2] = {"gone.bmp", d / "gone.bmp"};
         },
         "Open New Image File Error!"},
        {"not a BMP",
         [](ReplaceRequest& r, const fs::path& d) {
             r.newImages[2] = {"text.bmp", d / "text.bmp"};
         },
         "Not BMP file format on windows!"},
        {"32 bits per pixel",
         [](ReplaceRequest& r, const fs::path& d) {
             r.newImages[0] = {"red32.bmp", d / "red32.bmp"};
         },
         (dir / "red32.bmp").string() +
             "\r\n is not a 24-bit uncompressed BMP (bit count 32, compression 0)!"},
        {"bit fields",
         [](ReplaceRequest& r, const fs::path& d) {
             r.newImages[0] = {"bitfields.bmp", d / "bitfields.bmp"};
         },
         (dir / "bitfields.bmp").string() +
             "\r\n is not a 24-bit uncompressed BMP (bit count 32, compression 3)!"},
        {"pixel data at 0",
         [](ReplaceRequest& r, const fs::path& d) {
             r.newImages[0] = {"offset0.bmp", d / "offset0.bmp"};
         },
         (dir / "offset0.bmp").string() + "\r\n is not a 24-bit uncompressed BMP (information "
                                          "header of 40 bytes, pixel data at 0)!"},
        {"8 bits per pixel",
         [](ReplaceRequest& r, const fs::path& d) {
             r.newImages[0] = {"grey8.bmp", d / "grey8.bmp"};
         },
         (dir / "grey8.bmp").string() +
             "\r\n is not a 24-bit uncompressed BMP (bit count 8, compression 0)!"},
        {"16 bits per pixel",
         [](ReplaceRequest& r, const fs::path& d) {
             r.newImages[0] = {"rgb16.bmp", d / "rgb16.bmp"};
         },
         (dir / "rgb16.bmp").string() +
             "\r\n is not a 24-bit uncompressed BMP (bit count 16, compression 0)!"},
        {"run-length encoded",
         [](ReplaceRequest& r, const fs::path& d) {
             r.newImages[0] = {"rle8.bmp", d / "rle8.bmp"};
         },
         (dir / "rle8.bmp").string() +
             "\r\n is not a 24-bit uncompressed BMP (bit count 8, compression 1)!"},
        {"new firmware is the old one under another name",
         [](ReplaceRequest& r, const fs::path& d) { r.newFirmwarePath = d / "same.bin"; },
         "The new Firmware name equals the old Firmware name,please different!"},
        {"new firmware in a missing folder",
         [](ReplaceRequest& r, const fs::path& d) { r.newFirmwarePath = d / "no" / "new.bin"; },
         "Can not open the new firmware,Error!"},
    };
    // Each case unpacks afresh, so a failed write in one case cannot affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UiEditSession session;
        ASSERT_TRUE(Unpack(session, 0, oldPath));
        ReplaceRequest rq = Request();
        // The lambdas capture nothing, so the folder is passed to them as an argument.
        c.change(rq, dir.path());
        ScriptedPrompter local;
        EXPECT_FALSE(WriteReplacedFirmware(session, rq, local, nullptr));
        EXPECT_EQ(local.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(ReadFile(oldPath), oldBytes);
        EXPECT_FALSE(fs::exists(dir / "new.bin"));
        // A refused write must not create the missing folder of the output path either.
        EXPECT_FALSE(fs::exists(dir / "no"));
    }
}

// Each case breaks the request in one way and expects only the message of the first failing check.
// The cases with two faults show which check comes first.
TEST_F(UiReplaceTest, ChecksBeforeAReplacementRunInThePagesOrder) {
    UiEditSession session;
    ASSERT_TRUE(Unpack(session, 0, oldPath));
    struct Case {
        const char* what;
        // In list mode a start and end of 0 stand for the whole range 1 to 8, per the case name,
        // so three images no longer match it.
        bool listMode;
        void (*change)(ReplaceRequest&, const fs::path& old);
        std::string message;  // empty: accepted
    } cases[] = {
        {"accepted", false, [](ReplaceRequest&, const fs::path&) {}, ""},
        {"no screen height, no images", false,
         [](ReplaceRequest& r, const fs::path&) {
             // Both screen height and images are missing here, yet only the screen size message
             // appears, so that check runs first.
             r.screenHeight = 0;
             r.newImages.clear();
         },
         msg::kSetScreenSize},
        {"no start", false, [](ReplaceRequest& r, const fs::path&) { r.start = 0; },
         msg::kSelectStartEnd},
        {"list mode fills the range: 1 to 8, three images", true,
         [](ReplaceRequest& r, const fs::path&) { r.start = r.end = 0; }, msg::kImageCountMismatch},
        {"end past the count", false, [](ReplaceRequest& r, const fs::path&) { r.end = 9; },
         msg::kRangeOutside},
        {"no images", false, [](ReplaceRequest& r, const fs::path&) { r.newImages.clear(); },
         msg::kNoNewImages},
        {"two images for three", false,
         [](ReplaceRequest& r, const fs::path&) { r.newImages.pop_back(); },
         msg::kImageCountMismatch},
        {"same name", false,
         [](ReplaceRequest& r, const fs::path& old) { r.newFirmwarePath = old; },
         msg::kReplaceSameFile},
        {"no new name", false,
         [](ReplaceRequest& r, const fs::path&) { r.newFirmwarePath.clear(); },
         msg::kNoNewFirmwareName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReplaceRequest rq = Request();
        c.change(rq, oldPath);
        ScriptedPrompter local;
        // The check returns true exactly when the case expects no message.
        EXPECT_EQ(CheckReplaceRequest(rq, session, c.listMode, local), c.message.empty());
        EXPECT_EQ(local.Texts(), c.message.empty() ? std::vector<std::string>{}
                                                   : std::vector<std::string>{c.message});
    }
}

// Removing image 4's unpacked file makes the cleanup after the write fail. The write reports that
// failure, but the firmware it has already written stays readable.
TEST_F(UiReplaceTest, AnUndeletableUnpackedImageFailsAfterTheNewFirmwareIsWritten) {
    UiEditSession session;
    ASSERT_TRUE(Unpack(session, 0, oldPath));
    fs::remove(ExtractedImagePath(session.oldImageNames[3]));
    ReplaceRequest rq = Request();
    EXPECT_FALSE(WriteReplacedFirmware(session, rq, prompter, nullptr));
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Delete Files Failed! "});
    FirmwareHeaderBytes header{};
    // The section table of the new file must read back; its reason is printed if it does not.
    const Checked<SectionTable> table = ReadSectionTable(rq.newFirmwarePath, header);
    EXPECT_TRUE(table) << table.reason();
}

// An output that is one of the inputs would be overwritten by the new firmware: the BMPs and the
// list are refused as the old firmware is, by their text and as the same file.
TEST_F(UiReplaceTest, TheNewFirmwareMayNotReplaceAnInput) {
    // The output may not be one of the inputs, whether it is reached by the same path or through a
    // hard link. Both the check and the write refuse it, and every input stays as it was.
    const fs::path bmps = test::IndependentBmps();
    for (const char* name : {"new3(3,-2).bmp", "new4(0,7).bmp", "new5.bmp"})
        fs::copy_file(bmps / name, dir / name);
    test::WriteTextFile(dir / "list.CFG", "new3(3,-2).bmp\nnew4(0,7).bmp\nnew5.bmp\n");
    // alias.bmp is a second name for new4(0,7).bmp, so only a same-file comparison can match it.
    fs::create_hard_link(dir / "new4(0,7).bmp", dir / "alias.bmp");
    const std::map<std::string, Bytes> inputs = {
        {"new3(3,-2).bmp", ReadFile(dir / "new3(3,-2).bmp")},
        {"new4(0,7).bmp", ReadFile(dir / "new4(0,7).bmp")},
        {"new5.bmp", ReadFile(dir / "new5.bmp")},
        {"list.CFG", ReadFile(dir / "list.CFG")}};
    struct Case {
        const char* what;
        fs::path out;
        fs::path named;  // the input the message names
    } cases[] = {
        {"a BMP by its name", dir / "new5.bmp", dir / "new5.bmp"},
        {"a BMP under another name", dir / "alias.bmp", dir / "new4(0,7).bmp"},
        {"the list", dir / "list.CFG", dir / "list.CFG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UiEditSession session;
        ASSERT_TRUE(Unpack(session, 0, oldPath));
        ReplaceRequest rq = Request();
        // The images are pointed at the copies in the scratch folder, so that the output can
        // collide with them.
        for (auto& image : rq.newImages) image.path = dir / image.name;
        rq.listFile = dir / "list.CFG";
        rq.newFirmwarePath = c.out;
        const std::string message =
            std::string(msg::kOutputIsInputPrefix) + c.named.string() + msg::kOutputIsInputSuffix;
        ScriptedPrompter checks, write;
        // The check and the write refuse with the same single message.
        EXPECT_FALSE(CheckReplaceRequest(rq, session, true, checks));
        EXPECT_EQ(checks.Texts(), std::vector<std::string>{message});
        EXPECT_FALSE(WriteReplacedFirmware(session, rq, write, nullptr));
        EXPECT_EQ(write.Texts(), std::vector<std::string>{message});
        for (const auto& [name, bytes] : inputs) EXPECT_EQ(ReadFile(dir / name), bytes) << name;
    }
}

// A BMP is read as far as its header describes: a 5 x 4 header in front of 256 MiB (a sparse file)
// costs no more memory than any other 5 x 4 image.
TEST_F(UiReplaceTest, AHugeBmpIsReadOnlyAsFarAsItsHeaderSays) {
    // A 5 x 4 header is padded to 256 MiB, and the write must still succeed with a 5 x 4 entry for
    // image 4.
    const fs::path big = dir / "big.bmp";
    test::WriteFile(big, test::HandBmp(5, 4, 64, 16, 4, Grey));
    fs::resize_file(big, uint64_t{256} << 20);
    UiEditSession session;
    ASSERT_TRUE(Unpack(session, 0, oldPath));
    ReplaceRequest rq = Request();
    rq.start = rq.end = 4;
    rq.newImages = {{"big.bmp", big}};
    struct rusage before {
    }, after{};
    ::getrusage(RUSAGE_SELF, &before);
    ASSERT_TRUE(WriteReplacedFirmware(session, rq, prompter, nullptr))
        << testing::PrintToString(prompter.Texts());
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is counted in kilobytes here, so the peak may grow by less than 64 MiB, a quarter
    // of the file's size.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB more at the peak";
    const Bytes img = ReadFile(rq.newFirmwarePath);
    const UiImageEntry entry = EntryAt(Slice(img, UiSpan(img, 0).offset, UiSpan(img, 0).size), 4);
    EXPECT_EQ(entry.width, 5);
    EXPECT_EQ(entry.height, 4);
}

}  // namespace
}  // namespace qirvo
