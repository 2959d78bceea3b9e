# Primes up to a bound by a numpy sieve of Eratosthenes, one per line.
import sys

import numpy as np

limit = int(sys.argv[1])
sieve = np.ones(limit + 1, dtype=bool)
sieve[:2] = False
for p in range(2, int(limit ** 0.5) + 1):
    if sieve[p]:
        sieve[p * p :: p] = False
print("\n".join(str(p) for p in np.flatnonzero(sieve)))
