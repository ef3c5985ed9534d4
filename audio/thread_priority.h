// Asks for elevated scheduling priority for the calling thread.
#pragma once

namespace playtune {

// Returns false (and changes nothing) where the system does not allow it;
// the thread then carries on at normal priority.
bool raiseThreadPriority();

}  // namespace playtune
