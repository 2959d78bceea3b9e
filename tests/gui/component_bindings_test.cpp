// The Component and Viewport classes as GUI scripts use them: registration once per state with
// down-casting to the most derived class, placing and parenting, the viewport's owned contents,
// its scroll bars' colours and look, the overlapping layout, and a viewport on the screen.
#include "gui/component_bindings.h"
#include "gui/custom_viewport.h"
#include "gui/gui_system.h"
#include "gui/lua_gui_types.h"
#include "gui/lua_component.h"
#include "gui/private_xvfb.h"
#include "gui/shown_component.h"
#include "gui/scroll_bar_look.h"
#include "gui/scroll_bar_overlap.h"
#include "gui/x_windows.h"
#include "product_common/lua_binding.h"
#include "product_common/lua_calls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace qel {
namespace {

// A component class bound after the viewport, as the tree view binds its own.
class TaggedPanel : public juce::Component {
public:
    int tag = 7;
};

// The main component paints black; a component whose reference is in `content` paints bands of
// 100 rows, blue, green, blue, green.
const char* const kScript = R"(
callbacks = {}
function callbacks.onPaint(x, y, w, h)
  if content and platformGUI.getComponentRef() == content then
    return {n = 36, 250, 0, 0, 400, 100, 0, 0, 255, 255, 250, 0, 100, 400, 100, 0, 255, 0, 255,
                    250, 0, 200, 400, 100, 0, 0, 255, 255, 250, 0, 300, 400, 100, 0, 255, 0, 255}
  end
  return {n = 9, 250, 0, 0, 2000, 2000, 0, 0, 0, 255}
end
)";

class ComponentBindingsTest : public test::ShownComponentTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(showComponent(kScript, {.holderWidth = 300, .holderHeight = 200, .width = 300, .height = 200, .settle = 50}, "the test's steps"));
        lua_pushlightuserdata(L, nullptr);
        lua_setglobal(L, "nullRef");
    }
    void TearDown() override
    {
        hideComponent();
    }

    // A raw Lua component on the test's state, with its reference in the global name.
    LuaComponent* raw(const char* name, int width, int height)
    {
        auto* made = new LuaComponent(nullptr, nullptr, nullptr, width, height, 1.0f, L, true, component_->luaLock());
        made->setBounds(0, 0, width, height);
        lua_pushlightuserdata(L, made);
        lua_setglobal(L, name);
        return made;
    }

    template <class T>
    T* global(const char* name)
    {
        lua_getglobal(L, name);
        T* object = lua::toObject<T>(L, -1);
        lua_pop(L, 1);
        return object;
    }

};

TEST_F(ComponentBindingsTest, RegistersOnceAndPushesEveryComponentAsItsMostDerivedClass)
{
    // One chunk returns the length of the __downcast list on Component's class and const
    // metatables and the global that marks the extensions as registered; rawget reads the lists
    // without going through any metatable lookup.
    const char* const countDowncasts = "return #rawget(platformGUI.Component.___class, '__downcast'), "
                                       "#rawget(platformGUI.Component.___const, '__downcast'), "
                                       "__lua_platform_gui_extensions_initialized";
    // Viewport and the tree view.
    EXPECT_EQ(run(countDowncasts), "2 2 true");
    // Kept so that the check after the second registration can tell whether registering again
    // built a new Viewport class table or kept the old one.
    run("previousViewport = platformGUI.Viewport");
    // A second registration on the same state: the counts stay at 2 each and Viewport stays the
    // same table, so registering again adds no duplicate downcast entries.
    RegisterLuaPlatformGUIExtensions(L, "platformGUI");
    EXPECT_EQ(run(countDowncasts), "2 2 true");
    EXPECT_EQ(run("return rawequal(previousViewport, platformGUI.Viewport)"), "true");
    // Registering and running chunks leave nothing behind on the Lua stack.
    EXPECT_EQ(lua_gettop(L), 0);

    // A class bound later extends Component the same way.
    lua::LuaBinding(L)
        .beginModule("platformGUI")
        .beginExtendClass<TaggedPanel, juce::Component>("TaggedPanel")
        .addMethod("Tag", [](TaggedPanel& panel) { return panel.tag; })
        .endClass()
        .endModule();
    // Adds TaggedPanel to both downcast lists, so the counts grow from 2 to 3 in the class and the
    // const metatable alike.
    lua::registerDowncast<TaggedPanel, juce::Component>(L);
    EXPECT_EQ(run(countDowncasts), "3 3 true");

    // These objects live on the C++ stack and Lua only holds pointers to them, so the globals are
    // cleared and collected before the objects go out of scope.
    CustomViewport viewport;
    TaggedPanel panel;
    juce::Component plain;
    // Each object is pushed as a plain juce::Component; the cases check that the value Lua
    // receives carries the metatable of the most derived bound class, or Component's when no
    // subclass is bound.
    lua::pushObject<juce::Component>(L, &viewport);
    lua_setglobal(L, "asViewport");
    lua::pushObject<juce::Component>(L, &panel);
    lua_setglobal(L, "asPanel");
    lua::pushObject<juce::Component>(L, &plain);
    lua_setglobal(L, "asPlain");
    // A const pointer gets the const metatable of the derived class rather than the mutable one.
    lua::pushObject<const juce::Component>(L, &viewport);
    lua_setglobal(L, "asConstViewport");
    struct Case {
        const char* chunk;
        const char* answer;
    };
    // SetThumbColor takes the colour as RGBA, so 0xff0000ff is stored as ARGB 0xFFFF0000, which is
    // checked after the loop; the panel answers Tag 7 and width 0 because it was never sized.
    const Case cases[] = {
        {"asViewport:SetThumbColor(0xff0000ff) asViewport:SetSize(40, 30) return asViewport:GetWidth()", "40"},
        {"return getmetatable(asViewport) == platformGUI.Viewport.___class", "true"},
        {"return getmetatable(asConstViewport) == platformGUI.Viewport.___const", "true"},
        {"return asPanel:Tag(), asPanel:GetWidth()", "7 0"},
        {"return getmetatable(asPlain) == platformGUI.Component.___class, asPlain.SetThumbColor == nil", "true true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.chunk), c.answer) << c.chunk;
    // Calling Viewport's method on a TaggedPanel fails the argument check instead of treating the
    // panel as a viewport.
    EXPECT_NE(run("return asViewport.SetThumbColor(asPanel, 1)")
                  .find("bad argument #1 to 'SetThumbColor' (Viewport expected, got userdata)"),
              std::string::npos);
    EXPECT_EQ(viewport.getVerticalScrollBar().findColour(juce::ScrollBar::thumbColourId).getARGB(), 0xFFFF0000u);
    // References are dropped and collected while the stack objects still exist, so no userdata is
    // left pointing at them.
    run("asViewport, asPanel, asPlain, asConstViewport = nil collectgarbage()");
}

TEST_F(ComponentBindingsTest, ComponentsArePlacedSizedOrderedAndParented)
{
    // A 200 x 150 raw component placed at (30, 40) inside the shown component, used as the parent
    // for the script's viewports.
    LuaComponent* panel = raw("panel", 200, 150);
    component_->addAndMakeVisible(panel);
    panel->setTopLeftPosition(30, 40);
    struct Case {
        const char* chunk;
        const char* answer;
    };
    // The chunks run in order and share the globals v and w. A new Viewport has zero bounds
    // whatever arguments its constructor gets, and SetTopLeftPosition truncates 9.9 to 9.
    const Case cases[] = {
        {"v = platformGUI.Viewport(1, 2, 3) return v:GetX(), v:GetY(), v:GetWidth(), v:GetHeight()", "0 0 0 0"},
        // The position is the parent's, not the window's.
        {"v:SetParentUnsafe(panel) v:SetBounds(5, 6, 70, 50) return v:GetX(), v:GetY(), v:GetWidth(), v:GetHeight()",
         "5 6 70 50"},
        {"v:SetTopLeftPosition(-3, 9.9) return v:GetX(), v:GetY()", "-3 9"},
        {"v:SetSize(60, 45) return v:GetX(), v:GetWidth(), v:GetHeight()", "-3 60 45"},
        {"w = platformGUI.Viewport() w:SetParentUnsafe(panel) w:SetVisible(1) return 'two'", "two"},
        {"v:OrderFront() v:SetVisible(false) return 'front'", "front"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.chunk), c.answer) << c.chunk;
    auto* v = global<CustomViewport>("v");
    auto* w = global<CustomViewport>("w");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(w, nullptr);
    // SetParentUnsafe made the raw panel v's parent.
    EXPECT_EQ(v->getParentComponent(), panel);
    // Added without being made visible; then ordered to the front among its siblings.
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(v->isVisible());
    // OrderFront moved v to the last child index, which is the front of panel's children.
    EXPECT_EQ(panel->getIndexOfChildComponent(v), panel->getNumChildComponents() - 1);
    // The screen position is panel's plus v's own (-3, 9), which confirms that positions are kept
    // relative to the parent.
    EXPECT_EQ(v->getScreenPosition(), panel->getScreenPosition() + juce::Point<int>(-3, 9));

    // SetParent onto another component adds an ordinary child, its visibility unchanged.
    // SetParent onto a viewport makes the viewed content, not owned.
    EXPECT_EQ(run("w:SetParent(v) return w:GetX()"), "0");
    // w, until now a child of panel, becomes v's viewed component and sits at x 0 inside it.
    EXPECT_EQ(v->getViewedComponent(), w);
    // Nothing is recorded as owned here; ownership comes only from SetLuaComponentContents.
    EXPECT_EQ(v->ownedContent(), nullptr);
    // isParentOf looks through every ancestor, so w counts as inside v even though it sits in the
    // viewport's inner holder.
    EXPECT_TRUE(v->isParentOf(w));
    // p starts as a hidden child of panel, so the next steps can show that reparenting keeps it
    // hidden.
    run("p = platformGUI.Viewport() p:SetParentUnsafe(panel) p:SetVisible(false) t = platformGUI.Viewport() "
        "t:SetVisible(true)");
    // TaggedPanel is bound again with a factory so that scripts can construct one as a parent that
    // is not a viewport.
    lua::LuaBinding(L)
        .beginModule("platformGUI")
        .beginExtendClass<TaggedPanel, juce::Component>("TaggedPanel")
        .addFactory([]() { return std::make_shared<TaggedPanel>(); })
        .endClass()
        .endModule();
    lua::registerDowncast<TaggedPanel, juce::Component>(L);
    // SetParent onto another component adds an ordinary child, its visibility unchanged.
    EXPECT_EQ(run("tagged = platformGUI.TaggedPanel() p:SetParent(tagged) return 'parented'"), "parented");
    auto* tagged = global<TaggedPanel>("tagged");
    auto* p = global<CustomViewport>("p");
    ASSERT_NE(tagged, nullptr);
    // p moved from panel to the TaggedPanel the script made, and the hidden state it had before
    // parenting is still there.
    EXPECT_EQ(p->getParentComponent(), tagged);
    EXPECT_FALSE(p->isVisible());

    // Any value but a live reference takes the component out of its parent.
    struct Removal {
        const char* value;
    };
    // Each removal value starts from p put back under panel, so every value is tried on a
    // component that really has a parent.
    for (const Removal& r : {Removal{"nil"}, Removal{"nullRef"}, Removal{"{}"}, Removal{"5"}}) {
        EXPECT_EQ(run(std::string("p:SetParentUnsafe(panel) p:SetParentUnsafe(") + r.value + ") return 'out'"), "out");
        EXPECT_EQ(p->getParentComponent(), nullptr) << r.value;
    }
    // The Lua references are dropped and collected before panel, the parent of v and p's earlier
    // home, is deleted.
    run("v, w, p, t, tagged = nil collectgarbage()");
    // panel came from raw and was only added as a child, so the shown component does not own it
    // and the test deletes it.
    delete panel;
}

TEST_F(ComponentBindingsTest, WrongArgumentsRaiseTheBindingsErrors)
{
    // The live one first: a component made after the deletion could take the same address.
    raw("inner", 10, 10);
    // gone is deleted at once, so its global still holds the freed address; the binding is
    // expected to report such a reference rather than use it.
    LuaComponent* gone = raw("gone", 10, 10);
    delete gone;
    run("v = platformGUI.Viewport()");
    struct Case {
        const char* chunk;
        const char* error;
    };
    // Every chunk is expected to raise. SetParent rejects values that are not userdata and
    // userdata of other classes. SetParentUnsafe and SetLuaComponentContents take light userdata
    // and check it against deleted components. Parenting to oneself or to a descendant fails,
    // including cycles through a viewport's contents and through the main component.
    const Case cases[] = {
        {"v:SetParent(nil)", "bad argument #1 to 'SetParent' (expect userdata, got nil)"},
        {"v:SetParent(v)", "a component cannot be parented to itself or to a component inside it"},
        {"w = platformGUI.Viewport() w:SetParent(v) v:SetParent(w)",
         "a component cannot be parented to itself or to a component inside it"},
        {"v:SetLuaComponentContents(inner) v:SetParentUnsafe(inner)",
         "a component cannot be parented to itself or to a component inside it"},
        {"v:SetParentUnsafe(platformGUI.getMainComponentRef()) "
         "v:SetLuaComponentContents(platformGUI.getMainComponentRef())",
         "a component cannot be parented to itself or to a component inside it"},
        {"v:SetParent({})", "expect userdata, got table"},
        {"v:SetParent(io.stdout)", "Component expected, got userdata"},
        {"v.GetX(5)", "bad argument #1 to 'GetX' (expect userdata, got number)"},
        {"v.GetX(nil)", "expect userdata, got nil"},
        {"v:SetBounds(1, 2, 'x', 4)", "bad argument #3 to 'SetBounds' (number expected, got string)"},
        {"v:SetSize(1)", "number expected, got no value"},
        {"v:SetThumbColor('red')", "number expected, got string"},
        {"v:SetBackgroundColor()", "number expected, got no value"},
        {"v:SetParentUnsafe(gone)", "Trying to use component reference for a deleted object (cleanup bug in Lua)"},
        {"v:SetLuaComponentContents(gone)",
         "Trying to use component reference for a deleted object (cleanup bug in Lua)"},
        {"platformGUI.Component()", "attempt to call"},
    };
    for (const Case& c : cases) {
        // Appending return 'done' means that a chunk which does not raise answers done and fails
        // both checks.
        const std::string answer = run(std::string(c.chunk) + " return 'done'");
        EXPECT_NE(answer.find(c.error), std::string::npos) << c.chunk << " gave " << answer;
        // run reports a raised error as a string starting with "error: ", and rfind from position
        // 0 checks exactly that prefix.
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << c.chunk << " gave " << answer;
    }
    run("v, w = nil collectgarbage()");
}

TEST_F(ComponentBindingsTest, AViewportOwnsTheLuaComponentItIsHanded)
{
    run("v = platformGUI.Viewport() v:SetBounds(0, 0, 100, 80)");
    auto* viewport = global<CustomViewport>("v");
    ASSERT_NE(viewport, nullptr);
    // At 100 x 300 the content is taller than the 100 x 80 viewport.
    LuaComponent* first = raw("first", 100, 300);

    EXPECT_EQ(run("v:SetLuaComponentContents(first) return 'set'"), "set");
    EXPECT_EQ(viewport->getViewedComponent(), first);
    // Values other than a reference leave the contents; the owned component handed again stays.
    for (const char* keep : {"nil", "5", "{}", "first"}) {
        EXPECT_EQ(run(std::string("v:SetLuaComponentContents(") + keep + ") return 'kept'"), "kept");
        EXPECT_FALSE(LuaComponent::isDeleted(first)) << keep;
        EXPECT_EQ(viewport->getViewedComponent(), first) << keep;
    }

    // New contents delete the old; a null reference deletes them and leaves the viewport empty.
    LuaComponent* second = raw("second", 100, 300);
    run("v:SetLuaComponentContents(second)");
    // Replacing the contents deletes the old owned component; the stale pointer is only passed to
    // isDeleted and never read through.
    EXPECT_TRUE(LuaComponent::isDeleted(first));
    EXPECT_EQ(viewport->getViewedComponent(), second);
    // nullRef, unlike nil, counts as a reference, and it empties the viewport.
    run("v:SetLuaComponentContents(nullRef)");
    EXPECT_TRUE(LuaComponent::isDeleted(second));
    EXPECT_EQ(viewport->getViewedComponent(), nullptr);
    EXPECT_EQ(viewport->ownedContent(), nullptr);

    // Another component viewed through SetParent: JUCE deletes the owned content, the record
    // clears, and neither that nor the viewport's end deletes anything twice.
    LuaComponent* third = raw("third", 100, 300);
    // Here SetParent makes other the viewed component of v, and the switch deletes third, which v
    // owned.
    run("v:SetLuaComponentContents(third) other = platformGUI.Viewport() other:SetParent(v)");
    auto* other = global<CustomViewport>("other");
    EXPECT_TRUE(LuaComponent::isDeleted(third));
    EXPECT_EQ(viewport->ownedContent(), nullptr);
    EXPECT_EQ(viewport->getViewedComponent(), other);

    // Owned content deleted by other means is not deleted again.
    LuaComponent* fourth = raw("fourth", 100, 300);
    run("v:SetLuaComponentContents(fourth)");
    // When fourth is deleted outside the viewport, the ownership record empties, so the next
    // SetLuaComponentContents has nothing stale to delete.
    delete fourth;
    EXPECT_EQ(viewport->ownedContent(), nullptr);
    LuaComponent* fifth = raw("fifth", 100, 300);
    run("v:SetLuaComponentContents(fifth)");
    // The viewport's end deletes what it owns, also when the editor closes the state with it.
    run("v = nil collectgarbage()");
    EXPECT_TRUE(LuaComponent::isDeleted(fifth));
    LuaComponent* sixth = raw("sixth", 100, 300);
    run("other:SetLuaComponentContents(sixth)");
    // Ends the shown component and its Lua state while other is still held by a global and still
    // owns sixth.
    component_.reset();
    EXPECT_TRUE(LuaComponent::isDeleted(sixth));
}

TEST_F(ComponentBindingsTest, ThumbsTakeTheScriptsColourInTheLooksGeometry)
{
    run("v = platformGUI.Viewport() v:SetBounds(0, 0, 100, 80)");
    auto* viewport = global<CustomViewport>("v");
    ASSERT_NE(viewport, nullptr);
    // The defaults.
    juce::ScrollBar& vbar = viewport->getVerticalScrollBar();
    // These are the defaults after construction: bars 10 pixels thick, fixed thumb and track
    // colours, and both bars drawn by the viewport's own scrollBarLook.
    EXPECT_EQ(viewport->getScrollBarThickness(), 10);
    EXPECT_EQ(vbar.findColour(juce::ScrollBar::thumbColourId).getARGB(), 0xFF1F4B6Au);
    EXPECT_EQ(viewport->getHorizontalScrollBar().findColour(juce::ScrollBar::backgroundColourId).getARGB(),
              0xFF2D2D2Du);
    EXPECT_EQ(&vbar.getLookAndFeel(), &viewport->scrollBarLook);

    struct Case {
        const char* call;
        juce::uint32 thumb;
    };
    // RGBA is converted to ARGB by moving the low byte to the top, so 0x00ff0080 has alpha 0x80
    // and becomes 0x8000FF00. -1 gives all ones, adding 2^32 yields the same 32 bits, and the
    // fraction 0.9 is dropped, so 0x0000ff7f becomes 0x7F0000FF.
    const Case cases[] = {
        {"v:SetThumbColor(0xff0000ff)", 0xFFFF0000u},
        {"v:SetThumbColor(-1)", 0xFFFFFFFFu},
        {"v:SetThumbColor(0x00ff0080 + 2^32)", 0x8000FF00u},
        {"v:SetThumbColor(0x0000ff7f + 0.9)", 0x7F0000FFu},
    };
    for (const Case& c : cases) {
        run(c.call);
        // Both bars take the same thumb colour.
        for (juce::ScrollBar* bar : {&viewport->getVerticalScrollBar(), &viewport->getHorizontalScrollBar()}) {
            EXPECT_EQ(bar->findColour(juce::ScrollBar::thumbColourId).getARGB(), c.thumb) << c.call;
            // Drawn by the look: a vertical thumb 20 rows long from row 30, inset by 2.5.
            juce::Image image(juce::Image::ARGB, 10, 100, true);
            juce::Graphics g(image);
            // A vertical bar 10 x 100 with the thumb from row 30, 20 rows long; after the 2.5
            // insets the thumb covers columns 2.5 to 7.5 and rows 32.5 to 47.5, and (5, 40) lies
            // inside it.
            viewport->scrollBarLook.drawScrollbar(g, *bar, 0, 0, 10, 100, true, 30, 20, true, true);
            const juce::Colour drawn = image.getPixelAt(5, 40);
            const juce::Colour want(c.thumb);
            // Stored premultiplied: a translucent channel may come back a step or two off.
            EXPECT_TRUE(std::abs(drawn.getAlpha() - want.getAlpha()) + std::abs(drawn.getRed() - want.getRed()) +
                            std::abs(drawn.getGreen() - want.getGreen()) + std::abs(drawn.getBlue() - want.getBlue()) <=
                        4)
                << c.call << std::hex << " drew " << drawn.getARGB();
            // Columns 1 and 8 and rows 31 and 48 have their centres outside the inset thumb, so
            // nothing is drawn at those pixels.
            EXPECT_EQ(image.getPixelAt(1, 40).getAlpha(), 0) << c.call;
            EXPECT_EQ(image.getPixelAt(8, 40).getAlpha(), 0) << c.call;
            EXPECT_EQ(image.getPixelAt(5, 31).getAlpha(), 0) << c.call;
            EXPECT_EQ(image.getPixelAt(5, 48).getAlpha(), 0) << c.call;
        }
    }
    // The background colour goes through the same RGBA to ARGB conversion: 0x102030ff becomes
    // 0xFF102030.
    run("v:SetBackgroundColor(0x102030ff)");
    EXPECT_EQ(vbar.findColour(juce::ScrollBar::backgroundColourId).getARGB(), 0xFF102030u);
    run("v = nil collectgarbage()");
}

TEST(ScrollBarLookTest, ThumbsAreRoundedRectanglesInsetInTheirTrackInTheChosenColour)
{
    // One bar serves both orientations, because drawScrollbar is told the orientation in its own
    // argument; the bar's own thumb colour is blue.
    juce::ScrollBar bar(false);
    bar.setColour(juce::ScrollBar::thumbColourId, juce::Colours::blue);
    struct Case {
        const char* name;
        juce::uint32 fixed;
        bool source;
        bool vertical;
        juce::uint32 colour;
        juce::Rectangle<float> thumb;
        float corner;
    };
    // The thumb start is taken as given along the axis, not offset by the bar's position, and the
    // thumb is inset by 2.5 on every side. The vertical bar at x 10, 20 wide, with thumb 20 and
    // size 50 gives 12.5, 22.5, 15, 45; the horizontal one gives 22.5, 7.5, 45, 5. The corner is a
    // quarter of the bar's thickness in both. A fixed colour of 0 falls back to the bar's colour,
    // and a source pointer comes before the fixed colour.
    const Case cases[] = {
        {"the bar's colour, vertical", 0, false, true, 0xFF0000FF, {12.5f, 22.5f, 15.0f, 45.0f}, 5.0f},
        {"the fixed colour, horizontal", 0xFF00FF00, false, false, 0xFF00FF00, {22.5f, 7.5f, 45.0f, 5.0f}, 2.5f},
        {"the source before the fixed colour", 0xFF00FF00, true, true, 0xFFFF0000, {12.5f, 22.5f, 15.0f, 45.0f}, 5.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollBarLook look;
        // source outlives the draw, because the look is given only a pointer to it.
        const juce::uint32 source = 0xFFFF0000;
        look.fixedThumbColour = c.fixed;
        look.thumbColourSource = c.source ? &source : nullptr;
        // Bars at (10, 5), 20 x 100 vertical or 100 x 10 horizontal, thumb from 20, 50 long.
        juce::Image drawn(juce::Image::ARGB, 120, 120, true);
        {
            juce::Graphics g(drawn);
            if (c.vertical)
                look.drawScrollbar(g, bar, 10, 5, 20, 100, true, 20, 50, true, false);
            else
                look.drawScrollbar(g, bar, 10, 5, 100, 10, false, 20, 50, false, true);
        }
        juce::Image expected(juce::Image::ARGB, 120, 120, true);
        {
            juce::Graphics g(expected);
            g.setColour(juce::Colour(c.colour));
            g.fillRoundedRectangle(c.thumb, c.corner);
        }
        // Every differing pixel is counted, but only the first three positions are reported, to
        // keep a failure short.
        int differing = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 120; ++x)
                if (drawn.getPixelAt(x, y) != expected.getPixelAt(x, y) && ++differing <= 3)
                    ADD_FAILURE() << x << ", " << y;
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(drawn.getPixelAt(static_cast<int>(c.thumb.getCentreX()), static_cast<int>(c.thumb.getCentreY())).getARGB(),
                  c.colour);
    }
    // Degenerate sizes draw nothing rather than a negative rectangle.
    ScrollBarLook look;
    juce::Image drawn(juce::Image::ARGB, 20, 20, true);
    juce::Graphics g(drawn);
    // The 4-pixel width and the 3-pixel thumb both come out negative after the 2.5 insets on each
    // side (4 - 5 = -1, 3 - 5 = -2).
    look.drawScrollbar(g, bar, 0, 0, 4, 20, true, 0, 3, false, false);
    EXPECT_EQ(drawn.getPixelAt(2, 1).getAlpha(), 0);
}

TEST_F(ComponentBindingsTest, OverlappingBarsLeaveTheContentItsFullSize)
{
    // The script's viewport and a plain JUCE one with the overlap attached from outside.
    run("v = platformGUI.Viewport() v:SetBounds(0, 0, 100, 80)");
    auto* scripted = global<CustomViewport>("v");
    ASSERT_NE(scripted, nullptr);
    // A plain juce::Viewport with ScrollBarOverlap attached from outside must lay out the same as
    // the scripted viewport in every case.
    juce::Viewport plain;
    plain.setBounds(0, 0, 100, 80);
    plain.setScrollBarThickness(10);
    // Declared after plain, so it is destroyed first, while the viewport it was attached to still
    // exists.
    ScrollBarOverlap plainOverlap(plain);
    juce::Component plainContent;

    struct Layout {
        int visibleWidth, visibleHeight;
        bool vbar, hbar;
        juce::Rectangle<int> vbarBounds;
    };
    struct Case {
        const char* name;
        int contentWidth, contentHeight;
        Layout ordinary, overlapping;
    };
    // The viewport is 100 x 80 with bars 10 thick. Content 90 x 300 needs only a vertical bar,
    // leaving 90 x 80. At 95 wide the vertical bar leaves just 90 columns, so a horizontal bar
    // appears too and 90 x 70 remain. Overlapping keeps 100 x 80 and shows only the bars the full
    // size needs, so 95 columns fit and no horizontal bar appears.
    const Case cases[] = {
        {"taller", 90, 300, {90, 80, true, false, {90, 0, 10, 80}}, {100, 80, true, false, {90, 0, 10, 80}}},
        // Ordinarily the vertical bar pushes the content under a horizontal one too.
        {"taller and 95 wide", 95, 300, {90, 70, true, true, {90, 0, 10, 70}}, {100, 80, true, false, {90, 0, 10, 80}}},
        {"fitting", 100, 80, {100, 80, false, false, {}}, {100, 80, false, false, {}}},
        {"wider and taller", 300, 300, {90, 70, true, true, {90, 0, 10, 70}}, {100, 80, true, true, {90, 0, 10, 80}}},
    };
    LuaComponent* content = raw("content", 10, 10);
    run("v:SetLuaComponentContents(content)");
    // false keeps the viewport from owning plainContent, which is a stack object.
    plain.setViewedComponent(&plainContent, false);
    const auto check = [](juce::Viewport& view, const Layout& want, const std::string& what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(view.getMaximumVisibleWidth(), want.visibleWidth);
        EXPECT_EQ(view.getMaximumVisibleHeight(), want.visibleHeight);
        EXPECT_EQ(view.getVerticalScrollBar().isVisible(), want.vbar);
        EXPECT_EQ(view.getHorizontalScrollBar().isVisible(), want.hbar);
        if (want.vbar) {
            EXPECT_EQ(view.getVerticalScrollBar().getBounds(), want.vbarBounds);
            // The thumb spans what shows of the content.
            EXPECT_EQ(view.getVerticalScrollBar().getCurrentRangeSize(), want.visibleHeight);
        }
        if (want.hbar) {
            // In both layouts the horizontal bar occupies the bottom 10 rows, starting at y 70.
            EXPECT_EQ(view.getHorizontalScrollBar().getBounds().getY(), 80 - 10);
        }
    };
    for (const Case& c : cases) {
        // Ordinary, then overlapping, then ordinary again, to show that turning the overlap off
        // brings the ordinary layout back.
        for (bool overlap : {false, true, false}) {
            const std::string what = std::string(c.name) + (overlap ? ", overlapping" : ", ordinary");
            run(std::string("v:SetScrollBarsCanOverlapContent(") + (overlap ? "true" : "false") + ")");
            plainOverlap.setEnabled(overlap);
            // Resizing after the mode switch makes both viewports lay out again with the new mode.
            content->setSize(c.contentWidth, c.contentHeight);
            plainContent.setSize(c.contentWidth, c.contentHeight);
            check(*scripted, overlap ? c.overlapping : c.ordinary, "scripted, " + what);
            check(plain, overlap ? c.overlapping : c.ordinary, "plain, " + what);
        }
    }

    // Scrolling keeps the overlapping layout, and the bar follows the content.
    run("v:SetScrollBarsCanOverlapContent(true)");
    content->setSize(100, 400);
    // Scrolling 150 rows puts the content at y -150 and the bar's range start at 150, while the
    // visible width stays 100, so scrolling does not bring back the ordinary layout.
    scripted->setViewPosition(0, 150);
    EXPECT_EQ(content->getY(), -150);
    EXPECT_EQ(scripted->getMaximumVisibleWidth(), 100);
    EXPECT_EQ(scripted->getVerticalScrollBar().getCurrentRangeStart(), 150.0);
    // Moving the bar directly, with a synchronous notification, scrolls the content the same way.
    scripted->getVerticalScrollBar().setCurrentRangeStart(200.0, juce::sendNotificationSync);
    EXPECT_EQ(content->getY(), -200);
    EXPECT_EQ(scripted->getMaximumVisibleWidth(), 100);
    // Bars that show without need (no auto-hide) lie over the content too.
    run("v:SetScrollBarAutoHide(false)");
    // With auto-hide off, the horizontal bar shows even though the 100-wide content fits, and the
    // visible height stays at the full 80.
    EXPECT_TRUE(scripted->getHorizontalScrollBar().isVisible());
    EXPECT_EQ(scripted->getMaximumVisibleHeight(), 80);
    run("v = nil collectgarbage()");
}

TEST_F(ComponentBindingsTest, ASnapshotIsABitmapOfTheComponentAsItIsDrawn)
{
    raw("content", 120, 400);
    run("v = platformGUI.Viewport() v:SetBounds(0, 0, 120, 100) v:SetThumbColor(0xff0000ff) "
        "v:SetLuaComponentContents(content)");
    auto* viewport = global<CustomViewport>("v");
    ASSERT_NE(viewport, nullptr);
    viewport->setViewPosition(0, 150);
    // The snapshot is a bitmap userdata carrying the registry's LuaComponent.bitmap metatable, at
    // the viewport's own size of 120 x 100.
    EXPECT_EQ(run("shot = v:CreateComponentSnapshot() "
                  "return getmetatable(shot) == debug.getregistry()['LuaComponent.bitmap'], shot:Width(), shot:Height()"),
              "true 120 100");
    lua_getglobal(L, "shot");
    // toLuaBitmap reads the image behind the userdata, and the pop keeps the stack balanced.
    const juce::Image* image = toLuaBitmap(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->isValid());
    // The scrolled content (rows 150 on), its bar beside it with the red thumb, and below it the
    // horizontal bar's empty track, since 120 columns do not fit beside the vertical bar.
    EXPECT_EQ(image->getPixelAt(50, 10).getARGB(), 0xFF00FF00u);
    EXPECT_EQ(image->getPixelAt(50, 80).getARGB(), 0xFF0000FFu);
    EXPECT_EQ(image->getPixelAt(50, 90).getAlpha(), 0);
    // Column 115 is in the middle of the vertical bar's 10 columns, and row 50 falls on the thumb
    // the script coloured red.
    EXPECT_EQ(image->getPixelAt(115, 50).getARGB(), 0xFFFF0000u);

    // A component of no size gives an empty bitmap.
    EXPECT_EQ(run("local empty = platformGUI.Viewport():CreateComponentSnapshot() return empty:Width(), empty:Height()"),
              "0 0");
    // Called without a component, the snapshot method raises the usual argument error.
    EXPECT_NE(run("return v.CreateComponentSnapshot(5)").find("expect userdata, got number"), std::string::npos);
    run("v, shot = nil collectgarbage()");
}

TEST_F(ComponentBindingsTest, TheScreenShowsALuaComponentScrolledUnderStyledThumbs)
{
    raw("content", 120, 400);
    // This viewport sits on the main component at (20, 30) with overlapping bars, so screen
    // positions are viewport positions plus (20, 30) and the content keeps all 120 columns.
    run("v = platformGUI.Viewport() v:SetParentUnsafe(platformGUI.getMainComponentRef()) v:SetBounds(20, 30, 120, 100) "
        "v:SetVisible(true) v:SetThumbColor(0xff0000ff) v:SetScrollBarsCanOverlapContent(true) "
        "v:SetLuaComponentContents(content)");
    auto* viewport = global<CustomViewport>("v");
    ASSERT_NE(viewport, nullptr);
    viewport->setViewPosition(0, 150);
    const juce::ScrollBar& bar = viewport->getVerticalScrollBar();
    ASSERT_TRUE(bar.isVisible());

    // The screen is read as 300 x 200 RGB values in row order, so at(x, y) takes element y * 300 +
    // x.
    const std::vector<unsigned> shown = settledScreen(300, 200);
    ASSERT_EQ(shown.size(), 300u * 200u);
    const auto at = [&](int x, int y) { return shown[static_cast<std::size_t>(y * 300 + x)]; };
    // The thumb: 100 rows of track for 400 rows of content, 150 rows down: rows 37 to 62 of the
    // bar, inset by 2.5 on every side.
    struct Pixel {
        const char* what;
        int x, y;
        unsigned rgb;
    };
    // A content row is screen y - 30 + 150: y 40 shows row 160 (green) and y 120 shows row 240
    // (blue). The bar covers screen columns 130 to 139, and after the insets the thumb spans bar
    // rows 40 to 60. Column 131 lies inside the 2.5 inset, and bar rows 20 and 90 lie outside the
    // thumb, so content shows through at all three.
    const Pixel pixels[] = {
        {"outside the viewport", 10, 10, 0x000000},
        {"content row 160", 60, 40, 0x00FF00},
        {"content row 240", 60, 120, 0x0000FF},
        {"the thumb's middle", 135, 30 + 50, 0xFF0000},
        {"content beside the thumb, under the bar", 131, 30 + 50, 0x0000FF},
        {"content under the bar above the thumb", 135, 30 + 20, 0x00FF00},
        {"content under the bar below the thumb", 135, 30 + 90, 0x0000FF},
    };
    for (const Pixel& p : pixels)
        EXPECT_EQ(at(p.x, p.y), p.rgb) << p.what << std::hex << " shows " << at(p.x, p.y);
    run("v = nil collectgarbage()");
}

} // namespace
} // namespace qel
