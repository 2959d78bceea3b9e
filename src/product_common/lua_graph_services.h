// Graph-library functions that hand services to modules (setCapability) and set up the CPU time
// savers while the graph script builds the graph.
#pragma once

#include <lua.hpp>

namespace qel {

int graphSetCapability(lua_State* L);

int graphBeginPolyTimeSaver(lua_State* L);
int graphEndPolyTimeSaver(lua_State* L);
int graphBeginTimeSaver(lua_State* L);
int graphEndTimeSaver(lua_State* L);
int graphAttachPolyTimeSaver(lua_State* L);
int graphAttachTimeSaver(lua_State* L);
int graphPolyTimeSaverCheck(lua_State* L);
int graphTimeSaverCheck(lua_State* L);
int graphSetPolyTimeSaverDelay(lua_State* L);
int graphSetTimeSaverDelay(lua_State* L);
int graphSetPolyTimeSaverThreshold(lua_State* L);
int graphSetTimeSaverThreshold(lua_State* L);

// Samples of quiet from seconds at the given rate, truncated toward zero.
int timeSaverHoldSamples(int sampleRate, double seconds) noexcept;

} // namespace qel
