// The generation page: page start, the choosers and what they remember, the UI list, Generate
// with its messages and configuration changes, the image it writes (byte for byte what `build`
// writes), the worker, and the upgrade page offering the output afterwards.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <tuple>

#include "common/bytes.h"
#include "config/message_ids.h"
#include "config/messages.h"
#include "config/profile_file.h"
#include "firmware/firmware_generation.h"
#include "firmware/resource_package.h"
#include "pages/firmware_build/firmware_build_page.h"
#include "pages/upgrade/upgrade_page.h"
#include "support/gui/gui_fixture.h"

namespace qirvo::test {

namespace fs = std::filesystem;

namespace {

constexpr int kSysCodeEdit = 1014, kMenuEdit = 1015, kUiEdit = 1016, kOutputEdit = 1020;
constexpr int kMajorEdit = 1025, kMinorEdit = 1011, kSubEdit = 1012;
constexpr int kVendorEdit = 1026, kModelEdit = 1027, kSizeEdit = 1023;
constexpr int kSysCodeButton = 1017, kMenuButton = 1018, kUiButton = 1019, kOutputButton = 1021;
constexpr int kGenerateButton = 1024;

// A program folder of its own with the build's data files and language files, a configuration
// file there, and the generation page made on it.
class PageFixture {
public:
    explicit PageFixture(const char* language = "English")
        : backend(std::vector<fs::path>{}, clock) {
        const fs::path build = ProgramDir();
        program_ = dir_ / "prog";
        fs::create_directories(program_);
        fs::copy(build / "Language", program_ / "Language", fs::copy_options::recursive);
        for (const char* name : {kResourcePackageName, kFont12Name, kFont16Name, kCharsetName}) {
            fs::copy_file(build / name, program_ / name);
        }
        for (const char* name : {"SysCode.bin", "Menu.res", "Ui1.uis", "Ui2.uis"}) {
            fs::copy_file(build / "samples" / name, dir_ / name);
        }
        fs::create_directories(dir_ / "out");
        config.programFolder = program_;
        config.configFile = program_ / "VeloraCfg.ini";
        if (language != nullptr)
            config.languageFile = program_ / "Language" / (std::string(language) + ".ini");
    }

    std::unique_ptr<FirmwareBuildPage> MakePage() {
        return std::make_unique<FirmwareBuildPage>(PageServices{prompter, clock, backend, config});
    }
    void WriteConfig(const std::string& text) const { WriteTextFile(config.configFile, text); }
    std::string Config(const char* section, const std::string& key) const {
        return ReadProfileString(config.configFile, section, key);
    }
    std::string Message(int id) const { return Messages(config.languageFile).Text(id); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    const fs::path& Program() const { return program_; }

    // Chooses every input through the page's choosers: system code, menu, the UI files, and
    // the folder "out".
    void ChooseInputs(FirmwareBuildPage* page, const std::vector<std::string>& uis) {
        prompter.files.push_back({dir_ / "SysCode.bin"});
        page->ChooseSysCode();
        prompter.files.push_back({dir_ / "Menu.res"});
        page->ChooseMenu();
        for (const std::string& ui : uis) {
            prompter.files.push_back({dir_ / ui});
            page->AddUiFile();
        }
        prompter.folders.push_back(dir_ / "out");
        page->ChooseOutputFolder();
    }

    ScriptedPrompter prompter;
    FakeClock clock;
    VirtualBackend backend;
    ToolConfig config;

private:
    ScratchDir dir_;
    fs::path program_;
};

QLineEdit* Edit(QWidget* page, int id) {
    return FindControl<QLineEdit>(page, id);
}
QString Text(QWidget* page, int id) {
    QLineEdit* edit = Edit(page, id);
    return edit ? edit->text() : QStringLiteral("<missing>");
}

// Generate, then the end of the worker; the status it ended with.
int GenerateAndWait(FirmwareBuildPage* page) {
    QSignalSpy finished(page, &FirmwareBuildPage::GenerationFinished);
    page->Generate();
    if (!finished.wait(120000)) {
        QTest::qFail("the generation did not end", __FILE__, __LINE__);
        return -1;
    }
    return finished.at(0).at(0).toInt();
}

std::vector<std::string> Texts(const ScriptedPrompter& prompter) {
    return prompter.Texts();
}

}  // namespace

class FirmwareBuildPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsWithTheDefaultsAndReadsTheConfigurationOnlyWhenItExists() {
        PageFixture f;
        auto page = f.MakePage();
        QCOMPARE(Text(page.get(), kMajorEdit), QStringLiteral("0"));
        QCOMPARE(Text(page.get(), kMinorEdit), QStringLiteral("0"));
        QCOMPARE(Text(page.get(), kSubEdit), QStringLiteral("0"));
        QCOMPARE(Text(page.get(), kVendorEdit), QStringLiteral("Kestrane"));
        QCOMPARE(Text(page.get(), kModelEdit), QStringLiteral("Velora SDK 1.0"));
        for (int id : {kSysCodeEdit, kMenuEdit, kUiEdit, kOutputEdit, kSizeEdit}) {
            QCOMPARE(Text(page.get(), id), QString());
        }
        QVERIFY(!fs::exists(f.config.configFile));

        // Keys in any case; the UI list up to UINUM, each entry followed by ";".
        f.WriteConfig(
            "[syscode]\nPath1=/a/sys.bin\n[MENU]\nPATH1=/a/menu.res\n"
            "[ui]\nUINUM=2\nPATH1=/a/u1.uis\npath2=/a/u2.uis\nPATH3=/a/old.uis\n"
            "[FW_SAVE_PATH]\nPATH=/a/Firmware.bin\n");
        page = f.MakePage();
        QCOMPARE(Text(page.get(), kSysCodeEdit), QStringLiteral("/a/sys.bin"));
        QCOMPARE(Text(page.get(), kMenuEdit), QStringLiteral("/a/menu.res"));
        QCOMPARE(Text(page.get(), kUiEdit), QStringLiteral("/a/u1.uis;/a/u2.uis;"));
        QCOMPARE(Text(page.get(), kOutputEdit), QStringLiteral("/a/Firmware.bin"));
        QVERIFY(Edit(page.get(), kUiEdit)->isReadOnly());
        QCOMPARE(Edit(page.get(), kMajorEdit)->maxLength(), 4);
    }

    // The choosers' titles and filters (built in, or from the language file), the edit emptied
    // before the chooser and left empty on cancel with the key unchanged, the output path made
    // from the folder (the root folder too).
    void choosersFillTheEditsAndRememberThePaths() {
        for (const char* language : {static_cast<const char*>(nullptr), "English"}) {
            PageFixture f(language);
            auto page = f.MakePage();
            const bool english = language != nullptr;
            f.prompter.files.push_back({f / "SysCode.bin"});
            QTest::mouseClick(FindControl<QPushButton>(page.get(), kSysCodeButton), Qt::LeftButton);
            QCOMPARE(Text(page.get(), kSysCodeEdit), Q((f / "SysCode.bin").string()));
            QCOMPARE(f.Config("SYSCODE", "PATH1"), (f / "SysCode.bin").string());
            QCOMPARE(f.prompter.pickTitles.back(), std::string("Open"));
            QCOMPARE(f.prompter.pickFilters.back(), std::string("All Files(*.*)|*.*||"));

            f.prompter.files.push_back({f / "Menu.res"});
            page->ChooseMenu();
            QCOMPARE(f.prompter.pickFilters.back(),
                     std::string(english ? "Menu files (*.res)|*.res|All Files(*.*)|*.*||"
                                         : "菜单文件 (*.res)|*.res|All Files(*.*)|*.*||"));
            page->ChooseMenu();  // cancelled
            QCOMPARE(Text(page.get(), kMenuEdit), QString());
            QCOMPARE(f.Config("MENU", "PATH1"), (f / "Menu.res").string());

            page->AddUiFile();
            QCOMPARE(f.prompter.pickFilters.back(),
                     std::string(english ? "UI files (*.uis)|*.uis|All Files(*.*)|*.*||"
                                         : "UI文件 (*.uis)|*.uis|All Files(*.*)|*.*||"));

            const std::vector<std::pair<fs::path, std::string>> folders = {
                {"/", "/Firmware.bin"},
                {f / "out", (f / "out" / "Firmware.bin").string()},
                {f / "out/", (f / "out" / "Firmware.bin").string()}};
            for (const auto& [folder, output] : folders) {
                f.prompter.folders.push_back(folder);
                QTest::mouseClick(FindControl<QPushButton>(page.get(), kOutputButton),
                                  Qt::LeftButton);
                QCOMPARE(Text(page.get(), kOutputEdit), Q(output));
                QCOMPARE(f.Config("FW_SAVE_PATH", "PATH"), output);
            }
            page->ChooseOutputFolder();  // cancelled
            QCOMPARE(Text(page.get(), kOutputEdit), QString());
            QCOMPARE(f.Config("FW_SAVE_PATH", "PATH"), (f / "out" / "Firmware.bin").string());
            QCOMPARE(f.prompter.pickTitles.back(), std::string("Selected Directory:"));
        }
    }

    // The list starts afresh at page start and after each generation (the edit emptied before
    // the chooser, also when it is cancelled); an eleventh file is refused; after a generation
    // the new list counts from 1 and older keys past UINUM are no longer read.
    void uiListRestartsAndHoldsAtMostTenFiles() {
        PageFixture f;
        f.WriteConfig("[UI]\nUINUM=2\nPATH1=/a/u1.uis\nPATH2=/a/u2.uis\n");
        auto page = f.MakePage();
        page->AddUiFile();  // cancelled
        QCOMPARE(Text(page.get(), kUiEdit), QString());
        QCOMPARE(f.Config("UI", "UINUM"), std::string("2"));

        QString expected;
        for (int i = 1; i <= 10; ++i) {
            fs::path ui = f / ("u" + std::to_string(i) + ".uis");
            fs::copy_file(f / "Ui1.uis", ui);
            f.prompter.files.push_back({ui});
            page->AddUiFile();
            expected += Q(ui.string()) + ";";
            QCOMPARE(f.Config("UI", "UINUM"), std::to_string(i));
            QCOMPARE(f.Config("UI", "PATH" + std::to_string(i)), ui.string());
        }
        QCOMPARE(Text(page.get(), kUiEdit), expected);
        f.prompter.files.push_back({f / "u11.uis"});
        page->AddUiFile();
        QCOMPARE(Texts(f.prompter), std::vector<std::string>{f.Message(msg::kTooManyUiFiles)});
        QCOMPARE(Text(page.get(), kUiEdit), expected);
        QCOMPARE(f.Config("UI", "UINUM"), std::string("10"));
        QCOMPARE(f.Config("UI", "PATH11"), std::string());

        // A generation (it stops on the missing system code, which leaves the UI keys alone),
        // then a new list from 1; the older keys stay in the file, past UINUM.
        f.prompter.shown.clear();
        QVERIFY(GenerateAndWait(page.get()) != 0);
        QCOMPARE(f.Config("UI", "UINUM"), std::string("10"));
        f.prompter.files.push_back({f / "Ui2.uis"});
        page->AddUiFile();
        QCOMPARE(Text(page.get(), kUiEdit), Q((f / "Ui2.uis").string()) + ";");
        QCOMPARE(f.Config("UI", "UINUM"), std::string("1"));
        QCOMPARE(f.Config("UI", "PATH1"), (f / "Ui2.uis").string());
        QCOMPARE(f.Config("UI", "PATH2"), (f / "u2.uis").string());
        QCOMPARE(f.Config("UI", "PATH10"), (f / "u10.uis").string());
        auto restarted = f.MakePage();
        QCOMPARE(Text(restarted.get(), kUiEdit), Q((f / "Ui2.uis").string()) + ";");
    }

    // Choose, type, generate: the size, IDS_38, the page busy while the worker runs; the image
    // is byte for byte what `build` writes from the same inputs and date; the upgrade page of
    // the next start offers it.
    void generatesWhatBuildWritesAndTheUpgradePageOffersIt() {
        PageFixture f;
        auto page = f.MakePage();
        f.ChooseInputs(page.get(), {"Ui1.uis", "Ui2.uis"});
        Edit(page.get(), kMajorEdit)->setText("1");
        Edit(page.get(), kMinorEdit)->setText("2");
        Edit(page.get(), kSubEdit)->setText("30");
        const std::string vendor(31, 'v');  // 31 characters fit
        Edit(page.get(), kVendorEdit)->setText(Q(vendor));
        qputenv("SOURCE_DATE_EPOCH", "1234567890");

        QSignalSpy finished(page.get(), &FirmwareBuildPage::GenerationFinished);
        QTest::mouseClick(FindControl<QPushButton>(page.get(), kGenerateButton), Qt::LeftButton);
        QVERIFY(page->Busy());
        QVERIFY(!page->isEnabled());
        QCOMPARE(page->cursor().shape(), Qt::BusyCursor);
        QVERIFY(finished.wait(120000));
        qunsetenv("SOURCE_DATE_EPOCH");
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        QVERIFY(page->isEnabled());
        QVERIFY(!page->Busy());

        const fs::path image = f / "out" / "Firmware.bin";
        QCOMPARE(Texts(f.prompter), std::vector<std::string>{f.Message(msg::kGenerated)});
        QCOMPARE(Text(page.get(), kOutputEdit), Q(image.string()));
        QCOMPARE(Text(page.get(), kSizeEdit), Q(FormatImageSize(fs::file_size(image))));

        CliRun cli = RunCliProgram(
            {"--program-dir", f.Program().string(), "build", "--syscode",
             (f / "SysCode.bin").string(), "--menu", (f / "Menu.res").string(), "--ui",
             (f / "Ui1.uis").string(), "--ui", (f / "Ui2.uis").string(), "--version", "1.2.30",
             "--vendor", vendor, "--out", (f / "cli.bin").string()},
            {"SOURCE_DATE_EPOCH=1234567890"});
        QVERIFY2(cli.status == 0, cli.err.c_str());
        QVERIFY(ReadFile(image) == ReadFile(f / "cli.bin"));
        const std::optional<FirmwareHeaderInfo> read = ReadFirmwareHeader(image);
        QVERIFY(read.has_value());
        const FirmwareHeaderInfo& info = *read;
        QCOMPARE(info.year, uint16_t{2009});
        QCOMPARE(info.vendor, vendor);

        page.reset();
        MainDialog dialog(ShellServices{f.prompter, f.clock, f.backend, f.Program()});
        QCOMPARE(dialog.Upgrade()->PathEdit()->text(), Q(image.string()));
        QVERIFY(dialog.Upgrade()->UpdateButton()->isEnabled());
    }

    // What stops a generation: the message boxes in order, with their captions and icons, the
    // edits emptied, the size "0" after a missing input, and an earlier image at the output
    // path kept.
    void refusals_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("vendor of 32") << "vendor";
        QTest::newRow("model of 32") << "model";
        QTest::newRow("system code chooser cancelled") << "syscode";
        QTest::newRow("output is the menu") << "output";
    }
    void refusals() {
        QFETCH(QString, what);
        PageFixture f;
        auto page = f.MakePage();
        f.ChooseInputs(page.get(), {"Ui1.uis"});
        const fs::path earlier = f / "out" / "Firmware.bin";
        WriteTextFile(earlier, "earlier image");
        Edit(page.get(), kSizeEdit)->setText("old");
        using Shown = std::tuple<std::string, std::string, MessageIcon>;
        std::vector<Shown> expected;
        QString sizeAfter = QStringLiteral("old");
        int emptied = -1;
        if (what == "vendor") {
            Edit(page.get(), kVendorEdit)->setText(QString(32, 'v'));
            expected = {{f.Message(msg::kVendorTooLong), "", MessageIcon::None}};
            emptied = kVendorEdit;
        } else if (what == "model") {
            Edit(page.get(), kModelEdit)->setText(QString(32, 'm'));
            expected = {{f.Message(msg::kModelTooLong), "", MessageIcon::None}};
            emptied = kModelEdit;
        } else if (what == "syscode") {
            page->ChooseSysCode();  // cancelled: the edit stays empty
            expected = {{f.Message(msg::kNoSystemCode), "Error", MessageIcon::Error},
                        {f.Message(msg::kNotGenerated), "Error!", MessageIcon::Error}};
            sizeAfter = QStringLiteral("0");
            emptied = kSysCodeEdit;
        } else {
            Edit(page.get(), kOutputEdit)->setText(Q((f / "Menu.res").string()));
            expected = {{f.Message(msg::kOutputIsInput), "Error", MessageIcon::Error},
                        {f.Message(msg::kNotGenerated), "Error!", MessageIcon::Error}};
            sizeAfter = QStringLiteral("0");
        }
        const std::vector<uint8_t> menu = ReadFile(f / "Menu.res");
        QVERIFY(GenerateAndWait(page.get()) != 0);
        std::vector<Shown> shown;
        for (const auto& s : f.prompter.shown) shown.emplace_back(s.text, s.caption, s.icon);
        QVERIFY(shown == expected);
        QCOMPARE(Text(page.get(), kSizeEdit), sizeAfter);
        if (emptied != -1) QCOMPARE(Text(page.get(), emptied), QString());
        QCOMPARE(ReadTextFile(earlier), std::string("earlier image"));
        QVERIFY(ReadFile(f / "Menu.res") == menu);
        if (what == "syscode") {
            // Emptied, and written with the spelling the generation uses.
            QVERIFY(ReadTextFile(f.config.configFile).find("[SYSCODE]\nPath1=\n") !=
                    std::string::npos);
        }
    }

    // A remembered UI file that is gone: reported when the key is emptied ("Path2Invalid!") and
    // again when the list is built ("PATH2Invalid!"); UINUM is lowered, the file after it falls
    // out, and the image holds the one file left. Version edits at "0" give version words 0.
    void missingUiFilesAreReportedAndLeftOut() {
        PageFixture f;
        f.WriteConfig("[SYSCODE]\nPATH1=" + (f / "SysCode.bin").string() +
                      "\n[MENU]\nPATH1=" + (f / "Menu.res").string() + "\n[UI]\nUINUM=3\nPATH1=" +
                      (f / "Ui1.uis").string() + "\nPATH2=" + (f / "gone.uis").string() +
                      "\nPATH3=" + (f / "Ui2.uis").string() +
                      "\n[FW_SAVE_PATH]\nPATH=" + (f / "out" / "Firmware.bin").string() + "\n");
        auto page = f.MakePage();
        QCOMPARE(GenerateAndWait(page.get()), 0);
        QCOMPARE(Texts(f.prompter), (std::vector<std::string>{"Path2Invalid!", "PATH2Invalid!",
                                                              f.Message(msg::kGenerated)}));
        QCOMPARE(Text(page.get(), kUiEdit), QString());
        QCOMPARE(f.Config("UI", "UINUM"), std::string("2"));
        QCOMPARE(f.Config("UI", "PATH2"), std::string());
        QCOMPARE(f.Config("UI", "PATH3"), (f / "Ui2.uis").string());

        std::vector<uint8_t> image = ReadFile(f / "out" / "Firmware.bin");
        QVERIFY(image.size() > kFirmwareHeaderSize);
        QCOMPARE(LoadLe32(image.data() + kHdrUiGroup), 1u);
        QCOMPARE(LoadLe32(image.data() + SectionEntryOffset(SectionGroupId::Ui, 0) + 4),
                 static_cast<uint32_t>(fs::file_size(f / "Ui1.uis")));
        QVERIFY(std::vector<uint8_t>(image.begin() + 4, image.begin() + 10) ==
                std::vector<uint8_t>(6, 0));
    }

    // A 64 MiB image: the window goes on while the worker writes it, a second Generate is
    // refused, and a page that goes away meanwhile leaves a complete image and no temporary file.
    void aLargeImageIsWrittenOnTheWorker() {
        PageFixture f;
        auto page = f.MakePage();
        f.ChooseInputs(page.get(), {"Ui1.uis"});
        { std::ofstream big(f / "Big.bin", std::ios::binary); }
        fs::resize_file(f / "Big.bin", 64ull << 20);
        Edit(page.get(), kSysCodeEdit)->setText(Q((f / "Big.bin").string()));

        QSignalSpy finished(page.get(), &FirmwareBuildPage::GenerationFinished);
        page->Generate();
        QVERIFY(page->Busy());
        page->Generate();  // refused while the first runs
        QVERIFY(finished.wait(120000));
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        const fs::path image = f / "out" / "Firmware.bin";
        const uint64_t size = fs::file_size(image);
        QVERIFY(size > (64ull << 20));
        QCOMPARE(Text(page.get(), kSizeEdit), Q(FormatImageSize(size)));
        QVERIFY(Text(page.get(), kSizeEdit).startsWith("   64."));

        fs::remove(image);
        f.prompter.shown.clear();
        page->Generate();
        QVERIFY(page->Busy());
        page.reset();  // the program ends during the generation
        QVERIFY(ReadFirmwareHeader(image).has_value());
        QCOMPARE(fs::file_size(image), size);
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(f / "out")) left.push_back(entry.path());
        QCOMPARE(left.size(), size_t{1});
        QVERIFY(f.prompter.shown.empty());
    }

    // Every input is named after its caption, reached by its mnemonic, in visual tab order.
    void inputsAreTheirCaptionsBuddies() {
        PageFixture f;
        auto page = f.MakePage();
        ApplyDialogTexts(page.get(), FirmwareBuildPage::kDialogId, f.config.languageFile);
        const QList<QLabel*> labels = page->findChildren<QLabel*>();
        for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
            QLabel* caption = nullptr;
            for (QLabel* label : labels) {
                if (label->buddy() == edit) caption = label;
            }
            QVERIFY2(caption != nullptr, qPrintable(edit->objectName()));
            QVERIFY2(caption->text().contains('&'), qPrintable(caption->text()));
        }
        const QList<int> order = {kSysCodeEdit, kSysCodeButton, kMenuEdit,      kMenuButton,
                                  kUiEdit,      kUiButton,      kOutputEdit,    kOutputButton,
                                  kMajorEdit,   kMinorEdit,     kSubEdit,       kVendorEdit,
                                  kModelEdit,   kSizeEdit,      kGenerateButton};
        QList<int> chain;
        for (QWidget* w = page->nextInFocusChain(); w != page.get(); w = w->nextInFocusChain()) {
            const int id = w->property(kControlIdProperty).toInt();
            if ((w->focusPolicy() & Qt::TabFocus) && order.contains(id)) chain.append(id);
        }
        QCOMPARE(chain, order);
    }

    void languageFilesHoldThePageTexts() {
        PageFixture f;
        for (const char* language : {"English", "Russian", "Chinese"}) {
            const fs::path file = f.Program() / "Language" / (std::string(language) + ".ini");
            for (int id : {80, 81, 82, 83}) {
                QVERIFY2(!Messages(file).Text(id).empty(), language);
            }
            for (const char* key :
                 {"IDD130_1017_DIALOG", "IDD130_1017_FILTER", "IDD130_1018_DIALOG",
                  "IDD130_1018_FILTER", "IDD130_1019_DIALOG", "IDD130_1019_FILTER",
                  "IDD130_1021_DIALOG", "IDD130_1024_ERROR", "IDD130_1024_FAILED"}) {
                QVERIFY2(!LoadMessage(key, file).empty(), key);
            }
        }
    }
};

}  // namespace qirvo::test

QTEST_MAIN(qirvo::test::FirmwareBuildPageTest)
#include "firmware_build_page_test.moc"
