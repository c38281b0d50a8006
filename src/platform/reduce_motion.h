#pragma once
// The desktop's reduce-motion preference. Animations that only decorate are skipped while it
// is on. Main thread only: the first call may ask the session bus once (briefly) and the answer
// is kept for the life of the process.
#include <optional>

// True when the desktop asks for reduced motion. Without a session bus, a settings portal or
// an answer within a short time, it returns false (animations stay on).
bool reduceMotionEnabled();

// Pins the answer, for tests; std::nullopt goes back to the desktop's (cached) answer.
void setReduceMotionOverride(std::optional<bool> value);
