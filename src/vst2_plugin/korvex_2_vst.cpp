// The VST 2 deliverable "Korvex 2.so": its code is the static libraries'; this unit keeps their
// entry point in the link. The exports map lets only VSTPluginMain and its alias main out.
#include "plugin_frame/generic_vst_plugin_legacy.h"

namespace {
[[gnu::used]] const auto keepEntry = &VSTPluginMain;
}
