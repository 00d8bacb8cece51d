/*
 * Ties each row holder to its layout object and gives StreamRow and DomainRow their resets before
 * a row is written anew.
 */
#include "schema/rowholders.h"

#include "db/dmvtype.h"
#include "foundation/tunabletable.h"
#include "schema/layouts.h"

const DbRecordIo &ConfigRow::Layout() { return DbConfigRecordIo; }
const DbRecordIo &ConfigHistoryRow::Layout() { return DbConfighRecordIo; }
const DbRecordIo &CounterRow::Layout() { return DbCountersRecordIo; }
const DbRecordIo &ServerRow::Layout() { return DbServerRecordIo; }
const DbRecordIo &UpgradeRecord::Layout() { return DbUpgradesRpRecordIo; }
const DbRecordIo &StreamRow::Layout() { return DbStreamRecordIo; }
const DbRecordIo &DomainRow::Layout() { return DbDomainRecordIo; }
const DbRecordIo &StashRow::Layout() { return DbStashRecordIo; }
const DbRecordIo &ViewRow::Layout() { return DbStreamviewRecordIo; }

int32_t StreamRow::ResetTypeFlags() {
  // Clears bits 8 to 11: 0x203 becomes 0x003, and kind reads the low byte, 3.
  STtype &= ~0xF00;
  STchange = 0;
  STcopychg = 0;
  STmergechg = 0;
  SThighchg = 0;
  SThash = 0;
  STstatus = 0;
  const int32_t kind = STtype & 0xFF;
  // The tunable is read each time this runs, so a change to it takes effect on the next reset.
  switch (TunableTable::Value(kTunDmStreamParentview)) {
    case 1:
      // Only virtual and task streams inherit their parent's view.
      STparentview = (kind == 3 || kind == 4) ? 1 : 0;
      break;
    case 2:
      // Every stream inherits but the release kinds.
      STparentview = (kind == 1 || kind == 6) ? 0 : 1;
      break;
    default:
      STparentview = 1;
      break;
  }
  return STtype;
}

void DomainRow::Clear() {
  DOextra.Clear();
  DOmount.Clear();
  DOmount2.Clear();
  DOmount3.Clear();
  DOowner.Clear();
  DOdesc.Clear();
  DOstream.Clear();
  DOserverid.Clear();
  DmvTypeDate::SetNow(&DOupdate);
  // Copying DOupdate gives both dates the same instant instead of reading the clock twice.
  DOaccess = DOupdate;
  DOoptions = 0;
  DOcontents = 0;
}
