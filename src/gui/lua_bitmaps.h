// Bitmaps of the GUI scripts: the process-wide image cache, the push of a new bitmap value, and
// the bitmap functions of platformGUI (loading, caching, cropping, creating and rendering).
#pragma once

#include "gui/lua_gui_types.h"

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace qel {

// Pushes a new "LuaComponent.bitmap" userdata holding a handle of its own to image's pixels (they
// are shared, not copied). The value is not editable; its handle goes with the userdata.
void pushNewLuaBitmap(lua_State* L, const juce::Image& image);

// Images that scripts share under string keys across every editor of the process. Stored images
// belong to the cache from then on and live until the process exits.
class QELImageCache {
public:
    static QELImageCache& instance();

    // Stores image (may be null) under key. The first repeated store under a key is refused with a
    // line on the standard error stream; later ones replace the entry silently. The text, when
    // given, replaces the key's text.
    void CacheImage(const std::string& key, juce::Image* image, bool editable, const std::string* text);

    struct Lookup {
        juce::Image* image = nullptr;
        std::optional<std::string> text;
        bool editable = false;
    };
    // The entry of key, nothing when the key was never stored.
    std::optional<Lookup> find(const std::string& key);
    bool holds(const juce::Image* image);

    ~QELImageCache();

private:
    QELImageCache() = default;

    std::recursive_mutex lock_;
    std::map<std::string, juce::Image*> cachedImageByKey_;
    std::set<juce::Image*> cachedImages_;
    std::map<const juce::Image*, bool> editableFlagByImage_;
    std::map<std::string, std::string> textByKey_;
    std::set<std::string> reportedKeys_;
};

// The bitmap functions of platformGUI.
void registerBitmapFunctions(lua_State* L);

} // namespace qel
