// The user rule of the merger: with a user side chosen (-ul, -ur), a user
// of both sources is taken from that side only.
#include "db/dbrecordio.h"
#include "db/dbtable.h"
#include "db/dbtabledesc.h"
#include "schema/tablelist.h"
#include "tool/keypairs.h"
#include "tool/merger.h"
#include "tool/rowvalues.h"

void Merger::MergeUsers(Error *e) {
  const DbRecordIo *record = output_table_->RecordIo();
  const DbAttr &user = record->Attr(record->IndexOf("USuser"));
  KeyPairs pairs(left_pipe_, right_pipe_, record,
                 GetDbTableList()[kTableUser].recordDb);
  while (pairs.Next(e)) {
    char *left = pairs.Left();
    char *right = pairs.Right();
    if (left && right) {
      // Both spellings are noted: under a folding case mode the two sides
      // may write one user's name differently, and the tickets and keys
      // are filtered by their exact names.
      const StrBuf &left_name = TextValue(user, left);
      const StrBuf &right_name = TextValue(user, right);
      conflicting_users_->StoreFlag(left_name.Text());
      if (!right_name.SameBytes(left_name)) {
        conflicting_users_->StoreFlag(right_name.Text());
      }
      output_table_->Put(user_side == kSideLeft ? left : right, e);
    } else {
      output_table_->Put(left ? left : right, e);
    }
  }
}
