// A growable array of 32-bit integers whose new entries take a fill value.
#ifndef QF_NET_INTARRAY_H_
#define QF_NET_INTARRAY_H_

#include <cstdint>

class IntArray {
 public:
  explicit IntArray(int32_t fill = 0) : fill_(fill) {}
  ~IntArray() { delete[] entries_; }
  IntArray(const IntArray &) = delete;
  IntArray &operator=(const IntArray &) = delete;

  // Makes the array n entries long: the first entries are kept, those from
  // the old count up to n - 1 take the fill value.
  void Resize(int n);

  int Count() const { return count_; }
  // i must lie below Count().
  int32_t &operator[](int i) { return entries_[i]; }
  int32_t operator[](int i) const { return entries_[i]; }

 private:
  int count_ = 0;
  int32_t *entries_ = nullptr;  // owned
  int32_t fill_;
};

#endif  // QF_NET_INTARRAY_H_
