// VrnConnection's escape hook: the server forms of driver/vrnnativeescape.h
// at the version of the server this connection is logged on to.
#include "driver/vrnconnection.h"
#include "driver/vrnnativeescape.h"

NxStatus VrnConnection::expandNativeEscape(NxReplaceString* text, uint32_t valueLength,
                                           EscapeType kind, EscapeFunctionType function) {
    return vrnExpandNativeEscape(*this, serverVersion, text, valueLength, kind, function);
}
