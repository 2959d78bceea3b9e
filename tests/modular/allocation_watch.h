// Counts heap allocations (malloc and friends, and so operator new) made on the calling thread
// while watching is on; the test program's allocation functions are replaced for this.
#pragma once

namespace qel::test::allocation_watch {

void start();
// Stops watching and answers how many allocations were made since start().
int stop();

} // namespace qel::test::allocation_watch
