// NxIni: a named settings file read and written through the profile
// routes of support/ntprofile.h.
#ifndef KES_SUPPORT_NXINI_H
#define KES_SUPPORT_NXINI_H

#include <cstdint>

#include "support/nxobject.h"
#include "support/nxstatus.h"

class VRN_EXPORT NxIni : public NxObject {
public:
    char* fileName = nullptr; // owned copy; null when closed

    NxIni() = default;
    ~NxIni() override;
    NxIni(const NxIni&) = delete;
    NxIni& operator=(const NxIni&) = delete;

    // Closes an open file first.
    virtual NxStatus open(const char* name);
    virtual NxStatus close();
    bool isOpen() const { return fileName != nullptr; }

    // Used while closed, each of these records 2717. The readers then give
    // the default and answer NX_OK; writing and deleting fail.
    NxStatus getEntry(const char* section, const char* key, char* buffer, uint32_t size, const char* defaultValue);
    // The number stored as text (low 16 bits); a missing or empty value, or
    // a text starting with '&', gives the default. A text that is not a
    // number records its conversion error and gives the default.
    NxStatus getEntry(const char* section, const char* key, int16_t* value, int16_t defaultValue);
    NxStatus writeEntry(const char* section, const char* key, const char* value);
    // Deletes the key (of an initialisation file only when it exists).
    NxStatus deleteEntry(const char* section, const char* key);
};

#endif
