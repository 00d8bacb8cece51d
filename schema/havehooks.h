// Row hooks of the have-list layouts ("db.have.rp", "db.have.pt",
// "db.have"): rows of the current version, and of the version before it,
// store the depot path HAdfile relative to the client path HAcfile, since the
// two usually end alike ("//depot/a/b.c" under client "//ws/a/b.c" is stored
// as "04depot").
//
// Stored form of HAdfile: either the whole path (it starts with "//"), or two
// upper-case hexadecimal digits giving the offset in HAcfile of the shared
// end (3 to 255) followed by the path's leading part without its "//".
//
// Both hooks take a row of the current have layout (DbHaveRpRecordIo) and
// hold no state; any thread may call them on rows it owns.
#ifndef QF_SCHEMA_HAVEHOOKS_H_
#define QF_SCHEMA_HAVEHOOKS_H_

// Write hook, run on the copy of a row about to be stored: codes HAdfile
// against HAcfile. A path that cannot be coded is left whole.
void HavePackHook(char *row);

// Read hook, run on a row after every unpack: restores a coded HAdfile from
// HAcfile. A whole path (starting "//"), an empty HAcfile or a coded form
// that does not fit HAcfile leaves HAdfile as it is, so running it twice on
// one row gives the same row.
void HaveUnpackHook(char *row);

#endif  // QF_SCHEMA_HAVEHOOKS_H_
