// The scripts' tree view: building rows from items, painting and clicks of a row, events to the
// script's callback, and the Lua classes SylvarinTreeView and SylvarinTreeViewItem.
#include "gui/tree_view.h"

#include "gui/lua_fonts.h"
#include "gui/widget_options.h"
#include "product_common/lua_binding.h"
#include "product_common/lua_calls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace qel {
namespace {

using ItemImp = TreeView::ItemImp;

// Every row in these trees is created by setRoot or by the CustomTreeViewItem constructor, so each
// row is a CustomTreeViewItem and the unchecked cast holds.
CustomTreeViewItem* rowAt(juce::QelTreeViewItem* row)
{
    return static_cast<CustomTreeViewItem*>(row);
}

// Depth first, a row before its children, children in order.
template <class F>
void forEachRow(juce::QelTreeViewItem* row, F&& visit)
{
    // Collapsed rows are visited as well, because every child row is built up front in the
    // constructor and not only when a parent opens.
    if (row == nullptr)
        return;
    visit(rowAt(row));
    for (int i = 0; i < row->getNumSubItems(); ++i)
        forEachRow(row->getSubItem(i), visit);
}

// Returns the first match in depth-first order. If several items share the same data, later ones
// are never found here.
CustomTreeViewItem* findRow(juce::QelTreeViewItem* row, const std::string& data)
{
    if (row == nullptr)
        return nullptr;
    if (rowAt(row)->item()->data == data)
        return rowAt(row);
    for (int i = 0; i < row->getNumSubItems(); ++i)
        if (CustomTreeViewItem* found = findRow(row->getSubItem(i), data))
            return found;
    return nullptr;
}

} // namespace

//==============================================================================
TreeView::TreeView() : TreeView(Look()) {}

// The scroll bars read their thumb colour through a pointer into look_, so each applyLook also
// recolours them without registering them again.
TreeView::TreeView(const Look& look)
{
    scrollBarLook_.fixedThumbColour = 0;
    scrollBarLook_.thumbColourSource = &look_.scrollBarColor;
    applyLook(Look());
    applyLook(look);
}

// The view does not delete its root item (setRoot deletes the old root itself), so the root is
// detached first and then destroyed here. The scroll bars must let go of scrollBarLook_ before
// that member is destroyed.
TreeView::~TreeView()
{
    std::unique_ptr<juce::QelTreeViewItem> root(getRootItem());
    setRootItem(nullptr);
    root.reset();
    if (juce::Viewport* port = getViewport()) {
        port->getVerticalScrollBar().setLookAndFeel(nullptr);
        port->getHorizontalScrollBar().setLookAndFeel(nullptr);
    }
    // Releases the registry references while the Lua state is still known.
    dropCallback();
}

// Replaces the whole look, then pushes the colours, gutter, indent and scroll-bar thickness to the
// view. Rows keep a pointer to look_ and read most values at paint time, but fonts and text
// colours are cached when a row is built.
void TreeView::applyLook(const Look& look)
{
    look_ = look;
    setColour(backgroundColourId, juce::Colour(look_.backgroundColor));
    setColour(selectedItemBackgroundColourId, juce::Colour(look_.selectionColor));
    setGutterWidth(look_.gutterWidth);
    setIndentSize(look_.indentWidth);
    juce::Viewport* port = getViewport();
    port->getVerticalScrollBar().setLookAndFeel(&scrollBarLook_);
    port->getHorizontalScrollBar().setLookAndFeel(&scrollBarLook_);
    port->setScrollBarThickness(look_.scrollBarWidth);
}

juce::uint32 TreeView::argbOfLuaColour(lua_Number colour)
{
    return colourFromScriptNumber(colour).getARGB();
}

// Keys that are missing, or that hold a value of the wrong type, keep the defaults of Look. The
// only exception is the booleans, described at truth below.
TreeView::Look TreeView::readLook(lua_State* L, int index)
{
    Look look;
    if (!lua_istable(L, index))
        return look;
    // A relative negative index is made absolute because each lua_getfield pushes a value and
    // would shift it. For example, with a top of 3, index -1 becomes 3. Pseudo-indices at or below
    // LUA_REGISTRYINDEX are left unchanged.
    index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;

    // Pushes the field, lets the handler inspect it at the top of the stack, then pops it, so the
    // stack is balanced after every key.
    const auto field = [&](const char* key, auto&& take) {
        lua_getfield(L, index, key);
        take(lua_type(L, -1));
        lua_pop(L, 1);
    };
    const auto integer = [&](const char* key, int32_t& out) {
        field(key, [&](int type) {
            if (type == LUA_TNUMBER)
                out = lua::detail::integerOf<int32_t>(lua_tonumber(L, -1));
        });
    };
    const auto real = [&](const char* key, float& out) {
        field(key, [&](int type) {
            if (type == LUA_TNUMBER)
                out = static_cast<float>(lua_tonumber(L, -1));
        });
    };
    // With asWritten set, the 32-bit value is rotated left by one byte, so 0xAARRGGBB becomes
    // 0xRRGGBBAA. Otherwise the ARGB value is stored as converted.
    const auto colour = [&](const char* key, juce::uint32& out, bool asWritten) {
        field(key, [&](int type) {
            if (type != LUA_TNUMBER)
                return;
            const juce::uint32 argb = argbOfLuaColour(lua_tonumber(L, -1));
            out = asWritten ? (argb << 8) | (argb >> 24) : argb;
        });
    };
    const auto text = [&](const char* key, std::string& out) {
        field(key, [&](int type) {
            if (type == LUA_TSTRING) {
                size_t length = 0;
                const char* value = lua_tolstring(L, -1, &length);
                out.assign(value, length);
            }
        });
    };
    // Unlike the other readers, this one runs for every type, so an absent key or nil sets the
    // flag to false rather than keeping the default.
    const auto truth = [&](const char* key, bool& out) {
        field(key, [&](int) { out = lua_toboolean(L, -1) != 0; });
    };

    integer("itemHeight", look.itemHeight);
    real("itemTextYOffset", look.itemTextYOffset);
    truth("itemTextVerticalAlignmentFix", look.itemTextVerticalAlignmentFix);
    integer("interSectionSpacing", look.interSectionSpacing);
    colour("itemTextColor", look.itemTextColor, false);
    colour("itemTextSelectedColor", look.itemTextSelectedColor, false);
    text("itemTextFontName", look.itemTextFontName);
    real("itemTextFontHeight", look.itemTextFontHeight);
    colour("titleTextColor", look.titleTextColor, false);
    colour("titleTextSelectedColor", look.titleTextSelectedColor, true);
    text("titleTextFontName", look.titleTextFontName);
    truth("titleIsUpperCase", look.titleIsUpperCase);
    real("titleTextFontHeight", look.titleTextFontHeight);
    colour("selectionColor", look.selectionColor, false);
    colour("backgroundColor", look.backgroundColor, false);
    real("arrowXOffset", look.arrowXOffset);
    real("arrowYOffset", look.arrowYOffset);
    integer("arrowWidth", look.arrowWidth);
    integer("gutterWidth", look.gutterWidth);
    integer("indentWidth", look.indentWidth);
    integer("scrollBarWidth", look.scrollBarWidth);
    integer("ellipsisCircleDiameter", look.ellipsisCircleDiameter);
    integer("ellipsisCircleDistanceFromRight", look.ellipsisCircleDistanceFromRight);
    colour("scrollBarColor", look.scrollBarColor, false);
    return look;
}

void TreeView::setRoot(const std::shared_ptr<ItemImp>& item, bool rootVisible)
{
    // Built before anything changes, so a tree that contains itself leaves the rows as they were.
    auto row = std::make_unique<CustomTreeViewItem>(item, &look_, true);
    // The old root is held until the function returns, so it is deleted only after the view
    // already points at the new root.
    std::unique_ptr<juce::QelTreeViewItem> previous(getRootItem());
    setRootItemVisible(rootVisible);
    setRootItem(row.release());
}

CustomTreeViewItem* TreeView::findRowWithData(const std::string& data) const
{
    // An empty string never matches, so items without data cannot be found, selected or checked by
    // data.
    if (data.empty())
        return nullptr;
    return findRow(getRootItem(), data);
}

void TreeView::selectItemWithData(const std::string& data, bool reveal, bool clearIfNotFound)
{
    // With no root nothing happens at all, and clearIfNotFound is not applied either.
    if (getRootItem() == nullptr)
        return;
    CustomTreeViewItem* row = findRowWithData(data);
    if (row == nullptr) {
        if (clearIfNotFound)
            clearSelectedItems();
        return;
    }
    // The second argument deselects the other rows first, so this leaves a single selection even
    // in multi-select mode.
    row->setSelected(true, true, juce::dontSendNotification);
    // Rows lost in a callback that rebuilt the tree are not revealed.
    if (reveal && findRowWithData(data) == row) {
        // Every ancestor is opened so the row is laid out and can be scrolled into view.
        for (juce::QelTreeViewItem* parent = row->getParentItem(); parent != nullptr; parent = parent->getParentItem())
            parent->setOpen(true);
        scrollToKeepItemVisible(row);
    }
}

void TreeView::checkItemWithData(const std::string& data)
{
    // Only the first row with this data is checked. Other rows stay as they are, so several rows
    // can be checked at once until uncheckAllItems runs.
    if (CustomTreeViewItem* row = findRowWithData(data)) {
        row->item()->isChecked = true;
        row->repaintItem();
    }
}

void TreeView::uncheckAllItems()
{
    forEachRow(getRootItem(), [](CustomTreeViewItem* row) {
        // Only rows whose flag actually changes are repainted.
        if (row->item()->isChecked) {
            row->item()->isChecked = false;
            row->repaintItem();
        }
    });
}

std::shared_ptr<ItemImp> TreeView::selectedItem() const
{
    // With multi-select on, only the first selected row is reported.
    if (juce::QelTreeViewItem* row = getSelectedItem(0))
        return rowAt(row)->item();
    return nullptr;
}

void TreeView::setCallback(lua_State* L, int index)
{
    // The old callback is released even when the new value is not a function, so passing nil
    // clears the callback.
    dropCallback();
    if (!lua_isfunction(L, index))
        return;
    // A callback set from a coroutine runs on a thread of its own: the coroutine may be suspended
    // or collected when the user clicks.
    const bool mainThread = lua_pushthread(L) == 1;
    lua_pop(L, 1);
    callback_.state = L;
    if (!mainThread) {
        // lua_newthread pushes the new thread, and luaL_ref pops it into the registry. That
        // reference keeps the thread from being collected for as long as the callback is set.
        callback_.state = lua_newthread(L);
        callback_.threadReference = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_pushvalue(L, index);
    // A copy of the function is referenced, so the argument slot stays untouched for the caller.
    callback_.reference = luaL_ref(L, LUA_REGISTRYINDEX);
    lock_ = LuaGetLock(L);
    if (lock_ == nullptr) {
        std::fputs("TreeView::SetTreeViewCallback: missing GlobalLuaLock in Lua state. Expect unexpected behaviour.\n",
                   stderr);
        std::fflush(stderr);
    }
}

// Clears the references through whichever state was stored, which can be a thread created by
// setCallback. It is noexcept because the destructor calls it.
void TreeView::dropCallback() noexcept
{
    if (callback_.state != nullptr) {
        luaL_unref(callback_.state, LUA_REGISTRYINDEX, callback_.reference);
        luaL_unref(callback_.state, LUA_REGISTRYINDEX, callback_.threadReference);
    }
    callback_ = Callback();
    lock_ = nullptr;
}

// Arguments are pushed in order: the name, the item or nil, then the flag if given, then x and y
// if given. For example, ItemSelectionChanged passes three arguments (name, item, true), and
// PopupMenu passes four (name, item, x, y).
void TreeView::sendEvent(const char* name, const std::shared_ptr<ItemImp>& item, std::optional<bool> flag,
                         std::optional<juce::Point<int>> point)
{
    lua_State* L = callback_.state;
    if (L == nullptr || callback_.reference == LUA_NOREF)
        return;
    // A script error is kept here and thrown only after the inner block ends, so the lock guard is
    // released and the stack restored before the exception leaves.
    std::optional<lua::LuaException> failure;
    {
        enterLock(lock_);
        LockGuard hold(lock_);
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, callback_.reference);
        // If the reference no longer holds a function, the stack is restored and the event is
        // dropped silently.
        if (!lua_isfunction(L, -1)) {
            lua_settop(L, top);
            return;
        }
        lua_pushstring(L, name);
        if (item)
            lua::pushShared(L, item);
        else
            lua_pushnil(L);
        int argCount = 2;
        if (flag) {
            lua_pushboolean(L, *flag ? 1 : 0);
            ++argCount;
        }
        if (point) {
            lua_pushnumber(L, point->x);
            lua_pushnumber(L, point->y);
            argCount += 2;
        }
        try {
            lua::callProtected(L, argCount, 0);
        } catch (lua::LuaException& error) {
            failure = std::move(error);
        }
        // Restores the stack to its height before the call, whether the call succeeded or failed.
        lua_settop(L, top);
    }
    if (failure)
        throw *failure;
}

//==============================================================================
CustomTreeViewItem::CustomTreeViewItem(const std::shared_ptr<ItemImp>& item, const TreeView::Look* look,
                                       bool firstChild)
    : CustomTreeViewItem(item, look, firstChild, nullptr)
{
}

// Builds the row and, recursively, the rows of every non-null child, so the whole subtree exists
// right after SetRoot. Text, font and colours are fixed here, which means later changes to an
// item's text or children show only after SetRoot runs again.
CustomTreeViewItem::CustomTreeViewItem(const std::shared_ptr<ItemImp>& item, const TreeView::Look* look,
                                       bool firstChild, const Ancestors* ancestors)
    : imp_(item), look_(look), firstChild_(firstChild)
{
    const bool title = imp_->isTitle;
    displayText_ = juce::String::fromUTF8(imp_->text.data(), static_cast<int>(imp_->text.size()));
    // Only titles are upper-cased, and only when the look asks for it.
    if (title && look_->titleIsUpperCase)
        displayText_ = displayText_.toUpperCase();
    font_ = title ? FontFactory::GetFont(look_->titleTextFontName, look_->titleTextFontHeight, 0)
                  : FontFactory::GetFont(look_->itemTextFontName, look_->itemTextFontHeight, 0);
    textColour_ = juce::Colour(title ? look_->titleTextColor : look_->itemTextColor);
    selectedTextColour_ = juce::Colour(title ? look_->titleTextSelectedColor : look_->itemTextSelectedColor);

    if (imp_->isContainer) {
        // The chain is a linked list on the stack, from this item up to the root. Each child is
        // compared with every entry, so an item that contains one of its own ancestors throws. The
        // same item may still appear twice among siblings or in separate branches, and each
        // occurrence gets its own row.
        const Ancestors chain{imp_.get(), ancestors};
        // Only the first non-null child is marked first, so a title container directly under its
        // parent gets no section gap above it.
        bool first = true;
        for (const std::shared_ptr<ItemImp>& child : imp_->sub) {
            if (!child)
                continue;
            for (const Ancestors* a = &chain; a != nullptr; a = a->up)
                if (a->item == child.get())
                    throw std::runtime_error("SylvarinTreeView:SetRoot: item '" + child->text + "' contains itself");
            addSubItem(new CustomTreeViewItem(child, look_, first, &chain));
            first = false;
        }
        setOpen(imp_->initialOpen);
    }
    // Other selections are kept, so several items with initialSelected can start selected
    // together.
    if (imp_->initialSelected)
        setSelected(true, false);
}

CustomTreeViewItem::~CustomTreeViewItem() = default;

bool CustomTreeViewItem::mightContainSubItems()
{
    return imp_->isContainer;
}

// A gap is added above title containers that are not their parent's first child. For example, with
// itemHeight 20 and interSectionSpacing 8, such a row is 28 high and its text starts at y 8.
int CustomTreeViewItem::sectionSpacing() const noexcept
{
    return imp_->isContainer && imp_->isTitle && !firstChild_ ? look_->interSectionSpacing : 0;
}

int CustomTreeViewItem::getItemHeight() const
{
    return look_->itemHeight + sectionSpacing();
}

// Title rows can never be selected, so they never show the ellipsis circle or send click events as
// items.
bool CustomTreeViewItem::canBeSelected() const
{
    return !imp_->isTitle;
}

// The box is right-aligned and vertically centred over the whole row, gap included. For example, a
// row 200 wide and 28 high, with diameter 13 and distance 5, gives x 182, y 7, 13 by 13. A
// diameter of zero or less gives an empty box.
juce::Rectangle<int> CustomTreeViewItem::ellipsisCircleBox() const noexcept
{
    const int d = look_->ellipsisCircleDiameter;
    if (d <= 0)
        return {};
    const juce::Rectangle<int> area = getItemPosition(false);
    return {area.getWidth() - d - look_->ellipsisCircleDistanceFromRight, (area.getHeight() - d) / 2, d, d};
}

void CustomTreeViewItem::paintItem(juce::Graphics& g, int width, int height)
{
    const TreeView::Look& look = *look_;
    const int s = sectionSpacing();
    // The text starts after the indent for its depth plus the gutter. For example, depth 2, indent
    // 16 and gutter 10 put it at x 42.
    const int textX = getDepth() * look.indentWidth + look.gutterWidth;
    const juce::QelTreeView* view = getOwnerView();

    float textWidth = static_cast<float>(width - textX);
    // When the row is as wide as the view, the scroll-bar width is subtracted so the text does not
    // run under the bar.
    if (view != nullptr && width == view->getWidth())
        textWidth -= static_cast<float>(look.scrollBarWidth);
    float textHeight = static_cast<float>(height - s);
    if (look.itemTextVerticalAlignmentFix)
        textHeight -= 1.0f;
    const juce::Rectangle<float> textBox(static_cast<float>(textX), static_cast<float>(s) + look.itemTextYOffset,
                                         textWidth, textHeight);
    const juce::Colour colour = isSelected() ? selectedTextColour_ : textColour_;
    g.setColour(colour);
    g.setFont(*font_);
    g.drawText(displayText_, textBox, juce::Justification::left, true);

    // The tick is drawn at fixed offsets in the 10 pixels to the left of the text.
    if (imp_->isChecked) {
        juce::Path tick;
        const float x = static_cast<float>(textX);
        tick.startNewSubPath(x - 10.0f, 9.5f);
        tick.lineTo(x - 8.5f, 11.0f);
        tick.lineTo(x - 4.0f, 6.5f);
        g.strokePath(tick, juce::PathStrokeType(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::square));
    }

    // The open or closed arrow is drawn here through the look-and-feel with a transparent colour.
    // It takes the arrowWidth left of the text, shrunk on each side by the offsets, and is clamped
    // to zero.
    if (imp_->isContainer && view != nullptr) {
        const juce::Rectangle<float> arrow(static_cast<float>(textX - look.arrowWidth) + look.arrowXOffset,
                                           static_cast<float>(s) + look.arrowYOffset,
                                           std::max(0.0f, static_cast<float>(look.arrowWidth) - 2.0f * look.arrowXOffset),
                                           std::max(0.0f, static_cast<float>(look.itemHeight) - 2.0f * look.arrowYOffset));
        view->getLookAndFeel().drawTreeviewPlusMinusBox(g, arrow, juce::Colour(0x00000000u), isOpen(), false);
    }

    // The circle is drawn only on selected rows. For d 13: stroke t is 1, the fill is 11, the ring
    // 12, each dot 2, and the gap (13 - 2 - 6) / 4 = 1.25, so the dots start at x + 2.25, 5.5 and
    // 8.75.
    if (isSelected() && imp_->needsEllipsisCircle && look.ellipsisCircleDiameter > 0 && view != nullptr) {
        const juce::Rectangle<float> box = ellipsisCircleBox().toFloat();
        const float d = static_cast<float>(look.ellipsisCircleDiameter);
        const float t = std::max(d / 13.0f, 1.0f);
        const float inner = std::max(0.0f, d - 2.0f * t);
        g.setColour(view->findColour(juce::QelTreeView::selectedItemBackgroundColourId));
        g.fillEllipse(box.getX() + t, box.getY() + t, inner, inner);
        g.setColour(selectedTextColour_);
        const float ring = std::max(0.0f, d - t);
        g.drawEllipse(box.getX() + t / 2.0f, box.getY() + t / 2.0f, ring, ring, t);
        const float dot = std::max(2.0f * d / 13.0f, 1.0f);
        const float gap = (d - 2.0f * t - 3.0f * dot) / 4.0f;
        const float dotTop = box.getY() + (d - dot) / 2.0f;
        for (int i = 0; i < 3; ++i)
            g.fillEllipse(box.getX() + t + gap + static_cast<float>(i) * (gap + dot), dotTop, dot, dot);
    }
}

// Left empty on purpose, because paintItem draws the arrow itself.
void CustomTreeViewItem::paintOpenCloseButton(juce::Graphics&, const juce::Rectangle<float>&, juce::Colour, bool) {}

// The row area minus the section gap at its top, so clicks in the gap are ignored.
juce::Rectangle<int> CustomTreeViewItem::hitArea() const noexcept
{
    juce::Rectangle<int> area = getItemPosition(false);
    area.removeFromTop(std::min(sectionSpacing(), area.getHeight()));
    return area;
}

void CustomTreeViewItem::itemClicked(const juce::MouseEvent& e, bool wasNotSelected)
{
    const juce::Point<int> press = e.getMouseDownPosition();
    // Only single clicks are handled. Double clicks go to itemDoubleClicked.
    if (e.getNumberOfClicks() != 1 || !hitArea().contains(press))
        return;
    const bool popup = e.mods.isPopupMenu();
    // A plain click on a container toggles it open or closed. A popup click sends PopupMenu with
    // the press position, and neither sends ItemClicked.
    if (imp_->isContainer) {
        if (popup)
            send("PopupMenu", std::nullopt, press);
        else
            setOpen(!isOpen());
        return;
    }
    if (popup) {
        send("PopupMenu", std::nullopt, press);
        return;
    }
    // The circle box is local to the row, so it is moved to the row's position and grown by one
    // pixel on each side to make it easier to hit.
    const juce::Rectangle<int> circle =
        ellipsisCircleBox().translated(getItemPosition(false).getX(), getItemPosition(false).getY()).expanded(1);
    // The first click on an unselected row is always ItemClicked, because the circle is painted
    // only on selected rows. A later click on the circle opens the popup menu instead.
    if (wasNotSelected || !imp_->needsEllipsisCircle || !circle.contains(press))
        send("ItemClicked");
    else
        send("PopupMenu", std::nullopt, press);
}

void CustomTreeViewItem::itemDoubleClicked(const juce::MouseEvent& e)
{
    if (!imp_->isContainer && hitArea().contains(e.getMouseDownPosition()))
        send("DoItemAction");
}

bool CustomTreeViewItem::itemReturnKeyPressed()
{
    // Returning false leaves the key unconsumed for containers. Leaves consume it and send
    // DoItemAction.
    if (imp_->isContainer)
        return false;
    send("DoItemAction");
    return true;
}

void CustomTreeViewItem::itemSelectionChanged(bool isNowSelected)
{
    send("ItemSelectionChanged", isNowSelected);
}

// Tells the script that a drag was attempted and returns an empty description.
juce::var CustomTreeViewItem::getDragSourceDescription()
{
    send("DragStarted");
    return {};
}

void CustomTreeViewItem::send(const char* name, std::optional<bool> flag, std::optional<juce::Point<int>> point)
{
    // The callback may rebuild the rows, this one included: the event keeps its own share.
    if (auto* view = dynamic_cast<TreeView*>(getOwnerView())) {
        const std::shared_ptr<TreeView::ItemImp> item = imp_;
        view->sendEvent(name, item, flag, point);
    }
}

//==============================================================================
namespace {

// Builds a new array on each call, so editing the returned table does not change the item. Assign
// to sub to change the children.
int itemSub(lua_State* L)
{
    const ItemImp* item = lua::checkObject<ItemImp>(L, 1);
    lua_createtable(L, static_cast<int>(item->sub.size()), 0);
    int index = 1;
    for (const std::shared_ptr<ItemImp>& child : item->sub) {
        lua::pushShared(L, child);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

// The whole list is checked before anything is assigned, so a non-item entry raises an error and
// leaves sub unchanged. Nil clears the children. Existing rows are not rebuilt until SetRoot.
int setItemSub(lua_State* L)
{
    ItemImp* item = lua::checkObject<ItemImp>(L, 1);
    std::vector<std::shared_ptr<ItemImp>> children;
    if (!lua_isnil(L, 2)) {
        luaL_checktype(L, 2, LUA_TTABLE);
        const int count = static_cast<int>(lua_objlen(L, 2));
        children.reserve(static_cast<std::size_t>(count));
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, 2, i);
            children.push_back(lua::checkShared<ItemImp>(L, -1));
            lua_pop(L, 1);
        }
    }
    item->sub = std::move(children);
    return 0;
}

int newView(lua_State* L)
{
    // The look table is read from argument 2. Any key it lacks keeps the Look default.
    lua::pushShared(L, std::make_shared<TreeView>(TreeView::readLook(L, 2)));
    return 1;
}

int setTreeViewCallback(lua_State* L)
{
    lua::checkObject<TreeView>(L, 1)->setCallback(L, 2);
    return 0;
}

int contentsSize(lua_State* L)
{
    TreeView* view = lua::checkObject<TreeView>(L, 1);
    // Reports 0, 0 when the viewport shows no component.
    const juce::Component* content = view->getViewport()->getViewedComponent();
    lua_pushnumber(L, content != nullptr ? content->getWidth() : 0);
    lua_pushnumber(L, content != nullptr ? content->getHeight() : 0);
    return 2;
}

// One template instance per boolean member gives each flag its own getter and setter without
// writing separate lambdas.
template <bool ItemImp::*Field>
void bindFlag(lua::ClassBinding<ItemImp>& item, const char* name)
{
    item.addProperty(
        name, [](const ItemImp& i) { return i.*Field; }, [](ItemImp& i, bool value) { i.*Field = value; });
}

} // namespace

// Registers both classes in the module named by tableName. Items can be created through the item
// class's factory or through the view's NewItem, and both give a fresh ItemImp.
void TreeView::AddLuaBinding(lua_State* L, const char* tableName)
{
    lua::LuaBinding globals(L);
    lua::ModuleBinding module = globals.beginModule(tableName);

    auto item = module.beginClass<ItemImp>("SylvarinTreeViewItem");
    item.addFactory([]() { return std::make_shared<ItemImp>(); })
        .addProperty(
            "text", [](const ItemImp& i) { return i.text; }, [](ItemImp& i, std::string value) { i.text = std::move(value); })
        .addProperty(
            "data", [](const ItemImp& i) { return i.data; }, [](ItemImp& i, std::string value) { i.data = std::move(value); });
    bindFlag<&ItemImp::isContainer>(item, "isContainer");
    bindFlag<&ItemImp::isTitle>(item, "isTitle");
    bindFlag<&ItemImp::isChecked>(item, "isChecked");
    bindFlag<&ItemImp::needsEllipsisCircle>(item, "needsEllipsisCircle");
    bindFlag<&ItemImp::initialOpen>(item, "initialOpen");
    bindFlag<&ItemImp::initialSelected>(item, "initialSelected");
    item.addProperty("sub", &itemSub, &setItemSub).endClass();

    auto view = module.beginExtendClass<TreeView, juce::Component>("SylvarinTreeView");
    lua::registerDowncast<TreeView, juce::Component>(L);
    view.addFactory(&newView)
        .addMethod("SetRoot", [](TreeView& v, std::shared_ptr<ItemImp> root, bool visible) { v.setRoot(root, visible); })
        .addMethod("RefreshContents",
                   [](TreeView& v) {
                       // Re-lays out the existing rows only. Changes to item text or children
                       // still need SetRoot, because rows copy those when built.
                       if (juce::QelTreeViewItem* root = v.getRootItem())
                           root->treeHasChanged();
                   })
        .addMethod("SetMultiSelectEnabled", [](TreeView& v, bool enabled) { v.setMultiSelectEnabled(enabled); })
        .addMethod("SetTreeViewCallback", &setTreeViewCallback)
        .addMethod("GetSelectedItem", [](TreeView& v) { return v.selectedItem(); })
        .addMethod("SelectItemWithData", [](TreeView& v, std::string data, bool reveal,
                                            bool clearIfNotFound) { v.selectItemWithData(data, reveal, clearIfNotFound); })
        .addMethod("ClearSelection", [](TreeView& v) { v.clearSelectedItems(); })
        .addMethod("ScrollToTop", [](TreeView& v) { v.getViewport()->setViewPosition(0, 0); })
        .addMethod("SetScrollX",
                   [](TreeView& v, int x) { v.getViewport()->setViewPosition(x, v.getViewport()->getViewPositionY()); })
        .addMethod("SetScrollY",
                   [](TreeView& v, int y) { v.getViewport()->setViewPosition(v.getViewport()->getViewPositionX(), y); })
        .addMethod("GetScrollX", [](TreeView& v) { return v.getViewport()->getViewPositionX(); })
        .addMethod("GetScrollY", [](TreeView& v) { return v.getViewport()->getViewPositionY(); })
        .addMethod("CheckItemWithData", [](TreeView& v, std::string data) { v.checkItemWithData(data); })
        .addMethod("UncheckAllItems", [](TreeView& v) { v.uncheckAllItems(); })
        .addMethod("GetContentsSize", &contentsSize)
        .addMethod("NewItem", []() { return std::make_shared<ItemImp>(); })
        .endClass();
    module.endModule();
}

} // namespace qel
