// The component and viewport classes of GUI scripts.
#include "gui/component_bindings.h"

#include "gui/custom_viewport.h"
#include "gui/lua_bitmaps.h"
#include "gui/lua_component.h"
#include "gui/tree_view.h"
#include "gui/widget_options.h"
#include "product_common/lua_binding.h"

#include <memory>

namespace qel {
namespace {

// Global flag that RegisterLuaPlatformGUIExtensions reads and sets; a truthy value makes later
// calls on the same state return without binding anything.
constexpr const char* kGuard = "__lua_platform_gui_extensions_initialized";
constexpr const char* kDeletedReference = "Trying to use component reference for a deleted object (cleanup bug in Lua)";
constexpr const char* kParentInside = "a component cannot be parented to itself or to a component inside it";

// A component placed inside itself would make a cycle of parents, which JUCE never leaves.
void checkParent(lua_State* L, juce::Component& child, juce::Component& parent)
{
    // The first test catches parenting a component to itself. isParentOf looks at every ancestor
    // of parent, so it also catches a child attached to its own grandchild. luaL_error does not
    // return, so nothing is attached after it.
    if (&child == &parent || child.isParentOf(&parent))
        luaL_error(L, "%s", kParentInside);
}

// The component of a reference at index (a light userdata), raising for a destroyed one; null for
// a null reference.
LuaComponent* referenceAt(lua_State* L, int index)
{
    // A null pointer skips the deleted check and comes back as null, which callers treat as "no
    // component".
    void* reference = lua_touserdata(L, index);
    if (reference && LuaComponent::isDeleted(reference))
        luaL_error(L, "%s", kDeletedReference);
    // The only check made on a non-null pointer is isDeleted, so callers pass only light userdata
    // that refer to LuaComponents.
    return static_cast<LuaComponent*>(reference);
}

// self:SetParentUnsafe(reference): added as a child of the referenced component; any other value,
// a null reference included, takes it out of its parent.
int setParentUnsafe(lua_State* L)
{
    juce::Component* self = lua::checkObject<juce::Component>(L, 1);
    // Only a light userdata is looked up. A full userdata, nil or number goes straight to the
    // detach branch below.
    if (lua_type(L, 2) == LUA_TLIGHTUSERDATA) {
        if (LuaComponent* parent = referenceAt(L, 2)) {
            checkParent(L, *self, *parent);
            // An index of -1 appends the component at the end of the child list, so it is
            // frontmost among its new siblings. addChildComponent leaves its visibility unchanged.
            parent->addChildComponent(self, -1);
            return 0;
        }
    }
    // A component with no parent is left alone, so repeated detaching does nothing more.
    if (juce::Component* parent = self->getParentComponent())
        parent->removeChildComponent(self);
    return 0;
}

// viewport:SetLuaComponentContents(reference): anything but a light userdata leaves the contents.
int setLuaComponentContents(lua_State* L)
{
    CustomViewport* self = lua::checkObject<CustomViewport>(L, 1);
    // Returning here means nil cannot clear the contents. Only a null light userdata reaches
    // setLuaComponentContents with null.
    if (lua_type(L, 2) != LUA_TLIGHTUSERDATA)
        return 0;
    LuaComponent* contents = referenceAt(L, 2);
    // Null contents skip the cycle check because nothing is attached; the contents must not be the
    // viewport itself or one of its ancestors.
    if (contents)
        checkParent(L, *contents, *self);
    self->setLuaComponentContents(contents);
    return 0;
}

// self:CreateComponentSnapshot(): the whole component and its children drawn at scale 1 into a
// new bitmap of its size.
int createComponentSnapshot(lua_State* L)
{
    juce::Component* self = lua::checkObject<juce::Component>(L, 1);
    // The area is the local bounds (0, 0, w, h), children are included and the scale is 1. A
    // 200x100 component gives a 200x100 bitmap, the one value left for the return.
    pushNewLuaBitmap(L, self->createComponentSnapshot(self->getLocalBounds(), true, 1.0f));
    return 1;
}

void bindComponent(lua::ModuleBinding& module)
{
    module.beginClass<juce::Component>("Component")
        .addMethod("SetVisible", [](juce::Component& c, bool visible) { c.setVisible(visible); })
        .addMethod("SetBounds", [](juce::Component& c, int x, int y, int w, int h) { c.setBounds(x, y, w, h); })
        .addMethod("SetTopLeftPosition", [](juce::Component& c, int x, int y) { c.setTopLeftPosition(x, y); })
        .addMethod("SetSize", [](juce::Component& c, int w, int h) { c.setSize(w, h); })
        .addMethod("GetX", [](juce::Component& c) { return c.getX(); })
        .addMethod("GetY", [](juce::Component& c) { return c.getY(); })
        .addMethod("GetWidth", [](juce::Component& c) { return c.getWidth(); })
        .addMethod("GetHeight", [](juce::Component& c) { return c.getHeight(); })
        .addMethod("OrderFront", [](juce::Component& c) { c.toFront(false); })
        .addMethod("CreateComponentSnapshot", &createComponentSnapshot)
        .addMethod("SetParent",
                   [](lua_State* L, juce::Component& child, juce::Component& parent) {
                       // A juce::Viewport parent, CustomViewport included, gets the child as its
                       // viewed component with deletion off (false), so the viewport never deletes
                       // it. Any other parent appends it to the end of its children.
                       checkParent(L, child, parent);
                       if (auto* viewport = dynamic_cast<juce::Viewport*>(&parent))
                           viewport->setViewedComponent(&child, false);
                       else
                           parent.addChildComponent(&child, -1);
                   })
        .addMethod("SetParentUnsafe", &setParentUnsafe)
        .endClass();
}

void bindViewport(lua_State* L, lua::ModuleBinding& module)
{
    // Viewport is declared as extending the Component class that bindComponent registers just
    // before it.
    auto viewport = module.beginExtendClass<CustomViewport, juce::Component>("Viewport");
    // After this, a juce::Component pushed to Lua that is a CustomViewport is reached from Lua as
    // a Viewport.
    lua::registerDowncast<CustomViewport, juce::Component>(L);
    viewport.addFactory([]() { return std::make_shared<CustomViewport>(); })
        .addMethod("SetScrollBarsShown",
                   [](CustomViewport& v, bool vertical, bool horizontal) {
                       // The two false arguments turn off scrolling without a scrollbar, so hiding
                       // a bar also stops scrolling along that axis.
                       v.setScrollBarsShown(vertical, horizontal, false, false);
                   })
        .addMethod("SetSingleStepSizes", [](CustomViewport& v, int x, int y) { v.setSingleStepSizes(x, y); })
        .addMethod("SetScrollBarThickness", [](CustomViewport& v, int thickness) { v.setScrollBarThickness(thickness); })
        .addMethod("SetThumbColor", [](CustomViewport& v, double colour) { v.setThumbColour(colourFromScriptNumber(colour)); })
        .addMethod("SetBackgroundColor",
                   [](CustomViewport& v, double colour) { v.setTrackColour(colourFromScriptNumber(colour)); })
        .addMethod("SetScrollBarAutoHide", [](CustomViewport& v, bool autoHide) { v.setScrollBarAutoHide(autoHide); })
        .addMethod("SetScrollBarsCanOverlapContent",
                   [](CustomViewport& v, bool overlap) { v.setScrollBarsCanOverlapContent(overlap); })
        .addMethod("SetLuaComponentContents", &setLuaComponentContents)
        .endClass();
}

} // namespace

void RegisterLuaPlatformGUIExtensions(lua_State* L, const char* tableName)
{
    lua_getglobal(L, kGuard);
    const bool initialized = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (initialized)
        return;
    // The flag is set before any class is bound.
    lua_pushboolean(L, 1);
    lua_setglobal(L, kGuard);

    lua::LuaBinding globals(L);
    lua::ModuleBinding module = globals.beginModule(tableName);
    bindComponent(module);
    bindViewport(L, module);
    module.endModule();
    // The TreeView classes are added to the same table after the module is closed.
    TreeView::AddLuaBinding(L, tableName);
}

} // namespace qel
