// The descriptor handle's members that the call protocol needs.
#ifndef KES_FRAMEWORK_BASEDESCRIPTOR_H
#define KES_FRAMEWORK_BASEDESCRIPTOR_H

#include "framework/basehandle.h"
#include "support/nxlist.h"

class BaseConnection;

class VRN_EXPORT BaseDescriptor : public NxNode {
  public:
    BaseConnection* connection;
    BaseErrorList errorList;

    // An explicitly allocated descriptor links itself into the connection's
    // list; a statement's own descriptors (linked = false) do not.
    explicit BaseDescriptor(BaseConnection* connection, bool linked = true);
    ~BaseDescriptor() override;

    NxStatus standardEntrance(BaseCall& call, uint16_t functionId);
    SQLRETURN standardExit(BaseCall& call, SQLRETURN rc);

  private:
    bool linked_;
};

#endif
