// The drawing-operation interpreter on a full editor frame: a few thousand fills, lines, images and
// text lines, as a product panel paints them, interpreted onto an offscreen image of editor size.
#include "gui/gc_operations.h"
#include "gui/gui_system.h"
#include "gui/lua_gui_types.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <memory>

namespace {

using namespace qel;

// 800 fills, 800 lines, 400 rounded fills, 400 images and 400 text lines over a 1000 x 700 panel.
constexpr const char* kFrame = R"(
local list, n = {}, 0
local function add(...)
  for _, v in ipairs({...}) do n = n + 1; list[n] = v end
end
for i = 0, 799 do
  local x, y = (i * 37) % 960, (i * 53) % 680
  add(250, x, y, 24, 12, 40 + i % 200, 60, 90, 255)
  add(100, x, y, x + 30, y + 15, 200, 200, 200, 255, 1.5)
end
for i = 0, 399 do
  local x, y = (i * 71) % 940, (i * 29) % 660
  add(1260, x, y, 50, 20, 0x303840FF, 4)
  add(1300, x + 4, y + 2, knob, 1)
  add(1400, x + 8, y + 16, 'Cutoff ' .. i, 0xE0E0E0FF, font, 'left')
end
list.n = n
frame = list
)";

// Owns one Lua state that holds a font global, a bitmap global and, once kFrame has run, the
// global "frame" with the flat operation list. The GUI system is acquired before the state is
// created and released only after lua_close, so whatever the state frees on close is freed while
// the GUI system is still held.
struct Frame {
    Frame()
    {
        acquireGuiSystem();
        L = luaL_newstate();
        luaL_openlibs(L);
        registerFontAndBitmapTypes(L);
        juce::MemoryBlock data;
        juce::File("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").loadFileAsData(data);
        auto font = std::make_unique<LuaComponentFont>();
        font->font = juce::Font(juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize())).withHeight(13.0f);
        // The font moves into the Lua value; the 400 text operations in kFrame name it through the
        // global "font".
        pushLuaFont(L, std::move(font));
        lua_setglobal(L, "font");
        // The 32 x 32 image the 400 image operations draw: a cleared ARGB image with a filled
        // disc.
        auto* knob = new juce::Image(juce::Image::ARGB, 32, 32, true);
        juce::Graphics(*knob).fillEllipse(0.0f, 0.0f, 32.0f, 32.0f);
        pushLuaBitmap(L, knob);
        lua_setglobal(L, "knob");
        // Both globals must be set before this runs, because the chunk reads "font" and "knob"
        // while it builds the list. A script error aborts the benchmark.
        if (luaL_dostring(L, kFrame) != 0)
            std::abort();
    }
    ~Frame()
    {
        lua_close(L);
        releaseGuiSystem();
    }
    lua_State* L = nullptr;
};

void BM_EditorFrame(benchmark::State& state)
{
    Frame frame;
    juce::Image target(juce::Image::ARGB, 1000, 700, true);
    // The list stays on the stack for the whole run. Its length is the number of slots: 800 x (9 +
    // 11) + 400 x (7 + 5 + 7) = 23600.
    lua_getglobal(frame.L, "frame");
    const auto slots = static_cast<double>(lua_objlen(frame.L, -1));
    for (auto _ : state) {
        // Each iteration makes a new Graphics on the same target, which is never cleared, so
        // successive frames paint over each other.
        juce::Graphics g(target);
        if (!paintGcOperations(nullptr, frame.L, g))
            state.SkipWithError("the list failed");
    }
    // 2800 is the count of operation codes in kFrame: 800 fills, 800 lines and 400 each of rounded
    // fills, images and text lines.
    state.counters["operations"] = 2800;
    state.counters["slots"] = slots;
}
BENCHMARK(BM_EditorFrame)->Unit(benchmark::kMillisecond);

} // namespace
