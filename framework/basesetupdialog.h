// The setup dialogs' traffic with a data-source request (basedsninfo.h):
// every control that edits a keyword carries the keyword's id, so values
// move between the controls and the request's values by id and kind.
#ifndef KES_FRAMEWORK_BASESETUPDIALOG_H
#define KES_FRAMEWORK_BASESETUPDIALOG_H

#include <string>
#include <string_view>
#include <vector>

#include "framework/basedsninfo.h"
#include "platform/win/dialog.h"

// The controls every setup page may have besides the keywords'.
enum BaseSetupControl : int { BASE_SETUP_NAME = 401, BASE_SETUP_NAME_LABEL = 403 };

// The items of a comma-separated list as a dialog offers them: leading
// blanks of each go (a full-width double-byte space counts), empty items too.
VRN_EXPORT std::vector<std::string> baseListItems(std::string_view list);

// Values into the controls of a page: the name (at most 32 characters), and
// each keyword whose control the page has, by kind; a new data source whose
// name was given keeps that name (its field is disabled).
VRN_EXPORT void BaseInitSetupDialog(vrnplat::Dialog& dialog, DSNInfoStruct& info);
// The controls of a page into the values: a list keyword keeps the text up
// to its first space ("1 - Partial" becomes "1"); keywords without a control
// here keep their values.
VRN_EXPORT NxStatus BaseSaveToInfoArray(vrnplat::Dialog& dialog, DSNInfoStruct& info);
// BaseSaveToInfoArray, then SetDSNAttributes; an invalid name or a refused
// write is shown in a message box. False when nothing was written.
VRN_EXPORT bool BaseWriteValuesToIni(vrnplat::Dialog& dialog, DSNInfoStruct& info);
// The About page: the library's file name (605), version (606), file date
// (607, as yyyy-mm-dd) and size in bytes (608).
VRN_EXPORT void BaseInitAboutDialog(vrnplat::Dialog& dialog, const char* libraryPath, const char* version);

// The translator chooser (its template, number 20, and control ids).
enum BaseTranslatorControl : int {
    BASE_TRANSLATOR_LIST = 700,    // the installed translators and "<No Translator>"
    BASE_TRANSLATOR_LIBRARY = 701, // the chosen one's library
    BASE_TRANSLATOR_OPTION = 702   // the number given to it
};
// Lets the user choose the data source's translator and its option, which
// the request keeps until it is written. The dialog's result: kDialogOk
// when chosen, kDialogCancel, or kDialogNotShown.
VRN_EXPORT int BaseGetTranslator(DSNInfoStruct& info);

#endif
