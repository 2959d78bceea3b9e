// The drawing-operation list interpreter: reads a script's flat array slot by slot and draws each
// operation on a JUCE graphics context.
//
// Lua errors unwind with longjmp, which skips C++ destructors: the function that reads the list
// raises errors but holds only plain values, and every JUCE object lives in a drawing helper that
// is called once its arguments are checked and never raises.
#include "gui/gc_operations.h"

#include "gui/lua_component.h"
#include "gui/lua_gui_types.h"
#include "gui/painter_object.h"
#include "product_common/lua_binding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace qel {
namespace {

// What one interpretation carries besides the Lua stack; it outlives the protected call so that
// the saves of a list that failed half-way can still be undone.
struct GcContext {
    LuaComponent* component = nullptr;
    juce::Graphics* g = nullptr;
    // Counts saveState calls not yet restored, so interpretProtected can undo them even after a
    // Lua error has cut the list short.
    int saves = 0;
    // The sum of all code 2020 offsets. The code 2010 clips add it to reach the coordinates of the
    // last save, in which c.clip is kept.
    int originX = 0, originY = 0;
    // Starts as a large rectangle, so the first code 2010 intersection simply yields its own
    // rectangle: with origin 0, a rectangle of (10, 10, 50, 50) becomes the clip.
    juce::Rectangle<int> clip{0, 0, 20000, 20000};
    // Pushes beyond this depth have no slot; a script never nests clips that deep.
    static constexpr int kMaxClipDepth = 256;
    juce::Rectangle<int> clipStack[kMaxClipDepth];
    // Counts pushes, including those past kMaxClipDepth, so pops still pair with pushes. A pop at
    // that depth finds no stored clip and reapplies the current one.
    int clipDepth = 0;

    void save()
    {
        g->saveState();
        ++saves;
    }
    void restore()
    {
        // Restoring with no save open does nothing, so a list with more restores than saves cannot
        // pop the caller's graphics states.
        if (saves > 0) {
            g->restoreState();
            --saves;
        }
    }
};

// Slots of each operation, its code's own slot included; 0 for an unknown code.
int slotCount(int code)
{
    // The list is flat: an operation at slot s fills slots s to s + count - 1. Code 100 at slot 1
    // uses slots 1 to 10, and the next code is read at slot 11.
    switch (code) {
    case 0: return 5;
    case 10: return 1;
    case 20: return 4;
    case 30: return 6;
    case 100: return 10;
    case 110: return 10;
    case 120: return 10;
    case 150: return 7;
    case 200: return 10;
    case 210: return 11;
    case 220: return 12;
    case 250: return 9;
    case 251: return 17;
    case 260: return 10;
    case 261: return 18;
    case 262: return 9;
    case 263: return 16;
    case 270: return 11;
    case 300: return 11;
    case 301: return 14;
    case 310: return 14;
    case 410: return 18;
    case 500: return 4;
    case 1100: return 8;
    case 1250: return 6;
    case 1260: return 7;
    case 1300: return 5;
    case 1305: return 7;
    case 1400: return 7;
    case 1405: return 9;
    case 1410: return 9;
    case 1415: return 9;
    case 2000: return 1;
    case 2001: return 1;
    case 2010: return 5;
    case 2020: return 3;
    default: return 0;
    }
}

juce::Colour packedColour(double value)
{
    // Passing through a 64-bit integer keeps the low 32 bits of a negative or large number. The
    // value is read as RGBA and rotated to ARGB: 0x11223344 becomes 0x44112233.
    const auto rgba = static_cast<std::uint32_t>(static_cast<std::int64_t>(value));
    return juce::Colour((rgba >> 8) | (rgba << 24));
}

juce::Colour colourOf(int r, int g, int b, int a)
{
    // Each channel is cut to 8 bits, so a value such as 256 wraps to 0.
    return juce::Colour(static_cast<juce::uint8>(r), static_cast<juce::uint8>(g), static_cast<juce::uint8>(b),
                        static_cast<juce::uint8>(a));
}

juce::Justification horizontalJustification(int index)
{
    // 0 left, 1 right, 2 centre, 3 none.
    static const int flags[] = {juce::Justification::left, juce::Justification::right,
                                juce::Justification::horizontallyCentred, 0};
    return juce::Justification(flags[index]);
}

// ---- Drawing helpers: they never raise.

// One line with its baseline at y. JUCE's own single-line drawing caches its layouts without the
// justification in the key, so a right or centred line where a left one was drawn before would
// come out left: only left lines go through it.
void singleLineText(juce::Graphics& g, const juce::String& text, int x, int y, juce::Justification justification)
{
    const int flags = justification.getOnlyHorizontalFlags();
    if (flags == juce::Justification::left) {
        g.drawSingleLineText(text, x, y, justification);
        return;
    }
    if (text.isEmpty())
        return;
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(g.getCurrentFont(), text, static_cast<float>(x), static_cast<float>(y));
    // A right line is shifted left by its full width and a centred one by half of it: a 40-pixel
    // line at x 100 starts at 60 when right and at 80 when centred.
    float width = glyphs.getBoundingBox(0, -1, true).getWidth();
    if ((flags & (juce::Justification::horizontallyCentred | juce::Justification::horizontallyJustified)) != 0)
        width /= 2.0f;
    glyphs.draw(g, juce::AffineTransform::translation(-width, 0.0f));
}

void dottedLine(juce::Graphics& g, int x, int y, int length, int dash, int gap, bool vertical)
{
    // Dashes of single pixels are separated by gaps. With length 10, dash 2 and gap 3, pixels 0,
    // 1, 5 and 6 are drawn; the loop then stops because the gap of 3 is not shorter than the 3
    // pixels left.
    int remaining = length;
    int p = vertical ? y : x;
    while (remaining > 0) {
        const int before = remaining;
        const int count = std::min(dash, remaining);
        for (int i = 0; i < count; ++i, ++p) {
            if (vertical)
                g.fillRect(x, p, 1, 1);
            else
                g.fillRect(p, y, 1, 1);
        }
        // A negative dash draws nothing and leaves the remaining length as it was.
        if (count > 0)
            remaining -= count;
        p += gap;
        if (gap >= remaining)
            break;
        remaining -= gap;
        // A dash and gap of no length together would never reach the end.
        if (remaining >= before)
            break;
    }
}

void cutOutOfClip(juce::Graphics& g, int x, int y, int w, int h, float radius)
{
    juce::Path path;
    path.addRectangle(g.getClipBounds());
    if (radius > 0.0f)
        path.addRoundedRectangle(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                                 static_cast<float>(h), radius);
    else
        path.addRectangle(x, y, w, h);
    // With even-odd winding, the inner shape becomes a hole in the rectangle of the clip bounds,
    // so reducing the clip to this path removes that shape from the drawable area.
    path.setUsingNonZeroWinding(false);
    g.reduceClipRegion(path);
}

// The software renderer's outline: a ring of clip around a filled rounded rectangle.
void roundedOutline(GcContext& c, float x, float y, float w, float h, float t, float radius)
{
    juce::Path ring;
    ring.addRectangle(x, y, w, h);
    // The inner corner radius is smaller by half the thickness: radius 6 and thickness 2 give an
    // inner edge inset by 2 with radius 5. A zero result gives square inner corners.
    const float inner = std::max(radius - t / 2.0f, 0.0f);
    if (inner > 0.0f)
        ring.addRoundedRectangle(x + t, y + t, w - 2.0f * t, h - 2.0f * t, inner);
    else
        ring.addRectangle(x + t, y + t, w - 2.0f * t, h - 2.0f * t);
    ring.setUsingNonZeroWinding(false);
    c.save();
    c.g->reduceClipRegion(ring);
    c.g->fillRoundedRectangle(x, y, w, h, radius);
    c.restore();
}

void arc(juce::Graphics& g, float x, float y, float w, float h, float from, float to, float t)
{
    juce::Path path;
    // Inset by half the stroke thickness, so the stroke stays within the given box.
    path.addArc(x + t / 2.0f, y + t / 2.0f, w - t, h - t, from, to, true);
    g.strokePath(path, juce::PathStrokeType(t));
}

void gradientFill(juce::Graphics& g, juce::Colour c1, juce::Colour c2, const float points[4])
{
    // points holds the start and end of a linear gradient as x1, y1, x2, y2.
    g.setGradientFill(juce::ColourGradient(c1, points[0], points[1], c2, points[2], points[3], false));
}

void saturationBrightnessSquare(juce::Graphics& g, float x, float y, float w, float h, juce::Colour colour)
{
    // Saturation rises from left to right and brightness falls from top to bottom. In a
    // 100-pixel-wide square, column 50 has saturation 0.5. The image is rebuilt on every call.
    const int width = static_cast<int>(w);
    const int height = static_cast<int>(h);
    if (width <= 0 || height <= 0)
        return;
    const float hue = colour.getHue();
    juce::Image square(juce::Image::ARGB, width, height, false);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            square.setPixelAt(i, j,
                              juce::Colour::fromHSV(hue, static_cast<float>(i) / static_cast<float>(width),
                                                    1.0f - static_cast<float>(j) / static_cast<float>(height), 1.0f));
    g.drawImageAt(square, static_cast<int>(x), static_cast<int>(y));
}

void checkerboard(GcContext& c, float x, float y, float w, float h, juce::Colour c1, juce::Colour c2, float cw,
                  float ch, float radius)
{
    juce::Graphics& g = *c.g;
    const juce::Rectangle<int> area(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
    const int checkWidth = static_cast<int>(cw);
    const int checkHeight = static_cast<int>(ch);
    // Checks smaller than one pixel draw nothing.
    if (checkWidth <= 0 || checkHeight <= 0)
        return;
    if (radius == 0.0f) {
        g.fillCheckerBoard(area.toFloat(), static_cast<float>(checkWidth), static_cast<float>(checkHeight), c1, c2);
        return;
    }
    c.save();
    if (c1 == c2) {
        g.setColour(c1);
        g.fillRoundedRectangle(area.toFloat(), radius);
    } else {
        // Only checks that cross the part of the area inside the current clip are filled. They
        // stay anchored at the area's corner, so the pattern does not move with the clip.
        const juce::Rectangle<int> covered = area.getIntersection(g.getClipBounds());
        if (!covered.isEmpty()) {
            juce::Path rounded;
            rounded.addRoundedRectangle(x, y, w, h, radius);
            g.reduceClipRegion(rounded);
            // For an area at x 10 with 8-pixel checks and a clip starting at 30, the first column
            // is floor(20 / 8) = 2, whose check starts at x 26.
            const int firstColumn = static_cast<int>(std::floor((static_cast<float>(covered.getX()) - x) / cw));
            const int firstRow = static_cast<int>(std::floor((static_cast<float>(covered.getY()) - y) / ch));
            for (int pass = 0; pass < 2; ++pass) {
                g.setColour(pass == 0 ? c1 : c2);
                for (int row = firstRow; y + static_cast<float>(row) * ch < static_cast<float>(covered.getBottom()); ++row)
                    for (int column = firstColumn; x + static_cast<float>(column) * cw < static_cast<float>(covered.getRight());
                         ++column)
                        if (((column + row) & 1) == pass)
                            g.fillRect(juce::Rectangle<float>(x + static_cast<float>(column) * cw,
                                                              y + static_cast<float>(row) * ch, cw, ch));
            }
        }
    }
    c.restore();
}

void pie(juce::Graphics& g, float x, float y, float w, float h, float from, float to)
{
    juce::Path path;
    // An inner radius of 0 gives a solid wedge rather than a ring segment.
    path.addPieSegment(x, y, w, h, from, to, 0.0f);
    g.fillPath(path);
}

void rotatedImage(juce::Graphics& g, const juce::Image& image, int x, int y, int dw, int dh, int sw, int sh, float px,
                  float py, float angle)
{
    // A zero source size would divide by zero in the scale below.
    if (sw == 0 || sh == 0)
        return;
    // The source size is scaled to the destination size (source 50 and destination 100 give a
    // factor of 2). The image is then rotated about (px, py) in those scaled coordinates, and only
    // then moved to x, y.
    const auto transform = juce::AffineTransform::scale(static_cast<float>(dw) / static_cast<float>(sw),
                                                        static_cast<float>(dh) / static_cast<float>(sh))
                               .rotated(angle, px, py)
                               .translated(static_cast<float>(x), static_cast<float>(y));
    g.drawImageTransformed(image, transform, false);
}

juce::String textOf(const char* text, std::size_t length)
{
    return juce::String::fromUTF8(text, static_cast<int>(length));
}

void textInBox(juce::Graphics& g, int x, float y, float w, float h, const char* text, std::size_t length, int jv,
               const juce::Font& font, bool single, float hscale)
{
    static const int flags[] = {juce::Justification::topLeft, juce::Justification::centredTop,
                                juce::Justification::topRight};
    // jv has already been checked to be 1 to 3, which map to top-left, top-centred and top-right.
    const juce::Justification justification(flags[jv - 1]);
    juce::GlyphArrangement glyphs;
    // Wrapped text has its first baseline one ascent below y; single text is fitted into the box
    // on one line, without squashing.
    if (!single) {
        glyphs.addJustifiedText(font, textOf(text, length), static_cast<float>(x), y + font.getAscent(), w,
                                justification);
        glyphs.draw(g);
    } else if (hscale == 1.0f) {
        glyphs.addFittedText(font, textOf(text, length), static_cast<float>(x), y, w, h, justification, 1, 1.0f);
        glyphs.draw(g);
    } else {
        // Laid out at x 0, so the horizontal scale shrinks the text but not its position; x is
        // added after scaling.
        glyphs.addFittedText(font, textOf(text, length), 0.0f, y, w, h, justification, 1, 1.0f);
        glyphs.draw(g, juce::AffineTransform::scale(hscale, 1.0f).translated(static_cast<float>(x) - 0.4f, 0.0f));
    }
}

void roundedLine(juce::Graphics& g, float x1, float y1, float x2, float y2, float t)
{
    if (x1 == x2 && y1 == y2) {
        // A path of no length draws nothing: nudge it so that the caps make a dot.
        x2 += 0.00001f;
        y2 += 0.00001f;
    }
    juce::Path path;
    path.startNewSubPath(x1, y1);
    path.lineTo(x2, y2);
    g.strokePath(path, juce::PathStrokeType(t, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

void imageWithProperties(juce::Graphics& g, const juce::Image& image, float x, float y)
{
    float ox = 0.0f, oy = 0.0f;
    if (image.isValid()) {
        const juce::var* offset = image.getProperties()->getVarPointer("offset");
        if (offset && offset->isArray() && offset->size() >= 2) {
            ox = static_cast<float>(static_cast<double>((*offset)[0]));
            oy = static_cast<float>(static_cast<double>((*offset)[1]));
        }
    }
    // The position is divided by s before the image is scaled by s, so it lands at x, y, while the
    // offset is scaled with the image: with s 2, x 10 and an offset of 3, the image is drawn at
    // 16.
    const float s = imageScaling(image);
    if (s == 1.0f)
        g.drawImageTransformed(image, juce::AffineTransform::translation(x + ox, y + oy), false);
    else
        g.drawImageTransformed(image, juce::AffineTransform::translation(x / s + ox, y / s + oy).scaled(s), false);
}

void imageFitted(GcContext& c, const juce::Image& image, float x, float y, float w, float h)
{
    const float scaling = imageScaling(image);
    const float iw = image.isNull() ? 0.0f : static_cast<float>(image.getWidth()) * scaling;
    const float ih = image.isNull() ? 0.0f : static_cast<float>(image.getHeight()) * scaling;
    if (iw <= 0.0f || ih <= 0.0f)
        return;
    // The image is fitted inside the box, keeping its proportions and centring it on the axis with
    // room to spare. A 50 by 50 image in a 100 by 50 box gives k 1 and dx 25.
    const float sx = w / iw;
    const float sy = h / ih;
    float k = sx, dx = 0.0f, dy = 0.0f;
    if (sx != sy) {
        if (sx >= sy) {
            k = sy;
            dx = (w - iw * k) / 2.0f;
        } else {
            k = sx;
            dy = (h - ih * k) / 2.0f;
        }
    }
    c.save();
    c.g->addTransform(juce::AffineTransform::scale(k).translated(x + dx, y + dy));
    imageWithProperties(*c.g, image, 0.0f, 0.0f);
    c.restore();
}

int anchorOf(int just, float x, float w)
{
    switch (just) {
    // Right anchors at the right edge, centre at the rounded middle, and left at the rounded-up x.
    // For x 10.2 and w 20, these give 30, 20 and 11.
    case 1: return static_cast<int>(std::floor(x + w));
    case 2: return static_cast<int>(std::floor(x + 0.5f + w / 2.0f));
    default: return static_cast<int>(std::ceil(x));
    }
}

void singleLine(GcContext& c, float x, float y, float w, float h, const char* text, std::size_t length, juce::Colour colour,
                const juce::Font& font, float centringOffset, int just, bool shrink)
{
    juce::Graphics& g = *c.g;
    const juce::String line = textOf(text, length);
    juce::Font used = font;
    if (shrink) {
        const float width = font.getStringWidthFloat(line);
        // The font height is shrunk by the ratio of the box width to the text width: a 120-pixel
        // line in a 100-pixel box turns a 12-pixel font into a 10-pixel one.
        if (width > w)
            used.setHeight(font.getHeight() * w / width);
    }
    g.setColour(colour);
    g.setFont(used);
    c.save();
    g.reduceClipRegion(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
    // The baseline is centred vertically in the box and moved by the font's own centring offset,
    // then rounded up.
    const int baseline = static_cast<int>(std::ceil(y - 0.5f + h / 2.0f + centringOffset));
    singleLineText(g, line, anchorOf(just, x, w), baseline, horizontalJustification(just));
    c.restore();
}

void wrappedText(GcContext& c, float x, float y, float w, float h, const char* text, std::size_t length, juce::Colour colour,
                 const juce::Font& font, int just)
{
    juce::Graphics& g = *c.g;
    g.setColour(colour);
    c.save();
    g.reduceClipRegion(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
    juce::GlyphArrangement glyphs;
    // The first baseline lies one ascent below the top of the box.
    glyphs.addJustifiedText(font, textOf(text, length), x, std::ceil(y - 0.5f + font.getAscent()), w,
                            horizontalJustification(just));
    glyphs.draw(g);
    c.restore();
}

void applyNestedClip(GcContext& c)
{
    // Restoring the latest save drops the earlier nested clip and origin. The fresh save then
    // takes the current clip and the sum of the offsets. The save interpretList opens first keeps
    // this from reaching the caller's state.
    c.restore();
    c.save();
    c.g->reduceClipRegion(c.clip);
    c.g->setOrigin(c.originX, c.originY);
}

// ---- Reading the list: may raise Lua errors, holds no C++ object with a destructor.

const char* const kJustificationNames[] = {"left", "right", "center", "unknown", nullptr};

juce::Image* checkBitmap(lua_State* L, int index, const char* what, int slot)
{
    auto* image = *static_cast<juce::Image**>(luaL_checkudata(L, index, kLuaBitmapMetatable));
    // A userdata that holds no image, or an invalid one, raises an error naming the operation and
    // its slot.
    if (!image || !image->isValid())
        luaL_error(L, "%s: invalid image provided at operation %d.", what, slot);
    return image;
}

const juce::Image* checkImage(lua_State* L, int index)
{
    // A bitmap userdata whose image is invalid does not go on to the object check below; it ends
    // in the type error.
    if (juce::Image* bitmap = toLuaBitmap(L, index)) {
        if (bitmap->isValid())
            return bitmap;
    } else if (const void* object = lua::detail::toObject(L, index, &lua::KeysOf<juce::Image>::classKey,
                                                          &lua::KeysOf<juce::Image>::constKey, true)) {
        return static_cast<const juce::Image*>(object);
    }
    // luaL_typerror raises and does not return.
    luaL_typerror(L, index, "LuaComponent.bitmap or juce::image");
    return nullptr;
}

LuaComponentFont* checkFont(lua_State* L, int index)
{
    // The pointer inside the userdata may be null; every caller checks it before use.
    return *static_cast<LuaComponentFont**>(luaL_checkudata(L, index, kLuaFontMetatable));
}

// Index 1: the list; index 2: the GcContext. An operation's arguments follow the list, so that
// an argument error counts the operation's code as argument 1.
int interpretList(lua_State* L)
{
    // Dropping the context leaves only the list, so base is 1 and the value of a slot that is k
    // places after an operation's code sits at stack index base + k.
    GcContext& c = *static_cast<GcContext*>(lua_touserdata(L, 2));
    lua_settop(L, 1);
    juce::Graphics& g = *c.g;
    // The first save gives code 0 and applyNestedClip a state of the list's own to restore into.
    c.save();
    // Room for the 17 argument slots of the longest operation, plus temporaries.
    luaL_checkstack(L, 30, "drawing-operation list");
    // The list's length comes from its field n, not from counting. A list without n reads as 0 and
    // draws nothing.
    lua_getfield(L, 1, "n");
    const int n = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    const int base = lua_gettop(L);
    // Slots that hold no number read as 0.
    const auto num = [L, base](int k) { return static_cast<float>(lua_tonumber(L, base + k)); };
    const auto integer = [L, base](int k) { return static_cast<int>(lua_tointeger(L, base + k)); };
    const auto colourAt = [&integer](int k) { return colourOf(integer(k), integer(k + 1), integer(k + 2), integer(k + 3)); };
    const auto packed = [L, base](int k) { return packedColour(lua_tonumber(L, base + k)); };
    const auto text = [L, base](int k, std::size_t* length) {
        // A missing text draws nothing, like an empty one.
        const char* s = lua_type(L, base + k) == LUA_TSTRING || lua_type(L, base + k) == LUA_TNUMBER
                            ? lua_tolstring(L, base + k, length)
                            : nullptr;
        if (!s)
            *length = 0;
        return s ? s : "";
    };
    const auto optional = [L, base](int k, float fallback) {
        // An absent or nil slot takes the fallback; any other value is read as a number.
        return lua_isnoneornil(L, base + k) ? fallback : static_cast<float>(lua_tonumber(L, base + k));
    };

    int slot = 1;
    while (slot <= n) {
        lua_rawgeti(L, 1, slot);
        const int code = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        const int count = slotCount(code);
        // An unknown code ends the whole list, because the slots of whatever follows it cannot be
        // located.
        if (count == 0) {
            std::fprintf(stderr, "UNKNOWN GC OPERATION: %d\n", code);
            break;
        }
        for (int k = 1; k < count; ++k)
            lua_rawgeti(L, 1, slot + k);

        switch (code) {
        case 0:
            // Code 0 replaces the previous code 0 clip rather than narrowing it, because the
            // restore undoes the clip made after the last save.
            c.restore();
            c.save();
            g.reduceClipRegion(integer(1), integer(2), integer(3), integer(4));
            break;
        case 10:
            break;
        case 20: {
            const juce::Image* image = checkBitmap(L, base + 1, "ReduceClippingArea", slot);
            c.save();
            c.save();
            g.reduceClipRegion(*image, juce::AffineTransform::translation(static_cast<float>(integer(2)),
                                                                          static_cast<float>(integer(3))));
            break;
        }
        case 30:
            c.save();
            c.save();
            cutOutOfClip(g, integer(1), integer(2), integer(3), integer(4), num(5));
            break;
        case 100:
            // colourAt(5) reads slots 5 to 8 as red, green, blue and alpha; slot 9 is the line
            // thickness.
            g.setColour(colourAt(5));
            g.drawLine(num(1), num(2), num(3), num(4), num(9));
            break;
        case 110:
        case 120:
            g.setColour(colourAt(4));
            // Slot 3 is the length and slots 8 and 9 the dash and gap; code 120 runs vertically.
            dottedLine(g, integer(1), integer(2), integer(3), integer(8), integer(9), code == 120);
            break;
        case 150:
            g.setColour(colourAt(3));
            g.fillRect(integer(1), integer(2), 1, 1);
            break;
        case 200:
            g.setColour(colourAt(5));
            g.drawRect(juce::Rectangle<float>(num(1), num(2), num(3), num(4)), num(9));
            break;
        case 210:
            g.setColour(colourAt(5));
            // JUCE renders with its software engine here, which always takes the path-based outline.
            if (num(10) > 0.0f)
                roundedOutline(c, num(1), num(2), num(3), num(4), num(9), num(10));
            else
                g.drawRect(juce::Rectangle<float>(num(1), num(2), num(3), num(4)), num(9));
            break;
        case 220:
            g.setColour(colourAt(5));
            arc(g, num(1), num(2), num(3), num(4), num(9), num(10), num(11));
            break;
        case 250:
            g.setColour(colourAt(5));
            g.fillRect(juce::Rectangle<float>(num(1), num(2), num(3), num(4)));
            break;
        case 251:
        case 261: {
            // Code 261 reads its gradient points one slot later, because its slot 13 is the corner
            // radius. By default the gradient runs from the top-left corner straight down to the
            // bottom edge: x 0, y 10 and h 20 give (0, 10) to (0, 30).
            const int first = code == 251 ? 13 : 14;
            const float points[4] = {optional(first, num(1)), optional(first + 1, num(2)), optional(first + 2, num(1)),
                                     optional(first + 3, num(2) + num(4))};
            gradientFill(g, colourAt(5), colourAt(9), points);
            if (code == 251)
                g.fillRect(juce::Rectangle<float>(num(1), num(2), num(3), num(4)));
            else
                g.fillRoundedRectangle(num(1), num(2), num(3), num(4), num(13));
            break;
        }
        case 260:
            g.setColour(colourAt(5));
            if (num(9) > 0.0f)
                g.fillRoundedRectangle(num(1), num(2), num(3), num(4), num(9));
            else
                g.fillRect(juce::Rectangle<float>(num(1), num(2), num(3), num(4)));
            break;
        case 262:
            saturationBrightnessSquare(g, num(1), num(2), num(3), num(4), colourAt(5));
            break;
        case 263:
            checkerboard(c, num(1), num(2), num(3), num(4), colourAt(5), colourAt(9), num(13), num(14), num(15));
            break;
        case 270:
            g.setColour(colourAt(5));
            pie(g, num(1), num(2), num(3), num(4), num(9), num(10));
            break;
        case 300:
        case 310: {
            const juce::Image* image = checkBitmap(L, base + 1, code == 300 ? "DrawImage" : "FillImageAlpha", slot);
            // Code 300 takes slot 10 as an alpha from 0 to 255, since 255 times the factor is
            // about 1.0. Code 310 fills the image's alpha with the colour at slots 10 to 13.
            if (code == 300)
                g.setOpacity(static_cast<float>(integer(10)) * 0.003921569f);
            else
                g.setColour(colourAt(10));
            // Destination x, y, width and height are followed by the source rectangle.
            g.drawImage(*image, integer(2), integer(3), integer(4), integer(5), integer(6), integer(7), integer(8),
                        integer(9), code == 310);
            break;
        }
        case 301: {
            const juce::Image* image = checkBitmap(L, base + 1, "DrawImage", slot);
            g.setOpacity(static_cast<float>(integer(10)) * 0.003921569f);
            rotatedImage(g, *image, integer(2), integer(3), integer(4), integer(5), integer(8), integer(9), num(11),
                         num(12), num(13));
            break;
        }
        case 410: {
            std::size_t length = 0;
            const char* s = text(8, &length);
            const int jv = integer(9);
            // The font is checked even for empty text, so a wrong font raises an error even when
            // nothing is drawn. The justification is checked only when there is text.
            LuaComponentFont* font = checkFont(L, base + 10);
            if (length == 0)
                break;
            luaL_argcheck(L, jv >= 1 && jv <= 3, base + 9, "expected justification integer 1, 2 or 3");
            g.setColour(colourAt(4));
            // Without a slot 17 the text is not squashed; without a slot 11 the box height is 0.
            const float hscale = optional(17, 1.0f);
            if (font)
                textInBox(g, integer(1), num(2), num(3), optional(11, 0.0f), s, length, jv, font->font,
                          lua_toboolean(L, base + 16) != 0, hscale);
            break;
        }
        case 500:
            // A value that holds no painter draws nothing.
            if (ui::PainterObject* painter = lua::toObject<ui::PainterObject>(L, base + 1))
                painter->paint(integer(2), integer(3), g);
            break;
        case 1100:
            // Codes from 1100 on take one packed RGBA number instead of four channels. Slot 7
            // chooses rounded caps.
            g.setColour(packed(5));
            if (lua_toboolean(L, base + 7))
                roundedLine(g, num(1), num(2), num(3), num(4), num(6));
            else
                g.drawLine(num(1), num(2), num(3), num(4), num(6));
            break;
        case 1250:
            g.setColour(packed(5));
            g.fillRect(juce::Rectangle<float>(num(1), num(2), num(3), num(4)));
            break;
        case 1260:
            g.setColour(packed(5));
            g.fillRoundedRectangle(num(1), num(2), num(3), num(4), num(6));
            break;
        case 1300: {
            const juce::Image* image = checkImage(L, base + 3);
            // Here the opacity is read directly from 0 to 1.
            g.setOpacity(num(4));
            imageWithProperties(g, *image, num(1), num(2));
            break;
        }
        case 1305: {
            const juce::Image* image = checkImage(L, base + 5);
            g.setOpacity(num(6));
            imageFitted(c, *image, num(1), num(2), num(3), num(4));
            break;
        }
        case 1400: {
            std::size_t length = 0;
            const char* s = text(3, &length);
            LuaComponentFont* font = checkFont(L, base + 5);
            // A nil justification means left and an unknown name raises an error; "unknown" maps
            // to no horizontal flags.
            const int just = luaL_checkoption(L, base + 6, "left", kJustificationNames);
            g.setColour(packed(4));
            if (font)
                g.setFont(font->font);
            singleLineText(g, textOf(s, length), static_cast<int>(num(1)), static_cast<int>(num(2)),
                           horizontalJustification(just));
            break;
        }
        case 1405:
        case 1410:
        case 1415: {
            std::size_t length = 0;
            const char* s = text(5, &length);
            LuaComponentFont* font = checkFont(L, base + 7);
            const int just = luaL_checkoption(L, base + 8, "left", kJustificationNames);
            if (!font)
                break;
            if (code == 1415)
                wrappedText(c, num(1), num(2), num(3), num(4), s, length, packed(6), font->font, just);
            else
                singleLine(c, num(1), num(2), num(3), num(4), s, length, packed(6), font->font, font->centringOffset,
                           just, code == 1410);
            break;
        }
        case 2000:
            // Pushes the current clip; deeper pushes store nothing but are still counted.
            if (c.clipDepth < GcContext::kMaxClipDepth)
                c.clipStack[c.clipDepth] = c.clip;
            ++c.clipDepth;
            break;
        case 2001:
            // A pop with no matching push is ignored.
            if (c.clipDepth > 0) {
                --c.clipDepth;
                if (c.clipDepth < GcContext::kMaxClipDepth)
                    c.clip = c.clipStack[c.clipDepth];
                applyNestedClip(c);
            }
            break;
        case 2010: {
            // The rectangle is given in the coordinates after code 2020 offsets. With origin (5,
            // 5), a rectangle of (0, 0, 10, 10) narrows the clip to (5, 5, 10, 10). An empty
            // result becomes the empty rectangle, which clips out everything.
            const juce::Rectangle<int> wanted(integer(1) + c.originX, integer(2) + c.originY, integer(3), integer(4));
            c.clip = c.clip.getIntersection(wanted);
            if (c.clip.isEmpty())
                c.clip = {};
            applyNestedClip(c);
            break;
        }
        case 2020: {
            const int dx = static_cast<int>(num(1));
            const int dy = static_cast<int>(num(2));
            // JUCE's setOrigin moves the origin relative to the current one, so offsets add up;
            // they are cut to whole pixels.
            g.setOrigin(dx, dy);
            c.originX += dx;
            c.originY += dy;
            break;
        }
        }
        // Drops the operation's slots before the next code is read.
        lua_settop(L, base);
        slot += count;
    }
    return 0;
}

// Runs the list at the top of L's stack protected; true, or false with the message pushed.
bool interpretProtected(LuaComponent* component, lua_State* L, juce::Graphics& g)
{
    // The context lives outside the protected call, so its save count is still there after
    // interpretList has unwound with an error.
    GcContext context;
    context.component = component;
    context.g = &g;
    const int list = lua_gettop(L);
    // The list and the context become interpretList's arguments 1 and 2.
    lua_pushcfunction(L, &interpretList);
    lua_pushvalue(L, list);
    lua_pushlightuserdata(L, &context);
    const bool ok = lua_pcall(L, 2, 0, 0) == 0;
    // The list's own saves all go, also those an operation left open: the caller's state stays
    // balanced whatever the list did.
    while (context.saves > 0)
        context.restore();
    return ok;
}

} // namespace

void renderGcOperations(LuaComponent* component, lua_State* L, juce::Graphics& g)
{
    // Raises again with the message that the failed call left on top of the stack.
    if (!interpretProtected(component, L, g))
        lua_error(L);
}

bool paintGcOperations(LuaComponent* component, lua_State* L, juce::Graphics& g)
{
    const int top = lua_gettop(L);
    const bool ok = interpretProtected(component, L, g);
    if (!ok) {
        // A failed list prints its message instead of raising. The stack is then put back to its
        // height before the call, so the list stays on it.
        const char* message = lua_tostring(L, -1);
        std::printf("%s\n", message ? message : "");
        std::fflush(stdout);
    }
    lua_settop(L, top);
    return ok;
}

} // namespace qel
