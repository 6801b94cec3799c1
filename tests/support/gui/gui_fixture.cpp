/*
 * Builds the desktop tests' surroundings. ShellFixture gives each test its own scratch program
 * folder, optionally seeded with the build's language files, plus the prompter, fake clock and
 * virtual backend that MakeDialog hands to the main window. MakeSampleImage writes a firmware
 * image from the build's sample components.
 */
#include "support/gui/gui_fixture.h"

#include <QTest>
#include <array>

#include "config/messages.h"
#include "firmware/resource_package.h"

namespace qirvo::test {

namespace fs = std::filesystem;

ShellFixture::ShellFixture(bool withLanguages)
    : backend(std::make_unique<VirtualBackend>(std::vector<fs::path>{}, clock)) {
    if (withLanguages) {
        fs::copy(ProgramDir() / "Language", folder_ / "Language", fs::copy_options::recursive);
    }
}

fs::path ShellFixture::LanguageFile(const std::string& name) const {
    return folder_ / "Language" / (name + ".ini");
}

void ShellFixture::WriteConfig(const std::string& text) const {
    WriteTextFile(ConfigFile(), text);
}

void ShellFixture::UsePlayers(const std::vector<fs::path>& folders) {
    backend = std::make_unique<VirtualBackend>(folders, clock);
}

std::unique_ptr<MainDialog> ShellFixture::MakeDialog() {
    return std::make_unique<MainDialog>(ShellServices{prompter, clock, *backend, Folder()});
}

fs::path MakeSampleImage(const fs::path& out, const SampleImageInfo& info) {
    const fs::path program = ProgramDir();
    FirmwareBuildList list;
    const Checked<BootPrograms> boot = ExtractBootPrograms(program / kResourcePackageName);
    if (!boot) {
        QTest::qFail(("no boot programs: " + boot.reason()).c_str(), __FILE__, __LINE__);
        return out;
    }
    // The first three boot slots come from the resource package; the system code slot is then set
    // from the sample file.
    for (int i = 0; i < 3; ++i) list.boot[i] = (*boot)[i];
    auto input = [](const fs::path& path) {
        return BuildInput{path, static_cast<uint32_t>(fs::file_size(path))};
    };
    list.boot[kBootSysCode] = input(program / "samples" / "SysCode.bin");
    list.fonts = {input(program / kFont12Name), input(program / kFont16Name)};
    list.charsets = {input(program / kCharsetName)};
    list.menus = {input(program / "samples" / "Menu.res")};
    list.uis = {input(program / "samples" / "Ui1.uis")};

    FirmwareBuildInfo build;
    build.date = info.date;
    build.vendor = info.vendor;
    build.model = info.model;
    build.major = info.major;
    build.minor = info.minor;
    build.sub = info.sub;
    FirmwareHeaderBytes header{};
    ScriptedPrompter prompter;
    // A failed write is only recorded with qFail, and `out` is still returned, so the returned
    // path may hold no image.
    if (!WriteFirmwareImage(out, header, build, list, Messages(), prompter)) {
        QTest::qFail("the sample image could not be written", __FILE__, __LINE__);
    }
    return out;
}

QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace qirvo::test
