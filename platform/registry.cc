/*
 * Routes registry calls to a store a test installs, or, when none is installed, to an empty store
 * that opens every key and finds no value.
 */
#include "platform/registry.h"

namespace platform {
namespace {

// This platform keeps no registry: keys "exist" as soon as they are asked
// for, and hold no values.
class EmptyRegistry : public RegistryStore {
 public:
  bool OpenKey(RegistryRoot, const std::string &) override { return true; }
  bool ReadValue(RegistryRoot, const std::string &, const std::string &, bool,
                 std::string *) override {
    return false;
  }
};

// Constant-initialized, so the default store exists before any dynamic initializer could read
// settings.
constinit EmptyRegistry empty_registry;
constinit RegistryStore *installed = nullptr;

RegistryStore *Store() { return installed ? installed : &empty_registry; }

}  // namespace

bool RegistryOpenKey(RegistryRoot root, const std::string &path) {
  return Store()->OpenKey(root, path);
}

bool RegistryReadValue(RegistryRoot root, const std::string &path,
                       const std::string &name, bool wide, std::string *value) {
  RegistryStore *store = Store();
  // A key that can't be opened or created ends the read without asking the store for the value.
  if (!store->OpenKey(root, path)) return false;
  return store->ReadValue(root, path, name, wide, value);
}

RegistryStore *SetRegistryStoreForTesting(RegistryStore *store) {
  // The previous pointer is returned as it was, null for the empty store, so a fixture can put it
  // back on tear-down.
  RegistryStore *before = installed;
  installed = store;
  return before;
}

}  // namespace platform
