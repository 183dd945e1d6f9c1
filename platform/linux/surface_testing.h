// What the Linux tests change in the drawing surface, and nothing else calls.
#pragma once

namespace platform {

// The number of threads a large picture is scaled on (0: the backend's own choice,
// min(hardware threads, 8)); 1 draws it in one go, as the threads must match.
void setImageThreadsForTests(unsigned threads);

}  // namespace platform
