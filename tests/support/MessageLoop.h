#pragma once
// Lets JUCE's message loop run from inside a test, so that asynchronous
// notifications, timers and repaints arrive as they would for a user.
#include <juce_events/juce_events.h>

#include <functional>

inline void runMessageLoopFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Runs the loop until condition() holds or timeoutMs passes; returns condition().
inline bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! condition() && juce::Time::getMillisecondCounter() < end)
        runMessageLoopFor (10);
    return condition();
}
