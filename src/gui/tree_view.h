// The scripts' tree view: items that scripts build and fill, a look read from a Lua table, rows
// painted with titles, arrows, ticks and an ellipsis button, and the user's actions sent to one Lua
// callback as named events.
#pragma once

#include "gui/scroll_bar_look.h"
#include "gui/tree_view_core.h"
#include "platform/threads.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel {

class CustomTreeViewItem;

class TreeView : public juce::QelTreeView {
public:
    // The item record scripts create and fill; always held by shared ownership.
    struct ItemImp {
        std::string text;
        std::string data; // the script's key of the row
        bool isContainer = false;
        bool isTitle = false;
        std::vector<std::shared_ptr<ItemImp>> sub;
        bool initialOpen = true;
        bool initialSelected = false;
        bool isChecked = false;
        bool needsEllipsisCircle = false;
    };

    // Colours are ARGB.
    struct Look {
        int32_t itemHeight = 18;
        float itemTextYOffset = 0.0f;
        bool itemTextVerticalAlignmentFix = false;
        int32_t interSectionSpacing = 18;
        juce::uint32 itemTextColor = 0xFFDFDFDF;
        juce::uint32 itemTextSelectedColor = 0xFFFFFFFF;
        std::string itemTextFontName = "Roboto-Droid-Regular.ttf";
        float itemTextFontHeight = 12.0f;
        juce::uint32 titleTextColor = 0xFFDFDFDF;
        juce::uint32 titleTextSelectedColor = 0xFFFFFFFF;
        std::string titleTextFontName = "Roboto-Droid-Medium.ttf";
        bool titleIsUpperCase = true;
        float titleTextFontHeight = 12.0f;
        juce::uint32 selectionColor = 0xFF1F4B6A;
        juce::uint32 backgroundColor = 0xFF3F3F3D;
        float arrowXOffset = 0.5f;
        float arrowYOffset = 0.5f;
        int32_t arrowWidth = 10;
        int32_t gutterWidth = 18;
        int32_t indentWidth = 5;
        int32_t scrollBarWidth = 10;
        int32_t ellipsisCircleDiameter = 14;
        int32_t ellipsisCircleDistanceFromRight = 5;
        juce::uint32 scrollBarColor = 0xFF626060;
    };

    TreeView();
    explicit TreeView(const Look& look);
    ~TreeView() override;

    // Binds the classes SylvarinTreeViewItem and SylvarinTreeView into the table tableName.
    static void AddLuaBinding(lua_State* L, const char* tableName);

    // The look of the table at index: the defaults when it is no table; otherwise each key of the
    // right Lua type, colours written 0xRRGGBBAA, booleans by their truth.
    static Look readLook(lua_State* L, int index);
    // A script colour 0xRRGGBBAA (any number, reduced to 32 bits) as ARGB.
    static juce::uint32 argbOfLuaColour(lua_Number colour);

    const Look& look() const noexcept { return look_; }

    // Replaces every row with rows built from item; throws std::runtime_error, with the rows shown
    // before kept, when item's sub lists lead back to an ancestor.
    void setRoot(const std::shared_ptr<ItemImp>& item, bool rootVisible);
    // The first row, depth first, whose item's data is data; null for empty data.
    CustomTreeViewItem* findRowWithData(const std::string& data) const;
    void selectItemWithData(const std::string& data, bool reveal, bool clearIfNotFound);
    void checkItemWithData(const std::string& data);
    void uncheckAllItems();
    std::shared_ptr<ItemImp> selectedItem() const;

    // A function at index becomes the callback (with the lock of its state); any other value drops it.
    void setCallback(lua_State* L, int index);
    // Calls the callback with name, the item (nil when null) and the further arguments, under the
    // state's lock; a Lua error comes out as a LuaException once the lock is left.
    void sendEvent(const char* name, const std::shared_ptr<ItemImp>& item, std::optional<bool> flag = std::nullopt,
                   std::optional<juce::Point<int>> point = std::nullopt);

private:
    void applyLook(const Look& look);
    void dropCallback() noexcept;

    Look look_;
    ScrollBarLook scrollBarLook_;
    struct Callback {
        lua_State* state = nullptr; // the state the script set it on, or a thread of it
        int reference = LUA_NOREF;
        int threadReference = LUA_NOREF; // keeps a thread made for a callback set from a coroutine
    } callback_;
    Lock* lock_ = nullptr;
};

class CustomTreeViewItem : public juce::QelTreeViewItem {
public:
    // Builds the row of item with all its descendants; throws std::runtime_error when a sub list
    // leads back to an ancestor.
    CustomTreeViewItem(const std::shared_ptr<TreeView::ItemImp>& item, const TreeView::Look* look, bool firstChild);
    ~CustomTreeViewItem() override;

    bool mightContainSubItems() override;
    int getItemHeight() const override;
    bool canBeSelected() const override;
    void paintItem(juce::Graphics& g, int width, int height) override;
    void paintOpenCloseButton(juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour backgroundColour,
                              bool isMouseOver) override;
    void itemClicked(const juce::MouseEvent& e, bool wasNotSelected) override;
    void itemDoubleClicked(const juce::MouseEvent& e) override;
    bool itemReturnKeyPressed() override;
    void itemSelectionChanged(bool isNowSelected) override;
    juce::var getDragSourceDescription() override;

    const std::shared_ptr<TreeView::ItemImp>& item() const noexcept { return imp_; }
    const juce::String& displayText() const noexcept { return displayText_; }
    // The ellipsis circle's box in the row's coordinates (empty at 0, 0 without a circle).
    juce::Rectangle<int> ellipsisCircleBox() const noexcept;
    // The space above a title container that is not a first child.
    int sectionSpacing() const noexcept;

private:
    // The items of the rows being built above this one, nearest first.
    struct Ancestors {
        const TreeView::ItemImp* item;
        const Ancestors* up;
    };
    CustomTreeViewItem(const std::shared_ptr<TreeView::ItemImp>& item, const TreeView::Look* look, bool firstChild,
                       const Ancestors* ancestors);
    juce::Rectangle<int> hitArea() const noexcept;
    void send(const char* name, std::optional<bool> flag = std::nullopt,
              std::optional<juce::Point<int>> point = std::nullopt);

    std::shared_ptr<TreeView::ItemImp> imp_;
    juce::String displayText_;
    const TreeView::Look* look_;
    juce::Font* font_ = nullptr;
    juce::Colour textColour_;
    juce::Colour selectedTextColour_;
    bool firstChild_;
};

} // namespace qel
