// The waveform display: its bar geometry, the faded copy it paints from the shared array, the
// clamp of values beyond the display, and its Lua class with the buffer object it hands out.
#include "gui/gc_operations.h"
#include "gui/gui_system.h"
#include "gui/painter_object.h"
#include "gui/waveform_display.h"
#include "product_common/lua_binding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

using ui::WaveformDisplayFrontend;

class WaveformDisplayTest : public testing::Test {
protected:
    void SetUp() override { acquireGuiSystem(); }
    void TearDown() override { releaseGuiSystem(); }

    // Every pair of the display's array set to (maximum, minimum).
    static void fill(WaveformDisplayFrontend& display, float maximum, float minimum)
    {
        SharedBuffer& buffer = display.values();
        for (uint64_t k = 0; k + 1 < buffer.size; k += 2) {
            buffer.values[k] = maximum;
            buffer.values[k + 1] = minimum;
        }
    }
    static juce::Image paint(WaveformDisplayFrontend& display, int width, int height, int x = 0, int y = 0)
    {
        juce::Image image(juce::Image::ARGB, width, height, true);
        juce::Graphics g(image);
        display.paint(x, y, g);
        return image;
    }
    static int alphaAt(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y).getAlpha(); }
};

TEST_F(WaveformDisplayTest, BarsSitBetweenEqualGapsAndSpanTheirPairFromTheCentreLine)
{
    WaveformDisplayFrontend display(200, 40, 20);
    EXPECT_FLOAT_EQ(display.barGap(), 140.0f / 21.0f);
    EXPECT_EQ(display.barWidth(), 3.0f);
    ASSERT_EQ(display.values().size, 40u);
    fill(display, 1.0f, -1.0f);
    const juce::Image image = paint(display, 200, 40);

    // The first bar covers 6.667 .. 9.667 and the last 190.333 .. 193.333, on the centre row.
    struct Column {
        int x;
        int alpha; // -1: partly covered
    } columns[] = {{5, 0}, {6, -1}, {7, 255}, {8, 255}, {9, -1}, {10, 0},
                   {189, 0}, {190, -1}, {191, 255}, {192, 255}, {193, -1}, {194, 0}};
    for (const Column& c : columns) {
        const int alpha = alphaAt(image, c.x, 20);
        if (c.alpha < 0)
            EXPECT_TRUE(alpha > 0 && alpha < 255) << c.x << ": " << alpha;
        else
            EXPECT_EQ(alpha, c.alpha) << c.x;
    }
    EXPECT_EQ(image.getPixelAt(7, 20).getARGB(), 0xffdbddde);
    // An unfaded middle bar reaches from the top edge (-1) to the bottom edge (+1).
    const int middle = static_cast<int>(6.667f + 10 * (6.667f + 3.0f)) + 1;
    EXPECT_EQ(alphaAt(image, middle, 2), 255);
    EXPECT_EQ(alphaAt(image, middle, 37), 255);

    // A pair beyond the display draws as the pair at its edges (the bars 4 .. 15, which no fade
    // scales first); the shared array keeps its values.
    fill(display, 3.0f, -3.0f);
    const juce::Image beyond = paint(display, 200, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 40; x < 160; ++x)
            ASSERT_EQ(beyond.getPixelAt(x, y).getARGB(), image.getPixelAt(x, y).getARGB()) << x << ", " << y;
    EXPECT_EQ(display.values().values[0], 3.0f);

    // Screen y grows downwards: a positive pair lies below the centre line, a negative one above it.
    for (const float sign : {1.0f, -1.0f}) {
        fill(display, 0.5f * sign, 0.25f * sign);
        const juce::Image half = paint(display, 200, 40);
        const int inside = sign > 0 ? 27 : 12;
        const int outside = sign > 0 ? 12 : 27;
        EXPECT_EQ(alphaAt(half, middle, inside), 255) << sign;
        EXPECT_EQ(alphaAt(half, middle, outside), 0) << sign;
    }

    // Painted at a place of a larger image, the bars move with it.
    fill(display, 1.0f, -1.0f);
    const juce::Image placed = paint(display, 260, 80, 30, 20);
    EXPECT_EQ(alphaAt(placed, 37, 40), 255);
    EXPECT_EQ(alphaAt(placed, 30 + 194, 40), 0);
    EXPECT_EQ(alphaAt(placed, middle + 30, 19), 0);
    EXPECT_EQ(alphaAt(placed, middle + 30, 21), 255);
}

TEST_F(WaveformDisplayTest, TheOuterBarsFadeAndFewBarsTakeEveryFactorThatReachesThem)
{
    struct Case {
        int bars;
        std::vector<float> factors;
    };
    const Case cases[] = {
        {8, {0.2f, 0.4f, 0.6f, 0.8f, 0.8f, 0.6f, 0.4f, 0.2f}},
        {10, {0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.0f, 0.8f, 0.6f, 0.4f, 0.2f}},
        {5, {0.2f, 0.4f * 0.8f, 0.6f * 0.6f, 0.8f * 0.4f, 0.2f}},
        {3, {0.2f * 0.6f, 0.4f * 0.4f, 0.6f * 0.2f}},
        {2, {0.2f * 0.4f, 0.4f * 0.2f}},
        {1, {0.2f * 0.2f}},
        {0, {}},
    };
    for (const Case& c : cases) {
        WaveformDisplayFrontend display(100, 20, c.bars);
        fill(display, 1.0f, -1.0f);
        paint(display, 100, 20);
        ASSERT_EQ(display.bars().size(), c.factors.size()) << c.bars;
        for (std::size_t i = 0; i < c.factors.size(); ++i) {
            EXPECT_FLOAT_EQ(display.bars()[i].first, -c.factors[i]) << c.bars << " bars, bar " << i;
            EXPECT_FLOAT_EQ(display.bars()[i].second, c.factors[i]) << c.bars << " bars, bar " << i;
        }
        // The fade works on the copy: painting again fades the array's values once, not twice.
        paint(display, 100, 20);
        if (!c.factors.empty()) {
            EXPECT_FLOAT_EQ(display.bars()[0].second, c.factors[0]) << c.bars;
        }
    }
}

TEST_F(WaveformDisplayTest, AnArrayNoModuleWritesOrThatWentBadDrawsNothing)
{
    WaveformDisplayFrontend display(120, 30, 12);
    for (const float value : {0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        fill(display, value, value);
        const juce::Image image = paint(display, 120, 30);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 120; ++x)
                ASSERT_EQ(image.getPixelAt(x, y).getARGB(), 0u) << value << " at " << x << ", " << y;
    }
}

int renderProtected(lua_State* L)
{
    auto& g = *static_cast<juce::Graphics*>(lua_touserdata(L, 2));
    lua_settop(L, 1);
    renderGcOperations(nullptr, L, g);
    return 0;
}

class WaveformLuaTest : public WaveformDisplayTest {
protected:
    void SetUp() override
    {
        WaveformDisplayTest::SetUp();
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        registerPainterObjectLua(L_);
        registerWaveformLua(L_);
    }
    void TearDown() override
    {
        lua_close(L_);
        WaveformDisplayTest::TearDown();
    }
    std::string run(const std::string& chunk)
    {
        const std::string wrapped = "local ok, r = pcall(function() " + chunk
                                    + " end) if ok then return tostring(r) end return 'error: ' .. tostring(r)";
        if (luaL_dostring(L_, wrapped.c_str()) != 0)
            return lua_tostring(L_, -1);
        std::string answer = lua_tostring(L_, -1);
        lua_settop(L_, 0);
        return answer;
    }
    template <class T>
    T* global(const char* name)
    {
        lua_getglobal(L_, name);
        T* object = lua::toObject<T>(L_, -1);
        lua_pop(L_, 1);
        return object;
    }

    lua_State* L_ = nullptr;
};

TEST_F(WaveformLuaTest, ScriptsMakeDisplaysAndGetTheirSharedArrays)
{
    struct Case {
        const char* chunk;
        const char* answer; // a whole answer, or a part of an error's text
    };
    const Case cases[] = {
        {"d = platformGUI.createWaveform(200, 40, 20) return d:NeedsUpdate() and d:NeedsUpdate()", "true"},
        {"b = d:GetValues() return getmetatable(b) == platformGUI.SharedBuffer.___class", "true"},
        {"return getmetatable(d) == platformGUI.createWaveform.___class", "true"},
        {"return platformGUI.createWaveform('20', 10.9, 4.2):GetValues() ~= nil", "true"},
        {"return platformGUI.createWaveform(200, 40, 'many')", "number expected, got string"},
        {"return platformGUI.createWaveform(200)", "number expected, got no value"},
        {"return platformGUI.createWaveform(200, 40, -1)", "std::bad_array_new_length"},
        {"return d.GetValues(5)", "expect userdata, got number"},
        {"return platformGUI.SharedBuffer()", "attempt to call"},
    };
    for (const Case& c : cases) {
        const std::string answer = run(c.chunk);
        if (c.answer == std::string("true"))
            EXPECT_EQ(answer, c.answer) << c.chunk;
        else
            EXPECT_NE(answer.find(c.answer), std::string::npos) << c.chunk << " gave " << answer;
    }

    auto* display = global<WaveformDisplayFrontend>("d");
    auto* buffer = global<SharedBuffer>("b");
    ASSERT_NE(display, nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer, &display->values());
    EXPECT_EQ(buffer->size, 40u);

    // The buffer object keeps the display's array alive after the display's own object is gone.
    std::weak_ptr<float[]> array = buffer->values;
    run("d = nil collectgarbage() collectgarbage()");
    EXPECT_FALSE(array.expired());
    EXPECT_EQ(global<SharedBuffer>("b")->size, 40u);
    run("b = nil collectgarbage() collectgarbage()");
    EXPECT_TRUE(array.expired());
}

TEST_F(WaveformLuaTest, ADrawingListPaintsTheDisplayAtItsPlace)
{
    ASSERT_EQ(run("d = platformGUI.createWaveform(40, 20, 4) return 'made'"), "made");
    auto* display = global<WaveformDisplayFrontend>("d");
    fill(*display, 1.0f, -1.0f);
    // Handed to Lua as a painter, the display arrives as itself.
    lua::pushObject<ui::PainterObject>(L_, display);
    lua_setglobal(L_, "painter");
    EXPECT_EQ(run("return getmetatable(painter) == platformGUI.createWaveform.___class"), "true");

    luaL_dostring(L_, "return {n = 4, 500, painter, 10, 5}");
    juce::Image image(juce::Image::ARGB, 60, 30, true);
    {
        juce::Graphics g(image);
        lua_pushcfunction(L_, &renderProtected);
        lua_insert(L_, -2);
        lua_pushlightuserdata(L_, &g);
        ASSERT_EQ(lua_pcall(L_, 2, 0, 0), 0) << lua_tostring(L_, -1);
    }
    // Gap (40 - 12) / 5 = 5.6: the first bar covers 15.6 .. 18.6 around the centre row 15.
    EXPECT_GT(alphaAt(image, 16, 15), 200);
    EXPECT_EQ(alphaAt(image, 14, 15), 0);
    EXPECT_EQ(alphaAt(image, 16, 5), 0) << "faded to 0.16 of the half height";
}

} // namespace
} // namespace qel
