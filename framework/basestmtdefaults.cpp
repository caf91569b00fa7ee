// Statement attributes set on a connection: the defaults of its new
// statements, and the value of every statement it has.
#include "framework/baseconnection.h"
#include "framework/basestatement.h"

namespace {

constexpr uint16_t kOptionValueChanged = 9; // 01S02
constexpr uint16_t kMaxLengthLowered = 6067;

} // namespace

NxStatus BaseConnection::setDefaultStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength,
                                              SQLULEN ceiling) {
    if (ceiling && value > ceiling) {
        addOdbcWarning(kOptionValueChanged, kMaxLengthLowered);
        value = ceiling;
    }
    defaultStmtOptions.setOption(attribute, value, stringLength, nullptr);
    // Each statement applies its own checks (and may change the value for
    // itself with 01S02); the first failure is the answer, after all have
    // been asked.
    NxStatus status = NX_OK;
    forEachChild(statements, [&](NxNode* node) {
        if (static_cast<BaseStatement*>(node)->setStmtOption(attribute, value, stringLength) != NX_OK)
            status = NX_ERROR;
    });
    return status;
}
