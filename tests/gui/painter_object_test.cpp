// Painter objects as scripts use them: drawn by operation 500 of a drawing-operation list wherever
// the list names them, asked NeedsUpdate with the colon syntax, and reached as their own class.
#include "gui/gc_operations.h"
#include "gui/gui_system.h"
#include "gui/painter_object.h"
#include "product_common/lua_binding.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace {

// Fills a 3 x 2 blue block at each position it is asked to paint, and keeps the positions.
class BlockPainter final : public ui::PainterObject {
public:
    bool NeedsUpdate() override { return ++asked % 2 == 1; }
    void paint(int x, int y, juce::Graphics& g) override
    {
        painted.emplace_back(x, y);
        g.setColour(juce::Colours::blue);
        g.fillRect(x, y, 3, 2);
    }

    int asked = 0;
    std::vector<std::pair<int, int>> painted;
};

int renderProtected(lua_State* L)
{
    auto& g = *static_cast<juce::Graphics*>(lua_touserdata(L, 2));
    lua_settop(L, 1);
    renderGcOperations(nullptr, L, g);
    return 0;
}

class PainterObjectTest : public testing::Test {
protected:
    void SetUp() override
    {
        acquireGuiSystem();
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        registerPainterObjectLua(L_);
        // A painter class as the waveform display binds its own: an extension of PainterObject
        // made by calling the class, with a down-cast from the base.
        lua::LuaBinding(L_)
            .beginModule("platformGUI")
            .beginExtendClass<BlockPainter, ui::PainterObject>("BlockPainter")
            .addFactory([]() { return std::make_shared<BlockPainter>(); })
            .endClass()
            .endModule();
        lua::registerDowncast<BlockPainter, ui::PainterObject>(L_);
    }
    void TearDown() override
    {
        lua_close(L_);
        releaseGuiSystem();
    }

    // The chunk's result as text, or "error: " and its message.
    std::string run(const std::string& chunk)
    {
        const std::string wrapped =
            "local ok, r = pcall(function() " + chunk + " end) if ok then return tostring(r) end return 'error: ' .. tostring(r)";
        if (luaL_dostring(L_, wrapped.c_str()) != 0)
            return lua_tostring(L_, -1);
        std::string answer = lua_tostring(L_, -1);
        lua_settop(L_, 0);
        return answer;
    }

    lua_State* L_ = nullptr;
};

TEST_F(PainterObjectTest, AListDrawsItsPainterAtEveryPlaceItIsNamed)
{
    ASSERT_EQ(run("painter = platformGUI.BlockPainter() return 'made'"), "made");
    lua_getglobal(L_, "painter");
    auto* painter = lua::checkObject<BlockPainter>(L_, -1);
    lua_pop(L_, 1);

    // Twice, then a value that holds no painter, which draws nothing and stops nothing after it.
    luaL_dostring(L_, "return {n = 22, 500, painter, 2, 3, 500, painter, 10, 4, 500, {}, 20, 20, "
                      "500, nil, 20, 20, 250, 0, 9, 1, 1, 255, 0, 0, 255}");
    juce::Image image(juce::Image::ARGB, 16, 12, true);
    {
        juce::Graphics g(image);
        lua_pushcfunction(L_, &renderProtected);
        lua_insert(L_, -2);
        lua_pushlightuserdata(L_, &g);
        ASSERT_EQ(lua_pcall(L_, 2, 0, 0), 0) << lua_tostring(L_, -1);
    }
    EXPECT_EQ(painter->painted, (std::vector<std::pair<int, int>>{{2, 3}, {10, 4}}));
    const struct {
        int x, y;
        juce::uint32 argb;
    } pixels[] = {{2, 3, 0xFF0000FF}, {4, 4, 0xFF0000FF}, {5, 4, 0},   {2, 5, 0},
                  {10, 4, 0xFF0000FF}, {12, 5, 0xFF0000FF}, {9, 4, 0}, {0, 9, 0xFFFF0000}};
    for (const auto& p : pixels)
        EXPECT_EQ(image.getPixelAt(p.x, p.y).getARGB(), p.argb) << p.x << ", " << p.y;
}

TEST_F(PainterObjectTest, NeedsUpdateAnswersOnPaintersAndRaisesOnOtherValues)
{
    struct Case {
        const char* chunk;
        const char* answer;
    };
    const Case cases[] = {
        {"p = platformGUI.BlockPainter() return p:NeedsUpdate()", "true"},
        {"return p:NeedsUpdate()", "false"},
        {"return platformGUI.PainterObject.___class.NeedsUpdate(p)", "true"},
        {"return p.NeedsUpdate(5)", "bad argument #1 to 'NeedsUpdate' (expect userdata, got number)"},
        {"return p.NeedsUpdate()", "expect userdata, got no value"},
        {"return p.NeedsUpdate(io.stdout)", "PainterObject expected, got userdata"},
        // The base class has no constructor of its own.
        {"return platformGUI.PainterObject()", "attempt to call"},
    };
    for (const Case& c : cases) {
        const std::string answer = run(c.chunk);
        if (std::string(c.answer) == "true" || std::string(c.answer) == "false")
            EXPECT_EQ(answer, c.answer) << c.chunk;
        else
            EXPECT_NE(answer.find(c.answer), std::string::npos) << c.chunk << " gave " << answer;
    }

    // A painter the program hands over as the interface arrives as its own class.
    BlockPainter owned;
    lua::pushObject<ui::PainterObject>(L_, &owned);
    lua_setglobal(L_, "handed");
    EXPECT_EQ(run("return getmetatable(handed) == platformGUI.BlockPainter.___class and handed:NeedsUpdate()"), "true");
    EXPECT_EQ(owned.asked, 1);
}

} // namespace
} // namespace qel
