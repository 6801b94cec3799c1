// The UI image replacement page before it writes: opening an image and choosing its UI resource,
// drawing and animating the old images, choosing the run, the new images and their list file,
// and the new firmware's name.
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

#include "common/bytes.h"
#include "common/temp_folder.h"
#include "config/messages.h"
#include "editors/image_replace_core.h"
#include "firmware/firmware_image.h"
#include "support/gui/image_replace_fixture.h"

namespace qirvo::test {

namespace fs = std::filesystem;

namespace {

// The pixels of picture `k` of UI resource r of `image` as the unpacking rule gives them
// (red, green, blue with their low bits zero), worked out here from the stored bytes.
QImage ExpectedPicture(const fs::path& image, uint32_t r, uint32_t k) {
    // The UI group's entry r holds, as its first little-endian 32-bit word, the resource's offset
    // in the image. The resource's picture table starts 32 bytes in, with 16 bytes per picture:
    // width at 0, height at 2, and at 12 the pixel data's offset from the resource start.
    std::vector<uint8_t> bytes = ReadFile(image);
    const uint8_t* entry = bytes.data() + SectionEntryOffset(SectionGroupId::Ui, r);
    const uint8_t* resource = bytes.data() + LoadLe32(entry);
    const uint8_t* e = resource + 32 + 16 * k;
    const int width = LoadLe16(e);
    const int height = LoadLe16(e + 2);
    const uint8_t* p = resource + LoadLe32(e + 12);
    QImage out(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // Each pixel takes two bytes, high byte first, in 5-6-5 order. For bytes 0xFF 0xFF: red is
        // 0xFF & 0xF8 = 0xF8, green is (0x1FE0 | 0x1F) & 0xFC = 0xFC, and blue is 0x7F8 & 0xFF =
        // 0xF8.
        for (int x = 0; x < width; ++x, p += 2) {
            out.setPixel(x, y,
                         qRgb(p[0] & 0xF8, ((p[0] << 5) | (p[1] >> 3)) & 0xFC, (p[1] << 3) & 0xFF));
        }
    }
    return out;
}

// Checks the sizes first, then converts both images to RGB32, so only the pixels decide the result
// and the storage format of the drawn image does not.
bool SamePixels(const QImage& a, const QImage& b) {
    return a.size() == b.size() &&
           a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

// Builds the text the old-image list shows for each picture, numbered from 1. A 3 by 2 first
// picture gives "1: 3×2".
QStringList SizesOf(const std::vector<Picture>& pictures) {
    QStringList out;
    for (size_t i = 0; i < pictures.size(); ++i) {
        out << QStringLiteral("%1: %2×%3")
                   .arg(i + 1)
                   .arg(pictures[i].width)
                   .arg(pictures[i].height);
    }
    return out;
}

// Every name is one 11-letter base name followed by 1, 2, ... in order; returns the base name.
std::string CommonBaseName(const std::vector<std::string>& names) {
    // The first name must be exactly 12 characters: the 11-letter base plus the digit 1. Any
    // mismatch returns an empty string, so the callers' length and emptiness checks fail.
    if (names.empty() || names[0].size() != 12) return std::string();
    std::string base = names[0].substr(0, 11);
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] != base + std::to_string(i + 1)) return std::string();
    }
    return base;
}

// rfind with position 0 can only match at the start, so this is a prefix test over the fixture's
// temporary file names.
bool AnyFileStartsWith(const std::string& prefix) {
    for (const std::string& name : ReplacePageFixture::TemporaryFiles()) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

}  // namespace

class ImageReplacePageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The selector gets one entry per UI resource, labelled from 1. Opening the image unpacks
    // resource 1, and changing the selector unpacks the chosen resource under a new base name.
    void threeResourcesFillTheSelectorAndChoosingTwoUnpacksTheSecond() {
        ReplacePageFixture f;
        const fs::path image = f.OldImage();
        f.Open(image);
        QCOMPARE(f.prompter.pickTitles.back(), std::string("Open old firmware"));
        QCOMPARE(f.prompter.pickFilters.back(), std::string("Firmware images (*.bin)|*.bin||"));
        QComboBox* selector = f.Control<QComboBox>(kUiSelector);
        QCOMPARE(selector->count(), 3);
        QCOMPARE(selector->itemText(0) + selector->itemText(1) + selector->itemText(2), Q("123"));
        QCOMPARE(selector->currentIndex(), 0);
        QCOMPARE(f.Text(kOldPathEdit), Q(image.string()));
        QCOMPARE(f.Items(kOldList), SizesOf(FirstResourcePictures()));
        const std::string first = CommonBaseName(f.OldNames());
        // A base name of length 11 shows the unpacked files follow the base-plus-number pattern.
        // An empty result here would mean they do not.
        QCOMPARE(first.size(), size_t{11});
        // The first resource's eighth picture has been written to disk, not only listed.
        QVERIFY(fs::exists(ExtractedImagePath(first + "8")));
        QCOMPARE(f.prompter.shown.back().text,
                 std::string("Read Images From Firmware Successfully! "));
        QCOMPARE(f.prompter.shown.back().icon, MessageIcon::Information);
        // Image 1 drawn, its properties as the unpacking shows them.
        QVERIFY(f.Control<QWidget>(kDrawArea)->isVisibleTo(f.page.get()));
        QVERIFY(SamePixels(f.page->DrawnImage(), ExpectedPicture(image, 0, 0)));
        // The labels show width 3 and height 2 for picture 1, the colour text "TrueColor" before
        // any picture is picked from the list.
        QCOMPARE(f.Text(kWidthLabel) + " " + f.Text(kHeightLabel) + " " + f.Text(kBitCountLabel) +
                     " " + f.Text(kColourLabel),
                 Q("3 2 24 TrueColor"));
        QVERIFY(f.Control<QPushButton>(kPlayButton)->isEnabled());

        // Setting the index programmatically must trigger the same unpacking as a user choice, so
        // the list, the names and the drawing all change with it.
        selector->setCurrentIndex(1);
        QCOMPARE(f.Items(kOldList), SizesOf(SecondResourcePictures()));
        const std::string second = CommonBaseName(f.OldNames());
        QVERIFY(!second.empty() && second != first);
        QVERIFY(SamePixels(f.page->DrawnImage(), ExpectedPicture(image, 1, 0)));
        // The first resource's files go in the background.
        f.page->WaitForDeletions();
        QVERIFY(!AnyFileStartsWith(first));
        QVERIFY(fs::exists(ExtractedImagePath(second + "3")));

        // A picked image shows the language file's colour text.
        f.Control<QListWidget>(kOldList)->setCurrentRow(2);
        QCOMPARE(f.page->CurrentImage(), 2);
        QVERIFY(SamePixels(f.page->DrawnImage(), ExpectedPicture(image, 1, 2)));
        // Picture 3 of resource 2 is 5 pixels wide, and its colour text now comes from the
        // language file rather than the value shown on open.
        QCOMPARE(f.Text(kWidthLabel) + " " + f.Text(kColourLabel), Q("5 True colour"));
    }

    void pickedImageShowsTheBuiltInColourTextWithoutALanguageFile() {
        // Without a language file, the chooser's title and filter and the colour text all fall
        // back to the page's built-in strings.
        ReplacePageFixture f(/*withLanguage=*/false);
        f.Open(f.OldImage());
        QCOMPARE(f.prompter.pickTitles.back(), std::string("Open Old FirmWare"));
        QCOMPARE(f.prompter.pickFilters.back(), std::string("BIN文件(*.bin)|*.bin||"));
        f.Control<QListWidget>(kOldList)->setCurrentRow(1);
        QCOMPARE(f.Text(kColourLabel), Q("真彩色"));
    }

    void largeImagesAreScaledIntoTheAreaSmallOnesKeepTheirSize() {
        ReplacePageFixture f;
        f.Open(f.OldImage());
        QLabel* view = f.page->findChild<QLabel*>(QStringLiteral("oldImageView"));
        QVERIFY(view != nullptr);
        // The 3 by 2 picture is shown unscaled.
        QCOMPARE(view->pixmap().size(), QSize(3, 2));
        f.Control<QComboBox>(kUiSelector)->setCurrentIndex(2);
        QCOMPARE(f.page->DrawnImage().size(), QSize(300, 100));
        // The 300 by 100 picture is scaled to the 220-pixel width with its aspect ratio kept: 100
        // × 220 / 300 = 73.3, giving 73.
        QCOMPARE(view->pixmap().size(), QSize(220, 73));
        QCOMPARE(f.Items(kOldList), QStringList({"1: 300×100"}));
    }

    void openingAnotherImageOrClosingLeavesNoUnpackedFile() {
        ReplacePageFixture f;
        f.Open(f.OldImage());
        const std::string first = CommonBaseName(f.OldNames());
        // Cancelled: the set goes, the list and the properties empty.
        f.Click(kOpenOldButton);
        QCOMPARE(f.Items(kOldList), QStringList());
        QCOMPARE(f.Text(kWidthLabel), QString());
        f.page->WaitForDeletions();
        QVERIFY(!AnyFileStartsWith(first));
        QVERIFY(!f.page->ImagesPending());
        // A resource without images leaves nothing pending, and the next image opens.
        ScratchDir other;
        // A UI resource built with an empty picture list, to check that opening it leaves no
        // deletion pending and does not block the next open.
        fs::path empty = BuildFirmware(other.path(), "empty.bin", {MakeUiResource({}, 0, 0, 4)},
                                       MakeSystemCode(2048, 3, 9));
        f.Open(empty);
        QCOMPARE(f.Items(kOldList), QStringList());
        f.Open(f.OldImage());
        QCOMPARE(f.Items(kOldList).size(), 8);
        const std::string second = CommonBaseName(f.OldNames());
        QVERIFY(fs::exists(ExtractedImagePath(second + "1")));
        // Destroying the page must remove the unpacked files at once, because the checks below run
        // without waiting for deletions.
        f.page.reset();  // the program closes
        QVERIFY(!AnyFileStartsWith(second));
        QVERIFY(!AnyFileStartsWith(first));
    }

    void aUiCountAboveTheTenSlotsIsLimitedToThem() {
        ReplacePageFixture f;
        std::vector<std::vector<uint8_t>> uis;
        for (uint32_t r = 0; r < 10; ++r) uis.push_back(MakeUiResource({{2, 2}}, 0, 0, r));
        fs::path image = BuildFirmware(f.dir.path(), "many.bin", uis, MakeSystemCode(2048, 3, 9));
        std::vector<uint8_t> bytes = ReadFile(image);
        // Overwriting the header's UI group count with the largest 32-bit value forces the limit
        // case. The page caps the selector at 10 entries and reports language message 85.
        StoreLe32(bytes.data() + kHdrUiGroup, 0xFFFFFFFFu);
        WriteFile(image, bytes);
        f.Open(image);
        const std::string limited = Messages(f.config.languageFile).Text(85);
        QVERIFY(!limited.empty());
        QCOMPARE(f.prompter.Texts().front(), limited);
        QCOMPARE(f.Control<QComboBox>(kUiSelector)->count(), 10);
        // Each generated resource holds one 2 by 2 picture, so resource 1 lists a single entry.
        QCOMPARE(f.Items(kOldList), QStringList({"1: 2×2"}));
    }

    void playAndStopFollowTheCurrentImage() {
        ReplacePageFixture f;
        // Play with nothing opened only shows the prompt and never starts the animation.
        f.page->Play();
        QCOMPARE(f.prompter.Texts().back(), std::string("Please Select OldFirmware First"));
        QVERIFY(!f.page->Animating());

        f.Open(f.OldImage());
        QListWidget* list = f.Control<QListWidget>(kOldList);
        QCOMPARE(list->currentRow(), 0);
        // Stop before the first tick: the entry before image 1 is none.
        f.Click(kPlayButton);
        QVERIFY(f.page->Animating());
        f.Click(kStopButton);
        QVERIFY(!f.page->Animating());
        QCOMPARE(list->currentRow(), -1);
        QVERIFY(list->selectedItems().isEmpty());
        // From image 3: Stop before a tick selects image 2.
        list->setCurrentRow(2);
        f.Click(kPlayButton);
        f.Click(kStopButton);
        QCOMPARE(list->currentRow(), 1);

        // While it runs, the page refuses what would change its images, and the selection stays.
        f.Click(kPlayButton);
        const size_t before = f.prompter.shown.size();
        // Each of the four refused actions adds exactly one message, so the count grows by 4.
        for (int id : {kOpenOldButton, kOpenNewButton, kSaveButton, kReplaceButton}) f.Click(id);
        QCOMPARE(f.prompter.shown.size(), before + 4);
        for (size_t i = before; i < f.prompter.shown.size(); ++i)
            QCOMPARE(f.prompter.shown[i].text, std::string("Please Stop Animation First!"));
        // The only chooser opened so far is the one from the first open, so none of the refused
        // buttons reached its file dialog.
        QVERIFY(f.prompter.pickTitles.size() == 1);  // no chooser opened
        // Ticks start at the image picked last (3), go on to 8, then wrap to image 1.
        for (int tick = 0; tick < 7; ++tick) {
            f.page->AnimationStep();
            QVERIFY(
                SamePixels(f.page->DrawnImage(), ExpectedPicture(f.OldImage(), 0, (2 + tick) % 8)));
        }
        // Ticks redraw the picture but leave the list selection where Play found it.
        QCOMPARE(list->currentRow(), 1);
        f.Click(kStopButton);
        // After the wrap, Stop selects row 0, the row before the current image, matching the rule
        // checked with the timer below.
        QCOMPARE(list->currentRow(), 0);

        // The timer runs the steps on its own.
        f.Click(kPlayButton);
        // Waits up to 5000 ms for the page's own timer to advance the current image without manual
        // AnimationStep calls.
        QTRY_VERIFY_WITH_TIMEOUT(f.page->CurrentImage() >= 2, 5000);
        f.Click(kStopButton);
        // Stop selects the row just before the current image, whatever step the timer reached.
        QCOMPARE(list->currentRow(), f.page->CurrentImage() - 1);
    }

    void startAndEndComeFromTheSelectionOrADoubleClick() {
        ReplacePageFixture f;
        f.Open(f.OldImage());
        // Picking row 4 with the start button fills the start field with 4.
        f.PickOld(4, kPickStartButton);
        QCOMPARE(f.Text(kStartEdit), Q("4"));
        // An end below the start is refused with the built-in message, and both fields are
        // cleared, not just the end.
        f.PickOld(2, kPickEndButton);
        QCOMPARE(f.prompter.Texts().back(), std::string("不可设定为结束图片比起始图片小。"));
        QCOMPARE(f.Text(kStartEdit) + f.Text(kEndEdit), QString());

        QListWidget* list = f.Control<QListWidget>(kOldList);
        auto doubleClick = [&](int row) {
            // A press, a release, then the second press that makes the double click.
            const QPoint at = list->visualItemRect(list->item(row)).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        };
        f.page->show();
        // Double clicks need a shown and exposed window, or the synthetic mouse events reach no
        // visible item.
        QVERIFY(QTest::qWaitForWindowExposed(f.page.get()));
        // The old list's accessible name is taken from the title of group box 1142.
        QCOMPARE(list->accessibleName(), f.Control<QGroupBox>(1142)->title());
        doubleClick(2);
        doubleClick(5);
        // Double-clicking rows 2 and then 5 fills start 3 and end 6, since the fields hold 1-based
        // image numbers.
        QCOMPARE(f.Text(kStartEdit) + "-" + f.Text(kEndEdit), Q("3-6"));
        doubleClick(1);
        // With both fields set, a double click on row 1, before the end, replaces the start and
        // keeps the end 6.
        QCOMPARE(f.Text(kStartEdit) + "-" + f.Text(kEndEdit), Q("2-6"));
    }

    // Only the file name's own dot counts. A dot in a folder name still gets .bin appended, and an
    // existing extension is kept.
    void savingAppendsBinOnlyToAPathWithoutADot_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no dot") << "/srv/out/fw"
                                << "/srv/out/fw.bin";
        QTest::newRow("dot in a folder name") << "/srv/out.d/fw"
                                              << "/srv/out.d/fw";
        QTest::newRow("own extension") << "/srv/out/fw.img"
                                       << "/srv/out/fw.img";
    }
    void savingAppendsBinOnlyToAPathWithoutADot() {
        QFETCH(QString, chosen);
        QFETCH(QString, expected);
        // No language file, so the save chooser's title and filter below are the built-in strings.
        ReplacePageFixture f(/*withLanguage=*/false);
        f.SetText(kStartEdit, "2");
        f.SetText(kEndEdit, "3");
        f.SaveAs(chosen.toStdString());
        QCOMPARE(f.Text(kNewPathEdit), expected);
        QCOMPARE(f.Text(kStartEdit) + f.Text(kEndEdit), QString());  // chosen again afterwards
        QCOMPARE(f.prompter.pickTitles.back(), std::string("Save New FirmWare"));
        QCOMPARE(f.prompter.pickFilters.back(), std::string("(*.bin)|*.bin||"));
    }

    void aListFileNamesTheNewImages() {
        ReplacePageFixture f;
        const fs::path folder = f.dir / "list";
        f.CopyBmp("new5.bmp", folder);
        WriteTextFile(folder / "images.CFG",
                      "new5.bmp  \r\n  new3(3,-2).bmp\r\n\r\nnew4(0,7).bmp\t\n-x.bmp\n");
        f.PickNew({folder / "images.CFG"});
        QCOMPARE(f.prompter.pickTitles.back(), std::string("Select new images"));
        QCOMPARE(f.Items(kNewList), QStringList({"new5.bmp", "new4(0,7).bmp"}));
        // The first entry is previewed at its natural size, from the list's folder.
        QLabel* preview = f.Control<QLabel>(kPreview);
        QVERIFY(preview->isVisibleTo(f.page.get()));
        // new5.bmp is 3 by 9, shown without scaling.
        QCOMPARE(preview->pixmap().size(), QSize(3, 9));
        QCOMPARE(f.Text(kPreviewName), Q("new5.bmp"));
        // An entry that cannot be loaded leaves the preview without a picture.
        f.Control<QListWidget>(kNewList)->setCurrentRow(1);
        // new4(0,7).bmp was never copied into the folder, so it is listed but cannot be loaded.
        QVERIFY(preview->pixmap().isNull());
        QCOMPARE(f.Text(kPreviewName), Q("new4(0,7).bmp"));

        // A list saved as UTF-16 is refused; nothing is listed.
        const std::u16string text = u"new5.bmp\r\n";
        // The bytes FF FE mark little-endian UTF-16, and each character is then written low byte
        // first.
        std::vector<uint8_t> utf16 = {0xFF, 0xFE};
        for (char16_t c : text) {
            utf16.push_back(static_cast<uint8_t>(c & 0xFF));
            utf16.push_back(static_cast<uint8_t>(c >> 8));
        }
        WriteFile(folder / "wide.cfg", utf16);
        f.PickNew({folder / "wide.cfg"});
        QCOMPARE(f.prompter.Texts().back(),
                 std::string("Config file can't save as UNICODE format! \r\nConvert error!"));
        QCOMPARE(f.Items(kNewList), QStringList());
        QVERIFY(!preview->isVisibleTo(f.page.get()));
    }

    void pickedImagesAreListedOnceAndReordered() {
        ReplacePageFixture f;
        const fs::path folder = f.dir / "bmps";
        std::vector<fs::path> files;
        // A.BMP differs from a.bmp only in case and is rejected as already listed, so one message
        // is shown and three entries remain.
        for (const char* name : {"a.bmp", "b.bmp", "A.BMP", "c.bmp"})
            files.push_back(f.CopyBmp("new5.bmp", folder, name));
        f.PickNew(files);
        QCOMPARE(f.prompter.Texts(), std::vector<std::string>{"The file has been in the leist!"});
        QCOMPARE(f.Items(kNewList), QStringList({"a.bmp", "b.bmp", "c.bmp"}));
        QCOMPARE(f.Text(kPreviewName), Q("a.bmp"));
        QListWidget* list = f.Control<QListWidget>(kNewList);

        // Up on the first row changes nothing, as Down on the last row does below.
        f.Click(kUpButton);  // the first stays first
        QCOMPARE(f.Items(kNewList), QStringList({"a.bmp", "b.bmp", "c.bmp"}));
        f.Click(kDownButton);
        QCOMPARE(f.Items(kNewList), QStringList({"b.bmp", "a.bmp", "c.bmp"}));
        // The selection follows the moved entry to its new row.
        QCOMPARE(list->currentRow(), 1);
        list->setCurrentRow(2);
        f.Click(kDownButton);  // the last stays last
        f.Click(kUpButton);
        QCOMPARE(f.Items(kNewList), QStringList({"b.bmp", "c.bmp", "a.bmp"}));
        QCOMPARE(list->currentRow(), 1);
        list->setCurrentRow(2);
        // Removing the last row selects the new last row, and the preview follows it.
        f.Click(kRemoveButton);  // past the end: the last entry is selected
        QCOMPARE(f.Items(kNewList), QStringList({"b.bmp", "c.bmp"}));
        QCOMPARE(list->currentRow(), 1);
        QCOMPARE(f.Text(kPreviewName), Q("c.bmp"));
        list->setCurrentRow(0);
        f.Click(kRemoveButton);  // the entry now at the same position
        QCOMPARE(list->currentRow(), 0);
        f.Click(kRemoveButton);
        QCOMPARE(f.Items(kNewList), QStringList());
        // Emptying the list hides the preview.
        QVERIFY(!f.Control<QLabel>(kPreview)->isVisibleTo(f.page.get()));
    }
};

}  // namespace qirvo::test

// Creates the application object and runs each private slot as a test, the data-driven one once
// per row.
QTEST_MAIN(qirvo::test::ImageReplacePageTest)
#include "image_replace_page_test.moc"
