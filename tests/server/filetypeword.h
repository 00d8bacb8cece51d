// The file-type word of a type as users write it ("text+C"), for tests that
// build revision rows.
#ifndef QF_TESTS_SERVER_FILETYPEWORD_H_
#define QF_TESTS_SERVER_FILETYPEWORD_H_

#include <gtest/gtest.h>

#include <cstdint>

#include "db/dmvtype.h"
#include "foundation/error.h"

inline int32_t TypeWord(const char *text) {
  int32_t word = 0;
  Error e;
  DmvTypeFileType::Scan(&word, StrPtr(text), &e);
  EXPECT_FALSE(e.Failed()) << text;
  return word;
}

#endif  // QF_TESTS_SERVER_FILETYPEWORD_H_
