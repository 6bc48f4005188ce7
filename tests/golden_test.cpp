// Golden pictures: a drawing held against the PNG it should equal. Pictures that
// are the same, one pixel off, of another size; the difference picture; a missing
// golden file and --update-expected; PNG files of kinds the reader refuses; and
// `render --expect` end to end.
#include "base/error.h"
#include "cli/cli.h"
#include "draw/golden.h"
#include "draw/render.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

std::string folder()
{
    return std::string(PANEL_TEST_DIR) + "/golden";
}

std::string readBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path)
{
    return static_cast<bool>(std::ifstream(path));
}

// A small picture: a grey ground with a white square, and `changed` pixels set red.
std::unique_ptr<ph::Canvas> picture(int width, int height, std::vector<std::pair<int, int>> changed = {})
{
    auto canvas = std::make_unique<ph::Canvas>(width, height);
    canvas->fill(0x404040);
    for (int y = 2; y < 5 && y < height; ++y)
        for (int x = 2; x < 5 && x < width; ++x)
            canvas->pixels()[y * width + x] = 0xFFFFFF;
    for (const auto& [x, y] : changed)
        canvas->pixels()[y * width + x] = 0xC80000;
    return canvas;
}

struct Said {
    int code = 0;
    std::string out, err;
};

Said expect(const ph::Canvas& canvas, const std::string& golden, bool update = false)
{
    std::ostringstream out, err;
    Said run;
    run.code = ph::expectPicture(canvas, golden, update, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

class GoldenPicture : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateDirectoryA(folder().c_str(), nullptr);
        golden = folder() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
        std::remove(golden.c_str());
        std::remove(ph::differencePath(golden).c_str());
    }
    std::string golden;
};

TEST_F(GoldenPicture, SamePictureDifferentPixelsAndDifferentSizes)
{
    ph::writePng(*picture(8, 6), golden);
    struct Case {
        const char* what;
        std::unique_ptr<ph::Canvas> canvas;
        int code;
        std::size_t pixels;
        std::string said; // on stdout for 0, stderr for 2
    };
    Case cases[] = {
        {"the same", picture(8, 6), 0, 0, golden + ": the picture is the same (8 x 6)\n"},
        {"one pixel", picture(8, 6, {{6, 1}}), 2, 1,
         "panelhost: " + golden + ": the picture differs: 1 of 48 pixels differ, within (6,1)-(6,1) (1 x 1); the "
         "difference: " + ph::differencePath(golden) + "\n"},
        {"two corners", picture(8, 6, {{0, 0}, {7, 5}}), 2, 2,
         "panelhost: " + golden + ": the picture differs: 2 of 48 pixels differ, within (0,0)-(7,5) (8 x 6)"},
        // Every pixel of the larger picture outside the smaller one differs.
        {"wider", picture(9, 6), 2, 6,
         "panelhost: " + golden + ": the picture differs: it is 9 x 6 where the expected picture is 8 x 6; 6 of 54 "
         "pixels differ, within (8,0)-(8,5) (1 x 6)"},
        {"shorter", picture(8, 5), 2, 8,
         "panelhost: " + golden + ": the picture differs: it is 8 x 5 where the expected picture is 8 x 6; 8 of 48 "
         "pixels differ, within (0,5)-(7,5) (8 x 1)"},
    };
    const ph::RgbPicture expected = ph::decodePng(readBytes(golden), golden);
    for (Case& c : cases) {
        EXPECT_EQ(ph::comparePictures(expected, ph::pictureOf(*c.canvas)).pixels, c.pixels) << c.what;
        const Said run = expect(*c.canvas, golden);
        EXPECT_EQ(run.code, c.code) << c.what << ": " << run.out << run.err;
        EXPECT_EQ((c.code == 0 ? run.out : run.err).rfind(c.said, 0), 0u)
            << c.what << ":\nexpected: " << c.said << "\nfound: " << run.out << run.err;
        EXPECT_EQ(exists(ph::differencePath(golden)), c.code != 0) << c.what;
    }
    // The golden file itself is never changed without --update-expected.
    EXPECT_EQ(ph::comparePictures(expected, ph::decodePng(readBytes(golden), golden)).pixels, 0u);
    // Once the picture is the same again, the old difference picture goes.
    EXPECT_EQ(expect(*picture(8, 6), golden).code, 0);
    EXPECT_FALSE(exists(ph::differencePath(golden)));
}

TEST_F(GoldenPicture, DifferenceMarksChangedPixelsOverTheFadedExpectedPicture)
{
    ph::writePng(*picture(8, 6), golden);
    const Said run = expect(*picture(9, 6, {{3, 3}}), golden);
    ASSERT_EQ(run.code, 2) << run.out << run.err;
    const ph::RgbPicture diff = ph::decodePng(readBytes(ph::differencePath(golden)), "the difference");
    ASSERT_EQ(diff.width, 9);
    ASSERT_EQ(diff.height, 6);
    auto at = [&](int x, int y) { return diff.rgb[static_cast<std::size_t>(y) * 9 + x]; };
    EXPECT_EQ(at(3, 3), ph::differenceMark);         // changed
    EXPECT_EQ(at(8, 0), ph::differenceMark);         // outside the expected picture
    EXPECT_EQ(at(0, 0), 0xCFCFCFu);                  // grey 0x40, three quarters toward white
    EXPECT_EQ(at(2, 2), 0xFFFFFFu);                  // white stays white
}

TEST_F(GoldenPicture, MissingFileIsAnErrorUnlessUpdating)
{
    try {
        expect(*picture(8, 6), golden);
        FAIL() << "a missing golden file was accepted";
    } catch (const ph::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "--expect " + golden + ": no such file (--update-expected writes the picture there)");
    }
    EXPECT_FALSE(exists(golden));
    Said run = expect(*picture(8, 6), golden, true);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "wrote " + golden + " (8 x 6), the expected picture\n");
    EXPECT_EQ(expect(*picture(8, 6), golden).code, 0);
    // Updating a golden file that differs writes the new picture, and it holds.
    run = expect(*picture(8, 6, {{1, 1}}), golden, true);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "wrote " + golden + " (8 x 6), the expected picture, where 1 pixels differed\n");
    EXPECT_EQ(expect(*picture(8, 6, {{1, 1}}), golden).code, 0);
    EXPECT_EQ(expect(*picture(8, 6), golden).code, 2);
}

// The reader takes 8-bit RGB and opaque RGBA without interlace; everything else
// is refused in one line naming the file, before any pixel is read.
TEST(GoldenPng, RefusesWhatItDoesNotRead)
{
    const std::string rgb = ph::encodePng(*picture(4, 3), "test");
    auto patched = [&](std::size_t at, char value) {
        std::string bytes = rgb;
        bytes[at] = value;
        return bytes;
    };
    const struct {
        const char* what;
        std::string bytes;
        std::string error; // empty: read
    } cases[] = {
        {"RGB", rgb, ""},
        {"empty", "", "x.png: not a PNG file"},
        {"cut in the header", rgb.substr(0, 30), "x.png: not a PNG file"},
        {"another signature", patched(1, 'Q'), "x.png: not a PNG file"},
        {"16-bit", patched(24, 16), "x.png: a PNG of bit depth 16 and colour type 2; only 8-bit RGB (2) or RGBA (6) is read"},
        {"palette", patched(25, 3), "x.png: a PNG of bit depth 8 and colour type 3; only 8-bit RGB (2) or RGBA (6) is read"},
        {"grey", patched(25, 0), "x.png: a PNG of bit depth 8 and colour type 0; only 8-bit RGB (2) or RGBA (6) is read"},
        {"interlaced", patched(28, 1), "x.png: an interlaced PNG; only pictures without interlace are read"},
        {"no pixels", patched(19, 0), "x.png: a PNG of 0 x 3 pixels, outside what is read"},
        {"huge", patched(17, 0x7F), "x.png: a PNG of 8323076 x 3 pixels, outside what is read"},
        {"cut in the pixels", rgb.substr(0, rgb.size() - 20), "x.png: the PNG cannot be decoded ("},
    };
    for (const auto& c : cases) {
        try {
            const ph::RgbPicture p = ph::decodePng(c.bytes, "x.png");
            EXPECT_EQ(c.error, "") << c.what << " was read";
            EXPECT_EQ(p.width, 4);
            EXPECT_EQ(p.rgb.at(2 * 4 + 2), 0xFFFFFFu) << c.what;
        } catch (const ph::Error& error) {
            EXPECT_NE(c.error, "") << c.what << ": " << error.what();
            EXPECT_EQ(std::string(error.what()).rfind(c.error, 0), 0u) << c.what << ": " << error.what();
        }
    }
}

// `render --expect`: exit 1 for a missing golden file, 0 once written and while the
// gauge draws the same, 2 with the difference picture when a variable moves it.
TEST(GoldenRender, ExpectOnTheCommandLine)
{
    CreateDirectoryA(folder().c_str(), nullptr);
    const std::string golden = folder() + "/render.png";
    std::remove(golden.c_str());
    std::remove(ph::differencePath(golden).c_str());
    auto render = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments = {"render", fixturePath(), "--set", "0x100=10", "--set", "0x101=3",
                                              "--set", "0x102=0", "--expect", golden};
        arguments.insert(arguments.end(), more.begin(), more.end());
        std::ostringstream out, err;
        Said run;
        run.code = ph::runCommandLine(arguments, out, err);
        run.out = out.str();
        run.err = err.str();
        return run;
    };
    Said run = render({});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "panelhost: --expect " + golden + ": no such file (--update-expected writes the picture there)\n");
    run = render({"--update-expected"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(exists(golden));
    run = render({});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find(golden + ": the picture is the same"), std::string::npos) << run.out;
    // The needle turns with 0x100.
    run = render({"--set", "0x100=40"});
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("panelhost: " + golden + ": the picture differs: "), std::string::npos) << run.err;
    EXPECT_TRUE(exists(ph::differencePath(golden)));
    // Neither -o nor --expect: nothing to do.
    std::ostringstream out, err;
    EXPECT_EQ(ph::runCommandLine({"render", fixturePath()}, out, err), 1);
    EXPECT_EQ(err.str(), "panelhost: render: give -o FILE.png (or - for stdout), or --expect FILE.png\n");
}

} // namespace
