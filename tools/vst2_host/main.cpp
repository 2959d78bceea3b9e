// korvex_vst2_host: loads a VST 2 plug-in the way a host does and prints what it declares: the
// AEffect's counts and flags and every parameter's name, value and display text. Values given
// with --set are set through the host interface and read back.
#include "vst2_host/vst2_test_host.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

void usage()
{
    std::fputs("usage: korvex_vst2_host <plug-in.so> [--product TEXT] [--vendor TEXT] [--set INDEX=VALUE]...\n"
               "  The plug-in finds its scripts through KORVEX_PROGRAM_FILES or beside its library.\n",
               stderr);
}

void printParameters(qel::tools::Vst2TestHost& host)
{
    const int count = host.effect()->numParams;
    for (int i = 0; i < count; ++i) {
        std::printf("  %3d  %-32s %-9s %.6f%s\n", i, host.parameterName(i).c_str(), host.parameterDisplay(i).c_str(),
                    static_cast<double>(host.getParameter(i)),
                    host.dispatch(qel::vst::effCanBeAutomated, i) != 0 ? "" : "  (not automatable)");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        usage();
        return 2;
    }
    qel::tools::HostSetup setup;
    std::vector<std::pair<int, float>> settings;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--product") {
            setup.productString = value;
        } else if (option == "--vendor") {
            setup.vendorString = value;
        } else if (option == "--set") {
            const auto equals = value.find('=');
            if (equals == std::string::npos) {
                usage();
                return 2;
            }
            settings.emplace_back(std::atoi(value.substr(0, equals).c_str()),
                                  std::strtof(value.c_str() + equals + 1, nullptr));
        } else {
            usage();
            return 2;
        }
    }

    qel::tools::Vst2TestHost host(setup);
    std::string error;
    if (!host.load(argv[1], &error)) {
        std::fprintf(stderr, "korvex_vst2_host: %s\n", error.c_str());
        return 1;
    }
    const qel::vst::AEffect* effect = host.effect();
    std::printf("magic ok, unique id 0x%08x, version %d\n", static_cast<unsigned>(effect->uniqueID), effect->version);
    std::printf("programs %d, parameters %d, inputs %d, outputs %d, flags 0x%x\n", effect->numPrograms,
                effect->numParams, effect->numInputs, effect->numOutputs, static_cast<unsigned>(effect->flags));
    std::puts("parameters:");
    printParameters(host);
    if (!settings.empty()) {
        for (const auto& [index, value] : settings) {
            host.setParameter(index, value);
            std::printf("set %d to %.6f, read back %.6f\n", index, static_cast<double>(value),
                        static_cast<double>(host.getParameter(index)));
        }
        std::puts("parameters after setting:");
        printParameters(host);
    }
    host.close();
    return 0;
}
