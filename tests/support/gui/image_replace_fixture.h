// The UI image replacement page on its own, with a scripted prompter and the English language
// file, and a firmware image whose UI resources the tests know byte by byte.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/tool_config.h"
#include "pages/image_replace/image_replace_page.h"
#include "support/editor_fixture.h"
#include "support/gui/gui_fixture.h"

namespace qirvo::test {

// Control ids of dialog 133.
enum ReplacePageControl {
    kOldPathEdit = 1089,
    kOpenOldButton = 1077,
    kNewPathEdit = 1090,
    kSaveButton = 1088,
    kScreenWidthEdit = 1087,
    kScreenHeightEdit = 1094,
    kUiSelector = 1106,
    kOldList = 1036,
    kDrawArea = 1041,
    kStartEdit = 1081,
    kEndEdit = 1082,
    kPickStartButton = 1084,
    kPickEndButton = 1083,
    kPlayButton = 1098,
    kStopButton = 1097,
    kWidthLabel = 1105,
    kHeightLabel = 1102,
    kBitCountLabel = 1103,
    kColourLabel = 1104,
    kNewList = 1074,
    kPreview = 1075,
    kPreviewName = 1076,
    kOpenNewButton = 1072,
    kUpButton = 1091,
    kDownButton = 1092,
    kRemoveButton = 1093,
    kProgress = 1096,
    kReplaceButton = 1085,
};

// The pictures of the three UI resources of OldImage(): eight small images (the first 3 pixels
// wide, so rows of the drawn picture are not 4-byte multiples), three, and one larger than the
// drawing area.
std::vector<Picture> FirstResourcePictures();
std::vector<Picture> SecondResourcePictures();
std::vector<Picture> ThirdResourcePictures();

class ReplacePageFixture {
public:
    // With the English language file unless withLanguage is false.
    explicit ReplacePageFixture(bool withLanguage = true);

    template <typename T>
    T* Control(int id) const {
        return FindControl<T>(page.get(), id);
    }
    void Click(int id) const;
    void SetText(int id, const QString& text) const;
    QString Text(int id) const;  // of an edit or a label
    QStringList Items(int listId) const;
    // The old-image list's own names of its entries (the unpacked files).
    std::vector<std::string> OldNames() const;

    // old.bin with the three resources, written once per fixture.
    std::filesystem::path OldImage();
    // Chooses `image` through the Open button.
    void Open(const std::filesystem::path& image);
    // Chooses `files` through the button that opens new images.
    void PickNew(const std::vector<std::filesystem::path>& files);
    // Selects old image `number` (1-based) as the user does, then presses the button `buttonId`.
    void PickOld(int number, int buttonId);
    // Chooses `path` as the new firmware through the Save button.
    void SaveAs(const std::filesystem::path& path);

    // Copies of the independent BMP files (Pillow) in `folder`, under their own names or `as`.
    std::filesystem::path CopyBmp(const std::string& name, const std::filesystem::path& folder,
                                  const std::string& as = std::string()) const;

    // The names of the files in the private temporary folder.
    static std::set<std::string> TemporaryFiles();

    ScriptedPrompter prompter;
    FakeClock clock;
    VirtualBackend backend;
    ToolConfig config;
    ScratchDir dir;
    std::unique_ptr<ImageReplacePage> page;

private:
    std::filesystem::path oldImage_;
};

}  // namespace qirvo::test
