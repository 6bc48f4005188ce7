// Ctrl-C (and Ctrl-Break, closing the console): once watchInterrupt() has run,
// interrupted() turns true; a command stops its workers, reports what it has and
// exits 130. Workers run in a process group of their own, so only the parent sees
// the key.
#pragma once

namespace ph {

void watchInterrupt();
bool interrupted();
// What Ctrl-C does, for a caller that stops a command as the user would (the
// tests); clearInterrupt() makes the next command start afresh.
void interruptNow();
void clearInterrupt();
constexpr int interruptedExitCode = 130;

} // namespace ph
