// Spare server connections. Under SelectMethod 1 (Direct) a SELECT's rows
// stay on the wire until they are read, so the link carries one statement's
// results at a time; with autocommit on, a second statement that must run
// meanwhile borrows a link of its own, logged on with the same settings as
// the main one. A link that a statement gives back stays logged on for the
// next; all of them close at disconnect. With autocommit off the statements
// must share the main link, whose transaction they belong to.
#include <cstring>

#include "driver/vrnconnection.h"
#include "driver/vrnstatement.h"
#include "framework/connectdiag.h"
#include "framework/currentlist.h"

namespace {

// The current database of a link, as the server last reported it.
NxStatus databaseOf(ClientConnection* link, NxString* out) {
    char name[256] = {};
    int32_t length = 0;
    if (ct_con_props(link, VC_GET, VC_PROP_DATABASE, name, sizeof name - 1, &length) != VC_SUCCEED)
        return NX_ERROR;
    return out->initialize(name, static_cast<uint32_t>(length > 0 && length < 256 ? length : 0));
}

} // namespace

NxStatus VrnConnection::followMainDatabase(ClientConnection* link) {
    // The application may have changed the main link's database since the
    // spare logged on (SQL_ATTR_CURRENT_CATALOG, or a "use" of its own).
    NxString main, spare;
    if (databaseOf(serverLink, &main) != NX_OK || databaseOf(link, &spare) != NX_OK)
        return NX_ERROR;
    if (!main.length || (main.length == spare.length && std::memcmp(main.text, spare.text, main.length) == 0))
        return NX_OK;
    return useDatabase(main.text, main.length, link);
}

NxStatus VrnConnection::takeSpareLink(ClientConnection** out) {
    *out = nullptr;
    while (spareLinks.count) {
        auto* link = static_cast<ClientConnection*>(spareLinks.getAt(spareLinks.count - 1));
        spareLinks.removeAtIndex(spareLinks.count - 1);
        if (isLinkDead(link)) {
            closeLink(link); // the server went away while it was idle
            continue;
        }
        if (followMainDatabase(link) != NX_OK) {
            giveBackSpareLink(link);
            return NX_ERROR;
        }
        *out = link;
        return NX_OK;
    }
    if (!context || !serverLink) {
        addOdbcError(connectdiag::S08S01);
        return NX_ERROR;
    }
    // The main link's packet size is the one its logon agreed on.
    int32_t packetBytes = 0;
    if (ct_con_props(serverLink, VC_GET, VC_PROP_PACKET_SIZE, &packetBytes, sizeof packetBytes, nullptr) !=
        VC_SUCCEED)
        packetBytes = 0;
    ClientConnection* link = nullptr;
    if (ct_con_alloc(context, &link) != VC_SUCCEED) {
        if (!baseCurrentListHasError())
            addOdbcError(SQLSTATE_HY001);
        return NX_ERROR;
    }
    if (configureLink(link, packetBytes) != NX_OK ||
        ct_connect(link, serverName.text ? serverName.cString() : nullptr, serverName.text ? VC_NULLTERM : 0) !=
            VC_SUCCEED) {
        ct_con_drop(link);
        if (!baseCurrentListHasError())
            addOdbcError(connectdiag::S08S01);
        return NX_ERROR;
    }
    if (prepareSession(link) != NX_OK || followMainDatabase(link) != NX_OK) {
        closeLink(link);
        return NX_ERROR;
    }
    *out = link;
    return NX_OK;
}

void VrnConnection::giveBackSpareLink(ClientConnection* link) {
    if (!link)
        return;
    if (isLinkDead(link) || spareLinks.add(link) != NX_OK)
        closeLink(link);
}

void VrnConnection::closeLink(ClientConnection* link) {
    int32_t status = 0;
    ct_con_props(link, VC_GET, VC_PROP_STATUS, &status, sizeof status, nullptr);
    if ((status & VC_CONSTAT_CONNECTED) && !(status & VC_CONSTAT_DEAD))
        ct_close(link, VC_FORCE_CLOSE);
    ct_con_drop(link);
}

void VrnConnection::dropSpareLinks() {
    // A borrowed link goes with its statement's command.
    forEachChild(statements, [&](NxNode* node) {
        auto* statement = static_cast<VrnStatement*>(node);
        if (ClientConnection* link = statement->ownConnection) {
            statement->forgetCommand();
            statement->ownConnection = nullptr;
            closeLink(link);
        }
    });
    for (uint32_t i = 0; i < spareLinks.count; ++i)
        closeLink(static_cast<ClientConnection*>(spareLinks.getAt(i)));
    spareLinks.count = 0;
}

bool VrnConnection::isLinkDead(ClientConnection* link) {
    int32_t status = 0;
    if (!link || ct_con_props(link, VC_GET, VC_PROP_STATUS, &status, sizeof status, nullptr) != VC_SUCCEED)
        return true;
    return status & VC_CONSTAT_DEAD;
}

NxStatus VrnStatement::useOwnConnection() {
    VrnConnection* c = vrnConnection();
    ClientConnection* link = nullptr;
    if (c->takeSpareLink(&link) != NX_OK)
        return NX_ERROR;
    // Nothing may be sent on the main link while it carries the other
    // statement's results: a dynamic statement this one prepared there
    // stays on the server until the session ends, and is prepared again
    // on the new link.
    forgetCommand();
    ownConnection = link;
    return ensureCommand();
}

void VrnStatement::releaseOwnConnection() {
    if (!ownConnection)
        return;
    releaseServerObjects();
    ClientConnection* link = ownConnection;
    ownConnection = nullptr;
    vrnConnection()->giveBackSpareLink(link);
}
