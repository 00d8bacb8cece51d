/*
 * Tests the column value types. Each type is exercised through a Value slot it initialises and
 * frees itself, and through its packed form, marshalled stream, comparisons, text and integer
 * accessors, dictionary output and journal calls. Packed bytes are read from Exact blocks sized to
 * the byte, so an address-sanitizing build catches any read past the end. Case tables pair each
 * type with inputs and expected results, and CaseModeGuard sets, for one scope, the case mode that
 * text and key comparisons follow. ScriptedJournal stands in for the journal: it logs every put
 * and answers gets from a list of words.
 */
#include "db/dbvtype.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/msgdb.h"
#include "foundation/error.h"
#include "foundation/strbuf.h"
#include "foundation/strdict.h"
#include "tests/support/testkit.h"

namespace dbvtype_test {

using testkit::CaseModeGuard;
using testkit::Sign;

// Copies the full length, so embedded NULs are kept, unlike reading Text() as a C string.
std::string Bytes(const StrPtr &s) { return std::string(s.Text(), s.Length()); }

// The storage of the archive-revision type, which is never made by itself.
class DottedType : public DbvTypeRCS {};

// The types used here without an Instance() accessor are each made once as constants and used like
// the singletons.
const DbvTypeInt8 kInt8;
const DbvTypeInt64 kInt64;
const DbvTypeIntV kIntV;
const DbvTypeIntVOld kIntVOld;
const DbvTypeOctet kOctet;
const DbvTypeOctet20 kOctet20;
const DottedType kDotted;

// One value of any column type in a slot of its own, constructed and
// destroyed through the type, as a row would hold it.
class Value {
 public:
  // The slot is zeroed before InitValue, so every type starts from known bytes. Its 24 bytes at
  // 8-byte alignment match the largest Width and AlignMask listed in WidthsMasksAndNames.
  explicit Value(const DbvType *type) : type_(type) {
    std::memset(slot_, 0, sizeof slot_);
    type_->InitValue(slot_);
  }
  // Each Value is freed through the same type that initialised it.
  ~Value() { type_->FreeValue(slot_); }
  char *p() { return slot_; }
  StrBuf *text() { return type_->GetText(slot_); }
  void SetText(const char *t) { type_->SetFromText(StrPtr(t), slot_); }

 private:
  const DbvType *type_;
  alignas(8) char slot_[24];
};

// Packed bytes in a heap block of exactly their size, so that the sanitizer
// build catches any read past them.
class Exact {
 public:
  // An empty input still gets a one-byte block, so data() is never null, but size_ stays 0 and no
  // byte of it may be read.
  explicit Exact(const std::string &bytes)
      : size_(static_cast<uint32_t>(bytes.size())),
        data_(new char[bytes.size() ? bytes.size() : 1]) {
    if (size_) std::memcpy(data_.get(), bytes.data(), size_);
  }
  const char *data() const { return data_.get(); }
  uint32_t size() const { return size_; }

 private:
  uint32_t size_;
  std::unique_ptr<char[]> data_;
};

// --- Packing ---

TEST(DbvTypePack, IntVIsByteExactAndRoundTrips) {
  struct Case {
    int64_t value;
    std::string packed;
  };
  // Values up to 2147483647 take the four-byte form and larger ones the eight-byte form.
  // PackedLength must tell the two apart from the bytes alone.
  const Case kCases[] = {
      {0, std::string("\x00\x00\x00\x00", 4)},
      {5, std::string("\x05\x00\x00\x00", 4)},
      {2147483647, "\xFF\xFF\xFF\x7F"},
      {2147483648LL, std::string("\x00\x00\x00\x80\x01\x00\x00\x00", 8)},
      {4294967303LL, std::string("\x07\x00\x00\x80\x02\x00\x00\x00", 8)},
      {INT64_MAX, std::string(8, '\xFF')},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.value);
    Value v(&kIntV);
    kIntV.SetInt64(v.p(), c.value);
    StrBuf out;
    Error e;
    kIntV.Pack(v.p(), &out, &e);
    EXPECT_FALSE(e.Failed());
    EXPECT_EQ(Bytes(out), c.packed);

    // Unpacking from an exactly sized block checks that PackedLength and Unpack report the full
    // length without looking past it.
    Exact packed(c.packed);
    EXPECT_EQ(kIntV.PackedLength(packed.data(), packed.size()), packed.size());
    Value back(&kIntV);
    EXPECT_EQ(kIntV.Unpack(packed.data(), packed.size(), back.p()),
              packed.size());
    EXPECT_EQ(kIntV.GetInt64(back.p()), c.value);

    // The marshalled stream uses the same layout.
    StrBuf marshalled;
    kIntV.Marshal(&marshalled, v.p());
    EXPECT_EQ(Bytes(marshalled), c.packed);
    // Unmarshal advances cursor past what it reads. A remaining length of zero proves it consumed
    // exactly the marshalled bytes.
    StrPtr cursor(marshalled.Text(), marshalled.Length());
    Value unmarshalled(&kIntV);
    kIntV.Unmarshal(&cursor, unmarshalled.p());
    EXPECT_EQ(kIntV.GetInt64(unmarshalled.p()), c.value);
    EXPECT_EQ(cursor.Length(), 0u);
  }
}

TEST(DbvTypePack, NegativeIntVIsRefusedWithItsMessage) {
  Value v(&kIntV);
  kIntV.SetInt64(v.p(), -1);
  StrBuf out;
  out.AppendText("keep");
  Error e;
  // The refusal leaves "keep" untouched: nothing is appended before the error is raised.
  kIntV.Pack(v.p(), &out, &e);
  EXPECT_EQ(Bytes(out), "keep");
  ASSERT_TRUE(e.Failed());
  EXPECT_EQ(e.Severity(), kSeverityError);
  EXPECT_TRUE(e.HasMessage(MsgDb::kIntVHighBit));
  StrBuf text;
  e.Format(&text, 0);
  EXPECT_STREQ(text.Text(), "High order bit set in IntV database field.");

  // Without an error nothing is written either: no bytes could read back as
  // a negative value.
  StrBuf quiet;
  kIntV.Pack(v.p(), &quiet, nullptr);
  EXPECT_EQ(quiet.Length(), 0u);
}

TEST(DbvTypePack, FixedFormsAreLittleEndianAndRoundTrip) {
  struct Case {
    const DbvType *type;
    const char *text;  // set through SetFromText
    std::string packed;
  };
  // Each value is set from text, so the expected bytes also show SetFromText's result. int8 keeps
  // only the low byte of 511, text and key pack with a trailing NUL, and octets carry a four-byte
  // length ahead of their bytes.
  const Case kCases[] = {
      {DbvTypeInt::Instance(), "-2", "\xFE\xFF\xFF\xFF"},
      {DbvTypeInt::Instance(), "258", std::string("\x02\x01\x00\x00", 4)},
      {&kInt8, "511", "\xFF"},
      {&kInt64, "-1", std::string(8, '\xFF')},
      {&kIntVOld, "7", std::string("\x07\x00\x00\x00", 4)},
      {DbvTypeText::Instance(), "ab", std::string("ab\0", 3)},
      {DbvTypeKey::Instance(), "", std::string("\0", 1)},
      {DbvTypeOctets::Instance(), "xyz", std::string("\x03\x00\x00\x00xyz", 7)},
      {DbvTypeOctets::Instance(), "", std::string(4, '\0')},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.type->StorageName()) + " " + c.text);
    Value v(c.type);
    v.SetText(c.text);
    StrBuf out;
    c.type->Pack(v.p(), &out, nullptr);
    EXPECT_EQ(Bytes(out), c.packed);

    Exact packed(c.packed);
    EXPECT_EQ(c.type->PackedLength(packed.data(), packed.size()),
              packed.size());
    Value back(c.type);
    ASSERT_EQ(c.type->Unpack(packed.data(), packed.size(), back.p()),
              packed.size());
    // The unpacked value compares equal to the original and repacks to the same bytes, so the
    // round trip loses nothing.
    EXPECT_EQ(c.type->Compare(v.p(), back.p()), 0);
    StrBuf again;
    c.type->Pack(back.p(), &again, nullptr);
    EXPECT_EQ(Bytes(again), c.packed);
  }
}

TEST(DbvTypePack, IntVOldKeepsThirtyOneBitsAndReadsNegativesAsZero) {
  Value v(&kIntVOld);
  const int64_t big = 2147483653LL;  // 2^31 + 5
  // The 64-bit pattern is copied straight into the slot. Packing keeps only the low 31 bits, so
  // 2^31 + 5 becomes 5.
  std::memcpy(v.p(), &big, sizeof big);
  StrBuf out;
  kIntVOld.Pack(v.p(), &out, nullptr);
  EXPECT_EQ(Bytes(out), std::string("\x05\x00\x00\x00", 4));

  // The stored word named negative unpacks as 0, overwriting the 9 set beforehand.
  Exact negative(std::string("\x00\x00\x00\x80", 4));
  Value back(&kIntVOld);
  kIntVOld.SetInt(back.p(), 9);
  EXPECT_EQ(kIntVOld.Unpack(negative.data(), negative.size(), back.p()), 4u);
  EXPECT_EQ(kIntVOld.GetInt(back.p()), 0);
}

TEST(DbvTypePack, TextPacksUpToAnEmbeddedNul) {
  // A packed text ends at its NUL, so a NUL inside the value must not reach
  // the stored form, or every later column would be read from the wrong
  // place.
  Value v(DbvTypeText::Instance());
  v.text()->Clear();
  v.text()->AppendBytes("ab\0cd", 5);
  StrBuf out;
  DbvTypeText::Instance()->Pack(v.p(), &out, nullptr);
  EXPECT_EQ(Bytes(out), std::string("ab\0", 3));
}

// --- Damaged stored values (packed bytes come from files) ---

TEST(DbvTypeUnpack, ValuesThatDoNotFitAreRefusedWithoutOverRead) {
  struct Case {
    const char *what;
    const DbvType *type;
    std::string packed;
  };
  // The octets cases cover a length field cut short, a length larger than the bytes that follow
  // it, and the largest four-byte length.
  const Case kCases[] = {
      {"int cut", DbvTypeInt::Instance(), "\x01\x02\x03"},
      {"int8 empty", &kInt8, ""},
      {"int64 cut", &kInt64, std::string(7, '\x01')},
      {"intv empty", &kIntV, ""},
      {"intv long form cut", &kIntV,
       std::string("\x00\x00\x00\x80\x01\x00", 6)},
      {"intvold cut", &kIntVOld, "\x01"},
      {"octet cut", &kOctet, std::string(15, 'x')},
      {"octet20 cut", &kOctet20, std::string(19, 'x')},
      {"octets length cut", DbvTypeOctets::Instance(), "\x01\x00"},
      {"octets length too big", DbvTypeOctets::Instance(),
       std::string("\x05\x00\x00\x00"
                   "abcd",
                   8)},
      {"octets length huge", DbvTypeOctets::Instance(),
       std::string("\xFF\xFF\xFF\xFF"
                   "ab",
                   6)},
      {"text without NUL", DbvTypeText::Instance(), "abc"},
      {"key empty", DbvTypeKey::Instance(), ""},
  };
  // Every damaged form must give 0 from both PackedLength and Unpack. Exact makes any read past
  // the given size visible.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Exact packed(c.packed);
    EXPECT_EQ(c.type->PackedLength(packed.data(), packed.size()), 0u);
    Value v(c.type);
    EXPECT_EQ(c.type->Unpack(packed.data(), packed.size(), v.p()), 0u);
  }
}

// --- Compares ---

TEST(DbvTypeCompare, OrderTableAgreesUnpackedAndPacked) {
  struct Case {
    const char *what;
    const DbvType *type;
    int case_mode;
    const char *a;
    const char *b;
    int sign;
  };
  const DbvType *text = DbvTypeText::Instance();
  const DbvType *key = DbvTypeKey::Instance();
  // In case mode 0 keys compare exactly. In mode 1 they fold case. In mode 2 they fold first and
  // then break ties bytewise, uppercase first. Text compares bytewise in every mode shown, with
  // high bytes unsigned. The dotted type compares each dot-separated part as a number, so 1.9
  // sorts before 1.10, 1.02 equals 1.2, and a trailing dot adds nothing.
  const Case kCases[] = {
      // The wrapped 32-bit difference would order these the other way.
      {"int extremes", DbvTypeInt::Instance(), 1, "2147483647", "-1", 1},
      {"int extremes reversed", DbvTypeInt::Instance(), 1, "-2147483648", "1",
       -1},
      {"int equal", DbvTypeInt::Instance(), 1, "7", "7", 0},
      {"int8 unsigned", &kInt8, 1, "0", "255", -1},
      {"int64 signed", &kInt64, 1, "-5", "3", -1},
      {"intv long against short", &kIntV, 1, "0", "1", -1},
      {"dotted minor numbers", &kDotted, 1, "1.9", "1.10", -1},
      {"dotted leading zero", &kDotted, 1, "1.02", "1.2", 0},
      {"dotted longer", &kDotted, 1, "1.2", "1.2.1", -1},
      {"dotted major", &kDotted, 1, "2.1", "10.1", -1},
      {"dotted trailing dot", &kDotted, 1, "1.", "1", 0},
      {"text bytewise, case 1", text, 1, "ABC", "abc", -1},
      {"text bytewise, case 0", text, 0, "abc", "ABC", 1},
      {"text prefix", text, 1, "ab", "abc", -1},
      {"text high bytes unsigned", text, 1, "\xC3\xA9", "z", 1},
      {"key exact, case 0", key, 0, "ABC", "abc", -1},
      {"key folded, case 1", key, 1, "ABC", "abc", 0},
      {"key folded order, case 1", key, 1, "abc", "ABD", -1},
      {"key tie broken, case 2", key, 2, "ABC", "abc", -1},
      {"key folded first, case 2", key, 2, "abd", "ABC", 1},
      {"key prefix, case 1", key, 1, "AB", "abc", -1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    CaseModeGuard mode(c.case_mode);
    Value a(c.type), b(c.type);
    a.SetText(c.a);
    b.SetText(c.b);
    // Each pair is also compared swapped, expecting the opposite sign, and once more on the packed
    // bytes, so Compare and ComparePacked must agree.
    EXPECT_EQ(Sign(c.type->Compare(a.p(), b.p())), c.sign);
    EXPECT_EQ(Sign(c.type->Compare(b.p(), a.p())), -c.sign);
    StrBuf pa, pb;
    c.type->Pack(a.p(), &pa, nullptr);
    c.type->Pack(b.p(), &pb, nullptr);
    EXPECT_EQ(Sign(c.type->ComparePacked(pa.Text(), pb.Text())), c.sign);
  }
}

TEST(DbvTypeCompare, MaximaSortLast) {
  struct Case {
    const DbvType *type;
    const char *below;  // a large ordinary value
  };
  // Each below value is a large value of its type, at or near the top of what ordinary values
  // reach.
  const Case kCases[] = {
      {DbvTypeInt::Instance(), "2147483646"},
      {&kInt8, "254"},
      {&kInt64, "2147483647"},
      {&kIntV, "2147483647"},
      {&kIntVOld, "2147483647"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.type->StorageName());
    Value max(c.type), v(c.type);
    c.type->SetMax(max.p());
    v.SetText(c.below);
    EXPECT_GT(c.type->Compare(max.p(), v.p()), 0);
  }

  Value omax(&kOctet), ozero(&kOctet);
  kOctet.SetMax(omax.p());
  kOctet.SetZero(ozero.p());
  EXPECT_EQ(std::string(omax.p(), 16), std::string(16, '\xFF'));
  EXPECT_GT(kOctet.Compare(omax.p(), ozero.p()), 0);

  // The text maximum is the one byte 0x1F, which sorts before "A".
  Value tmax(DbvTypeText::Instance()), a(DbvTypeText::Instance());
  DbvTypeText::Instance()->SetMax(tmax.p());
  EXPECT_EQ(Bytes(*tmax.text()), "\x1F");
  a.SetText("A");
  EXPECT_LT(DbvTypeText::Instance()->Compare(tmax.p(), a.p()), 0);
}

TEST(DbvTypeCompare, PrefixAndTextModes) {
  CaseModeGuard mode(1);
  const DbvType *text = DbvTypeText::Instance();
  const DbvType *key = DbvTypeKey::Instance();
  Value ab(text), abc(text), AB(text);
  ab.SetText("ab");
  abc.SetText("abc");
  AB.SetText("AB");
  // PrefixCompare returns 0 when the first value is a prefix of the second: ab of abc, but not abc
  // of ab. Under text it also stays case-exact, so AB is not a prefix of abc.
  EXPECT_EQ(text->PrefixCompare(ab.p(), abc.p()), 0);
  EXPECT_NE(text->PrefixCompare(abc.p(), ab.p()), 0);
  EXPECT_NE(text->PrefixCompare(AB.p(), abc.p()), 0);
  // The key type folds case for prefixes in mode 1, while PrefixCompareExact still compares bytes.
  EXPECT_EQ(key->PrefixCompare(AB.p(), abc.p()), 0);
  EXPECT_NE(key->PrefixCompareExact(AB.p(), abc.p()), 0);
  EXPECT_EQ(text->CompareNoCase(AB.p(), ab.p()), 0);

  Value a9(text), a10(text);
  a9.SetText("a9");
  a10.SetText("a10");
  // Natural order reads digit runs as numbers, 9 before 10. Plain Compare puts a9 after a10, since
  // the byte 9 sorts after 1.
  EXPECT_LT(text->CompareNatural(a9.p(), a10.p()), 0);
  EXPECT_GT(text->Compare(a9.p(), a10.p()), 0);
  // Numbers have no natural or folded order of their own.
  EXPECT_EQ(DbvTypeInt::Instance()->CompareNatural(a9.p(), a10.p()), 0);
}

TEST(DbvTypeCompare, EmptiedTextComparesByItsLength) {
  // A converter empties a text by setting its length to 0; the old bytes
  // stay in the buffer and must not count.
  const DbvType *key = DbvTypeKey::Instance();
  Value a(key), b(key);
  a.SetText("stale");
  a.text()->SetLength(0);
  // b keeps its initial value. The two compare equal only if a's length decides, not the stale
  // bytes left in its buffer.
  EXPECT_EQ(key->Compare(a.p(), b.p()), 0);
}

// --- Values, accessors and conversions ---

TEST(DbvTypeValue, WidthsMasksAndNames) {
  struct Case {
    const DbvType *type;
    int width;
    int mask;
    const char *name;
    const char *value_class;
    int is_text;
  };
  // Width is the slot size and AlignMask one less than the required alignment: 4-byte ints have
  // mask 3, int8 and the octet types have 0, and 24-byte slots have 7.
  const Case kCases[] = {
      {DbvTypeInt::Instance(), 4, 3, "int", "integer", 0},
      {&kInt8, 1, 0, "int8", "integer", 0},
      {&kInt64, 8, 7, "int64", "integer", 0},
      {&kIntV, 8, 7, "intv", "integer", 0},
      {&kIntVOld, 8, 7, "intvold", "integer", 0},
      {&kOctet, 16, 0, "octet", "hex", 0},
      {&kOctet20, 20, 0, "octet20", "hex", 0},
      {DbvTypeOctets::Instance(), 24, 7, "octets", "hex", 0},
      {DbvTypeText::Instance(), 24, 7, "text", "string", 1},
      {DbvTypeKey::Instance(), 24, 7, "key", "string", 1},
      {&kDotted, 24, 7, "RCS", "string", 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.type->Width(), c.width);
    EXPECT_EQ(c.type->AlignMask(), c.mask);
    EXPECT_STREQ(c.type->StorageName(), c.name);
    EXPECT_STREQ(c.type->TypeName(), c.name);
    EXPECT_STREQ(c.type->ValueClass(), c.value_class);
    EXPECT_EQ(c.type->IsText(), c.is_text);
  }
}

TEST(DbvTypeValue, IntegerPairsAndTextNumbers) {
  Value i64(&kInt64), iv(&kIntV), ivo(&kIntVOld), i8(&kInt8);
  kInt64.SetInt(i64.p(), -3);
  EXPECT_EQ(kInt64.GetInt(i64.p()), -3);
  EXPECT_EQ(kInt64.GetInt64(i64.p()), 0);  // int64 goes through the 32-bit pair
  kIntV.SetInt64(iv.p(), 5000000000LL);
  kIntV.SetInt(iv.p(), 1);  // changes nothing
  EXPECT_EQ(kIntV.GetInt64(iv.p()), 5000000000LL);
  // 5000000000 does not fit 32 bits, and GetInt reads it as 0.
  EXPECT_EQ(kIntV.GetInt(iv.p()), 0);
  kIntVOld.SetInt(ivo.p(), -7);
  EXPECT_EQ(kIntVOld.GetInt(ivo.p()), -7);
  kInt8.SetInt(i8.p(), 0x1FF);
  // int8 keeps the low byte: 0x1FF becomes 255.
  EXPECT_EQ(kInt8.GetInt(i8.p()), 255);

  struct Case {
    const DbvType *type;
    const char *text;
    int32_t value;
  };
  // Text is read like a decimal number. Leading spaces and a sign are taken, reading stops at the
  // first non-digit, and text without digits gives 0. int64 values past the 32-bit range read back
  // through GetInt at its limits, and int8 keeps 258's low byte, 2.
  const Case kCases[] = {
      {&kInt64, "3000000000", 2147483647},
      {&kInt64, "-3000000000", INT32_MIN},
      {DbvTypeInt::Instance(), "  -12x4", -12},
      {DbvTypeInt::Instance(), "+8", 8},
      {DbvTypeInt::Instance(), "none", 0},
      {&kInt8, "258", 2},
      {&kIntVOld, "-9", -9},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    Value v(c.type);
    v.SetText(c.text);
    EXPECT_EQ(c.type->GetInt(v.p()), c.value);
  }
  Value w(&kIntV);
  // An intv set from text below INT32_MIN holds INT32_MIN.
  w.SetText("-4000000000");
  EXPECT_EQ(kIntV.GetInt64(w.p()), INT32_MIN);
}

TEST(DbvTypeValue, TextStorageLifecycle) {
  const DbvType *text = DbvTypeText::Instance();
  Value v(text);
  // Right after InitValue the text is marked shared. SetZero then gives it an empty, NUL-ended
  // buffer.
  EXPECT_TRUE(v.text()->IsShared());
  text->SetZero(v.p());
  EXPECT_FALSE(v.text()->IsShared());  // owns a buffer of its own
  EXPECT_EQ(v.text()->Length(), 0u);
  EXPECT_EQ(v.text()->Text()[0], 0);

  Value w(text);
  w.SetText("copied text");
  // Copy puts the text into v's own buffer, so the two Values do not point at the same bytes.
  text->Copy(v.p(), w.p());
  EXPECT_STREQ(v.text()->Text(), "copied text");
  EXPECT_NE(v.text()->Text(), w.text()->Text());
  text->Copy(v.p(), v.p());  // one buffer: nothing to do
  EXPECT_STREQ(v.text()->Text(), "copied text");

  // GetText returns null for types that are not text, even when handed a slot that holds a text.
  EXPECT_EQ(DbvTypeInt::Instance()->GetText(v.p()), nullptr);
  EXPECT_EQ(DbvTypeOctets::Instance()->GetText(v.p()), nullptr);
}

TEST(DbvTypeValue, MarshalRoundTripsEveryKind) {
  struct Case {
    const DbvType *type;
    const char *text;
  };
  const Case kCases[] = {
      {DbvTypeInt::Instance(), "-77"},
      {&kInt8, "200"},
      {&kInt64, "-123456"},
      {&kIntVOld, "99"},
      {DbvTypeOctets::Instance(), "raw"},
      {DbvTypeText::Instance(), "a text"},
      {DbvTypeKey::Instance(), ""},
  };
  // All values go into one stream and are read back in the same order, so each Unmarshal must
  // consume exactly what its Marshal wrote.
  StrBuf stream;
  std::vector<std::unique_ptr<Value>> in;
  for (const Case &c : kCases) {
    in.push_back(std::make_unique<Value>(c.type));
    in.back()->SetText(c.text);
    c.type->Marshal(&stream, in.back()->p());
  }
  // The 16-byte octet value goes last, written into its slot as raw bytes.
  Value oct(&kOctet);
  std::memcpy(oct.p(), "0123456789abcdef", 16);
  kOctet.Marshal(&stream, oct.p());

  StrPtr cursor(stream.Text(), stream.Length());
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].text);
    Value out(kCases[i].type);
    kCases[i].type->Unmarshal(&cursor, out.p());
    EXPECT_EQ(kCases[i].type->Compare(out.p(), in[i]->p()), 0);
    if (kCases[i].type == DbvTypeOctets::Instance()) {
      EXPECT_EQ(Bytes(*DbvTypeOctets::Buf(out.p())), "raw");
    }
  }
  Value oct_out(&kOctet);
  kOctet.Unmarshal(&cursor, oct_out.p());
  EXPECT_EQ(std::string(oct_out.p(), 16), "0123456789abcdef");
  EXPECT_EQ(cursor.Length(), 0u);

  // A stream that runs short reads 0 for the missing numbers.
  StrPtr empty;
  Value n(DbvTypeInt::Instance());
  n.SetText("5");
  DbvTypeInt::Instance()->Unmarshal(&empty, n.p());
  EXPECT_EQ(DbvTypeInt::Instance()->GetInt(n.p()), 0);
}

TEST(DbvTypeValue, SetInDictStoresDecimalOrBytes) {
  StrBufDict dict;
  Value i(DbvTypeInt::Instance()), v(&kIntV), t(DbvTypeText::Instance()),
      o(&kOctet);
  i.SetText("-4");
  kIntV.SetInt64(v.p(), 5000000000LL);
  t.SetText("name");
  std::memcpy(o.p(), "0123456789ABCDEF", 16);
  // The int goes through FormatInDict and the others through SetInDict. The intv appears as its
  // full decimal value, and the octet value as its 16 bytes unchanged.
  DbvTypeInt::Instance()->FormatInDict(i.p(), &dict, StrPtr("i"));
  kIntV.SetInDict(v.p(), &dict, StrPtr("v"));
  DbvTypeText::Instance()->SetInDict(t.p(), &dict, StrPtr("t"));
  kOctet.SetInDict(o.p(), &dict, StrPtr("o"));
  ASSERT_NE(dict.LookupText("i"), nullptr);
  EXPECT_STREQ(dict.LookupText("i")->Text(), "-4");
  EXPECT_STREQ(dict.LookupText("v")->Text(), "5000000000");
  EXPECT_STREQ(dict.LookupText("t")->Text(), "name");
  EXPECT_EQ(Bytes(*dict.LookupText("o")), "0123456789ABCDEF");
}

// --- Journal fields ---

// Records the calls of the column types and answers reads from a script.
class ScriptedJournal : public DbGetPut {
 public:
  std::vector<std::string> puts;
  std::vector<std::string> script;  // words to read; "!" fails the read
  size_t next = 0;
  int octets_reads = 0;

  int GetString(StrBuf *out) override {
    const std::string *w = Next();
    if (!w) return 0;
    out->AssignStr(StrPtr(w->data(), static_cast<uint32_t>(w->size())));
    return 1;
  }
  int GetOctets(char *out, uint32_t n) override {
    ++octets_reads;
    const std::string *w = Next();
    // An octets read succeeds only when the word has exactly the requested length, which lets a
    // script model a field that is too short.
    if (!w || w->size() != n) return 0;
    std::memcpy(out, w->data(), n);
    return 1;
  }
  int GetInt(int32_t *out) override {
    const std::string *w = Next();
    if (!w) return 0;
    *out = static_cast<int32_t>(std::stoll(*w));
    return 1;
  }
  int GetInt64(int64_t *out) override {
    const std::string *w = Next();
    if (!w) return 0;
    *out = std::stoll(*w);
    return 1;
  }
  int PutString(const StrPtr &text) override {
    puts.push_back("s:" + Bytes(text));
    return 1;
  }
  int PutOctets(const StrPtr &bytes) override {
    puts.push_back("o:" + Bytes(bytes));
    return 1;
  }
  int PutInt(int32_t v) override {
    puts.push_back("i:" + std::to_string(v));
    return 1;
  }
  int PutInt64(int64_t v) override {
    puts.push_back("l:" + std::to_string(v));
    return 1;
  }

 private:
  // Hands out the next word and advances. A "!" or the end of the script fails without advancing,
  // so every later read fails too.
  const std::string *Next() {
    if (next >= script.size() || script[next] == "!") return nullptr;
    return &script[next++];
  }
};

TEST(DbvTypeJournal, FieldsGoThroughTheirOwnOperations) {
  ScriptedJournal j;
  Value i(DbvTypeInt::Instance()), b(&kInt8), l(&kInt64), v(&kIntV),
      t(DbvTypeKey::Instance()), s(DbvTypeOctets::Instance()), o(&kOctet20);
  i.SetText("-1");
  b.SetText("255");
  l.SetText("-2");
  kIntV.SetInt64(v.p(), 1LL << 40);
  t.SetText("k@y");
  s.SetText("xy");
  std::memset(o.p(), 'z', 20);
  DbvTypeInt::Instance()->JournalPut(i.p(), &j);
  kInt8.JournalPut(b.p(), &j);
  kInt64.JournalPut(l.p(), &j);
  kIntV.JournalPut(v.p(), &j);
  DbvTypeKey::Instance()->JournalPut(t.p(), &j);
  DbvTypeOctets::Instance()->JournalPut(s.p(), &j);
  kOctet20.JournalPut(o.p(), &j);
  // Int-sized types write through PutInt and the 64-bit ones through PutInt64, here 1 << 40 as
  // 1099511627776. Octets write their length with PutInt before the bytes, while the fixed octet20
  // writes only its bytes.
  const std::vector<std::string> expected = {
      "i:-1",  "i:255", "l:-2", "l:1099511627776",
      "s:k@y", "i:2",   "o:xy", "o:" + std::string(20, 'z')};
  EXPECT_EQ(j.puts, expected);
}

TEST(DbvTypeJournal, ReadsAndFailedReads) {
  ScriptedJournal j;
  j.script = {"300", "-5", "4", "", "!"};
  Value b(&kInt8), ivo(&kIntVOld), s(DbvTypeOctets::Instance()),
      t(DbvTypeText::Instance());
  // 300 is read as an int and int8 keeps 300 & 0xFF, which is 44.
  EXPECT_EQ(kInt8.JournalGet(&j, b.p()), 1);
  EXPECT_EQ(kInt8.GetInt(b.p()), 300 & 0xFF);
  kIntVOld.SetInt(ivo.p(), 3);
  EXPECT_EQ(kIntVOld.JournalGet(&j, ivo.p()), 1);
  EXPECT_EQ(kIntVOld.GetInt(ivo.p()), 0);  // negatives read as 0
  // Length 4 but an empty octets word: the read fails.
  EXPECT_EQ(DbvTypeOctets::Instance()->JournalGet(&j, s.p()), 0);
  // A failed read leaves a text as it was.
  t.SetText("kept");
  // The text read meets the "!" word, which fails it.
  EXPECT_EQ(DbvTypeText::Instance()->JournalGet(&j, t.p()), 0);
  EXPECT_STREQ(t.text()->Text(), "kept");

  // A zero length reads no octets field at all.
  ScriptedJournal z;
  z.script = {"0"};
  Value e(DbvTypeOctets::Instance());
  e.SetText("old");
  EXPECT_EQ(DbvTypeOctets::Instance()->JournalGet(&z, e.p()), 1);
  EXPECT_EQ(z.octets_reads, 0);
  EXPECT_EQ(DbvTypeOctets::Buf(e.p())->Length(), 0u);

  ScriptedJournal neg;
  neg.script = {"-3"};
  // A negative length fails the read.
  EXPECT_EQ(DbvTypeOctets::Instance()->JournalGet(&neg, e.p()), 0);
}

}  // namespace
