// An intrusive circular singly linked list of NxNode. The list owns its
// nodes only through deleteNodes; positions are zero-based from the first
// node. Indices and membership are the caller's to keep right.
#ifndef KES_SUPPORT_NXLIST_H
#define KES_SUPPORT_NXLIST_H

#include <cstdint>

#include "support/nxobject.h"

class VRN_EXPORT NxNode : public NxObject {
public:
    NxNode* next = nullptr;
};

class VRN_EXPORT NxList : public NxObject {
public:
    NxNode* tail = nullptr;  // the last node; tail->next is the first
    uint32_t count = 0;
    NxNode* cursor = nullptr; // where iteration stands; null past the end

    NxNode* first() const { return tail ? tail->next : nullptr; }

    void insert(NxNode* node);
    void append(NxNode* node);
    void insertAtPos(NxNode* node, uint32_t position);
    // Unlinks a node of this list without destroying it.
    void unlink(NxNode* node);
    // Destroys every node.
    void deleteNodes();
    NxNode* getLastNode();
    // The node at position (null at or past count); the cursor stands on it.
    NxNode* getNodeAtPos(uint32_t position);
    NxNode* removeFirstNode();
    NxNode* removeLastNode();
    // Moves the last node to position, counted without it.
    void moveLastNodeToPos(uint32_t position);
};

#endif
