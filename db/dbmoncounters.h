// The database engine's live counters for an outside monitor: rows read and
// written, threads waiting for a table file's lock, and the progress of
// journal recovery.
//
// They are static monitor counters (foundation/moncounter.h), made before
// the entry point in the order declared here and so listed newest first in
// the process-wide counter list. No storage is attached in this system, so
// every change is a no-operation until a monitoring area attaches some.
//
//   counter                 name                        class       tag reset
//   g_mon_ckp_active        "rtv.db.ckp.active"          MonInteger   0    0
//   g_mon_ckp_records       "rtv.db.ckp.records"         MonIntMax    0    0
//   g_mon_io_records        "rtv.db.io.records"          MonInteger   2    0
//   g_mon_recover_buffered  "rtv.jnl.recover.buffered"   MonIntMax    0    0
//   g_mon_recover_in        "rtv.jnl.recover.in"         MonIntMax    0    0
//   g_mon_recover_out       "rtv.jnl.recover.out"        MonIntMax    0    0
//   g_mon_monitor           "rtv.monitor"                MonInteger   1   -1
//   g_mon_lockwait          "rtv.db.lockwait"            MonIntMax    0    0
//
// Users: a table counts every row it reads, writes or deletes in
// g_mon_io_records when "db.rt.io" was on when it was made; the table set's
// teardown stores 0 in the three recovery counters; every waiting lock
// request on a table file raises g_mon_lockwait before the request and
// lowers it after, whatever the outcome. The rest are changed by nothing
// here.
//
// Thread rules: changes are atomic; any thread may change a counter.
#ifndef QF_DB_DBMONCOUNTERS_H_
#define QF_DB_DBMONCOUNTERS_H_

#include "foundation/moncounter.h"

extern MonInteger g_mon_ckp_active;
extern MonIntMax g_mon_ckp_records;
extern MonInteger g_mon_io_records;
extern MonIntMax g_mon_recover_buffered;
extern MonIntMax g_mon_recover_in;
extern MonIntMax g_mon_recover_out;
extern MonInteger g_mon_monitor;
extern MonIntMax g_mon_lockwait;

#endif  // QF_DB_DBMONCOUNTERS_H_
