/*
 * Keeps nodes in a singly linked ring reached through the tail, whose next is the first node.
 * Adding at either end therefore takes constant time, while unlink walks the ring to find the node
 * before. The link lives in the node itself, so a node can be in only one list at a time.
 */
#include "support/nxlist.h"

void NxList::insert(NxNode* node) {
    if (!tail) {
        node->next = node;
        tail = node;
    } else {
        node->next = tail->next;
        tail->next = node;
    }
    ++count;
}

void NxList::append(NxNode* node) {
    insert(node);
    // insert has put the node right after the old tail, in first place; moving the tail onto it
    // makes it last.
    tail = node;
}

void NxList::insertAtPos(NxNode* node, uint32_t position) {
    if (position == 0 || !tail) {
        insert(node);
        return;
    }
    if (position >= count) {
        append(node);
        return;
    }
    // Starts at node 0 and takes position - 1 steps: for position 2, one step reaches node 1 and
    // the new node follows it.
    NxNode* before = tail->next;
    for (uint32_t i = 1; i < position; ++i)
        before = before->next;
    node->next = before->next;
    before->next = node;
    ++count;
}

void NxList::unlink(NxNode* node) {
    if (!tail)
        return;
    NxNode* before = tail;
    while (before->next != node) {
        before = before->next;
        if (before == tail)
            return; // not in this list
    }
    // A node that is its own predecessor is alone in the ring.
    if (node == before) {
        tail = nullptr; // the only node
    } else {
        before->next = node->next;
        if (node == tail)
            tail = before;
    }
    node->next = nullptr;
    --count;
    if (cursor == node)
        cursor = nullptr;
}

void NxList::deleteNodes() {
    while (NxNode* node = removeFirstNode())
        delete node;
}

NxNode* NxList::getLastNode() {
    cursor = tail;
    return tail;
}

NxNode* NxList::getNodeAtPos(uint32_t position) {
    if (!tail || position >= count) {
        cursor = nullptr;
        return nullptr;
    }
    cursor = tail->next;
    for (uint32_t i = 0; i < position; ++i)
        cursor = cursor->next;
    return cursor;
}

NxNode* NxList::removeFirstNode() {
    NxNode* node = first();
    if (node)
        unlink(node);
    return node;
}

NxNode* NxList::removeLastNode() {
    NxNode* node = tail;
    if (node)
        unlink(node);
    return node;
}

void NxList::moveLastNodeToPos(uint32_t position) {
    NxNode* node = removeLastNode();
    if (node)
        insertAtPos(node, position);
}
