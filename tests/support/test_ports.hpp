#pragma once
// Loopback ports for tests. Test programs run side by side (CTest starts one process per test), so
// each process claims blocks of ports of its own through lock files in the temp folder: no two
// running test processes are ever handed the same port, and a server that looks at the ports after
// its own (a running copy, a port in use) finds only what its own test put there. The blocks lie
// below the kernel's range of ephemeral ports, so no outgoing connection or port-0 listener takes
// one either.

namespace tollmark::test {

int free_port();                // a port of this process's own that is free right now
int free_port_range(int span);  // the first of `span` consecutive such ports (span at most 32)

}  // namespace tollmark::test
