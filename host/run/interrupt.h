// Ctrl-C (and Ctrl-Break, closing the console): once watchInterrupt() has run,
// interrupted() turns true; a command stops its workers, reports what it has and
// exits 130. Workers run in a process group of their own, so only the parent sees
// the key.
#pragma once

namespace ph {

void watchInterrupt();
bool interrupted();
constexpr int interruptedExitCode = 130;

} // namespace ph
