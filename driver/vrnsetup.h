// The driver's setup dialogs: the five-page property sheet that ConfigDSN
// shows (General, Advanced, Connection, Performance, About) and its
// templates. Their keyword controls carry the keyword table's ids.
#ifndef KES_DRIVER_VRNSETUP_H
#define KES_DRIVER_VRNSETUP_H

#include "framework/basedsninfo.h"
#include "platform/win/dialog.h"

// Templates 2 (General), 3 (Advanced), 4 (Performance), 5 (Connection) and
// 10 (About).
const vrnplat::DialogTemplate& vrnSetupTemplate(int number);

// Shows the sheet for the request; true when it was shown (whether the user
// wrote or cancelled), false when it could not be.
bool vrnRunSetupSheet(DSNInfoStruct& info);

#endif
