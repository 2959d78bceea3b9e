// Context menus of GUI scripts: platformGUI.showContextMenu, the menu grammar read from Lua tables,
// the options that style and place the menu, and the callback that hands the choice to the script.
#pragma once

#include "gui/context_menu_look.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include <memory>

namespace qel {

class LuaComponent;

namespace ui {

// What a call prepares before its menu opens: the built menu with its look, and what the options
// say about placing and laying it out.
struct ContextMenuRequest {
    std::shared_ptr<ContextMenuLook> look = std::make_shared<ContextMenuLook>();
    juce::PopupMenu menu;
    bool atPoint = false; // else at the mouse
    int x = 0;
    int y = 0;
    int maxColumns = 0; // used when positive
    int fixedHeight = 0; // used when not 0
    int minWidth = 0;   // used when positive
};

// Reads the options table at optionsIndex (defaults when it is no table) into the request's look,
// then builds the menu table at menuIndex; false, with nothing built, when that is no table.
// Raises the Lua errors of showContextMenu; the Lua stack is left as it was.
bool prepareContextMenu(lua_State* L, int menuIndex, int optionsIndex, ContextMenuRequest& request);

// The toolkit's options for the request's menu opened from component: the target point, columns
// and minimum width.
juce::PopupMenu::Options contextMenuOptions(juce::Component& component, const ContextMenuRequest& request);

// The toolkit lays a menu out against its display's height less 24 pixels, adding columns while
// the rows are taller. This lays the rows out against maxHeight instead, the toolkit's way, and
// answers a copy of the menu (submenus included) with the column breaks that gives; the toolkit
// keeps breaks it finds. maxMenuWidth is the toolkit's width limit (its display's width in menu
// pixels less 24).
juce::PopupMenu withColumnsForHeight(const juce::PopupMenu& menu, ContextMenuLook& look, int maxHeight,
                                     int maxColumns, int minWidth, int maxMenuWidth);

// Hands the outcome of one menu to the script's function, under the component's Lua lock. It holds
// the component weakly: once the component (and with it its Lua state) is gone, it touches
// neither.
class ContextMenuCallback : public juce::ModalComponentManager::Callback {
public:
    // Takes a reference to the value at callbackIndex of L when it is a function.
    ContextMenuCallback(LuaComponent* owner, lua_State* L, int callbackIndex, std::shared_ptr<ContextMenuLook> menuLook);
    ~ContextMenuCallback() override;

    void modalStateFinished(int result) override;

private:
    struct RegistryReference {
        lua_State* state = nullptr;
        int reference = LUA_NOREF;
    };

    juce::Component::SafePointer<LuaComponent> component;
    RegistryReference callbackRef;
    bool callbackIsFunction = false;
    std::shared_ptr<ContextMenuLook> look;
};

} // namespace ui

// platformGUI.showContextMenu(menu, callback, options).
void registerContextMenu(lua_State* L);

} // namespace qel
