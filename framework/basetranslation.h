// A connection's translation library: a shared library that converts
// character data between the data source's character set and the driver's.
// It exports SQLDataSourceToDriver and SQLDriverToDataSource with the
// signature below (declared here: the ODBC headers do not). The connection
// owns the loaded library and unloads it on disconnect.
#ifndef KES_FRAMEWORK_BASETRANSLATION_H
#define KES_FRAMEWORK_BASETRANSLATION_H

#include <sql.h>

#include <cstdint>

#include "support/nxstatus.h"
#include "support/nxstring.h"

namespace vrnplat {
class Module;
}

// Both entry points: option, SQL type, input, its length, output, its size,
// the output length, an error message buffer, its size, the message length.
// They answer TRUE on success.
using BaseTranslateFunction = int (*)(SQLUINTEGER option, SQLSMALLINT sqlType, void* in,
                                      SQLINTEGER inLength, void* out, SQLINTEGER outSize,
                                      SQLINTEGER* outLength, SQLCHAR* message,
                                      SQLSMALLINT messageSize, SQLSMALLINT* messageLength);

class VRN_EXPORT BaseTranslationLibrary {
  public:
    enum Direction { TO_DRIVER, TO_DATA_SOURCE };

    BaseTranslationLibrary() = default;
    ~BaseTranslationLibrary();
    BaseTranslationLibrary(const BaseTranslationLibrary&) = delete;
    BaseTranslationLibrary& operator=(const BaseTranslationLibrary&) = delete;

    // Unloads the current library, then loads `path` (a module name or a
    // path) and binds both entry points; without both it is unloaded again
    // and IM009 recorded. An empty path only unloads.
    NxStatus load(const char* path, uint32_t length);
    void unload();
    bool isLoaded() const { return module_ != nullptr; }
    // The loaded library's file path ("" when none).
    const NxString& path() const { return path_; }

    // In place: the output must have the input's length (message 6025).
    NxStatus translate(Direction direction, SQLUINTEGER option, SQLSMALLINT sqlType, void* data,
                       SQLINTEGER length);
    // Copying: without a library the data are copied, cut to outSize with
    // 01004.
    NxStatus translate(Direction direction, SQLUINTEGER option, SQLSMALLINT sqlType,
                       const void* in, SQLINTEGER inLength, void* out, SQLINTEGER outSize,
                       SQLINTEGER* outLength);

  private:
    vrnplat::Module* module_ = nullptr;
    BaseTranslateFunction toDriver_ = nullptr;
    BaseTranslateFunction toDataSource_ = nullptr;
    NxString path_;
    NxStatus call(Direction direction, SQLUINTEGER option, SQLSMALLINT sqlType, void* in,
                  SQLINTEGER inLength, void* out, SQLINTEGER outSize, SQLINTEGER* outLength);
};

#endif
