// The system parameter page: its state after start-up and Reset, the slider's number, opening
// an old image and choosing a new one, loading the stored values, Submit's checks and the new
// image it writes (compared with the core's layout and with what qirvotool-cli params set
// writes), and its captions in each language.
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <map>

#include "app/page_tab_ctrl.h"
#include "common/bytes.h"
#include "config/messages.h"
#include "editors/editor_messages.h"
#include "editors/system_params.h"
#include "firmware/firmware_image.h"
#include "kit/qt_prompter.h"
#include "pages/system_param/system_param_page.h"
#include "support/editor_fixture.h"
#include "support/gui/gui_fixture.h"

namespace qirvo::test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Config text that selects the English language file for the dialog.
const char* kEnglish = "[SYSTEM]\nLANGUAGE=English\n";

// What the controls show, in block order: every list's selected text, and for the volume the
// slider's position and the number beside it.
QStringList Shown(SystemParamPage* page) {
    QStringList out;
    for (const ParamField& field : ParamFields()) {
        // A field without a list is read as the volume and adds two entries, the slider position
        // and its label's text.
        if (QComboBox* list = page->ListOf(field)) {
            out << list->currentText();
        } else {
            out << QString::number(page->VolumeSlider()->value()) << page->VolumeLabel()->text();
        }
    }
    return out;
}

// The texts a fresh page shows in Shown's order; after the language come the volume slider's 15
// and its label's 15, and the final "0" is the UI set list.
const QStringList kDefaultsShown = {"Simplified Chinese",
                                    "15",
                                    "15",
                                    "Normal",
                                    "3",
                                    "Always On",
                                    "OFF",
                                    "All Repeat",
                                    "Order",
                                    "Normal",
                                    "3D HeadPhone",
                                    "China",
                                    "Off",
                                    "6 s",
                                    "3",
                                    "0"};

// Every item text of the list in order, used to compare a list's whole contents.
QStringList Items(QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
    return out;
}

// Looks the field up by its name and dereferences the result, so name must be a field that exists.
QComboBox* List(SystemParamPage* page, const char* field) {
    return page->ListOf(*FindParamField(field));
}

// Finds a push button by its control id; 1122 is Submit, 1123 Reset, 1102 and 1104 the old and new
// path choosers.
QPushButton* Button(SystemParamPage* page, int id) {
    return FindControl<QPushButton>(page, id);
}

// The block stored in an image, read as the firmware header and the system code place it:
// section byte 8 + 32 x X of boot entry 3.
struct StoredBlock {
    uint64_t at = 0;
    SystemParamBlock block;
};
// Follows boot entry 3 to the system code, reads X four bytes into it and skips 8 bytes plus 32
// per X; for X = 3 that is 8 + 96 = 104 bytes past the code, as untouchedControlsWriteTheDefaults
// expects.
StoredBlock ReadStored(const fs::path& image) {
    Bytes bytes = ReadFile(image);
    const uint32_t code = LoadLe32(bytes.data() + SectionEntryOffset(SectionGroupId::Boot, 3));
    const uint32_t x = LoadLe32(bytes.data() + code + 4);
    StoredBlock stored;
    // 32ull keeps the product in 64 bits before it is added to the code offset.
    stored.at = code + 8 + 32ull * x;
    stored.block = SystemParamBlock::Load(bytes.data() + stored.at);
    return stored;
}

// The sub version word in the header and in its trailer copy.
std::pair<uint16_t, uint16_t> SubVersions(const fs::path& image) {
    Bytes bytes = ReadFile(image);
    // The trailer's position is read from the header; the sub version sits at the same kHdrSub
    // offset inside it.
    const uint32_t trailer = LoadLe32(bytes.data() + kHdrTrailerPos);
    return {LoadLe16(bytes.data() + kHdrSub), LoadLe16(bytes.data() + trailer + kHdrSub)};
}

// A main window in English with its system parameter page.
struct PageFixture {
    // The config is written before MakeDialog so the dialog reads the chosen language; page is
    // null if the dialog holds no system parameter page.
    explicit PageFixture(const std::string& config = kEnglish) {
        shell.WriteConfig(config);
        dialog = shell.MakeDialog();
        page = dialog->findChild<SystemParamPage*>();
    }

    // An image with two UI resources whose system code holds X = 3 and sub version 0x0009.
    fs::path Image(const std::string& name) {
        // Built in the shell's folder, so each test works on its own files.
        fs::path image =
            BuildFirmware(shell.Folder(), name,
                          {MakeUiResource({{2, 2}}, 0, 0, 1), MakeUiResource({{3, 1}}, 0, 0, 2)},
                          MakeSystemCode(1024, 3, 4), 9);
        if (!fs::exists(image)) QTest::qFail("no image", __FILE__, __LINE__);
        return image;
    }

    // Queues the path as the next file chooser answer, then opens through the page as the Open
    // button would.
    void Open(const fs::path& image) {
        shell.prompter.files.push_back({image});
        page->OpenOldImage();
    }

    // Submit answered with OK; true when the write started and ended with the new image.
    bool SubmitAndWait() {
        // The spy exists before the click so a quick SubmitFinished is still caught.
        QSignalSpy finished(page, &SystemParamPage::SubmitFinished);
        Button(page, 1122)->click();
        // Busy must be true right after the click, so the question was answered and the worker was
        // started.
        if (!page->Busy()) return false;
        // Submit and Reset must both be disabled while the worker runs, otherwise the fixture
        // reports failure.
        if (Button(page, 1122)->isEnabled() || Button(page, 1123)->isEnabled()) return false;
        // Waits up to 60 seconds; the first argument of the first emission tells whether the write
        // succeeded.
        return finished.wait(60000) && finished.at(0).at(0).toBool();
    }

    ShellFixture shell;
    std::unique_ptr<MainDialog> dialog;
    SystemParamPage* page = nullptr;
};

}  // namespace

class SystemParamPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsWithEveryControlAndResetsToIt() {
        PageFixture f;
        SystemParamPage* page = f.page;
        QVERIFY(page != nullptr);
        QCOMPARE(Shown(page), kDefaultsShown);
        // Each list holds its whole value table and drops down to show all of it.
        const std::map<int, int> counts = {{1110, 21}, {1111, 2}, {1112, 5}, {1113, 6}, {1114, 6},
                                           {1116, 7},  {1117, 2}, {1118, 8}, {1119, 2}, {1120, 4},
                                           {1121, 2},  {1124, 5}, {1126, 5}, {1127, 1}};
        for (auto [id, count] : counts) {
            QComboBox* list = FindControl<QComboBox>(page, id);
            QVERIFY2(list != nullptr, qPrintable(QString::number(id)));
            QCOMPARE(list->count(), count);
            QCOMPARE(list->maxVisibleItems(), count);
        }
        // The language list ends with Arabic.
        QCOMPARE(Items(FindControl<QComboBox>(page, 1110)).last(), QStringLiteral("Arabic"));
        QSlider* slider = page->VolumeSlider();
        QCOMPARE(slider->minimum(), 0);
        // The volume runs from 0 to 32 in steps of 1.
        QCOMPARE(slider->maximum(), 32);
        QCOMPARE(slider->tickInterval(), 1);
        // The controls nothing reads are there, hidden.
        QVERIFY(FindControl<QComboBox>(page, 1115)->isHidden());
        QVERIFY(FindControl<QWidget>(page, 1106)->isHidden());
        QVERIFY(FindControl<QWidget>(page, 1107)->isHidden());

        // Everything changed, then Reset.
        fs::path image = f.Image("old.bin");
        f.Open(image);
        // After opening, the UI set list holds one entry per UI resource, numbered from 1, and
        // drops down to show both.
        QCOMPARE(Items(List(page, "UISetInex")), QStringList({"1", "2"}));
        QCOMPARE(List(page, "UISetInex")->maxVisibleItems(), 2);
        for (const ParamField& field : ParamFields()) {
            // The last item of every list, so each one differs from its default.
            if (QComboBox* list = page->ListOf(field)) list->setCurrentIndex(list->count() - 1);
        }
        slider->setValue(3);
        page->NewPathEdit()->setText("typed.bin");
        // Reset must restore the lists, the volume, the single "0" UI set entry and both paths.
        Button(page, 1123)->click();
        QCOMPARE(Shown(page), kDefaultsShown);
        QCOMPARE(Items(List(page, "UISetInex")), QStringList({"0"}));
        QCOMPARE(List(page, "UISetInex")->maxVisibleItems(), 1);
        QCOMPARE(page->OldPathEdit()->text(), QString());
        QCOMPARE(page->NewPathEdit()->text(), QString());
        // Neither opening nor Reset shows any box.
        QVERIFY(f.shell.prompter.shown.empty());
    }

    void theNumberFollowsTheSlider() {
        PageFixture f;
        QSlider* slider = f.page->VolumeSlider();
        QLabel* number = f.page->VolumeLabel();
        // The label tracks valueChanged, so it follows both setValue and key presses.
        slider->setValue(0);
        QCOMPARE(number->text(), QStringLiteral("0"));
        QTest::keyClick(slider, Qt::Key_End);
        QCOMPARE(number->text(), QStringLiteral("32"));
        QTest::keyClick(slider, Qt::Key_Left);
        QCOMPARE(number->text(), QStringLiteral("31"));
        QTest::keyClick(slider, Qt::Key_Home);
        QCOMPARE(number->text(), QStringLiteral("0"));
        // A volume above 32 cannot be chosen (params set refuses it too).
        slider->setValue(33);
        QCOMPARE(number->text(), QStringLiteral("32"));
    }

    // Untouched controls write the defaults; the block lands at section byte 104 for X = 3; the
    // sub version 0x0009 becomes 0x000A in both header copies of both images; the page is reset.
    void untouchedControlsWriteTheDefaults() {
        PageFixture f;
        fs::path old = f.Image("old.bin");
        // Words 0, 1 and 8 are expected to pass through from the stored block unchanged, so they
        // are read before writing.
        const StoredBlock before = ReadStored(old);
        const Bytes oldBytes = ReadFile(old);
        f.Open(old);
        const fs::path made = f.shell.Folder() / "new.bin";
        f.page->NewPathEdit()->setText(QStringFromPath(made));
        // The default prompter answer lets Submit go ahead; only the question and the success box
        // are shown.
        QVERIFY(f.SubmitAndWait());

        QCOMPARE(f.shell.prompter.Texts(),
                 std::vector<std::string>({"Are you sure modify?", "Update Successfully!"}));
        const StoredBlock written = ReadStored(made);
        const uint32_t code =
            LoadLe32(oldBytes.data() + SectionEntryOffset(SectionGroupId::Boot, 3));
        QCOMPARE(written.at, uint64_t{code} + 104);
        // Words 0, 1 and 8 come from the old block; every other word is what the default
        // selections write.
        const std::array<uint32_t, 18> expected = {before.block.words[0],
                                                   before.block.words[1],
                                                   0,
                                                   15,
                                                   0,
                                                   2,
                                                   5,
                                                   0,
                                                   before.block.words[8],
                                                   5,
                                                   0,
                                                   0,
                                                   0,
                                                   0,
                                                   0,
                                                   2,
                                                   2,
                                                   0};
        QVERIFY(written.block.words == expected);
        // Both files are checked, since the old image's sub version is raised as well as the new
        // one's.
        for (const fs::path& image : {old, made}) {
            QCOMPARE(SubVersions(image), std::make_pair(uint16_t{0x000A}, uint16_t{0x000A}));
        }
        // The header is also read through the core's own reader, which must agree with the raw
        // word.
        const std::optional<FirmwareHeaderInfo> read = ReadFirmwareHeader(made);
        QVERIFY(read.has_value());
        const FirmwareHeaderInfo& header = *read;
        QCOMPARE(header.sub, 10);

        // The reset state after success.
        QCOMPARE(Shown(f.page), kDefaultsShown);
        QCOMPARE(Items(List(f.page, "UISetInex")), QStringList({"0"}));
        QCOMPARE(f.page->OldPathEdit()->text(), QString());
        QCOMPARE(f.page->NewPathEdit()->text(), QString());
        QVERIFY(Button(f.page, 1122)->isEnabled());
        QVERIFY(!f.page->Busy());
    }

    // Paths typed into the fields count; typing an old path does not refill list 1127.
    void typedPathsAreUsed() {
        PageFixture f;
        fs::path old = f.Image("old.bin");
        f.page->OldPathEdit()->setText(QStringFromPath(old));
        f.page->NewPathEdit()->setText(QStringFromPath(f.shell.Folder() / "typed.img"));
        // Typing a path leaves the UI set list at its single "0", which Submit then writes.
        QCOMPARE(Items(List(f.page, "UISetInex")), QStringList({"0"}));
        // FMArea's index lands in word 13; word 17 holds the UI set index, here 0.
        List(f.page, "FMArea")->setCurrentIndex(3);
        QVERIFY(f.SubmitAndWait());
        const StoredBlock written = ReadStored(f.shell.Folder() / "typed.img");
        QCOMPARE(written.block.words[13], 3u);
        QCOMPARE(written.block.words[17], 0u);
    }

    // Rows pair the chooser's answer with the text the new path field must show; ".bin" is added
    // only when the chosen path has no dot anywhere.
    void theNewPathGetsBinOnlyWithoutAnyDot_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no dot") << "/data/new"
                                << "/data/new.bin";
        QTest::newRow("dot in a folder name") << "/data/v1.2/new"
                                              << "/data/v1.2/new";
        QTest::newRow("other extension") << "/data/new.img"
                                         << "/data/new.img";
        // An empty answer is a cancelled chooser, which leaves the earlier text in place.
        QTest::newRow("cancelled") << QString() << "earlier";
    }
    void theNewPathGetsBinOnlyWithoutAnyDot() {
        QFETCH(QString, chosen);
        QFETCH(QString, shown);
        PageFixture f;
        f.page->NewPathEdit()->setText("earlier");
        if (chosen.isEmpty()) {
            // An empty file list makes the scripted chooser behave as if cancelled.
            f.shell.prompter.files.push_back({});
        } else {
            f.shell.prompter.files.push_back({PathFromQString(chosen)});
        }
        // 1104 opens the chooser for the new image.
        Button(f.page, 1104)->click();
        QCOMPARE(f.page->NewPathEdit()->text(), shown);
        QVERIFY(f.shell.prompter.shown.empty());
        // The chooser's title and filter come from the language file.
        QCOMPARE(f.shell.prompter.pickTitles,
                 std::vector<std::string>{"Save the new firmware image"});
        QCOMPARE(f.shell.prompter.pickFilters,
                 std::vector<std::string>{"Firmware images (*.bin)|*.bin||"});
    }

    void theChoosersKeepTheirTextsWithoutLanguageKeys() {
        // Built without language keys, both choosers fall back to built-in titles and filters; the
        // two empty answers cancel them.
        ShellFixture shell(false);
        auto dialog = shell.MakeDialog();
        auto* page = dialog->findChild<SystemParamPage*>();
        shell.prompter.files = {{}, {}};
        page->OpenOldImage();
        page->ChooseNewImage();
        QCOMPARE(shell.prompter.pickTitles,
                 std::vector<std::string>({"Open Old FirmWare", "Save New FirmWare"}));
        QCOMPARE(shell.prompter.pickFilters,
                 std::vector<std::string>({"BIN文件(*.bin)|*.bin||", "(*.bin)|*.bin||"}));
    }

    // Opening an image changes only list 1127; an image the page cannot change is refused at
    // once with the list as it was.
    void openingChangesOnlyTheUiSetList_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("uiSets");
        QTest::newRow("good") << "good" << QString() << QStringList({"1", "2"});
        QTest::newRow("no UI resource") << "zero" << QString() << QStringList();
        QTest::newRow("empty path")
            << "empty" << SystemParamPage::kOldPathEmpty << QStringList({"0"});
        QTest::newRow("missing") << "missing" << msg::kOpenOldFirwareFailed << QStringList({"0"});
        QTest::newRow("eleven UI resources") << "eleven" << msg::kBadUiCount << QStringList({"0"});
    }
    void openingChangesOnlyTheUiSetList() {
        QFETCH(QString, what);
        QFETCH(QString, message);
        QFETCH(QStringList, uiSets);
        PageFixture f;
        fs::path image = f.Image("old.bin");
        // The UI group count in the header is overwritten with 0 or 11 to give an image with no UI
        // resources or with too many.
        if (what == "zero" || what == "eleven") {
            Bytes bytes = ReadFile(image);
            StoreLe32(bytes.data() + kHdrUiGroup, what == "zero" ? 0 : 11);
            WriteFile(image, bytes);
        }
        // An empty path and a missing file must both leave the list at "0" with their messages.
        if (what == "empty") image.clear();
        if (what == "missing") image = f.shell.Folder() / "missing.bin";
        // EQ and volume are set before opening to show that opening leaves them alone.
        List(f.page, "MusicEqSel")->setCurrentIndex(6);
        f.page->VolumeSlider()->setValue(4);
        f.Open(image);

        QCOMPARE(f.page->OldPathEdit()->text(), QStringFromPath(image));
        QCOMPARE(Items(List(f.page, "UISetInex")), uiSets);
        // An empty list has no current index, so -1; otherwise the first UI set is selected.
        QCOMPARE(List(f.page, "UISetInex")->currentIndex(), uiSets.isEmpty() ? -1 : 0);
        // Index 6 of the EQ list is Jazz, kept through the open.
        QCOMPARE(List(f.page, "MusicEqSel")->currentText(), QStringLiteral("Jazz"));
        QCOMPARE(f.page->VolumeLabel()->text(), QStringLiteral("4"));
        if (message.isEmpty()) {
            QVERIFY(f.shell.prompter.shown.empty());
        } else {
            QCOMPARE(f.shell.prompter.Texts(), std::vector<std::string>{message.toStdString()});
        }
        QCOMPARE(f.shell.prompter.pickTitles,
                 std::vector<std::string>{"Open the old firmware image"});
    }

    // Submit's checks in their order, each in an "Error" box, with nothing written; Cancel at
    // the question stops before them.
    void submitChecksInOrder_data() {
        QTest::addColumn<QString>("oldPath");
        QTest::addColumn<QString>("newPath");
        QTest::addColumn<bool>("noUiSet");
        QTest::addColumn<QString>("message");
        QTest::newRow("old empty") << ""
                                   << "" << false << msg::kSelectOldFirmware;
        QTest::newRow("new empty") << "old.bin"
                                   << "" << false << msg::kSelectNewFirmware;
        QTest::newRow("same text") << "old.bin"
                                   << "old.bin" << false << msg::kParamSameFile;
        QTest::newRow("same file by a link") << "old.bin"
                                             << "link.bin" << false << msg::kParamSameFile;
        // "./old.bin" names the same file with a different text, so the check has to compare
        // files.
        QTest::newRow("same file by another spelling")
            << "old.bin"
            << "./old.bin" << false << msg::kParamSameFile;
        QTest::newRow("no UI set to choose") << "old.bin"
                                             << "new.bin" << true << "Please select the UISetInex!";
    }
    void submitChecksInOrder() {
        QFETCH(QString, oldPath);
        QFETCH(QString, newPath);
        QFETCH(bool, noUiSet);
        QFETCH(QString, message);
        PageFixture f;
        fs::path old = f.Image("old.bin");
        // The link is made in every row; only the "same file by a link" row uses it.
        fs::create_symlink(old, f.shell.Folder() / "link.bin");
        auto inFolder = [&](const QString& name) {
            return name.isEmpty() ? QString()
                                  : QStringFromPath(f.shell.Folder() / name.toStdString());
        };
        if (noUiSet) {
            // An image without UI resources leaves list 1127 with nothing to select.
            Bytes bytes = ReadFile(old);
            StoreLe32(bytes.data() + kHdrUiGroup, 0);
            WriteFile(old, bytes);
            f.Open(old);
        }
        f.page->OldPathEdit()->setText(inFolder(oldPath));
        f.page->NewPathEdit()->setText(inFolder(newPath));
        const Bytes before = ReadFile(old);

        // The first click is cancelled at the question, so it must stop before any check runs.
        f.shell.prompter.answers = {false};
        Button(f.page, 1122)->click();
        QCOMPARE(f.shell.prompter.Texts(), std::vector<std::string>{"Are you sure modify?"});

        // The second click has no queued answer left and goes on past the question into the
        // checks.
        Button(f.page, 1122)->click();
        QVERIFY(!f.page->Busy());
        // Three boxes: the two questions and the one error from the first failing check.
        QCOMPARE(f.shell.prompter.shown.size(), size_t{3});
        const auto& box = f.shell.prompter.shown.back();
        QCOMPARE(box.text, message.toStdString());
        QCOMPARE(box.caption, std::string("Error"));
        QVERIFY(box.icon == MessageIcon::Error);
        QCOMPARE(ReadFile(old), before);
        QVERIFY(!fs::exists(f.shell.Folder() / "new.bin"));
        // A refused Submit keeps the typed old path.
        QCOMPARE(f.page->OldPathEdit()->text(), inFolder(oldPath));
    }

    // A write that fails leaves the page as it was, ready for another try.
    void aFailedWriteKeepsThePage() {
        PageFixture f;
        fs::path old = f.Image("old.bin");
        const Bytes before = ReadFile(old);
        f.Open(old);
        // A folder that does not exist makes the write itself fail after all checks pass.
        const QString target = QStringFromPath(f.shell.Folder() / "no-such-folder" / "new.bin");
        f.page->NewPathEdit()->setText(target);
        List(f.page, "FMStereo")->setCurrentIndex(1);
        QVERIFY(!f.SubmitAndWait());
        // Two boxes: the question and the failure report.
        QCOMPARE(f.shell.prompter.shown.size(), size_t{2});
        QVERIFY(f.shell.prompter.Texts().back() != msg::kUpdateSuccessfully);
        QCOMPARE(ReadFile(old), before);
        QCOMPARE(f.page->NewPathEdit()->text(), target);
        // Index 1 of FMStereo shows "On"; a failure keeps the selection, the path and the UI set
        // list.
        QCOMPARE(List(f.page, "FMStereo")->currentText(), QStringLiteral("On"));
        QCOMPARE(Items(List(f.page, "UISetInex")), QStringList({"1", "2"}));
        QVERIFY(Button(f.page, 1122)->isEnabled());
    }

    // Load current values shows in every control what qirvotool-cli params show prints.
    void loadShowsWhatParamsShowPrints() {
        PageFixture f;
        fs::path base = f.Image("base.bin");
        SystemParamBlock chosen;
        // Each word picks a value that differs from the defaults wherever the list allows, so
        // every control has to move on load.
        chosen.words = {0, 0, 10, 27, 1, 4, 0, 3, 0, 6, 1, 7, 1, 3, 1, 4, 0, 1};
        fs::path stored = f.shell.Folder() / "stored.bin";
        // A separate prompter keeps writing the stored image from adding boxes to the page's
        // prompter.
        ScriptedPrompter quiet;
        QVERIFY(WriteParamImage(base, stored, chosen, quiet));

        f.Open(stored);
        // Opening changes only the UI set list, whose first entry "1" replaces the default "0".
        QCOMPARE(Shown(f.page), kDefaultsShown.mid(0, 15) + QStringList{"1"});
        // Loading valid values shows no box.
        Button(f.page, SystemParamPage::kLoadValuesId)->click();
        QVERIFY(f.shell.prompter.shown.empty());

        CliRun show = RunCliProgram({"params", "show", stored.string()});
        QCOMPARE(show.status, 0);
        const QStringList lines = Q(show.out).split('\n');
        for (const ParamField& field : ParamFields()) {
            // "Name: value (item)" for a list, "Name: value" for the volume.
            const QString prefix = QString::fromLatin1(field.name) + ": ";
            QString line;
            for (const QString& l : lines) {
                // The last line with the field's prefix wins; the value is its first word.
                if (l.startsWith(prefix)) line = l.mid(prefix.size());
            }
            QVERIFY2(!line.isEmpty(), field.name);
            const int value = line.section(' ', 0, 0).toInt();
            QCOMPARE(static_cast<uint32_t>(value), chosen.words[field.word]);
            if (QComboBox* list = f.page->ListOf(field)) {
                QCOMPARE(list->currentIndex(), value);
                // For a list the rest of the line is the item text in parentheses, which must
                // match the selected item.
                QCOMPARE("(" + list->currentText() + ")", line.section(' ', 1));
            } else {
                QCOMPARE(f.page->VolumeSlider()->value(), value);
                QCOMPARE(f.page->VolumeLabel()->text(), line);
            }
        }
        QCOMPARE(Items(List(f.page, "UISetInex")), QStringList({"1", "2"}));
    }

    // Stored values no control can show are named with their captions; those controls keep
    // their setting, the others load.
    void loadNamesValuesThePageDoesNotOffer() {
        PageFixture f;
        fs::path image = f.Image("old.bin");
        StoredBlock stored = ReadStored(image);
        SystemParamBlock block;
        // Language 30, volume 40 and UI set 9 are beyond what their controls offer; every other
        // word is valid for its list.
        block.words = {0, 0, 30, 40, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 9};
        Bytes bytes = ReadFile(image);
        block.Store(bytes.data() + stored.at);
        WriteFile(image, bytes);

        // The path is typed rather than opened, so the UI set list holds only "0" and cannot show
        // 9.
        f.page->OldPathEdit()->setText(QStringFromPath(image));
        // Index 2 shows English, and this selection must survive because 30 cannot be loaded.
        List(f.page, "DefaultLanguage")->setCurrentIndex(2);
        Button(f.page, SystemParamPage::kLoadValuesId)->click();
        QCOMPARE(f.shell.prompter.shown.size(), size_t{1});
        // The box starts with the language file's text for IDS_90, followed by one "name: value"
        // line per value that could not be shown.
        const std::string intro = LoadMessage("IDS_90", f.shell.LanguageFile("English"));
        QVERIFY(!intro.empty());
        QCOMPARE(f.shell.prompter.shown[0].text,
                 intro + "\nDefault language: 30\nVolume: 40\nUI image set: 9");
        QCOMPARE(Shown(f.page), QStringList({"English", "15", "15", "Power Save", "2", "10 s",
                                             "10 Minute", "Repeat Once", "Shuffle", "MS PlayFX",
                                             "Pure Bass", "Europe", "On", "4 s", "2", "1"}));

        // Without a path nothing is read.
        f.page->OldPathEdit()->clear();
        // With the path cleared, Load shows the empty-path message instead of reading.
        Button(f.page, SystemParamPage::kLoadValuesId)->click();
        QCOMPARE(f.shell.prompter.Texts().back(), std::string(SystemParamPage::kOldPathEmpty));
    }

    // The page and params set write the same image for the same values, and change the old
    // images alike.
    void writesWhatParamsSetWrites() {
        PageFixture f;
        fs::path pageOld = f.Image("page-old.bin");
        fs::path cliOld = f.shell.Folder() / "cli-old.bin";
        // The CLI works on a copy so both tools start from identical bytes and their changes to
        // the old images can be compared.
        fs::copy_file(pageOld, cliOld);
        const std::vector<std::pair<const char*, int>> values = {
            {"DefaultLanguage", 20}, {"BackLightMode", 1}, {"BackLightTime", 2},
            {"MusicEqSel", 7},       {"FMStereo", 1},      {"TextAutoPlayTime", 4},
            {"UISetInex", 1}};
        std::vector<std::string> args = {"--yes", "params",
                                         "set",   cliOld.string(),
                                         "--out", (f.shell.Folder() / "cli-new.bin").string(),
                                         "--set", "Volume=9"};
        f.Open(pageOld);
        f.page->VolumeSlider()->setValue(9);
        for (auto [name, value] : values) {
            // Each list change on the page is mirrored as a --set argument for the CLI.
            List(f.page, name)->setCurrentIndex(value);
            args.push_back("--set");
            args.push_back(std::string(name) + "=" + std::to_string(value));
        }
        f.page->NewPathEdit()->setText(QStringFromPath(f.shell.Folder() / "page-new.bin"));
        QVERIFY(f.SubmitAndWait());
        // params set starts from the stored block; the page from its controls: the same values
        // where the page leaves a list at its default.
        for (const ParamField& field : ParamFields()) {
            // listId 0 marks the volume, already passed as Volume=9; lists set above are skipped
            // too.
            bool set = field.listId == 0;
            for (auto [name, value] : values) set = set || field.name == std::string(name);
            if (set) continue;
            args.push_back("--set");
            // Every untouched list gets its default, because the page writes its controls while
            // params set starts from the stored block.
            args.push_back(std::string(field.name) + "=" + std::to_string(field.defaultValue));
        }
        CliRun run = RunCliProgram(args);
        QVERIFY2(run.status == 0, run.err.c_str());
        QVERIFY(ReadFile(f.shell.Folder() / "page-new.bin") ==
                ReadFile(f.shell.Folder() / "cli-new.bin"));
        // Both tools must also change the old images in the same way.
        QVERIFY(ReadFile(pageOld) == ReadFile(cliOld));
    }

    // Every input is named by its caption, with an Alt+letter of its own, in each language;
    // the new button and its message are in every language file.
    void everyInputHasItsCaptionInEachLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "English";
        QTest::newRow("Russian") << "Русский";
        QTest::newRow("Chinese") << "简体中文";
    }
    void everyInputHasItsCaptionInEachLanguage() {
        QFETCH(QString, language);
        // Each row picks a language by its own name in the config.
        PageFixture f("[SYSTEM]\nLANGUAGE=" + language.toStdString() + "\n");
        const fs::path file = f.dialog->Config().languageFile;
        QVERIFY(!file.empty());
        // The Load button's caption comes from the language file key IDD144_1174.
        QCOMPARE(Button(f.page, SystemParamPage::kLoadValuesId)->text(),
                 Q(LoadMessage("IDD144_1174", file)));
        QVERIFY(!LoadMessage("IDS_90", file).empty());

        std::map<int, QString> letters;  // mnemonic key -> its caption
        auto take = [&](const QString& text) {
            // mnemonic gives the Alt+letter key marked by & in the text, or 0 when the text has
            // none.
            const int key = static_cast<int>(QKeySequence::mnemonic(text)[0].key());
            QVERIFY2(key != 0, qPrintable(text));
            // emplace fails on a letter already taken, naming both captions.
            QVERIFY2(letters.emplace(key, text).second,
                     qPrintable(text + " and " + letters[key] + " share a letter"));
        };
        std::vector<QWidget*> inputs = {f.page->VolumeSlider()};
        for (const ParamField& field : ParamFields()) {
            if (QComboBox* list = f.page->ListOf(field)) inputs.push_back(list);
        }
        for (QWidget* input : inputs) {
            QLabel* caption = nullptr;
            for (QLabel* label : f.page->findChildren<QLabel*>()) {
                // The label whose buddy is the input is its caption; each input needs one.
                if (label->buddy() == input) caption = label;
            }
            QVERIFY2(caption != nullptr, qPrintable(input->objectName()));
            take(caption->text());
        }
        for (QPushButton* button : f.page->findChildren<QPushButton*>()) take(button->text());
        // Each take adds one distinct letter, so the page must have exactly five push buttons.
        QCOMPARE(letters.size(), inputs.size() + 5);

        // The path fields are named after the buttons beside them.
        QTRY_VERIFY(!f.page->OldPathEdit()->accessibleName().isEmpty());
        for (auto [edit, button] : {std::pair{f.page->OldPathEdit(), Button(f.page, 1102)},
                                    std::pair{f.page->NewPathEdit(), Button(f.page, 1104)}}) {
            const QString name = edit->accessibleName();
            QVERIFY(!name.isEmpty());
            QVERIFY(!name.contains('&'));
            // The accessible name is the button's text without its & marker, or the start of that
            // text.
            QVERIFY2(button->text().remove('&').startsWith(name), qPrintable(name));
        }
    }
};

}  // namespace qirvo::test

QTEST_MAIN(qirvo::test::SystemParamPageTest)
#include "system_param_page_test.moc"
