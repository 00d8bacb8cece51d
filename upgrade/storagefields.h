// Columns of the revision and storage rows that the storage operations read
// and write, and the steps they share.
#ifndef QF_UPGRADE_STORAGEFIELDS_H_
#define QF_UPGRADE_STORAGEFIELDS_H_

#include "depot/rowfield.h"

class DbTable;
class Error;

struct RevStorageFields {
  RowField dfile;
  RowField rev;
  RowField type;
  RowField action;
  RowField digest;
  RowField size;
  RowField afile;
  RowField arev;
  RowField atype;
};
const RevStorageFields &RevFieldsOf();

struct StorageFields {
  RowField file;
  RowField rev;
  RowField type;
  RowField refcount;
  RowField digest;
  RowField size;
  RowField serversz;
  RowField compcksum;
  RowField date;
};
const StorageFields &StorageFieldsOf();

// Actions that own no archive: delete, purge, move/delete, archive.
bool OwnsNoArchive(int action);
// Keys *storage_row by the revision's archive file, revision and type.
void KeyStorageRow(char *storage_row, const char *rev_row);
// Puts the digest index row of a storage row whose digest is set.
void PutIndexRow(DbTable *index, const char *storage_row, Error *e);
// The current time in seconds, as dates are stored.
int64_t StorageNow();

#endif  // QF_UPGRADE_STORAGEFIELDS_H_
