// The server driver's driver information: its table of information items,
// searched before the framework's (VrnConnection's constructor installs it).
#ifndef KES_DRIVER_VRNINFO_H
#define KES_DRIVER_VRNINFO_H

#include "framework/baseinfo.h"

const BaseInfoTable& vrnInfoTable();

#endif
