// A byte buffer in pages of its own, grown with mremap: the kernel moves the pages instead of
// copying them, so a growth never holds the former block and a new one at once, and pages not
// yet written take no memory. For the stand-in's large kept texts (a profile file's image, a
// folder listing's names).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

class PagedText {
 public:
  PagedText() = default;
  PagedText(const PagedText&) = delete;
  PagedText& operator=(const PagedText&) = delete;
  PagedText(PagedText&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  PagedText& operator=(PagedText&& other) noexcept {
    if (this != &other) {
      Free();
      data_ = other.data_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.data_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~PagedText() { Free(); }

  const char* data() const { return data_ ? data_ : ""; }
  char* data() { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char operator[](size_t i) const { return data_[i]; }
  char back() const { return data_[size_ - 1]; }
  std::string_view view() const { return std::string_view(data(), size_); }
  operator std::string_view() const { return view(); }

  // New size; bytes kept up to the smaller of the two sizes, new ones undefined.
  void Resize(size_t size) {
    Reserve(size);
    size_ = size;
  }
  void Append(std::string_view bytes) { ReplaceFrom(size_, bytes); }
  // The bytes from `at` to the end replaced by `bytes`.
  void ReplaceFrom(size_t at, std::string_view bytes) {
    Reserve(at + bytes.size());
    if (!bytes.empty()) std::memmove(data_ + at, bytes.data(), bytes.size());
    size_ = at + bytes.size();
  }
  void Clear() {
    Free();
  }

 private:
  static size_t Page() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
  }

  void Reserve(size_t need) {
    if (need <= capacity_) return;
    size_t grown = capacity_ * 2 > need ? capacity_ * 2 : need;
    grown = (grown + Page() - 1) / Page() * Page();
    void* block;
    if (data_) {
      block = mremap(data_, capacity_, grown, MREMAP_MAYMOVE);
    } else {
      block = mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    if (block == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(block);
    capacity_ = grown;
  }

  void Free() {
    if (data_) munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
