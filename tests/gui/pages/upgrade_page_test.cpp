// The upgrade page: the saved image at start-up, Browse, Update's checks, Clear, and one whole
// upgrade of a virtual player run from the page.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <climits>

#include "config/messages.h"
#include "config/profile_file.h"
#include "device_ops/upgrade_sequence.h"
#include "kit/dialog_texts.h"
#include "pages/upgrade/upgrade_page.h"
#include "support/gui/gui_fixture.h"

namespace qirvo::test {

namespace fs = std::filesystem;

namespace {

QString Field(UpgradePage* page, int id) {
    QLineEdit* edit = FindControl<QLineEdit>(page, id);
    return edit ? edit->text() : QStringLiteral("<missing>");
}

QPushButton* Button(UpgradePage* page, int id) {
    return FindControl<QPushButton>(page, id);
}

// Path, date, version, vendor and model, in that order.
QStringList Fields(UpgradePage* page) {
    return {Field(page, 1001), Field(page, 1008), Field(page, 1009), Field(page, 1010),
            Field(page, 1013)};
}

QStringList Lines(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

std::string SavedPath(const ShellFixture& shell) {
    return ReadProfileString(shell.ConfigFile(), "FW_SAVE_PATH", "PATH");
}

const char* kEnglish = "[SYSTEM]\nLANGUAGE=English\n";

// A player in the program folder that the backend sees.
fs::path AddPlayer(ShellFixture& shell, const VirtualPlayerSettings& settings = {}) {
    fs::path folder = shell.Folder() / "player";
    if (CreateVirtualPlayer(folder, settings)) QTest::qFail("no player", __FILE__, __LINE__);
    shell.UsePlayers({folder});
    return folder;
}

// The main window with `image` chosen through Browse on its upgrade page.
std::unique_ptr<MainDialog> OpenWithImage(ShellFixture& shell, const fs::path& image) {
    auto dialog = shell.MakeDialog();
    shell.prompter.files.push_back({image});
    dialog->Upgrade()->Browse();
    return dialog;
}

}  // namespace

class UpgradePageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { upgradeRunning = false; }

    void showsTheSavedImageAtStartUp() {
        ShellFixture shell;
        fs::path image = MakeSampleImage(shell.Folder() / "Firmware.bin");
        shell.WriteConfig(std::string(kEnglish) + "[FW_SAVE_PATH]\nPATH=" + image.string() + "\n");
        auto dialog = shell.MakeDialog();
        UpgradePage* page = dialog->Upgrade();
        QCOMPARE(Fields(page), QStringList({Q(image.string()), "2009-9-23", "1.2.30", "Kestrane",
                                            "Velora SDK 1.0"}));
        QVERIFY(page->UpdateButton()->isEnabled());
        QCOMPARE(SavedPath(shell), image.string());
    }

    void dropsASavedPathThatIsNoImageWithoutAMessage() {
        ShellFixture shell;
        WriteTextFile(shell.Folder() / "notes.bin", "not an image");
        shell.WriteConfig(std::string(kEnglish) +
                          "[FW_SAVE_PATH]\nPATH=" + (shell.Folder() / "notes.bin").string() + "\n");
        auto dialog = shell.MakeDialog();
        UpgradePage* page = dialog->Upgrade();
        QCOMPARE(Fields(page), QStringList({"", "", "", "", ""}));
        QCOMPARE(SavedPath(shell), std::string());
        QVERIFY(shell.prompter.shown.empty());
        // Update stays as the form has it.
        QVERIFY(page->UpdateButton()->isEnabled());
    }

    void browseChecksTheChosenFileAndRemembersIt() {
        ShellFixture shell;
        shell.WriteConfig(kEnglish);
        fs::path image = MakeSampleImage(shell.Folder() / "good.bin",
                                         {{2011, 12, 1}, 10, 0, 7, "Vendor X", "Model Y"});
        fs::path bad = shell.Folder() / "bad.bin";
        WriteFile(bad, std::vector<uint8_t>(16384, 0));
        auto dialog = shell.MakeDialog();
        UpgradePage* page = dialog->Upgrade();
        const std::string invalid = Messages(shell.LanguageFile("English")).Text(18);
        QVERIFY(!invalid.empty());

        // A bad file: the IDS_18 box, empty fields, Update disabled, and still remembered.
        shell.prompter.files.push_back({bad});
        page->Browse();
        QCOMPARE(shell.prompter.Texts(), std::vector<std::string>{invalid});
        QCOMPARE(Fields(page), QStringList({"", "", "", "", ""}));
        QVERIFY(!page->UpdateButton()->isEnabled());
        QCOMPARE(SavedPath(shell), bad.string());
        QCOMPARE(shell.prompter.pickTitles.back(), std::string("Open"));
        QCOMPARE(shell.prompter.pickFilters.back(),
                 std::string("Firmware file (*.bin)|*.BIN|All files (*.*)|*.*||"));

        // A good one: its header, Update enabled.
        shell.prompter.files.push_back({image});
        page->Browse();
        QCOMPARE(shell.prompter.shown.size(), size_t{1});
        QCOMPARE(Fields(page),
                 QStringList({Q(image.string()), "2011-12-1", "10.0.7", "Vendor X", "Model Y"}));
        QVERIFY(page->UpdateButton()->isEnabled());
        QCOMPARE(SavedPath(shell), image.string());

        // Cancel changes nothing; several files name their folder, which is no image.
        page->Browse();
        QCOMPARE(Field(page, 1001), Q(image.string()));
        shell.prompter.files.push_back({image, bad});
        page->Browse();
        QCOMPARE(shell.prompter.shown.size(), size_t{2});
        QCOMPARE(SavedPath(shell), shell.Folder().string());
    }

    void updateRefusesWhatIsNoImage_data() {
        QTest::addColumn<bool>("emptyPath");
        QTest::newRow("empty path") << true;
        QTest::newRow("file deleted after Browse") << false;
    }
    void updateRefusesWhatIsNoImage() {
        QFETCH(bool, emptyPath);
        ShellFixture shell;
        shell.WriteConfig(kEnglish);
        fs::path image = MakeSampleImage(shell.Folder() / "gone.bin");
        auto dialog = OpenWithImage(shell, image);
        UpgradePage* page = dialog->Upgrade();
        page->AppendLine("earlier line");
        if (emptyPath) {
            page->PathEdit()->clear();
        } else {
            fs::remove(image);
        }
        QTest::mouseClick(Button(page, 1005), Qt::LeftButton);
        QCOMPARE(shell.prompter.Texts(),
                 std::vector<std::string>{Messages(shell.LanguageFile("English")).Text(18)});
        QCOMPARE(Fields(page), QStringList({"", "", "", "", ""}));
        QVERIFY(!page->UpdateButton()->isEnabled());
        QVERIFY(!page->Busy());
        QCOMPARE(Lines(page->MessageList()), QStringList({"earlier line"}));
    }

    void progressLogOperationsAndClear() {
        ShellFixture shell;
        auto dialog = shell.MakeDialog();
        UpgradePage* page = dialog->Upgrade();
        page->ReplaceLastLine("first");  // on an empty list: just appended
        page->AppendLine("second");
        page->ReplaceLastLine("third");
        QCOMPARE(Lines(page->MessageList()), QStringList({"first", "third"}));
        QTest::mouseClick(Button(page, 1007), Qt::LeftButton);
        QCOMPARE(page->MessageList()->count(), 0);
    }

    // The whole upgrade of a virtual player in boot-ROM mode, from the page: the notification
    // lines, the progress lines, the IDS_1 line last, and Update enabled again.
    void upgradesAVirtualPlayer() {
        ShellFixture shell;
        shell.WriteConfig(kEnglish);
        fs::path playerFolder = AddPlayer(shell);
        fs::path image = MakeSampleImage(shell.Folder() / "Firmware.bin");
        auto dialog = OpenWithImage(shell, image);
        UpgradePage* page = dialog->Upgrade();
        page->AppendLine("from an earlier run");

        QSignalSpy finished(page, &UpgradePage::UpgradeFinished);
        QTest::mouseClick(Button(page, 1005), Qt::LeftButton);
        QVERIFY(page->Busy());
        QVERIFY(!page->UpdateButton()->isEnabled());
        QVERIFY(finished.wait(120000));
        QCOMPARE(finished.at(0).at(0).toInt(), 0);

        Messages messages(shell.LanguageFile("English"));
        QStringList lines = Lines(page->MessageList());
        QVERIFY2(lines.size() >= 5, qPrintable(lines.join('|')));
        QCOMPARE(lines.first(), Q(messages.Text(19)));
        QVERIFY(lines.contains(Q(messages.Text(20))));
        QCOMPARE(lines.indexOf(Q(messages.Text(21))), lines.indexOf(Q(messages.Text(20))) + 1);
        QVERIFY(lines.indexOf(Q(messages.Text(22))) > lines.indexOf(Q(messages.Text(21))));
        QCOMPARE(lines.last(), Q(messages.Text(1)));
        QVERIFY(!lines.contains("from an earlier run"));
        QVERIFY(page->UpdateButton()->isEnabled());
        QVERIFY(!page->Busy());
        QVERIFY(!upgradeRunning.load());
        QVERIFY(shell.prompter.shown.empty());

        // The player holds the image.
        VirtualPlayer player(playerFolder, shell.clock);
        std::vector<uint8_t> written = ReadFile(image);
        QVERIFY(player.ReadData(0, static_cast<uint32_t>(written.size() / 512)) == written);
    }

    // The window goes away while the worker waits on a busy player: the worker is not blocked
    // by the page it can no longer reach, and ends when the player does.
    void theWindowMayCloseWhileTheWorkerRuns() {
        ShellFixture shell;
        shell.WriteConfig(kEnglish);
        VirtualPlayerSettings busy;
        busy.bootNotReadyPolls = INT32_MAX;  // busy for ever once it boots from flash
        AddPlayer(shell, busy);
        auto dialog = OpenWithImage(shell, MakeSampleImage(shell.Folder() / "Firmware.bin"));
        UpgradePage* page = dialog->Upgrade();
        page->Update();
        const QString busyLine = Q(Messages(shell.LanguageFile("English")).Text(24));
        QTRY_VERIFY_WITH_TIMEOUT(Lines(page->MessageList()).contains(busyLine), 60000);
        QVERIFY(upgradeRunning.load());

        dialog.reset();
        shell.backend->Player(0).Unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!upgradeRunning.load(), 60000);
    }

    // Browse stays usable while an upgrade runs; a good file shows its header but does not
    // bring Update back before the worker has ended.
    void browseDuringAnUpgradeLeavesUpdateDisabled() {
        ShellFixture shell;
        shell.WriteConfig(kEnglish);
        VirtualPlayerSettings busy;
        busy.bootNotReadyPolls = INT32_MAX;  // busy for ever once it boots from flash
        AddPlayer(shell, busy);
        auto dialog = OpenWithImage(shell, MakeSampleImage(shell.Folder() / "Firmware.bin"));
        UpgradePage* page = dialog->Upgrade();
        QSignalSpy finished(page, &UpgradePage::UpgradeFinished);
        page->Update();
        const QString busyLine = Q(Messages(shell.LanguageFile("English")).Text(24));
        QTRY_VERIFY_WITH_TIMEOUT(Lines(page->MessageList()).contains(busyLine), 60000);

        fs::path other = MakeSampleImage(shell.Folder() / "Other.bin",
                                         {{2010, 1, 2}, 3, 4, 5, "Other", "Model"});
        shell.prompter.files.push_back({other});
        page->Browse();
        QCOMPARE(Fields(page),
                 QStringList({Q(other.string()), "2010-1-2", "3.4.5", "Other", "Model"}));
        QVERIFY(!page->UpdateButton()->isEnabled());

        shell.backend->Player(0).Unplug();
        QVERIFY(finished.wait(60000));
        QVERIFY(page->UpdateButton()->isEnabled());
    }

    // A close request right after Update, before the worker has run a line: the upgrade counts
    // as running already, so the exit question comes (answered No, the window stays).
    void aCloseRightAfterUpdateFindsTheUpgradeRunning() {
        ShellFixture shell;
        shell.WriteConfig(kEnglish);
        auto dialog = OpenWithImage(shell, MakeSampleImage(shell.Folder() / "Firmware.bin"));
        dialog->show();
        UpgradePage* page = dialog->Upgrade();
        QSignalSpy finished(page, &UpgradePage::UpgradeFinished);
        shell.prompter.answers.push_back(false);
        page->Update();
        dialog->close();
        QCOMPARE(shell.prompter.shown.size(), size_t{1});
        QCOMPARE(shell.prompter.shown[0].kind, std::string("yesno"));
        QVERIFY(dialog->isVisible());
        QVERIFY(finished.wait(60000));  // no player: the upgrade ends with IDS_2
        QVERIFY(!upgradeRunning.load());
    }

    // Without a player the closing line is IDS_2, and Update comes back. The header shown is
    // that of the file Update takes, also when its path was typed after Browse.
    void reportsAMissingPlayer() {
        ShellFixture shell;
        shell.WriteConfig(kEnglish);
        fs::path image = MakeSampleImage(shell.Folder() / "Firmware.bin");
        fs::path typed = MakeSampleImage(shell.Folder() / "Typed.bin",
                                         {{2010, 1, 2}, 3, 4, 5, "Typed", "Other"});
        auto dialog = OpenWithImage(shell, image);
        UpgradePage* page = dialog->Upgrade();
        page->PathEdit()->setText(Q(typed.string()));
        QSignalSpy finished(page, &UpgradePage::UpgradeFinished);
        page->Update();
        QCOMPARE(Fields(page),
                 QStringList({Q(typed.string()), "2010-1-2", "3.4.5", "Typed", "Other"}));
        QVERIFY(finished.wait(60000));
        Messages messages(shell.LanguageFile("English"));
        QCOMPARE(Lines(page->MessageList()),
                 QStringList({Q(messages.Text(19)), Q(messages.Text(2))}));
        QVERIFY(page->UpdateButton()->isEnabled());
    }
};

}  // namespace qirvo::test

QTEST_MAIN(qirvo::test::UpgradePageTest)
#include "upgrade_page_test.moc"
