// Stand-in for the Windows registry as the settings store uses it: keys under
// the current user's or the local machine's root, read in the 32-bit view
// with rights to read, create subkeys and set values, and created when they
// do not exist.
//
// A Unix build has no registry: every value read answers "not found" and
// opening (creating) a key succeeds without storing anything. Tests install a
// RegistryStore of their own to give answers and to see what was asked.
//
// Thread rules: the installed store is process-wide; install and remove it
// only while no other thread reads settings (test fixtures).
#ifndef QF_PLATFORM_REGISTRY_H_
#define QF_PLATFORM_REGISTRY_H_

#include <string>

namespace platform {

enum class RegistryRoot { kCurrentUser, kLocalMachine };

// What the stand-in reads through. The default store is empty.
class RegistryStore {
 public:
  virtual ~RegistryStore() = default;

  // Opens the key, creating it when missing; false when it can be neither
  // opened nor created.
  virtual bool OpenKey(RegistryRoot root, const std::string &path) = 0;

  // The text value name under the key. wide says whether the caller asked
  // through the UTF-16 interface (its value then arrives as UTF-8). False
  // when the key or the value does not exist.
  virtual bool ReadValue(RegistryRoot root, const std::string &path,
                         const std::string &name, bool wide,
                         std::string *value) = 0;
};

// Opens (creating when missing) the key.
bool RegistryOpenKey(RegistryRoot root, const std::string &path);

// Creates the key when missing, then reads the value.
bool RegistryReadValue(RegistryRoot root, const std::string &path,
                       const std::string &name, bool wide, std::string *value);

// Installs store (not owned) in place of the empty one; null puts the empty
// one back. Returns the store that was installed before (null for the empty
// one).
RegistryStore *SetRegistryStoreForTesting(RegistryStore *store);

}  // namespace platform

#endif  // QF_PLATFORM_REGISTRY_H_
