// The Lua class every painter object's class extends.
#include "gui/painter_object.h"

#include "product_common/lua_binding.h"

namespace qel {

void registerPainterObjectLua(lua_State* L)
{
    lua::LuaBinding(L)
        .beginModule("platformGUI")
        .beginClass<ui::PainterObject>("PainterObject")
        .addMethod("NeedsUpdate", &ui::PainterObject::NeedsUpdate)
        .endClass()
        .endModule();
}

} // namespace qel
