// Paths users see are the paths they gave: every command, given its module,
// scenario, facts and output files by relative and by absolute Unix paths, prints
// them so (in its headers, results, errors and the lines of modules that died),
// and never as Wine's drive path ("Z:\..."); a path the program makes is in one
// separator style.
#include "base/error.h"
#include "base/files.h"
#include "cli/cli.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

namespace {

struct Outcome {
    int code;
    std::string out, err;
};

Outcome panelhost(const std::vector<std::string>& arguments)
{
    std::ostringstream out, err;
    const int code = ph::runCommandLine(arguments, out, err);
    return {code, out.str(), err.str()};
}

// Every "{name}" in `text` replaced by the folder form `dir` and the name.
std::string fill(std::string text, const std::string& dir)
{
    for (std::size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at)) {
        const std::size_t end = text.find('}', at);
        const std::string name = dir + text.substr(at + 1, end - at - 1);
        text.replace(at, end - at + 1, name);
        at += name.size();
    }
    return text;
}

// The test modules' folder as the current folder, put back afterwards, so that a
// relative path leads somewhere known.
class InTestFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char here[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, here);
        previous_ = here;
        ASSERT_TRUE(SetCurrentDirectoryA(PANEL_TEST_DIR));
    }
    void TearDown() override { SetCurrentDirectoryA(previous_.c_str()); }

private:
    std::string previous_;
};

TEST_F(InTestFolder, EveryCommandPrintsPathsAsGivenNeverAsWineDrivePaths)
{
    // PANEL_TEST_DIR is "Z:/work/.../build/tests": the same folder from Unix, and
    // from itself by a relative path.
    const std::string absolute = std::string(PANEL_TEST_DIR).substr(2) + "/";
    const std::string relative = "../tests/";
    std::ofstream("paths.panel") << "panel 100 60\ngauge fixture.gau 0 0\n";
    std::ofstream("paths_dying.panel") << "panel 100 60\ngauge fixture.gau 0 0\ngauge exitprocess.gau 40 0\n";
    std::remove("paths_missing.png");
    struct Case {
        std::vector<std::string> arguments; // "{file}": the file in the form tried
        int code;
        std::string said; // must appear on stdout or stderr
    };
    const Case cases[] = {
        {{"info", "{fixture.gau}"}, 0, "module    {fixture.gau}\n"},
        {{"info", "{nothere.gau}"}, 1, "panelhost: {nothere.gau}: no such module file\n"},
        {{"info", "{installexit.gau}"}, 2, "panelhost: {installexit.gau}: the module exited the process with code 7"},
        {{"run", "{exitprocess.gau}"}, 2, "panelhost: {exitprocess.gau}: the module exited the process with code 7"},
        {{"render", "{fixture.gau}", "-o", "{paths.png}"}, 0, "wrote {paths.png} ("},
        {{"render", "{exitprocess.gau}", "-o", "{paths.png}"}, 2, "panelhost: {exitprocess.gau}: the module exited"},
        {{"render", "{fixture.gau}", "--expect", "{paths_missing.png}"}, 1,
         "panelhost: --expect {paths_missing.png}: no such file"},
        {{"panel", "{paths.panel}", "-o", "{paths.png}"}, 0, "wrote {paths.png} ("},
        {{"panel", "{paths_dying.panel}", "-o", "{paths.png}"}, 2,
         "panelhost: {exitprocess.gau}: the module exited the process with code 7"},
        {{"panel", "{nothere.panel}", "-o", "{paths.png}"}, 1, "{nothere.panel}"},
        {{"bench", "--measure", "{paths_dying.panel}", "--frames", "2", "--calls", "30"}, 2,
         "panelhost: {exitprocess.gau}: the module exited the process with code 7"},
        {{"check", "{fixture.gau}", "--only", "records.header-*"}, 0, "ok   {fixture.gau} [records.header-version]"},
        {{"check", "{exitprocess.gau}", "--only", "sequences.update"}, 2, "FAIL {exitprocess.gau} [sequences."},
        {{"check", "{fixture.gau}", "--facts", "{nothere.json}", "--only", "file.name"}, 1, "{nothere.json}"},
        // The fixture's handler posts outside its documented range: a finding.
        {{"fuzz", "{fixture.gau}", "--inputs", "2", "--seed", "7"}, 2, "fuzz {fixture.gau}: seed"},
        {{"fuzz", "{fixture.gau}", "--inputs", "2", "--seed", "7"}, 2, "reproduce: panelhost fuzz {fixture.gau} --seed"},
        {{"fuzz", "{exitprocess.gau}", "--inputs", "2", "--seed", "7"}, 2, "panelhost fuzz {exitprocess.gau} --seed"},
        {{"tokens", "{exitprocess.gau}"}, 2, "panelhost: {exitprocess.gau}: the module exited the process"},
    };
    for (const std::string& dir : {absolute, relative})
        for (const Case& c : cases) {
            std::vector<std::string> arguments;
            std::string line;
            for (const std::string& a : c.arguments) {
                arguments.push_back(fill(a, dir));
                line += arguments.back() + " ";
            }
            const Outcome run = panelhost(arguments);
            EXPECT_EQ(run.code, c.code) << line << "\n" << run.out << run.err;
            const std::string said = fill(c.said, dir);
            EXPECT_NE((run.out + run.err).find(said), std::string::npos)
                << line << "\nexpected: " << said << "\nfound:\n" << run.out << run.err;
            EXPECT_EQ(run.out.find("Z:"), std::string::npos) << line << "\n" << run.out;
            EXPECT_EQ(run.err.find("Z:"), std::string::npos) << line << "\n" << run.err;
        }
}

// A path the program makes takes the separator of the folder it starts from, or
// the system's backslash; the module folder of a Windows install (not Wine's Unix
// drive, which is shown in Unix form) is shown in backslashes throughout.
TEST(Paths, AJoinedPathHasOneSeparatorStyle)
{
    const std::pair<std::pair<std::string, std::string>, std::string> joins[] = {
        {{"C:\\Tools\\modules", "gantrel.gau"}, "C:\\Tools\\modules\\gantrel.gau"},
        {{"C:\\Tools\\modules\\", "gantrel.gau"}, "C:\\Tools\\modules\\gantrel.gau"},
        {{"../panels", "torvane.gau"}, "../panels/torvane.gau"},
        {{"/work/panels/", "torvane.gau"}, "/work/panels/torvane.gau"},
        {{"panels", "torvane.gau"}, "panels\\torvane.gau"},
        {{"", "x.gau"}, "x.gau"},
    };
    for (const auto& [parts, expected] : joins)
        EXPECT_EQ(ph::joinPath(parts.first, parts.second), expected) << parts.first << " + " << parts.second;

    // A modules folder on a drive of Wine's own, as on Windows: the module found by
    // name, and each path the refusal of a mistyped one names.
    char temporary[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temporary), 0u);
    const std::string folder = ph::fullPath(std::string(temporary) + "panelhost_paths_modules");
    ASSERT_NE(folder.rfind("Z:", 0), 0u) << "the temporary folder is on Wine's Unix drive: " << folder;
    CreateDirectoryA(folder.c_str(), nullptr);
    std::ofstream(folder + "\\windgauge.gau") << "MZ";
    EXPECT_EQ(ph::resolveModule("windgauge", "", folder), folder + "\\windgauge.gau");
    std::string refusal;
    try {
        ph::resolveModule("windgaug", "", folder);
    } catch (const ph::Error& error) {
        refusal = error.what();
    }
    EXPECT_EQ(refusal, "module \"windgaug\" not found (looked for " + ph::unixPaths(ph::fullPath("windgaug")) + " and " +
                           folder + "\\windgaug.gau); did you mean windgauge?");
    DeleteFileA((folder + "\\windgauge.gau").c_str());
    RemoveDirectoryA(folder.c_str());
}

} // namespace
