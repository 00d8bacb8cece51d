// Named slots of long-lived objects ("handles"), and a character trie that
// finds a table's named rows by name.
//
// A HandleRegistry keeps up to ten objects by name so that later operations
// of the same database root find them again. Registered objects derive from
// LastChance, whose destructor detaches the object from its slot and passes
// on its error flag. A slot, once in use, stays in use for the registry's
// lifetime; its object comes and goes. Destroying an object keeps the slot's
// name, so a later lookup reports the deleted handle, and a later
// registration under that name reuses the slot.
//
// Ownership: the registry owns the registered objects: it deletes one that a
// new registration displaces, and all that remain when it is destroyed. A
// registration that fails leaves the object with the caller.
//
// Traces at debug area "handle", level 1: "set handle", "get handle" and
// "finish handle" with the name.
//
// Thread rules: not locked; a registry and its objects belong to one thread
// at a time. The trie's size counters are process-wide and atomic.
#ifndef QF_FOUNDATION_HANDLEREGISTRY_H_
#define QF_FOUNDATION_HANDLEREGISTRY_H_

#include <atomic>
#include <cstdint>

#include "foundation/strbuf.h"

class Error;
class LastChance;

// One slot of a HandleRegistry.
struct HandleSlot {
  StrBuf name;
  // Raised by one for each lookup that finds the object gone, and or-ed with
  // the object's error flag when the object is destroyed.
  int32_t error_count = 0;
  LastChance *object = nullptr;  // owned; null after the object was destroyed
};

// The base of registrable objects.
class LastChance {
 public:
  LastChance() = default;
  LastChance(const LastChance &) = delete;
  LastChance &operator=(const LastChance &) = delete;
  // When registered: clears the slot's object and or-s the error flag into
  // the slot's error count.
  virtual ~LastChance();

  // Set by the object when it has failed.
  void set_error_flag(int32_t flag) { error_flag_ = flag; }
  int32_t error_flag() const { return error_flag_; }

 private:
  friend class HandleRegistry;
  HandleSlot *slot_ = nullptr;  // the slot it is registered in
  int32_t error_flag_ = 0;
};

class HandleRegistry {
 public:
  static constexpr int kMaxHandles = 10;

  HandleRegistry() = default;
  HandleRegistry(const HandleRegistry &) = delete;
  HandleRegistry &operator=(const HandleRegistry &) = delete;
  // Deletes every object still registered.
  ~HandleRegistry();

  // Registers object under name (exact bytes). The slot is the first in use
  // with that name or with no object and an error count of 0, else the next
  // unused one; with all ten in use, adds "%handle%: too many handles!" and
  // leaves the object with the caller. Another object held by the chosen
  // slot is deleted. An object registered elsewhere is moved to this slot.
  void Register(const StrPtr &name, LastChance *object, Error *e);

  // The object registered under name, or null: with e given, adds
  // "%handle%: no such handle!" for a name never registered, and
  // "%handle%: deleted handled!" (raising the slot's error count) when the
  // object is gone.
  LastChance *Lookup(const StrPtr &name, Error *e = nullptr);

  // Slots in use (0 to 10).
  int SlotsInUse() const { return in_use_; }

 private:
  int in_use_ = 0;
  HandleSlot slots_[kMaxHandles];
};

// A node of a character trie: child i stands for the character first + i.
// A root is owned by whoever keeps the trie and frees it with FreeChildren;
// the nodes below it are owned by their parents.
struct NameTrieNode {
  NameTrieNode **children = nullptr;  // owned; child_count slots, some null
  uint32_t child_count = 0;
  uint32_t first = 0;         // the character of children[0]
  const void *row = nullptr;  // the row named by the path to this node

  // Walks one child per character of name; the row at its end, or null when
  // a character falls outside a node's range or reaches no child. The empty
  // name gives the root's row.
  static const void *Find(const NameTrieNode *root, const char *name);

  // Makes the nodes that name needs below root (each node's range grows to
  // take a new character) and sets the row of the last; a row set before is
  // replaced.
  static void Insert(NameTrieNode *root, const char *name, const void *row);

  // Frees every child, recursively, and then the child array.
  void FreeChildren();

  // The size of all tries below their roots: nodes, and bytes (24 per node
  // plus 8 per child slot of those nodes).
  static int64_t NodeCount() { return node_count_.load(); }
  static int64_t ByteCount() { return byte_count_.load(); }

 private:
  static constexpr int64_t kNodeBytes = 24;
  static constexpr int64_t kChildBytes = 8;
  void Widen(uint32_t c, bool counted);
  static constinit std::atomic<int64_t> node_count_;
  static constinit std::atomic<int64_t> byte_count_;
};

#endif  // QF_FOUNDATION_HANDLEREGISTRY_H_
