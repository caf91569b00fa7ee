// Positional parameters as the client sends them (a client datatype and the
// value in that datatype's buffer layout, docs/protocol.md section 7) into
// the engine's typed values, for batches, prepared statements and cursors.
#ifndef KES_SERVER_KESTRIOND_KESPARAM_H
#define KES_SERVER_KESTRIOND_KESPARAM_H

#include <cstdint>
#include <string>

#include "server/engine/kescompiler.h"

namespace kes {

// A length that says "no data": the parameter is NULL.
constexpr int32_t kNoDataLength = -99999;

// Decodes one parameter. data may be null (NULL, as is a length of
// kNoDataLength). False with error set for an unknown datatype or a length
// that does not fit it.
bool paramFromClient(int32_t datatype, const void* data, int32_t length, KesParam& out,
                     std::string& error);

} // namespace kes

#endif
