/*
 * Remembers the name of a settings file and passes reads, writes and deletions on to the profile
 * functions under that name. Opening only copies the name, so a file that does not exist goes
 * unnoticed there.
 */
#include "support/nxini.h"

#include "support/bos.h"
#include "support/convert.h"
#include "support/ntprofile.h"
#include "support/nxerror.h"
#include "support/ram.h"
#include "support/str.h"

namespace {

NxStatus notOpen() {
    addResourceError(2717);
    return NX_ERROR;
}

// Whether the name is sent to the installer or the settings store rather
// than to a file of its own (see ntprofile.h).
bool isRoutedName(const char* name) {
    // Only the part after the last slash or backslash is compared, so a full path ending in
    // odbc.ini is routed too.
    const char* last = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\')
            last = p + 1;
    return strEqualCi(last, "ODBC.INI") || strEqualCi(last, "ODBCINST.INI") || strEqualCi(last, "CONTROL.INI");
}

} // namespace

NxIni::~NxIni() { ramFree(fileName); }

NxStatus NxIni::open(const char* name) {
    // close is virtual, so a derived class may refuse; the old name is then kept.
    if (fileName && close() != NX_OK)
        return NX_ERROR;
    fileName = ramAllocStr(name);
    return fileName ? NX_OK : NX_ERROR;
}

NxStatus NxIni::close() {
    ramFree(fileName);
    // isOpen and the entry methods test this pointer, and the destructor frees it again.
    fileName = nullptr;
    return NX_OK;
}

NxStatus NxIni::getEntry(const char* section, const char* key, char* buffer, uint32_t size,
                         const char* defaultValue) {
    if (!fileName) {
        notOpen();
        strCopy(buffer, size, defaultValue ? defaultValue : "");
        return NX_OK;
    }
    ntGetProfileString(section, key, defaultValue, buffer, size, fileName);
    return NX_OK;
}

NxStatus NxIni::getEntry(const char* section, const char* key, int16_t* value, int16_t defaultValue) {
    *value = defaultValue;
    if (!fileName) {
        notOpen();
        return NX_OK;
    }
    char text[101];
    ntGetProfileString(section, key, "", text, sizeof text, fileName);
    if (text[0] == '\0' || text[0] == '&')
        return NX_OK;
    // The default is already stored, so a failed conversion leaves it in place. Otherwise the low
    // 16 bits are read as signed: 65535 gives -1 and 65536 gives 0.
    int32_t number = 0;
    if (convert(text, &number) != NX_OK)
        return NX_ERROR;
    *value = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(number) & 0xFFFF));
    return NX_OK;
}

NxStatus NxIni::writeEntry(const char* section, const char* key, const char* value) {
    if (!fileName)
        return notOpen();
    return ntWriteProfileString(section, key, value, fileName);
}

NxStatus NxIni::deleteEntry(const char* section, const char* key) {
    if (!fileName)
        return notOpen();
    // A routed name need not be a file at that path, so its existence is not tested.
    if (!isRoutedName(fileName) && !bosexist(fileName))
        return NX_OK; // no file, nothing to delete
    return ntWriteProfileString(section, key, nullptr, fileName);
}
