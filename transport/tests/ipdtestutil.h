// Shared by the transport tests: the drivers loaded once per program, a
// private pipe folder, fresh listening addresses, and whole-buffer I/O.
#ifndef KES_TRANSPORT_TESTS_IPDTESTUTIL_H
#define KES_TRANSPORT_TESTS_IPDTESTUTIL_H

#include <string>

#include "transport/tests/ipddriver.h"

namespace ipdtest {

// The driver of that name, loaded by path once; aborts the test program
// when it cannot be loaded.
const IpdDriver& driver(const std::string& name);

// A folder of this test program for pipe sockets; VARNEL_PIPEDIR names it.
const std::string& testPipeFolder();

// Listens on a new address (TCP: 127.0.0.1 on a port of the system's
// choosing; pipes: a new pipe name) and returns what a client connects to,
// or "" when listening failed.
std::string listenFresh(const IpdDriver& d, const std::string& name, Endpoint& listener);

// Reads exactly `size` bytes (several reads when needed). Returns the size,
// or the failing result of ipd_read.
int readFully(const IpdDriver& d, Endpoint& e, void* buffer, int size);

// The endpoint's descriptor (property 7).
int descriptorOf(const IpdDriver& d, Endpoint& e);

} // namespace ipdtest

#endif
