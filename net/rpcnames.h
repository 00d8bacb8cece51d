// Variable names of RPC calls between servers: prefixes and names followed
// by a decimal index ("depotFile0", "daddr2").
#ifndef QF_NET_RPCNAMES_H_
#define QF_NET_RPCNAMES_H_

#include <cstdint>
#include <cstring>

#include "foundation/strbuf.h"

namespace rpcnames {

inline bool StartsWith(const StrPtr &name, const char *prefix) {
  size_t n = std::strlen(prefix);
  return name.Length() >= n && std::memcmp(name.Text(), prefix, n) == 0;
}

// *out becomes name followed by the decimal index i.
inline void Indexed(StrBuf *out, const char *name, int64_t i) {
  out->Clear();
  out->AppendText(name);
  out->AppendInt64(i);
}

}  // namespace rpcnames

#endif  // QF_NET_RPCNAMES_H_
