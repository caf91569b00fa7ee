// Descriptors: the ODBC descriptor handles and their kinds.
//
// Every statement owns four descriptors: its implicit application row and
// parameter descriptors (ARD, APD, class BaseAXDWR), its implementation row
// descriptor (IRD, BaseIRD) and its implementation parameter descriptor
// (IPD, BaseIPD); while a positioned statement is emulated it also owns a
// current-of-cursor descriptor (BaseCofC) holding the key values of the
// cursor's current row. An application may allocate descriptors of its own
// on a connection (BaseAXDWR, user kind) and install them as the ARD or APD
// of any statement of that connection.
//
// Records live in `records`, indexed by record number; record 0 always
// exists, so the array holds SQL_DESC_COUNT + 1 records. The WR classes
// ("with record") hold record 0 as a member instead of allocating it.
//
// The six ODBC descriptor functions run inside the descriptor's call
// protocol (standardEntrance/standardExit, framework/basehandle.h); the
// descriptor has no lock of its own, so a descriptor shared by statements of
// one connection is only touched under that connection's lock.
#ifndef KES_FRAMEWORK_BASEDESCRIPTOR_H
#define KES_FRAMEWORK_BASEDESCRIPTOR_H

#include "framework/basehandle.h"
#include "framework/baserecord.h"
#include "support/nxarray.h"
#include "support/nxlist.h"

class BaseConnection;
class BaseStatement;

class VRN_EXPORT BaseDescriptor : public NxNode {
  public:
    enum : uint32_t { // kindBits
        KIND_AUTO = 0x1,           // allocated by the driver, not the application
        KIND_IMPLEMENTATION = 0x2, // IRD, IPD, current-of-cursor
        KIND_ROW = 0x4,            // IRD only
    };
    enum Role : uint8_t { ROLE_APPLICATION, ROLE_IRD, ROLE_IPD, ROLE_COFC };

    BaseConnection* connection;
    BaseErrorList errorList;
    SQLUSMALLINT* arrayStatusPtr = nullptr; // the application's
    NxArray records;                        // BaseRecord*, owned (see above)
    uint32_t kindBits;
    const Role role;

    // A user descriptor (kind without KIND_AUTO) links itself into the
    // connection's descriptor list; the statement's own do not.
    BaseDescriptor(BaseConnection* connection, Role role, uint32_t kindBits);
    ~BaseDescriptor() override;

    // The ODBC descriptor functions.
    virtual SQLRETURN SQLCopyDesc(BaseDescriptor* source);
    virtual SQLRETURN SQLFreeDesc();
    virtual SQLRETURN SQLGetDescField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                      SQLINTEGER bufferLength, SQLINTEGER* stringLength);
    virtual SQLRETURN SQLGetDescRec(SQLSMALLINT recNumber, SQLCHAR* name, SQLSMALLINT bufferLength,
                                    SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                    SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                    SQLSMALLINT* nullable);
    virtual SQLRETURN SQLSetDescField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                      SQLINTEGER bufferLength);
    virtual SQLRETURN SQLSetDescRec(SQLSMALLINT recNumber, SQLSMALLINT type, SQLSMALLINT subType,
                                    SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                    SQLLEN* stringLength, SQLLEN* indicator);

    // A new record of this descriptor's record class with its creation
    // values; NX_ERROR (memory error recorded) when memory runs out.
    virtual NxStatus allocRecord(uint16_t number, BaseRecord** out);
    // Takes the source's header fields and records (SQLCopyDesc's work);
    // the first failure stops the copy and is returned.
    virtual NxStatus copy(const BaseDescriptor* source);

    // Makes records 0..n exist (n is the new SQL_DESC_COUNT): records above
    // n are destroyed, missing ones allocated in ascending order. A failed
    // allocation leaves the records that exist and is returned.
    NxStatus setCount(uint16_t n);
    // k != 0: setCount(k - 1); k = 0 destroys every record, record 0 too.
    NxStatus setTrueCount(uint16_t k);
    // SQL_DESC_COUNT (0 when not even record 0 exists).
    uint16_t count() const { return records.count ? static_cast<uint16_t>(records.count - 1) : 0; }
    // Record n, or null beyond the count.
    BaseRecord* record(uint32_t n) const {
        return n < records.count ? static_cast<BaseRecord*>(records.getAt(n)) : nullptr;
    }

    bool isAutomatic() const { return kindBits & KIND_AUTO; }
    bool isApplication() const { return role == ROLE_APPLICATION; }
    bool isImplementation() const { return kindBits & KIND_IMPLEMENTATION; }
    bool isIRD() const { return role == ROLE_IRD; }
    bool isIPD() const { return role == ROLE_IPD; }

    NxStatus standardEntrance(BaseCall& call, uint16_t functionId);
    SQLRETURN standardExit(BaseCall& call, SQLRETURN rc);

  protected:
    // Record 0 of a WR class: a member of the descriptor, never deleted by it.
    void installBuiltInRecord(BaseRecord* record);
    // Deletes a record unless it is the built-in one.
    void destroyRecord(BaseRecord* record);
    // Changes of record fields through the ODBC functions; application
    // descriptors drop their validated-statement list.
    virtual void recordsChanged() {}

  private:
    friend class BaseDescriptorFields;
    BaseRecord* builtIn_ = nullptr;
    bool linked_;
};

// Application descriptors: ARD and APD.
class VRN_EXPORT BaseAXD : public BaseDescriptor {
  public:
    SQLULEN arraySize = 1;
    SQLLEN* bindOffsetPtr = nullptr; // the application's
    SQLULEN bindType = SQL_BIND_BY_COLUMN;

    // `user`: allocated by the application (SQLAllocHandle), linked into the
    // connection's descriptor list.
    BaseAXD(BaseConnection* connection, bool user);
    // A user descriptor gives every statement that uses it its implicit ARD
    // or APD back.
    ~BaseAXD() override;

    NxStatus allocRecord(uint16_t number, BaseRecord** out) override;
    NxStatus copy(const BaseDescriptor* source) override;

    // The validated-statement list: the statements whose fetch has checked
    // the bindings of this descriptor against their IRD. Any change of a
    // record field drops it, so each statement re-validates.
    bool hasValidated(const BaseStatement* statement) const;
    NxStatus addValidated(BaseStatement* statement);
    void removeValidated(const BaseStatement* statement);
    void dropValidated();

  protected:
    void recordsChanged() override { dropValidated(); }

  private:
    BaseStatement** validated_ = nullptr; // owned (ramAlloc), null-terminated
    uint32_t validatedCount_ = 0;
};

// The implicit ARD and APD of a statement, and every descriptor the
// application allocates.
class VRN_EXPORT BaseAXDWR : public BaseAXD {
  public:
    BaseAXDWR(BaseConnection* connection, bool user);
    ~BaseAXDWR() override;

  private:
    BaseAXDRecord record0_;
};

class VRN_EXPORT BaseIXD : public BaseDescriptor {
  public:
    SQLULEN* rowsProcessedPtr = nullptr; // the application's
    BaseStatement* statement;            // the owner

    BaseIXD(BaseStatement* statement, Role role, uint32_t kindBits);
    NxStatus copy(const BaseDescriptor* source) override;
};

class VRN_EXPORT BaseIRD : public BaseIXD {
  public:
    // One status per row of the current rowset, written by the fetch.
    SQLUSMALLINT* rowStatus = nullptr; // owned (ramAlloc)
    uint32_t rowStatusCount = 0;

    explicit BaseIRD(BaseStatement* statement);
    ~BaseIRD() override;
    NxStatus allocRecord(uint16_t number, BaseRecord** out) override;
    // Makes the row-status array hold `rows` entries, all SQL_ROW_NOROW.
    NxStatus resetRowStatus(uint32_t rows);
};

class VRN_EXPORT BaseIRDWR : public BaseIRD {
  public:
    explicit BaseIRDWR(BaseStatement* statement);
    ~BaseIRDWR() override;

  private:
    BaseIRDRecord record0_;
};

class VRN_EXPORT BaseIPD : public BaseIXD {
  public:
    explicit BaseIPD(BaseStatement* statement);
    NxStatus allocRecord(uint16_t number, BaseRecord** out) override;
};

class VRN_EXPORT BaseIPDWR : public BaseIPD {
  public:
    explicit BaseIPDWR(BaseStatement* statement);
    ~BaseIPDWR() override;

  private:
    BaseIPDRecord record0_;
};

// The key values of the cursor row a positioned statement is emulated on;
// starts each use without records (setTrueCount(0)).
class VRN_EXPORT BaseCofC : public BaseDescriptor {
  public:
    BaseStatement* statement; // the owner

    explicit BaseCofC(BaseStatement* statement);
    NxStatus allocRecord(uint16_t number, BaseRecord** out) override;
    NxStatus copy(const BaseDescriptor* source) override;
};

#endif
