// The transport driver interface: what every transport driver (npsock32,
// nppipe32) exports with C linkage, and what the client library, the server
// library and netping call after loading a driver by name.
//
// Every function returns 0 on success and -1 on failure unless stated; on
// failure the error record (always the last argument) holds the driver's
// error code and the operating system's error code (errno, or 0).
//
// The caller owns the global and endpoint records, of the sizes that
// ipd_initsize reports (a record needs no particular alignment). Different
// endpoints may be used from different threads at once; one endpoint is used
// by one thread at a time.
//
// Address strings: for npsock32 a host and a port separated by blanks, tabs
// or commas ("db1,5000"; "127.0.0.1 0" listens on a port the system picks,
// which getsockname on the descriptor of property 7 tells). For nppipe32 a
// pipe name: \\.\pipe\sql\query, \pipe\name, or a server name; empty means
// the local default pipe.
#ifndef KES_TRANSPORT_IPD_H
#define KES_TRANSPORT_IPD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Filled on failure.
typedef struct IpdError {
    int32_t driverCode; // the failing step, one of the IPD_ERR_* codes
    int32_t osCode;     // errno of the failing system call, or 0; for
                        // IPD_ERR_HOST_LOOKUP the resolver's (getaddrinfo) code
} IpdError;

// Driver error codes: the step that failed.
enum {
    IPD_ERR_DISCONNECT = 1, // disconnecting a stale client (pipes)
    IPD_ERR_ACCEPT = 2,
    IPD_ERR_CLOSE = 3,
    IPD_ERR_ADDRESS = 4, // empty, unparsable or bad address string
    IPD_ERR_CONNECT = 5,
    IPD_ERR_PIPE_MODE = 6,
    IPD_ERR_EVENTS = 7,
    IPD_ERR_CREATE_PIPE = 8,
    IPD_ERR_READ = 9,
    IPD_ERR_WRITE = 10,
    IPD_ERR_NO_MEMORY = 11,
    IPD_ERR_SOCKET = 12,
    IPD_ERR_HOST_LOOKUP = 13,
    IPD_ERR_BIND = 14,
    IPD_ERR_LISTEN = 15,
    IPD_ERR_STARTUP = 16
};

// ipd_read and ipd_write answer this when the peer has gone.
#define IPD_PEER_GONE (-11)

// ipd_property numbers.
enum {
    IPD_PROP_4 = 4,                // 32-bit: 0 for sockets, 1 for pipes
    IPD_PROP_HANDLE = 7,           // 32-bit: the endpoint's descriptor, to poll before reading
                                   // when a time limit is needed, or for getsockname
    IPD_PROP_9 = 9,                // 32-bit: 70 for sockets, 0 for pipes
    IPD_PROP_LOCALE_FILE = 12,     // the driver's localisation file name ("npsock32.loc");
                                   // fails when the buffer is shorter than the name
    IPD_PROP_DRIVER_NAME = 13,     // the driver's name ("npsock32"), same rule
    IPD_PROP_15 = 15               // 32-bit 1 (pipes only)
};

int ipd_initsize(int32_t* globalSize, int32_t* endpointSize);
int ipd_init(void* global, void* reserved, int32_t* outValue, IpdError* error);
int ipd_exit(void* global, IpdError* error);
int ipd_connect(void* global, void* endpoint, const char* address, IpdError* error);
int ipd_listen(void* global, void* endpoint, const char* address, IpdError* error);
int ipd_accept(void* global, void* listenEndpoint, void* newEndpoint, IpdError* error);
// Waits without a time limit. Returns the number of bytes read (at least 1;
// 0 only for a size of 0), IPD_PEER_GONE, or -1. *urgent is 1 when the byte
// read is TCP urgent data (always 0 on pipes).
int ipd_read(void* global, void* endpoint, void* buffer, int32_t size, void* reserved,
             int32_t* urgent, IpdError* error);
// Writes all `length` bytes: returns length, IPD_PEER_GONE, or -1. With
// urgent set, npsock32 sends the last byte as TCP urgent data; nppipe32
// ignores the flag.
int ipd_write(void* global, void* endpoint, const void* data, int32_t length, int32_t urgent,
              IpdError* error);
int ipd_close(void* global, void* endpoint, void* reserved, IpdError* error);
int ipd_property(void* global, void* endpoint, int32_t property, void* buffer, int32_t bufferSize,
                 int32_t* outLength, IpdError* error);
// The driver's identity text, "name;version;;P;date;".
const char* __varnel_DLL_info(void);

// The same functions as pointer types, for callers that load a driver by name.
typedef int (*IpdInitSizeFn)(int32_t*, int32_t*);
typedef int (*IpdInitFn)(void*, void*, int32_t*, IpdError*);
typedef int (*IpdExitFn)(void*, IpdError*);
typedef int (*IpdConnectFn)(void*, void*, const char*, IpdError*);
typedef int (*IpdListenFn)(void*, void*, const char*, IpdError*);
typedef int (*IpdAcceptFn)(void*, void*, void*, IpdError*);
typedef int (*IpdReadFn)(void*, void*, void*, int32_t, void*, int32_t*, IpdError*);
typedef int (*IpdWriteFn)(void*, void*, const void*, int32_t, int32_t, IpdError*);
typedef int (*IpdCloseFn)(void*, void*, void*, IpdError*);
typedef int (*IpdPropertyFn)(void*, void*, int32_t, void*, int32_t, int32_t*, IpdError*);
typedef const char* (*IpdDllInfoFn)(void);

#ifdef __cplusplus
}
#endif

#endif
