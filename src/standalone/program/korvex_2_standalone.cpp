// The standalone program korvex_2_standalone: JUCE's application start. The plug-in's entry is
// linked in and exported as well.
#include "plugin_frame/generic_vst_plugin_legacy.h"
#include "standalone/standalone_application.h"

namespace {
[[gnu::used]] const auto keepEntry = &VSTPluginMain;
}

int main(int argc, char* argv[])
{
    return qel::runStandaloneApplication(argc, argv);
}
