// Fonts by name, from files and from the font folder, link files, and platformGUI's font functions.
#include "gui/lua_fonts.h"

#include "gui/gui_folders.h"
#include "platform/files.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>

namespace qel {
namespace {

// Turns font requests from GUI scripts into LuaComponentFont records and juce::Font objects.
// getFontByName keeps one height-15 template per (name, style) in a process-wide map guarded by a
// mutex, and hands out fresh copies set to the requested height. Absolute paths without a drive
// letter are loaded as font files; other names become system typefaces. FontFactory::GetFont keeps
// a second cache, keyed by (name, height, style), of fonts from the folder given to SetFontPath,
// and finds missing files through ".qellink" link files. Every typeface load passes through
// loadTypeface's FreeType check before JUCE sees the bytes.
constexpr float kCachedHeight = 15.0f;
// With JUCE's flag values 1, 2 and 4 this is 7, so every combination of the three lies in 0..7;
// luaCreateFont uses it as the upper bound of its style argument.
constexpr int kAllStyleFlags = juce::Font::bold | juce::Font::italic | juce::Font::underlined;

// A script's path as a file: "\\" read as "/", a relative path taken from the working folder.
juce::File fileAt(const std::string& path)
{
    const juce::String system(toSystemPath(path));
    if (juce::File::isAbsolutePath(system))
        return juce::File(system);
    // A relative path depends on the process's working folder at the time of the call, not on the
    // script's location.
    return juce::File::getCurrentWorkingDirectory().getChildFile(system);
}

bool hasDriveLetter(const std::string& name)
{
    // "C:" and "c:\\x" match, while "C" and "1:" do not. The cast keeps isalpha defined for bytes
    // above 127.
    return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

bool isAbsoluteFontPath(const std::string& name)
{
    // "/a.ttf", "\\a.ttf" and "D:a.ttf" count as absolute; "fonts/a.ttf" and "" do not.
    return !name.empty() && (name[0] == '/' || name[0] == '\\' || hasDriveLetter(name));
}

bool isPlaceholderName(const std::string& name)
{
    // These are the names that luaCreateFont's numbers 1 to 3 produce. Matching them first keeps
    // them on the system-typeface path.
    const juce::String text(name);
    return text == juce::Font::getDefaultSansSerifFontName() || text == juce::Font::getDefaultSerifFontName()
           || text == juce::Font::getDefaultMonospacedFontName();
}

// Whether FreeType reads a face with a character map from the bytes. JUCE's loader takes the first
// character map of whatever it is given and crashes on bytes that hold no face.
bool holdsTypeface(const juce::MemoryBlock& bytes)
{
    // A library is created for each check and released before returning, so no FreeType state
    // outlives the call.
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    FT_Face face = nullptr;
    // Only face index 0 is tried. FreeType reads the bytes in place, so the face is done before
    // the caller's block can go away.
    bool usable = FT_New_Memory_Face(library, static_cast<const FT_Byte*>(bytes.getData()),
                                     static_cast<FT_Long>(bytes.getSize()), 0, &face)
                  == 0;
    if (usable) {
        usable = face->num_charmaps > 0;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return usable;
}

// The typeface in the bytes of file, or null when it can't be read or holds none.
juce::Typeface::Ptr loadTypeface(const juce::File& file)
{
    juce::MemoryBlock bytes;
    // Short-circuits in order: missing file, failed read, empty data, then bytes FreeType rejects.
    // Each of these yields null without calling JUCE's loader.
    if (!file.existsAsFile() || !file.loadFileAsData(bytes) || bytes.getSize() == 0 || !holdsTypeface(bytes))
        return nullptr;
    juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor(bytes.getData(), bytes.getSize());
    // A typeface with an empty name counts as a failure too.
    if (typeface == nullptr || typeface->getName().isEmpty())
        return nullptr;
    return typeface;
}

// The centring offset is taken at the font's height at this moment; a later setHeight on the
// record does not update it.
std::unique_ptr<LuaComponentFont> recordOf(const juce::Font& font)
{
    auto record = std::make_unique<LuaComponentFont>();
    record->font = font;
    record->centringOffset = centringOffsetOf(font);
    return record;
}

// The key leaves out height, so every height of one name shares a single entry. Entries are never
// erased, and the mutex covers both lookup and creation.
struct NameCache {
    std::mutex mutex;
    std::map<std::pair<std::string, int>, std::unique_ptr<LuaComponentFont>> fonts;
};

NameCache& nameCache()
{
    // A function-local static is built on first use, and C++11 makes that initialisation
    // thread-safe.
    static NameCache cache;
    return cache;
}

// Height is part of the key, so each distinct float height gets its own font. Entries are never
// erased, so the pointers GetFont hands out stay valid.
struct TypefaceCache {
    std::mutex mutex;
    std::map<std::tuple<std::string, float, int>, std::unique_ptr<juce::Font>> fonts;
};

TypefaceCache& typefaceCache()
{
    static TypefaceCache cache;
    return cache;
}

// The first line of a link file: up to its first CR or LF, as it stands. False when the file
// can't be read or is empty.
bool readFirstLine(const juce::File& file, juce::String& line)
{
    // Example: bytes "../shared\r\nx" give "../shared". A file that starts with a newline gives an
    // empty line and still returns true.
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes) || bytes.getSize() == 0)
        return false;
    const auto* data = static_cast<const char*>(bytes.getData());
    std::size_t end = 0;
    while (end < bytes.getSize() && data[end] != '\r' && data[end] != '\n')
        ++end;
    line = juce::String::fromUTF8(data, static_cast<int>(end));
    return true;
}

LuaComponentFont* checkFontArgument(lua_State* L, int index)
{
    // luaL_checkudata raises a Lua error on a wrong type. The slot can still be null after
    // fontCollect has run, which the next check catches.
    LuaComponentFont* font = *static_cast<LuaComponentFont**>(luaL_checkudata(L, index, kLuaFontMetatable));
    if (!font)
        luaL_argerror(L, index, "bad font");
    return font;
}

// The height that gives the font points points.
float heightForPoints(const juce::Font& font, float points)
{
    // withPointHeight works on a copy, so font is untouched. The result depends on the typeface's
    // own ratio of height to points.
    return font.withPointHeight(points).getHeight();
}

} // namespace

float centringOffsetOf(const juce::Font& font)
{
    // Example: ascent 12 and descent 3 give 4.5.
    return (font.getAscent() - font.getDescent()) / 2.0f;
}

std::unique_ptr<LuaComponentFont> getFontByName(const std::string& name, float height, int styleFlags)
{
    NameCache& cache = nameCache();
    // The lock is held through any file load, so concurrent lookups wait for each other.
    std::lock_guard<std::mutex> hold(cache.mutex);
    // operator[] inserts an empty slot on the first lookup of a key, and the code below always
    // fills it.
    auto& cached = cache.fonts[{name, styleFlags}];
    if (!cached) {
        if (!isPlaceholderName(name) && isAbsoluteFontPath(name)) {
            // A drive letter names no file here.
            if (!hasDriveLetter(name) && fileAt(name).existsAsFile()) {
                // This path ignores styleFlags. createFontFromFile never returns null, so a file
                // that fails to load still fills the slot with its sans-serif fallback.
                cached = createFontFromFile(name, kCachedHeight);
            } else {
                std::fprintf(stderr, "../juce_gui/lua_component:%d: font file not found %s\n", 4016, name.c_str());
                std::fflush(stderr);
            }
        }
        // This handles plain family names, drive-letter paths and absolute files that are missing.
        // Example: "/fonts/a.ttf" when the file is absent becomes a font whose family name is that
        // path.
        if (!cached)
            cached = recordOf(juce::Font(juce::String(name), kCachedHeight, styleFlags));
    }
    // The copy leaves the cached template at height 15 whatever the caller does with its record.
    auto record = recordOf(cached->font);
    record->font.setHeight(height);
    return record;
}

std::size_t fontCacheEntries()
{
    NameCache& cache = nameCache();
    std::lock_guard<std::mutex> hold(cache.mutex);
    // Every name ever asked for counts, including those that fell back.
    return cache.fonts.size();
}

std::unique_ptr<LuaComponentFont> createFontFromFile(const std::string& path, float height)
{
    // A relative path resolves against the working folder, as described at fileAt.
    const juce::File file = fileAt(path);
    std::unique_ptr<LuaComponentFont> record;
    if (juce::Typeface::Ptr typeface = loadTypeface(file)) {
        record = recordOf(juce::Font(typeface));
    } else {
        std::fprintf(stderr, "LuaComponent createFontFromFile: could not load font data from %s\n",
                     file.getFullPathName().toRawUTF8());
        std::fflush(stderr);
        // The 12 only affects the centring offset, because the height is reset to the requested
        // one just below.
        record = recordOf(juce::Font(juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain));
    }
    record->font.setHeight(height);
    return record;
}

void FontFactory::SetFontPath(const std::string& path)
{
    // Taking the cache lock keeps the folder from changing in the middle of a GetFont. Entries are
    // keyed without the folder, so names fetched before the change keep their old fonts.
    std::lock_guard<std::mutex> hold(typefaceCache().mutex);
    setGuiFontFolder(path);
}

juce::Font* FontFactory::GetFont(const std::string& name, float height, int styleFlags)
{
    TypefaceCache& cache = typefaceCache();
    std::lock_guard<std::mutex> hold(cache.mutex);
    auto& cached = cache.fonts[{name, height, styleFlags}];
    // A failed load is cached too, so it is neither retried nor reported again for the same key.
    if (cached)
        return cached.get();
    const std::string folder = guiFontFolder();
    // The lookup goes ahead with the empty folder path after this warning.
    if (folder.empty()) {
        std::fprintf(stderr, "GetFont: Trying to get typeface %s before calling SetFontPath\n", name.c_str());
        std::fflush(stderr);
    }
    const juce::File file = getLinkedChildFile(fileAt(folder), name);
    if (juce::Typeface::Ptr typeface = loadTypeface(file)) {
        // A loaded typeface ignores styleFlags, while the fallback below keeps them.
        cached = std::make_unique<juce::Font>(typeface);
        cached->setHeight(height);
    } else {
        std::fprintf(stderr, "FontFactory::GetFont: could not load font data from %s\n",
                     file.getFullPathName().toRawUTF8());
        std::fflush(stderr);
        cached = std::make_unique<juce::Font>(juce::Font::getDefaultSansSerifFontName(), height, styleFlags);
    }
    return cached.get();
}

juce::File GetJuceFileAtPath(const juce::File& file)
{
    // exists() is also true for a folder of that name.
    if (file.exists())
        return file;
    const juce::File link = file.getSiblingFile(file.getFileName() + ".qellink");
    if (!link.exists())
        return file;
    juce::String line;
    if (!readFirstLine(link, line)) {
        std::fprintf(stderr, "qel::GetJuceFileAtPath - invalid qellink file or bad permissions for %s\n",
                     link.getFullPathName().toRawUTF8());
        std::fflush(stderr);
        return file;
    }
    // The first line is taken relative to the link's folder. Example: "/f/A.ttf" is missing, and
    // "/f/A.ttf.qellink" reads "../shared", which gives "/shared/A.ttf".
    const juce::File target = link.getParentDirectory()
                                  .getChildFile(juce::String(toSystemPath(line.toStdString())))
                                  .getChildFile(file.getFileName());
    if (target.exists())
        return target;
    std::fprintf(stderr, "qel::GetJuceFileAtPath - linked file %s doesn't exist (linked from %s)\n",
                 target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8());
    std::fflush(stderr);
    // Every failure returns the original file, so the caller's load reports the error itself.
    return file;
}

juce::File getLinkedChildFile(const juce::File& folder, const std::string& name)
{
    return GetJuceFileAtPath(folder.getChildFile(juce::String(toSystemPath(name))));
}

int luaCreateFont(lua_State* L)
{
    // With no arguments the font is JUCE's default and bypasses the name cache.
    if (lua_gettop(L) == 0) {
        pushLuaFont(L, recordOf(juce::Font()));
        return 1;
    }
    std::string name;
    if (lua_type(L, 1) == LUA_TNUMBER) {
        const lua_Number which = lua_tonumber(L, 1);
        // Only exact values are accepted, so 1.5 raises the argument error.
        if (which == 1)
            name = juce::Font::getDefaultSansSerifFontName().toStdString();
        else if (which == 2)
            name = juce::Font::getDefaultSerifFontName().toStdString();
        else if (which == 3)
            name = juce::Font::getDefaultMonospacedFontName().toStdString();
        else
            return luaL_argerror(L, 1, "expected integer between 1 and 3, or string");
    } else {
        std::size_t length = 0;
        const char* text = luaL_checklstring(L, 1, &length);
        name.assign(text, length);
    }
    int flags = 0;
    const int styleType = lua_type(L, 2);
    // A string or missing style leaves flags at 0. Example: 3 means bold plus italic, while 2.5,
    // -1 and 8 raise an error.
    if (styleType != LUA_TSTRING && styleType != LUA_TNONE && styleType != LUA_TNIL) {
        const lua_Number style = lua_tonumber(L, 2);
        if (styleType != LUA_TNUMBER || style != std::floor(style) || style < 0 || style > kAllStyleFlags)
            return luaL_argerror(L, 2, "expected a combination of style flags 0, 1, 2 and 4");
        flags = static_cast<int>(style);
    }
    float size = static_cast<float>(luaL_optnumber(L, 3, 15.0));
    // A fourth string argument makes size the ink height wanted for that sample text. Example:
    // size 10 with a sample whose ink is 11 high at height 15 gives 10 × 15 / 11 ≈ 13.6.
    if (lua_type(L, 4) == LUA_TSTRING) {
        std::unique_ptr<LuaComponentFont> measuring = getFontByName(name, kCachedHeight, flags);
        juce::GlyphArrangement glyphs;
        // The very large width keeps the sample on one line, and the baseline sits at the ascent.
        glyphs.addJustifiedText(measuring->font, juce::String::fromUTF8(lua_tostring(L, 4)), 0.0f,
                                measuring->font.getAscent(), 1000000.0f, juce::Justification::topLeft);
        juce::Path outlines;
        glyphs.createPath(outlines);
        float inkHeight = outlines.getBounds().getHeight();
        // Text with no ink, such as spaces, gives height 0, and the fixed 7 stands in to avoid
        // dividing by zero.
        if (inkHeight == 0.0f)
            inkHeight = 7.0f;
        size = size * kCachedHeight / inkHeight;
    }
    pushLuaFont(L, getFontByName(name, size, flags));
    return 1;
}

int luaCreateFontInPoints(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const auto points = static_cast<float>(luaL_checknumber(L, 2));
    // A drive-letter path is rejected even if it exists. luaL_error does not return.
    if (hasDriveLetter(path) || !fileAt(path).existsAsFile())
        return luaL_error(L, "Font file %s does not exist.\n", path);
    // The file can still fail to load, and then the sans-serif fallback gets the point size.
    std::unique_ptr<LuaComponentFont> record = createFontFromFile(path, 10.0f);
    record->font.setHeight(heightForPoints(record->font, points));
    pushLuaFont(L, std::move(record));
    return 1;
}

int luaCopyFontWithPoints(lua_State* L)
{
    const LuaComponentFont* source = checkFontArgument(L, 1);
    const auto points = static_cast<float>(luaL_checknumber(L, 2));
    // The copy keeps the source's centring offset, computed at the source's height before the
    // resize.
    std::unique_ptr<LuaComponentFont> copy = recordOf(source->font);
    copy->font.setHeight(heightForPoints(copy->font, points));
    pushLuaFont(L, std::move(copy));
    return 1;
}

int luaCopyFontWithUnderline(lua_State* L)
{
    const LuaComponentFont* source = checkFontArgument(L, 1);
    std::unique_ptr<LuaComponentFont> copy = recordOf(source->font);
    copy->font.setUnderline(true);
    pushLuaFont(L, std::move(copy));
    return 1;
}

int luaGetFontSizeInPoints(lua_State* L)
{
    // The font comes from argument 4; arguments 1 to 3 are not read.
    const LuaComponentFont* font = checkFontArgument(L, 4);
    lua_pushnumber(L, font->font.getHeightInPoints());
    return 1;
}

int luaMeasureText(lua_State* L)
{
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const auto maxWidth = static_cast<float>(luaL_checknumber(L, 2));
    const lua_Number justification = lua_tonumber(L, 3);
    if (lua_type(L, 3) != LUA_TNUMBER || (justification != 1 && justification != 2 && justification != 3))
        return luaL_argerror(L, 3, "expected justification integer 1, 2 or 3");
    // Null both for a value that is not a font and for a font already collected.
    const LuaComponentFont* font = toLuaFont(L, 4);
    if (!font)
        return luaL_argerror(L, 4, "bad font");
    const bool outline = lua_toboolean(L, 5) != 0;
    const lua_Number lineHeight = luaL_optnumber(L, 6, 0.0);

    static constexpr juce::Justification::Flags horizontal[] = {
        juce::Justification::left, juce::Justification::horizontallyCentred, juce::Justification::right};
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText(font->font, juce::String::fromUTF8(text, static_cast<int>(length)), 0.0f,
                            font->font.getAscent(), maxWidth,
                            juce::Justification(horizontal[static_cast<int>(justification) - 1] | juce::Justification::top));
    // The text pointer is no longer needed here, so the stack can be cleared before the results
    // are pushed.
    lua_settop(L, 0);
    if (outline) {
        juce::Path outlines;
        // Outline mode returns the float ink bounds as x, y, width and height, with y measured
        // from the top of the line.
        glyphs.createPath(outlines);
        const juce::Rectangle<float> bounds = outlines.getBounds();
        lua_pushnumber(L, bounds.getX());
        lua_pushnumber(L, bounds.getY());
        lua_pushnumber(L, bounds.getWidth());
        lua_pushnumber(L, bounds.getHeight());
        return 4;
    }
    // These are glyph cell boxes over all glyphs, not ink, so blank space counts.
    const juce::Rectangle<float> box = glyphs.getBoundingBox(0, -1, false);
    const double line = lineHeight > 0.0 ? lineHeight : static_cast<double>(font->font.getHeight());
    const double bottom = static_cast<double>(box.getY()) + static_cast<double>(box.getHeight());
    lua_pushinteger(L, static_cast<lua_Integer>(std::ceil(static_cast<double>(box.getX()) + box.getWidth())));
    lua_pushinteger(L, static_cast<lua_Integer>(std::ceil(std::floor(bottom / line + 0.5) * line)));
    return 2;
}

} // namespace qel
