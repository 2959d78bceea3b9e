// Drawing-operation lists rendered onto offscreen images: each operation's pixels, the nested
// clips, the images with their properties, text placed by the font's own metrics, the errors and
// the graphics state a list leaves behind.
#include "gui/gc_operations.h"
#include "gui/gui_system.h"
#include "gui/lua_gui_types.h"
#include "gui/plugin_gui_services.h"
#include "gui/message_loop.h"
#include "gui/private_xvfb.h"
#include "gui/qel_gui_imp.h"
#include "gui/x_windows.h"
#include "product_common/lua_binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

// The fixture builds its typeface from this file's bytes, so text metrics come from one known font
// and not from whatever font the machine would pick.
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Runs under lua_pcall with the list at index 1 and the Graphics as light userdata at index 2. Any
// Lua error raised here, including the stack check below, unwinds to the pcall in render and not
// through the test.
int renderProtected(lua_State* L)
{
    // The Graphics pointer must be read before lua_settop drops slot 2.
    auto& g = *static_cast<juce::Graphics*>(lua_touserdata(L, 2));
    // Leaves the list as the only value, so the check below can compare against a count of 1.
    lua_settop(L, 1);
    renderGcOperations(nullptr, L, g);
    // The interpreter leaves the stack as it found it.
    if (lua_gettop(L) != 1)
        luaL_error(L, "the stack changed to %d values", lua_gettop(L));
    return 0;
}

// The ink's bounding box: pixels at least half covered.
juce::Rectangle<int> inkBounds(const juce::Image& image)
{
    // Left and top start past the last pixel and right and bottom start at -1, so the first
    // qualifying pixel sets all four. If right is still -1 at the end, no pixel qualified.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() >= 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // Pixels qualifying only at x 3..5 and y 4..5 give the rectangle (3, 4, 3, 2). With no
    // qualifying pixel, the result is an empty rectangle.
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>(left, top, right - left + 1, bottom - top + 1);
}

// Whether two colours agree within a few steps per channel (premultiplying and gradient tables
// round).
bool near(juce::Colour a, juce::Colour b, int tolerance = 6)
{
    // Each of the four channels is checked on its own against the tolerance. The window comparison
    // passes a tighter tolerance of 2.
    return std::abs(a.getAlpha() - b.getAlpha()) <= tolerance && std::abs(a.getRed() - b.getRed()) <= tolerance
           && std::abs(a.getGreen() - b.getGreen()) <= tolerance && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// The true argument includes alpha, so failure messages show all four channels.
std::string hex(juce::Colour c)
{
    return c.toDisplayString(true).toStdString();
}

// Each test gets a fresh Lua state with component functions and font and bitmap types registered.
// It also gets the globals font, red, empty, null and platform, which the test chunks refer to by
// name.
class GcOperationsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Balanced by releaseGuiSystem in TearDown.
        acquireGuiSystem();
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        registerComponentFunctions(L_);
        registerFontAndBitmapTypes(L_);

        juce::MemoryBlock data;
        // A fatal failure here ends SetUp, and gtest then skips the test body.
        ASSERT_TRUE(juce::File(kFontFile).loadFileAsData(data)) << kFontFile << " is missing (fonts-dejavu-core)";
        typeface_ = juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
        auto font = std::make_unique<LuaComponentFont>();
        font->font = juce::Font(typeface_).withHeight(20.0f);
        // The offset is half of ascent minus descent. An ascent of 15 and a descent of 4 would
        // give 5.5.
        font->centringOffset = (font->font.getAscent() - font->font.getDescent()) / 2.0f;
        // Copies are taken before the font is moved into Lua, so the tests can compute expected
        // positions from the same metrics.
        font_ = font->font;
        centring_ = font->centringOffset;
        // The unique_ptr is moved, so the local font must not be used after this call.
        pushLuaFont(L_, std::move(font));
        lua_setglobal(L_, "font");

        // A 4 x 2 red image, an empty bitmap and the same image as a PlatformImage.
        auto* red = new juce::Image(juce::Image::ARGB, 4, 2, true);
        // The whole 4 x 2 image is opaque red, so every pixel has alpha 255 for the alpha-clip and
        // fill-image-alpha cases.
        red->clear(red->getBounds(), juce::Colours::red);
        pushLuaBitmap(L_, red);
        lua_setglobal(L_, "red");
        // A bitmap holding no image. The error cases expect the image-taking operations to reject
        // it.
        pushLuaBitmap(L_, nullptr);
        lua_setglobal(L_, "empty");
        // A default juce::Image is a null image. DrawImage is expected to reject it as invalid.
        pushLuaBitmap(L_, new juce::Image());
        lua_setglobal(L_, "null");
        // A copy of red with the same 4 x 2 red pixels, reached through the juce::Image type
        // rather than a bitmap.
        platformImage_ = std::make_shared<juce::Image>(*red);
        // The shared_ptr is passed as the owner together with the juce::Image class key, so Lua
        // sees a platform image that operation 1300 accepts besides bitmaps.
        lua::detail::pushObject(L_, platformImage_.get(), platformImage_, &lua::KeysOf<juce::Image>::classKey);
        lua_setglobal(L_, "platform");
    }
    void TearDown() override
    {
        // L_ stays null if SetUp ended before luaL_newstate.
        if (L_)
            lua_close(L_);
        releaseGuiSystem();
    }

    // Runs chunk, which returns a list, and renders the list; the error, empty when none.
    std::string render(const std::string& chunk, juce::Graphics& g)
    {
        // A failure to load or run means the chunk itself is broken. It becomes a test failure,
        // and the function returns a message no renderer error produces.
        if (luaL_loadstring(L_, chunk.c_str()) != 0 || lua_pcall(L_, 0, 1, 0) != 0) {
            ADD_FAILURE() << lua_tostring(L_, -1);
            lua_settop(L_, 0);
            return "chunk failed";
        }
        // Pushing the function and inserting it under the list gives the stack function, list. The
        // Graphics pointer then goes on top, matching renderProtected's indices 1 and 2.
        lua_pushcfunction(L_, &renderProtected);
        lua_insert(L_, -2);
        lua_pushlightuserdata(L_, &g);
        std::string error;
        // Two arguments and no results. On failure, the error message is left on top.
        if (lua_pcall(L_, 2, 0, 0) != 0)
            error = lua_tostring(L_, -1);
        // The stack is emptied whether or not the call failed, so the next render starts from
        // nothing.
        lua_settop(L_, 0);
        return error;
    }

    // Renders into a fresh transparent image. Without an error pointer, any error fails the test;
    // with one, the caller judges the message.
    juce::Image image(const std::string& chunk, int width = 40, int height = 40, std::string* error = nullptr)
    {
        // Clearing leaves transparent black, so kNone is expected wherever nothing was drawn.
        juce::Image target(juce::Image::ARGB, width, height, true);
        juce::Graphics g(target);
        const std::string message = render(chunk, g);
        if (error)
            *error = message;
        else
            EXPECT_EQ(message, "");
        return target;
    }

    lua_State* L_ = nullptr;
    // Holds the loaded typeface for the fixture's lifetime.
    juce::Typeface::Ptr typeface_;
    juce::Font font_;
    float centring_ = 0.0f;
    std::shared_ptr<juce::Image> platformImage_;
};

// An expected colour at one coordinate, packed as ARGB.
struct Pixel {
    int x, y;
    juce::uint32 argb;
};

// ARGB constants; kNone is the cleared background.
const juce::uint32 kNone = 0x00000000, kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

TEST_F(GcOperationsTest, OperationsSetTheirPixels)
{
    struct Case {
        const char* name;
        const char* list;
        std::vector<Pixel> pixels;
    };
    // n is the count of list slots the renderer walks. For example, 250 with its eight arguments
    // needs n = 9. The cut-short cases show that arguments of the last operation are still read
    // past n. Case 1250 turns RRGGBBAA 0xFF000080 into ARGB 0x80FF0000. In case 110, dash 2 and
    // gap 3 from x 3 set 3, 4, 8 and 9. In case 1305, the 4 x 2 image scales by 5 to 20 x 10,
    // centred at y 5..14 in the square box and at x 10..29 in the wide one.
    const Case cases[] = {
        {"n = 0 draws nothing", "return {n = 0, 250, 0, 0, 10, 10, 255, 0, 0, 255}", {{0, 0, kNone}, {5, 5, kNone}}},
        {"250 fills a red 10 x 10 square",
         "return {n = 9, 250, 0, 0, 10, 10, 255, 0, 0, 255}",
         {{0, 0, kRed}, {9, 9, kRed}, {10, 9, kNone}, {9, 10, kNone}}},
        {"1250 packs its colour as RRGGBBAA",
         "return {n = 6, 1250, 0, 0, 10, 10, 0xFF000080}",
         {{0, 0, 0x80FF0000}, {9, 9, 0x80FF0000}, {10, 10, kNone}}},
        {"a cut-short last operation reads the slots beyond n",
         "return {n = 7, 250, 0, 0, 10, 10, 255, 0, 0, 255}",
         {{5, 5, kRed}}},
        {"a cut-short last operation reads nil where nothing is",
         "return {n = 7, 250, 0, 0, 10, 10, 255, 0}",
         {{5, 5, kNone}}},
        {"260 with radius 0 fills its corners",
         "return {n = 10, 260, 0, 0, 10, 10, 255, 0, 0, 255, 0}",
         {{0, 0, kRed}, {9, 9, kRed}}},
        {"260 with a radius leaves its corners",
         "return {n = 10, 260, 0, 0, 10, 10, 255, 0, 0, 255, 4}",
         {{0, 0, kNone}, {5, 5, kRed}}},
        {"261 with radius 0 fills its corners",
         "return {n = 18, 261, 0, 0, 10, 10, 255, 0, 0, 255, 255, 0, 0, 255, 0}",
         {{0, 0, kRed}, {9, 9, kRed}, {10, 10, kNone}}},
        {"110: length 10, dash 2, gap 3 sets 0, 1, 5, 6",
         "return {n = 10, 110, 3, 4, 10, 255, 0, 0, 255, 2, 3}",
         {{3, 4, kRed}, {4, 4, kRed}, {5, 4, kNone}, {7, 4, kNone}, {8, 4, kRed}, {9, 4, kRed}, {10, 4, kNone},
          {12, 4, kNone}, {13, 4, kNone}}},
        {"120 runs downwards",
         "return {n = 10, 120, 4, 3, 10, 255, 0, 0, 255, 2, 3}",
         {{4, 3, kRed}, {4, 4, kRed}, {4, 5, kNone}, {4, 8, kRed}, {4, 9, kRed}, {4, 10, kNone}}},
        {"a dotted line whose dash and gap add to 0 ends after its first dash",
         "return {n = 19, 110, 0, 0, 10, 255, 0, 0, 255, 2, -2, 250, 0, 1, 1, 1, 255, 0, 0, 255}",
         {{0, 0, kRed}, {1, 0, kRed}, {2, 0, kNone}, {0, 1, kRed}}},
        {"150 sets one pixel", "return {n = 7, 150, 6, 7, 0, 0, 255, 255}", {{6, 7, kBlue}, {7, 7, kNone}, {6, 8, kNone}}},
        {"200 outlines", "return {n = 10, 200, 2, 2, 10, 10, 255, 0, 0, 255, 1}",
         {{2, 2, kRed}, {11, 11, kRed}, {6, 6, kNone}}},
        {"210 with a radius outlines inside its rounded rectangle",
         "return {n = 11, 210, 0, 0, 20, 20, 255, 0, 0, 255, 2, 6}",
         {{0, 0, kNone}, {10, 0, kRed}, {0, 10, kRed}, {10, 1, kRed}, {10, 2, kNone}, {10, 10, kNone}}},
        {"251 runs from colour 1 at the top to colour 2 at the bottom by default",
         "return {n = 17, 251, 0, 0, 10, 20, 255, 0, 0, 255, 0, 0, 255, 255}",
         {{5, 0, 0xFFF90006}, {5, 19, 0xFF0600F9}}},
        {"251 with its points runs left to right",
         "return {n = 17, 251, 0, 0, 20, 10, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 20, 0}",
         {{0, 5, 0xFFF90006}, {19, 5, 0xFF0600F9}}},
        {"261 with a radius and points",
         "return {n = 18, 261, 0, 0, 20, 10, 255, 0, 0, 255, 0, 0, 255, 255, 4, 0, 0, 20, 0}",
         {{0, 0, kNone}, {1, 5, 0xFFEC0013}, {18, 5, 0xFF1300EC}}},
        {"262 paints the saturation and brightness of the colour's hue",
         "return {n = 9, 262, 2, 3, 10, 10, 0, 0, 255, 255}",
         {{2, 3, kWhite}, {11, 3, 0xFF1A1AFF}, {2, 12, 0xFF1A1A1A}, {11, 12, 0xFF03031A}, {1, 3, kNone}, {12, 3, kNone}}},
        {"263 alternates checks from colour 1 at the corner",
         "return {n = 16, 263, 0, 0, 8, 8, 255, 0, 0, 255, 0, 0, 255, 255, 2, 2, 0}",
         {{0, 0, kRed}, {1, 1, kRed}, {2, 0, kBlue}, {0, 2, kBlue}, {2, 2, kRed}, {7, 7, kRed}, {8, 8, kNone}}},
        {"263 with a radius rounds the board and keeps its pattern",
         "return {n = 16, 263, 0, 0, 12, 12, 255, 0, 0, 255, 0, 0, 255, 255, 3, 3, 4}",
         {{0, 0, kNone}, {11, 11, kNone}, {4, 1, kBlue}, {1, 4, kBlue}, {4, 4, kRed}, {7, 4, kBlue}, {6, 10, kBlue}}},
        {"263 with equal colours and a radius fills once",
         "return {n = 16, 263, 0, 0, 12, 12, 255, 0, 0, 255, 255, 0, 0, 255, 3, 3, 4}",
         {{0, 0, kNone}, {4, 1, kRed}, {6, 6, kRed}}},
        {"263 with a check size of 0 draws nothing",
         "return {n = 16, 263, 0, 0, 8, 8, 255, 0, 0, 255, 0, 0, 255, 255, 0, 2, 0}",
         {{0, 0, kNone}, {3, 3, kNone}}},
        {"270 fills the right half of the ellipse",
         "return {n = 11, 270, 0, 0, 20, 20, 255, 0, 0, 255, 0, math.pi}",
         {{15, 10, kRed}, {4, 10, kNone}}},
        {"1100 rounded of no length draws a dot",
         "return {n = 8, 1100, 10, 10, 10, 10, 0xFF0000FF, 6, true}",
         {{10, 10, kRed}, {9, 9, kRed}, {16, 10, kNone}}},
        {"1260 rounds its corners", "return {n = 7, 1260, 0, 0, 10, 10, 0x0000FFFF, 4}",
         {{0, 0, kNone}, {5, 5, kBlue}}},
        {"2010 inside 2010 clips to both",
         "return {n = 19, 2010, 0, 0, 20, 20, 2010, 10, 10, 20, 20, 250, 0, 0, 40, 40, 255, 0, 0, 255}",
         {{9, 15, kNone}, {10, 10, kRed}, {19, 19, kRed}, {20, 15, kNone}, {15, 20, kNone}}},
        {"2000, 2010, 2001 restores the clip before 2010",
         "return {n = 16, 2000, 2010, 0, 0, 5, 5, 2001, 250, 0, 0, 40, 40, 255, 0, 0, 255}",
         {{0, 0, kRed}, {39, 39, kRed}}},
        {"two nested pairs restore in reverse order",
         "return {n = 37, 2010, 0, 0, 30, 30, 2000, 2010, 0, 0, 20, 20, 2000, 2010, 0, 0, 10, 10, 2001,"
         " 250, 0, 0, 40, 40, 255, 0, 0, 255, 2001, 250, 0, 0, 40, 40, 0, 0, 255, 255}",
         {{5, 5, kBlue}, {15, 15, kBlue}, {25, 25, kBlue}, {35, 35, kNone}}},
        {"two nested pairs, the inner fill first",
         "return {n = 23, 2000, 2010, 0, 0, 20, 20, 2000, 2010, 0, 0, 10, 10, 2001,"
         " 250, 0, 0, 40, 40, 255, 0, 0, 255, 2001}",
         {{5, 5, kRed}, {15, 15, kRed}, {25, 25, kNone}}},
        {"2020 moves the origin under the nested clip",
         "return {n = 17, 2020, 5, 5, 2010, 0, 0, 10, 10, 250, -5, -5, 40, 40, 255, 0, 0, 255}",
         {{4, 4, kNone}, {5, 5, kRed}, {14, 14, kRed}, {15, 15, kNone}}},
        {"0 clips within the state saved last",
         "return {n = 20, 0, 0, 0, 20, 20, 0, 10, 10, 20, 20, 250, 0, 0, 40, 40, 255, 0, 0, 255, 10}",
         {{5, 5, kNone}, {25, 25, kRed}, {35, 35, kNone}}},
        {"30 cuts its rectangle out of the clip",
         "return {n = 15, 30, 10, 10, 10, 10, 0, 250, 0, 0, 40, 40, 255, 0, 0, 255}",
         {{5, 5, kRed}, {15, 15, kNone}, {25, 25, kRed}}},
        {"20 clips to the image's alpha", "return {n = 13, 20, red, 3, 4, 250, 0, 0, 40, 40, 0, 0, 255, 255}",
         {{3, 4, kBlue}, {6, 5, kBlue}, {7, 5, kNone}, {3, 6, kNone}}},
        {"300 draws a part of the image stretched at half opacity",
         "return {n = 11, 300, red, 10, 10, 8, 8, 0, 0, 2, 2, 128}",
         {{9, 9, kNone}, {12, 12, 0x80FF0000}, {15, 15, 0x80FF0000}, {19, 19, kNone}}},
        {"301 scales and turns the image a quarter round its corner",
         "return {n = 14, 301, red, 20, 10, 8, 4, 0, 0, 4, 2, 255, 0, 0, math.pi / 2}",
         {{18, 12, kRed}, {18, 16, kRed}, {15, 16, kNone}, {21, 12, kNone}}},
        {"310 fills the image's alpha with the colour",
         "return {n = 14, 310, red, 0, 0, 4, 2, 0, 0, 4, 2, 0, 0, 255, 255}",
         {{0, 0, kBlue}, {3, 1, kBlue}, {4, 1, kNone}}},
        {"1300 draws at the point with opacity",
         "return {n = 5, 1300, 10, 12, red, 1}",
         {{10, 12, kRed}, {13, 13, kRed}, {14, 13, kNone}, {9, 12, kNone}}},
        {"1300 takes a PlatformImage", "return {n = 5, 1300, 10, 12, platform, 0.5}",
         {{10, 12, 0x80FF0000}, {14, 12, kNone}}},
        {"1305 fits the image into its box and centres it",
         "return {n = 7, 1305, 0, 0, 20, 20, red, 1}",
         {{10, 3, kNone}, {1, 7, kRed}, {18, 12, kRed}, {10, 17, kNone}}},
        {"1305 into a tall box centres across",
         "return {n = 7, 1305, 0, 0, 40, 10, red, 1}",
         {{5, 5, kNone}, {11, 1, kRed}, {28, 8, kRed}, {34, 5, kNone}}},
        {"10 and 500 take their slots", "return {n = 14, 10, 500, nil, 0, 0, 250, 0, 0, 2, 2, 255, 0, 0, 255}",
         {{1, 1, kRed}}},
    };
    // Every case renders into a new 40 x 40 image, so no case sees another's pixels.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::Image target = image(c.list);
        // A mismatch prints the actual and expected ARGB of that pixel.
        for (const Pixel& p : c.pixels)
            EXPECT_TRUE(near(target.getPixelAt(p.x, p.y), juce::Colour(p.argb)))
                << "(" << p.x << ", " << p.y << ") is " << hex(target.getPixelAt(p.x, p.y)) << ", not "
                << hex(juce::Colour(p.argb));
    }
}

TEST_F(GcOperationsTest, ImagesHonourTheirScalingAndOffset)
{
    // A 4 x 4 red image drawn at (10, 10) with scaling 2 and offset (1, 1) covers 12 .. 19.
    auto* image = new juce::Image(juce::Image::ARGB, 4, 4, true);
    image->clear(image->getBounds(), juce::Colours::red);
    // The renderer reads the scaling and offset properties from the image. At scaling 2 the 4
    // pixels span 8, and the offset of 1 is multiplied by the scaling, giving 10 + 2 = 12.
    image->getProperties()->set("scaling", 2.0f);
    juce::Array<juce::var> offset{juce::var(1.0), juce::var(1.0)};
    image->getProperties()->set("offset", offset);
    // The scaling change further down is made through this same pointer after the push. The final
    // expectation relies on the pushed bitmap seeing that change.
    pushLuaBitmap(L_, image);
    lua_setglobal(L_, "scaled");

    struct Case {
        const char* name;
        const char* list;
        juce::Rectangle<int> ink;
    };
    const Case cases[] = {
        {"1300 scales and offsets by the scaling", "return {n = 5, 1300, 10, 10, scaled, 1}", {12, 12, 8, 8}},
        // Fitted by its scaled extent (8 x 8, k = 2, 8 down), the offset moving it on by k x 2 x 1.
        {"1305 fits the scaled extent into the box", "return {n = 7, 1305, 0, 0, 16, 32, scaled, 1}", {4, 12, 16, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::Image target = this->image(c.list);
        // Each edge is allowed one pixel either way, because of the resampling noted below.
        const juce::Rectangle<int> ink = inkBounds(target);
        // Resampling may soften the outermost pixels by one.
        EXPECT_NEAR(ink.getX(), c.ink.getX(), 1) << ink.toString();
        EXPECT_NEAR(ink.getY(), c.ink.getY(), 1) << ink.toString();
        EXPECT_NEAR(ink.getRight(), c.ink.getRight(), 1) << ink.toString();
        EXPECT_NEAR(ink.getBottom(), c.ink.getBottom(), 1) << ink.toString();
    }
    // With scaling 1 the offset alone moves it, exactly.
    image->getProperties()->set("scaling", 1.0f);
    EXPECT_EQ(inkBounds(this->image("return {n = 5, 1300, 10, 10, scaled, 1}")), juce::Rectangle<int>(11, 11, 4, 4));
}

TEST_F(GcOperationsTest, TextSitsWhereTheFontsMetricsPutIt)
{
    // The left and right bounds the ink must lie in are derived from this advance and the anchor
    // x.
    const float hWidth = font_.getStringWidthFloat("H");
    const float ascent = font_.getAscent();
    // Ink of "H" ends on its baseline; its extent lies within its advance.
    struct Case {
        const char* name;
        std::string list;
        float left, right; // the advance the ink must lie in
        int baseline;
    };
    // Builds a box list for the given code: box at (10, 4), 60 x 30, with a white 'H'. The box's
    // centre x is 40 and its right edge is 70.
    const auto box = [](int code, const char* just) {
        return "return {n = 9, " + std::to_string(code) + ", 10, 4, 60, 30, 'H', 0xFFFFFFFF, font, " + just + "}";
    };
    // The box top is 4, half the 30-pixel height is 15, and the font's centring offset is added. A
    // centring offset of 5.2 would give ceil(23.7) = 24.
    const int boxBaseline = static_cast<int>(std::ceil(4 - 0.5f + 15.0f + centring_));
    const Case cases[] = {
        {"1400 left", "return {n = 7, 1400, 30, 30, 'H', 0xFFFFFFFF, font, 'left'}", 30, 30 + hWidth, 30},
        {"1400 right", "return {n = 7, 1400, 30, 30, 'H', 0xFFFFFFFF, font, 'right'}", 30 - hWidth, 30, 30},
        {"1400 center", "return {n = 7, 1400, 30, 30, 'H', 0xFFFFFFFF, font, 'center'}", 30 - hWidth / 2,
         30 + hWidth / 2, 30},
        // No horizontal justification: the toolkit's single line then ends at x.
        {"1400 unknown", "return {n = 7, 1400, 30, 30, 'H', 0xFFFFFFFF, font, 'unknown'}", 30 - hWidth, 30, 30},
        {"1400 nil is left", "return {n = 7, 1400, 30.9, 30.9, 'H', 0xFFFFFFFF, font}", 30, 30 + hWidth, 30},
        {"1405 left", box(1405, "'left'"), 10, 10 + hWidth, boxBaseline},
        {"1405 right", box(1405, "'right'"), 70 - hWidth, 70, boxBaseline},
        {"1405 center", box(1405, "'center'"), 40 - hWidth / 2, 40 + hWidth / 2, boxBaseline},
        {"1410 without shrinking is 1405", box(1410, "'left'"), 10, 10 + hWidth, boxBaseline},
        {"1415 first line", box(1415, "'left'"), 10, 10 + hWidth, static_cast<int>(std::ceil(4 - 0.5f + ascent))},
        {"410 wrapped, top right", "return {n = 18, 410, 10, 4, 60, 255, 255, 255, 255, 'H', 3, font}", 70 - hWidth,
         70, static_cast<int>(std::lround(4 + ascent))},
        {"410 one line, top centred", "return {n = 18, 410, 10, 4, 60, 255, 255, 255, 255, 'H', 2, font, 30,"
                                      " 0, 1, 'x', false, true}",
         40 - hWidth / 2, 40 + hWidth / 2, static_cast<int>(std::lround(4 + ascent))},
        {"410 one line, squeezed by hscale", "return {n = 18, 410, 10, 4, 60, 255, 255, 255, 255, 'H', 1, font, 30,"
                                            " 0, 1, 'x', false, true, 0.5}",
         10 - 0.4f, 10 - 0.4f + hWidth / 2, static_cast<int>(std::lround(4 + ascent))},
    };
    // A 100 x 60 target leaves room for right-justified ink ending at 70 and for a second wrapped
    // line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::Rectangle<int> ink = inkBounds(image(c.list, 100, 60));
        ASSERT_FALSE(ink.isEmpty());
        // Floor and ceil widen the fractional advance to whole pixels before comparing.
        EXPECT_GE(ink.getX(), std::floor(c.left)) << ink.toString();
        EXPECT_LE(ink.getRight(), std::ceil(c.right)) << ink.toString();
        // The stems fill most of the advance, so a misplaced anchor shows.
        EXPECT_GT(ink.getWidth(), (c.right - c.left) * 0.5f) << ink.toString();
        // 'H' has no descender, so the bottom of its ink is its baseline, within one pixel.
        EXPECT_NEAR(ink.getBottom(), c.baseline, 1) << ink.toString();
    }

    // Wrapping puts the second word one line lower; shrinking keeps the text inside its width.
    const juce::Rectangle<int> wrapped = inkBounds(image(
        "return {n = 9, 1415, 10, 4, " + std::to_string(hWidth + 2) + ", 50, 'H H', 0xFFFFFFFF, font, 'left'}", 100, 60));
    // A width of the advance plus 2 holds one 'H' but not 'H H'. The second word lands one font
    // height below the first baseline.
    EXPECT_NEAR(wrapped.getBottom(), std::ceil(4 - 0.5f + ascent) + font_.getHeight(), 1) << wrapped.toString();
    const juce::Rectangle<int> shrunk =
        inkBounds(image("return {n = 9, 1410, 10, 4, 30, 30, 'HHHHHH', 0xFFFFFFFF, font, 'left'}", 100, 60));
    // Six 'H's in a 30-wide box starting at x 10 must still end by about x 40.
    EXPECT_LE(shrunk.getRight(), 41) << shrunk.toString();
    // The ink's height falling well below the ascent shows the glyphs were scaled down, not just
    // cut off.
    EXPECT_LT(shrunk.getHeight(), font_.getAscent() * 0.6f) << shrunk.toString();
    // Justification 4 raises an error with non-empty text in the next test. With empty text, no
    // error is expected here, so the empty case returns before the justification is checked.
    EXPECT_EQ(inkBounds(image("return {n = 18, 410, 10, 4, 60, 255, 255, 255, 255, '', 4, font}", 100, 60)),
              juce::Rectangle<int>()) << "an empty text draws nothing, whatever its justification";
}

TEST_F(GcOperationsTest, BadArgumentsRaiseTheirErrors)
{
    struct Case {
        const char* list;
        const char* error;
    };
    // The number in "at operation N" is the list slot holding the failing code. In "10, 301,
    // empty", code 301 sits in slot 2.
    const Case cases[] = {
        {"return {n = 18, 410, 0, 0, 50, 255, 255, 255, 255, 'x', 4, font}", "expected justification integer 1, 2 or 3"},
        {"return {n = 18, 410, 0, 0, 50, 255, 255, 255, 255, 'x', 1, red}", "LuaComponent.font expected, got userdata"},
        {"return {n = 5, 10, 20, empty, 0, 0}", "ReduceClippingArea: invalid image provided at operation 2."},
        {"return {n = 4, 20, 7, 0, 0}", "LuaComponent.bitmap expected, got number"},
        {"return {n = 11, 300, null, 0, 0, 1, 1, 0, 0, 1, 1, 255}", "DrawImage: invalid image provided at operation 1."},
        {"return {n = 15, 10, 301, empty, 0, 0, 1, 1, 0, 0, 1, 1, 255, 0, 0, 0}",
         "DrawImage: invalid image provided at operation 2."},
        {"return {n = 14, 310, empty, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 255}",
         "FillImageAlpha: invalid image provided at operation 1."},
        {"return {n = 5, 1300, 0, 0, 'image', 1}", "LuaComponent.bitmap or juce::image expected, got string"},
        {"return {n = 7, 1305, 0, 0, 1, 1, empty, 1}", "LuaComponent.bitmap or juce::image expected, got userdata"},
        {"return {n = 7, 1400, 0, 0, 'x', 0xFFFFFFFF, font, 'middle'}", "invalid option 'middle'"},
        {"return {n = 9, 1415, 0, 0, 9, 9, 'x', 0xFFFFFFFF, nil, 'left'}", "LuaComponent.font expected, got nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::string error;
        // Passing the error pointer turns off image's own no-error expectation.
        image(c.list, 40, 40, &error);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST_F(GcOperationsTest, AListLeavesTheGraphicsStateAsItFoundIt)
{
    struct Case {
        const char* name;
        const char* list;
        const char* error; // empty when the list ends well
        std::vector<Pixel> pixels;
    };
    const Case cases[] = {
        {"n = 0", "return {n = 0}", "", {}},
        {"the unknown code 999 after a fill",
         "return {n = 20, 250, 0, 0, 10, 10, 255, 0, 0, 255, 999, 250, 10, 10, 10, 10, 0, 255, 0, 255}",
         "",
         {{5, 5, kRed}, {15, 15, kNone}}},
        {"clips, origins and saves left open",
         "return {n = 23, 2020, 3, 3, 2010, 0, 0, 10, 10, 20, red, 0, 0, 30, 0, 0, 5, 5, 0, 0, 0, 0, 30, 30}",
         "",
         {}},
        {"an error half-way", "return {n = 21, 2020, 3, 3, 2010, 0, 0, 10, 10, 250, 0, 0, 2, 2, 255, 0, 0, 255, 20, empty, 0, 0}",
         "ReduceClippingArea", {{3, 3, kRed}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        juce::Image target(juce::Image::ARGB, 40, 40, true);
        {
            juce::Graphics g(target);
            // The caller's clip, colour and saved state are set before rendering, so the checks
            // after the render can tell whether the list restored them.
            g.reduceClipRegion(0, 0, 39, 39);
            g.setColour(juce::Colours::blue);
            g.saveState();
            // The unknown code is reported on stderr, so stderr is captured around the render
            // only.
            testing::internal::CaptureStderr();
            const std::string error = render(c.list, g);
            const std::string printed = testing::internal::GetCapturedStderr();
            if (*c.error)
                EXPECT_NE(error.find(c.error), std::string::npos) << error;
            else
                EXPECT_EQ(error, "");
            // Only the 999 case prints a line. Its second fill at (10, 10) is also absent from
            // (15, 15), so the unknown code ended the list.
            EXPECT_EQ(printed, std::string(c.name).find("999") != std::string::npos ? "UNKNOWN GC OPERATION: 999\n" : "");
            // Clip, origin and colour are the caller's again, and so is its own saved state.
            EXPECT_EQ(g.getClipBounds(), juce::Rectangle<int>(0, 0, 39, 39));
            // Drawn with the current colour, so blue at (30, 30) shows the list did not leave its
            // own colour behind.
            g.fillRect(30, 30, 1, 1);
            g.setColour(juce::Colours::white);
            // After white is set, this restore must bring back blue from the caller's own save.
            // Blue at (31, 31) shows the list popped exactly the saves it made.
            g.restoreState();
            g.fillRect(31, 31, 1, 1);
        }
        EXPECT_EQ(target.getPixelAt(30, 30), juce::Colours::blue);
        EXPECT_EQ(target.getPixelAt(31, 31), juce::Colours::blue);
        // In the error case, the origin moved by 2020 puts the fill at (3, 3). That fill was drawn
        // before the failing operation 20.
        for (const Pixel& p : c.pixels)
            EXPECT_TRUE(near(target.getPixelAt(p.x, p.y), juce::Colour(p.argb)))
                << "(" << p.x << ", " << p.y << ") is " << hex(target.getPixelAt(p.x, p.y));
    }
}

TEST_F(GcOperationsTest, APaintedListsErrorIsPrintedAndEndsOnlyThatList)
{
    // As onPaint's list is drawn: nothing may unwind through JUCE's paint.
    ASSERT_EQ(luaL_dostring(L_, "return {n = 22, 250, 0, 0, 10, 10, 255, 0, 0, 255, 20, empty, 0, 0,"
                                " 250, 20, 20, 10, 10, 0, 0, 255, 255}"),
              0);
    // Inserting 7 under the list gives the stack 7, list. The checks below show paintGcOperations
    // leaves both values in place.
    lua_pushinteger(L_, 7); // the caller's own value under the list stays
    lua_insert(L_, -2);
    juce::Image target(juce::Image::ARGB, 40, 40, true);
    juce::Graphics g(target);
    testing::internal::CaptureStdout();
    // The result is false on error, and the message goes to stdout instead of raising. The fill
    // before the failing 20 is drawn, the one after it is not, and 20 sits in slot 10 after the
    // nine slots of 250.
    EXPECT_FALSE(paintGcOperations(nullptr, L_, g));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "ReduceClippingArea: invalid image provided at operation 10.\n");
    EXPECT_EQ(lua_gettop(L_), 2);
    EXPECT_EQ(lua_tointeger(L_, 1), 7);
    EXPECT_EQ(target.getPixelAt(5, 5), juce::Colours::red);
    EXPECT_EQ(target.getPixelAt(25, 25).getAlpha(), 0);
    lua_settop(L_, 0);
}

// A list without text, so that no font of the machine enters the comparison.
const char* const kWindowList =
    "{n = 0, 250, 0, 0, 200, 100, 20, 30, 40, 255,"
    " 260, 10, 10, 80, 40, 200, 60, 40, 255, 8,"
    " 210, 100, 10, 90, 40, 250, 250, 120, 255, 3, 10,"
    " 100, 10, 90, 190, 60, 120, 200, 255, 200, 2.5,"
    " 263, 20, 55, 60, 40, 255, 255, 255, 255, 90, 90, 90, 255, 5, 5, 6,"
    " 270, 120, 55, 40, 40, 60, 160, 250, 255, 0.5, 4,"
    " 1100, 150, 60, 190, 95, 0xFFFFFFC0, 4, true}";

TEST(GcOperationsWindowTest, AWindowShowsWhatItsListDrawsOffscreenAtItsScale)
{
    ASSERT_TRUE(test::testScreen().running()) << "Xvfb did not start: " << test::testScreen().startError();
    test::StepDeadline deadline;
    deadline.step("the painted window");
    test::XWindows screen;
    ASSERT_TRUE(screen.connected());
    // The literal's n = 0 is overwritten with the array length, so the window and the offscreen
    // render walk the same slots.
    const std::string list = std::string("local list = ") + kWindowList + " list.n = #list return list";
    const std::string prelude = "package.preload.app = function() callbacks = callbacks or {} "
                                "function callbacks.onPaint() " + list + " end return {} end";
    const float scale = 2.0f;
    // A 200 x 100 GUI at scale 2 gives a window of 400 x 200 pixels, matching width and height
    // below.
    QelGUIImp* gui = createGui(nullptr, prelude.c_str(), 200, 100, scale, nullptr);
    ASSERT_NE(gui, nullptr);
    const auto window = reinterpret_cast<unsigned long>(gui->wrapper()->getWindowHandle());
    const int width = 400, height = 200;

    // The reference is painted with a plain Lua state and a scale-2 transform. This works because
    // the list uses no font or bitmap globals.
    juce::Image expected(juce::Image::RGB, width, height, true);
    {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        ASSERT_EQ(luaL_dostring(L, list.c_str()), 0);
        juce::Graphics g(expected);
        g.addTransform(juce::AffineTransform::scale(scale));
        EXPECT_TRUE(paintGcOperations(nullptr, L, g));
        lua_close(L);
    }

    // The window paints on the message loop; it is read once no paint is pending, it shows one and
    // two reads agree.
    std::vector<unsigned> shown;
    // The first operation fills the whole area with (20, 30, 40), so a first pixel of 0 means
    // nothing has been painted yet. Two equal captures in a row are also required before reading.
    EXPECT_TRUE(test::pumpUntil([&] {
        if (juce::ComponentPeer* peer = gui->wrapper()->getPeer())
            peer->performAnyPendingRepaintsNow();
        const std::vector<unsigned> again = screen.capture(window, width, height);
        const bool settled = !again.empty() && again == shown && again[0] != 0;
        shown = again;
        return settled;
    })) << test::notWithinGuard("the painted window");
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(width * height));
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const juce::Colour want = expected.getPixelAt(x, y);
            // The capture words are made opaque by setting the top byte, so they compare as ARGB
            // against the RGB reference.
            const juce::Colour got(static_cast<juce::uint32>(0xFF000000u | shown[static_cast<std::size_t>(y * width + x)]));
            // Every differing pixel is counted, but only the first five are reported.
            if (!near(want, got, 2) && ++differing <= 5)
                ADD_FAILURE() << "(" << x << ", " << y << ") shows " << hex(got) << ", drawn offscreen " << hex(want);
        }
    EXPECT_EQ(differing, 0);
    destroyGuiWhenIdle(gui);
}

} // namespace
} // namespace qel
