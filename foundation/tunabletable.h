// The process-wide tunable table: named integer and text settings that every
// layer reads for its limits, buffer sizes, retry counts and trace levels.
//
// The rows are plain data, constant-initialised, so every default is in place
// before the first static initialiser of any layer runs and may be read at any
// time. Rows are addressed by index (TunableIndex): the 47 debug areas first
// (0-46), then the named numeric rows, then kTunNumericEnd (names nothing),
// then the text rows (the library's ten, then "auth.ldap.scramblekey" and
// "lbr.s3.scramblekey"). Names
// compare exactly (case-sensitive).
//
// Text syntax (SetFromText): comma-separated items "name=value". A numeric
// value is an optional "-", decimal digits (stopping at the first non-digit),
// and an optional "k"/"K" (times the row's multiplier) followed by an optional
// "m"/"M" (times the multiplier squared); it is then clamped to the row's
// range and rounded up to a multiple of its modulus. Digits or multipliers
// that would pass the 32-bit range saturate at the range's end before the
// clamp. A text value is the rest of the item (it cannot hold ",").
//
// Thread rules: the table is written only while the process is configured
// (start-up, tests' fixtures) and read without locks afterwards. Debug levels
// combine the process value with a per-thread override (foundation/debug.h).
#ifndef QF_FOUNDATION_TUNABLETABLE_H_
#define QF_FOUNDATION_TUNABLETABLE_H_

#include <cstdint>
#include <memory>

#include "foundation/strbuf.h"

// One numeric row. The value is rounded up to a multiple of the modulus (a
// power of two); the multiplier (1, 1000 or 1024) is the factor of a "k".
struct TunableRow {
  // The key that Lookup and SetFromText match byte for byte, so "Net.Bufsize" finds nothing and
  // SetFromText skips it without a word. A row's position in rows_ must equal its TunableIndex,
  // because Value and Row index the array directly and never search it by name.
  const char *name;
  // IsSet reads this flag back. When SetLevelsOrText takes its bare-number path, it writes the
  // value of every debug-area row but leaves this flag alone. So a debug area can carry a level
  // other than its default while IsSet still answers 0. An item whose name matches no row changes
  // no flag at all.
  uint32_t set;  // 0 until the first successful set, then 1
  // SetFromText stores the parsed number here after saturation, the clamp and rounding. For
  // example, take multiplier 1024, range 1..1000000 and modulus 8. Then "1k" gives 1024, "100"
  // gives 104, and "3m" gives 3145728, which clamps to 1000000 (already a multiple of 8). For a
  // debug area this holds only the process level: Level adds the thread's override, but Value and
  // Row do not.
  int32_t value;
  // This is the inclusive lower bound of the clamp in SetFromText. On a row whose minimum is 0,
  // the text "-5" is stored as 0. SetLevelsOrText never applies this bound to the debug areas it
  // writes.
  int32_t minimum;
  // This is the inclusive upper bound of the clamp. The text "99999999999" first saturates to
  // 2147483647 and then lands on this maximum, so an oversized number neither wraps nor comes out
  // as some unrelated value. SetLevelsOrText ignores this bound too.
  int32_t maximum;
  // Rounding always goes up and happens after the clamp. With modulus 4096, "1" becomes 4096,
  // "4097" becomes 8192 and "8192" stays as it is. A modulus of 1 leaves every value unchanged.
  uint32_t modulus;
  // This is the factor for "k", and its square is the factor for "m". With 1000, "2k" is 2000,
  // "2m" is 2000000, and "2km" applies both to give 2000000000, which still fits; "3km" would pass
  // 32 bits and saturate. With 1024, "2m" is 2097152. With 1, both suffixes leave the digits as
  // typed.
  uint32_t multiplier;
};

// One text row. The set text is a heap copy owned by the row.
struct TextTunableRow {
  // This name is matched exactly, as a numeric row's name is, and Lookup answers 2 when a name is
  // found here. The row's position in text_rows_ is its TunableIndex minus kTunNumericEnd minus 1,
  // the offset that TextRow applies.
  const char *name;
  // This flag works as TunableRow::set does and is read through IsSet. It tells whether the row
  // was set, not whether set_text holds text. TextValue needs both before it stops falling back to
  // default_text.
  uint32_t set;
  // TextValue uses this text when the row is unset or has no set text. When this pointer is null
  // as well, TextValue returns an empty buffer, so callers can't tell an unset row without a
  // default from a row set to nothing.
  const char *default_text;  // null but for "security.digest" and the keys
  // Of the row's three strings, this is the only one the row owns; name and default_text are const
  // pointers. TunableSnapshot saves and restores this text along with the rest of the row. Because
  // SetFromText splits items at ",", a text set through it never contains a comma.
  char *set_text;            // null until set
};

// The rows, in table order: X(index constant, "name").
#define QF_DEBUG_AREAS(X)         \
  X(kDebugDb, "db")               \
  X(kDebugDiff, "diff")           \
  X(kDebugDm, "dm")               \
  X(kDebugDmc, "dmc")             \
  X(kDebugFtp, "ftp")             \
  X(kDebugHandle, "handle")       \
  X(kDebugLbr, "lbr")             \
  X(kDebugMap, "map")             \
  X(kDebugNet, "net")             \
  X(kDebugOptions, "options")     \
  X(kDebugPeek, "peek")           \
  X(kDebugRcs, "rcs")             \
  X(kDebugRecords, "records")     \
  X(kDebugRpc, "rpc")             \
  X(kDebugServer, "server")       \
  X(kDebugSpec, "spec")           \
  X(kDebugTrack, "track")         \
  X(kDebugOb, "ob")               \
  X(kDebugViewgen, "viewgen")     \
  X(kDebugRpl, "rpl")             \
  X(kDebugSsl, "ssl")             \
  X(kDebugTime, "time")           \
  X(kDebugCluster, "cluster")     \
  X(kDebugZk, "zk")               \
  X(kDebugLdap, "ldap")           \
  X(kDebugDvcs, "dvcs")           \
  X(kDebugGraph, "graph")         \
  X(kDebugZindo, "zindo")         \
  X(kDebugFovr, "fovr")           \
  X(kDebugScript, "script")       \
  X(kDebugStg, "stg")             \
  X(kDebugThread, "thread")       \
  X(kDebugExts, "exts")           \
  X(kDebugProtect, "protect")     \
  X(kDebugHeartbeat, "heartbeat") \
  X(kDebugShelve, "shelve")       \
  X(kDebugSqw, "sqw")             \
  X(kDebugStm, "stm")             \
  X(kDebugPcheck, "pcheck")       \
  X(kDebugTopology, "topology")   \
  X(kDebugResource, "resource")   \
  X(kDebugS3, "s3")               \
  X(kDebugSuptool, "suptool")     \
  X(kDebugElog, "elog")           \
  X(kDebugDltxfer, "dltxfer")     \
  X(kDebugPerf, "perf")           \
  X(kDebugWebserver, "webserver")

// Positions in this list continue after the 47 debug areas, so kTunClusterJournalShared is index
// 47 and kTunNumericEnd is one past the last entry. Adding or removing an entry renumbers every
// later numeric index and every text index. The rows_ array must change in step, because Value and
// Row index it by position. An entry may span two lines, as the long "sys.memory.mi" names do.
#define QF_NUMERIC_TUNABLES(X)                                                 \
  X(kTunClusterJournalShared, "cluster.journal.shared")                        \
  X(kTunDbCheckpointBufsize, "db.checkpoint.bufsize")                          \
  X(kTunDbCheckpointThreads, "db.checkpoint.threads")                          \
  X(kTunDbCheckpointWorklevel, "db.checkpoint.worklevel")                      \
  X(kTunDbCheckpointReqlevel, "db.checkpoint.reqlevel")                        \
  X(kTunDbCheckpointNumfiles, "db.checkpoint.numfiles")                        \
  X(kTunDbExperimentalLogging, "db.experimental.logging")                      \
  X(kTunDbInternalRepair, "db.internal.repair")                                \
  X(kTunDbIsalive, "db.isalive")                                               \
  X(kTunDbJnlackShared, "db.jnlack.shared")                                    \
  X(kTunDbJournalrotateWarnthresh, "db.journalrotate.warnthresh")              \
  X(kTunDbMonitorAddthresh, "db.monitor.addthresh")                            \
  X(kTunDbMonitorInterval, "db.monitor.interval")                              \
  X(kTunDbMonitorMinruntime, "db.monitor.minruntime")                          \
  X(kTunDbMonitorTermAllow, "db.monitor.term.allow")                           \
  X(kTunDbMonitorShared, "db.monitor.shared")                                  \
  X(kTunDbPageMigrate, "db.page.migrate")                                      \
  X(kTunDbPartitionDropondelete, "db.partition.dropondelete")                  \
  X(kTunDbPartitionVerify, "db.partition.verify")                              \
  X(kTunDbPeeking, "db.peeking")                                               \
  X(kTunDbPeekingUsemaxlock, "db.peeking.usemaxlock")                          \
  X(kTunDbReorgDisable, "db.reorg.disable")                                    \
  X(kTunDbReorgMisorder, "db.reorg.misorder")                                  \
  X(kTunDbReorgOccup, "db.reorg.occup")                                        \
  X(kTunDbRtIo, "db.rt.io")                                                    \
  X(kTunDbTrylock, "db.trylock")                                               \
  X(kTunDbarrayPutcheck, "dbarray.putcheck")                                   \
  X(kTunDbarrayReserve, "dbarray.reserve")                                     \
  X(kTunDbjournalBufsize, "dbjournal.bufsize")                                 \
  X(kTunDbjournalWordsize, "dbjournal.wordsize")                               \
  X(kTunDbopenCache, "dbopen.cache")                                           \
  X(kTunDbopenCacheWide, "dbopen.cache.wide")                                  \
  X(kTunDbopenFreepct, "dbopen.freepct")                                       \
  X(kTunDbopenMismatchDelay, "dbopen.mismatch.delay")                          \
  X(kTunDbopenNofsync, "dbopen.nofsync")                                       \
  X(kTunDbopenPagesize, "dbopen.pagesize")                                     \
  X(kTunDbopenRetry, "dbopen.retry")                                           \
  X(kTunDiffBinaryRcs, "diff.binary.rcs")                                      \
  X(kTunDiffSlimit1, "diff.slimit1")                                           \
  X(kTunDiffSlimit2, "diff.slimit2")                                           \
  X(kTunDiffSthresh, "diff.sthresh")                                           \
  X(kTunDmAltsyncEnforce, "dm.altsync.enforce")                                \
  X(kTunDmAnnotateMaxsize, "dm.annotate.maxsize")                              \
  X(kTunDmBatchDomains, "dm.batch.domains")                                    \
  X(kTunDmBatchNet, "dm.batch.net")                                            \
  X(kTunDmChangeRestrictPending, "dm.change.restrict.pending")                 \
  X(kTunDmChangeSkipkeyed, "dm.change.skipkeyed")                              \
  X(kTunDmChangesThresh1, "dm.changes.thresh1")                                \
  X(kTunDmChangesThresh2, "dm.changes.thresh2")                                \
  X(kTunDmChangeviewOpenable, "dm.changeview.openable")                        \
  X(kTunDmClientInitroot, "dm.client.initroot")                                \
  X(kTunDmClientLimitprotects, "dm.client.limitprotects")                      \
  X(kTunDmConfigureCommentMandatory, "dm.configure.comment.mandatory")         \
  X(kTunDmCopyAttributes, "dm.copy.attributes")                                \
  X(kTunDmCopyMovewarn, "dm.copy.movewarn")                                    \
  X(kTunDmDomainAccessupdate, "dm.domain.accessupdate")                        \
  X(kTunDmDomainAccessforce, "dm.domain.accessforce")                          \
  X(kTunDmDvcsAllowcasemismatch, "dm.dvcs.allowcasemismatch")                  \
  X(kTunDmFetchPreservechangenumbers, "dm.fetch.preservechangenumbers")        \
  X(kTunDmFlushforce, "dm.flushforce")                                         \
  X(kTunDmFlushtry, "dm.flushtry")                                             \
  X(kTunDmFstatOutputthreshold, "dm.fstat.outputthreshold")                    \
  X(kTunDmFstatMaxcontent, "dm.fstat.maxcontent")                              \
  X(kTunDmGraphEnabled, "dm.graph.enabled")                                    \
  X(kTunDmGrepMaxlinelength, "dm.grep.maxlinelength")                          \
  X(kTunDmGrepMaxrevs, "dm.grep.maxrevs")                                      \
  X(kTunDmGrepMaxcontext, "dm.grep.maxcontext")                                \
  X(kTunDmHavePreload, "dm.have.preload")                                      \
  X(kTunDmInfoHide, "dm.info.hide")                                            \
  X(kTunDmIntegEngine, "dm.integ.engine")                                      \
  X(kTunDmIntegMaxact, "dm.integ.maxact")                                      \
  X(kTunDmIntegMaxbranch, "dm.integ.maxbranch")                                \
  X(kTunDmIntegMultiplestreams, "dm.integ.multiplestreams")                    \
  X(kTunDmIntegStreamAllowdepotfilespec, "dm.integ.stream.allowdepotfilespec") \
  X(kTunDmIntegStreamspec, "dm.integ.streamspec")                              \
  X(kTunDmIntegTweaks, "dm.integ.tweaks")                                      \
  X(kTunDmIntegUndo, "dm.integ.undo")                                          \
  X(kTunDmIsalive, "dm.isalive")                                               \
  X(kTunDmKeysHide, "dm.keys.hide")                                            \
  X(kTunDmLabelsSearchAutoreload, "dm.labels.search.autoreload")               \
  X(kTunDmLockBatch, "dm.lock.batch")                                          \
  X(kTunDmLocksExclBatchNet, "dm.locks.excl.batch.net")                        \
  X(kTunDmLocksGlobalBatchNet, "dm.locks.global.batch.net")                    \
  X(kTunDmLocksGlobalResultBatchNet, "dm.locks.global.result.batch.net")       \
  X(kTunDmMaxkey, "dm.maxkey")                                                 \
  X(kTunDmObliterateSkiphave, "dm.obliterate.skiphave")                        \
  X(kTunDmObliterateSkiplabel, "dm.obliterate.skiplabel")                      \
  X(kTunDmOpenShowGloballocks, "dm.open.show.globallocks")                     \
  X(kTunDmPasswordMinlength, "dm.password.minlength")                          \
  X(kTunDmPopulateSkipkeyed, "dm.populate.skipkeyed")                          \
  X(kTunDmProtectsAllowAdmin, "dm.protects.allow.admin")                       \
  X(kTunDmProtectsExclusioncheck, "dm.protects.exclusioncheck")                \
  X(kTunDmProtectsHide, "dm.protects.hide")                                    \
  X(kTunDmProtectsStreamspec, "dm.protects.streamspec")                        \
  X(kTunDmProxyProtects, "dm.proxy.protects")                                  \
  X(kTunDmQuickClients, "dm.quick.clients")                                    \
  X(kTunDmQuickDomains, "dm.quick.domains")                                    \
  X(kTunDmQuickHave, "dm.quick.have")                                          \
  X(kTunDmQuickInteg, "dm.quick.integ")                                        \
  X(kTunDmQuickResolve, "dm.quick.resolve")                                    \
  X(kTunDmQuickRev, "dm.quick.rev")                                            \
  X(kTunDmQuickWorking, "dm.quick.working")                                    \
  X(kTunDmRenameuserScanthresh, "dm.renameuser.scanthresh")                    \
  X(kTunDmReopenBatch, "dm.reopen.batch")                                      \
  X(kTunDmRepoNoautocreate, "dm.repo.noautocreate")                            \
  X(kTunDmRepoUnpack, "dm.repo.unpack")                                        \
  X(kTunDmResolveAttrib, "dm.resolve.attrib")                                  \
  X(kTunDmResolveIgnoredeleted, "dm.resolve.ignoredeleted")                    \
  X(kTunDmRevScanThresh, "dm.rev.scan.thresh")                                 \
  X(kTunDmRevcxThresh1, "dm.revcx.thresh1")                                    \
  X(kTunDmRevcxThresh2, "dm.revcx.thresh2")                                    \
  X(kTunDmRevertBatch, "dm.revert.batch")                                      \
  X(kTunDmRotatelogwithjnl, "dm.rotatelogwithjnl")                             \
  X(kTunDmShelveAccessupdate, "dm.shelve.accessupdate")                        \
  X(kTunDmShelveMaxfiles, "dm.shelve.maxfiles")                                \
  X(kTunDmShelveMaxsize, "dm.shelve.maxsize")                                  \
  X(kTunDmShelvePromote, "dm.shelve.promote")                                  \
  X(kTunDmStatusMatchlines, "dm.status.matchlines")                            \
  X(kTunDmStatusMatchsize, "dm.status.matchsize")                              \
  X(kTunDmStreamParentview, "dm.stream.parentview")                            \
  X(kTunDmStreamComponents, "dm.stream.components")                            \
  X(kTunDmStreamSparseBranchmax, "dm.stream.sparse.branchmax")                 \
  X(kTunDmSyncStreamchange, "dm.sync.streamchange")                            \
  X(kTunDmSubprotectsGrantAdmin, "dm.subprotects.grant.admin")                 \
  X(kTunDmTopologyLastseenupdate, "dm.topology.lastseenupdate")                \
  X(kTunDmUserAccessupdate, "dm.user.accessupdate")                            \
  X(kTunDmUserAccessforce, "dm.user.accessforce")                              \
  X(kTunDmUserAccessmode, "dm.user.accessmode")                                \
  X(kTunDmUserAllowselfupdate, "dm.user.allowselfupdate")                      \
  X(kTunDmUserAutoprotections, "dm.user.autoprotections")                      \
  X(kTunDmUserHideinvalid, "dm.user.hideinvalid")                              \
  X(kTunDmUserInsecurelogin, "dm.user.insecurelogin")                          \
  X(kTunDmUserLoginattempts, "dm.user.loginattempts")                          \
  X(kTunDmUserNoautocreate, "dm.user.noautocreate")                            \
  X(kTunDmUserNumeric, "dm.user.numeric")                                      \
  X(kTunDmUserResetpassword, "dm.user.resetpassword")                          \
  X(kTunDmUserSetinitialpasswd, "dm.user.setinitialpasswd")                    \
  X(kTunFilesysAtomicRename, "filesys.atomic.rename")                          \
  X(kTunFilesysBinaryscan, "filesys.binaryscan")                               \
  X(kTunFilesysBufsize, "filesys.bufsize")                                     \
  X(kTunFilesysCachehint, "filesys.cachehint")                                 \
  X(kTunFilesysChecklinks, "filesys.checklinks")                               \
  X(kTunFilesysDetectunicode, "filesys.detectunicode")                         \
  X(kTunFilesysDetectutf8, "filesys.detectutf8")                               \
  X(kTunFilesysLockdelay, "filesys.lockdelay")                                 \
  X(kTunFilesysLocktimeout, "filesys.locktimeout")                             \
  X(kTunFilesysLocktry, "filesys.locktry")                                     \
  X(kTunFilesysMaketmp, "filesys.maketmp")                                     \
  X(kTunFilesysMaxmap, "filesys.maxmap")                                       \
  X(kTunFilesysMaxsymlink, "filesys.maxsymlink")                               \
  X(kTunFilesysMaxtmp, "filesys.maxtmp")                                       \
  X(kTunFilesysRestrictsymlinks, "filesys.restrictsymlinks")                   \
  X(kTunFilesysUtf8bom, "filesys.utf8bom")                                     \
  X(kTunFilesysExtendlowmark, "filesys.extendlowmark")                         \
  X(kTunFilesysWindowsLfn, "filesys.windows.lfn")                              \
  X(kTunFilesysClientNullsync, "filesys.client.nullsync")                      \
  X(kTunIndexDomainOwner, "index.domain.owner")                                \
  X(kTunLbrAutocompress, "lbr.autocompress")                                   \
  X(kTunLbrBufsize, "lbr.bufsize")                                             \
  X(kTunLbrFabricate, "lbr.fabricate")                                         \
  X(kTunLbrProxyCase, "lbr.proxy.case")                                        \
  X(kTunLbrRcsExistcheck, "lbr.rcs.existcheck")                                \
  X(kTunLbrRcsMaxlen, "lbr.rcs.maxlen")                                        \
  X(kTunLbrReplicaNotransfer, "lbr.replica.notransfer")                        \
  X(kTunLbrRetryMax, "lbr.retry.max")                                          \
  X(kTunLbrStatInterval, "lbr.stat.interval")                                  \
  X(kTunLbrS3Uploadretries, "lbr.s3.uploadretries")                            \
  X(kTunLbrS3Multipart, "lbr.s3.multipart")                                    \
  X(kTunLbrS3Multipartsz, "lbr.s3.multipartsz")                                \
  X(kTunLbrVerifyIn, "lbr.verify.in")                                          \
  X(kTunLbrVerifyOut, "lbr.verify.out")                                        \
  X(kTunLbrVerifyScriptOut, "lbr.verify.script.out")                           \
  X(kTunLbrStorageDelay, "lbr.storage.delay")                                  \
  X(kTunLbrStorageAllowsymlink, "lbr.storage.allowsymlink")                    \
  X(kTunLbrStorageSkipkeyed, "lbr.storage.skipkeyed")                          \
  X(kTunLbrStorageThreads, "lbr.storage.threads")                              \
  X(kTunLbrRcsLocking, "lbr.rcs.locking")                                      \
  X(kTunLbrUnloaddepotCompress, "lbr.unloaddepot.compress")                    \
  X(kTunLogCmdgrpMaxlength, "log.cmdgrp.maxlength")                            \
  X(kTunLogOriginhost, "log.originhost")                                       \
  X(kTunMapJoinmax1, "map.joinmax1")                                           \
  X(kTunMapJoinmax2, "map.joinmax2")                                           \
  X(kTunMapLimitMaxlookback, "map.limit.maxlookback")                          \
  X(kTunMapMaxwild, "map.maxwild")                                             \
  X(kTunMapOverlayLegacy, "map.overlay.legacy")                                \
  X(kTunMergeDlEndeol, "merge.dl.endeol")                                      \
  X(kTunNetAutotune, "net.autotune")                                           \
  X(kTunNetBufsize, "net.bufsize")                                             \
  X(kTunNetDeltaRplMinsize, "net.delta.rpl.minsize")                           \
  X(kTunNetDeltaRplThreshold, "net.delta.rpl.threshold")                       \
  X(kTunNetDeltaTransferMinsize, "net.delta.transfer.minsize")                 \
  X(kTunNetDeltaTransferThreshold, "net.delta.transfer.threshold")             \
  X(kTunNetKeepaliveDisable, "net.keepalive.disable")                          \
  X(kTunNetKeepaliveIdle, "net.keepalive.idle")                                \
  X(kTunNetKeepaliveInterval, "net.keepalive.interval")                        \
  X(kTunNetKeepaliveCount, "net.keepalive.count")                              \
  X(kTunNetHeartbeatInterval, "net.heartbeat.interval")                        \
  X(kTunNetHeartbeatWait, "net.heartbeat.wait")                                \
  X(kTunNetHeartbeatMissingInterval, "net.heartbeat.missing.interval")         \
  X(kTunNetHeartbeatMissingWait, "net.heartbeat.missing.wait")                 \
  X(kTunNetHeartbeatMissingCount, "net.heartbeat.missing.count")               \
  X(kTunNetMaxfaultpub, "net.maxfaultpub")                                     \
  X(kTunNetMaxclosewait, "net.maxclosewait")                                   \
  X(kTunNetMaxwait, "net.maxwait")                                             \
  X(kTunNetNagle, "net.nagle")                                                 \
  X(kTunNetParallelMax, "net.parallel.max")                                    \
  X(kTunNetParallelThreads, "net.parallel.threads")                            \
  X(kTunNetParallelBatch, "net.parallel.batch")                                \
  X(kTunNetParallelBatchsize, "net.parallel.batchsize")                        \
  X(kTunNetParallelCheckalive, "net.parallel.checkalive")                      \
  X(kTunNetParallelMin, "net.parallel.min")                                    \
  X(kTunNetParallelMinsize, "net.parallel.minsize")                            \
  X(kTunNetParallelShelveThreads, "net.parallel.shelve.threads")               \
  X(kTunNetParallelShelveBatch, "net.parallel.shelve.batch")                   \
  X(kTunNetParallelShelveMin, "net.parallel.shelve.min")                       \
  X(kTunNetParallelSubmitThreads, "net.parallel.submit.threads")               \
  X(kTunNetParallelSubmitBatch, "net.parallel.submit.batch")                   \
  X(kTunNetParallelSubmitMin, "net.parallel.submit.min")                       \
  X(kTunNetParallelSyncSvrthreads, "net.parallel.sync.svrthreads")             \
  X(kTunNetQuickack, "net.quickack")                                           \
  X(kTunNetRcvbuflowmark, "net.rcvbuflowmark")                                 \
  X(kTunNetRcvbufmaxsize, "net.rcvbufmaxsize")                                 \
  X(kTunNetRcvbufsize, "net.rcvbufsize")                                       \
  X(kTunNetReuseport, "net.reuseport")                                         \
  X(kTunNetRfc3484, "net.rfc3484")                                             \
  X(kTunNetSendlimit, "net.sendlimit")                                         \
  X(kTunNetTcpsize, "net.tcpsize")                                             \
  X(kTunNetBacklog, "net.backlog")                                             \
  X(kTunNetX3Minsize, "net.x3.minsize")                                        \
  X(kTunProxyDeliverFix, "proxy.deliver.fix")                                  \
  X(kTunProxyMonitorInterval, "proxy.monitor.interval")                        \
  X(kTunProxyMonitorLevel, "proxy.monitor.level")                              \
  X(kTunProxyClearcachethresh, "proxy.clearcachethresh")                       \
  X(kTunProxySuppresswarnings, "proxy.suppresswarnings")                       \
  X(kTunRcsMaxinsert, "rcs.maxinsert")                                         \
  X(kTunRcsNofsync, "rcs.nofsync")                                             \
  X(kTunRmtAllowRemoteuser, "rmt.allow.remoteuser")                            \
  X(kTunRmtEnforceServiceusertype, "rmt.enforce.serviceusertype")              \
  X(kTunRpcDelay, "rpc.delay")                                                 \
  X(kTunRpcDurablewait, "rpc.durablewait")                                     \
  X(kTunRpcHimark, "rpc.himark")                                               \
  X(kTunRpcLowmark, "rpc.lowmark")                                             \
  X(kTunRpcIpaddrMismatch, "rpc.ipaddr.mismatch")                              \
  X(kTunRplArchiveGraph, "rpl.archive.graph")                                  \
  X(kTunRplAwaitjnlCount, "rpl.awaitjnl.count")                                \
  X(kTunRplAwaitjnlInterval, "rpl.awaitjnl.interval")                          \
  X(kTunRplBufferRelease, "rpl.buffer.release")                                \
  X(kTunRplChecksumAuto, "rpl.checksum.auto")                                  \
  X(kTunRplChecksumChange, "rpl.checksum.change")                              \
  X(kTunRplChecksumTable, "rpl.checksum.table")                                \
  X(kTunRplCompress, "rpl.compress")                                           \
  X(kTunRplCounterHook, "rpl.counter.hook")                                    \
  X(kTunRplDeferredSends, "rpl.deferred.sends")                                \
  X(kTunRplFilterExpand, "rpl.filter.expand")                                  \
  X(kTunRplFilterExpandBatch, "rpl.filter.expand.batch")                       \
  X(kTunRplFilterExpandThreads, "rpl.filter.expand.threads")                   \
  X(kTunRplFilterRestrict, "rpl.filter.restrict")                              \
  X(kTunRplFilterRestrictBatch, "rpl.filter.restrict.batch")                   \
  X(kTunRplFilterRestrictThreads, "rpl.filter.restrict.threads")               \
  X(kTunRplJnlBatchSize, "rpl.jnl.batch.size")                                 \
  X(kTunRplJnlwaitAdjust, "rpl.jnlwait.adjust")                                \
  X(kTunRplJnlwaitInterval, "rpl.jnlwait.interval")                            \
  X(kTunRplJnlwaitMax, "rpl.jnlwait.max")                                      \
  X(kTunRplJournalAck, "rpl.journal.ack")                                      \
  X(kTunRplJournalAckMin, "rpl.journal.ack.min")                               \
  X(kTunRplJournalcopyLocation, "rpl.journalcopy.location")                    \
  X(kTunRplLabelsGlobal, "rpl.labels.global")                                  \
  X(kTunRplReplayUserrp, "rpl.replay.userrp")                                  \
  X(kTunRplTrackBehind, "rpl.track.behind")                                    \
  X(kTunRplTrackBehindInterval, "rpl.track.behind.interval")                   \
  X(kTunRplVerifyCache, "rpl.verify.cache")                                    \
  X(kTunRplVerifyShared, "rpl.verify.shared")                                  \
  X(kTunRplPullArchivedepots, "rpl.pull.archivedepots")                        \
  X(kTunRunClientextsAllow, "run.clientexts.allow")                            \
  X(kTunRunMoveAllow, "run.move.allow")                                        \
  X(kTunRunObliterateAllow, "run.obliterate.allow")                            \
  X(kTunRunPruneAllow, "run.prune.allow")                                      \
  X(kTunRunRenameclientAllow, "run.renameclient.allow")                        \
  X(kTunRunUnzipUserAllow, "run.unzip.user.allow")                             \
  X(kTunRunUsersAuthorize, "run.users.authorize")                              \
  X(kTunServerCommandlimits, "server.commandlimits")                           \
  X(kTunServerCtrlcFilecleanup, "server.ctrlc.filecleanup")                    \
  X(kTunServerExtensionsAllowAdmin, "server.extensions.allow.admin")           \
  X(kTunServerExtensionsAllowUnsigned, "server.extensions.allow.unsigned")     \
  X(kTunServerFilecharset, "server.filecharset")                               \
  X(kTunServerLocksArchive, "server.locks.archive")                            \
  X(kTunServerLocksSync, "server.locks.sync")                                  \
  X(kTunServerLocksGlobal, "server.locks.global")                              \
  X(kTunServerAllowfetch, "server.allowfetch")                                 \
  X(kTunServerAllowpush, "server.allowpush")                                   \
  X(kTunServerAllowremotelocking, "server.allowremotelocking")                 \
  X(kTunServerAllowrewrite, "server.allowrewrite")                             \
  X(kTunServerGlobalClientViews, "server.global.client.views")                 \
  X(kTunServerOomAdjScore, "server.oom_adj_score")                             \
  X(kTunServerMaxcommands, "server.maxcommands")                               \
  X(kTunServerMaxcommandsAllow, "server.maxcommands.allow")                    \
  X(kTunFiletypeBypasslock, "filetype.bypasslock")                             \
  X(kTunFiletypeMaxtextsize, "filetype.maxtextsize")                           \
  X(kTunSpecHashbuckets, "spec.hashbuckets")                                   \
  X(kTunSpecCustom, "spec.custom")                                             \
  X(kTunStreamviewDotsLow, "streamview.dots.low")                              \
  X(kTunStreamviewSortRemap, "streamview.sort.remap")                          \
  X(kTunSubmitCollisionCheck, "submit.collision.check")                        \
  X(kTunSubmitForcenoretransfer, "submit.forcenoretransfer")                   \
  X(kTunSubmitNoretransfer, "submit.noretransfer")                             \
  X(kTunSubmitAllowbgtransfer, "submit.allowbgtransfer")                       \
  X(kTunSubmitAutobgtransfer, "submit.autobgtransfer")                         \
  X(kTunSubmitUnlocklocked, "submit.unlocklocked")                             \
  X(kTunSubmitStoragefields, "submit.storagefields")                           \
  X(kTunTraitStoragedepotMin, "trait.storagedepot.min")                        \
  X(kTunSwitchStreamUnrelated, "switch.stream.unrelated")                      \
  X(kTunPushUnlocklocked, "push.unlocklocked")                                 \
  X(kTunSysMemoryPoolfree, "sys.memory.poolfree")                              \
  X(kTunSysMemoryProcfree, "sys.memory.procfree")                              \
  X(kTunSysMemoryPoolgrowinc, "sys.memory.poolgrowinc")                        \
  X(kTunSysMemoryProcgrowinc, "sys.memory.procgrowinc")                        \
  X(kTunSysMemorySubpools, "sys.memory.subpools")                              \
  X(kTunSysMemoryLimit, "sys.memory.limit")                                    \
  X(kTunSysMemoryDebug, "sys.memory.debug")                                    \
  X(kTunCmdMemoryPoolfree, "cmd.memory.poolfree")                              \
  X(kTunCmdMemoryProcfree, "cmd.memory.procfree")                              \
  X(kTunCmdMemoryLimit, "cmd.memory.limit")                                    \
  X(kTunCmdMemoryFlushpool, "cmd.memory.flushpool")                            \
  X(kTunCmdMemoryListpools, "cmd.memory.listpools")                            \
  X(kTunCmdMemoryChkpt, "cmd.memory.chkpt")                                    \
  X(kTunSysMemoryMiShowerrors, "sys.memory.mi.showerrors")                     \
  X(kTunSysMemoryMiShowstats, "sys.memory.mi.showstats")                       \
  X(kTunSysMemoryMiVerbose, "sys.memory.mi.verbose")                           \
  X(kTunSysMemoryMiEagercommit, "sys.memory.mi.eagercommit")                   \
  X(kTunSysMemoryMiArenaeagercommit, "sys.memory.mi.arenaeagercommit")         \
  X(kTunSysMemoryMiPurgedecommits, "sys.memory.mi.purgedecommits")             \
  X(kTunSysMemoryMiAllowlargeospages, "sys.memory.mi.allowlargeospages")       \
  X(kTunSysMemoryMiReservehugeospages, "sys.memory.mi.reservehugeospages")     \
  X(kTunSysMemoryMiReservehugeospagesat, "sys.memory.mi.reservehugeospagesat") \
  X(kTunSysMemoryMiReserveosmemory, "sys.memory.mi.reserveosmemory")           \
  X(kTunSysMemoryMiDeprecatedsegmentcache,                                     \
    "sys.memory.mi.deprecatedsegmentcache")                                    \
  X(kTunSysMemoryMiDeprecatedpagereset, "sys.memory.mi.deprecatedpagereset")   \
  X(kTunSysMemoryMiAbandonedpagepurge, "sys.memory.mi.abandonedpagepurge")     \
  X(kTunSysMemoryMiDeprecatedsegmentreset,                                     \
    "sys.memory.mi.deprecatedsegmentreset")                                    \
  X(kTunSysMemoryMiEagercommitdelay, "sys.memory.mi.eagercommitdelay")         \
  X(kTunSysMemoryMiPurgedelay, "sys.memory.mi.purgedelay")                     \
  X(kTunSysMemoryMiUsenumanodes, "sys.memory.mi.usenumanodes")                 \
  X(kTunSysMemoryMiLimitosalloc, "sys.memory.mi.limitosalloc")                 \
  X(kTunSysMemoryMiOstag, "sys.memory.mi.ostag")                               \
  X(kTunSysMemoryMiMaxerrors, "sys.memory.mi.maxerrors")                       \
  X(kTunSysMemoryMiMaxwarnings, "sys.memory.mi.maxwarnings")                   \
  X(kTunSysMemoryMiMaxsegmentreclaim, "sys.memory.mi.maxsegmentreclaim")       \
  X(kTunSysMemoryMiDestroyonexit, "sys.memory.mi.destroyonexit")               \
  X(kTunSysMemoryMiArenareserve, "sys.memory.mi.arenareserve")                 \
  X(kTunSysMemoryMiArenapurgemult, "sys.memory.mi.arenapurgemult")             \
  X(kTunSysMemoryMiPurgeextenddelay, "sys.memory.mi.purgeextenddelay")         \
  X(kTunSysMemoryStacksize, "sys.memory.stacksize")                            \
  X(kTunSysPressureMaxPauseTime, "sys.pressure.max.pause.time")                \
  X(kTunSysPressureMaxPaused, "sys.pressure.max.paused")                       \
  X(kTunSysPressureMemHigh, "sys.pressure.mem.high")                           \
  X(kTunSysPressureMemHighDuration, "sys.pressure.mem.high.duration")          \
  X(kTunSysPressureMemMedium, "sys.pressure.mem.medium")                       \
  X(kTunSysPressureMemMediumDuration, "sys.pressure.mem.medium.duration")      \
  X(kTunSysPressureOsCpuHigh, "sys.pressure.os.cpu.high")                      \
  X(kTunSysPressureOsCpuHighDuration, "sys.pressure.os.cpu.high.duration")     \
  X(kTunSysPressureOsMemHigh, "sys.pressure.os.mem.high")                      \
  X(kTunSysPressureOsMemHighDuration, "sys.pressure.os.mem.high.duration")     \
  X(kTunSysPressureOsMemMedium, "sys.pressure.os.mem.medium")                  \
  X(kTunSysPressureOsMemMediumDuration, "sys.pressure.os.mem.medium.duration") \
  X(kTunSysRenameMax, "sys.rename.max")                                        \
  X(kTunSysRenameWait, "sys.rename.wait")                                      \
  X(kTunSysThreadingGroups, "sys.threading.groups")                            \
  X(kTunSysTypesAllow64, "sys.types.allow64")                                  \
  X(kTunSysTypesTextStorageBehavior, "sys.types.text.storage.behavior")        \
  X(kTunRplForwardAll, "rpl.forward.all")                                      \
  X(kTunRplForwardLogin, "rpl.forward.login")                                  \
  X(kTunRplPullPosition, "rpl.pull.position")                                  \
  X(kTunRplPullReload, "rpl.pull.reload")                                      \
  X(kTunSslSecondarySuite, "ssl.secondary.suite")                              \
  X(kTunSslClientTimeout, "ssl.client.timeout")                                \
  X(kTunSslClientTlsVersionMin, "ssl.client.tls.version.min")                  \
  X(kTunSslClientTlsVersionMax, "ssl.client.tls.version.max")                  \
  X(kTunSslClientTrustName, "ssl.client.trust.name")                           \
  X(kTunSslClientCertValidate, "ssl.client.cert.validate")                     \
  X(kTunSslTlsVersionMin, "ssl.tls.version.min")                               \
  X(kTunSslTlsVersionMax, "ssl.tls.version.max")                               \
  X(kTunSslEnableEtm, "ssl.enable.etm")                                        \
  X(kTunSslHandshakeBlocking, "ssl.handshake.blocking")                        \
  X(kTunTriggersIo, "triggers.io")                                             \
  X(kTunIstatMimicIchanges, "istat.mimic.ichanges")                            \
  X(kTunInfoZqauthUsercheck, "info.zqauth.usercheck")                          \
  X(kTunAuthAutologinprompt, "auth.autologinprompt")                           \
  X(kTunRplSubmitNocopy, "rpl.submit.nocopy")                                  \
  X(kTunAuth2faPersist, "auth.2fa.persist")                                    \
  X(kTunAuthTicketsNounlocked, "auth.tickets.nounlocked")                      \
  X(kTunAuthSsoAllowPasswd, "auth.sso.allow.passwd")                           \
  X(kTunAuthSsoNonldap, "auth.sso.nonldap")                                    \
  X(kTunZlibCompressionLevel, "zlib.compression.level")                        \
  X(kTunZlibDisableOptim, "zlib.disable.optim")

// These text rows are numbered from kTunNumericEnd + 1. TextRow maps the first entry to
// text_rows_[0] and the twelfth, kTunLbrS3Scramblekey, to text_rows_[11]. The kTextTunableCount
// assert fails the build whenever an entry is added or dropped and the expected count is left as
// it was.
#define QF_TEXT_TUNABLES(X)                                \
  X(kTunLbrScanIgnorePattern, "lbr.scan.ignore_pattern")   \
  X(kTunSecurityDigest, "security.digest")                 \
  X(kTunSslClientCaPath, "ssl.client.ca.path")             \
  X(kTunSslClientCipherList, "ssl.client.cipher.list")     \
  X(kTunSslClientCipherSuites, "ssl.client.cipher.suites") \
  X(kTunSslCipherList, "ssl.cipher.list")                  \
  X(kTunSslCipherSuites, "ssl.cipher.suites")              \
  X(kTunSslKeylogFile, "ssl.keylog.file")                  \
  X(kTunS3ErrorRetry, "s3.error.retry")                    \
  X(kTunS3CredentialerrorRetry, "s3.credentialerror.retry") \
  X(kTunAuthLdapScramblekey, "auth.ldap.scramblekey")    \
  X(kTunLbrS3Scramblekey, "lbr.s3.scramblekey")

// The enum is unscoped, so its constants convert to int implicitly and go straight to Level,
// IsSet, TextValue, Value and Row. Values run on from 0 without explicit initialisers: the debug
// areas, then the numeric rows up to kTunNumericEnd - 1, then kTunNumericEnd itself, then the text
// rows up to kTunTextEnd - 1. For kTunNumericEnd, Level and IsSet answer 0 and TextValue answers
// empty, because it names no row.
enum TunableIndex : int {
// This expansion drops each name string and keeps only the identifier plus a comma. It is
// undefined right after the enum, so the same X-macro lists can be expanded again elsewhere with a
// different X.
#define QF_TUNABLE_INDEX(id, name) id,
  // The debug areas expand first, which makes them the contiguous block from kDebugDb at 0 to
  // kDebugWebserver at 46. SetLevelsOrText writes exactly that block when it sets all 47 areas
  // from one number.
  QF_DEBUG_AREAS(QF_TUNABLE_INDEX) QF_NUMERIC_TUNABLES(QF_TUNABLE_INDEX)
      kTunNumericEnd,  // names nothing
  QF_TEXT_TUNABLES(QF_TUNABLE_INDEX) kTunTextEnd,
#undef QF_TUNABLE_INDEX
};

// The count is kDebugWebserver plus one because indices start at 0. It is right only while
// kDebugWebserver stays the last entry of QF_DEBUG_AREAS. An area appended after it would go
// uncounted, and the assert below would still pass.
inline constexpr int kDebugAreaCount = kDebugWebserver + 1;
// This ties the count to the 47 stated in the header's text and in the contract of
// SetLevelsOrText. An area inserted before kDebugWebserver stops the build here until the number
// is updated.
static_assert(kDebugAreaCount == 47);
// The text rows lie strictly between kTunNumericEnd and kTunTextEnd, so the count is that span
// minus the kTunNumericEnd slot itself. With kTunNumericEnd at N, the texts occupy N+1 to N+12 and
// kTunTextEnd is N+13, giving N+13 - N - 1 = 12.
inline constexpr int kTextTunableCount = kTunTextEnd - kTunNumericEnd - 1;
// This matches the twelve entries of QF_TEXT_TUNABLES, the library's ten plus the two scramble
// keys. It also fixes TextRow's valid offsets at 0 through 11.
static_assert(kTextTunableCount == 12);

// The class has only static members, so there is one table per process and every caller shares it.
// Level, IsSet and TextValue check their index and answer 0 or empty when it names no fitting row.
// Value, Row and TextRow are inline and do no check, which leaves the range to the caller.
class TunableTable {
 public:
  // Applies "name=value[,name=value...]"; names that match no row are skipped
  // silently. Each successful set makes standard output unbuffered.
  static void SetFromText(const StrPtr &text);
  // A text holding "=" goes to SetFromText. Otherwise it is a decimal number
  // (leading blanks and a sign allowed, 0 without digits) stored as the value
  // of all 47 debug areas, unclamped and without touching their set flags;
  // standard output is then made unbuffered.
  static void SetLevelsOrText(const StrPtr &text);

  // 1 for a numeric tunable, 2 for a text tunable, 0 otherwise.
  static int Lookup(const StrPtr &name);
  // The value of a numeric row; for a debug area the calling thread's
  // effective level. 0 for an index that names no numeric row.
  static int Level(int index);
  // The set flag of a numeric or text row; 0 for an index naming no row.
  static int IsSet(int index);
  // The set text when the row is set and has one, else the default, else
  // empty; empty for an index outside the text rows.
  static StrBuf TextValue(int index);

  // Hot paths read a row's value directly. index must name a numeric row.
  static int32_t Value(int index) { return rows_[index].value; }
  // Row does no check, just as Value doesn't, so index must lie in 0..kTunNumericEnd-1. For a
  // debug area the row holds the process level only, not the calling thread's effective level, so
  // code that wants the per-thread override must call Level. The reference stays valid for the
  // whole process, since rows_ is static, but the value it shows changes whenever the table is
  // written.
  static const TunableRow &Row(int index) { return rows_[index]; }
  // The index must lie between kTunNumericEnd + 1 and kTunTextEnd - 1, and nothing checks it. Any
  // lower index gives a negative offset outside text_rows_. TextValue is the checked way to read
  // the effective text.
  static const TextTunableRow &TextRow(int index) {
    // A worked mapping: kTunLbrScanIgnorePattern at kTunNumericEnd + 1 gives 0, kTunSecurityDigest
    // gives 1, and kTunLbrS3Scramblekey at kTunTextEnd - 1 gives 11.
    return text_rows_[index - kTunNumericEnd - 1];
  }

  // Trace output, printf-style: into the calling thread's debug hook
  // (ZQDebugConfig) when it has one, else straight to standard output. The
  // last operating-system error (errno) is the same after the call.
  static void DebugPrint(const char *format, ...)
      __attribute__((format(printf, 1, 2)));
  // DebugPrint of the time and thread prefix (FormatDebugPrefix).
  static void DebugPrintPrefix();

  // Clamps *level to -1..5 in place and answers whether amount reaches the
  // threshold of the measure (0-55) at that level; false for other measures.
  static bool LevelReaches(int *level, int measure, int64_t amount);

 private:
  // Restoring has to clear set flags and set texts, and the public interface offers no way to do
  // that; a set only ever raises a flag. So TunableSnapshot reads and writes rows_ and text_rows_
  // directly.
  friend class TunableSnapshot;
  // constinit makes the build fail unless this array is constant-initialised. That guarantee is
  // what puts every default in place before any dynamic initialiser runs. Without it, a
  // non-constant row initialiser would still compile, and a layer's static initialiser could read
  // a zero-filled row. The array is indexed by TunableIndex values below kTunNumericEnd.
  static constinit TunableRow rows_[];
  // This array carries the same constant-initialisation guarantee. Callers in the class reach it
  // only through TextRow's offset, never by a raw TunableIndex, because text indices start after
  // kTunNumericEnd and not at 0.
  static constinit TextTunableRow text_rows_[];
};

// Saves every row (values, set flags, set texts) and puts them back when
// destroyed: for test fixtures and other code that must leave the
// process-wide table as it found it.
class TunableSnapshot {
 public:
  // The constructor captures the table as it stands at that moment. Sets made before construction
  // survive destruction; only changes made during the snapshot's lifetime are undone. A fixture
  // should therefore create it before making its own sets.
  TunableSnapshot();
  // The destructor puts back every value, set flag and set text, so IsSet, Level and TextValue
  // answer as they did when the snapshot was taken. It writes the process-wide table, so no other
  // thread may be reading while it runs. Nested snapshots restore properly only when destroyed in
  // reverse order of construction, as stack objects are.
  ~TunableSnapshot();
  // Each snapshot restores once, from its own saved state. unique_ptr would refuse a copy anyway,
  // but declaring the copy deleted also suppresses the implicit move operations. A snapshot
  // therefore cannot be moved out of the scope that created it.
  TunableSnapshot(const TunableSnapshot &) = delete;
  // Assignment is refused as well, so no snapshot can lose its saved state by having another
  // assigned over it before it restores.
  TunableSnapshot &operator=(const TunableSnapshot &) = delete;

 private:
  // Saved is incomplete in this header, so the deleter of unique_ptr<Saved> can only be
  // instantiated where Saved is complete. That is why the destructor is declared here and not left
  // implicit.
  struct Saved;
  // This pointer owns the saved state for the snapshot's whole lifetime. As a member, it is
  // destroyed only after the destructor body has run, so the restore can still read it.
  std::unique_ptr<Saved> saved_;
};

#endif  // QF_FOUNDATION_TUNABLETABLE_H_
