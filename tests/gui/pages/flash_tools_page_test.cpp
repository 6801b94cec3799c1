// The flash tools page against virtual players on a fake clock: its set-up, the information
// read with each of its failures, the erase with its progress bar, the dump, and the refusals
// while an upgrade runs. Boxes and questions go to the scripted prompter, always on this thread.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>

#include "app/page_tab_ctrl.h"
#include "config/messages.h"
#include "device_ops/flash_tools.h"
#include "device_ops/upgrade_sequence.h"
#include "firmware/resource_package.h"
#include "pages/flash_tools/flash_tools_page.h"
#include "support/gui/gui_fixture.h"

namespace qirvo::test {

namespace fs = std::filesystem;

namespace {

// Every FlashShell writes this so the page starts in English; tests that need another language
// overwrite it after construction.
const char* kEnglish = "[SYSTEM]\nLANGUAGE=English\n";

// The four information fields: maker, page size, block size, capacity.
constexpr int kInfoFields[] = {1073, 1074, 1031, 1075};

// 64 sectors per block and 512 blocks (16 MB): the erase examples' geometry.
VirtualPlayerSettings EraseGeometry() {
    // Loader mode with 64 sectors per block and 64 × 512 = 32768 sectors, which gives the 512
    // blocks the erase tests count.
    VirtualPlayerSettings s;
    s.mode = VirtualMode::Loader;
    s.geometry.sectorsPerBlock = 64;
    s.geometry.chipSectors = 64 * 512;
    return s;
}

// The main window over players in its program folder, which holds the resource package.
class FlashShell : public ShellFixture {
public:
    // The package is copied from the build's program folder because some read cases remove or
    // overwrite this copy to make it missing or unreadable.
    FlashShell() {
        WriteConfig(kEnglish);
        fs::copy_file(ProgramDir() / kResourcePackageName, Folder() / kResourcePackageName);
    }

    // Makes count players in folders player0, player1, ... under the shell's folder, all with the
    // same settings, then hands the whole list to the shell; a true result from
    // CreateVirtualPlayer fails the test.
    void AddPlayers(const VirtualPlayerSettings& settings = {}, int count = 1) {
        std::vector<fs::path> folders;
        for (int i = 0; i < count; ++i) {
            folders.push_back(Folder() / ("player" + std::to_string(i)));
            if (CreateVirtualPlayer(folders.back(), settings)) {
                QTest::qFail("no player", __FILE__, __LINE__);
            }
        }
        UsePlayers(folders);
    }

    // Later Control and Field calls search this page, so Open must come before them; page stays
    // null if the dialog holds no flash tools page.
    FlashToolsPage* Open() {
        dialog = MakeDialog();
        page = dialog->findChild<FlashToolsPage*>();
        return page;
    }

    VirtualPlayer& Player(size_t i = 0) { return backend->Player(i); }
    // Always reads the English language file, whatever language the configuration names, so
    // message checks compare against English texts.
    std::string Text(int id) const { return Messages(LanguageFile("English")).Text(id); }

    template <typename T = QLineEdit>
    T* Control(int id) const {
        return FindControl<T>(page, id);
    }
    QString Field(int id) const { return Control(id)->text(); }
    // Collects the fields in kInfoFields order, the same order the expected lists such as
    // kNotAvailable use.
    QStringList InfoFields() const {
        QStringList out;
        for (int id : kInfoFields) out << Field(id);
        return out;
    }
    bool Enabled(int buttonId) const { return Control<QPushButton>(buttonId)->isEnabled(); }

    // Clicks a button and waits until the operation it starts has ended; its result.
    int Run(int buttonId) {
        // The spy is made before the click because a refused operation may already have ended, and
        // emitted its signal, by the time the click returns.
        QSignalSpy finished(page, &FlashToolsPage::OperationFinished);
        QTest::mouseClick(Control<QPushButton>(buttonId), Qt::LeftButton);
        if (!finished.wait(120000)) {
            QTest::qFail("the operation did not end", __FILE__, __LINE__);
            // -100 matches none of the results the tests expect, so a timed-out operation also
            // fails the comparison that follows.
            return -100;
        }
        // The first argument of the first emission is the operation's result code.
        return finished.at(0).at(0).toInt();
    }
    // 1087 is the button that starts the information read; true only for the Read outcome.
    bool Read() { return Run(1087) == static_cast<int>(FlashReadOutcome::Read); }

    std::unique_ptr<MainDialog> dialog;
    FlashToolsPage* page = nullptr;
};

// What the four information fields show when nothing has been read or the last read failed.
const QStringList kNotAvailable = {"N/A", "N/A", "N/A", "N/A"};

}  // namespace

class FlashToolsPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // upgradeRunning is shared by every test; clearing it after each test function keeps a test
    // that stopped while it was set from refusing operations in the next one.
    void cleanup() { upgradeRunning = false; }

    void setUpAndTheControlsThatNeedNoPlayer() {
        FlashShell shell;
        FlashToolsPage* page = shell.Open();
        QVERIFY(page != nullptr);
        QCOMPARE(shell.InfoFields(), kNotAvailable);
        QVERIFY(shell.Enabled(1087));
        // Before any read, only the read button is on; 1066, 1082 and 1083 wait for information.
        for (int id : {1066, 1082, 1083}) QVERIFY(!shell.Enabled(id));
        auto* bar = shell.Control<QProgressBar>(1069);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);

        // Erase all makes the range read-only, and only while it is ticked.
        auto* all = shell.Control<QCheckBox>(1064);
        all->click();
        QVERIFY(shell.Control(1068)->isReadOnly() && shell.Control(1067)->isReadOnly());
        all->click();
        QVERIFY(!shell.Control(1068)->isReadOnly() && !shell.Control(1067)->isReadOnly());

        // The hidden buttons do nothing.
        shell.Control<QPushButton>(1086)->click();
        QVERIFY(!page->Busy());
        QVERIFY(shell.prompter.shown.empty());

        // The folder browser writes into 1079; cancelled, it leaves the field alone.
        shell.prompter.folders = {fs::path("/srv/dumps"), std::nullopt};
        QTest::mouseClick(shell.Control<QPushButton>(1080), Qt::LeftButton);
        QTest::mouseClick(shell.Control<QPushButton>(1080), Qt::LeftButton);
        QCOMPARE(shell.Field(1079), QString("/srv/dumps"));
        QCOMPARE(shell.prompter.pickTitles,
                 std::vector<std::string>(2, FlashToolsPage::kFolderDialogTitle));

        // Every field is named by its caption, which reaches it by a mnemonic.
        for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
            if (edit->property("controlId").toInt() == 1085) continue;  // the hidden field
            const QLabel* caption = nullptr;
            for (QLabel* label : page->findChildren<QLabel*>()) {
                if (label->buddy() == edit) caption = label;
            }
            QVERIFY2(caption != nullptr, qPrintable(edit->objectName()));
            QVERIFY2(caption->text().contains('&'), qPrintable(caption->text()));
        }
    }

    // Buttons, boxes and captions get the room their text needs, in every language.
    void everyTextFitsItsControl() {
        // Each language gets a fresh shell whose configuration replaces the default English one
        // before the dialog is built.
        for (const char* language : {"English", "Русский", "简体中文"}) {
            FlashShell shell;
            shell.WriteConfig(std::string("[SYSTEM]\nLANGUAGE=") + language + "\n");
            shell.Open();
            shell.dialog->Tabs()->setCurrentWidget(shell.page);
            // The window is shown and exposed so widths come from a real layout; hidden widgets
            // are then skipped, since their width says nothing.
            shell.dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(shell.dialog.get()));
            for (QWidget* w : shell.page->findChildren<QWidget*>()) {
                if (!w->isVisible()) continue;
                auto* button = qobject_cast<QAbstractButton*>(w);
                auto* label = qobject_cast<QLabel*>(w);
                if (button == nullptr && label == nullptr) continue;
                const QString text = button ? button->text() : label->text();
                // A width below sizeHint means the text would be cut; the failure message names
                // the language, the text and both widths.
                QVERIFY2(w->width() >= w->sizeHint().width(),
                         qPrintable(QString("%1: \"%2\" is %3 wide, needs %4")
                                        .arg(language, text)
                                        .arg(w->width())
                                        .arg(w->sizeHint().width())));
            }
        }
    }

    void theFolderBrowserTitleComesFromTheLanguageFile() {
        FlashShell shell;
        // The configuration names the language "Русский" while the file is looked up as "Russian";
        // the title must not be empty, so the comparison is meaningful.
        shell.WriteConfig("[SYSTEM]\nLANGUAGE=Русский\n");
        shell.Open();
        shell.page->ChooseFolder();
        const std::string title =
            LoadMessage(FlashToolsPage::kFolderDialogKey, shell.LanguageFile("Russian"));
        QVERIFY(!title.empty());
        QCOMPARE(shell.prompter.pickTitles, std::vector<std::string>{title});
    }

    // A player in boot-ROM mode is read without a box; the next read asks first (No: the
    // fields show "N/A", nothing is sent, erase and dump stay available), and a read that then
    // fails keeps erase and dump available too.
    void readsTheInformationAndAsksBeforeTheNextRead() {
        FlashShell shell;
        shell.AddPlayers();
        shell.Open();
        QSignalSpy finished(shell.page, &FlashToolsPage::OperationFinished);
        // The button is clicked rather than calling ReadInformation, so its state can be checked
        // right after the start.
        QTest::mouseClick(shell.Control<QPushButton>(1087), Qt::LeftButton);
        // Busy at once: every button is off and a second start is refused.
        QVERIFY(shell.page->Busy());
        QVERIFY(!shell.Enabled(1087));
        // Both calls arrive while the read runs; a single finished emission after a further 50 ms
        // shows that neither started anything.
        shell.page->ReadInformation();
        shell.page->Dump();
        QVERIFY(finished.wait(120000));
        QTest::qWait(50);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), static_cast<int>(FlashReadOutcome::Read));
        QVERIFY(shell.prompter.shown.empty());
        // A boot-ROM player is read without any question first; these are the values the virtual
        // player reports.
        QCOMPARE(shell.InfoFields(), QStringList({"SAMSUNG", "2048", "128", "128"}));
        for (int id : {1087, 1066, 1082, 1083}) QVERIFY(shell.Enabled(id));

        // Counting commands first lets the test prove that answering No sends nothing to the
        // player.
        const uint32_t commands = shell.Player().TotalCommands();
        // The scripted prompter takes the answer to the next yes/no question from this list; false
        // is No.
        shell.prompter.answers = {false};
        QCOMPARE(shell.Run(1087), static_cast<int>(FlashReadOutcome::Failed));
        QCOMPARE(shell.prompter.Texts(), std::vector<std::string>{shell.Text(53)});
        QCOMPARE(shell.prompter.shown[0].kind, std::string("yesno"));
        QCOMPARE(shell.Player().TotalCommands(), commands);
        QCOMPARE(shell.InfoFields(), kNotAvailable);
        for (int id : {1066, 1082, 1083}) QVERIFY(shell.Enabled(id));

        shell.prompter.answers = {true};
        QVERIFY(shell.Read());
        QCOMPARE(shell.InfoFields(), QStringList({"SAMSUNG", "2048", "128", "128"}));

        // With the player unplugged, the question (message 53) is still asked, and then the read
        // fails with message 2, the same text as the no-player case.
        shell.Player().Unplug();
        shell.prompter.shown.clear();
        shell.prompter.answers = {true};
        QVERIFY(!shell.Read());
        QCOMPARE(shell.prompter.Texts(), (std::vector<std::string>{shell.Text(53), shell.Text(2)}));
        QCOMPARE(shell.InfoFields(), kNotAvailable);
        for (int id : {1066, 1082, 1083}) QVERIFY(shell.Enabled(id));
    }

    void eachReadOutcomeShowsItsMessages() {
        // setup runs after the dialog is open, so faults land on the player the page uses;
        // messages lists the expected boxes by message id, in order.
        struct Case {
            const char* what;
            VirtualMode mode;
            int players;
            std::function<void(FlashShell&)> setup;
            std::vector<int> messages;
            bool read;
        };
        const Case cases[] = {
            {"busy loader",
             VirtualMode::Loader,
             1,
             [](FlashShell& s) { s.Player().SetNotReady(2, 0, 0); },
             {54, 54},
             true},
            {"no player", VirtualMode::BootRom, 0, [](FlashShell&) {}, {2}, false},
            {"two players", VirtualMode::BootRom, 2, [](FlashShell&) {}, {4}, false},
            {"boot ROM switch refused",
             VirtualMode::Loader,
             1,
             [](FlashShell& s) {
                 // Answers the command that enters boot-ROM mode with a failed status.
                 s.Player().AddFault({FaultKind::StatusFail, kOpEnterBootRomMode});
             },
             {55},
             false},
            {"package missing",
             VirtualMode::BootRom,
             1,
             [](FlashShell& s) { fs::remove(s.Folder() / kResourcePackageName); },
             {56},
             false},
            {"package unreadable",
             VirtualMode::BootRom,
             1,
             [](FlashShell& s) {
                 // Twenty bytes of 0xEE replace the package, so the file exists but cannot be read
                 // as one.
                 WriteFile(s.Folder() / kResourcePackageName, std::vector<uint8_t>(20, 0xEE));
             },
             {57},
             false},
            {"download refused",
             VirtualMode::BootRom,
             1,
             [](FlashShell& s) { s.Player().SetRefuseBootDownload(true); },
             {7},
             false},
            {"never ready",
             VirtualMode::BootRom,
             1,
             [](FlashShell& s) { s.Player().SetNotReady(-1, 0, 0); },
             {58},
             false},
            {"information not read",
             VirtualMode::BootRom,
             1,
             [](FlashShell& s) {
                 // Only the flash-information command times out; the commands before it carry no
                 // fault.
                 s.Player().AddFault({FaultKind::StatusTimeout, kOpReadFlashInfo});
             },
             {59},
             false},
            {"upgrade running",
             VirtualMode::Loader,
             1,
             [](FlashShell&) { upgradeRunning = true; },
             {59},
             false},
        };
        for (const Case& c : cases) {
            FlashShell shell;
            VirtualPlayerSettings settings;
            settings.mode = c.mode;
            // With zero players AddPlayers is skipped entirely, so UsePlayers is never called for
            // the no-player case.
            if (c.players > 0) shell.AddPlayers(settings, c.players);
            shell.Open();
            c.setup(shell);
            const bool read = shell.Read();
            // Cleared at once, before the checks, so the next case never starts with an upgrade
            // marked as running.
            upgradeRunning = false;
            std::vector<std::string> expected;
            for (int id : c.messages) expected.push_back(shell.Text(id));
            QVERIFY2(read == c.read, c.what);
            QVERIFY2(shell.prompter.Texts() == expected, c.what);
            QVERIFY2(shell.InfoFields() ==
                         (c.read ? QStringList({"SAMSUNG", "2048", "128", "128"}) : kNotAvailable),
                     c.what);
            // In every case erase (1066) follows the read result, while the read button (1087) is
            // back on.
            QVERIFY2(shell.Enabled(1066) == c.read && shell.Enabled(1087), c.what);
            if (std::string(c.what) == "upgrade running") {
                // The upgrade refusal must come before any command reaches the player.
                QCOMPARE(shell.Player().TotalCommands(), 0u);
            }
        }
    }

    // Range 0/16 on 64 sectors per block: blocks 0..511, the bar at 99 when IDS_51 appears and
    // at 0 afterwards, never at 100. Then erase all with full erase: the range is ignored and
    // every block is force-erased.
    void erasesARangeWithProgressAndThenTheWholeChip() {
        FlashShell shell;
        shell.AddPlayers(EraseGeometry());
        shell.Open();
        QVERIFY(shell.Read());
        VirtualPlayer& player = shell.Player();
        // Blocks 0 and 511, the ends of the range, are filled with 0x11 so that the erase shows as
        // 0xFF there; ResetCounters then drops the read's commands from the counts.
        for (uint32_t block : {0u, 511u})
            player.ProgramRaw(block * 64, std::vector<uint8_t>(528, 0x11));
        player.ResetCounters();

        // Pairs each bar value with the number of boxes already shown, so values set before
        // message 51 can be told from those after it.
        struct Shown {
            int value;
            size_t boxes;  // boxes shown before this value
        };
        std::vector<Shown> bar;
        connect(shell.Control<QProgressBar>(1069), &QProgressBar::valueChanged, [&](int v) {
            bar.push_back({v, shell.prompter.shown.size()});
        });
        shell.Control(1068)->setText("0");
        shell.Control(1067)->setText("16");
        QSignalSpy finished(shell.page, &FlashToolsPage::OperationFinished);
        QTest::mouseClick(shell.Control<QPushButton>(1066), Qt::LeftButton);
        // All three buttons are off as soon as the click returns, before the worker ends.
        QVERIFY(!shell.Enabled(1066) && !shell.Enabled(1087) && !shell.Enabled(1082));
        // Refused at once with message 52, which is therefore the only box before the erase ends.
        shell.page->Erase();  // a second erase while one runs
        QCOMPARE(shell.prompter.Texts(), std::vector<std::string>{shell.Text(52)});
        QVERIFY(finished.wait(120000));
        QCOMPARE(finished.at(0).at(0).toInt(), 0);

        QCOMPARE(player.CommandCount(kOpEraseBlocks), 512u);
        QCOMPARE(player.CommandCount(kOpForceEraseBlocks), 0u);
        QCOMPARE(player.ReadRaw(0, 1)[0], uint8_t{0xFF});
        QCOMPARE(player.ReadRaw(511 * 64, 1)[0], uint8_t{0xFF});
        // Message 52 from the refused start comes first, then 51 once the erase ends.
        QCOMPARE(shell.prompter.Texts(),
                 (std::vector<std::string>{shell.Text(52), shell.Text(51)}));
        QVERIFY(!bar.empty());
        for (const Shown& s : bar) QVERIFY(s.value < 100);
        // Searching from the end finds the last value set while fewer than two boxes had been
        // shown, which is before message 51.
        auto beforeBox =
            std::find_if(bar.rbegin(), bar.rend(), [](const Shown& s) { return s.boxes < 2; });
        QVERIFY(beforeBox != bar.rend());
        // The last block, 511 of 512, gives 511 × 100 / 512 = 99 in integer division, so the bar
        // never reaches 100.
        QCOMPARE(beforeBox->value, 511 * 100 / 512);
        // After message 51 the bar is reset, so both the last change and the final value are 0.
        QCOMPARE(bar.back().value, 0);
        QCOMPARE(shell.Control<QProgressBar>(1069)->value(), 0);
        for (int id : {1087, 1066, 1082}) QVERIFY(shell.Enabled(id));

        player.ResetCounters();
        // 1064 ticks erase all and 1065 full erase. A range erase with an empty 1067 field is
        // refused, so success here shows the range is not read.
        shell.Control<QCheckBox>(1064)->click();
        shell.Control<QCheckBox>(1065)->click();
        shell.Control(1067)->setText("");
        QCOMPARE(shell.Run(1066), 0);
        QCOMPARE(player.CommandCount(kOpForceEraseBlocks), 512u);
        QCOMPARE(player.CommandCount(kOpEraseBlocks), 0u);
    }

    // A block answered with status 1 is skipped silently; a pipe failure stops with IDS_50
    // naming its block, the bar back at 0. An empty range field gets IDS_49.
    void eraseFailures() {
        FlashShell shell;
        shell.AddPlayers(EraseGeometry());
        shell.Open();
        QVERIFY(shell.Read());
        VirtualPlayer& player = shell.Player();
        player.ResetCounters();
        // The status fail on block 5 is passed over, while the timeout on block 7 stops the run.
        // That gives eight erase commands, blocks 0 to 7, and the result kCommandReadFailed.
        player.AddFault({FaultKind::StatusFail, kOpEraseBlocks, 5});
        player.AddFault({FaultKind::StatusTimeout, kOpEraseBlocks, 7});
        shell.Control(1068)->setText("0");
        shell.Control(1067)->setText("1");
        QCOMPARE(shell.Run(1066), kCommandReadFailed);
        QCOMPARE(player.CommandCount(kOpEraseBlocks), 8u);
        // Message 50 formatted with block 7; the find checks that the number really appears in the
        // text.
        const std::string failed = Messages(shell.LanguageFile("English")).Format(50, {7});
        QVERIFY(failed.find('7') != std::string::npos);
        QCOMPARE(shell.prompter.Texts(), std::vector<std::string>{failed});
        QCOMPARE(shell.Control<QProgressBar>(1069)->value(), 0);

        shell.prompter.shown.clear();
        // An empty 1067 field is refused with message 49 and result -1 before anything is sent, so
        // the count stays at 8.
        shell.Control(1067)->clear();
        QCOMPARE(shell.Run(1066), -1);
        QCOMPARE(shell.prompter.Texts(), std::vector<std::string>{shell.Text(49)});
        QCOMPARE(player.CommandCount(kOpEraseBlocks), 8u);
    }

    void dumpsPagesIntoDataBin() {
        FlashShell shell;
        VirtualPlayerSettings settings;
        settings.mode = VirtualMode::Loader;
        shell.AddPlayers(settings);
        shell.Open();
        QVERIFY(shell.Read());
        // Sectors 0 to 15 get 16 × 528 bytes of pattern data, which the last check reads back as
        // pages.
        shell.Player().ProgramRaw(0, PatternBytes(16 * 528, 3));
        const fs::path out = shell.Folder() / "dumps";
        fs::create_directory(out);
        shell.Control(1079)->setText(Q(out.string()));

        struct Case {
            const char* first;
            const char* last;
            int message;
            int64_t size;  // -1: no Data.bin
        };
        // 0..3 writes one 2048-byte page with message 65. 0..0 is refused with message 63 and no
        // file. 8..7, last before first, still gives message 65 and an empty dump file.
        const Case cases[] = {{"0", "3", 65, 2048}, {"0", "0", 63, -1}, {"8", "7", 65, 0}};
        for (const Case& c : cases) {
            // Each case starts without the dump file and with the size field 1084 empty, so a file
            // or text left by the previous case cannot pass.
            fs::remove(out / kDumpFileName);
            shell.prompter.shown.clear();
            shell.Control(1084)->clear();
            shell.Control(1077)->setText(c.first);
            shell.Control(1078)->setText(c.last);
            // When the size appears: boxes shown so far, and where the bar stands.
            size_t boxesAtSize = 99;
            // boxesAtSize starts at 99 and barAtSize at -1, so a size field that never changes
            // fails both checks below.
            int barAtSize = -1;
            QMetaObject::Connection watch =
                connect(shell.Control(1084), &QLineEdit::textChanged, [&](const QString&) {
                    boxesAtSize = shell.prompter.shown.size();
                    barAtSize = shell.Control<QProgressBar>(1069)->value();
                });
            const int result = shell.Run(1082);
            disconnect(watch);
            QVERIFY2(shell.prompter.Texts() == std::vector<std::string>{shell.Text(c.message)},
                     c.first);
            if (c.size < 0) {
                QCOMPARE(result, -1);
                QVERIFY(!fs::exists(out / kDumpFileName));
                QCOMPARE(shell.Field(1084), QString());
                continue;
            }
            QCOMPARE(result, 0);
            QCOMPARE(static_cast<int64_t>(fs::file_size(out / kDumpFileName)), c.size);
            QCOMPARE(shell.Field(1084), QString::number(c.size));
            // The size appears before any box, with the bar at 100 for a non-empty dump and at 0
            // for an empty one; the bar is back at 0 once the operation ends.
            QCOMPARE(boxesAtSize, size_t{0});
            QCOMPARE(barAtSize, c.size > 0 ? 100 : 0);
            QCOMPARE(shell.Control<QProgressBar>(1069)->value(), 0);
        }
        // The pages are the flash's page data.
        shell.Control(1077)->setText("4");
        shell.Control(1078)->setText("11");
        QCOMPARE(shell.Run(1082), 0);
        std::vector<uint8_t> expected;
        // The expected file takes the first 2048 bytes of the four raw sectors starting at 4 and
        // at 8. So the range 4..11 gives two pages, each holding page data without the rest of its
        // sectors.
        for (uint32_t sector : {4u, 8u}) {
            std::vector<uint8_t> raw = shell.Player().ReadRaw(sector, 4);
            expected.insert(expected.end(), raw.begin(), raw.begin() + 2048);
        }
        QVERIFY(ReadFile(out / kDumpFileName) == expected);
        QCOMPARE(shell.Control<QProgressBar>(1069)->value(), 0);
    }

    // While an upgrade runs, erase and dump send nothing (the read refuses too, see above).
    void eraseAndDumpAreRefusedWhileAnUpgradeRuns() {
        FlashShell shell;
        VirtualPlayerSettings settings;
        settings.mode = VirtualMode::Loader;
        shell.AddPlayers(settings);
        shell.Open();
        QVERIFY(shell.Read());
        shell.Player().ResetCounters();
        // Erase all is ticked, and a valid dump range and folder are set, so the running upgrade
        // is the only reason left for the -1 results.
        shell.Control<QCheckBox>(1064)->click();
        shell.Control(1077)->setText("0");
        shell.Control(1078)->setText("3");
        shell.Control(1079)->setText(Q(shell.Folder().string()));
        upgradeRunning = true;
        QCOMPARE(shell.Run(1066), -1);
        QCOMPARE(shell.Run(1082), -1);
        upgradeRunning = false;
        QCOMPARE(shell.prompter.Texts(),
                 (std::vector<std::string>{shell.Text(59), shell.Text(59)}));
        // Neither refused operation sent a command or created the dump file.
        QCOMPARE(shell.Player().TotalCommands(), 0u);
        QVERIFY(!fs::exists(shell.Folder() / kDumpFileName));
    }
};

}  // namespace qirvo::test

QTEST_MAIN(qirvo::test::FlashToolsPageTest)
#include "flash_tools_page_test.moc"
