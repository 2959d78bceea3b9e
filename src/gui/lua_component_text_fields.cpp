// qel::LuaComponent's in-place text fields: opening and ending them, and their events handed to the
// callbacks the script stored with the field.
#include "gui/lua_component.h"

#include <cmath>
#include <cstdio>

namespace qel {
namespace {

// Pushes the stored callback table's function name; otherwise leaves the stack as it was.
bool pushFieldCallback(lua_State* L, const char* name)
{
    // The table is stored in the registry under kTextFieldCallbacksKey. On success only the
    // function is left, one slot above the starting top; in every other case the stack is as
    // before.
    lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldCallbacksKey);
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, name);
        if (lua_isfunction(L, -1)) {
            lua_remove(L, -2);
            return true;
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return false;
}

void pushEditorText(lua_State* L, const juce::TextEditor& editor)
{
    lua_pushstring(L, editor.getText().toRawUTF8());
}

int storedFlags(lua_State* L)
{
    // A missing or non-numeric value counts as 0.
    lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldFlagsKey);
    const lua_Number flags = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0.0;
    lua_pop(L, 1);
    // Truncating and reducing modulo 65536 keeps the cast within int range: 8.7 gives 8, 65544
    // gives 8 and -3.5 gives -3. Infinity and NaN give 0.
    return std::isfinite(flags) ? static_cast<int>(std::fmod(std::trunc(flags), 65536.0)) : 0;
}

bool ownerStored(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
    // Any non-nil value marks a field as owned; clearOwner stores nil to end that.
    const bool stored = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return stored;
}

// Two open fields (one of each kind) would otherwise take the focus from each other for ever.
bool focusWentToAnotherField(const juce::TextEditor& editor)
{
    juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
    // True only when focus went to a ScriptTextFieldEditor other than this one; when no component
    // has focus the result is false.
    return focused != &editor && dynamic_cast<ScriptTextFieldEditor*>(focused) != nullptr;
}

void clearOwner(lua_State* L)
{
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
}

// The text's height rounded to whole lines of the editor's font.
int lineRoundedTextHeight(const juce::TextEditor& editor)
{
    const float fontHeight = editor.getFont().getHeight();
    const auto textHeight = static_cast<float>(editor.getTextHeight());
    // A zero, negative or NaN font height cannot serve as a divisor, so the raw text height is
    // returned.
    if (!(fontHeight > 0.0f))
        return editor.getTextHeight();
    // Rounds to the nearest whole number of lines, then back to pixels. With a font 14 high, text
    // 30 high gives 2.64, floored to 2 lines, 28; text 35 high gives 3 lines, 42.
    return static_cast<int>(std::ceil(std::floor(textHeight / fontHeight + 0.5f) * fontHeight));
}

// callbacks.tabPressed(shift), errors dropped; the caller holds the lock.
void callTabPressed(lua_State* L, bool shiftDown)
{
    const int top = lua_gettop(L);
    if (pushFieldCallback(L, "tabPressed")) {
        lua_pushboolean(L, shiftDown);
        // No results are asked for, and any error value is left for the settop below to drop.
        lua_pcall(L, 1, 0, 0);
    }
    lua_settop(L, top);
}

// callbacks.visibleAreaChanged(x, y, w, h), an error printed; the caller holds the lock.
void callVisibleAreaChanged(lua_State* L, const juce::Rectangle<int>& area)
{
    const int top = lua_gettop(L);
    if (pushFieldCallback(L, "visibleAreaChanged")) {
        lua_pushinteger(L, area.getX());
        lua_pushinteger(L, area.getY());
        lua_pushinteger(L, area.getWidth());
        lua_pushinteger(L, area.getHeight());
        if (lua_pcall(L, 4, 0, 0) != 0) {
            const char* message = lua_tostring(L, -1);
            std::printf("Error calling visibleAreaChanged: %s", message ? message : "");
            std::fflush(stdout);
        }
    }
    lua_settop(L, top);
}

} // namespace

void LuaComponent::retireTextField(std::shared_ptr<void> editor, std::shared_ptr<void> listener)
{
    // Only the first retirement since the last clear queues the async clear; later ones join the
    // same batch. Two fields retired during one key press are freed together when the message loop
    // runs that single queued call.
    const bool firstOne = retiredFields_.empty();
    retiredFields_.push_back(std::move(editor));
    if (listener)
        retiredFields_.push_back(std::move(listener));
    if (firstOne)
        juce::MessageManager::callAsync([component = juce::Component::SafePointer<LuaComponent>(this)] {
            if (component)
                component->retiredFields_.clear();
        });
}

// Under the lock: textChanged(text), then textSizeChanged(width, height) when the size differs
// from the one last reported. After an error in textChanged the size waits for the next change.
void LuaComponent::reportTextSize(juce::TextEditor& editor, int& lastWidth, int& lastHeight)
{
    const int top = lua_gettop(L_);
    // A missing textChanged callback does not stop the size report.
    if (pushFieldCallback(L_, "textChanged")) {
        pushEditorText(L_, editor);
        if (lua_pcall(L_, 1, 0, 0) != 0) {
            // The error value is dropped without being printed.
            lua_settop(L_, top);
            return;
        }
    }
    // textChanged may have closed the field.
    if (&editor != textField_.get() && &editor != multiLineField_.get()) {
        lua_settop(L_, top);
        return;
    }
    // Because the height is rounded to whole lines, growth within one line's height is not
    // reported.
    const int width = editor.getTextWidth();
    const int height = lineRoundedTextHeight(editor);
    if ((width != lastWidth || height != lastHeight) && pushFieldCallback(L_, "textSizeChanged")) {
        lua_pushinteger(L_, width);
        lua_pushinteger(L_, height);
        // Errors in textSizeChanged are dropped.
        lua_pcall(L_, 2, 0, 0);
    }
    // The last size is updated even without a textSizeChanged callback, so a callback stored later
    // hears only of the next change.
    lastWidth = width;
    lastHeight = height;
    lua_settop(L_, top);
}

TabAwareTextEditor* LuaComponent::createTextField()
{
    // An open field is first ended as committed and not by key, so its endEdit receives its text
    // with false and false.
    if (textField_) {
        stopTextField(false, false);
        // Opened from the old field's own endEdit: that call ends it, here it only makes room.
        if (textField_)
            removeTextField();
    }
    textField_ = std::make_unique<TabAwareTextEditor>();
    // addChildComponent adds the editor hidden; showing it is left to the caller.
    addChildComponent(*textField_);
    textFieldListener_ = std::make_unique<LuaTextFieldListener>(*this);
    textField_->setFieldListener(textFieldListener_.get());
    textField_->addListener(textFieldListener_.get());
    // The empty field's size is the baseline that reportTextSize compares the first change
    // against.
    lastTextFieldHeight_ = textField_->getTextHeight();
    lastTextFieldWidth_ = textField_->getTextWidth();
    return textField_.get();
}

void LuaComponent::stopTextField(bool cancelled, bool byKey)
{
    // A field already being ended (endEdit stopping it again) ends once.
    if (!textField_ || textField_.get() == endingTextField_)
        return;
    // Kept so that, after the callbacks, the code can tell whether the script replaced the field
    // meanwhile.
    const juce::TextEditor* const ending = textField_.get();
    if (L_) {
        enterLock(lock_);
        LockGuard hold(lock_);
        CurrentComponentScope current(L_, this);
        const int top = lua_gettop(L_);
        // Marks this field as ending for the scope, so a nested stopTextField called from endEdit
        // returns at once.
        const juce::ScopedValueSetter<const juce::TextEditor*> mark(endingTextField_, ending);
        if (pushFieldCallback(L_, "endEdit")) {
            if (cancelled)
                lua_pushnil(L_);
            else
                pushEditorText(L_, *textField_);
            // endEdit gets the text, whether it was committed by key, and whether it was cancelled
            // by key. Return passes text, true, false; Escape passes nil, false, true; a stop from
            // code passes text, false, false.
            lua_pushboolean(L_, byKey && !cancelled);
            lua_pushboolean(L_, byKey && cancelled);
            // Errors of endEdit are dropped.
            lua_pcall(L_, 3, 0, 0);
        }
        lua_settop(L_, top);
        // Only endings by key are handed on, and only when the stored flags include
        // kTextFieldPassKeyOn. The key is rebuilt as Escape or Return and goes through keyPressed
        // to onKeyPressed while the field is still marked as ending.
        if (byKey && (storedFlags(L_) & kTextFieldPassKeyOn) != 0)
            keyPressed(juce::KeyPress(cancelled ? juce::KeyPress::escapeKey : juce::KeyPress::returnKey));
        lua_settop(L_, top);
    }
    // A field the script opened meanwhile stays.
    if (textField_.get() == ending)
        removeTextField();
}

void LuaComponent::removeTextField()
{
    if (textField_) {
        if (L_) {
            enterLock(lock_);
            LockGuard hold(lock_);
            // Clearing the owner first stops the focus-lost handler from pulling the keyboard back
            // into the field as it goes.
            clearOwner(L_);
        }
        std::unique_ptr<TabAwareTextEditor> editor = std::move(textField_);
        // The listeners are detached before the editor leaves the component, so no later event
        // from the old editor reaches the script.
        editor->setFieldListener(nullptr);
        editor->removeListener(textFieldListener_.get());
        removeChildComponent(editor.get());
        retireTextField(std::shared_ptr<TabAwareTextEditor>(std::move(editor)),
                        std::shared_ptr<LuaTextFieldListener>(std::move(textFieldListener_)));
    }
    // This also covers a call made when no field is open.
    textFieldListener_.reset();
    // The component takes back the keyboard whether or not a field was open.
    grabKeyboardFocus();
}

void LuaComponent::textFieldTextChanged()
{
    if (!textField_ || !L_)
        return;
    enterLock(lock_);
    LockGuard hold(lock_);
    CurrentComponentScope current(L_, this);
    // The single-line field compares against its own pair of last sizes, kept apart from the
    // multi-line field's pair.
    reportTextSize(*textField_, lastTextFieldWidth_, lastTextFieldHeight_);
}

void LuaComponent::textFieldTabPressed(bool shiftDown)
{
    if (!L_)
        return;
    enterLock(lock_);
    LockGuard hold(lock_);
    CurrentComponentScope current(L_, this);
    callTabPressed(L_, shiftDown);
}

void LuaComponent::textFieldVisibleAreaChanged(const juce::Rectangle<int>& area)
{
    if (!L_)
        return;
    enterLock(lock_);
    LockGuard hold(lock_);
    CurrentComponentScope current(L_, this);
    callVisibleAreaChanged(L_, area);
}

std::shared_ptr<MultiLineTextEditor> LuaComponent::createMultiLineTextField()
{
    if (multiLineField_) {
        // Same order as for the single-line field: end the old field as committed, then remove it
        // only if its endEdit did not.
        stopMultiLineTextField(false, false);
        if (multiLineField_)
            removeMultiLineTextField();
    }
    multiLineField_ = std::make_shared<MultiLineTextEditor>();
    addChildComponent(*multiLineField_);
    // The listener is a member of this component, so only the editor is created here and later
    // retired.
    multiLineField_->setFieldListener(&multiLineListener_);
    multiLineField_->addListener(&multiLineListener_);
    lastTextWidth_ = multiLineField_->getTextWidth();
    lastTextHeight_ = multiLineField_->getTextHeight();
    return multiLineField_;
}

void LuaComponent::stopMultiLineTextField(bool cancelled, bool byKey)
{
    // The local copy keeps the editor alive through endEdit and keyPressed, even when the script
    // closes or replaces the field.
    const std::shared_ptr<MultiLineTextEditor> field = multiLineField_;
    if (!field || field.get() == endingMultiLineField_)
        return;
    if (L_) {
        enterLock(lock_);
        LockGuard hold(lock_);
        const int top = lua_gettop(L_);
        const juce::ScopedValueSetter<const juce::TextEditor*> mark(endingMultiLineField_, field.get());
        if (pushFieldCallback(L_, "endEdit")) {
            if (cancelled)
                lua_pushnil(L_);
            else
                pushEditorText(L_, *field);
            lua_pushboolean(L_, byKey && !cancelled);
            lua_pushboolean(L_, byKey && cancelled);
            lua_pcall(L_, 3, 0, 0);
        }
        lua_settop(L_, top);
        if (byKey && (storedFlags(L_) & kTextFieldPassKeyOn) != 0)
            keyPressed(juce::KeyPress(cancelled ? juce::KeyPress::escapeKey : juce::KeyPress::returnKey));
        lua_settop(L_, top);
    }
    // The field is removed only if it is still the open one; a field the script opened during
    // endEdit stays.
    if (multiLineField_ == field)
        removeMultiLineTextField();
}

void LuaComponent::removeMultiLineTextField()
{
    // Moving out of the member empties it before the owner is cleared, so a re-entrant check
    // already sees no field.
    if (const std::shared_ptr<MultiLineTextEditor> field = std::move(multiLineField_)) {
        if (L_) {
            enterLock(lock_);
            LockGuard hold(lock_);
            clearOwner(L_);
        }
        field->setFieldListener(nullptr);
        field->removeListener(&multiLineListener_);
        removeChildComponent(field.get());
        // There is no listener to retire, because multiLineListener_ lives as long as this
        // component.
        retireTextField(field, nullptr);
    }
    grabKeyboardFocus();
}

void LuaComponent::multiLineTextChanged()
{
    // The copy keeps the editor alive if textChanged closes the field.
    const std::shared_ptr<MultiLineTextEditor> field = multiLineField_;
    if (!field || !L_)
        return;
    enterLock(lock_);
    LockGuard hold(lock_);
    reportTextSize(*field, lastTextWidth_, lastTextHeight_);
}

void LuaTextFieldListener::textEditorTextChanged(juce::TextEditor&)
{
    component_.textFieldTextChanged();
}

void LuaTextFieldListener::textEditorReturnKeyPressed(juce::TextEditor&)
{
    component_.stopTextField(false, true);
}

void LuaTextFieldListener::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    component_.stopTextField(true, true);
}

void LuaTextFieldListener::textEditorFocusLost(juce::TextEditor& editor)
{
    lua_State* L = component_.luaState();
    // Only the current single-line field is held on to; focus loss from a retired editor is
    // ignored.
    if (!L || &editor != component_.textField())
        return;
    enterLock(component_.luaLock());
    LockGuard hold(component_.luaLock());
    // An open field keeps the keyboard until it is ended.
    if (ownerStored(L) && !focusWentToAnotherField(editor))
        editor.grabKeyboardFocus();
}

void LuaTextFieldListener::textFieldTabPressed(juce::TextEditor&, bool shiftDown)
{
    component_.textFieldTabPressed(shiftDown);
}

void LuaTextFieldListener::textFieldVisibleAreaChanged(const juce::Rectangle<int>& area)
{
    component_.textFieldVisibleAreaChanged(area);
}

void MultiLineTextEditor::Listener::textEditorTextChanged(juce::TextEditor& editor)
{
    // Text changes from an editor that is no longer the open field are ignored.
    if (&editor == component_.multiLineTextField().get())
        component_.multiLineTextChanged();
}

void MultiLineTextEditor::Listener::textEditorReturnKeyPressed(juce::TextEditor&)
{
    component_.stopMultiLineTextField(false, true);
}

void MultiLineTextEditor::Listener::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    component_.stopMultiLineTextField(true, true);
}

void MultiLineTextEditor::Listener::textEditorFocusLost(juce::TextEditor& editor)
{
    const std::shared_ptr<MultiLineTextEditor> field = component_.multiLineTextField();
    lua_State* L = component_.luaState();
    if (!L || &editor != field.get())
        return;
    enterLock(component_.luaLock());
    LockGuard hold(component_.luaLock());
    if (ownerStored(L) && !focusWentToAnotherField(editor))
        field->grabKeyboardFocus();
}

void MultiLineTextEditor::Listener::textFieldTabPressed(juce::TextEditor&, bool shiftDown)
{
    // Held to the end of the call: the callback may close the field.
    const std::shared_ptr<MultiLineTextEditor> field = component_.multiLineTextField();
    // Unlike the single-line path, no current component is set for the call.
    if (lua_State* L = component_.luaState()) {
        enterLock(component_.luaLock());
        LockGuard hold(component_.luaLock());
        callTabPressed(L, shiftDown);
    }
}

void MultiLineTextEditor::Listener::textFieldVisibleAreaChanged(const juce::Rectangle<int>& area)
{
    // Held to the end of the call: the callback may close the field.
    const std::shared_ptr<MultiLineTextEditor> field = component_.multiLineTextField();
    if (lua_State* L = component_.luaState()) {
        enterLock(component_.luaLock());
        LockGuard hold(component_.luaLock());
        callVisibleAreaChanged(L, area);
    }
}

} // namespace qel
