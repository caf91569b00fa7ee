// Contexts, their configuration, locales and the support message queue.
#include <cstring>

#include "platform/client/contextstate.h"
#include "platform/client/supportlibrary.h"
#include "platform/vrnexport.h"

namespace {

// A null pointer fails here too, so callers need no null test of their own before they use a
// locale handle.
bool validLocale(const ClientLocale* l) { return l && l->magic == kLocaleMagic; }

} // namespace

// No context exists yet to carry a message, so each failure shows only as VC_FAIL, and the
// caller's variable is written only on success.
VRN_EXPORT int32_t cs_ctx_alloc(int32_t version, ClientContext** context) {
    if (!context || (version != VC_VERSION_1100 && version != VC_VERSION_112)) return VC_FAIL;
    // The nothrow form gives null when the allocation fails, which the next line turns into a
    // return code for the caller.
    auto* c = new (std::nothrow) ClientContext();
    if (!c) return VC_FAIL;
    c->version = version;
    *context = c;
    return VC_SUCCEED;
}

VRN_EXPORT int32_t cs_ctx_drop(ClientContext* c) {
    if (!validContext(c)) return VC_FAIL;
    // Either sign of a running client library blocks the drop: the ready flag, or a connection
    // still listed. The context stays usable after this refusal, so the caller can shut down and
    // try again.
    if (c->clientReady || !c->connections.empty()) {
        postSupportMessage(c, 181, VC_SEV_USAGE,
                           "cs_ctx_drop(): the client library is still running on this context: "
                           "call ct_exit first.");
        return VC_FAIL;
    }
    c->magic = kDropped;
    delete c;
    return VC_SUCCEED;
}

VRN_EXPORT int32_t cs_config(ClientContext* c, int32_t action, int32_t property, void* buffer,
                             int32_t length, int32_t* outLength) {
    if (!validContext(c)) return VC_FAIL;
    // Posts the reason and yields VC_FAIL, so a check can report and leave in one return
    // statement.
    auto bad = [c](const char* why) {
        postSupportMessage(c, 103, VC_SEV_USAGE, std::string("cs_config(): ") + why);
        return VC_FAIL;
    };
    if (action != VC_GET && action != VC_SET && action != VC_CLEAR) return bad("unknown action.");
    switch (property) {
    case VC_PROP_LOCALE:
        if (action == VC_CLEAR) {
            // Only the reference goes. The locale belongs to the caller, who still has to release
            // it with cs_loc_drop.
            c->locale = nullptr;
            return VC_SUCCEED;
        }
        if (action == VC_SET) {
            auto* l = static_cast<ClientLocale*>(buffer);
            // The pointer itself is stored, not a copy, so later cs_locale changes to this locale
            // show through the context, and it must outlive its use here.
            if (!validLocale(l)) return bad("the locale is not a locale of cs_loc_alloc.");
            c->locale = l;
            return VC_SUCCEED;
        }
        // A context with no locale set succeeds and hands back a null pointer.
        if (!buffer) return bad("no buffer.");
        *static_cast<ClientLocale**>(buffer) = c->locale;
        if (outLength) *outLength = int32_t(sizeof(void*));
        return VC_SUCCEED;
    case VC_PROP_NO_API_CHECK:
        if (action == VC_CLEAR) {
            c->noApiCheck = 0;
            return VC_SUCCEED;
        }
        if (!buffer) return bad("no buffer.");
        if (action == VC_SET) {
            // The length argument is not consulted for this property: the buffer must hold 4 bytes
            // for both set and get. memcpy lets it have any alignment.
            std::memcpy(&c->noApiCheck, buffer, 4);
        } else {
            std::memcpy(buffer, &c->noApiCheck, 4);
            if (outLength) *outLength = 4;
        }
        return VC_SUCCEED;
    case VC_PROP_VERSION:
        if (action != VC_GET || !buffer) return bad("the version can only be read.");
        std::memcpy(buffer, &c->version, 4);
        if (outLength) *outLength = 4;
        return VC_SUCCEED;
    case VC_PROP_USERDATA:
        if (action == VC_CLEAR) {
            c->userDataLength = 0;
            return VC_SUCCEED;
        }
        if (action == VC_SET) {
            // The upper bound is the size of the context's userData array. A length of 0 is
            // accepted, but still needs a non-null buffer.
            if (!buffer || length < 0 || length > 16) return bad("user data is 0 to 16 bytes.");
            std::memcpy(c->userData, buffer, size_t(length));
            c->userDataLength = length;
            return VC_SUCCEED;
        }
        // With 10 bytes stored, a length of 8 is refused and a length of 10 is enough, as no
        // terminator is added. A refusal leaves outLength untouched.
        if (!buffer || length < c->userDataLength) return bad("the buffer is too small.");
        std::memcpy(buffer, c->userData, size_t(c->userDataLength));
        if (outLength) *outLength = c->userDataLength;
        return VC_SUCCEED;
    default:
        return bad("unknown property.");
    }
}

VRN_EXPORT int32_t cs_loc_alloc(ClientContext* c, ClientLocale** locale) {
    if (!validContext(c)) return VC_FAIL;
    if (!locale) {
        postSupportMessage(c, 103, VC_SEV_USAGE, "cs_loc_alloc(): no locale variable.");
        return VC_FAIL;
    }
    // The new locale starts with the defaults of ClientLocale and is not attached to the context;
    // cs_config does that.
    auto* l = new (std::nothrow) ClientLocale();
    if (!l) {
        postSupportMessage(c, 50, VC_SEV_RESOURCE, "cs_loc_alloc(): out of memory.");
        return VC_FAIL;
    }
    *locale = l;
    return VC_SUCCEED;
}

VRN_EXPORT int32_t cs_loc_drop(ClientContext* c, ClientLocale* l) {
    if (!validContext(c)) return VC_FAIL;
    if (!validLocale(l)) {
        postSupportMessage(c, 103, VC_SEV_USAGE, "cs_loc_drop(): not a locale.");
        return VC_FAIL;
    }
    // Clears the context's reference before the delete, so that cs_config does not hand out a
    // freed locale.
    if (c->locale == l) c->locale = nullptr;
    l->magic = kDropped;
    delete l;
    return VC_SUCCEED;
}

VRN_EXPORT int32_t cs_locale(ClientContext* c, int32_t action, ClientLocale* l, int32_t type,
                             char* buffer, int32_t length, int32_t* outLength) {
    if (!validContext(c)) return VC_FAIL;
    auto bad = [c](const char* why) {
        postSupportMessage(c, 103, VC_SEV_USAGE, std::string("cs_locale(): ") + why);
        return VC_FAIL;
    };
    if (!validLocale(l)) return bad("not a locale.");
    if (type != VC_LC_LANGUAGE && type != VC_LC_CHARSET && type != VC_LC_ALL)
        return bad("unknown locale type.");
    if (action == VC_SET) {
        if (!buffer) return bad("no value.");
        // Any negative length is treated like VC_NULLTERM, and the value is then measured up to
        // its terminator.
        std::string v(buffer, length == VC_NULLTERM || length < 0 ? std::strlen(buffer)
                                                                  : size_t(length));
        // Checks run on the local copy, so a refused value leaves the locale as it was. For
        // VC_LC_ALL the 255 covers language, dot and charset together.
        if (v.empty() || v.size() > 255) return bad("the value must be 1 to 255 characters.");
        for (char ch : v)
            if (ch == '\0' || ch == '\n' || ch == '\r') return bad("the value has a control character.");
        if (type == VC_LC_LANGUAGE) {
            l->language = v;
        } else if (type == VC_LC_CHARSET) {
            l->charset = v;
        } else {
            // Splits at the first dot: "us_english.utf8" gives "us_english" and "utf8", while
            // "a.b.c" gives "a" and "b.c". A dot at either end would leave one part empty and is
            // refused.
            size_t dot = v.find('.');
            if (dot == std::string::npos || dot == 0 || dot + 1 == v.size())
                return bad("expected language.charset.");
            l->language = v.substr(0, dot);
            l->charset = v.substr(dot + 1);
        }
        return VC_SUCCEED;
    }
    if (action != VC_GET) return bad("unknown action.");
    std::string v = type == VC_LC_LANGUAGE ? l->language
                    : type == VC_LC_CHARSET ? l->charset
                                            : l->language + "." + l->charset;
    // Set before the size check, so a caller whose buffer is too small still learns the length. It
    // leaves out the terminator: "us_english" reports 10 and needs a buffer of 11.
    if (outLength) *outLength = int32_t(v.size());
    if (!buffer || length < int32_t(v.size()) + 1) return bad("the buffer is too small.");
    std::memcpy(buffer, v.c_str(), v.size() + 1);
    return VC_SUCCEED;
}

VRN_EXPORT int32_t cs_diag(ClientContext* c, int32_t operation, int32_t type, int32_t index,
                           void* buffer) {
    (void)type;
    if (!validContext(c)) return VC_FAIL;
    switch (operation) {
    case VC_INIT:
        // Repeating this call keeps the messages already queued.
        c->diagQueueing = true;
        return VC_SUCCEED;
    case VC_CLEAR:
        // Empties the queue but leaves queueing switched on.
        c->diag.clear();
        return VC_SUCCEED;
    case VC_MSG_COUNT:
        if (!buffer) break;
        {
            int32_t n = int32_t(c->diag.size());
            std::memcpy(buffer, &n, 4);
        }
        return VC_SUCCEED;
    case VC_GET:
        // Indexes count from 1: with 3 messages queued, 1 to 3 are valid and 3 reads element 2.
        // Reading a message does not remove it.
        if (!buffer || index < 1 || size_t(index) > c->diag.size()) break;
        *static_cast<ClientMessage*>(buffer) = c->diag[size_t(index) - 1];
        return VC_SUCCEED;
    default:
        break;
    }
    // Reached by each case that breaks out of the switch; the successful ones have returned
    // already.
    postSupportMessage(c, 103, VC_SEV_USAGE, "cs_diag(): bad operation, index or buffer.");
    return VC_FAIL;
}
