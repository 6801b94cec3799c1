// qirvotool-cli ui list|export|replace and params show|set, run as a separate process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "firmware/firmware_image.h"
#include "support/editor_fixture.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunCliProgram;
using test::ScratchDir;
using json = nlohmann::json;

// Builds a firmware file from the two sample UI resources and the system code in a scratch folder,
// and keeps its bytes so every test can check the input file was left as it was.
class EditorsCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path samples = test::ProgramDir() / "samples";
        image = test::BuildFirmware(dir.path(), "fw.bin",
                                    {ReadFile(samples / "Ui1.uis"), ReadFile(samples / "Ui2.uis")},
                                    ReadFile(samples / "SysCode.bin"));
        before = ReadFile(image);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    ScratchDir dir;
    fs::path image;
    std::vector<uint8_t> before;
};

// Resources and images are numbered from 1 on the command line, while the section-table index r
// and the JSON arrays start at 0; each resource entry holds its offset as a little-endian word and
// its size 4 bytes after it.
TEST_F(EditorsCliTest, ListExportAndReplaceEveryImageGivesTheSameImage) {
    auto list = RunCliProgram({"ui", "list", image.string(), "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    json resources = json::parse(list.out)["resources"];
    ASSERT_EQ(resources.size(), 2u);
    for (uint32_t r = 0; r < 2; ++r) {
        uint32_t at = SectionEntryOffset(SectionGroupId::Ui, r);
        EXPECT_EQ(resources[r]["offset"], LoadLe32(before.data() + at));
        EXPECT_EQ(resources[r]["size"], LoadLe32(before.data() + at + 4));
    }

    for (const char* resource : {"1", "2"}) {
        SCOPED_TRACE(resource);
        auto images =
            RunCliProgram({"ui", "list", image.string(), "--resource", resource, "--json"});
        ASSERT_EQ(images.status, 0) << images.err;
        json table = json::parse(images.out)["images"];
        ASSERT_FALSE(table.empty());
        // Pixel data is 2 bytes per pixel, so the first image's data size must be width x height x
        // 2.
        EXPECT_EQ(table[0]["dataSize"],
                  table[0]["width"].get<int>() * table[0]["height"].get<int>() * 2);

        const std::string folder = Path(std::string("export") + resource);
        auto exported = RunCliProgram(
            {"ui", "export", image.string(), "--resource", resource, "--out", folder});
        ASSERT_EQ(exported.status, 0) << exported.err;
        // Export writes one file per image plus one more, the images.CFG list that the replace
        // below reads.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
                  static_cast<long>(table.size()) + 1);
        auto replaced = RunCliProgram({"--yes", "ui", "replace", image.string(), "--resource",
                                       resource, "--screen", "320x240", "--list",
                                       folder + "/images.CFG", "--out", Path("new.bin")});
        ASSERT_EQ(replaced.status, 0) << replaced.err;
        EXPECT_NE(replaced.out.find("Image Update Successfully!"), std::string::npos);
        // Replacing every image with its own export must rebuild the firmware byte for byte, which
        // rests on the RGB565 round trip.
        EXPECT_EQ(ReadFile(Path("new.bin")), before);
    }
}

TEST_F(EditorsCliTest, ReplaceWithBmpFilesAndItsRefusals) {
    const fs::path bmps = test::IndependentBmps();
    const std::vector<std::string> three = {(bmps / "new3(3,-2).bmp").string(),
                                            (bmps / "new4(0,7).bmp").string(),
                                            (bmps / "new5.bmp").string()};
    // Builds a replace of images 3 to 5 of resource 1; "--yes" is a global option, so it goes
    // before the subcommand, and the image files come last.
    auto args = [&](std::vector<std::string> files, const std::string& out, bool yes) {
        std::vector<std::string> a = {
            "ui",      "replace", image.string(), "--resource", "1",     "--screen", "10x9",
            "--start", "3",       "--end",        "5",          "--out", out};
        if (yes) a.insert(a.begin(), "--yes");
        a.insert(a.end(), files.begin(), files.end());
        return a;
    };
    auto ok = RunCliProgram(args(three, Path("new.bin"), true));
    ASSERT_EQ(ok.status, 0) << ok.err;
    auto listed = RunCliProgram({"ui", "list", Path("new.bin"), "--resource", "1", "--json"});
    json table = json::parse(listed.out)["images"];
    // JSON rows start at 0, so table[2] is image 3: the "-2" in "new3(3,-2).bmp" is stored as
    // 65534, and a data size of 54 means 27 pixels.
    EXPECT_EQ(table[2]["width"], 5);
    EXPECT_EQ(table[2]["param2"], 65534);
    EXPECT_EQ(table[3]["height"], 7);
    EXPECT_EQ(table[4]["dataSize"], 54);

    // Refusals exit with status 1 and a malformed argument ("10" has no "x") with 2; each case
    // must leave no output file and the input untouched, even when the output path is the input
    // itself.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {"two images for three", args({three[0], three[1]}, Path("bad.bin"), true), 1,
         "The amount of old images and new images not equal,\r\n update task canceled."},
        {"not confirmed", args(three, Path("bad.bin"), false), 1, "Are You Sure Update?"},
        {"same file", args(three, image.string(), true), 1,
         "The new Firmware name equals the old Firmware name,please different!"},
        {"no UI resource 3",
         {"--yes", "ui", "replace", image.string(), "--resource", "3", "--screen", "10x9", "--out",
          Path("bad.bin"), three[0]},
         1,
         "The firmware has no such UI resource!"},
        {"malformed screen",
         {"ui", "replace", image.string(), "--resource", "1", "--screen", "10", "--out",
          Path("bad.bin"), three[0]},
         2,
         "--screen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = RunCliProgram(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(Path("bad.bin")));
        EXPECT_EQ(ReadFile(image), before);
    }
}

// The sub version goes from 9 to 10 in both the new file and the input image, so the input changes
// too; that is why later checks compare against the bytes re-read after this run rather than the
// fixture's copy.
TEST_F(EditorsCliTest, ParamsSetWritesTheValuesAndRaisesBothSubVersions) {
    auto set =
        RunCliProgram({"--yes", "params", "set", image.string(), "--out", Path("new.bin"), "--set",
                       "Volume=20", "--set", "FMArea=Japan", "--set", "BackLightLevel=4"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.out.find("Update Successfully!"), std::string::npos);
    EXPECT_NE(set.out.find("9 -> 10"), std::string::npos) << set.out;
    for (const fs::path& file : {image, dir / "new.bin"}) {
        const std::optional<FirmwareHeaderInfo> read = ReadFirmwareHeader(file);
        ASSERT_TRUE(read);
        const FirmwareHeaderInfo& header = *read;
        EXPECT_EQ(header.sub, 10) << file;
    }
    auto show = RunCliProgram({"params", "show", Path("new.bin"), "--json"});
    ASSERT_EQ(show.status, 0) << show.err;
    json j = json::parse(show.out);
    EXPECT_EQ(j["X"], 3);
    EXPECT_EQ(j["Volume"], 20);
    // FMArea is stored as its list position 2, which the text form shows as "2 (Japan)"; the JSON
    // has 17 keys.
    EXPECT_EQ(j["FMArea"], 2);
    EXPECT_EQ(j["BackLightLevel"], 4);
    EXPECT_EQ(j["MusicRepMode"], 5);
    EXPECT_EQ(j.size(), 17u);
    auto text = RunCliProgram({"params", "show", Path("new.bin")});
    EXPECT_NE(text.out.find("FMArea: 2 (Japan)"), std::string::npos) << text.out;

    const auto changed = ReadFile(image);
    // An out-of-range value, a value outside the list and two names the tool refuses each end with
    // status 2 and write nothing.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--set", "Volume=33"},
                                                {"--set", "FMArea=Mars"},
                                                {"--set", "Colour=1"},
                                                {"--set", "UISetInex=2"}}) {
        std::vector<std::string> a = {"--yes",        "params", "set",
                                      image.string(), "--out",  Path("bad.bin")};
        a.insert(a.end(), bad.begin(), bad.end());
        auto run = RunCliProgram(a);
        EXPECT_EQ(run.status, 2) << bad[1];
        EXPECT_FALSE(fs::exists(Path("bad.bin")));
    }
    EXPECT_EQ(ReadFile(image), changed);
}

// ui list shows a table as it stands and says what breaks its invariants (status 1, as export and
// replace refuse such a table).
TEST_F(EditorsCliTest, UiListSaysWhatIsWrongWithATable) {
    // Table entries of 16 bytes start 32 bytes into the resource, so image 4 (index 3) begins at o
    // + 80 and its size field sits at o + 88. The expected 400 is 20 x 10 x 2, with width 20 and
    // height 10 shown in the listed row.
    std::vector<uint8_t> bytes = before;
    const uint32_t o = LoadLe32(bytes.data() + SectionEntryOffset(SectionGroupId::Ui, 0));
    StoreLe32(bytes.data() + o + 32 + 16 * 3 + 8, 7);  // image 4's data size
    test::WriteFile(dir / "bad.bin", bytes);
    auto text = RunCliProgram({"ui", "list", Path("bad.bin"), "--resource", "1"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("  4     20      10"), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("Image 4 of the UI resource: its data size 7 is not width x height x 2 "
                            "= 400!"),
              std::string::npos)
        << text.err;
    // The JSON form carries the same fault as a "problem" object with the image number and reason,
    // and a good table has no such key.
    auto j = RunCliProgram({"ui", "list", Path("bad.bin"), "--resource", "1", "--json"});
    EXPECT_EQ(j.status, 1);
    json problem = json::parse(j.out)["problem"];
    EXPECT_EQ(problem["image"], 4);
    EXPECT_EQ(problem["reason"], "its data size 7 is not width x height x 2 = 400");
    auto good = RunCliProgram({"ui", "list", image.string(), "--resource", "1", "--json"});
    EXPECT_EQ(good.status, 0);
    EXPECT_FALSE(json::parse(good.out).contains("problem"));
}

// A stored value outside its list that nobody set is named, with its field and value.
TEST_F(EditorsCliTest, ParamsSetNamesAStoredValueOutsideItsList) {
    // The parameter block's offset comes from the JSON of params show, so the bad value is written
    // at that offset plus 8 within the image itself. With no "--set" given, the run must name the
    // field and value, exit with 1 and never ask "Please select"; setting that field to a listed
    // value then succeeds.
    auto show = RunCliProgram({"params", "show", image.string(), "--json"});
    ASSERT_EQ(show.status, 0) << show.err;
    const uint64_t offset = json::parse(show.out)["offset"];
    std::vector<uint8_t> bytes = before;
    StoreLe32(bytes.data() + offset + 8, 37);  // DefaultLanguage
    test::WriteFile(image, bytes);
    auto run = RunCliProgram({"--yes", "params", "set", image.string(), "--out", Path("new.bin")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("DefaultLanguage = 37"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Please select"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("new.bin")));
    auto set = RunCliProgram({"--yes", "params", "set", image.string(), "--out", Path("new.bin"),
                              "--set", "DefaultLanguage=English"});
    EXPECT_EQ(set.status, 0) << set.err;
}

// SIGTERM while ui replace waits for its new image (a FIFO nobody writes), with its work files in
// the private temporary folder: status 143, and the folder is gone.
TEST_F(EditorsCliTest, AnInterruptedReplaceRemovesItsTemporaryFolder) {
    // TMPDIR points the child's private temporary folder into this scratch folder, and its output
    // goes to /dev/null; opening the FIFO for reading blocks until someone writes, so the replace
    // waits there with its work files unpacked.
    ScratchDir tmp;
    const fs::path fifo = dir / "new1.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string cli = (test::ProgramDir() / "qirvotool-cli").string();
        ::execl(cli.c_str(), cli.c_str(), "--yes", "ui", "replace", image.c_str(), "--resource",
                "1", "--screen", "320x240", "--start", "1", "--end", "1", fifo.c_str(), "--out",
                Path("new.bin").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // Wait until the work files are in the child's temporary folder.
    auto unpacked = [&] {
        for (const auto& folder : fs::directory_iterator(tmp.path()))
            if (!fs::is_empty(folder.path())) return true;
        return false;
    };
    // Polls up to 600 times 50 ms, about 30 seconds, until some folder inside the temporary folder
    // is non-empty.
    for (int i = 0; i < 600 && !unpacked(); ++i) ::usleep(50000);
    EXPECT_TRUE(unpacked());
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A normal exit with 128 + 15 = 143 means the tool caught SIGTERM, cleaned up and exited
    // itself rather than being killed by the signal.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    EXPECT_FALSE(fs::exists(Path("new.bin")));
    EXPECT_EQ(ReadFile(image), before);
}

}  // namespace
}  // namespace qirvo
