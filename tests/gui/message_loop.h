// Waits of the GUI tests on JUCE's message loop. A wait ends at the event the test asserts on;
// its limit (kHangGuardSeconds) only guards against a hang, so that no verdict depends on how
// fast the machine is.
#pragma once

#include "gui/private_xvfb.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <memory>
#include <string>

namespace qel::test {

// Pumps the message loop until the condition holds; false when it still does not once the guard
// has struck.
template <class Condition>
bool pumpUntil(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kHangGuardSeconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

// Runs every message posted to the loop before the call: it posts a marker and pumps until the
// marker has run, the loop's queue being first in, first out. False when the guard struck.
inline bool runPostedMessages()
{
    auto ran = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([ran] { *ran = true; });
    return pumpUntil([&] { return *ran; });
}

} // namespace qel::test
