// Bitmaps as GUI scripts make and keep them: createBitmap's pixel layouts and errors, cropBitmap's
// borders and grid, the process-wide cache with its repeated-key rule, PNG data and files read
// back by an independent decoder, and new bitmap values pushed from C++.
#include "gui/gui_system.h"
#include "gui/lua_bitmaps.h"
#include "gui/lua_component.h"
#include "gui/lua_gui_types.h"
#include "product_common/lua_calls.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

// Each test gets a fresh LuaComponent and its Lua state. The GUI system is acquired before the
// component is made and released only after it is destroyed.
class LuaBitmapsTest : public testing::Test {
protected:
    void SetUp() override
    {
        acquireGuiSystem();
        component_ = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 100, 100, 1.0f, nullptr, false, nullptr);
        // L belongs to component_ and is unusable once TearDown resets it.
        L = component_->luaState();
    }
    void TearDown() override
    {
        component_.reset();
        releaseGuiSystem();
    }

    // The chunk's results (nil included) as text separated by blanks, or the error it raised.
    std::string run(const std::string& chunk)
    {
        // Runs chunk under pcall and packs every result with select('#'), so trailing nils are
        // counted. A raised error comes back as "error: " plus its message. Otherwise each result
        // is converted with tostring and joined by blanks. For example, "return 1, nil" gives "1
        // nil", and a chunk with no return gives "".
        const std::string wrapped = "local r local function pack(...) r = {n = select('#', ...), ...} end "
                                    "pack(pcall(function() " + chunk
                                    + " end)) if not r[1] then return 'error: ' .. tostring(r[2]) end "
                                      "local parts = {} for i = 2, r.n do parts[#parts + 1] = tostring(r[i]) end "
                                      "return table.concat(parts, ' ')";
        // One result is requested, so exactly the answer string is left on the stack.
        runLuaString(L, wrapped.c_str(), 1);
        const char* text = lua_tostring(L, -1);
        std::string answer = text ? text : "nil";
        // Popping keeps the stack balanced across the many run() calls in one test.
        lua_pop(L, 1);
        return answer;
    }

    // The image of the bitmap in global name, null when it is none.
    juce::Image* bitmap(const char* name)
    {
        // The global still refers to the value after the pop, so the returned image stays
        // reachable for the test's checks.
        lua_getglobal(L, name);
        juce::Image* image = toLuaBitmap(L, -1);
        lua_pop(L, 1);
        return image;
    }

    std::string scratch(const std::string& name) const
    {
        return juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getChildFile("lua_bitmaps_" + std::to_string(getpid()) + "_" + name)
            .getFullPathName()
            .toStdString();
    }

    std::unique_ptr<LuaComponent> component_;
    lua_State* L = nullptr;
};

// An answer of run() against the expected one: errors by their message (Lua puts the caller's
// position before it), other answers by their start.
testing::AssertionResult matches(const std::string& answer, const std::string& expected)
{
    // With an expected error, the answer must start with "error: " and end with the expected
    // message, skipping the position Lua puts before it. For example, "error: cropBitmap: bitmap
    // must be in RGBA format." matches an answer with a position prefix. Other answers match by
    // their start only, so "3 5 1 1" also matches "3 5 1 1 1 1".
    const std::string error = "error: ";
    const bool ok = expected.rfind(error, 0) == 0
                        ? answer.rfind(error, 0) == 0 && answer.size() >= expected.size() - error.size()
                              && answer.compare(answer.size() - (expected.size() - error.size()), std::string::npos,
                                                expected, error.size()) == 0
                        : answer.compare(0, expected.size(), expected) == 0;
    if (ok)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "answer \"" << answer << "\", expected \"" << expected << "\"";
}

// The first count bytes of line y. count must not exceed the bytes of that line.
std::vector<std::uint8_t> rowBytes(const juce::Image& image, int y, int count)
{
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    const std::uint8_t* row = pixels.getLinePointer(y);
    return {row, row + count};
}

TEST_F(LuaBitmapsTest, CreateBitmapLaysOutEachFormatsBytesAndRefusesBadSizes)
{
    struct Case {
        const char* call;
        juce::Image::PixelFormat format;
        std::vector<std::uint8_t> row0;
        std::vector<std::uint8_t> row1;
    };
    // Rows of 2 x 2 images; "rgb" bytes stay as given, "rgba" R, G, B, A becomes the ARGB word
    // A << 24 | R << 16 | G << 8 | B (in memory B, G, R, A), not premultiplied.
    const Case cases[] = {
        {"createBitmap(2, 2, 'single', '\\1\\2\\3\\4')", juce::Image::SingleChannel, {1, 2}, {3, 4}},
        {"createBitmap(2, 2, 'rgb', '\\1\\2\\3\\4\\5\\6\\7\\8\\9\\10\\11\\12')", juce::Image::RGB,
         {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}},
        {"createBitmap(2, 2, 'rgba', '\\17\\34\\51\\68\\1\\2\\3\\255\\200\\0\\0\\100\\0\\0\\0\\0')", juce::Image::ARGB,
         {51, 34, 17, 68, 3, 2, 1, 255}, {0, 0, 200, 100, 0, 0, 0, 0}},
        {"createBitmap(2, 2, 'rgba')", juce::Image::ARGB, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(run(std::string("b = platformGUI.") + c.call + " return b:Width(), b:Height()"), "2 2");
        const juce::Image* image = bitmap("b");
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->getFormat(), c.format);
        EXPECT_EQ(rowBytes(*image, 0, static_cast<int>(c.row0.size())), c.row0);
        EXPECT_EQ(rowBytes(*image, 1, static_cast<int>(c.row1.size())), c.row1);
        // Each created bitmap is entered in the component's set of editable bitmaps.
        EXPECT_EQ(component_->editableBitmaps().count(image), 1u);
    }

    struct Failure {
        const char* call;
        const char* error;
    };
    // The data length must equal width * height * bytes per pixel exactly, so both too short and
    // too long are refused. The format must be one of the three names, and sides must be at least
    // 1. 50000 * 50000 * 4 = 10^10, which exceeds the int maximum of 2147483647.
    const Failure failures[] = {
        {"createBitmap(2, 2, 'rgba', string.rep('x', 15))",
         "Data size is 15, expected 16 (width * height * 4 byte per pixel)"},
        {"createBitmap(2, 2, 'rgb', string.rep('x', 16))",
         "Data size is 16, expected 12 (width * height * 3 byte per pixel)"},
        {"createBitmap(2, 2, 'single', string.rep('x', 4 * 4))",
         "Data size is 16, expected 4 (width * height * 1 byte per pixel)"},
        {"createBitmap(2, 2, 'bgra')", "bad argument #3 to 'createBitmap' (invalid option 'bgra')"},
        {"createBitmap(0, 2, 'rgb')", "bad argument #1 to 'createBitmap' (must be at least 1)"},
        {"createBitmap(2, -1, 'rgb')", "bad argument #2 to 'createBitmap' (must be at least 1)"},
        {"createBitmap(50000, 50000, 'rgba')",
         "bad argument #1 to 'createBitmap' (width * height * bytes per pixel does not fit in an int)"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.call);
        const std::string answer = run(std::string("return platformGUI.") + f.call);
        EXPECT_NE(answer.find(f.error), std::string::npos) << answer;
        // The message may sit anywhere in the answer, but the answer must be an error.
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
    }
}

TEST_F(LuaBitmapsTest, CropBitmapTrimsTransparentBordersToTheGrid)
{
    // A 10 x 10 image whose one visible pixel is at (3, 5), almost transparent.
    ASSERT_EQ(run("local data = {} for i = 0, 99 do data[#data + 1] = (i == 53) and '\\9\\8\\7\\1' or '\\0\\0\\0\\0' end "
                  "dot = platformGUI.createBitmap(10, 10, 'rgba', table.concat(data)) "
                  "clear = platformGUI.createBitmap(10, 10, 'rgba') "
                  "full = platformGUI.createBitmap(10, 10, 'rgba', string.rep('\\1\\2\\3\\255', 100))"),
              "");
    struct Case {
        const char* chunk;
        const char* answer;
    };
    // A grid snaps the box outward to multiples of its size. With 4, x 3..4 becomes 0..4 and y
    // 5..6 becomes 4..8, giving "0 4 4 4". A grid of 0 or below acts as none. A fully transparent
    // bitmap yields no results at all. A fully opaque one returns the same bitmap object at its
    // full size.
    const Case cases[] = {
        {"local b, x, y, w, h = platformGUI.cropBitmap(dot) crop = b return x, y, w, h, b:Width(), b:Height()",
         "3 5 1 1 1 1"},
        {"local b, x, y, w, h = platformGUI.cropBitmap(dot, 4) crop = b return x, y, w, h, b:Width(), b:Height()",
         "0 4 4 4 4 4"},
        {"local b, x, y, w, h = platformGUI.cropBitmap(dot, 0) return x, y, w, h", "3 5 1 1"},
        {"local b, x, y, w, h = platformGUI.cropBitmap(dot, -3) return x, y, w, h", "3 5 1 1"},
        {"return select('#', platformGUI.cropBitmap(clear))", "0"},
        {"local b, x, y, w, h = platformGUI.cropBitmap(full) return b == full, x, y, w, h", "true 0 0 10 10"},
        // The grid's box may reach past the image's right and bottom edges.
        {"local b, x, y, w, h = platformGUI.cropBitmap(dot, 7) return x, y, w, h", "0 0 7 7"},
        {"return platformGUI.cropBitmap(platformGUI.createBitmap(4, 4, 'rgb'))",
         "error: cropBitmap: bitmap must be in RGBA format."},
        {"return platformGUI.cropBitmap(platformGUI.createBitmap(4, 4, 'single'))",
         "error: cropBitmap: bitmap must be in RGBA format."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        // Errors are compared by their trailing message and other answers by their start, as
        // matches() describes.
        EXPECT_TRUE(matches(run(c.chunk), c.answer));
    }
    // The crop holds the pixel itself, and is editable as a new image.
    ASSERT_EQ(run("local b = platformGUI.cropBitmap(dot) crop = b"), "");
    const juce::Image* crop = bitmap("crop");
    ASSERT_NE(crop, nullptr);
    // Memory order is B, G, R, A, so the pixel given as R 9, G 8, B 7, A 1 reads 7, 8, 9, 1,
    // unscaled by its alpha of 1.
    EXPECT_EQ(rowBytes(*crop, 0, 4), (std::vector<std::uint8_t>{7, 8, 9, 1}));
    EXPECT_EQ(component_->editableBitmaps().count(crop), 1u);
}

TEST_F(LuaBitmapsTest, TheCacheAnswersNothingForUnknownKeysAndReportsARepeatedKeyOnce)
{
    // An unknown key returns no values, not even nil, so a local that takes the result is nil.
    EXPECT_EQ(run("return select('#', platformGUI.getCachedBitmap('cache test: never stored'))"), "0");
    EXPECT_EQ(run("local b = platformGUI.getCachedBitmap('cache test: never stored') return b"), "nil");
    // A nil bitmap can be stored with a text. The lookup then answers nil, the text, and true for
    // a key that was found.
    EXPECT_EQ(run("platformGUI.addCachedBitmap('cache test: nil', nil, 't') "
                  "return platformGUI.getCachedBitmap('cache test: nil')"),
              "nil t true");
    // Omitting the bitmap, as opposed to passing nil, is an argument error.
    EXPECT_NE(run("platformGUI.addCachedBitmap('cache test: absent')").find("bad argument #2 to 'addCachedBitmap'"),
              std::string::npos);

    // Four stores under one key: the second is refused with one line, the third and fourth win.
    testing::internal::CaptureStderr();
    // The same key is stored with widths 1 to 4 and read back after each store. The expected
    // "1w1,1w1,3w3,4w4" shows that the second store is refused and leaves the first, while the
    // third and fourth replace what is there.
    const std::string widths = run("local key = 'cache test: repeated' local seen = {} "
                                   "for w = 1, 4 do "
                                   "  platformGUI.addCachedBitmap(key, platformGUI.createBitmap(w, 1, 'rgba'), 'w' .. w) "
                                   "  local b, text = platformGUI.getCachedBitmap(key) "
                                   "  seen[#seen + 1] = b:Width() .. text "
                                   "end return table.concat(seen, ',')");
    // Only one line is allowed on stderr for the whole loop, so the third and fourth stores print
    // nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "QELImageCache::CacheImage called twice with the same key: cache test: repeated\n");
    EXPECT_EQ(widths, "1w1,1w1,3w3,4w4");
    // A text stays when a later store gives none.
    EXPECT_EQ(run("platformGUI.addCachedBitmap('cache test: repeated', platformGUI.createBitmap(5, 1, 'rgba')) "
                  "local b, text, found = platformGUI.getCachedBitmap('cache test: repeated') "
                  "return b:Width(), text, found"),
              "5 w4 true");
}

TEST_F(LuaBitmapsTest, CachedImagesOutliveTheirValuesAndKeepTheirEditableFlag)
{
    // The cache owns what it stores: collecting every value that refers to it frees nothing.
    ASSERT_EQ(run("platformGUI.addCachedBitmap('cache test: editable', platformGUI.createBitmap(3, 2, 'rgba', "
                  "string.rep('\\255\\0\\0\\255', 6))) collectgarbage() collectgarbage()"),
              "");
    ASSERT_EQ(run("fetched = platformGUI.getCachedBitmap('cache test: editable') collectgarbage()"), "");
    const juce::Image* image = bitmap("fetched");
    ASSERT_NE(image, nullptr);
    // The fetched value refers to the image the cache keeps, not to a copy.
    EXPECT_TRUE(imageCacheHolds(image));
    EXPECT_EQ(image->getPixelAt(2, 1).getARGB(), 0xffff0000u);
    // A bitmap stored as editable is still entered as editable when fetched from the cache.
    EXPECT_EQ(component_->editableBitmaps().count(image), 1u);
    // Dropping the fetched value and collecting again leaves the cache entry, still 3 x 2.
    ASSERT_EQ(run("fetched = nil collectgarbage() collectgarbage() "
                  "local b = platformGUI.getCachedBitmap('cache test: editable') return b:Width(), b:Height()"),
              "3 2");
}

TEST_F(LuaBitmapsTest, APushedImageSharesItsPixelsAndACollectedEditableBitmapLeavesTheSet)
{
    juce::Image image(juce::Image::ARGB, 7, 3, true);
    image.setPixelAt(1, 1, juce::Colour(0xff102030));
    // The new bitmap value holds its own juce::Image, at another address from image, that shares
    // image's pixel data.
    pushNewLuaBitmap(L, image);
    lua_setglobal(L, "pushed");
    EXPECT_EQ(run("return pushed:Width(), pushed:Height(), pushed:Scaling()"), "7 3 1");
    juce::Image* held = bitmap("pushed");
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, &image);
    EXPECT_EQ(held->getPixelData(), image.getPixelData());
    // Bitmaps pushed from C++ are not entered in the editable set.
    EXPECT_EQ(component_->editableBitmaps().count(held), 0u);
    EXPECT_EQ(run("pushed = nil collectgarbage() collectgarbage()"), "");
    // Collecting the Lua value leaves the shared pixels intact for the C++ image.
    EXPECT_EQ(image.getPixelAt(1, 1).getARGB(), 0xff102030u);

    ASSERT_EQ(run("made = platformGUI.createBitmap(2, 2, 'rgba')"), "");
    const juce::Image* made = bitmap("made");
    ASSERT_EQ(component_->editableBitmaps().count(made), 1u);
    ASSERT_EQ(run("made = nil collectgarbage() collectgarbage()"), "");
    // Collecting a created bitmap removes it from the editable set. made is used only as a key
    // here and is not dereferenced after the collection.
    EXPECT_EQ(component_->editableBitmaps().count(made), 0u);
}

// A 5 x 3 image of opaque colours and one transparent pixel, encoded by
// Debian's Pillow (an independent encoder) into path.
const char* const kWritePng = R"(
import sys
from PIL import Image
im = Image.new('RGBA', (5, 3))
for y in range(3):
    for x in range(5):
        im.putpixel((x, y), (40 * x, 80 * y, 255 - 30 * x, 255))
im.putpixel((4, 2), (0, 0, 0, 0))
im.save(sys.argv[1])
)";

// Prints each pixel of the PNG at path as R,G,B,A decoded by Pillow.
const char* const kReadPng = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGBA')
print(im.size[0], im.size[1], ' '.join('%d,%d,%d,%d' % im.getpixel((x, y)) for y in range(im.size[1]) for x in range(im.size[0])))
)";

// The script file name is fixed per process and is not removed here. The argument is passed inside
// single quotes so that a path arrives as one argument.
std::string runPython(const char* script, const std::string& argument)
{
    const std::string file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                 .getChildFile("lua_bitmaps_" + std::to_string(getpid()) + ".py")
                                 .getFullPathName()
                                 .toStdString();
    std::ofstream(file) << script;
    const test::CommandResult result = test::runCommand(std::string(test::systemPython()) + " " + file + " '" + argument + "'");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

TEST_F(LuaBitmapsTest, PngDataAndFilesReadAndWriteThroughAnIndependentCodec)
{
    const std::string source = scratch("source.png");
    // Pillow writes the source PNG. A failing script is reported by the exit-code check inside
    // runPython.
    runPython(kWritePng, source);
    lua_pushstring(L, source.c_str());
    lua_setglobal(L, "source");
    const std::string target = scratch("target.png");
    lua_pushstring(L, target.c_str());
    lua_setglobal(L, "target");

    // The PNG's length fields hold zero bytes: the whole string must be decoded.
    ASSERT_EQ(run("local f = io.open(source, 'rb') local data = f:read('*a') f:close() "
                  "fromString = platformGUI.loadPNGString(data) fromFile = platformGUI.loadPNGFile(source) "
                  "return fromString:Width(), fromString:Height(), data:find('\\0', 1, true) ~= nil"),
              "5 3 true");
    // Pillow's decoding of the source, later compared with its decoding of what savePNGFile
    // writes.
    const std::string expected = runPython(kReadPng, source);
    for (const char* name : {"fromString", "fromFile"}) {
        SCOPED_TRACE(name);
        const juce::Image* image = bitmap(name);
        ASSERT_NE(image, nullptr);
        // PNGs loaded from data or from files are not entered in the editable set.
        EXPECT_EQ(component_->editableBitmaps().count(image), 0u);
        // From kWritePng, pixel (2, 1) is (40 * 2, 80 * 1, 255 - 30 * 2, 255) = (80, 80, 195,
        // 255).
        EXPECT_EQ(image->getPixelAt(2, 1).getARGB(), juce::Colour::fromRGBA(80, 80, 195, 255).getARGB());
        EXPECT_EQ(image->getPixelAt(4, 2).getAlpha(), 0);
    }

    // Over a larger existing file the written image must stand alone.
    std::ofstream(target, std::ios::binary) << std::string(100000, 'x');
    EXPECT_EQ(run("return platformGUI.savePNGFile(fromFile, target)"), "true");
    EXPECT_EQ(juce::File(target).getSize() < 100000, true);
    EXPECT_EQ(runPython(kReadPng, target), expected);
    // A crop of a created image, written anew.
    EXPECT_EQ(run("return platformGUI.savePNGFile(platformGUI.createBitmap(2, 1, 'rgba', '\\1\\2\\3\\255\\4\\5\\6\\255'), target)"),
              "true");
    // Pillow reads back the created bytes exactly, in R, G, B, A order at full alpha.
    EXPECT_EQ(runPython(kReadPng, target), "2 1 1,2,3,255 4,5,6,255\n");

    struct Failure {
        const char* chunk;
        std::string error;
    };
    // A truncated signature, a missing file and a file of text each raise their own message. An
    // unwritable path makes savePNGFile return false instead of raising, and a non-bitmap argument
    // is an argument error.
    const Failure failures[] = {
        {"return platformGUI.loadPNGString('\\137PNG\\r\\n\\26\\n\\0\\0')", "error: Provided PNG data is not valid."},
        {"return platformGUI.loadPNGFile(target .. '.missing')", "error: Could not open PNG file: " + target + ".missing"},
        {"local f = io.open(target, 'wb') f:write('not an image') f:close() return platformGUI.loadPNGFile(target)",
         "error: PNG file " + target + " is not valid."},
        {"return platformGUI.savePNGFile(fromFile, target .. '.d/no/such/folder.png')", "false"},
        {"return platformGUI.savePNGFile({}, target)",
         "error: bad argument #1 to 'savePNGFile' (LuaComponent.bitmap expected, got table)"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.chunk);
        EXPECT_TRUE(matches(run(f.chunk), f.error));
    }
    juce::File(source).deleteFile();
    juce::File(target).deleteFile();
}

// Without the fixture, the main-component entry in the registry is set to null, and each bitmap
// function must raise the message below.
TEST(LuaBitmapsStateTest, BitmapFunctionsNeedTheStatesMainComponent)
{
    acquireGuiSystem();
    {
        LuaComponent component(nullptr, nullptr, nullptr, 50, 50, 1.0f, nullptr, false, nullptr);
        lua_State* L = component.luaState();
        lua_pushlightuserdata(L, nullptr);
        lua_setfield(L, LUA_REGISTRYINDEX, kLuaMainComponentKey);
        for (const char* call : {"platformGUI.createBitmap(1, 1, 'rgba')", "platformGUI.getCachedBitmap('k')",
                                 "platformGUI.loadPNGString('x')", "platformGUI.cropBitmap(nil)"}) {
            SCOPED_TRACE(call);
            // pcall returns the error message as e, which the chunk returns.
            const std::string chunk = std::string("local ok, e = pcall(function() return ") + call + " end) return e";
            runLuaString(L, chunk.c_str(), 1);
            const char* text = lua_tostring(L, -1);
            EXPECT_NE(std::string(text ? text : "").find("No main component is associated to this Lua state."),
                      std::string::npos);
            lua_pop(L, 1);
        }
        // The component's own pointer is put back before the component is destroyed at the end of
        // the block.
        lua_pushlightuserdata(L, &component);
        lua_setfield(L, LUA_REGISTRYINDEX, kLuaMainComponentKey);
    }
    releaseGuiSystem();
}

} // namespace
} // namespace qel
