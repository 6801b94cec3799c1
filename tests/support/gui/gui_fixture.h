// What the desktop program's tests share: a program folder of their own (the build's language
// files, a configuration of the test's choice), the main window's services, and sample
// firmware images.
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>

#include "app/main_dialog.h"
#include "common/clock.h"
#include "firmware/firmware_image.h"
#include "kit/dialog_texts.h"
#include "support/test_support.h"
#include "virtual_player/virtual_player.h"

namespace qirvo::test {

class ShellFixture {
public:
    // The program folder holds the build's Language/ folder unless withLanguages is false.
    explicit ShellFixture(bool withLanguages = true);

    const std::filesystem::path& Folder() const { return folder_.path(); }
    std::filesystem::path ConfigFile() const { return folder_ / "VeloraCfg.ini"; }
    std::filesystem::path LanguageFile(const std::string& name) const;
    void WriteConfig(const std::string& text) const;

    // The virtual players the backend sees (none until given).
    void UsePlayers(const std::vector<std::filesystem::path>& folders);

    std::unique_ptr<MainDialog> MakeDialog();

    ScriptedPrompter prompter;
    FakeClock clock;
    std::unique_ptr<VirtualBackend> backend;

private:
    ScratchDir folder_;
};

struct SampleImageInfo {
    BuildDate date{2009, 9, 23};
    uint16_t major = 1;
    uint16_t minor = 2;
    uint16_t sub = 30;
    std::string vendor = "Kestrane";
    std::string model = "Velora SDK 1.0";
};

// A complete image from the build's sample components and resource package; fails the current
// test when it cannot be written.
std::filesystem::path MakeSampleImage(const std::filesystem::path& out,
                                      const SampleImageInfo& info = {});

QString Q(const std::string& utf8);

// The widget of type T below root that carries controlId `id` (nested pages included).
template <typename T>
T* FindControl(QWidget* root, int id) {
    for (T* w : root->findChildren<T*>()) {
        if (w->property(kControlIdProperty).toInt() == id) return w;
    }
    return nullptr;
}

}  // namespace qirvo::test
