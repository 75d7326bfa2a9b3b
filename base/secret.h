// Memory that holds keys and decrypted values is wiped before it is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

// Overwrites n bytes at p with zeros; the compiler may not drop the call.
void WipeBytes(void* p, std::size_t n);

// Overwrites 64 KiB of stack below the caller's frame, where functions that
// have returned may have left keys and values behind (locals, spilled
// registers).
void WipeStack();

// Allocator that wipes every block before returning it.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    // As std::allocator does: n * sizeof(T) must not wrap around.
    if (n > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    WipeBytes(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

// A text that may hold a secret: a key, a typed answer, a decrypted value.
// Dropping it wipes its buffer, also a short text kept inside the object
// itself, which the allocator never sees.
class Secret : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
 public:
  using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
  using Base::Base;
  Secret() = default;
  Secret(const Secret&) = default;
  Secret(Secret&&) noexcept = default;
  Secret& operator=(const Secret&) = default;
  Secret& operator=(Secret&&) noexcept = default;
  using Base::operator=;
  ~Secret() { WipeBytes(data(), capacity()); }
};

// Wipes the whole buffer of s (short strings live inside the object) and
// leaves it empty.
void Wipe(Secret& s);

// Keeps the pages of the n bytes at p out of swap, as far as the
// locked-memory limit allows; silently does nothing beyond it.
void LockInMemory(const void* p, std::size_t n);

// Sets up the process for holding secrets: no core dumps (they would hold
// the key and every value read, in clear), and not dumpable, so that other
// processes of the same user cannot read its memory or environment either;
// all its memory locked out of swap when no limit stands in the way;
// folders made 0700 and files 0600 whatever the caller's umask; a write
// past the file size limit fails instead of killing the program.
void ProtectProcess();
