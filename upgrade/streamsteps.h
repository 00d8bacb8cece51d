// The upgrade steps that fill and refresh the tables kept beside db.stream:
// the relations between streams, the queue and stored views of generated
// stream views, the keys of the stream spec integration records, and the
// stored stream form definition.
//
// Thread rules: the thread of the data manager.
#ifndef QF_UPGRADE_STREAMSTEPS_H_
#define QF_UPGRADE_STREAMSTEPS_H_

class DataManager;
class Error;
class ServerEnvironment;
class ServerLocks;

// One db.streamrelation row (parent, stream) per stream, with the stream's
// parent view; the write lock is given up and taken again every 1000 rows.
void PopulateStreamRelationTable(DataManager *dm, ServerEnvironment *env,
                                 ServerLocks *locks, Error *e);

// Queues every stream for a stored-view update. No worker runs here, so the
// queued names stay in db.streamq.
void RunStreamQWorker(DataManager *dm, ServerEnvironment *env,
                      ServerLocks *locks, Error *e);

// Stores every stream's generated view at each change where its template
// changed and its current view; a stream whose view cannot be made, or
// whose view at a change its rows cannot be stored, is reported and skipped.
// A failure of the view tables themselves ends the step with its error. Then
// deletes relations naming a stream that no longer exists.
void PopulateStreamViewsWithAtChanges(DataManager *dm, ServerEnvironment *env,
                                      ServerLocks *locks, Error *e);

// Puts every db.integedss row back, so that each is stored in the table's
// current version.
void RekeyStreamSpecInteged(DataManager *dm, ServerEnvironment *env,
                            ServerLocks *locks, Error *e);

// Gives the stored stream form definition the built-in definition of each
// field that both carry (by code within the built-in range), and the stored
// stream form comment the built-in one.
void UpdateStreamTypes(DataManager *dm, ServerEnvironment *env,
                       ServerLocks *locks, Error *e);

#endif  // QF_UPGRADE_STREAMSTEPS_H_
