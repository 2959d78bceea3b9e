// Fonts as GUI scripts make and measure them: createFont's arguments, the name cache, the sample
// text, font files by absolute path and in points, copies, measureText; the typeface cache of the
// font folder and ".qellink" link files, on scratch folders of this process.
#include "gui/gui_system.h"
#include "gui/lua_component.h"
#include "gui/lua_fonts.h"
#include "gui/lua_gui_types.h"
#include "product_common/lua_calls.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>

namespace qel {
namespace {

// A free typeface of Debian's fonts-dejavu-core, which the build machine has (JUCE finds its
// system typefaces through fontconfig).
const std::string kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Fixture giving each test a fresh LuaComponent and the Lua state it owns, so globals such as f
// set by one test never reach another.
class LuaFontsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The GUI system is acquired before the component is made, and TearDown releases it only
        // after the component is gone, so the component never outlives the system it was built on.
        acquireGuiSystem();
        // A 100 by 100 component at scale 1.0 with every optional pointer null and the flag false,
        // so only its Lua state is used here.
        component_ = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 100, 100, 1.0f, nullptr, false, nullptr);
        // L is borrowed from component_ and is valid only until component_ is reset in TearDown.
        L = component_->luaState();
    }
    void TearDown() override
    {
        component_.reset();
        releaseGuiSystem();
    }

    // The chunk's results as text separated by blanks, or the error it raised.
    std::string run(const std::string& chunk)
    {
        // pcall keeps a failing chunk from unwinding through runLuaString; on success r[1] is true
        // and the results from r[2] on are joined. A chunk with no results, such as "f =
        // platformGUI.createFont()", concatenates an empty table and answers "", which is what the
        // tests assert for a font made without error.
        const std::string wrapped = "local r = {pcall(function() " + chunk
                                    + " end)} if not r[1] then return 'error: ' .. tostring(r[2]) end "
                                      "local parts = {} for i = 2, #r do parts[#parts + 1] = tostring(r[i]) end "
                                      "return table.concat(parts, ' ')";
        // Exactly one result is asked for, so the wrapped chunk always leaves a single string to
        // read and pop.
        runLuaString(L, wrapped.c_str(), 1);
        const char* text = lua_tostring(L, -1);
        // lua_tostring answers null for a value that is neither a string nor a number; the text
        // "nil" stands in for it.
        std::string answer = text ? text : "nil";
        lua_pop(L, 1);
        return answer;
    }

    // The record of the font in global name.
    LuaComponentFont* font(const char* name)
    {
        // The global is read and popped at once, so the stack is as it was and the record is read
        // through toLuaFont; callers check the answer for null where it matters.
        lua_getglobal(L, name);
        LuaComponentFont* record = toLuaFont(L, -1);
        lua_pop(L, 1);
        return record;
    }

    std::unique_ptr<LuaComponent> component_;
    lua_State* L = nullptr;
};

// Style numbers are juce::Font flags: 1 bold, 2 italic, 4 underlined. So 3 is bold and italic, 5
// is bold and underlined, while 8 holds no known flag, 1.5 is no integer and -1 is negative, and
// all three are refused.
TEST_F(LuaFontsTest, CreateFontTakesANameOrADefaultNumberAStyleAndASize)
{
    struct Case {
        const char* name;
        const char* call;
        const char* error; // empty: a font
        const char* typeface;
        float height;
        int style;
    };
    const std::string sans = juce::Font::getDefaultSansSerifFontName().toStdString();
    // In the "a style string is plain" case a string in the style place yields style 0 and still
    // takes the size that follows.
    const Case cases[] = {
        {"no arguments: the default font", "platformGUI.createFont()", "", "", juce::Font().getHeight(), 0},
        {"1: sans-serif at 15", "platformGUI.createFont(1)", "", "<Sans-Serif>", 15.0f, 0},
        {"2: serif at 15", "platformGUI.createFont(2)", "", "<Serif>", 15.0f, 0},
        {"3: monospaced, bold and italic at 9", "platformGUI.createFont(3, 3, 9)", "", "<Monospaced>", 9.0f, 3},
        {"4 is no default", "platformGUI.createFont(4)", "bad argument #1 to 'createFont' (expected integer between 1 and 3, or string)",
         "", 0.0f, 0},
        {"a table is no name", "platformGUI.createFont({})", "bad argument #1 to 'createFont' (string expected, got table)",
         "", 0.0f, 0},
        {"style 8", "platformGUI.createFont('DejaVu Sans', 8)",
         "bad argument #2 to 'createFont' (expected a combination of style flags 0, 1, 2 and 4)", "", 0.0f, 0},
        {"style 1.5", "platformGUI.createFont('DejaVu Sans', 1.5)",
         "bad argument #2 to 'createFont' (expected a combination of style flags 0, 1, 2 and 4)", "", 0.0f, 0},
        {"style -1", "platformGUI.createFont('DejaVu Sans', -1)",
         "bad argument #2 to 'createFont' (expected a combination of style flags 0, 1, 2 and 4)", "", 0.0f, 0},
        {"a style string is plain", "platformGUI.createFont('DejaVu Sans', 'Bold', 12)", "", "DejaVu Sans", 12.0f, 0},
        {"underlined and bold", "platformGUI.createFont('DejaVu Sans', 5, 20)", "", "DejaVu Sans", 20.0f, 5},
    };
    // Each case assigns its font to the global f, so font("f") reads the font that case made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = run(std::string("f = ") + c.call);
        // Errors are matched as substrings because pcall's message starts with the chunk's
        // position.
        if (*c.error) {
            EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
            continue;
        }
        ASSERT_EQ(answer, "");
        LuaComponentFont* made = font("f");
        ASSERT_NE(made, nullptr);
        // The default-font case has an empty typeface, so its name goes unchecked and only its
        // height and style are compared.
        if (*c.typeface) {
            EXPECT_EQ(made->font.getTypefaceName().toStdString(), c.typeface);
        }
        EXPECT_FLOAT_EQ(made->font.getHeight(), c.height);
        EXPECT_EQ(made->font.getStyleFlags(), c.style);
        // A named font's centring offset is its height-15 font's; the default font's its own.
        const juce::Font centred = made->font.withHeight(*c.typeface ? 15.0f : made->font.getHeight());
        EXPECT_FLOAT_EQ(made->centringOffset, (centred.getAscent() - centred.getDescent()) / 2.0f);
    }
}

// Fonts of one name and style share a cache entry whatever their heights; the entry's offset is
// the height-15 one, so the 8 and 40 fonts share it.
TEST_F(LuaFontsTest, OneNameAndStyleShareOneCacheEntryWhoseCentringOffsetIsOfHeight15)
{
    // The count is compared with its value here, so entries left by earlier tests do not matter.
    const std::size_t before = fontCacheEntries();
    ASSERT_EQ(run("small = platformGUI.createFont('DejaVu Serif', 2, 8) large = platformGUI.createFont('DejaVu Serif', 2, 40)"),
              "");
    EXPECT_EQ(fontCacheEntries(), before + 1);
    ASSERT_EQ(run("plain = platformGUI.createFont('DejaVu Serif', 0, 8)"), "");
    EXPECT_EQ(fontCacheEntries(), before + 2);
    // Style 2 in the Lua calls is juce::Font::italic, the style this reference font uses.
    const juce::Font at15("DejaVu Serif", 15.0f, juce::Font::italic);
    const float offset15 = (at15.getAscent() - at15.getDescent()) / 2.0f;
    EXPECT_FLOAT_EQ(font("small")->centringOffset, offset15);
    EXPECT_FLOAT_EQ(font("large")->centringOffset, offset15);
    EXPECT_FLOAT_EQ(font("small")->font.getHeight(), 8.0f);
    EXPECT_FLOAT_EQ(font("large")->font.getHeight(), 40.0f);
    // The two fonts differ only in height, so resizing one gives a font equal to the other.
    EXPECT_TRUE(font("small")->font.withHeight(40.0f) == font("large")->font);
}

TEST_F(LuaFontsTest, ASampleTextAsksForTheHeightOfItsInk)
{
    for (const char* size : {"10", "33"}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(run(std::string("f = platformGUI.createFont('DejaVu Sans', 0, ") + size + ", 'X')"), "");
        // With its fifth argument true, measureText answers the ink's x, y, width and height; h is
        // the fourth. With sample 'X' and size 10, the X's ink measures 10 within 0.01.
        runLuaString(L, "local x, y, w, h = platformGUI.measureText('X', 1000, 1, f, true) return h", 1);
        EXPECT_NEAR(lua_tonumber(L, -1), std::stod(size), 0.01);
        lua_pop(L, 1);
    }
    // A sample without ink counts as 7 high.
    ASSERT_EQ(run("f = platformGUI.createFont('DejaVu Sans', 0, 7, ' ')"), "");
    // Asking for exactly the 7 that an inkless sample counts as gives a font of height 15.
    EXPECT_FLOAT_EQ(font("f")->font.getHeight(), 15.0f);
}

TEST_F(LuaFontsTest, MeasureTextAnswersWholePixelsOrTheOutlineAndRoundsToWholeLines)
{
    // 18.5 is not a whole number, so the line cases below show how line heights round.
    ASSERT_EQ(run("f = platformGUI.createFont('DejaVu Sans', 0, 18.5)"), "");
    const juce::Font& measured = font("f")->font;
    // measureText answers whole pixels, so the expected width is the float width rounded up; a
    // width of 20.3 would be expected as 21.
    const int ab = static_cast<int>(std::ceil(measured.getStringWidthFloat("ab")));
    struct Case {
        const char* name;
        const char* call;
        std::string answer;
    };
    // Justification 1 answers the text's own width, 3 the full maximum width. One line of 18.5
    // answers 19, rounded up. Two lines take twice the line height given, or the font's height
    // when it is 0: 2 × 18.5 = 37.
    const Case cases[] = {
        {"left: width and one line", "platformGUI.measureText('ab', 1000, 1, f)", std::to_string(ab) + " 19"},
        {"right: the box ends at the maximum width", "platformGUI.measureText('ab', 1000, 3, f)", "1000 19"},
        // Two lines end at 37: whole lines of 20 give 40, of the font's 18.5 give 37, of 15 give 30.
        {"two lines of 20", "platformGUI.measureText('ab\\ncd', 1000, 1, f, false, 20)", std::to_string(ab) + " 40"},
        {"two lines of the font's height", "platformGUI.measureText('ab\\ncd', 1000, 1, f, nil, 0)",
         std::to_string(ab) + " 37"},
        {"two lines of 15", "platformGUI.measureText('ab\\ncd', 1000, 1, f, false, 15)", std::to_string(ab) + " 30"},
        {"wrapped at the maximum width", "local w = platformGUI.measureText('ab ab ab', 40, 1, f) return w <= 40",
         "true"},
        {"justification 0", "platformGUI.measureText('ab', 1000, 0, f)",
         "error: bad argument #3 to 'measureText' "
         "(expected justification integer 1, 2 or 3)"},
        {"justification 4", "platformGUI.measureText('ab', 1000, 4, f)",
         "error: bad argument #3 to 'measureText' "
         "(expected justification integer 1, 2 or 3)"},
        {"no font", "platformGUI.measureText('ab', 1000, 2, {})",
         "error: bad argument #4 to 'measureText' "
         "(bad font)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // rfind with position 0 tests a prefix; chunks opening with "local" hold their own return,
        // the rest get "return " put in front.
        const std::string call = std::string(c.call).rfind("local", 0) == 0 ? c.call : std::string("return ") + c.call;
        const std::string answer = run(call);
        // An error raised by a tail call carries the chunk's position before the message.
        if (c.answer.rfind("error: ", 0) == 0) {
            EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
            // Only the tail is compared: the expected text without its 7-character "error: "
            // prefix must end the answer, which has the chunk's position between that prefix and
            // the message.
            EXPECT_TRUE(answer.size() >= c.answer.size() - 7
                        && answer.compare(answer.size() - (c.answer.size() - 7), std::string::npos, c.answer, 7) == 0)
                << answer;
        } else {
            EXPECT_EQ(answer, c.answer);
        }
    }
    // The outline: four numbers, the ink of the glyphs.
    runLuaString(L, "return platformGUI.measureText('ab', 1000, 2, f, true)", 4);
    EXPECT_EQ(lua_gettop(L), 4);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(lua_type(L, i), LUA_TNUMBER);
    // 'ab' centred in a box of 1000 starts well past 400.
    EXPECT_GT(lua_tonumber(L, 1), 400.0); // centred in 1000
    EXPECT_GT(lua_tonumber(L, 4), 10.0);
    // Clearing the stack drops the four numbers, so later runs start from an empty stack.
    lua_settop(L, 0);
}

TEST_F(LuaFontsTest, FontFilesPointsCopiesAndTheirFailures)
{
    // In points: the file's typeface, its size read back in points.
    ASSERT_EQ(run("f = platformGUI.createFontInPoints('" + kFontFile + "', 12)"), "");
    EXPECT_EQ(font("f")->font.getTypefaceName(), "DejaVu Sans");
    EXPECT_NEAR(std::stod(run("return platformGUI.getFontSizeInPoints(nil, nil, nil, f)")), 12.0, 1e-4);
    // getFontSizeInPoints takes its font as the fourth argument, so a font given first is refused
    // as argument #4.
    EXPECT_NE(run("return platformGUI.getFontSizeInPoints(f)").find("bad argument #4 to 'getFontSizeInPoints'"),
              std::string::npos);
    EXPECT_NE(run("platformGUI.createFontInPoints('/no/such/Sans.ttf', 12)").find("Font file /no/such/Sans.ttf does not exist.\n"),
              std::string::npos);
    // The C++ literal becomes '\\' in Lua source and a single backslash in the string, so the
    // message shows C:\Fonts\Sans.ttf; such a path counts as missing here as well.
    EXPECT_NE(run("platformGUI.createFontInPoints('C:\\\\Fonts\\\\Sans.ttf', 12)").find("Font file C:\\Fonts\\Sans.ttf does not exist."),
              std::string::npos);

    // Copies leave their source as it was.
    ASSERT_EQ(run("big = platformGUI.copyFontWithPoints(f, 30) under = platformGUI.copyFontWithUnderline(f)"), "");
    EXPECT_NEAR(std::stod(run("return platformGUI.getFontSizeInPoints(nil, nil, nil, big)")), 30.0, 1e-4);
    // A copy at another size in points keeps the same centring offset that centringOffsetOf gives
    // for the source font.
    EXPECT_FLOAT_EQ(font("big")->centringOffset, centringOffsetOf(font("f")->font));
    EXPECT_TRUE(font("under")->font.isUnderlined());
    EXPECT_FALSE(font("f")->font.isUnderlined());
    EXPECT_FLOAT_EQ(font("under")->font.getHeight(), font("f")->font.getHeight());

    // By absolute path: the file; a missing file's line once, then the system font of the name.
    ASSERT_EQ(run("g = platformGUI.createFont('" + kFontFile + "', 1, 20)"), "");
    EXPECT_EQ(font("g")->font.getTypefaceName(), "DejaVu Sans");
    // Style 1 was asked for, but a font loaded from a file keeps flags 0.
    EXPECT_EQ(font("g")->font.getStyleFlags(), 0) << "a file's font takes no style";
    // The process id makes the missing path unique to this run, so no earlier call has printed its
    // line yet.
    const std::string missing = "/no/such/folder/Gone" + std::to_string(getpid()) + ".ttf";
    // The same missing path is tried twice: the first call prints its line to stderr, the second
    // prints nothing. Both times a font named after the path is made at height 11.
    for (const char* expected : {"../juce_gui/lua_component:4016: font file not found ", ""}) {
        testing::internal::CaptureStderr();
        ASSERT_EQ(run("m = platformGUI.createFont('" + missing + "', 0, 11)"), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), *expected ? expected + missing + "\n" : "");
        EXPECT_EQ(font("m")->font.getTypefaceName().toStdString(), missing);
        EXPECT_FLOAT_EQ(font("m")->font.getHeight(), 11.0f);
    }
    testing::internal::CaptureStderr();
    // A drive-letter path is also taken as a file path and reported missing, with single
    // backslashes in the printed line.
    ASSERT_EQ(run("d = platformGUI.createFont('D:\\\\Fonts\\\\Sans.ttf')"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "../juce_gui/lua_component:4016: font file not found D:\\Fonts\\Sans.ttf\n");

    // A file that holds no typeface.
    const std::string junk = std::string(testing::TempDir()) + "junk_font_" + std::to_string(getpid()) + ".ttf";
    ASSERT_TRUE(juce::File(junk).replaceWithText("no font here"));
    testing::internal::CaptureStderr();
    // Called directly, a file without font data prints its line and falls back to the default
    // sans-serif at the height asked for, with the offset of its height-12 font.
    std::unique_ptr<LuaComponentFont> fallback = createFontFromFile(junk, 30.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LuaComponent createFontFromFile: could not load font data from " + junk + "\n");
    EXPECT_EQ(fallback->font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FLOAT_EQ(fallback->font.getHeight(), 30.0f);
    EXPECT_FLOAT_EQ(fallback->centringOffset, centringOffsetOf(fallback->font.withHeight(12.0f)));
    // The junk file is removed so that the temporary folder keeps nothing from this test.
    juce::File(junk).deleteFile();
}

// A scratch tree: fonts/ (the font folder) beside shared/ and others/.
class LinkFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        acquireGuiSystem();
        // The process id keeps this tree apart from those of other processes; deleting it first
        // clears anything a run with the same id left.
        root_ = juce::File(juce::String(testing::TempDir()) + "font_links_" + juce::String(getpid()));
        root_.deleteRecursively();
        ASSERT_TRUE(fonts().createDirectory());
        ASSERT_TRUE(root_.getChildFile("shared").createDirectory());
        ASSERT_TRUE(root_.getChildFile("others").createDirectory());
    }
    void TearDown() override
    {
        root_.deleteRecursively();
        // Resetting the font path to empty leaves the factory with no known folder for whatever
        // runs next, which the factory test below depends on at its start.
        FontFactory::SetFontPath("");
        releaseGuiSystem();
    }

    juce::File fonts() const { return root_.getChildFile("fonts"); }
    juce::File at(const char* path) const { return root_.getChildFile(path); }
    // A null line-ending argument makes JUCE write the text's line endings as they stand, so the
    // CR LF case really holds CR LF.
    static void write(const juce::File& file, const char* text) { ASSERT_TRUE(file.replaceWithText(text, false, false, nullptr)); }
    static void copyFont(const juce::File& to) { ASSERT_TRUE(juce::File(kFontFile).copyFileTo(to)); }

    juce::File root_;
};

TEST_F(LinkFilesTest, AMissingFileIsFoundThroughItsLinkOneLevelDeep)
{
    struct Case {
        const char* name;
        const char* link; // the text of fonts/Sans.ttf.qellink; null: none
        bool sharedHasFile;
        const char* found; // under the scratch root
        std::string printed;
    };
    const std::string link = fonts().getChildFile("Sans.ttf.qellink").getFullPathName().toStdString();
    // Link text is resolved against the fonts folder and backslashes work as separators. A leading
    // blank is kept, so " ../shared" names a folder called " ..". Whenever no linked file is
    // found, the answer is the plain child fonts/Sans.ttf, whether or not it exists.
    const Case cases[] = {
        {"a relative link with backslashes", "..\\shared", true, "shared/Sans.ttf", ""},
        {"only the first line counts, after CR LF", "../shared\r\n../others\r\n", true, "shared/Sans.ttf", ""},
        {"the line is taken as it stands", " ../shared", true, "fonts/Sans.ttf",
         "qel::GetJuceFileAtPath - linked file " + at("fonts/ ../shared/Sans.ttf").getFullPathName().toStdString()
             + " doesn't exist (linked from " + link + ")\n"},
        {"an absolute link", nullptr, true, "shared/Sans.ttf", ""},
        {"an empty link file", "", true, "fonts/Sans.ttf",
         "qel::GetJuceFileAtPath - invalid qellink file or bad permissions for " + link + "\n"},
        {"a link to a missing file", "../shared", false, "fonts/Sans.ttf",
         "qel::GetJuceFileAtPath - linked file " + at("shared/Sans.ttf").getFullPathName().toStdString()
             + " doesn't exist (linked from " + link + ")\n"},
        {"no link file", nullptr, false, "fonts/Sans.ttf", ""},
        {"a link is not followed from the target", "../others", true, "fonts/Sans.ttf",
         "qel::GetJuceFileAtPath - linked file " + at("others/Sans.ttf").getFullPathName().toStdString()
             + " doesn't exist (linked from " + link + ")\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fonts folder with no link and no linked files, so nothing
        // carries over from the case before.
        fonts().getChildFile("Sans.ttf.qellink").deleteFile();
        at("shared/Sans.ttf").deleteFile();
        at("others/Sans.ttf.qellink").deleteFile();
        if (c.link)
            write(fonts().getChildFile("Sans.ttf.qellink"), c.link);
        else if (std::string(c.name) == "an absolute link")
            write(fonts().getChildFile("Sans.ttf.qellink"), at("shared").getFullPathName().toRawUTF8());
        // In the case of a link not followed from its target, shared holds the font but fonts
        // links to others, which holds only a link on to shared; one level means that second link
        // is never read.
        if (c.sharedHasFile && std::string(c.name) != "a link is not followed from the target")
            copyFont(at("shared/Sans.ttf"));
        if (std::string(c.name) == "a link is not followed from the target") {
            copyFont(at("shared/Sans.ttf"));
            write(at("others/Sans.ttf.qellink"), "../shared");
        }
        testing::internal::CaptureStderr();
        // Errors of resolving print to stderr and leave the plain child as the answer.
        const juce::File found = getLinkedChildFile(fonts(), "Sans.ttf");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
        EXPECT_EQ(found, at(c.found));
    }
}

TEST_F(LinkFilesTest, TheFontFactoryLoadsTheFolderTypefacesOnceThroughLinks)
{
    // Before the folder is known: its line, then the missing file's.
    FontFactory::SetFontPath("");
    testing::internal::CaptureStderr();
    const std::string unknown = "Unknown" + std::to_string(getpid()) + ".ttf";
    juce::Font* early = FontFactory::GetFont(unknown, 12.0f, 0);
    const std::string printed = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests a prefix: the answer must start with both lines, while the rest
    // of the second line, the path tried, goes unchecked.
    EXPECT_EQ(printed.rfind("GetFont: Trying to get typeface " + unknown + " before calling SetFontPath\n"
                                "FontFactory::GetFont: could not load font data from ",
                            0),
              0u)
        << printed;
    EXPECT_EQ(early->getTypefaceName(), juce::Font::getDefaultSansSerifFontName());

    // With the folder known, Sans.ttf exists only through its link to shared.
    FontFactory::SetFontPath(fonts().getFullPathName().toStdString());
    write(fonts().getChildFile("Sans.ttf.qellink"), "..\\shared");
    copyFont(at("shared/Sans.ttf"));
    testing::internal::CaptureStderr();
    juce::Font* sans = FontFactory::GetFont("Sans.ttf", 14.0f, juce::Font::bold);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sans->getTypefaceName(), "DejaVu Sans");
    EXPECT_FLOAT_EQ(sans->getHeight(), 14.0f);
    // Bold was asked for, but as with createFont a font from a file keeps flags 0.
    EXPECT_EQ(sans->getStyleFlags(), 0) << "a file's font takes no style";
    // A hit is the same font, whatever happened to the files since.
    at("shared/Sans.ttf").deleteFile();
    // The file is gone, yet the same name, height and style answer the same pointer, so a hit
    // reads no file.
    EXPECT_EQ(FontFactory::GetFont("Sans.ttf", 14.0f, juce::Font::bold), sans);
    // A different height is a different entry, so it answers a different font.
    EXPECT_NE(FontFactory::GetFont("Sans.ttf", 15.0f, juce::Font::bold), sans);

    // A broken file falls back to the default sans-serif with the style asked for.
    write(fonts().getChildFile("Broken.ttf"), "not a font");
    testing::internal::CaptureStderr();
    juce::Font* broken = FontFactory::GetFont("Broken.ttf", 10.0f, juce::Font::italic);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FontFactory::GetFont: could not load font data from "
                                                          + fonts().getChildFile("Broken.ttf").getFullPathName().toStdString()
                                                          + "\n");
    EXPECT_EQ(broken->getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    // Unlike a loaded file, the fallback keeps the italic style asked for.
    EXPECT_EQ(broken->getStyleFlags(), juce::Font::italic);
}

} // namespace
} // namespace qel
