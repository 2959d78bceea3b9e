// Bitmaps as GUI scripts make and keep them: createBitmap's pixel layouts and errors, cropBitmap's
// borders and grid, the process-wide cache with its repeated-key rule, PNG data and files read
// back by an independent decoder, and new bitmap values pushed from C++.
#include "gui/gui_system.h"
#include "gui/image_resize.h"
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
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

class LuaBitmapsTest : public testing::Test {
protected:
    void SetUp() override
    {
        acquireGuiSystem();
        component_ = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 100, 100, 1.0f, nullptr, false, nullptr);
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
        const std::string wrapped = "local r local function pack(...) r = {n = select('#', ...), ...} end "
                                    "pack(pcall(function() " + chunk
                                    + " end)) if not r[1] then return 'error: ' .. tostring(r[2]) end "
                                      "local parts = {} for i = 2, r.n do parts[#parts + 1] = tostring(r[i]) end "
                                      "return table.concat(parts, ' ')";
        runLuaString(L, wrapped.c_str(), 1);
        const char* text = lua_tostring(L, -1);
        std::string answer = text ? text : "nil";
        lua_pop(L, 1);
        return answer;
    }

    // The image of the bitmap in global name, null when it is none.
    juce::Image* bitmap(const char* name)
    {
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
        EXPECT_EQ(component_->editableBitmaps().count(image), 1u);
    }

    struct Failure {
        const char* call;
        const char* error;
    };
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
        EXPECT_TRUE(matches(run(c.chunk), c.answer));
    }
    // The crop holds the pixel itself, and is editable as a new image.
    ASSERT_EQ(run("local b = platformGUI.cropBitmap(dot) crop = b"), "");
    const juce::Image* crop = bitmap("crop");
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(rowBytes(*crop, 0, 4), (std::vector<std::uint8_t>{7, 8, 9, 1}));
    EXPECT_EQ(component_->editableBitmaps().count(crop), 1u);
}

TEST_F(LuaBitmapsTest, TheCacheAnswersNothingForUnknownKeysAndReportsARepeatedKeyOnce)
{
    EXPECT_EQ(run("return select('#', platformGUI.getCachedBitmap('cache test: never stored'))"), "0");
    EXPECT_EQ(run("local b = platformGUI.getCachedBitmap('cache test: never stored') return b"), "nil");
    EXPECT_EQ(run("platformGUI.addCachedBitmap('cache test: nil', nil, 't') "
                  "return platformGUI.getCachedBitmap('cache test: nil')"),
              "nil t true");
    EXPECT_NE(run("platformGUI.addCachedBitmap('cache test: absent')").find("bad argument #2 to 'addCachedBitmap'"),
              std::string::npos);

    // Four stores under one key: the second is refused with one line, the third and fourth win.
    testing::internal::CaptureStderr();
    const std::string widths = run("local key = 'cache test: repeated' local seen = {} "
                                   "for w = 1, 4 do "
                                   "  platformGUI.addCachedBitmap(key, platformGUI.createBitmap(w, 1, 'rgba'), 'w' .. w) "
                                   "  local b, text = platformGUI.getCachedBitmap(key) "
                                   "  seen[#seen + 1] = b:Width() .. text "
                                   "end return table.concat(seen, ',')");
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
    EXPECT_TRUE(imageCacheHolds(image));
    EXPECT_EQ(image->getPixelAt(2, 1).getARGB(), 0xffff0000u);
    EXPECT_EQ(component_->editableBitmaps().count(image), 1u);
    ASSERT_EQ(run("fetched = nil collectgarbage() collectgarbage() "
                  "local b = platformGUI.getCachedBitmap('cache test: editable') return b:Width(), b:Height()"),
              "3 2");
}

TEST_F(LuaBitmapsTest, APushedImageSharesItsPixelsAndACollectedEditableBitmapLeavesTheSet)
{
    juce::Image image(juce::Image::ARGB, 7, 3, true);
    image.setPixelAt(1, 1, juce::Colour(0xff102030));
    pushNewLuaBitmap(L, image);
    lua_setglobal(L, "pushed");
    EXPECT_EQ(run("return pushed:Width(), pushed:Height(), pushed:Scaling()"), "7 3 1");
    juce::Image* held = bitmap("pushed");
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, &image);
    EXPECT_EQ(held->getPixelData(), image.getPixelData());
    EXPECT_EQ(component_->editableBitmaps().count(held), 0u);
    EXPECT_EQ(run("pushed = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(image.getPixelAt(1, 1).getARGB(), 0xff102030u);

    ASSERT_EQ(run("made = platformGUI.createBitmap(2, 2, 'rgba')"), "");
    const juce::Image* made = bitmap("made");
    ASSERT_EQ(component_->editableBitmaps().count(made), 1u);
    ASSERT_EQ(run("made = nil collectgarbage() collectgarbage()"), "");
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
    const std::string expected = runPython(kReadPng, source);
    for (const char* name : {"fromString", "fromFile"}) {
        SCOPED_TRACE(name);
        const juce::Image* image = bitmap(name);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(component_->editableBitmaps().count(image), 0u);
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
    EXPECT_EQ(runPython(kReadPng, target), "2 1 1,2,3,255 4,5,6,255\n");

    struct Failure {
        const char* chunk;
        std::string error;
    };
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
            const std::string chunk = std::string("local ok, e = pcall(function() return ") + call + " end) return e";
            runLuaString(L, chunk.c_str(), 1);
            const char* text = lua_tostring(L, -1);
            EXPECT_NE(std::string(text ? text : "").find("No main component is associated to this Lua state."),
                      std::string::npos);
            lua_pop(L, 1);
        }
        lua_pushlightuserdata(L, &component);
        lua_setfield(L, LUA_REGISTRYINDEX, kLuaMainComponentKey);
    }
    releaseGuiSystem();
}

} // namespace
} // namespace qel

namespace qel {
namespace {

// Fills of the drawing-operation list: red over (x, y, w, h).
std::string redFill(int x, int y, int w, int h)
{
    return "{n = 9, 250, " + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", "
           + std::to_string(h) + ", 255, 0, 0, 255}";
}

TEST_F(LuaBitmapsTest, RenderingDrawsAtTheScalesIntermediateSize)
{
    constexpr juce::uint32 kRed = 0xffff0000u;
    constexpr juce::uint32 kBlue = 0xff0000ffu;
    // Scale 1 draws over what the bitmap holds.
    ASSERT_EQ(run("b = platformGUI.createBitmap(10, 10, 'rgba', string.rep('\\0\\0\\255\\255', 100)) "
                  "platformGUI.renderGCOnBitmap(" + redFill(0, 0, 5, 10) + ", b)"),
              "");
    EXPECT_EQ(bitmap("b")->getPixelAt(4, 9).getARGB(), kRed);
    EXPECT_EQ(bitmap("b")->getPixelAt(5, 0).getARGB(), kBlue);

    // On a 100 x 50 bitmap the list draws in the intermediate's own coordinates: a fill of the
    // intermediate's left half covers the bitmap's left half.
    struct Case {
        const char* scale;
        int intermediateWidth;
    };
    const Case cases[] = {{"0.5", 200}, {"0.25", 400}, {"2", 50}, {"4 / 3", 75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        ASSERT_EQ(run(std::string("b = platformGUI.createBitmap(100, 50, 'rgba') platformGUI.renderGCOnBitmap(")
                      + redFill(0, 0, c.intermediateWidth / 2, 400) + ", b, " + c.scale + ")"),
                  "");
        const juce::Image* image = bitmap("b");
        EXPECT_EQ(image->getPixelAt(40, 25).getARGB(), kRed);
        EXPECT_EQ(image->getPixelAt(60, 25).getAlpha(), 0);
    }

    // Scales other than 1, 0.5 and 0.25 enlarge or shrink the intermediate with resizeImage.
    struct Resampled {
        const char* arguments;
        int width, height;
        const char* filter;
        float gamma;
    };
    const Resampled resampled[] = {
        {"2", 50, 25, "lanczos4", 1.0f},
        {"2, 'tent'", 50, 25, "tent", 1.0f},
        {"0.3, 'mitchell', 2.2", 334, 167, "mitchell", 2.2f},
    };
    for (const Resampled& r : resampled) {
        SCOPED_TRACE(r.arguments);
        ASSERT_EQ(run("b = platformGUI.createBitmap(100, 50, 'rgba') platformGUI.renderGCOnBitmap(" + redFill(7, 3, 21, 11)
                      + ", b, " + r.arguments + ")"),
                  "");
        juce::Image small(juce::Image::ARGB, r.width, r.height, true);
        {
            juce::Graphics g(small);
            g.setColour(juce::Colours::red);
            g.fillRect(7, 3, 21, 11);
        }
        const juce::Image expected = resizeImage(small, 100, 50, r.filter, r.gamma);
        const juce::Image* image = bitmap("b");
        int different = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x)
                different += image->getPixelAt(x, y) != expected.getPixelAt(x, y);
        EXPECT_EQ(different, 0);
        // And the fill shows where it lands on the bitmap.
        const juce::Colour inside = image->getPixelAt(17 * 100 / r.width, 8 * 50 / r.height);
        EXPECT_GT(inside.getAlpha(), 200);
        EXPECT_GT(inside.getRed(), 200);
        EXPECT_EQ(image->getPixelAt(99, 49).getAlpha(), 0);
    }
}

TEST_F(LuaBitmapsTest, RenderingRefusesBadArgumentsBeforeDrawing)
{
    ASSERT_EQ(run("b = platformGUI.createBitmap(8, 8, 'rgba') loaded = platformGUI.cropBitmap(b)"), "");
    struct Case {
        const char* call;
        const char* answer;
    };
    const std::string fill = redFill(0, 0, 100, 100);
    const Case cases[] = {
        {"platformGUI.renderGCOnBitmap(F, b, 0)", "bad argument #3 to 'renderGCOnBitmap' (scale must be greater than 0)"},
        {"platformGUI.renderGCOnBitmap(F, b, -2)", "bad argument #3 to 'renderGCOnBitmap' (scale must be greater than 0)"},
        {"platformGUI.renderGCOnBitmap(F, b, 2, 'nearest')", "bad argument #4 to 'renderGCOnBitmap' (unknown filter 'nearest')"},
        {"platformGUI.renderGCOnBitmap(F, pushed)",
         "bad argument #2 to 'renderGCOnBitmap' (Expected editable bitmap object created with createBitmap.)"},
        {"platformGUI.renderGCOnBitmap(F, {})",
         "bad argument #2 to 'renderGCOnBitmap' (Expected editable bitmap object created with createBitmap.)"},
        {"platformGUI.renderGCOnBluredBitmap(F, pushed)",
         "bad argument #2 to 'renderGCOnBluredBitmap' (Expected editable bitmap object created with createBitmap.)"},
    };
    juce::Image outside(juce::Image::ARGB, 8, 8, true);
    pushNewLuaBitmap(L, outside);
    lua_setglobal(L, "pushed");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        std::string chunk = std::string("local F = ") + fill + " " + c.call;
        const std::string answer = run(chunk);
        EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
        EXPECT_EQ(bitmap("b")->getPixelAt(3, 3).getAlpha(), 0);
        EXPECT_EQ(outside.getPixelAt(3, 3).getAlpha(), 0);
    }
    // A filter name that the scale does not use is no error.
    EXPECT_EQ(run("platformGUI.renderGCOnBitmap(" + fill + ", b, 0.5, 'nearest')"), "");
    EXPECT_EQ(bitmap("b")->getPixelAt(3, 3).getARGB(), 0xffff0000u);

    // An editable bitmap fetched from the cache may be rendered into; a PNG-loaded one not.
    lua_pushstring(L, scratch("render.png").c_str());
    lua_setglobal(L, "png");
    ASSERT_EQ(run("platformGUI.addCachedBitmap('render test: editable', platformGUI.createBitmap(4, 4, 'rgba')) "
                  "platformGUI.savePNGFile(platformGUI.createBitmap(4, 4, 'rgba'), png) "
                  "platformGUI.addCachedBitmap('render test: loaded', platformGUI.loadPNGFile(png))"),
              "");
    juce::File(scratch("render.png")).deleteFile();
    EXPECT_EQ(run("local c = platformGUI.getCachedBitmap('render test: editable') "
                  "platformGUI.renderGCOnBitmap(" + fill + ", c) "
                  "cached = c"),
              "");
    EXPECT_EQ(bitmap("cached")->getPixelAt(3, 3).getARGB(), 0xffff0000u);
    EXPECT_NE(run("platformGUI.renderGCOnBitmap(" + fill + ", platformGUI.getCachedBitmap('render test: loaded'))")
                  .find("Expected editable bitmap object created with createBitmap."),
              std::string::npos);
}

TEST_F(LuaBitmapsTest, AnIntermediateSideAbove16384IsRefusedWithALine)
{
    // 100 / (100 / 16385) asks for an intermediate of 16385 pixels.
    testing::internal::CaptureStdout();
    const std::string answer = run("b = platformGUI.createBitmap(100, 2, 'rgb', string.rep('\\255', 600)) "
                                   "platformGUI.renderGCOnBitmap(" + redFill(0, 0, 20000, 20000) + ", b, 100 / 16385)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Image is too large!\n");
    EXPECT_EQ(answer, "");
    // The cleared RGB result is drawn over the bitmap: black.
    EXPECT_EQ(bitmap("b")->getPixelAt(50, 1).getARGB(), 0xff000000u);
}

// The drawn image blurred by a 6 x 6 Gaussian of radius 3 whose centre is index 3, as numpy
// computes it: zero outside the image, each channel rounded and capped at 255.
const char* const kBlurModel = R"(
import sys
import numpy as np
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
src = np.frombuffer(open(path, 'rb').read(), np.uint8).reshape(h, w, 4).astype(np.float64)
d = np.arange(6) - 3
k = np.exp(-(d[None, :] ** 2 + d[:, None] ** 2) / (2 * 3.0 ** 2))
k /= k.sum()
padded = np.zeros((h + 6, w + 6, 4))
padded[3:3 + h, 3:3 + w] = src
out = np.zeros((h, w, 4))
for yy in range(6):
    for xx in range(6):
        out += k[yy, xx] * padded[yy:yy + h, xx:xx + w]
print(' '.join(str(int(v)) for v in np.minimum(255, np.rint(out)).astype(int).ravel()))
)";

TEST_F(LuaBitmapsTest, BlurredRenderingMatchesANumpyConvolution)
{
    const int w = 23, h = 17;
    const std::string list = "{n = 18, 250, 4, 3, 9, 6, 255, 0, 0, 255, 250, 12, 8, 7, 7, 0, 80, 200, 160}";
    // The bitmap starts opaque green, which the blur must not keep; the list is drawn once more
    // on a clear bitmap to give the model its input.
    ASSERT_EQ(run("blurred = platformGUI.createBitmap(" + std::to_string(w) + ", " + std::to_string(h)
                  + ", 'rgba', string.rep('\\0\\255\\0\\255', " + std::to_string(w * h) + ")) "
                  "drawn = platformGUI.createBitmap(" + std::to_string(w) + ", " + std::to_string(h) + ", 'rgba') "
                  "platformGUI.renderGCOnBluredBitmap(" + list + ", blurred) "
                  "platformGUI.renderGCOnBitmap(" + list + ", drawn)"),
              "");
    std::vector<std::uint8_t> drawn;
    for (int y = 0; y < h; ++y) {
        const std::vector<std::uint8_t> row = rowBytes(*bitmap("drawn"), y, 4 * w);
        drawn.insert(drawn.end(), row.begin(), row.end());
    }
    const std::string input = scratch("blur.bin");
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(drawn.data()),
                                                 static_cast<std::streamsize>(drawn.size()));
    std::istringstream model(runPython(kBlurModel, input + "' '" + std::to_string(w) + "' '" + std::to_string(h)));
    const std::vector<int> expected{std::istream_iterator<int>(model), std::istream_iterator<int>()};
    juce::File(input).deleteFile();
    ASSERT_EQ(expected.size(), drawn.size());
    std::size_t k = 0;
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (std::uint8_t value : rowBytes(*bitmap("blurred"), y, 4 * w))
            worst = std::max(worst, std::abs(value - expected[k++]));
    // Single-precision sums may round the other way at a half.
    EXPECT_LE(worst, 1);
    EXPECT_EQ(bitmap("blurred")->getPixelAt(w - 1, 0).getARGB(), 0u);
}

} // namespace
} // namespace qel
