// Entry points of the environment's attributes.
#include <sql.h>
#include <sqlext.h>

#include "framework/baseenv.h"

extern "C" {

// Passes environment attributes between the application and the BaseEnv behind the handle, with
// lengths and return codes unchanged. The ODBC version that the diagnostic functions ask for
// through isOdbc2 is a property of this same object.
VRN_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
    return static_cast<BaseEnv*>(env)->SQLGetEnvAttr(attribute, value, bufferLength, stringLength);
}

VRN_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER stringLength) {
    return static_cast<BaseEnv*>(env)->SQLSetEnvAttr(attribute, value, stringLength);
}

} // extern "C"
