/*
 * Drives the UI image replacement page by control id, as a user would. File choices are queued in
 * the scripted prompter before the button that asks for them is clicked, and widgets are found
 * through their control id property. OldImage builds a firmware image of three UI resources from
 * the fixed picture lists, at most once per fixture.
 */
#include "support/gui/image_replace_fixture.h"

#include <QLineEdit>
#include <QTest>

#include "common/temp_folder.h"
#include "kit/page_services.h"

namespace qirvo::test {

namespace fs = std::filesystem;

std::vector<Picture> FirstResourcePictures() {
    // Fixed lists that the tests compare against; changing any entry changes the bytes of
    // OldImage().
    return {{3, 2, 0, 0},  {8, 4, 1, 2},  {12, 12, 3, 4}, {4, 4, 5, 6},
            {20, 2, 7, 8}, {6, 6, 9, 10}, {3, 5, 11, 12}, {10, 10, 13, 14}};
}
std::vector<Picture> SecondResourcePictures() {
    return {{4, 4, 1, 1}, {2, 2, 2, 2}, {5, 3, 3, 3}};
}
std::vector<Picture> ThirdResourcePictures() {
    return {{300, 100, 0, 0}};
}

ReplacePageFixture::ReplacePageFixture(bool withLanguage) : backend({}, clock) {
    // The language file is set in config before the page is created, so the page sees that choice.
    if (withLanguage) config.languageFile = ProgramDir() / "Language" / "English.ini";
    page = std::make_unique<ImageReplacePage>(PageServices{prompter, clock, backend, config});
}

void ReplacePageFixture::Click(int id) const {
    QPushButton* button = Control<QPushButton>(id);
    if (button == nullptr) QTest::qFail("no such button", __FILE__, __LINE__);
    button->click();
}

void ReplacePageFixture::SetText(int id, const QString& text) const {
    Control<QLineEdit>(id)->setText(text);
}

QString ReplacePageFixture::Text(int id) const {
    // A line edit is tried before a label; "<missing>" marks that neither carries the id.
    if (auto* edit = Control<QLineEdit>(id)) return edit->text();
    if (auto* label = Control<QLabel>(id)) return label->text();
    return QStringLiteral("<missing>");
}

QStringList ReplacePageFixture::Items(int listId) const {
    QStringList out;
    QListWidget* list = Control<QListWidget>(listId);
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

std::vector<std::string> ReplacePageFixture::OldNames() const {
    std::vector<std::string> out;
    QListWidget* list = Control<QListWidget>(kOldList);
    for (int i = 0; i < list->count(); ++i)
        out.push_back(list->item(i)->data(Qt::UserRole).toString().toStdString());
    return out;
}

fs::path ReplacePageFixture::OldImage() {
    // An empty path means the image is not built yet; later calls return the cached path without
    // rewriting the file.
    if (oldImage_.empty()) {
        oldImage_ = BuildFirmware(dir.path(), "old.bin",
                                  {MakeUiResource(FirstResourcePictures(), 6, 10, 1),
                                   MakeUiResource(SecondResourcePictures(), 0, 3, 2),
                                   MakeUiResource(ThirdResourcePictures(), 2, 0, 3)},
                                  MakeSystemCode(2048, 3, 9));
    }
    return oldImage_;
}

void ReplacePageFixture::Open(const fs::path& image) {
    // The answer is queued before the click because the button's handler asks the prompter for a
    // file during the click.
    prompter.files.push_back({image});
    Click(kOpenOldButton);
}

void ReplacePageFixture::PickNew(const std::vector<fs::path>& files) {
    prompter.files.push_back(files);
    Click(kOpenNewButton);
}

void ReplacePageFixture::PickOld(int number, int buttonId) {
    // List rows are 0-based, so old image 1 is row 0.
    Control<QListWidget>(kOldList)->setCurrentRow(number - 1);
    Click(buttonId);
}

void ReplacePageFixture::SaveAs(const fs::path& path) {
    prompter.files.push_back({path});
    Click(kSaveButton);
}

fs::path ReplacePageFixture::CopyBmp(const std::string& name, const fs::path& folder,
                                     const std::string& as) const {
    fs::create_directories(folder);
    fs::path target = folder / (as.empty() ? name : as);
    // The folder is created first, and any earlier copy under the same name is overwritten.
    fs::copy_file(IndependentBmps() / name, target, fs::copy_options::overwrite_existing);
    return target;
}

std::set<std::string> ReplacePageFixture::TemporaryFiles() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(PrivateTempFolder()))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace qirvo::test
