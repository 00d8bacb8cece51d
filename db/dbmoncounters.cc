#include "db/dbmoncounters.h"

// Defined in this one file so that their initialisers run in this order.
MonInteger g_mon_ckp_active("rtv.db.ckp.active", 0, 0);
MonIntMax g_mon_ckp_records("rtv.db.ckp.records", 0, 0);
MonInteger g_mon_io_records("rtv.db.io.records", 2, 0);
MonIntMax g_mon_recover_buffered("rtv.jnl.recover.buffered", 0, 0);
MonIntMax g_mon_recover_in("rtv.jnl.recover.in", 0, 0);
MonIntMax g_mon_recover_out("rtv.jnl.recover.out", 0, 0);
MonInteger g_mon_monitor("rtv.monitor", 1, -1);
MonIntMax g_mon_lockwait("rtv.db.lockwait", 0, 0);
