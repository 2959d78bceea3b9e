// qel::ui::PainterObject: native displays that paint themselves when a drawing-operation list
// names them, and their Lua class "PainterObject".
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

namespace qel::ui {

// Concrete painters are created by their own Lua constructors as classes extending
// "PainterObject", held by their Lua userdata, and registered with
// lua::registerDowncast<Painter, PainterObject> so that any painter reaches Lua as itself.
class PainterObject {
public:
    // Whether there is new content to show.
    virtual bool NeedsUpdate() = 0;
    // Draws the content with its top-left corner at (x, y) of g.
    virtual void paint(int x, int y, juce::Graphics& g) = 0;

protected:
    // Lua's holder destroys a painter as its own class, never through this interface.
    ~PainterObject() = default;
};

} // namespace qel::ui

namespace qel {

// The class "PainterObject" with its method NeedsUpdate in the table "platformGUI".
void registerPainterObjectLua(lua_State* L);

} // namespace qel
