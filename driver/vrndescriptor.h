// The server driver's implementation descriptors and their records: beside
// each IRD, IPD and current-of-cursor record it keeps what the client
// library needs to move that column or parameter, its ClientDataFormat and
// the buffers handed to ct_bind and ct_param. The framework never looks
// inside; it reaches a parameter's block only through getDriverInfo.
#ifndef KES_DRIVER_VRNDESCRIPTOR_H
#define KES_DRIVER_VRNDESCRIPTOR_H

#include "framework/basedescriptor.h"
#include "platform/client/clientdataformat.h"

// A result column as the client library fetches it: the described format
// and, for every column but text and image ones (read in pieces), the rows
// of values with their copied lengths and indicators.
class VRN_EXPORT VrnIRDRecord : public BaseIRDRecord {
  public:
    int32_t serverDatatype = 0; // as ct_describe gave it
    int32_t valueWidth = 0;     // one bound value: the maximum length, +1 for character types
    ClientDataFormat format = {};
    void* valueArray = nullptr;        // owned (ramAlloc): valueWidth x rows bytes
    int32_t* copiedLengths = nullptr;  // owned: one per row
    int16_t* indicators = nullptr;     // owned: one per row
    void* extraBuffer = nullptr;       // owned, when set

    explicit VrnIRDRecord(BaseDescriptor* owner) : BaseIRDRecord(owner) {}
    ~VrnIRDRecord() override;
    // The framework's copy only: the server part belongs to the describe.
    NxStatus copy(const BaseRecord* source) override { return BaseIRDRecord::copy(source); }

    // Replaces the arrays by zeroed ones for `rows` rows of valueWidth
    // bytes; on failure the record keeps none.
    NxStatus allocArrays(uint32_t rows);
    void freeArrays();
};

// What the client library needs of one parameter (getDriverInfo).
struct VrnParamBlock {
    ClientDataFormat format = {};
    int32_t capacity = 0;       // bytes of `value`
    void* value = nullptr;      // owned (ramAlloc): the value in the server's representation
    int32_t valueLength = 0;    // bytes in `value`, or -1 for NULL
    int32_t returnedLength = 0; // what ct_bind copies for an output parameter
};

// Buffer services of a parameter block, shared by the two record kinds.
namespace vrnparam {
// Makes the value buffer hold at least `capacity` bytes: kept when large
// enough, else replaced by a zeroed one.
NxStatus reserve(VrnParamBlock* block, int32_t capacity);
// Frees the value buffer; capacity and length become 0.
void release(VrnParamBlock* block);
// A copy of the source's block into `target` (released first): the format,
// lengths, and a buffer of the source's capacity holding its value.
NxStatus copy(VrnParamBlock* target, const VrnParamBlock& source);
} // namespace vrnparam

class VRN_EXPORT VrnIPDRecord : public BaseIPDRecord {
  public:
    VrnParamBlock block;

    VrnIPDRecord(BaseDescriptor* owner, uint16_t number) : BaseIPDRecord(owner, number) {}
    // A record dropped by a smaller count or by the statement's end frees
    // its buffer too, not only the statement's unbindParams.
    ~VrnIPDRecord() override { vrnparam::release(&block); }
    NxStatus copy(const BaseRecord* source) override { return BaseIPDRecord::copy(source); }
    void* getDriverInfo() override { return &block; }
};

class VRN_EXPORT VrnCofCRecord : public BaseCofCRecord {
  public:
    VrnParamBlock block;

    explicit VrnCofCRecord(BaseDescriptor* owner) : BaseCofCRecord(owner) {}
    ~VrnCofCRecord() override { vrnparam::release(&block); }
    NxStatus copy(const BaseRecord* source) override;
    void* getDriverInfo() override { return &block; }
};

class VRN_EXPORT VrnIRD : public BaseIRD {
  public:
    explicit VrnIRD(BaseStatement* statement);
    ~VrnIRD() override;
    NxStatus allocRecord(uint16_t number, BaseRecord** out) override;

  private:
    VrnIRDRecord record0_;
};

class VRN_EXPORT VrnIPD : public BaseIPD {
  public:
    explicit VrnIPD(BaseStatement* statement);
    ~VrnIPD() override;
    NxStatus allocRecord(uint16_t number, BaseRecord** out) override;

  private:
    VrnIPDRecord record0_;
};

class VRN_EXPORT VrnCofC : public BaseCofC {
  public:
    explicit VrnCofC(BaseStatement* statement) : BaseCofC(statement) {}
    NxStatus allocRecord(uint16_t number, BaseRecord** out) override;
};

#endif
