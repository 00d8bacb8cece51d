/*
 * Keeps named slots of owned objects, plus a trie of rows indexed by the characters of a name. A
 * LastChance and its slot point at each other: Register links them, and the object's destructor
 * unlinks from its side, so either can end first. Trie nodes feed two process-wide size counters
 * that Insert and FreeChildren keep in step; a root's own child array is never counted.
 */
#include "foundation/handleregistry.h"

#include <cstring>

#include "foundation/debug.h"
#include "foundation/error.h"
#include "foundation/msghandles.h"
#include "foundation/tunabletable.h"

// Also runs when the registry deletes the object. The slot keeps its name, so a later Lookup
// reports the handle as deleted, and a non-zero flag keeps the slot from reuse under another name.
LastChance::~LastChance() {
  if (!slot_) return;
  if (DebugLevel(kDebugHandle) >= 1)
    TunableTable::DebugPrint("finish handle %s\n", slot_->name.Text());
  slot_->object = nullptr;
  slot_->error_count |= error_flag_;
}

HandleRegistry::~HandleRegistry() {
  // Each delete runs ~LastChance, which writes into its slot; the slots are members and are still
  // alive during this body.
  for (int i = 0; i < in_use_; ++i) delete slots_[i].object;
}

void HandleRegistry::Register(const StrPtr &name, LastChance *object,
                              Error *e) {
  if (DebugLevel(kDebugHandle) >= 1)
    TunableTable::DebugPrint("set handle %.*s\n",
                             static_cast<int>(name.Length()), name.Text());

  HandleSlot *slot = nullptr;
  // A slot with the same name wins, else the first with no object and no errors. A slot whose
  // deleted object left errors therefore stays reserved for its own name.
  for (int i = 0; i < in_use_ && !slot; ++i) {
    HandleSlot &s = slots_[i];
    if (s.name.SameBytes(name) || (!s.object && s.error_count == 0)) slot = &s;
  }
  if (!slot) {
    if (in_use_ == kMaxHandles) {
      if (e) e->AddMessage(MsgHandles::kTooMany).AddArg(name);
      return;
    }
    slot = &slots_[in_use_++];
    slot->error_count = 0;
  }

  // Deleting runs the old object's destructor, which clears this slot's object and or-s that
  // object's flag into error_count before the new object is stored.
  if (slot->object && slot->object != object) delete slot->object;
  // An object held by two slots would be deleted twice.
  if (object->slot_ && object->slot_ != slot) object->slot_->object = nullptr;
  slot->name = name;
  slot->object = object;
  object->slot_ = slot;
}

LastChance *HandleRegistry::Lookup(const StrPtr &name, Error *e) {
  if (DebugLevel(kDebugHandle) >= 1)
    TunableTable::DebugPrint("get handle %.*s\n",
                             static_cast<int>(name.Length()), name.Text());

  // The first slot with the name decides; the slot search in Register keeps names from repeating.
  for (int i = 0; i < in_use_; ++i) {
    HandleSlot &s = slots_[i];
    if (!s.name.SameBytes(name)) continue;
    if (!s.object) {
      if (e) e->AddMessage(MsgHandles::kDeleted).AddArg(name);
      ++s.error_count;
      return nullptr;
    }
    return s.object;
  }
  if (e) e->AddMessage(MsgHandles::kNoSuch).AddArg(name);
  return nullptr;
}

// --- Name trie ---

constinit std::atomic<int64_t> NameTrieNode::node_count_{0};
constinit std::atomic<int64_t> NameTrieNode::byte_count_{0};

const void *NameTrieNode::Find(const NameTrieNode *root, const char *name) {
  const NameTrieNode *node = root;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
       *p; ++p) {
    // Unsigned arithmetic covers both ends. For example, with first 97 and child_count 3,
    // character 100 gives index 3, which is out of range, so the lookup returns null.
    if (*p < node->first || *p - node->first >= node->child_count)
      return nullptr;
    node = node->children[*p - node->first];
    if (!node) return nullptr;
  }
  return node->row;
}

// Grows the child array so that it covers character c.
void NameTrieNode::Widen(uint32_t c, bool counted) {
  // Example: first 98 with 2 children covers 98 and 99. Character 97 makes lo 97 and count 3, and
  // the old children move up by first - lo = 1.
  uint32_t lo = child_count ? first : c;
  uint32_t hi = child_count ? first + child_count - 1 : c;
  if (c < lo) lo = c;
  if (c > hi) hi = c;
  const uint32_t count = hi - lo + 1;
  if (count == child_count) return;

  auto **grown = new NameTrieNode *[count]();
  for (uint32_t i = 0; i < child_count; ++i)
    grown[first - lo + i] = children[i];
  delete[] children;
  if (counted)
    byte_count_ += kChildBytes * static_cast<int64_t>(count - child_count);
  children = grown;
  child_count = count;
  first = lo;
}

void NameTrieNode::Insert(NameTrieNode *root, const char *name,
                          const void *row) {
  NameTrieNode *node = root;
  bool counted = false;  // the root is its keeper's, not the counters'
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
       *p; ++p) {
    node->Widen(*p, counted);
    NameTrieNode *&child = node->children[*p - node->first];
    if (!child) {
      child = new NameTrieNode;
      ++node_count_;
      byte_count_ += kNodeBytes;
    }
    node = child;
    counted = true;
  }
  node->row = row;
}

void NameTrieNode::FreeChildren() {
  for (uint32_t i = 0; i < child_count; ++i) {
    NameTrieNode *child = children[i];
    if (!child) continue;
    // Read before the recursion, which resets child_count to 0.
    const int64_t slots = child->child_count;
    child->FreeChildren();
    --node_count_;
    byte_count_ -= kNodeBytes + kChildBytes * slots;
    delete child;
  }
  delete[] children;
  children = nullptr;
  child_count = 0;
}
