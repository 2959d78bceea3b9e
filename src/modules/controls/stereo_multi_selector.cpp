// StereoMultiSelector and its creator, which takes the port counts from the line before the
// record gets its ports.
#include "modules/controls/stereo_multi_selector.h"

#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modular/gain_stages.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <limits>
#include <locale>
#include <new>
#include <sstream>
#include <string>

namespace qel {

namespace {

constexpr const char* kTypeId = "stereo_multi_selector";

// The pair count as a stream reads it. A line without one leaves the stream failed, so nothing
// after it (the instance name) is read either: the rest of the line is dropped.
int readPairCount(std::istream& in, bool& read)
{
    int n = 0;
    in >> n;
    read = !in.fail();
    if (!read) {
        in.clear();
        in.ignore(std::numeric_limits<std::streamsize>::max());
        n = 0;
    }
    return n;
}

} // namespace

void StereoMultiSelector::readPortCounts(std::istream& in, int& inputs, int& outputs)
{
    bool read = false;
    int n = readPairCount(in, read);
    if (n < 0)
        n = 0;
    if (n > kMaxPairs) {
        setEngineDiagnostic("%s: %d stereo pairs asked for, at most %d are made; the record gets no inputs\n", kTypeId,
                            n, kMaxPairs);
        n = 0;
    }
    inputs = 2 * n;
    outputs = kOutputs;
    std::printf("DSKKkk %d %d\n", inputs, outputs);
    std::fflush(stdout);
}

void StereoMultiSelector::setUp(std::istream& in)
{
    bool read = false;
    readPairCount(in, read); // the count is the record's already
    pairs_ = record() ? record()->inputCount / 2 : 0;
    initDirectParameter(choice, 1, "choice", 0.0f, -kUnboundedValue, kUnboundedValue);
    registerParameter(&choice);
}

void StereoMultiSelector::process(int n)
{
    if (n <= 0)
        return;
    float* outL = outputBuffer(1);
    float* outR = outputBuffer(2);
    // Compared as a float: "choice" reaches ±1.7e38, far beyond any integer.
    const float c = choice.value;
    if (!(c > -1.0f && c < static_cast<float>(pairs_))) {
        std::fill_n(outL, n, 0.0f);
        std::fill_n(outR, n, 0.0f);
        return;
    }
    const int k = static_cast<int>(c);
    copyBlock(inputBuffer(2 * k + 1), outL, n);
    copyBlock(inputBuffer(2 * k + 2), outR, n);
}

CModule* create_stereo_multi_selector(const char* line) noexcept
{
    CModule* record = allocateModuleRecord(sizeof(StereoMultiSelector));
    if (!record) {
        setEngineDiagnostic("can't allocate memory for module %s\n", kTypeId);
        return nullptr;
    }
    auto* object = new (moduleData(record)) StereoMultiSelector();
    int inputs = 0;
    int outputs = 0;
    try {
        std::istringstream in(line ? line : "");
        in.imbue(std::locale::classic());
        std::string rateWord, bufferWord;
        in >> rateWord >> bufferWord;
        object->readPortCounts(in, inputs, outputs);
    } catch (...) {
        inputs = 0;
        outputs = StereoMultiSelector::kOutputs;
    }
    return finishAdaptedModule(record, object, kTypeId, inputs, outputs, line);
}

} // namespace qel
