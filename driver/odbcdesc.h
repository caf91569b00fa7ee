// Allocation and release of the descriptors an application allocates, for
// SQLAllocHandle and SQLFreeHandle (driver/odbchandles.cpp).
#ifndef KES_DRIVER_ODBCDESC_H
#define KES_DRIVER_ODBCDESC_H

#include <sql.h>

class VrnConnection;

// A new user descriptor on the connection, linked into its list.
SQLRETURN vrnAllocDescriptor(VrnConnection* connection, SQLHANDLE* out);
// SQLFreeDesc's checks, then the descriptor goes; statements that used it
// get their implicit descriptors back.
SQLRETURN vrnFreeDescriptor(SQLHANDLE descriptor);

#endif
