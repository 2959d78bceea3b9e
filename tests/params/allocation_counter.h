// Counts the allocations this test program makes on the calling thread while counting is on.
#pragma once

namespace allocation_counter {

void start();
// Stops counting and answers how many allocations were made since start().
int stop();

} // namespace allocation_counter
