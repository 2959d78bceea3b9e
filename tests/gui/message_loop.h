// Waits of the GUI tests on JUCE's message loop. A wait ends at the event the test asserts on;
// its limit (kHangGuardMilliseconds) only guards against a hang, so that no verdict depends on how
// fast the machine is.
#pragma once

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <memory>
#include <string>

namespace qel::test {

// Pumps the message loop until the condition holds; a failure once the loop has run for the whole
// guard without it. The caller's message names what it waited for and whether that was the
// verdict (neverCame) or something the verdict needs (notWithinGuard).
template <class Condition>
testing::AssertionResult pumpUntil(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMilliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return testing::AssertionFailure() << "the condition still did not hold after "
                                               << kHangGuardMilliseconds / 1000 << " s of the message loop";
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return testing::AssertionSuccess();
}

// Runs every message posted to the loop before the call: it posts a marker and pumps until the
// marker has run, the loop's queue being first in, first out. Whatever those messages do (a
// broadcast to its listeners, an asynchronous update) has been done when it returns; what they
// post in turn may still wait. A failure when the guard struck.
inline testing::AssertionResult runPostedMessages()
{
    auto ran = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([ran] { *ran = true; });
    return pumpUntil([&] { return *ran; });
}

// Runs the message loop for the time given and at least until every message posted before the
// call has run: what a call posts for later (a window closed, a callback, a deletion) has run by
// then however slow the machine is. The time only lets the toolkit settle; no verdict rests on it.
inline void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
    EXPECT_TRUE(runPostedMessages()) << notWithinGuard("the messages posted before the pump");
}

} // namespace qel::test
