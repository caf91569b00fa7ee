#include "driver/vrnstatement.h"

#include "driver/vrnconnection.h"

VrnStatement::VrnStatement(VrnConnection* owner) : BaseStatement(owner) {}

VrnStatement::~VrnStatement() = default;
