// Bitmaps of the GUI scripts: the image cache, new bitmap values, PNG files and data, editable
// bitmaps made from raw pixels, transparent borders cropped away, and the platformGUI functions.
#include "gui/lua_bitmaps.h"

#include "gui/lua_component.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <png.h>

namespace qel {

// The cache is a function-local static: it is built on the first call and destroyed at process
// exit, when its destructor deletes every image it was ever given.
QELImageCache& QELImageCache::instance()
{
    static QELImageCache cache;
    return cache;
}

QELImageCache::~QELImageCache()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Every pointer ever stored is deleted here, including images whose key was later replaced,
    // because cachedImages_ is never pruned.
    for (juce::Image* image : cachedImages_)
        delete image;
    cachedImages_.clear();
    cachedImageByKey_.clear();
    editableFlagByImage_.clear();
    textByKey_.clear();
    reportedKeys_.clear();
}

void QELImageCache::CacheImage(const std::string& key, juce::Image* image, bool editable, const std::string* text)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Only the first repeat of a key is refused, because reportedKeys_ then remembers it. For
    // example, three stores under "k": the first is kept, the second is logged and ignored, and
    // the third replaces the first.
    if (cachedImageByKey_.count(key) != 0 && reportedKeys_.count(key) == 0) {
        std::fprintf(stderr, "QELImageCache::CacheImage called twice with the same key: %s\n", key.c_str());
        std::fflush(stderr);
        reportedKeys_.insert(key);
        return;
    }
    // A replaced image stays in this set, so holds() keeps answering true for it and it is still
    // deleted at exit.
    cachedImages_.insert(image);
    cachedImageByKey_[key] = image;
    editableFlagByImage_[image] = editable;
    if (text)
        textByKey_[key] = *text;
}

std::optional<QELImageCache::Lookup> QELImageCache::find(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const auto entry = cachedImageByKey_.find(key);
    if (entry == cachedImageByKey_.end())
        return std::nullopt;
    Lookup lookup;
    lookup.image = entry->second;
    if (const auto text = textByKey_.find(key); text != textByKey_.end())
        lookup.text = text->second;
    // Only a non-null image has a flag. A key stored with a null image reports editable as false.
    if (lookup.image)
        lookup.editable = editableFlagByImage_[lookup.image];
    return lookup;
}

bool QELImageCache::holds(const juce::Image* image)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return cachedImages_.count(const_cast<juce::Image*>(image)) != 0;
}

// A noexcept wrapper of holds(): any exception from locking or the set lookup is answered with
// true.
bool imageCacheHolds(const juce::Image* image) noexcept
{
    try {
        return QELImageCache::instance().holds(image);
    } catch (...) {
        // Keeping an image that may be the cache's is safe; deleting it is not.
        return true;
    }
}

void pushNewLuaBitmap(lua_State* L, const juce::Image& image)
{
    // The unique_ptr owns the new handle until pushLuaBitmap has returned; only then is the handle
    // released to the userdata.
    auto handle = std::make_unique<juce::Image>(image);
    pushLuaBitmap(L, handle.get());
    handle.release();
}

namespace {

LuaComponent* requireMain(lua_State* L)
{
    // Raises a Lua error when the state has no main component. Every platformGUI bitmap function
    // but savePNGFile calls this first.
    return getMainLuaComponent(L, true);
}

// The image of the bitmap at index (an argument error for another value); null when it holds none.
juce::Image* checkBitmap(lua_State* L, int index)
{
    // luaL_checkudata raises an argument error for any other value; the userdata holds a pointer
    // to the image.
    return *static_cast<juce::Image**>(luaL_checkudata(L, index, kLuaBitmapMetatable));
}

// Pushes a bitmap that owns image and is editable by the scripts of main's state.
void pushEditableBitmap(lua_State* L, LuaComponent* main, const juce::Image& image)
{
    pushNewLuaBitmap(L, image);
    // toLuaBitmap(L, -1) reads back the image just pushed. Editability is tracked per main
    // component, by image address.
    main->editableBitmaps().insert(toLuaBitmap(L, -1));
}

// A path as a script gives it: absolute, or relative to the working folder.
juce::File fileAt(const char* path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path));
}

// PNG bytes decoded by libpng's simplified interface, which answers a damaged stream with a
// failure (the toolkit's reader, built on the system's libpng, crashes on some); null when the
// bytes hold no valid PNG. Images with alpha become premultiplied ARGB, others RGB, as the
// toolkit's reader makes them.
juce::Image decodePng(const void* data, std::size_t size)
{
    // The struct must be zeroed and its version set before libpng's simplified reader accepts it.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size))
        return {};
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Only the alpha flag of the file is kept; libpng converts any PNG colour type to the byte
    // layout requested here.
    png.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    // The size is computed in 64 bits first. For example, 30000 × 30000 × 4 bytes is 3.6e9, above
    // INT_MAX, so the image is rejected.
    const std::int64_t bytes = static_cast<std::int64_t>(png.width) * png.height * (alpha ? 4 : 3);
    if (png.width < 1 || png.height < 1 || bytes > INT_MAX) {
        png_image_free(&png);
        return {};
    }
    // The image is not cleared, because finish_read writes every row.
    juce::Image image(alpha ? juce::Image::ARGB : juce::Image::RGB, static_cast<int>(png.width),
                      static_cast<int>(png.height), false);
    bool read = false;
    {
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        // Passing the bitmap's own lineStride lets libpng respect any row padding of the image.
        read = png_image_finish_read(&png, nullptr, pixels.data, pixels.lineStride, nullptr) != 0;
        if (read && alpha)
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    reinterpret_cast<juce::PixelARGB*>(pixels.getPixelPointer(x, y))->premultiply();
    }
    png_image_free(&png);
    // A read that fails after the image was allocated still gives a null image.
    return read ? image : juce::Image();
}

int loadPNGFile(lua_State* L)
{
    requireMain(L);
    const char* path = luaL_checkstring(L, 1);
    juce::FileInputStream stream(fileAt(path));
    if (!stream.openedOk())
        return luaL_error(L, "Could not open PNG file: %s", path);
    juce::MemoryBlock bytes;
    // The whole file is read into memory, and decodePng works on those bytes.
    stream.readIntoMemoryBlock(bytes);
    const juce::Image image = decodePng(bytes.getData(), bytes.getSize());
    if (!image.isValid())
        return luaL_error(L, "PNG file %s is not valid.", path);
    // Loaded bitmaps are pushed as not editable; only createBitmap and cropBitmap make editable
    // ones.
    pushNewLuaBitmap(L, image);
    return 1;
}

int loadPNGString(lua_State* L)
{
    requireMain(L);
    std::size_t length = 0;
    // The length is taken explicitly, so PNG bytes containing zero bytes are passed whole.
    const char* data = luaL_checklstring(L, 1, &length);
    const juce::Image image = decodePng(data, length);
    if (!image.isValid())
        return luaL_error(L, "Provided PNG data is not valid.");
    pushNewLuaBitmap(L, image);
    return 1;
}

// The image goes to a sibling temporary file that then replaces the target, so that an existing
// larger file is never left with the old file's tail behind the new image.
int savePNGFile(lua_State* L)
{
    const juce::Image* image = checkBitmap(L, 1);
    const char* path = luaL_checkstring(L, 2);
    bool written = false;
    // A null or invalid bitmap answers false without touching the file system.
    if (image && image->isValid()) {
        const juce::File target = fileAt(path);
        // The temporary file sits beside the target. If it is never moved over the target, its
        // destructor removes it.
        juce::TemporaryFile temporary(target);
        {
            juce::FileOutputStream stream(temporary.getFile(), 16384);
            juce::PNGImageFormat png;
            written = stream.openedOk() && png.writeImageToStream(*image, stream);
            // The buffered bytes are flushed before the status is read, so a failed final write
            // shows in that status.
            stream.flush();
            written = written && stream.getStatus().wasOk();
        }
        // The target is replaced only when every write succeeded; otherwise the old file is left
        // as it was.
        written = written && temporary.overwriteTargetFileWithTemporary();
    }
    lua_pushboolean(L, written);
    return 1;
}

int getCachedBitmap(lua_State* L)
{
    LuaComponent* main = requireMain(L);
    std::size_t length = 0;
    const char* key = luaL_checklstring(L, 1, &length);
    const auto entry = QELImageCache::instance().find(std::string(key, length));
    // An unknown key returns no values. A known key returns three: the bitmap or nil, the text or
    // nil, and true, which separates a key stored with nil and no text from an unknown one.
    if (!entry)
        return 0;
    if (entry->image) {
        if (entry->editable)
            main->editableBitmaps().insert(entry->image);
        pushLuaBitmap(L, entry->image);
    } else {
        lua_pushnil(L);
    }
    if (entry->text)
        lua_pushlstring(L, entry->text->data(), entry->text->size());
    else
        lua_pushnil(L);
    lua_pushboolean(L, 1);
    return 3;
}

int addCachedBitmap(lua_State* L)
{
    LuaComponent* main = requireMain(L);
    std::size_t keyLength = 0;
    const char* key = luaL_checklstring(L, 1, &keyLength);
    // Argument 2 must be given, even if only as nil: nil stores a null image, and an absent
    // argument fails checkBitmap.
    juce::Image* image = lua_type(L, 2) == LUA_TNIL ? nullptr : checkBitmap(L, 2);
    std::optional<std::string> text;
    if (!lua_isnoneornil(L, 3)) {
        std::size_t textLength = 0;
        const char* bytes = luaL_checklstring(L, 3, &textLength);
        text.emplace(bytes, textLength);
    }
    // The stored image counts as editable only when this main component's set holds it.
    const bool editable = image && main->editableBitmaps().count(image) != 0;
    QELImageCache::instance().CacheImage(std::string(key, keyLength), image, editable, text ? &*text : nullptr);
    return 0;
}

int cropBitmap(lua_State* L)
{
    LuaComponent* main = requireMain(L);
    const juce::Image* image = checkBitmap(L, 1);
    // A null image gives the same error as a non-ARGB one.
    if (!image || image->getFormat() != juce::Image::ARGB)
        return luaL_error(L, "cropBitmap: bitmap must be in RGBA format.");
    const lua_Number gridArgument = luaL_optnumber(L, 2, 1.0);
    // The grid is clamped and truncated: 0.5 gives 1, 7.9 gives 7, and 1e6 gives 65536. A NaN
    // fails both comparisons and gives 1.
    const int grid = gridArgument >= 1.0 && gridArgument <= 65536.0 ? static_cast<int>(gridArgument)
                                                                     : (gridArgument > 65536.0 ? 65536 : 1);
    const int w = image->getWidth();
    const int h = image->getHeight();
    if (w < 1 || h < 1)
        return 0;
    // The bounds start inverted, so the first pixel with any alpha sets all four. right stays −1
    // only when every pixel is transparent.
    int left = w, right = -1, top = h, bottom = -1;
    {
        const juce::Image::BitmapData pixels(*image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (reinterpret_cast<const juce::PixelARGB*>(pixels.getPixelPointer(x, y))->getAlpha() == 0)
                    continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // A fully transparent bitmap returns no values.
    if (right < 0)
        return 0;
    // The box is snapped outward to the grid. With grid 8, left 10 and right 20: x0 = 8, the right
    // edge is 16 + 8 = 24, and width is 16. The box may extend past the source, where the cleared
    // copy stays transparent.
    const int x0 = left - left % grid;
    const int y0 = top - top % grid;
    const int width = (right - right % grid + grid) - x0;
    const int height = (bottom - bottom % grid + grid) - y0;
    if (width == w && height == h) {
        // When the snapped box is the whole image, the same bitmap value is returned rather than a
        // copy.
        lua_pushvalue(L, 1);
    } else {
        juce::Image cropped(juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g(cropped);
            // Drawing at the negative offset moves the box's top-left corner to the copy's origin.
            g.drawImageAt(*image, -x0, -y0);
        }
        pushEditableBitmap(L, main, cropped);
    }
    // The five results are the bitmap, then x0, y0, width and height of the box in source pixels.
    lua_pushinteger(L, x0);
    lua_pushinteger(L, y0);
    lua_pushinteger(L, width);
    lua_pushinteger(L, height);
    return 5;
}

// A side of createBitmap: at least 1 (an argument error below), saturated far above any image.
int sideArgument(lua_State* L, int index)
{
    const lua_Number value = luaL_checknumber(L, index);
    luaL_argcheck(L, value >= 1.0, index, "must be at least 1");
    // Fractions are truncated (2.7 gives 2), and huge values saturate so the byte-count check
    // below rejects them instead of overflowing.
    return value >= static_cast<lua_Number>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

int createBitmap(lua_State* L)
{
    static const char* const formats[] = {"single", "rgb", "rgba", nullptr};
    static const juce::Image::PixelFormat pixelFormats[] = {juce::Image::SingleChannel, juce::Image::RGB,
                                                            juce::Image::ARGB};
    static const int bytesPerPixel[] = {1, 3, 4};
    LuaComponent* main = requireMain(L);
    const int width = sideArgument(L, 1);
    const int height = sideArgument(L, 2);
    // With a null default the format is required; its index selects from the three parallel
    // arrays.
    const int format = luaL_checkoption(L, 3, nullptr, formats);
    const int bytes = bytesPerPixel[format];
    const std::int64_t expected = static_cast<std::int64_t>(width) * height * bytes;
    // For example, 30000 × 30000 "rgba" is 3.6e9 bytes, so it is refused.
    luaL_argcheck(L, expected <= INT_MAX, 1, "width * height * bytes per pixel does not fit in an int");
    std::size_t length = 0;
    // Without data the image stays cleared, because it was created with clearing on.
    const char* data = lua_isnoneornil(L, 4) ? nullptr : luaL_checklstring(L, 4, &length);
    if (data && static_cast<std::int64_t>(length) != expected)
        return luaL_error(L, "Data size is %d, expected %d (width * height * %d byte per pixel)",
                          length > INT_MAX ? INT_MAX : static_cast<int>(length), static_cast<int>(expected), bytes);
    juce::Image image(pixelFormats[format], width, height, true);
    if (data) {
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        // Copying is done row by row, because the bitmap's line stride may exceed the tightly
        // packed source row.
        const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytes);
        for (int y = 0; y < height; ++y) {
            const auto* source = reinterpret_cast<const std::uint8_t*>(data) + rowBytes * static_cast<std::size_t>(y);
            std::uint8_t* row = pixels.getLinePointer(y);
            if (pixelFormats[format] != juce::Image::ARGB) {
                std::memcpy(row, source, rowBytes);
                continue;
            }
            // Straight R, G, B, A bytes become the 32-bit ARGB pixel as they are.
            for (int x = 0; x < width; ++x, source += 4) {
                const std::uint32_t argb = static_cast<std::uint32_t>(source[3]) << 24
                                           | static_cast<std::uint32_t>(source[0]) << 16
                                           | static_cast<std::uint32_t>(source[1]) << 8 | source[2];
                // The 32-bit value is copied in native byte order, which is how the bitmap stores
                // an ARGB pixel.
                std::memcpy(row + 4 * x, &argb, 4);
            }
        }
    }
    // New bitmaps are editable by the scripts of this main component.
    pushEditableBitmap(L, main, image);
    return 1;
}

// luaL_register reads entries up to the null pair that ends this table.
const luaL_Reg kBitmapFunctions[] = {
    {"loadPNGFile", loadPNGFile},
    {"loadPNGString", loadPNGString},
    {"savePNGFile", savePNGFile},
    {"getCachedBitmap", getCachedBitmap},
    {"addCachedBitmap", addCachedBitmap},
    {"cropBitmap", cropBitmap},
    {"createBitmap", createBitmap},
    {nullptr, nullptr},
};

} // namespace

void registerBitmapFunctions(lua_State* L)
{
    // luaL_register leaves the platformGUI table on the stack; popping it keeps the caller's stack
    // balanced.
    luaL_register(L, "platformGUI", kBitmapFunctions);
    lua_pop(L, 1);
}

} // namespace qel
