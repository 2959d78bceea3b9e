// The setting of the widget tests: a shown Lua component whose script keeps a log, chunks run
// with their results or error as text, keys played as JUCE's events or through xdotool, clicks
// through the X server, and the widgets found among the component's children or on the desktop.
#pragma once

#include "gui/message_loop.h"
#include "gui/shown_component.h"
#include "product_common/lua_calls.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {

// log(...) records its arguments as one line; takeLog() answers the lines and empties the log.
inline const char* const kLoggingScript = R"(
entries = {}
function log(...)
  local parts = {}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  entries[#entries + 1] = table.concat(parts, ' ')
end
function takeLog()
  local all = table.concat(entries, '\n')
  entries = {}
  return all
end
)";

class WidgetScriptTest : public ShownComponentTest {
protected:
    void TearDown() override
    {
        if (component_)
            hideComponent();
    }

    void show(float scale = 1.0f, const char* extraScript = "")
    {
        ShownLayout layout;
        layout.scale = scale;
        const std::string script = std::string(kLoggingScript) + extraScript;
        showComponent(script.c_str(), layout, "the test's steps");
    }

    // The chunk's results separated by spaces ("" for none), or "error: " and the error it raised
    // without the chunk's position.
    std::string run(const std::string& chunk)
    {
        const int top = lua_gettop(L);
        const std::string wrapped = "local function pack(...) return {n = select('#', ...), ...} end "
                                    "local results = pack(pcall(function() " + chunk
                                    + "\n end)) "
                                      "if not results[1] then return 'error: ' .. "
                                      "(tostring(results[2]):gsub('^%[string .-%]:%d+: ', '')) end "
                                      "local parts = {} for i = 2, results.n do parts[#parts + 1] = "
                                      "tostring(results[i]) end return table.concat(parts, ' ')";
        runLuaString(L, wrapped.c_str(), 1);
        const char* text = lua_tostring(L, -1);
        std::string answer = text ? text : "nil";
        lua_settop(L, top);
        return answer;
    }

    std::vector<std::string> takeLog()
    {
        std::vector<std::string> lines;
        const std::string all = run("return takeLog()");
        std::string::size_type start = 0;
        while (start < all.size()) {
            const auto end = all.find('\n', start);
            lines.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
            start = end == std::string::npos ? all.size() : end + 1;
        }
        return lines;
    }

    // The key as the focused component of the window of target receives it from the system.
    void press(juce::Component& target, const juce::KeyPress& key, int settle = 60)
    {
        ASSERT_NE(target.getPeer(), nullptr);
        target.getPeer()->handleKeyPress(key);
        pump(settle);
    }
    static juce::KeyPress character(char c)
    {
        return juce::KeyPress(c, juce::ModifierKeys(), static_cast<juce::juce_wchar>(c));
    }
    static juce::KeyPress returnKey() { return juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys(), '\r'); }
    static juce::KeyPress escapeKey() { return juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys(), 0); }
    static juce::KeyPress tabKey() { return juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys(), '\t'); }

    // The component's children of type T, front-most last.
    template <class T>
    std::vector<T*> childrenOf() const
    {
        std::vector<T*> found;
        for (juce::Component* child : component_->getChildren())
            if (auto* typed = dynamic_cast<T*>(child))
                found.push_back(typed);
        return found;
    }
};

} // namespace qel::test
