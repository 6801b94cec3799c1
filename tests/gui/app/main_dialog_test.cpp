// The main window: start-up with and without configuration and language files, the tabs, the
// exit guard, the dialog texts of the language file, and the About box.
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>
#include <algorithm>
#include <map>
#include <sstream>

#include "app/about_dialog.h"
#include "app/main_dialog.h"
#include "app/page_tab_ctrl.h"
#include "config/profile_file.h"
#include "device_ops/upgrade_sequence.h"
#include "kit/dialog_texts.h"
#include "pages/upgrade/upgrade_page.h"
#include "qirvo_version.h"
#include "support/gui/gui_fixture.h"

namespace qirvo::test {

namespace fs = std::filesystem;

namespace {

// Returns "<missing>" when no group box has that id, so QCOMPARE reports a readable mismatch
// instead of dereferencing null.
QString GroupTitle(QWidget* root, int id) {
    QGroupBox* g = FindControl<QGroupBox>(root, id);
    return g ? g->title() : QStringLiteral("<missing>");
}

// QAbstractButton covers push buttons and check boxes alike; "<missing>" again stands in when the
// id is absent.
QString ButtonText(QWidget* root, int id) {
    QAbstractButton* b = FindControl<QAbstractButton>(root, id);
    return b ? b->text() : QStringLiteral("<missing>");
}

// The controls whose texts a language file can replace in one dialog (not in dialogs nested in
// it), with their built-in texts.
void CollectTextControls(QWidget* parent, std::map<int, QString>& out) {
    // Recursive walk over every child widget. A child carrying a dialog id is skipped together
    // with its whole subtree, because the continue comes before the recursive call. A child with
    // no id or with -1 is not collected, but its children still are.
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w == nullptr || w->property(kDialogIdProperty).isValid()) continue;
        bool ok = false;
        int id = w->property(kControlIdProperty).toInt(&ok);
        if (ok && id != -1) {
            // QCheckBox is a QAbstractButton and is caught here; line edits match none of the
            // three casts and are never collected.
            if (auto* b = qobject_cast<QAbstractButton*>(w)) out[id] = b->text();
            if (auto* g = qobject_cast<QGroupBox*>(w)) out[id] = g->title();
            if (auto* l = qobject_cast<QLabel*>(w)) out[id] = l->text();
        }
        CollectTextControls(w, out);
    }
}

// Texts that are words (not a number, a symbol or empty) need a translation.
bool NeedsTranslation(const QString& text) {
    // Shorter than two characters after trimming means no translation: "1", ":" and "" are
    // skipped, while "MB" or "Exit" count because they hold a letter.
    if (text.trimmed().size() < 2) return false;
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
}

}  // namespace

// A Qt Test class: each private slot is one test, and a slot ending in _data supplies the rows its
// namesake fetches with QFETCH.
class MainDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after every test function. It clears the upgrade-running flag that
    // exitAsksWhileAnUpgradeRuns sets, so a running upgrade never leaks into a later test's exit
    // path.
    void cleanup() { upgradeRunning = false; }

    void startsWithoutConfigurationOrLanguageFiles() {
        // No language files are installed, so the dialog can only show its built-in texts.
        ShellFixture shell(/*withLanguages=*/false);
        auto dialog = shell.MakeDialog();

        // The missing configuration is created empty; every default applies.
        QVERIFY(fs::exists(shell.ConfigFile()));
        QCOMPARE(dialog->Config().vendorId, DefaultVendorId);
        QCOMPARE(dialog->Config().productId, DefaultProductId);
        QVERIFY(dialog->Config().languageFile.empty());
        // Nothing may be asked of the user on this start-up path.
        QVERIFY(shell.prompter.shown.empty());

        // The built-in texts of the forms.
        QCOMPARE(dialog->windowTitle(), Q("Обновление ПО для Velora players"));
        QCOMPARE(ButtonText(dialog.get(), 1003), Q("Выход"));
        UpgradePage* upgrade = dialog->Upgrade();
        QCOMPARE(GroupTitle(upgrade, 1102), Q(" Файл с прошивкой "));
        QCOMPARE(ButtonText(upgrade, 1005), Q("Обновить"));
    }

    // The LANGUAGE value must match a language's name exactly, so "english" in lower case selects
    // no file and leaves the Russian built-in texts. An empty value or a missing key selects
    // English.
    void selectsTheLanguageByItsExactName_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("languageFile");  // empty: none
        QTest::addColumn<QString>("exitText");
        QTest::newRow("English") << "[SYSTEM]\nLANGUAGE=English\n"
                                 << "English"
                                 << "Exit";
        QTest::newRow("empty value means English") << "[SYSTEM]\nLANGUAGE=\n"
                                                   << "English"
                                                   << "Exit";
        QTest::newRow("no key means English") << "[DEVICE_ID]\nVID=1a2b\n"
                                              << "English"
                                              << "Exit";
        QTest::newRow("case matters") << "[SYSTEM]\nLANGUAGE=english\n"
                                      << ""
                                      << "Выход";
        QTest::newRow("Russian") << Q("[SYSTEM]\nLANGUAGE=Русский\n") << "Russian"
                                 << "Выход";
        QTest::newRow("Chinese") << Q("[SYSTEM]\nLANGUAGE=简体中文\n") << "Chinese"
                                 << "退出";
        QTest::newRow("unknown") << "[SYSTEM]\nLANGUAGE=Klingon\n"
                                 << ""
                                 << "Выход";
    }
    void selectsTheLanguageByItsExactName() {
        QFETCH(QString, config);
        QFETCH(QString, languageFile);
        QFETCH(QString, exitText);
        ShellFixture shell;
        shell.WriteConfig(config.toStdString());
        auto dialog = shell.MakeDialog();
        fs::path expected =
            languageFile.isEmpty() ? fs::path() : shell.LanguageFile(languageFile.toStdString());
        QCOMPARE(QString::fromStdString(dialog->Config().languageFile.string()),
                 QString::fromStdString(expected.string()));
        // The Exit button shows which texts were actually applied, not only which file was picked.
        QCOMPARE(ButtonText(dialog.get(), 1003), exitText);
    }

    void readsThePlayerIds() {
        ShellFixture shell;
        // VID keeps its 0x prefix. PID "32g6" is read as hex up to the first non-hex character, so
        // it gives 0x32.
        shell.WriteConfig("[DEVICE_ID]\nVID=0x1A2B\nPID=32g6\n");
        auto dialog = shell.MakeDialog();
        QCOMPARE(dialog->Config().vendorId, uint16_t{0x1A2B});
        QCOMPARE(dialog->Config().productId, uint16_t{0x32});
    }

    // The built-in tab titles stay when the language file has no IDD<dialog>_TAB keys (or
    // there is no language file); the shipped files name the tabs in their own language.
    void showsTheFivePagesInOrderUnderTheirTitles() {
        // The built-in titles mix Russian and English; they stay when no language file applies.
        const QStringList builtIn = {Q("Обновление ПО"), "Generate Firmware", Q("Память"),
                                     "UI Replace", "System Parameter"};
        const std::pair<const char*, QStringList> cases[] = {
            {"", builtIn},
            {"English",
             {"Firmware Upgrade", "Generate Firmware", "Flash Tools", "UI Replace",
              "System Parameter"}},
            {"Русский",
             {Q("Обновление ПО"), Q("Создание прошивки"), Q("Память"), Q("Замена UI"),
              Q("Параметры системы")}},
            {"简体中文",
             {Q("固件升级"), Q("生成固件"), Q("闪存工具"), Q("UI 替换"), Q("系统参数")}},
        };
        for (const auto& [language, titles] : cases) {
            // An empty name builds the fixture without language files, giving the built-in case.
            ShellFixture shell(*language != 0);
            shell.WriteConfig(std::string("[SYSTEM]\nLANGUAGE=") + language + "\n");
            auto dialog = shell.MakeDialog();
            PageTabCtrl* tabs = dialog->Tabs();
            // Dialog ids of the five pages in tab order; each page widget carries its id as
            // kDialogIdProperty.
            const int ids[] = {129, 130, 136, 133, 144};
            QCOMPARE(tabs->count(), 5);
            QCOMPARE(tabs->PageCount(), 5);
            for (int i = 0; i < 5; ++i) {
                QCOMPARE(tabs->tabText(i), titles[i]);
                QCOMPARE(tabs->DialogIdAt(i), ids[i]);
                // The tab holds the page widget itself, not a wrapper around it.
                QCOMPARE(tabs->widget(i), tabs->PageAt(i));
                QCOMPARE(tabs->PageAt(i)->property(kDialogIdProperty).toInt(), ids[i]);
            }
            QCOMPARE(tabs->Current(), 0);
            // Start-up shows the first tab, which is the upgrade page.
            QCOMPARE(tabs->PageAt(0), static_cast<QWidget*>(dialog->Upgrade()));
        }
    }

    void aTabChosenWithTheKeyboardShowsItsPage() {
        ShellFixture shell;
        auto dialog = shell.MakeDialog();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        PageTabCtrl* tabs = dialog->Tabs();
        tabs->tabBar()->setFocus();
        // The tab bar needs keyboard focus for the arrow key to move to tab 1, which must also
        // swap which page is visible.
        QTest::keyClick(tabs->tabBar(), Qt::Key_Right);
        QCOMPARE(tabs->Current(), 1);
        QVERIFY(tabs->PageAt(1)->isVisible());
        QVERIFY(!tabs->PageAt(0)->isVisible());

        // A click on the tab already shown changes nothing.
        QRect second = tabs->tabBar()->tabRect(1);
        // Clicking the current tab keeps it current; clicking tab 0 then switches back and shows
        // its page.
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, second.center());
        QCOMPARE(tabs->Current(), 1);
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(0).center());
        QCOMPARE(tabs->Current(), 0);
        QVERIFY(tabs->PageAt(0)->isVisible());
    }

    void refusesASeventeenthPage() {
        PageTabCtrl tabs;
        for (int i = 0; i < PageTabCtrl::kMaxPages; ++i) {
            // Fills the control to kMaxPages, each page parented to the control with its own
            // dialog id.
            QVERIFY(tabs.AddPage(QString::number(i), new QWidget(&tabs), 200 + i));
        }
        QWidget extra;
        // One more page is refused, and the page count stays at kMaxPages.
        QVERIFY(!tabs.AddPage("17", &extra, 999));
        QCOMPARE(tabs.PageCount(), PageTabCtrl::kMaxPages);
        // A page that was not made still gets its tab.
        PageTabCtrl other;
        // A null page is accepted. InitPages then gives its tab a widget carrying dialog id 130.
        QVERIFY(other.AddPage("empty", nullptr, 130));
        other.InitPages();
        QCOMPARE(other.count(), 1);
        QCOMPARE(other.widget(0)->property(kDialogIdProperty).toInt(), 130);
    }

    // The user is asked only while an upgrade runs. Yes closes the window and No keeps it open,
    // whether exit comes from the button or from a close request.
    void exitAsksWhileAnUpgradeRuns_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("answerYes");
        QTest::addColumn<bool>("byCloseRequest");
        QTest::addColumn<bool>("closes");
        QTest::newRow("idle, exit button") << false << false << false << true;
        QTest::newRow("idle, close request") << false << false << true << true;
        QTest::newRow("running, No to exit button") << true << false << false << false;
        QTest::newRow("running, No to close request") << true << false << true << false;
        QTest::newRow("running, Yes to exit button") << true << true << false << true;
        QTest::newRow("running, Yes to close request") << true << true << true << true;
    }
    void exitAsksWhileAnUpgradeRuns() {
        QFETCH(bool, running);
        QFETCH(bool, answerYes);
        QFETCH(bool, byCloseRequest);
        QFETCH(bool, closes);
        // Without a language file the built-in question, caption and icon are expected.
        ShellFixture shell(false);  // no language file: the built-in question
        auto dialog = shell.MakeDialog();
        dialog->show();
        upgradeRunning = running;
        // The queued answer is consumed only if a question is actually shown.
        shell.prompter.answers.push_back(answerYes);
        if (byCloseRequest) {
            dialog->close();
        } else {
            QTest::mouseClick(FindControl<QPushButton>(dialog.get(), 1003), Qt::LeftButton);
        }
        // The window is still visible exactly when the exit was refused.
        QCOMPARE(dialog->isVisible(), !closes);
        if (running) {
            QCOMPARE(shell.prompter.shown.size(), size_t{1});
            const auto& asked = shell.prompter.shown[0];
            QCOMPARE(asked.kind, std::string("yesno"));
            // The built-in question and caption are the Chinese texts, checked byte for byte.
            QCOMPARE(asked.text, std::string("正在升级固件，确定退出？"));
            QCOMPARE(asked.caption, std::string("警告"));
            QVERIFY(asked.icon == MessageIcon::Warning);
        } else {
            QVERIFY(shell.prompter.shown.empty());
        }
    }

    void englishReplacesCaptionsAndControlTexts() {
        ShellFixture shell;
        shell.WriteConfig("[SYSTEM]\nLANGUAGE=English\n");
        auto dialog = shell.MakeDialog();
        // IDD102_TITLE of English.ini replaces the window caption.
        QCOMPARE(dialog->windowTitle(), Q("Firmware update for Velora players"));
        QCOMPARE(ButtonText(dialog.get(), 1003), Q("Exit"));
        UpgradePage* upgrade = dialog->Upgrade();
        QCOMPARE(GroupTitle(upgrade, 1102), Q(" Firmware file "));
        QCOMPARE(GroupTitle(upgrade, 1103), Q(" Firmware information "));
        QCOMPARE(GroupTitle(upgrade, 1108), Q(" Update information "));
        const std::pair<int, const char*> buttons[] = {
            {1002, "Browse"}, {1007, "Clear"}, {1005, "Update"}};
        for (const auto& [id, text] : buttons) QCOMPARE(ButtonText(upgrade, id), Q(text));
        // Each caption names its field and reaches it with Alt and a letter of its own.
        const std::pair<int, const char*> labels[] = {
            {1104, "&Date"}, {1105, "&Vendor"}, {1106, "V&ersion"}, {1107, "&Model"}};
        for (const auto& [id, text] : labels) {
            QLabel* label = FindControl<QLabel>(upgrade, id);
            QCOMPARE(label->text(), Q(text));
            QVERIFY(label->buddy() != nullptr);
        }
        // Accessible names match the group titles without their padding spaces.
        QCOMPARE(upgrade->MessageList()->accessibleName(), Q("Update information"));
        QCOMPARE(upgrade->PathEdit()->accessibleName(), Q("Firmware file"));
        QCOMPARE(dialog->Tabs()->tabText(0), Q("Firmware Upgrade"));
    }

    // One dialog's keys reach its own buttons, check boxes, group boxes and labels only: not
    // edits, not controls without an id or with -1, not those of a dialog nested inside it.
    void dialogTextsReachOnlyTheDialogsOwnControls() {
        ScratchDir dir;
        fs::path file = dir / "Test.ini";
        // IDD1_-1 targets the -1 id, which is never replaced. IDD1_15 is empty and keeps the
        // built-in text. IDD1_20 names a control of the nested dialog, and the quoted IDD1_17
        // keeps its inner spaces.
        WriteTextFile(file,
                      "[Setting]\nLanguage=Test\n[String]\n"
                      "IDD1_TITLE=Caption\nIDD1_10=Button\nIDD1_11=Check\nIDD1_12=Group\n"
                      "IDD1_13=Label\nIDD1_14=Edit\nIDD1_-1=Unit\nIDD1_15=\nIDD1_16=Deep\n"
                      "IDD1_20=Wrong dialog\nIDD2_20=Nested\nIDD1_17=\"  padded  \"\n");
        QWidget window;
        // The dialog id given to ApplyDialogTexts must match this property for the window to count
        // as dialog 1.
        window.setProperty(kDialogIdProperty, 1);
        window.setWindowTitle("old caption");
        // Parents the control and sets its control id, returning the same typed pointer so the
        // texts can be checked later.
        auto make = [](auto* w, int id, QWidget* parent) {
            w->setParent(parent);
            w->setProperty(kControlIdProperty, id);
            return w;
        };
        auto* button = make(new QPushButton("b"), 10, &window);
        auto* check = make(new QCheckBox("c"), 11, &window);
        auto* group = make(new QGroupBox("g"), 12, &window);
        auto* label = make(new QLabel("l"), 13, &window);
        auto* edit = make(new QLineEdit("e"), 14, &window);
        auto* unit = make(new QLabel("MB"), -1, &window);
        auto* emptyValue = make(new QLabel("keep"), 15, &window);
        // Sits inside the group box, so it is reached only through the walk into non-dialog
        // children.
        auto* deep = make(new QLabel("d"), 16, group);  // inside a group box
        auto* padded = make(new QLabel("p"), 17, &window);
        auto* noId = new QLabel("no id", &window);
        auto* page = new QWidget(&window);
        // A child with its own dialog id is a nested dialog: keys of dialog 1 must not reach
        // control 20 inside it.
        page->setProperty(kDialogIdProperty, 2);
        auto* nested = make(new QPushButton("n"), 20, page);

        ApplyDialogTexts(&window, 1, file);
        QCOMPARE(window.windowTitle(), Q("Caption"));
        QCOMPARE(button->text(), Q("Button"));
        QCOMPARE(check->text(), Q("Check"));
        QCOMPARE(group->title(), Q("Group"));
        QCOMPARE(label->text(), Q("Label"));
        // Line edits keep their text even when a key names them.
        QCOMPARE(edit->text(), Q("e"));
        QCOMPARE(unit->text(), Q("MB"));
        QCOMPARE(emptyValue->text(), Q("keep"));
        QCOMPARE(deep->text(), Q("Deep"));
        // The quotes are stripped and the spaces inside them are kept.
        QCOMPARE(padded->text(), Q("  padded  "));
        QCOMPARE(noId->text(), Q("no id"));
        QCOMPARE(nested->text(), Q("n"));

        // Applying dialog 2's keys to the nested page reaches its own control 20.
        ApplyDialogTexts(page, 2, file);
        QCOMPARE(nested->text(), Q("Nested"));

        // No language file: nothing changes.
        QPushButton lone("built-in");
        lone.setProperty(kControlIdProperty, 10);
        // An empty path stands for no language file, and every text stays as built.
        ApplyDialogTexts(&lone, 1, fs::path());
        QCOMPARE(lone.text(), Q("built-in"));
    }

    // Each language file has a text for every caption and every worded control of every dialog,
    // and each of its dialog keys names a control that exists.
    void languageFilesCoverEveryDialog() {
        // Built from the built-in texts only, so the collected map records what each control shows
        // without a language file.
        ShellFixture shell(/*withLanguages=*/false);
        auto dialog = shell.MakeDialog();  // built-in texts
        AboutDialog about(fs::path{});
        std::map<int, std::map<int, QString>> controls;  // dialog -> control -> built-in text
        // Main dialog 102 and About box 100, followed by one entry per tab page under its own
        // dialog id.
        std::vector<std::pair<int, QWidget*>> dialogs = {{102, dialog.get()}, {100, &about}};
        for (int i = 0; i < dialog->Tabs()->PageCount(); ++i) {
            dialogs.emplace_back(dialog->Tabs()->DialogIdAt(i), dialog->Tabs()->PageAt(i));
        }
        for (const auto& [id, widget] : dialogs) CollectTextControls(widget, controls[id]);
        // Seven dialogs: the main window, the About box and the five pages. Nested pages are
        // skipped by the collector, so controls are never counted twice.
        QCOMPARE(controls.size(), size_t{7});

        // Matches only numeric control keys; _TITLE keys and negative ids such as _-1 do not
        // match.
        const QRegularExpression key(QStringLiteral("^IDD([0-9]+)_([0-9]+)="));
        for (const char* name : {"English", "Russian", "Chinese"}) {
            fs::path file = ProgramDir() / "Language" / (std::string(name) + ".ini");
            ProfileFile profile = ProfileFile::Load(file);
            QVERIFY(profile.WasRead());
            for (int id : {100, 102}) {
                QVERIFY2(
                    !profile.GetString("String", "IDD" + std::to_string(id) + "_TITLE").empty(),
                    name);
            }
            for (const auto& [dialogId, texts] : controls) {
                for (const auto& [controlId, text] : texts) {
                    // Numbers, symbols and empty texts need no entry in any language file.
                    if (!NeedsTranslation(text)) continue;
                    std::string k =
                        "IDD" + std::to_string(dialogId) + "_" + std::to_string(controlId);
                    QVERIFY2(!profile.GetString("String", k).empty(),
                             (std::string(name) + ": " + k).c_str());
                }
            }
            // The raw lines are scanned so that every key written in the file is checked against a
            // control that exists.
            std::istringstream lines(ReadTextFile(file));
            for (std::string line; std::getline(lines, line);) {
                QRegularExpressionMatch m = key.match(Q(line));
                if (!m.hasMatch()) continue;
                int dialogId = m.captured(1).toInt();
                int controlId = m.captured(2).toInt();
                // The count check runs first; with && short-circuiting, operator[] never inserts
                // an empty entry for an unknown dialog.
                QVERIFY2(controls.count(dialogId) && controls[dialogId].count(controlId),
                         (std::string(name) + ": " + line).c_str());
            }
        }
    }

    // Every page fits the tab control's page area (the window is fixed in size).
    void everyPageFitsItsTab() {
        for (const char* language : {"English", "Русский", "简体中文"}) {
            ShellFixture shell;
            shell.WriteConfig(std::string("[SYSTEM]\nLANGUAGE=") + language + "\n");
            auto dialog = shell.MakeDialog();
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
            // Minimum, maximum and current size are equal, so the window cannot grow to fit a
            // longer translation.
            QCOMPARE(dialog->size(), dialog->minimumSize());
            QCOMPARE(dialog->size(), dialog->maximumSize());
            for (int i = 0; i < dialog->Tabs()->PageCount(); ++i) {
                QWidget* page = dialog->Tabs()->PageAt(i);
                // The size of the current page stands for the page area; each page's
                // minimumSizeHint must fit inside it in every language.
                QSize area = dialog->Tabs()->currentWidget()->size();
                QSize needed = page->minimumSizeHint();
                QVERIFY2(needed.width() <= area.width() && needed.height() <= area.height(),
                         qPrintable(QStringLiteral("%1 page %2 needs %3x%4, has %5x%6")
                                        .arg(language)
                                        .arg(i + 1)
                                        .arg(needed.width())
                                        .arg(needed.height())
                                        .arg(area.width())
                                        .arg(area.height())));
            }
        }
    }

    void aboutBoxAndItsItem() {
        ShellFixture shell;
        shell.WriteConfig("[SYSTEM]\nLANGUAGE=English\n");
        auto dialog = shell.MakeDialog();
        QAction* item = dialog->AboutAction();
        QVERIFY(item != nullptr);
        QCOMPARE(item->text(), Q("About QirvoTool"));  // IDD102_ABOUT of the language file
        QCOMPARE(item->data().toInt(), MainDialog::kAboutCommand);
        // F1 reaches the action only while it belongs to the dialog, which the next check
        // requires.
        QCOMPARE(item->shortcut(), QKeySequence(Qt::Key_F1));
        QVERIFY(dialog->actions().contains(item));

        AboutDialog builtIn(fs::path{});
        // The About box's built-in texts are Chinese; the English file replaces the caption and
        // the OK button.
        QCOMPARE(builtIn.windowTitle(), Q("关于 QirvoTool"));
        QCOMPARE(ButtonText(&builtIn, 1), Q("确定"));
        AboutDialog english(dialog->Config().languageFile);
        QCOMPARE(english.windowTitle(), Q("About QirvoTool"));
        QCOMPARE(ButtonText(&english, 1), Q("OK"));
        // The project's version, the licence line of the language file, and the home page only
        // when the build was given one.
        auto* text = english.findChild<QLabel*>(QStringLiteral("textLabel"));
        QVERIFY(text != nullptr);
        QVERIFY2(text->text().startsWith(Q("QirvoTool ") + Q(kProjectVersion) + Q(" ")),
                 qPrintable(text->text()));
        // The licence line reads the same with built-in and English texts.
        QCOMPARE(FindControl<QLabel>(&builtIn, 1001)->text(),
                 Q("Licensed under the Apache License, Version 2.0."));
        QCOMPARE(FindControl<QLabel>(&english, 1001)->text(),
                 Q("Licensed under the Apache License, Version 2.0."));
        auto* homepage = english.findChild<QLabel*>(QStringLiteral("homepageLabel"));
        QVERIFY(homepage != nullptr);
        // The homepage label is hidden exactly when the build's homepage string is empty;
        // otherwise it must contain that address.
        QCOMPARE(homepage->isHidden(), std::string(kProjectHomepage).empty());
        if (!homepage->isHidden()) QVERIFY(homepage->text().contains(Q(kProjectHomepage)));
        QTest::mouseClick(FindControl<QPushButton>(&english, 1), Qt::LeftButton);
        // The OK button accepts the dialog.
        QCOMPARE(english.result(), int(QDialog::Accepted));
    }
};

}  // namespace qirvo::test

// Builds the test application and runs every slot in order. The .moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(qirvo::test::MainDialogTest)
#include "main_dialog_test.moc"
