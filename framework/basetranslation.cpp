/*
 * Passes character data through a loadable ODBC translation library, in either direction. load
 * keeps a library only when both of its functions are found, so a non-null module_ means that both
 * pointers can be called. Both translate methods test module_ and then use call, which turns a
 * refusal into a diagnostic. Without a library, the in-place form leaves the data alone and the
 * two-buffer form copies it.
 */
#include "framework/basetranslation.h"

#include <cstring>

#include "framework/baseerror.h"
#include "framework/connectdiag.h"
#include "platform/win/module.h"

using namespace connectdiag;

BaseTranslationLibrary::~BaseTranslationLibrary() {
    unload();
}

void BaseTranslationLibrary::unload() {
    if (module_)
        vrnplat::unloadModule(module_);
    // The function pointers lead into the module, so they are cleared together with it.
    module_ = nullptr;
    toDriver_ = nullptr;
    toDataSource_ = nullptr;
    path_.unInitialize();
}

NxStatus BaseTranslationLibrary::load(const char* path, uint32_t length) {
    // The old library goes first, so a failed load leaves none in use. An empty path is the way to
    // switch translation off.
    unload();
    if (!path || length == 0)
        return NX_OK;
    NxString name;
    if (name.initialize(path, length) != NX_OK || !name.cString())
        return NX_ERROR;
    vrnplat::Module* module = vrnplat::loadModule(name.text);
    if (module) {
        toDriver_ = reinterpret_cast<BaseTranslateFunction>(
            vrnplat::findFunction(module, "SQLDataSourceToDriver"));
        toDataSource_ = reinterpret_cast<BaseTranslateFunction>(
            vrnplat::findFunction(module, "SQLDriverToDataSource"));
    }
    // One function alone is not enough: the module is unloaded again and SIM009 recorded.
    if (!module || !toDriver_ || !toDataSource_) {
        if (module)
            vrnplat::unloadModule(module);
        toDriver_ = nullptr;
        toDataSource_ = nullptr;
        addOdbcError(SIM009);
        return NX_ERROR;
    }
    module_ = module;
    std::string file = vrnplat::modulePath(module);
    return path_.initialize(file.c_str());
}

NxStatus BaseTranslationLibrary::call(Direction direction, SQLUINTEGER option,
                                      SQLSMALLINT sqlType, void* in, SQLINTEGER inLength,
                                      void* out, SQLINTEGER outSize, SQLINTEGER* outLength) {
    // The pointer is not checked here; callers must have tested module_.
    BaseTranslateFunction f = direction == TO_DRIVER ? toDriver_ : toDataSource_;
    SQLCHAR message[512] = {};
    SQLSMALLINT messageLength = 0;
    int ok = f(option, sqlType, in, inLength, out, outSize, outLength, message, sizeof message,
               &messageLength);
    // A message counts as a failure even when the function reports success.
    if (!ok || messageLength > 0) {
        message[sizeof message - 1] = 0;
        addOdbcError(SHY000, M_TRANSLATION_ERROR) << reinterpret_cast<const char*>(message);
        return NX_ERROR;
    }
    return NX_OK;
}

NxStatus BaseTranslationLibrary::translate(Direction direction, SQLUINTEGER option,
                                           SQLSMALLINT sqlType, void* data, SQLINTEGER length) {
    if (!module_)
        return NX_OK;
    // Preset, so a library that does not write the length counts as having kept it. A changed
    // length is an error in place, though the data may already be altered.
    SQLINTEGER outLength = length;
    if (call(direction, option, sqlType, data, length, data, length, &outLength) != NX_OK)
        return NX_ERROR;
    if (outLength != length) {
        addOdbcError(SHY000, M_TRANSLATION_LENGTH);
        return NX_ERROR;
    }
    return NX_OK;
}

NxStatus BaseTranslationLibrary::translate(Direction direction, SQLUINTEGER option,
                                           SQLSMALLINT sqlType, const void* in,
                                           SQLINTEGER inLength, void* out, SQLINTEGER outSize,
                                           SQLINTEGER* outLength) {
    if (module_)
        return call(direction, option, sqlType, const_cast<void*>(in), inLength, out, outSize,
                    outLength);
    // A negative length, SQL_NTS included, copies nothing.
    SQLINTEGER n = inLength < 0 ? 0 : inLength;
    if (outSize < 0)
        outSize = 0;
    // Twelve bytes into a buffer of 8 give 01004, and outLength becomes 8, the bytes copied, not
    // 12.
    if (n > outSize) {
        addOdbcWarning(S01004);
        n = outSize;
    }
    if (n > 0)
        std::memmove(out, in, static_cast<size_t>(n));
    if (outLength)
        *outLength = n;
    return NX_OK;
}
