// The tempo-sync division tables.
#include "dsp/sync_division.h"

#include <iterator>

namespace qel {

namespace {

constexpr const char* kNames[kSyncDivisionCount] = {
    "Off", "16d", "16",  "16t", "8d",  "8",    "8t",  "4d",   "4",    "4t",   "2d",   "2",    "2t",
    "1d",  "1",   "1t",  "1/2d", "1/2", "1/2t", "1/4d", "1/4", "1/4t", "1/8d", "1/8", "1/8t",
};

// Dotted lengths are 3/2 of the plain one, triplets 2/3; the thirds are rounded to single precision.
constexpr float kBeats[kSyncDivisionCount] = {
    4.0f,  96.0f, 64.0f, 128.0f / 3.0f, 48.0f, 32.0f, 64.0f / 3.0f, 24.0f, 16.0f, 32.0f / 3.0f,
    12.0f, 8.0f,  16.0f / 3.0f, 6.0f, 4.0f, 8.0f / 3.0f, 3.0f, 2.0f, 4.0f / 3.0f, 1.5f, 1.0f,
    2.0f / 3.0f, 0.75f, 0.5f, 1.0f / 3.0f,
};

std::string buildWordList()
{
    std::string list = "\"";
    for (const char* name : kNames) {
        std::string word = name;
        word.resize(4, ' ');
        list += word;
    }
    list += '"';
    return list;
}

const std::string& wordList()
{
    static const std::string list = buildWordList();
    return list;
}

// Panel descriptions of other units' static objects may embed the list: have it ready at start-up.
[[maybe_unused]] const bool wordListReadyAtStartup = (wordList(), true);

} // namespace

const float* getSyncDivisionBeats() noexcept { return kBeats; }

float getSyncDivisionCount() noexcept { return static_cast<float>(kSyncDivisionCount); }

const std::string& getSyncDivisionList() { return wordList(); }

void fillSyncDivisionNames(std::vector<std::string>& names)
{
    names.assign(std::begin(kNames), std::end(kNames));
}

} // namespace qel
