// SQLBrowseConnect: connecting in levels. Each call adds the application's
// attributes to those gathered so far; when the next level has what it
// needs, the server driver connects (or switches database) for it; the
// answer lists what the following level still asks for, until nothing is
// missing and the connection is complete.
#include <cstring>

#include "framework/baseconnection.h"
#include "framework/basestring.h"
#include "framework/connectcallscope.h"
#include "framework/connectdiag.h"
#include "platform/win/codepage.h"
#include "support/nxvalueparser.h"

using namespace connectdiag;

namespace {

// Null `b` matches nothing, so callers can pass a keyword's `shortName` without checking that it
// has one. The key is compared by its length and not up to a terminator.
bool sameName(const NxSubString& a, const char* b) {
    return b && vrnplat::collateIgnoringCase(a.text, a.length, b, std::strlen(b)) == 0;
}

// These keys only say where to connect. A string made up of them alone leaves `inputHasMore` false
// in browseMerge.
bool isDataSourceOrDriver(const NxSubString& key) {
    return sameName(key, "DSN") || sameName(key, "DRIVER") || sameName(key, "DRV");
}

} // namespace

// A keyword answers to its long or short name in any case. Level 0 means the name belongs to no
// level, and browseMerge never refuses a value for such a name.
uint16_t BaseConnection::browseLevelOf(const NxSubString& name) const {
    for (uint16_t i = 0; i < keywordCount; ++i) {
        const BaseKeyword& k = keywordTable[i];
        if (sameName(name, k.longName) || sameName(name, k.shortName))
            return k.browseLevel;
    }
    // The password's level is a setting of the connection, so it is looked up apart from the
    // table, and only after the table had no match.
    if (sameName(name, "PWD") || sameName(name, "Password"))
        return browsePasswordEnabled ? browsePasswordLevel : 0;
    return 0;
}

// Merges into a parsed copy and writes `browseAttributes` back only as the last step, so a failure
// on the way leaves the earlier attributes as they were.
NxStatus BaseConnection::browseMerge(NxValueParser* input, bool* inputHasMore, bool* refused) {
    NxString text;
    if (text.initialize(browseAttributes.text, browseAttributes.length) != NX_OK)
        return NX_ERROR;
    NxValueParser gathered(&text, ';', nullptr);
    if (gathered.initialize() != NX_OK)
        return NX_ERROR;
    *inputHasMore = false;
    *refused = false;
    for (uint16_t i = 0; i < input->getAttributeCount(); ++i) {
        const NxSubString* key = input->getAttributeKey(i);
        NxString keyText, value, before;
        if (keyText.initialize(key->text, key->length) != NX_OK ||
            getStringValue(input, keyText.cString(), &value) != NX_OK)
            return NX_ERROR;
        // Set before the refusal check, so a refused attribute still counts as more input.
        if (!isDataSourceOrDriver(*key))
            *inputHasMore = true;
        uint16_t level = browseLevelOf(*key);
        // Example: at `browseLevel` 1, a level 1 keyword gathered as "A" and now sent as "B" is
        // refused, while "A" again passes. A level 2 keyword may still change, since nothing has
        // been connected with it yet. Values are compared byte for byte, so a difference in case
        // is a difference.
        if (browseLevel > 0 && level > 0 && level <= browseLevel && gathered.isAttributeValue(key)) {
            if (getStringValue(&gathered, keyText.cString(), &before) != NX_OK)
                return NX_ERROR;
            bool same = before.length == value.length &&
                        (value.length == 0 || std::memcmp(before.text, value.text, value.length) == 0);
            if (!same) {
                // A level already reached keeps its values.
                addOdbcWarning(S01S00, M_INVALID_ATTRIBUTE) << *key;
                *refused = true;
                // Skips only this attribute: the old value stays and the rest of the input is
                // still merged.
                continue;
            }
        }
        if (gathered.addAttribute(keyText.cString(), value.cString(), nullptr) != NX_OK)
            return NX_ERROR;
    }
    NxString merged;
    if (gathered.buildString(&merged) != NX_OK)
        return NX_ERROR;
    return browseAttributes.initialize(merged.text, merged.length);
}

// Lists what the level after `browseLevel` still lacks. An optional keyword with short name DB and
// long name Database gives "*DB:Database=?;". An empty result tells SQLBrowseConnect that the
// connection is complete, so anything appended here keeps the browse going, optional keywords
// included.
NxStatus BaseConnection::browseRequest(NxValueParser* gathered, NxString* result) {
    uint16_t next = static_cast<uint16_t>(browseLevel + 1);
    for (uint16_t i = 0; i < keywordCount; ++i) {
        const BaseKeyword& k = keywordTable[i];
        if (k.browseLevel != next)
            continue;
        if (gathered->isAttributeValue(k.longName) || (k.shortName && gathered->isAttributeValue(k.shortName)))
            continue;
        if (k.optional && result->concat('*') != NX_OK)
            return NX_ERROR;
        if (k.shortName && (result->concat(k.shortName) != NX_OK || result->concat(':') != NX_OK))
            return NX_ERROR;
        if (result->concat(k.longName) != NX_OK || result->concat('=') != NX_OK)
            return NX_ERROR;
        NxString offer;
        // Only keywords with a short name can get an offer, as modifyBrowse is asked by that name.
        if (k.shortName && modifyBrowse(k.shortName, &offer) != NX_OK)
            return NX_ERROR;
        NxStatus status;
        // An offer wins over the table's fixed choices and is copied as it is, without braces
        // added; only `k.choices` is wrapped here.
        if (offer.text)
            status = result->concat(offer.text, offer.length);
        else if (k.kind == BaseKeyword::LIST && k.choices)
            status = result->concat('{') == NX_OK && result->concat(k.choices) == NX_OK ? result->concat('}')
                                                                                        : NX_ERROR;
        else
            status = result->concat('?');
        if (status != NX_OK || result->concat(';') != NX_OK)
            return NX_ERROR;
    }
    if (browsePasswordEnabled && browsePasswordLevel == next && !gathered->isAttributeValue("PWD") &&
        !gathered->isAttributeValue("Password")) {
        if ((!browsePasswordRequired && result->concat('*') != NX_OK) || result->concat("PWD:Password=?;") != NX_OK)
            return NX_ERROR;
    }
    return NX_OK;
}

SQLRETURN BaseConnection::SQLBrowseConnect(SQLCHAR* inString, SQLSMALLINT inLength, SQLCHAR* outString,
                                           SQLSMALLINT bufferLength, SQLSMALLINT* outLength) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLBROWSECONNECT) != NX_OK)
        return standardExit(call, SQL_ERROR);
    ConnectCallScope scope(this, call);
    // Each return inside the lambda leaves only the lambda, so every outcome still passes through
    // standardExit below.
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        if ((inLength < 0 && inLength != SQL_NTS) || bufferLength < 0) {
            addOdbcError(SHY090);
            return SQL_ERROR;
        }
        if (isConnected()) {
            addOdbcError(S08002);
            return SQL_ERROR;
        }
        BaseInString in(inString, inLength);
        NxValueParser input(&in, ';', nullptr);
        if (input.initialize() != NX_OK)
            return SQL_ERROR;
        // Read once, before anything below changes the state. A first call drops whatever an
        // earlier browse gathered.
        bool firstCall = !isBrowsing();
        if (firstCall) {
            browseLevel = 0;
            browseAttributes.unInitialize();
        }
        // Later calls keep the data source already chosen unless the string names one again.
        if (firstCall || input.isAttributeValue("DSN")) {
            NxString name;
            if (getStringValue(&input, "DSN", &name) != NX_OK ||
                chooseDataSource(name.text, name.length) != NX_OK)
                return SQL_ERROR;
        }
        // Taken before the merge, to be put back if the connect for this level fails.
        NxString earlier;
        if (earlier.initialize(browseAttributes.text, browseAttributes.length) != NX_OK)
            return SQL_ERROR;
        bool inputHasMore = false, refused = false;
        if (browseMerge(&input, &inputHasMore, &refused) != NX_OK)
            return SQL_ERROR;
        NxString text;
        if (text.initialize(browseAttributes.text, browseAttributes.length) != NX_OK)
            return SQL_ERROR;
        NxValueParser gathered(&text, ';', nullptr);
        // The gathered attributes name the user and password of this try.
        userId.unInitialize();
        password.unInitialize();
        // These flags describe the user and password just cleared, so they go too, before
        // readFrameworkKeywords reads this try's values.
        connectionFlags &= ~(USER_FROM_PROFILE | PASSWORD_FROM_PROFILE);
        if (gathered.initialize() != NX_OK || readFrameworkKeywords(&gathered, call) != NX_OK)
            return SQL_ERROR;
        uint16_t next = static_cast<uint16_t>(browseLevel + 1);
        bool complete = true;
        for (uint16_t i = 0; i < keywordCount; ++i) {
            const BaseKeyword& k = keywordTable[i];
            // Either name satisfies a required keyword; a missing optional one does not hold the
            // level back.
            if (k.browseLevel == next && !k.optional && !gathered.isAttributeValue(k.longName) &&
                !(k.shortName && gathered.isAttributeValue(k.shortName)))
                complete = false;
        }
        if (browsePasswordEnabled && browsePasswordRequired && browsePasswordLevel == next &&
            !gathered.isAttributeValue("PWD") && !gathered.isAttributeValue("Password"))
            complete = false;
        // A first call with nothing but "DSN=x" connects nothing and goes on to the request for
        // level 1. Once browsing, even an empty string may move on, which is how an application
        // declines a level's optional keywords.
        if (!refused && complete && (inputHasMore || isBrowsing())) {
            browseLevel = next;
            NxErrorList* list = NxErrorKeeper::currentList();
            // An error on the list counts as failure even when processBrowse returns NX_OK.
            if (processBrowse(&gathered) != NX_OK || list->getErrorsMix() == MIX_ERRORS ||
                list->getErrorsMix() == MIX_ERRORS_AND_WARNINGS) {
                // The level stays to be asked for again, with what the
                // server said as warnings.
                --browseLevel;
                for (uint32_t i = 0; i < list->count; ++i)
                    list->at(i)->setWarning(true);
                // This call's values are dropped, or browseRequest would find them present and not
                // ask for them again. After a wrong password, PWD is listed once more.
                if (browseAttributes.initialize(earlier.text, earlier.length) != NX_OK)
                    return SQL_ERROR;
                if (text.initialize(earlier.text, earlier.length) != NX_OK)
                    return SQL_ERROR;
                // Parsed anew because `gathered` still holds the values that failed.
                NxValueParser back(&text, ';', nullptr);
                NxString result;
                if (back.initialize() != NX_OK || browseRequest(&back, &result) != NX_OK)
                    return SQL_ERROR;
                connectionFlags &= ~NO_BROWSE;
                BaseOutString out(outString, bufferLength, outLength);
                return out.setValue(result.text ? result.text : "", result.length, 1) == NX_OK ? SQL_NEED_DATA
                                                                                             : SQL_ERROR;
            }
        }
        // After a successful connect `browseLevel` has risen, so this asks for the following
        // level; otherwise it repeats what the present one lacks.
        NxString result;
        if (browseRequest(&gathered, &result) != NX_OK)
            return SQL_ERROR;
        BaseOutString out(outString, bufferLength, outLength);
        if (result.length) {
            connectionFlags &= ~NO_BROWSE;
            return out.setValue(result.text, result.length, 1) == NX_OK ? SQL_NEED_DATA : SQL_ERROR;
        }
        // Complete: the logon is finished as every connect finishes it.
        connectionFlags |= NO_BROWSE;
        // From here on each failure resets the connection before returning SQL_ERROR, so that no
        // half-finished logon is left behind.
        if (doPostConnectActivity() != NX_OK) {
            resetToAllocated();
            return SQL_ERROR;
        }
        // Removed so that the name appears once, as the data source actually chosen:
        // "UID=ann;DSN=x" and a chosen source x give "UID=ann;DSN=x", with DSN last wherever it
        // stood.
        gathered.removeAttribute("DSN");
        NxString final;
        if (gathered.buildString(&final) != NX_OK ||
            (dataSourceName.length &&
             (final.concat(";DSN=") != NX_OK || final.concat(dataSourceName.text, dataSourceName.length) != NX_OK))) {
            resetToAllocated();
            return SQL_ERROR;
        }
        if (out.setValue(final.text ? final.text : "", final.length, 1) != NX_OK) {
            resetToAllocated();
            return SQL_ERROR;
        }
        return SQL_SUCCESS;
    });
    return standardExit(call, rc);
}
