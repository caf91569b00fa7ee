// Data-source configuration: one request of the installer's ConfigDSN (add,
// configure or remove a data source) and the engine that serves it. The
// server driver gives its keyword table; `config` gathers a value for every
// keyword from the request's attributes, the data source's section or the
// table's defaults, then removes the data source, writes it, or leaves the
// values to the setup dialogs (basesetupdialog.h), which write them with
// SetDSNAttributes.
//
//   DSNInfoStruct info(window, request, driver, attributes, table, count);
//   bool showDialog = false;
//   if (!config(info, &showDialog)) ... info.errors says why ...
//
// Writing keeps every key of the section that the table does not name
// (WorkArounds, LoginTimeOut, ...), also when the data source is renamed,
// and checks every name and value before the first write, so a refused
// request leaves the files as they were.
#ifndef KES_FRAMEWORK_BASEDSNINFO_H
#define KES_FRAMEWORK_BASEDSNINFO_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/baseconnection.h"
#include "support/nxerror.h"
#include "support/nxstring.h"

struct VRN_EXPORT DSNInfoStruct {
    enum : uint16_t { ADD = 1, CONFIGURE = 2, REMOVE = 3 }; // request
    enum : uint32_t { IN_USE = 1, ERRORS_INSTALLED = 2, ATTRIBUTES_MADE = 4 }; // flags

    void* window;     // the owner window, or null; not owned
    uint16_t request;
    NxString driver;  // the driver description the installer gave
    // The attributes as key=value entries, each ended by a zero, the list
    // by one more (an empty list when none was given); read whole.
    NxString attributes;
    uint32_t flags = 0;
    NxString previousName; // the DSN attribute; empty when absent
    NxString newName;      // likewise, until a dialog renames it
    const BaseKeyword* keywords; // not owned
    uint16_t keywordCount;
    std::unique_ptr<NxString[]> values; // one per keyword, in table order; text null: no value
    void* propertySheet = nullptr;      // the setup dialogs while shown; not owned
    NxErrorList errors;                 // current for the thread while the request runs
    // The translator chosen in the setup pages (BaseGetTranslator): written
    // as TranslationName, TranslationDLL and TranslationOption over what the
    // section held; an empty name takes the three keys out.
    bool translatorChosen = false;
    std::string translationName;
    std::string translationLibrary;
    std::string translationOption;

    DSNInfoStruct(void* window, uint16_t request, const char* driver, const char* attributes,
                  const BaseKeyword* keywords, uint16_t keywordCount);
    // Gives up the error list if it is still current.
    ~DSNInfoStruct();
    DSNInfoStruct(const DSNInfoStruct&) = delete;
    DSNInfoStruct& operator=(const DSNInfoStruct&) = delete;

    // The attributes as pairs, in their order (keys trimmed of blanks).
    std::vector<std::pair<std::string, std::string>> attributePairs() const;
    // Makes `errors` the thread's current list (once).
    void installErrors();
    // The texts of the records, one a line.
    std::string errorText();
};

// Runs the request: reads the attributes and the section, then removes
// (request 3) or, without a window or without a display, writes the data
// source; with both, sets *showDialog and leaves the writing to the dialogs.
// False when the request failed (info.errors says why).
VRN_EXPORT bool config(DSNInfoStruct& info, bool* showDialog);

// Writes the data source under its new name (removing the previous one when
// renamed): the driver, every keyword with a value, the section's other keys
// and the request's attributes outside the table. Nothing is written when a
// name or value is refused. False on failure.
VRN_EXPORT bool SetDSNAttributes(DSNInfoStruct& info);

// The value of the keyword with that id (null when it has none or the id is
// not in the table), and its replacement (null or empty text: no value).
VRN_EXPORT const NxString* BaseGetInfoValue(DSNInfoStruct& info, uint16_t id);
VRN_EXPORT NxStatus BaseSetInfoValue(DSNInfoStruct& info, uint16_t id, const char* text);

#endif
