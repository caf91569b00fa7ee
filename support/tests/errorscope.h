// A fresh error list made current for the lifetime of a test scope.
#ifndef KES_SUPPORT_TESTS_ERRORSCOPE_H
#define KES_SUPPORT_TESTS_ERRORSCOPE_H

#include <string>

#include "support/nxerror.h"

class ErrorScope {
public:
    explicit ErrorScope(int keepAll = 1) : list(nullptr, keepAll) { NxErrorKeeper::setErrorList(&list); }
    ~ErrorScope() { NxErrorKeeper::giveUpErrorList(); }
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;

    uint16_t lastNumber() { return NxErrorKeeper::getLastErrorNumber(); }
    std::string lastText() {
        NxError* last = list.getLastError();
        return last ? last->getErrorText() : "";
    }

    NxErrorList list;
};

#endif
