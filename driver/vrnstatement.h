// VrnStatement: the server driver's statement. For now it only exists:
// the statement framework and the server execution add their members and
// hooks here.
#ifndef KES_DRIVER_VRNSTATEMENT_H
#define KES_DRIVER_VRNSTATEMENT_H

#include "framework/basestatement.h"

class VrnConnection;

class VRN_EXPORT VrnStatement : public BaseStatement {
  public:
    explicit VrnStatement(VrnConnection* connection);
    ~VrnStatement() override;
};

#endif
