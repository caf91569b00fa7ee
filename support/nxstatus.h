// The result of every internal operation of the driver libraries.
// NX_ERROR means the reason is already recorded in the calling thread's
// current error list (support/nxerror.h); callers pass NX_ERROR upward
// without adding a second record.
#ifndef KES_SUPPORT_NXSTATUS_H
#define KES_SUPPORT_NXSTATUS_H

enum NxStatus { NX_OK = 0, NX_ERROR = 1 };

#endif
