// korvex_vst3_host: a VST 3 test host on JUCE's own VST 3 hosting, an outside reference for the
// VST 3 plug-in: it scans a bundle, prints its classes, creates an instance and lists its parameters.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstring>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: korvex_vst3_host <bundle.vst3>\n"
                         "  prints the bundle's classes, creates the first one and lists its parameters\n");
    return 2;
}

int run(const juce::String& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> classes;
    format.findAllTypesForFile(classes, bundle);
    if (classes.isEmpty()) {
        std::fprintf(stderr, "korvex_vst3_host: no VST 3 class found in %s\n", bundle.toRawUTF8());
        return 1;
    }
    for (const juce::PluginDescription* description : classes) {
        std::printf("class: %s\n", description->name.toRawUTF8());
        std::printf("  vendor: %s\n", description->manufacturerName.toRawUTF8());
        std::printf("  category: %s\n", description->category.toRawUTF8());
        std::printf("  version: %s\n", description->version.toRawUTF8());
        std::printf("  instrument: %s\n", description->isInstrument ? "yes" : "no");
    }

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> instance = format.createInstanceFromDescription(*classes[0], 44100.0, 512, error);
    if (!instance) {
        std::fprintf(stderr, "korvex_vst3_host: could not create %s: %s\n", classes[0]->name.toRawUTF8(),
                     error.toRawUTF8());
        return 1;
    }
    const juce::Array<juce::AudioProcessorParameter*>& parameters = instance->getParameters();
    std::printf("instance: %s\n", instance->getName().toRawUTF8());
    std::printf("parameters: %d\n", parameters.size());
    for (int i = 0; i < parameters.size(); ++i)
        std::printf("  %d: %s\n", i, parameters[i]->getName(1024).toRawUTF8());
    instance.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0)
        return usage();
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = run(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]).getFullPathName());
    std::fflush(stdout);
    return result;
}
