// The product record of Korvex 2, its bus layout, and the creation and release of the product
// synth: the graph script's synth behind the conversion script's parameter list.
#pragma once

#include "product_common/qel_dsp_interface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

namespace product {

inline constexpr const char* kProductName = "Korvex 2";
inline constexpr const char* kSupportScriptPath = "$(PROGRAMFILES(X86))\\Qelmark\\Korvex 2\\support.lua";
inline constexpr const char* kMakerName = "Qelmark";
// "QKv2": the plug-in's identity towards VST hosts, the same wherever that identity is formed.
inline constexpr int32_t kVstUniqueId = ('Q' << 24) | ('K' << 16) | ('v' << 8) | '2';
inline constexpr int32_t kVendorVersion = 0x00020305;
inline constexpr const char* kVstProductString = "Korvex2";
// Run in every Lua state of the plug-in before the support script.
inline constexpr const char* kLuaPrelude =
    "USED_TO_SUPPORT_32_BIT=true; PRODUCT_DIRECTORY=[[korvex_2]] STANDARD_VERSION=true  "
    "PLUG_IN_TOPOLOGY=[[synth]] PLUG_IN_TOPOLOGY_NAME=[[Synth]]  "
    "LUA_SRC_SOURCE_PATHS='src/lua_common/?.lua;src/lua_1/synth/?.lua;src/lua_1/shared/?.lua;src/lua_1/gui/?.lua;"
    "src/lua_1/?.lua;'; ";
inline constexpr const char* kEdition = "";
inline constexpr bool kAudioInput = false;

} // namespace product

struct Bus {
    std::string name;
    int32_t channels;
    int32_t arrangementChannels;

    bool operator==(const Bus&) const = default;
};
using BusList = std::vector<Bus>;

// Stereo buses first (the base name, then "base 3/4", "base 5/6", ...), mono buses after them
// numbered on from 2 x stereo + 1.
BusList makeBusList(const std::string& baseName, int stereoBuses, int monoBuses);
// The product declares no input bus and one stereo output bus, "Output".
BusList productInputBuses();
BusList productOutputBuses();

// The product synth; the plug-in object owns it and releases it with ReleaseSynth.
QelDSPInterface* createProductSynth();
// Deletes the wrapped interface, closes the wrapper's Lua state and deletes the synth. Runs after
// the engine was released.
void ReleaseSynth(QelDSPInterface* synth);

} // namespace qel
