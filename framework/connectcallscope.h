// ConnectCallScope: while a connect function runs, the connection knows
// its call record, so that a thread mode changed during logon hands the
// call's mode lock over (BaseConnection::switchThreadMode).
#ifndef KES_FRAMEWORK_CONNECTCALLSCOPE_H
#define KES_FRAMEWORK_CONNECTCALLSCOPE_H

#include "framework/baseconnection.h"

class ConnectCallScope {
  public:
    ConnectCallScope(BaseConnection* connection, BaseCall& call) : connection_(connection) {
        connection_->connectCall = &call;
    }
    ~ConnectCallScope() { connection_->connectCall = nullptr; }
    ConnectCallScope(const ConnectCallScope&) = delete;
    ConnectCallScope& operator=(const ConnectCallScope&) = delete;

  private:
    BaseConnection* connection_;
};

#endif
