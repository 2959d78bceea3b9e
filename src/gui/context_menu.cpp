// platformGUI.showContextMenu: menus described by Lua tables, built into the toolkit's popup menu,
// opened without waiting, their outcome handed back to the script's function.
#include "gui/context_menu.h"

#include "gui/lua_component.h"
#include "gui/lua_gui_types.h"
#include "gui/platform_gui.h"
#include "gui/widget_options.h"
#include "product_common/lua_binding.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qel {
namespace ui {
namespace {

// Rows that open and close every menu and submenu, so even an empty one has a body.
constexpr int kEdgeSpacerHeight = 3;

// The low 32 bits of a Lua number converted to an integer (saturated where it can't be).
std::uint32_t low32Bits(lua_Number value)
{
    // NaN is the only value unequal to itself. It maps to 0, which addEntry reads as "no colour".
    if (!(value == value))
        return 0;
    const lua_Number whole = std::trunc(value);
    // This literal rounds to exactly 2^63 as a double, so values at or beyond ±2^63 are clamped
    // before the cast, which keeps the cast defined.
    constexpr lua_Number limit = 9223372036854775807.0;
    const std::int64_t integer = whole >= limit ? INT64_MAX : whole <= -limit ? INT64_MIN : static_cast<std::int64_t>(whole);
    // The unsigned conversion keeps the low 32 bits modulo 2^32. For example, 4294967551 gives 255
    // and -1 gives 0xFFFFFFFF.
    return static_cast<std::uint32_t>(integer);
}

int typeError(lua_State* L, int argument, const char* expected, int valueIndex)
{
    // luaL_argerror raises, so the return value only satisfies the signature. With argument 3 and
    // a string value, the message reads "bad argument #3 ... (number expected, got string)".
    return luaL_argerror(L, argument, lua_pushfstring(L, "%s expected, got %s", expected, luaL_typename(L, valueIndex)));
}

int absoluteIndex(lua_State* L, int index)
{
    // Positive indices and pseudo-indices (registry and below) pass through unchanged. With a top
    // of 3, index -1 becomes 3, which stays valid after later pushes.
    return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

// Calls the function below its argCount arguments with a traceback on failure; a failure becomes
// the Lua error of the running call, its text kept.
void callOrRaise(lua_State* L, int argCount, int resultCount)
{
    // The error text is copied out, and lua_error runs only after the catch block ends, so no C++
    // exception object is live while Lua unwinds.
    std::string failure;
    bool failed = false;
    try {
        lua::callProtected(L, argCount, resultCount);
    } catch (const lua::LuaException& error) {
        failure = error.what();
        failed = true;
    }
    if (failed) {
        // The length is passed so that embedded zero bytes in the message are kept.
        lua_pushlstring(L, failure.data(), failure.size());
        lua_error(L);
    }
}

void addRow(juce::PopupMenu& menu, juce::PopupMenu::CustomComponent* row)
{
    juce::PopupMenu::Item item;
    // Selectable items are numbered from counter_, which starts at 1, so -1 never equals one of
    // their numbers.
    item.itemID = -1;
    // customComponent is reference-counted in the item, so rows made with new here are released
    // along with the menu.
    item.customComponent = row;
    menu.addItem(std::move(item));
}

// The options table of one call, read in the order the keys are documented, so that the first
// bad value is the one reported.
class OptionsReader {
public:
    // table must be an absolute index, which prepareContextMenu provides; otherwise each
    // lua_getfield push would shift what it points at.
    OptionsReader(lua_State* L, int table) : L_(L), table_(table) {}

    bool truth(const char* key, bool fallback)
    {
        lua_getfield(L_, table_, key);
        // Only a missing or nil key gives the fallback. Any other value follows Lua truth, so 0
        // and "" count as true.
        const bool value = lua_isnil(L_, -1) ? fallback : lua_toboolean(L_, -1) != 0;
        lua_pop(L_, 1);
        return value;
    }

    juce::Colour colour(const char* key, juce::Colour fallback)
    {
        lua_getfield(L_, table_, key);
        juce::Colour value = fallback;
        if (!lua_isnil(L_, -1)) {
            // Numbers and numeric strings pass. Any other non-nil value raises a type error
            // against the options argument.
            if (!lua_isnumber(L_, -1))
                typeError(L_, table_, "number", -1);
            value = colourFromScriptNumber(lua_tonumber(L_, -1));
        }
        lua_pop(L_, 1);
        return value;
    }

    // The number of key as an int; fallback when absent or nil. present tells which.
    int integer(const char* key, int fallback, bool* present = nullptr)
    {
        lua_getfield(L_, table_, key);
        int value = fallback;
        const bool given = !lua_isnil(L_, -1);
        if (given) {
            if (!lua_isnumber(L_, -1))
                typeError(L_, table_, "number", -1);
            value = luaNumberToInt(lua_tonumber(L_, -1));
        }
        lua_pop(L_, 1);
        // present is written only after the type check, so it stays untouched when that check
        // raises.
        if (present)
            *present = given;
        return value;
    }

    juce::Font font()
    {
        lua_getfield(L_, table_, "font");
        const LuaComponentFont* record = nullptr;
        if (!lua_isnil(L_, -1)) {
            bool isFontObject = false;
            // lua_getmetatable pushes only when a metatable exists, so both values are on the
            // stack when the pop of two runs. The raw comparison with the registered font
            // metatable identifies a font object.
            if (lua_type(L_, -1) == LUA_TUSERDATA && lua_getmetatable(L_, -1)) {
                luaL_getmetatable(L_, kLuaFontMetatable);
                isFontObject = lua_rawequal(L_, -1, -2) != 0;
                lua_pop(L_, 2);
            }
            if (!isFontObject)
                typeError(L_, table_, kLuaFontMetatable, -1);
            // The userdata holds a pointer to the font record, not the record itself.
            record = *static_cast<LuaComponentFont**>(lua_touserdata(L_, -1));
        }
        // A missing or nil font raises, as does a font object whose record pointer is null. Any
        // options table must therefore carry a font.
        if (!record)
            luaL_error(L_, "Field '%s' is required to be a '%s'.", "font", kLuaFontMetatable);
        // The font is copied out before the userdata is popped.
        juce::Font value = record->font;
        lua_pop(L_, 1);
        return value;
    }

    // Whether the keys are numbers (not texts that read as numbers).
    bool bothNumbers(const char* a, const char* b)
    {
        lua_getfield(L_, table_, a);
        lua_getfield(L_, table_, b);
        // lua_type is strict, unlike lua_isnumber. {x = "10", y = 5} gives false, and the menu
        // then opens at the mouse.
        const bool numbers = lua_type(L_, -2) == LUA_TNUMBER && lua_type(L_, -1) == LUA_TNUMBER;
        lua_pop(L_, 2);
        return numbers;
    }

private:
    lua_State* L_;
    int table_;
};

// Builds menus from item tables, numbering the selectable items of one call in build order.
class MenuBuilder {
public:
    // menuArgument is used only in error messages, so a bad label is reported against that
    // argument number.
    MenuBuilder(lua_State* L, int menuArgument, juce::Colour textColour, juce::Colour disabledColour,
                bool disabledItemClickable)
        : L_(L), menuArgument_(menuArgument), textColour_(textColour), disabledColour_(disabledColour),
          disabledItemClickable_(disabledItemClickable)
    {
    }

    juce::PopupMenu build(int table)
    {
        // A submenu that holds one of its own menus ends here with Lua's stack error, before
        // the native stack runs out.
        luaL_checkstack(L_, 8, "context menu nested too deeply");
        juce::PopupMenu menu;
        // Leading spacer row; its twin is added after the loop.
        addRow(menu, new CustomSpacerItemComponent(kEdgeSpacerHeight));
        lua_pushnil(L_);
        // Each pass leaves the key at -2 and the item at -1. addEntry restores the stack to this
        // height, so popping the item leaves the key that lua_next needs.
        while (lua_next(L_, table) != 0) {
            if (lua_istable(L_, -1)) {
                addEntry(menu, lua_gettop(L_));
            } else {
                // Items that are not tables are reported on stdout and skipped rather than raised.
                std::fputs("ERROR : ContextMenu - Value is not a table\n", stdout);
                std::fflush(stdout);
            }
            lua_pop(L_, 1);
        }
        addRow(menu, new CustomSpacerItemComponent(kEdgeSpacerHeight));
        return menu;
    }

private:
    void addEntry(juce::PopupMenu& menu, int item)
    {
        // Every branch ends with lua_settop to this height, which undoes its pushes and keeps the
        // traversal key of build in place.
        const int top = lua_gettop(L_);
        lua_pushinteger(L_, 1);
        lua_gettable(L_, item);
        const int labelType = lua_type(L_, -1);
        // A missing label (nil) or any non-string, non-number value raises "string expected, got
        // ..." against the menu argument. A number label is turned into its text.
        if (labelType != LUA_TSTRING && labelType != LUA_TNUMBER)
            typeError(L_, menuArgument_, "string", -1);
        std::size_t length = 0;
        const char* bytes = lua_tolstring(L_, -1, &length);
        const std::string label(bytes, length);
        const juce::String text = juce::String::fromUTF8(bytes, static_cast<int>(length));
        lua_pop(L_, 1);

        lua_getfield(L_, item, "id");
        // Only whether id is non-nil matters; its value is never read, because numbers come from
        // counter_.
        const bool hasId = !lua_isnil(L_, -1);
        lua_pop(L_, 1);
        // flag may call script functions. It runs for every item, separators and headers included,
        // with disabled read before checked.
        const bool disabled = flag(item, "disabled");
        const bool checked = flag(item, "checked");

        // A table under "submenu" wins; "subMenu" is read only when "submenu" is not a table.
        lua_getfield(L_, item, "submenu");
        if (!lua_istable(L_, -1)) {
            lua_pop(L_, 1);
            lua_getfield(L_, item, "subMenu");
        }
        if (lua_istable(L_, -1)) {
            // The submenu is built first, so its items are numbered before this entry. If the
            // first entry has an id and two id'd submenu items, they get 1 and 2 and the entry
            // gets 3.
            const juce::PopupMenu submenu = build(lua_gettop(L_));
            // A submenu entry without an id gets 0, the toolkit's "nothing chosen" result.
            const int number = hasId ? counter_++ : 0;
            // In this mode the entry stays enabled and its colour alone shows that it is disabled,
            // so a disabled submenu still opens.
            if (disabledItemClickable_) {
                juce::PopupMenu::Item entry(text);
                entry.itemID = number;
                entry.subMenu = std::make_unique<juce::PopupMenu>(submenu);
                entry.isTicked = checked;
                entry.colour = disabled ? disabledColour_ : textColour_;
                menu.addItem(std::move(entry));
            } else {
                // Otherwise disabled turns the entry off through its enabled flag.
                menu.addSubMenu(text, submenu, !disabled, juce::Image(), checked, number);
            }
        } else if (label == "-") {
            // Marker labels are checked only after the submenu test, so a "-" label with a submenu
            // table is still a submenu. Here the height comes from the numeric field height, 9 by
            // default.
            addRow(menu, new CustomSeparatorItemComponent(integerField(item, "height", 9)));
        } else if (label == "--") {
            addRow(menu, new CustomSpacerItemComponent(integerField(item, "spaceHeight", kEdgeSpacerHeight)));
        } else if (label == "---") {
            // The toolkit adds none right after another.
            menu.addSeparator();
        } else if (label == "-cmd-") {
            // commandId and label are read inside addCommand; the id field plays no part here.
            addCommand(menu, item);
        } else if (hasId) {
            // Items with an id are numbered whether disabled or not, so numbering does not depend
            // on the flags.
            const int number = counter_++;
            if (disabledItemClickable_) {
                // Enabled is always true here, and any "color" field is ignored.
                menu.addColouredItem(number, text, disabled ? disabledColour_ : textColour_, true, checked);
            } else {
                lua_getfield(L_, item, "color");
                // A colour whose low 32 bits are 0, such as 0 or 4294967296, or a colour that is
                // not a number, gives a plain item.
                const std::uint32_t argb = lua_type(L_, -1) == LUA_TNUMBER ? low32Bits(lua_tonumber(L_, -1)) : 0;
                if (argb != 0)
                    menu.addColouredItem(number, text, juce::Colour(argb), !disabled, checked);
                else
                    menu.addItem(number, text, !disabled, checked);
            }
        } else {
            // An item that is no marker, has no submenu and has no id becomes an unselectable
            // header row.
            addRow(menu, new CustomHeaderItemComponent(text));
        }
        lua_settop(L_, top);
    }

    // A boolean as it is; a function's first result as a truth value; anything else false.
    bool flag(int item, const char* key)
    {
        lua_getfield(L_, item, key);
        bool value = false;
        // A script function gets the item table as its only argument. Its errors become the
        // running call's Lua error through callOrRaise.
        if (lua_isboolean(L_, -1)) {
            value = lua_toboolean(L_, -1) != 0;
        } else if (lua_isfunction(L_, -1)) {
            lua_pushvalue(L_, item);
            callOrRaise(L_, 1, 1);
            // The result has replaced the function at the top, so the single pop below serves both
            // branches.
            value = lua_toboolean(L_, -1) != 0;
        }
        lua_pop(L_, 1);
        return value;
    }

    int integerField(int item, const char* key, int fallback)
    {
        lua_getfield(L_, item, key);
        // Strict type check: a numeric string gives the fallback.
        const int value = lua_type(L_, -1) == LUA_TNUMBER ? luaNumberToInt(lua_tonumber(L_, -1)) : fallback;
        lua_pop(L_, 1);
        return value;
    }

    void addCommand(juce::PopupMenu& menu, int item)
    {
        lua_getfield(L_, item, "commandManager");
        auto* manager = lua::checkObject<juce::ApplicationCommandManager>(L_, lua_gettop(L_));
        lua_pop(L_, 1);
        const int command = integerField(item, "commandId", -1);
        // A missing or non-numeric commandId, or an explicit -1, adds nothing to the menu.
        if (command == -1)
            return;
        lua_getfield(L_, item, "label");
        // Any non-string label gives an empty name, and the toolkit then shows the command's own
        // short name.
        const juce::String name = lua_type(L_, -1) == LUA_TSTRING ? juce::String::fromUTF8(lua_tostring(L_, -1)) : juce::String();
        lua_pop(L_, 1);
        menu.addCommandItem(manager, command, name);
    }

    lua_State* L_;
    int menuArgument_;
    juce::Colour textColour_;
    juce::Colour disabledColour_;
    bool disabledItemClickable_;
    // counter_ is shared by every submenu this builder builds, so numbers are unique across the
    // whole menu tree of one call.
    int counter_ = 1;
};

// The size a row asks of the menu window, as the window measures it.
void rowSize(const juce::PopupMenu::Item& item, ContextMenuLook& look, int& width, int& height)
{
    // These defaults remain when a measuring call leaves the values untouched.
    width = 80;
    height = 16;
    if (auto* header = dynamic_cast<CustomHeaderItemComponent*>(item.customComponent.get())) {
        // Header rows are measured through the look, so its font applies.
        header->idealSizeIn(look, width, height);
    } else if (item.customComponent != nullptr) {
        item.customComponent->getIdealSize(width, height);
    } else {
        const juce::String measured = item.shortcutKeyDescription.isNotEmpty()
                                          ? item.text + "   " + item.shortcutKeyDescription
                                          : item.text;
        look.getIdealPopupMenuItemSize(measured, item.isSeparator, 0, width, height);
    }
    // Heights are clamped to 1..600, so a spacer of height 0 counts as 1.
    height = juce::jlimit(1, 600, height);
}

} // namespace

bool prepareContextMenu(lua_State* L, int menuIndex, int optionsIndex, ContextMenuRequest& request)
{
    // Both indices are made absolute before the reader and builder push values.
    menuIndex = absoluteIndex(L, menuIndex);
    optionsIndex = absoluteIndex(L, optionsIndex);
    const int top = lua_gettop(L);
    // request.look must already be set; it is dereferenced unconditionally.
    ContextMenuLook& look = *request.look;

    bool disabledItemClickable = false;
    juce::Colour background(0xff333333), text(0xffffffff), highlight(0xff488c2a), highlightText(0xffffffff),
        headerText(0xffaaaaaa), disabledText(0xff888888);
    // When options is not a table (nil included), the look's shadow and font and the request's
    // size fields keep their prior values.
    if (lua_istable(L, optionsIndex)) {
        OptionsReader options(L, optionsIndex);
        look.hasShadow = options.truth("hasShadow", true);
        disabledItemClickable = options.truth("disabledItemClickable", false);
        background = options.colour("backgroundColor", background);
        text = options.colour("textColor", text);
        highlight = options.colour("highlightColor", highlight);
        highlightText = options.colour("highlightTextColor", highlightText);
        headerText = options.colour("headerTextColor", headerText);
        disabledText = options.colour("disabledTextColor", disabledText);
        look.font = options.font();
        // minWidth goes both to the request, for the toolkit options, and to the look.
        request.minWidth = options.integer("minWidth", 0);
        look.minWidth = request.minWidth;
        // x and y are used only when both are numbers; otherwise the menu opens at the mouse.
        request.atPoint = options.bothNumbers("x", "y");
        if (request.atPoint) {
            request.x = options.integer("x", 0);
            request.y = options.integer("y", 0);
        }
        bool present = false;
        const int maxColumns = options.integer("maxColumns", 0, &present);
        request.maxColumns = present ? maxColumns : 0;
        // A non-zero fixedHeight makes showContextMenu spread the rows over columns.
        request.fixedHeight = options.integer("fixedHeight", 0);
    }
    look.backgroundColour = background;
    // A transparent window colour: the toolkit then paints only the look's rounded shape.
    look.setColour(juce::PopupMenu::backgroundColourId, juce::Colours::transparentBlack);
    look.setColour(juce::PopupMenu::textColourId, text);
    look.setColour(juce::PopupMenu::highlightedBackgroundColourId, highlight);
    look.setColour(juce::PopupMenu::highlightedTextColourId, highlightText);
    look.setColour(juce::PopupMenu::headerTextColourId, headerText);

    // The options are applied even when the menu is not a table. false makes showContextMenu
    // return -1 and show nothing.
    if (!lua_istable(L, menuIndex))
        return false;
    MenuBuilder builder(L, menuIndex, look.findColour(juce::PopupMenu::textColourId), disabledText,
                        disabledItemClickable);
    request.menu = builder.build(menuIndex);
    // The menu holds only a raw pointer to the look, so request.look must outlive it;
    // ContextMenuCallback keeps that shared pointer.
    request.menu.setLookAndFeel(&look);
    // Returns the stack to its height on entry.
    lua_settop(L, top);
    return true;
}

juce::PopupMenu::Options contextMenuOptions(juce::Component& component, const ContextMenuRequest& request)
{
    juce::Point<int> target = juce::Desktop::getMousePosition();
    if (request.atPoint) {
        // x and y are in the component's units; they are scaled and rounded half up. At a scale of
        // 1.25, x = 10 gives 12.5 + 0.5, which becomes 13.
        const double scale = juce::Component::getApproximateScaleFactorForComponent(&component);
        const auto scaled = [scale](int value) { return static_cast<int>(scale * value + 0.5); };
        target = component.getScreenPosition() + juce::Point<int>(scaled(request.x), scaled(request.y));
    }
    auto options = juce::PopupMenu::Options()
                       .withTargetComponent(&component)
                       .withTargetScreenArea(juce::Rectangle<int>(target.x, target.y, 80, 1));
    // Values of 0 or below leave the toolkit's defaults.
    if (request.maxColumns > 0)
        options = options.withMaximumNumColumns(request.maxColumns);
    if (request.minWidth > 0)
        options = options.withMinimumWidth(request.minWidth);
    return options;
}

// Returns a copy of menu with column breaks set and submenus laid out the same way; the menu
// passed in is left unchanged.
juce::PopupMenu withColumnsForHeight(const juce::PopupMenu& menu, ContextMenuLook& look, int maxHeight,
                                     int maxColumns, int minWidth, int maxMenuWidth)
{
    std::vector<const juce::PopupMenu::Item*> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        items.push_back(&it.getItem());
    // The window leaves out a separator at the very end.
    const std::size_t rows = !items.empty() && items.back()->isSeparator ? items.size() - 1 : items.size();
    // Only the counted rows are measured. A trailing separator is still copied into the result.
    std::vector<int> widths(rows), heights(rows);
    for (std::size_t i = 0; i < rows; ++i)
        rowSize(*items[i], look, widths[i], heights[i]);

    const int count = static_cast<int>(rows);
    const int border = look.getPopupMenuBorderSize();
    // Rows shared out evenly over the columns, as the toolkit's best-size pass does; answers the
    // total width, and the tallest column in contentHeight.
    const auto bestSize = [&](int columns, int& contentHeight) {
        contentHeight = 0;
        int total = 0;
        int row = 0;
        // Ceiling division: 10 rows in 3 columns gives 4 per column, laid out as 4, 4 and 2.
        const int perColumn = (count + columns - 1) / columns;
        for (int column = 0; column < columns; ++column) {
            const int inColumn = std::min(count - row, perColumn);
            int width = 0;
            int height = 0;
            for (int i = 0; i < inColumn; ++i) {
                width = std::max(width, widths[static_cast<std::size_t>(row + i)]);
                height += heights[static_cast<std::size_t>(row + i)];
            }
            // The width of each column is capped at maxMenuWidth / max(1, columns - 2). With 1 to
            // 3 columns the cap is the whole width; with 4 columns it is half.
            total += std::min(maxMenuWidth / std::max(1, columns - 2), width + 2 * border);
            contentHeight = std::max(contentHeight, height);
            row += inColumn;
        }
        // The result is never below min(maxMenuWidth, minWidth).
        return std::max(total, std::min(maxMenuWidth, minWidth));
    };
    // Without maxColumns, at most 7 columns are tried.
    const int columnLimit = maxColumns > 0 ? maxColumns : 7;
    int columns = 1;
    // For 20 rows 20 high with maxHeight 300 and width 150 of 1000, one column is 400 high, so 2
    // columns are tried. They are 200 high, which is below 300, so the loop stops at 2. Too wide a
    // layout steps back one column, but never below 1.
    for (;;) {
        int contentHeight = 0;
        const int total = bestSize(columns, contentHeight);
        if (total > maxMenuWidth) {
            columns = std::max(1, columns - 1);
            break;
        }
        if (total > maxMenuWidth / 2 || contentHeight < maxHeight || columns >= columnLimit)
            break;
        ++columns;
    }
    // max(1, ...) keeps the modulo below from dividing by zero when there are no rows.
    const int perColumn = std::max(1, (count + columns - 1) / columns);

    juce::PopupMenu laidOut;
    for (std::size_t i = 0; i < items.size(); ++i) {
        juce::PopupMenu::Item item(*items[i]);
        const int index = static_cast<int>(i);
        // For 10 rows at 4 per column, breaks come after indices 3 and 7 and never after the last
        // counted row.
        item.shouldBreakAfter = columns > 1 && index + 1 < count && (index + 1) % perColumn == 0;
        if (item.subMenu)
            // Submenus open without the minimum width.
            item.subMenu = std::make_unique<juce::PopupMenu>(
                withColumnsForHeight(*item.subMenu, look, maxHeight, maxColumns, 0, maxMenuWidth));
        laidOut.addItem(std::move(item));
    }
    return laidOut;
}

ContextMenuCallback::ContextMenuCallback(LuaComponent* owner, lua_State* L, int callbackIndex,
                                         std::shared_ptr<ContextMenuLook> menuLook)
    : component(owner), look(std::move(menuLook))
{
    // The component's own state, not the calling coroutine, which may be gone when the menu closes.
    callbackRef.state = owner && owner->luaState() ? owner->luaState() : L;
    // For a callback that is not a function, no reference is taken and the later menu result is
    // dropped.
    callbackIsFunction = lua_isfunction(L, callbackIndex);
    if (callbackIsFunction) {
        lua_pushvalue(L, callbackIndex);
        // The reference is made through L, while callbackRef.state may be the owner's state. All
        // threads of one Lua state share one registry.
        callbackRef.reference = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

ContextMenuCallback::~ContextMenuCallback()
{
    LuaComponent* owner = component.getComponent();
    // Once the owner is gone, the destructor leaves the registry untouched.
    if (!owner || callbackRef.reference == LUA_NOREF)
        return;
    // The registry is changed only while the owner's Lua lock is held.
    enterLock(owner->luaLock());
    LockGuard hold(owner->luaLock());
    luaL_unref(callbackRef.state, LUA_REGISTRYINDEX, callbackRef.reference);
    callbackRef.reference = LUA_NOREF;
}

void ContextMenuCallback::modalStateFinished(int result)
{
    if (!callbackIsFunction)
        return;
    LuaComponent* owner = component.getComponent();
    if (!owner)
        return;
    Lock* lock = owner->luaLock();
    enterLock(lock);
    LockGuard hold(lock);
    lua_State* L = callbackRef.state;
    // This is checked after the lock is taken, so an earlier release made under the same lock is
    // seen.
    if (callbackRef.reference == LUA_NOREF)
        return;
    const int top = lua_gettop(L);
    try {
        lua_rawgeti(L, LUA_REGISTRYINDEX, callbackRef.reference);
        if (lua_isfunction(L, -1)) {
            CurrentComponentScope current(L, owner);
            // The toolkit passes the chosen item's number, or 0 when the menu was dismissed, so an
            // item numbered 3 reaches the script as 3.
            lua_pushnumber(L, result);
            callWidgetCallback(L, 1, "menu");
        }
    } catch (...) {
        std::fputs("Error in menu callback: the call could not be made\n", stderr);
        std::fflush(stderr);
    }
    lua_settop(L, top);
    // The reference is released after one call, so the destructor then finds LUA_NOREF and skips
    // its own release.
    luaL_unref(L, LUA_REGISTRYINDEX, callbackRef.reference);
    callbackRef.reference = LUA_NOREF;
}

} // namespace ui

namespace {

int showContextMenu(lua_State* L)
{
    LuaComponent* component = getCurrentLuaComponent(L, true);
    ui::ContextMenuRequest request;
    // Argument 1 is the menu, 2 the callback and 3 the options. A menu that is not a table returns
    // -1.
    if (!ui::prepareContextMenu(L, 1, 3, request)) {
        lua_pushinteger(L, -1);
        return 1;
    }
    const juce::PopupMenu::Options options = ui::contextMenuOptions(*component, request);
    juce::PopupMenu menu = std::move(request.menu);
    if (request.fixedHeight != 0) {
        // The width the toolkit lays the menu out in: its display in the menu's own pixels.
        const juce::Point<int> centre = options.getTargetScreenArea().getCentre();
        // When no display contains the target point, the menu keeps the toolkit's own layout.
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(centre)) {
            const float scale = juce::Component::getApproximateScaleFactorForComponent(component);
            // The display area minus its safe insets, divided by the scale, gives the usable width
            // in the menu's units; 24 is then taken off as a margin.
            const auto area = display->safeAreaInsets.subtractedFrom(display->totalArea) / scale;
            menu = ui::withColumnsForHeight(menu, *request.look, request.fixedHeight, request.maxColumns,
                                            std::max(0, request.minWidth), area.getWidth() - 24);
            // withColumnsForHeight returns a new menu, so the look has to be attached again.
            menu.setLookAndFeel(request.look.get());
        }
    }
    auto callback = std::make_unique<ui::ContextMenuCallback>(component, L, 2, request.look);
    // showMenuAsync takes ownership of the callback, which keeps the look alive until the menu
    // closes.
    menu.showMenuAsync(options, callback.release());
    // 0 means the menu was shown; the choice arrives later through the callback.
    lua_pushinteger(L, 0);
    return 1;
}

const luaL_Reg kContextMenuFunctions[] = {
    {"showContextMenu", showContextMenu},
    {nullptr, nullptr},
};

} // namespace

void registerContextMenu(lua_State* L)
{
    // luaL_register creates or reuses the global table platformGUI and leaves it on the stack,
    // which the pop removes. The name here is fixed, unlike the tableName of
    // RegisterLuaPlatformGUIExtensions.
    luaL_register(L, "platformGUI", kContextMenuFunctions);
    lua_pop(L, 1);
}

} // namespace qel
