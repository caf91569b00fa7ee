// What the compile step does to a statement's text before the server sees
// it, as functions of the text alone (so they run without a server): the
// EXEC analysis, which decides whether a call goes as a procedure call, and
// the nullability rewrite of CREATE TABLE and ALTER TABLE ... ADD.
#ifndef KES_DRIVER_VRNPROCEDURETEXT_H
#define KES_DRIVER_VRNPROCEDURETEXT_H

#include <cstdint>

#include "framework/basesqlstring.h"

// What vrnAnalyzeExec found.
enum : uint32_t {
    VRN_EXEC_TEXT = 0x1,         // the text is an EXEC (or EXECUTE)
    VRN_EXEC_CALL = 0x2,         // its arguments are all markers: a procedure call
    VRN_EXEC_RETURN_STATUS = 0x4 // EXEC ? = ...: parameter 1 takes the return status
};

// On an EXEC text: with VRN_EXEC_CALL the text becomes the procedure's name
// alone (its markers go with the rest); with a return-status marker but no
// call, the marker and its "=" go. *found gets the bits above (0 for any
// other text, which stays as it is). Fails only when the text cannot be
// rewritten (memory).
//
//   EXEC [? =] name[.name ...][;n] [? [, ? ...]]
NxStatus vrnAnalyzeExec(BaseSqlString* text, uint32_t* found);

// What vrnRewriteNullability changed.
enum : uint32_t {
    VRN_NULL_ADDED_BESIDE_NULL = 0x1, // NULL added where another column says NULL itself
    VRN_NOT_NULL_ADDED = 0x2          // a bit column made NOT NULL
};

// On a CREATE TABLE or ALTER TABLE ... ADD text (text->verb, from getVerb,
// says which):
// each column definition that ends after its type (and its length) gets
// " NULL", a bit column " NOT NULL"; *changes gets the bits above.
NxStatus vrnRewriteNullability(BaseSqlString* text, uint32_t* changes);

#endif
