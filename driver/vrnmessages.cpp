// The client library's messages as diagnostics: the server-message and
// client-message callbacks add records to the calling thread's current
// list, with the SQLSTATE each message number maps to.
#include "driver/vrnmessages.h"

#include "driver/vrnconnection.h"
#include "framework/connectdiag.h"

using namespace connectdiag;

namespace {

struct StateOf {
    int32_t number;
    uint16_t state;
};

// Server messages with an SQLSTATE of their own.
constexpr StateOf kServerStates[] = {
    {0, S01000},    {2409, S01000}, {2411, S01000}, {4023, S01000}, {102, 51},     {2812, 51},
    {4604, 51},     {207, 57},      {2760, 57},     {208, 53},      {1906, 53},    {3701, 53},
    {4902, 53},     {213, 30},      {233, 43},      {2601, 43},     {247, 34},     {257, 41},
    {911, S08004},  {1205, 50},     {1913, 54},     {2705, 56},     {4901, 56},    {2714, 52},
    {4002, S08001}, {4501, 31},     {4502, 31},
};

// Server messages the driver does not report (database and language
// changes, and the like).
bool ignoredServerMessage(const ServerMessage& m) {
    switch (m.number) {
    case 5701:
    case 5703:
    case 5704:
    case 9501:
        return true;
    // Number -1 is dropped only when it carries no text; with text it is reported like other
    // messages.
    case -1:
        return m.textLength == 0;
    default:
        return false;
    }
}

constexpr int32_t kTempdbDdl = 7718;

} // namespace

int32_t vrnServerMessageCallback(ClientContext*, ClientConnection*, ServerMessage* m) {
    if (!m || ignoredServerMessage(*m))
        return VC_SUCCEED;
    // The severity gives the first guess, then a table entry replaces the state. A state of S01000
    // turns the record into a warning whatever the severity, so 2409 is a warning even at severity
    // 16. The flag is not cleared again: a message of severity 0 stays a warning when the table
    // gives it another state.
    bool warning = m->number == 1805 || m->severity <= 0;
    uint16_t state = warning ? S01000 : SHY000;
    for (const StateOf& s : kServerStates)
        if (s.number == m->number)
            state = s.state;
    if (state == S01000)
        warning = true;
    // The last byte is cleared first, so the text ends inside its array even when textLength is
    // negative or too large for the second cut.
    m->text[sizeof m->text - 1] = 0;
    if (m->textLength >= 0 && m->textLength < static_cast<int32_t>(sizeof m->text))
        m->text[m->textLength] = 0;
    if (warning)
        addNativeWarning(state, m->number, m->text);
    else
        addNativeError(state, m->number, m->text);
    // Adds the driver's own explanation as a second record, behind the server's.
    if (m->number == kTempdbDdl)
        addNativeResourceError(SHY000, VRN_M_TEMPDB_DDL);
    return VC_SUCCEED;
}

int32_t vrnClientMessageCallback(ClientContext*, ClientConnection* link, ClientMessage* m) {
    if (!m)
        return VC_SUCCEED;
    int32_t number = VC_MESSAGE_NUMBER(m->number);
    switch (number) {
    case 55:
    case 75:
    case 78:
    case 112:
    case 245:
        return VC_SUCCEED;
    default:
        break;
    }
    // Severity decides between error and warning unless the switch below forces an error, as it
    // does for 3 and 63. The other cases change only the state.
    bool error = VC_MESSAGE_SEVERITY(m->number) != 0;
    uint16_t state = error ? SHY000 : S01000;
    switch (number) {
    case 7:
        state = S08001;
        break;
    case 3:
        state = S08001;
        error = true;
        break;
    case 63:
        state = SHYT00;
        error = true;
        break;
    case 24:
        state = 41;
        break;
    case 103:
        state = 51;
        break;
    case 247:
        state = 34;
        break;
    default:
        break;
    }
    m->text[sizeof m->text - 1] = 0;
    if (m->textLength >= 0 && m->textLength < static_cast<int32_t>(sizeof m->text))
        m->text[m->textLength] = 0;
    if (error)
        addNativeError(state, number, m->text);
    else
        addNativeWarning(state, number, m->text);
    // The timeout is recorded before the cancel goes out. Without a connection there is nothing to
    // cancel.
    if (number == 63 && link)
        ct_cancel(link, nullptr, VC_CANCEL_ATTN);
    // Looks at the connection after each reported message, so a dead link adds S08S01 behind the
    // message's own record. A failed query leaves it out.
    int32_t status = 0;
    if (link && ct_con_props(link, VC_GET, VC_PROP_STATUS, &status, sizeof status, nullptr) == VC_SUCCEED &&
        (status & VC_CONSTAT_DEAD))
        addOdbcError(S08S01);
    return VC_SUCCEED;
}
