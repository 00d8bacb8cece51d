// DbEvent and DbEventSink: what server operations on a database root tell
// the server layer that happened.
//
// The server layer may set a sink on a database root; its operations and
// upgrade steps then hand the sink DbEvent records. The database engine
// itself never sends an event: it only deletes the sink, through the
// virtual destructor, when the root is destroyed. So this header is the
// whole contract between the two layers, and the sink's derived class
// lives in the server layer.
//
// Ownership: the root owns the sink it was given. A sink receives events by
// reference and copies what it keeps.
//
// Thread rules: a sink is called on the thread of the root that holds it.
#ifndef QF_DB_DBEVENT_H_
#define QF_DB_DBEVENT_H_

#include <cstdint>

#include "foundation/strbuf.h"

class Error;

// One event: a kind and six texts whose meaning the kind gives. The record
// owns its texts.
//
// Kinds sent so far:
//   6  an upgrade step is about to run: texts[0] its step number in
//      decimal, texts[1] its name
struct DbEvent {
  static constexpr int kTextCount = 6;

  int32_t kind = 0;
  StrBuf texts[kTextCount];
};

class DbEventSink {
 public:
  DbEventSink() = default;
  DbEventSink(const DbEventSink &) = delete;
  DbEventSink &operator=(const DbEventSink &) = delete;
  virtual ~DbEventSink() = default;

  // Takes note of one event. A sink that refuses the event adds why to *e;
  // the operation that sent it then stops before it changes anything.
  virtual void Receive(const DbEvent &event, Error *e) = 0;
};

#endif  // QF_DB_DBEVENT_H_
