// The UI image replacement page writing a new image: the checks before anything is written, the
// replacement on the page runner with the same result as `qirvotool-cli ui replace`, and the page
// after a success or a failure.
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include "editors/image_replace_core.h"
#include "support/gui/image_replace_fixture.h"

namespace qirvo::test {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kThreeBmps = {"new3(3,-2).bmp", "new4(0,7).bmp", "new5.bmp"};

// Copies each named BMP from the fixture into folder, in the order given, and returns the copies'
// paths in that same order, so the page receives them in the order the names were listed.
std::vector<fs::path> CopyBmps(const ReplacePageFixture& f, const std::vector<std::string>& names,
                               const fs::path& folder) {
    std::vector<fs::path> out;
    for (const std::string& name : names) out.push_back(f.CopyBmp(name, folder));
    return out;
}

// True once any box the prompter showed was an OK/Cancel question; the refusal cases use it to
// prove the page stopped before asking for confirmation.
bool Asked(const ScriptedPrompter& prompter) {
    for (const auto& s : prompter.shown) {
        if (s.kind == "okcancel") return true;
    }
    return false;
}

// Lists, selector, properties, numbers, paths, previews and progress as a new page has them
// (the colour label aside, which the language file fills at start-up).
void VerifyInitialState(const ReplacePageFixture& f) {
    QCOMPARE(f.Items(kOldList), QStringList());
    QCOMPARE(f.Items(kNewList), QStringList());
    QCOMPARE(f.Control<QComboBox>(kUiSelector)->count(), 0);
    // Every label and edit named here must be empty; the id is passed as the failure text, so a
    // failing check names the control that kept its value.
    for (int id : {kWidthLabel, kHeightLabel, kBitCountLabel, kColourLabel, kStartEdit, kEndEdit,
                   kScreenWidthEdit, kScreenHeightEdit, kOldPathEdit, kNewPathEdit}) {
        QVERIFY2(f.Text(id).isEmpty(), qPrintable(QString::number(id)));
    }
    // isVisibleTo the page rather than isVisible, so the check holds even though the page itself
    // is never shown on screen.
    for (int id : {kPreview, kPreviewName, kDrawArea})
        QVERIFY(!f.Control<QWidget>(id)->isVisibleTo(f.page.get()));
    QCOMPARE(f.Control<QProgressBar>(kProgress)->value(), 0);
    QVERIFY(!f.page->ImagesPending());
}

}  // namespace

class ImageReplaceWriteTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each case sets up one fault on an otherwise valid page and clicks Replace: the page must
    // show the case's message, ask nothing, start no worker, create no new file, leave the old
    // image byte for byte as it was and keep its lists.
    void refusesBeforeWritingAnything() {
        struct Case {
            const char* name;
            bool screen;
            const char* range;  // "buttons" (3 to 5 picked), "typed" (7 to 9), "" (none)
            size_t newImages;
            const char* out;  // "new.bin", "old" (the old image) or "link.bin" (a link to it)
            const char* message;
        };
        // With the buttons the range is 3 to 5, three images, so two or four new images mismatch;
        // typed 7 to 9 runs past the old image's 8 images; each case breaks exactly one of these
        // settings.
        const Case cases[] = {
            {"two new images for three", true, "buttons", 2, "new.bin", msg::kImageCountMismatch},
            {"four new images for three", true, "buttons", 4, "new.bin", msg::kImageCountMismatch},
            {"no start and end", true, "", 3, "new.bin", msg::kSelectStartEnd},
            {"past the image count", true, "typed", 3, "new.bin", msg::kRangeOutside},
            {"no screen size", false, "buttons", 3, "new.bin", msg::kSetScreenSize},
            {"over the old image", true, "buttons", 3, "old", msg::kReplaceSameFile},
            {"over the old image by another name", true, "buttons", 3, "link.bin",
             msg::kReplaceSameFile},
        };
        for (const Case& c : cases) {
            ReplacePageFixture f;
            f.Open(f.OldImage());
            const std::string kind = c.out;
            // Only "old" writes onto the old image's own path; the other kinds name a file in the
            // fixture folder.
            const fs::path out = kind == "old" ? f.OldImage() : f.dir / c.out;
            // A symlink gives the old image a second name, so the same-file check must compare
            // files, not path texts.
            if (kind == "link.bin") fs::create_symlink(f.OldImage(), out);
            f.SaveAs(out);
            if (std::string(c.range) == "buttons") {
                f.PickOld(3, kPickStartButton);
                f.PickOld(5, kPickEndButton);
            } else if (std::string(c.range) == "typed") {
                f.SetText(kStartEdit, "7");
                f.SetText(kEndEdit, "9");
            }
            if (c.screen) {
                f.SetText(kScreenWidthEdit, "10");
                f.SetText(kScreenHeightEdit, "9");
            }
            // Four names are available; resize keeps the first newImages of them, so 2 gives new3
            // and new4, and 4 adds pil_2x3.bmp to the three.
            std::vector<std::string> names = kThreeBmps;
            names.push_back("pil_2x3.bmp");
            names.resize(c.newImages);
            f.PickNew(CopyBmps(f, names, f.dir / "bmps"));
            // Snapshot taken after all setup, so any later change can only come from the click.
            const std::vector<uint8_t> old = ReadFile(f.OldImage());

            f.Click(kReplaceButton);
            // Only the last message is compared, so boxes shown earlier, such as on opening, do
            // not affect the check.
            QVERIFY2(f.prompter.Texts().back() == c.message, c.name);
            QVERIFY2(!Asked(f.prompter), c.name);
            QVERIFY2(!f.page->Busy(), c.name);
            // Only the new.bin case names a fresh path that must stay absent; for old and link.bin
            // the target is the old image, which the next check covers.
            QVERIFY2(kind != "new.bin" || !fs::exists(out), c.name);
            QVERIFY2(ReadFile(f.OldImage()) == old, c.name);
            // 8 is the number of images the old image lists after Open, so a refusal must not
            // clear the list.
            QVERIFY2(f.Items(kOldList).size() == 8, c.name);  // the page keeps its state
        }
    }

    // Two rows: a range picked with the buttons and matching BMPs, or a list file with the second
    // UI resource selected.
    void writesWhatTheCliWritesAndStartsAfresh_data() {
        QTest::addColumn<bool>("listFile");
        QTest::newRow("picked BMPs replace images 3 to 5 of resource 1") << false;
        QTest::newRow("a list file replaces every image of resource 2") << true;
    }
    // The page's output is compared byte for byte with the CLI's on the same inputs; the CLI
    // arguments are built next to the page actions so that both describe the same replacement.
    void writesWhatTheCliWritesAndStartsAfresh() {
        QFETCH(bool, listFile);
        ReplacePageFixture f;
        const fs::path old = f.OldImage();
        const fs::path folder = f.dir / "new images";
        std::vector<fs::path> bmps = CopyBmps(f, kThreeBmps, folder);
        const fs::path list = folder / "images.cfg";
        // The list file sits beside the copied BMPs and names them in an order that differs from
        // kThreeBmps.
        WriteTextFile(list, "new5.bmp\nnew3(3,-2).bmp\nnew4(0,7).bmp\n");
        // --yes answers the CLI's confirmation; the resource, range or list options are appended
        // in each branch below.
        std::vector<std::string> cli = {
            "--yes",    "ui",   "replace", old.string(),
            "--screen", "10x9", "--out",   (f.dir / "cli.bin").string()};

        f.Open(old);
        // Given without an extension; the written file is later read back as page.bin.
        f.SaveAs(f.dir / "page");
        f.SetText(kScreenWidthEdit, "10");
        f.SetText(kScreenHeightEdit, "9");
        if (listFile) {
            // Index 1 selects the second UI resource, matching --resource 2 in the CLI arguments.
            f.Control<QComboBox>(kUiSelector)->setCurrentIndex(1);
            f.PickNew({list});
            // Cancelled at the question: the range the list takes is shown, nothing written.
            f.prompter.answers.push_back(false);
            f.Click(kReplaceButton);
            QCOMPARE(f.prompter.shown.back().text, std::string("Are You Sure Update?"));
            // Three names in the list give the range 1 to 3, filled in even though the question
            // was cancelled.
            QCOMPARE(f.Text(kStartEdit) + "-" + f.Text(kEndEdit), Q("1-3"));
            QVERIFY(!fs::exists(f.dir / "page.bin"));
            cli.insert(cli.end(), {"--resource", "2", "--list", list.string()});
        } else {
            f.PickOld(3, kPickStartButton);
            f.PickOld(5, kPickEndButton);
            f.PickNew(bmps);
            cli.insert(cli.end(), {"--resource", "1", "--start", "3", "--end", "5"});
            for (const fs::path& bmp : bmps) cli.push_back(bmp.string());
        }

        // Both spies exist before the click, so no emission from the worker can be missed.
        QSignalSpy finished(f.page.get(), &ImageReplacePage::ReplaceFinished);
        QSignalSpy progress(f.Control<QProgressBar>(kProgress), &QProgressBar::valueChanged);
        f.Click(kReplaceButton);
        // The page is disabled while the worker writes; the progress bar stays alive.
        QVERIFY(f.page->Busy());
        QVERIFY(!f.Control<QPushButton>(kReplaceButton)->isEnabled());
        QVERIFY(!f.Control<QListWidget>(kOldList)->isEnabled());
        QVERIFY(f.Control<QProgressBar>(kProgress)->isEnabled());
        // wait runs the event loop for up to 60 seconds until ReplaceFinished arrives.
        QVERIFY(finished.wait(60000));
        // The first argument of the first emission is the success flag.
        QCOMPARE(finished.front().front().toBool(), true);
        QCOMPARE(f.prompter.shown.back().text, std::string("Image Update Successfully!"));
        QCOMPARE(f.prompter.shown.back().icon, MessageIcon::Information);
        // Any emitted 100 counts, because after success the page sets the bar back to 0, as
        // VerifyInitialState checks.
        bool reached100 = false;
        for (const QList<QVariant>& value : progress)
            reached100 = reached100 || value[0].toInt() == 100;
        QVERIFY(reached100);

        VerifyInitialState(f);
        QVERIFY(f.Control<QPushButton>(kReplaceButton)->isEnabled());
        // Deletions are waited for first so the temporary-file check does not race them.
        f.page->WaitForDeletions();
        QCOMPARE(ReplacePageFixture::TemporaryFiles(), std::set<std::string>());

        CliRun run = RunCliProgram(cli);
        QVERIFY2(run.status == 0, run.err.c_str());
        const std::vector<uint8_t> written = ReadFile(f.dir / "page.bin");
        // Checked non-empty so two empty files cannot pass as equal.
        QVERIFY(!written.empty());
        QVERIFY(written == ReadFile(f.dir / "cli.bin"));
    }

    void aFailureResetsThePageAndLeavesNoUnpackedFile() {
        ReplacePageFixture f;
        f.Open(f.OldImage());
        const std::string firstName = f.OldNames().front();
        f.SaveAs(f.dir / "new.bin");
        // The range is typed here instead of picked, 3 to 5 for three new images.
        f.SetText(kStartEdit, "3");
        f.SetText(kEndEdit, "5");
        f.SetText(kScreenWidthEdit, "4");  // new4 is 10 x 7
        f.SetText(kScreenHeightEdit, "9");
        f.PickNew(CopyBmps(f, kThreeBmps, f.dir / "bmps"));
        QSignalSpy finished(f.page.get(), &ImageReplacePage::ReplaceFinished);
        // No answer is queued, so the write goes ahead and fails only once the worker checks the
        // images against the screen size.
        f.Click(kReplaceButton);
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.front().front().toBool(), false);
        const std::vector<std::string> texts = f.prompter.Texts();
        QCOMPARE(texts.back(), std::string("Update Failed!"));
        // The message before the final one carries the worker's reason for the failure.
        QVERIFY(texts[texts.size() - 2].find("not matched the screen size") != std::string::npos);
        // A failed write leaves no partial output file.
        QVERIFY(!fs::exists(f.dir / "new.bin"));
        VerifyInitialState(f);
        f.page->WaitForDeletions();
        // The unpacked copy of the old image's first entry has to be gone once deletions finish.
        QVERIFY(!fs::exists(ExtractedImagePath(firstName)));

        // The next image opens at once.
        const size_t before = f.prompter.shown.size();
        // Reopening the same image straight after a failure must load its 8 images again.
        f.Open(f.OldImage());
        QCOMPARE(f.Items(kOldList).size(), 8);
        QCOMPARE(f.prompter.shown.size(), before + 1);  // only the success of the unpacking
    }
};

}  // namespace qirvo::test

QTEST_MAIN(qirvo::test::ImageReplaceWriteTest)
#include "image_replace_write_test.moc"
