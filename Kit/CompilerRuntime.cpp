// Symbols clang emits calls to in freestanding code on the Windows target. Firmware build only:
// the host build takes them from its C library.
#include <stddef.h>
#include <stdint.h>

extern "C" {

int _fltused = 0;

void *memcpy(void *dst, const void *src, size_t n) {
  auto *d = static_cast<unsigned char *>(dst);
  auto *s = static_cast<const unsigned char *>(src);
  while (n--) *d++ = *s++;
  return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
  auto *d = static_cast<unsigned char *>(dst);
  auto *s = static_cast<const unsigned char *>(src);
  if (d < s) {
    while (n--) *d++ = *s++;
  } else {
    d += n;
    s += n;
    while (n--) *--d = *--s;
  }
  return dst;
}

void *memset(void *dst, int value, size_t n) {
  auto *d = static_cast<volatile unsigned char *>(dst);
  while (n--) *d++ = static_cast<unsigned char>(value);
  return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
  auto *x = static_cast<const unsigned char *>(a);
  auto *y = static_cast<const unsigned char *>(b);
  for (; n; --n, ++x, ++y) {
    if (*x != *y) return *x - *y;
  }
  return 0;
}

// Stack probe for frames of 4 KiB or more. UEFI stacks are committed up front, so probing has
// nothing to touch; the symbol only has to exist and preserve every register.
__attribute__((naked)) void __chkstk() { __asm__ volatile("ret"); }
}
