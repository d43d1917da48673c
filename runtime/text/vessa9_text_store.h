// The storage of a text: its elements in one run with a zero after the last,
// kept inside the text itself while they are few and in a block from the
// allocator once they outgrow that room.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// Lists the pool object that holds a text for finalising, as its text's
// elements have just left the text's own room for a block of `bytes`
// (gc_pool::list_late).
void textHolderOutgrown(void* holder, size_t bytes);

// The part of std::basic_string's interface that texts use, with the same
// meaning, growth by doubling included. Unlike the library's string, whose
// own room holds three code points, this one holds kInline elements in the
// 48 bytes it takes, so that a short text costs no block; while it owns
// none its first word points at that room (inlineRoomAt), which is what the
// pool's test of an inline text reads. A text is never moved by copying its
// bytes: its first word would point into its old place.
//
// A text held in a pool object (holdIn) needs no destructor call while its
// elements stay in its room, so the object is listed for finalising only
// when they first leave it, by whichever edit, move or assignment makes
// the text own a block. A text that ends its holder may also keep more
// elements than its room holds from that room on, past the holder's end
// into the rest of the holder's block (holdBeside): the block's room, never
// given back, which a text that outgrows it leaves for a block of its own as
// one that leaves its own room does. Its first word points at its own room
// still, so that the pool's test finds it owning nothing.
template <class Alloc>
class text_store {
 public:
  using value_type = typename Alloc::value_type;
  using traits_type = std::char_traits<value_type>;
  using allocator_type = Alloc;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;
  using pointer = value_type*;
  using const_pointer = const value_type*;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  using view_type = std::basic_string_view<value_type, traits_type>;

  static constexpr size_type npos = static_cast<size_type>(-1);
  static constexpr size_type kInline = 32 / sizeof(value_type) - 1;
  // A held text's holder_ keeps its offset in the low bits, and in those
  // above the capacity of its elements beside the holder (0 for none).
  static constexpr int kBesideShift = 16;
  static constexpr uint32_t kOffsetBits = (uint32_t{1} << kBesideShift) - 1;

  text_store() noexcept { local_[0] = value_type(); }
  text_store(size_type count, value_type element) : text_store() { append(count, element); }
  text_store(const value_type* elements, size_type count) : text_store() { append(elements, count); }
  text_store(const value_type* elements) : text_store() { append(elements); }
  text_store(view_type view) : text_store() { append(view.data(), view.size()); }
  text_store(std::initializer_list<value_type> list) : text_store() { append(list.begin(), list.size()); }
  template <class It, class = typename std::iterator_traits<It>::iterator_category>
  text_store(It first, It last) : text_store() {
    append(first, last);
  }
  text_store(const text_store& other) : text_store() { append(other.data_, other.size_); }
  text_store(const text_store& other, size_type pos, size_type count = npos) : text_store() {
    append(other, pos, count);
  }
  text_store(text_store&& other) noexcept : text_store() { take(other); }
  ~text_store() { freeBlock(); }

  text_store& operator=(const text_store& other) {
    if (this != &other) assign(other.data_, other.size_);
    return *this;
  }
  text_store& operator=(text_store&& other) {
    if (this != &other) {
      release();
      data_ = local_;
      take(other);
    }
    return *this;
  }
  text_store& operator=(view_type view) { return assign(view.data(), view.size()); }
  text_store& operator=(std::initializer_list<value_type> list) { return assign(list.begin(), list.size()); }
  text_store& operator=(value_type element) { return assign(1, element); }

  // ---- size and room
  size_type size() const noexcept { return size_; }
  size_type length() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  size_type capacity() const noexcept {
    if (data_ != local_) return capacity_;
    return isBeside() ? holder_ >> kBesideShift : kInline;
  }
  static constexpr size_type max_size() noexcept { return UINT32_MAX - 1; }
  allocator_type get_allocator() const noexcept { return allocator_type(); }
  // Whether the elements lie in the text's own room, and no further.
  bool isLocal() const noexcept { return data_ == local_ && !isBeside(); }
  // Whether they run on from it into the holder's block (holdBeside).
  bool isBeside() const noexcept { return holder_ >> kBesideShift; }
  // Whether they start in the text's own room (local or beside), so that a
  // room's elements can be read from data() whatever the size.
  bool ownsNoBlock() const noexcept { return data_ == local_; }
  // The text lies `offset` bytes into a pool object (or a nonpool block,
  // which is never finalised): the first block it owns, the one it owns
  // already included, lists that object for finalising. Kept through
  // assignments and moves to it; a copy or a text moved from it is free.
  void holdIn(uint32_t offset) {
    holder_ = offset | (holder_ & ~kOffsetBits);
    if (!ownsNoBlock()) leftRoom();
  }
  // For an empty text in its own room that ends its holder, a pool object
  // whose block has room for capacity elements and the zero after them from
  // that room on (at most kMostBeside): the elements lie there from now on,
  // until an edit needs more.
  static constexpr size_type kMostBeside = (uint32_t{1} << (32 - kBesideShift)) - 1;
  void holdBeside(size_type capacity) noexcept {
    holder_ = (holder_ & kOffsetBits) | static_cast<uint32_t>(capacity) << kBesideShift;
    setSize(0);
  }

  void reserve(size_type wanted) {
    if (wanted > capacity()) growTo(wanted);
  }
  void shrink_to_fit() {
    if (ownsNoBlock() || capacity_ == size_) return;
    if (size_ <= kInline) {
      value_type* block = data_;
      const size_type room = capacity_;
      copyElements(local_, block, size_ + 1);
      data_ = local_;
      deallocate(block, room);
      return;
    }
    moveTo(size_);
  }
  void resize(size_type count) { resize(count, value_type()); }
  void resize(size_type count, value_type element) {
    if (count > size_) {
      append(count - size_, element);
    } else {
      setSize(count);
    }
  }
  void clear() noexcept { setSize(0); }
  // Makes the text count elements long, the zero after them set, and
  // answers its elements: those past the old size are the caller's to write
  // before anything reads them (the library string's resize_and_overwrite,
  // without the callback). A text that keeps to its room takes no block.
  value_type* resizeForOverwrite(size_type count) {
    if (count > capacity()) [[unlikely]]
      growTo(count);
    setSize(count);
    return data_;
  }

  // ---- elements
  value_type* data() noexcept { return data_; }
  const value_type* data() const noexcept { return data_; }
  const value_type* c_str() const noexcept { return data_; }
  reference operator[](size_type i) { return data_[i]; }
  const_reference operator[](size_type i) const { return data_[i]; }
  reference at(size_type i) {
    if (i >= size_) throw std::out_of_range("text_store::at");
    return data_[i];
  }
  const_reference at(size_type i) const { return const_cast<text_store*>(this)->at(i); }
  reference front() { return data_[0]; }
  const_reference front() const { return data_[0]; }
  reference back() { return data_[size_ - 1]; }
  const_reference back() const { return data_[size_ - 1]; }
  iterator begin() noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }
  const_iterator cbegin() const noexcept { return data_; }
  const_iterator cend() const noexcept { return data_ + size_; }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
  operator view_type() const noexcept { return view_type(data_, size_); }

  // ---- appends
  void push_back(value_type element) {
    if (size_ == capacity()) [[unlikely]]
      growTo(size_ + 1);
    data_[size_] = element;
    setSize(size_ + 1);
  }
  void pop_back() { setSize(size_ - 1); }
  text_store& append(const value_type* elements, size_type count) {
    if (count > capacity() - size_) [[unlikely]]
      return replace(size_, 0, elements, count);
    // The new elements go past the old ones, so a source inside the text
    // is read before anything over it is written.
    copyElements(data_ + size_, elements, count);
    setSize(size_ + count);
    return *this;
  }
  text_store& append(const value_type* elements) { return append(elements, traits_type::length(elements)); }
  text_store& append(const text_store& other) { return append(other.data_, other.size_); }
  text_store& append(const text_store& other, size_type pos, size_type count = npos) {
    checkPosition(pos, other.size_);
    return append(other.data_ + pos, std::min(count, other.size_ - pos));
  }
  text_store& append(view_type view) { return append(view.data(), view.size()); }
  text_store& append(size_type count, value_type element) { return replace(size_, 0, count, element); }
  text_store& append(std::initializer_list<value_type> list) { return append(list.begin(), list.size()); }
  template <class It, class = typename std::iterator_traits<It>::iterator_category>
  text_store& append(It first, It last) {
    if constexpr (std::is_convertible_v<It, const value_type*>) {
      return append(first, static_cast<size_type>(last - first));
    } else if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                           typename std::iterator_traits<It>::iterator_category>) {
      // Converted straight into the room made for them all.
      const auto count = static_cast<size_type>(std::distance(first, last));
      if (count > max_size() - size_) throw std::length_error("text_store::append");
      reserve(size_ + count);
      for (value_type* to = data_ + size_; first != last; ++first) *to++ = static_cast<value_type>(*first);
      setSize(size_ + count);
      return *this;
    } else {
      for (; first != last; ++first) push_back(static_cast<value_type>(*first));
      return *this;
    }
  }
  text_store& operator+=(const text_store& other) { return append(other); }
  text_store& operator+=(view_type view) { return append(view); }
  text_store& operator+=(value_type element) {
    push_back(element);
    return *this;
  }
  text_store& operator+=(std::initializer_list<value_type> list) { return append(list); }

  // ---- assignment
  text_store& assign(const value_type* elements, size_type count) { return replace(0, size_, elements, count); }
  text_store& assign(const value_type* elements) { return assign(elements, traits_type::length(elements)); }
  text_store& assign(const text_store& other) { return *this = other; }
  text_store& assign(text_store&& other) { return *this = std::move(other); }
  text_store& assign(const text_store& other, size_type pos, size_type count = npos) {
    checkPosition(pos, other.size_);
    return assign(other.data_ + pos, std::min(count, other.size_ - pos));
  }
  text_store& assign(view_type view) { return assign(view.data(), view.size()); }
  text_store& assign(size_type count, value_type element) { return replace(0, size_, count, element); }
  text_store& assign(std::initializer_list<value_type> list) { return assign(list.begin(), list.size()); }
  template <class It, class = typename std::iterator_traits<It>::iterator_category>
  text_store& assign(It first, It last) {
    if constexpr (std::is_convertible_v<It, const value_type*>) {
      return assign(first, static_cast<size_type>(last - first));
    } else {
      text_store made(first, last);
      return *this = std::move(made);
    }
  }

  // ---- insertion, removal and replacement
  text_store& insert(size_type pos, const value_type* elements, size_type count) {
    return replace(pos, 0, elements, count);
  }
  text_store& insert(size_type pos, const value_type* elements) {
    return insert(pos, elements, traits_type::length(elements));
  }
  text_store& insert(size_type pos, const text_store& other) { return insert(pos, other.data_, other.size_); }
  text_store& insert(size_type pos, const text_store& other, size_type from, size_type count = npos) {
    checkPosition(from, other.size_);
    return insert(pos, other.data_ + from, std::min(count, other.size_ - from));
  }
  text_store& insert(size_type pos, view_type view) { return insert(pos, view.data(), view.size()); }
  text_store& insert(size_type pos, size_type count, value_type element) { return replace(pos, 0, count, element); }
  iterator insert(const_iterator at, value_type element) {
    const size_type pos = static_cast<size_type>(at - data_);
    replace(pos, 0, 1, element);
    return data_ + pos;
  }
  iterator insert(const_iterator at, size_type count, value_type element) {
    const size_type pos = static_cast<size_type>(at - data_);
    replace(pos, 0, count, element);
    return data_ + pos;
  }
  template <class It, class = typename std::iterator_traits<It>::iterator_category>
  iterator insert(const_iterator at, It first, It last) {
    const size_type pos = static_cast<size_type>(at - data_);
    const text_store made(first, last);
    replace(pos, 0, made.data_, made.size_);
    return data_ + pos;
  }

  text_store& erase(size_type pos = 0, size_type count = npos) {
    checkPosition(pos, size_);
    count = std::min(count, size_ - pos);
    moveElements(data_ + pos, data_ + pos + count, size_ - pos - count);
    setSize(size_ - count);
    return *this;
  }
  iterator erase(const_iterator at) {
    const size_type pos = static_cast<size_type>(at - data_);
    erase(pos, 1);
    return data_ + pos;
  }
  iterator erase(const_iterator first, const_iterator last) {
    const size_type pos = static_cast<size_type>(first - data_);
    erase(pos, static_cast<size_type>(last - first));
    return data_ + pos;
  }

  // The one general edit: count elements at pos become the given ones,
  // which may lie inside the text itself.
  text_store& replace(size_type pos, size_type count, const value_type* elements, size_type with) {
    checkPosition(pos, size_);
    count = std::min(count, size_ - pos);
    if (with > max_size() - (size_ - count)) throw std::length_error("text_store::replace");
    const size_type size = size_ - count + with;
    const size_type tail = size_ - pos - count;
    if (size > capacity()) {
      // The old elements stay where they are until all are copied, so a
      // source inside them needs no care. (Only reserve grows a block where
      // it is.)
      const size_type room = grownCapacity(size);
      value_type* block = allocate(room);
      copyElements(block, data_, pos);
      copyElements(block + pos, elements, with);
      copyElements(block + pos + with, data_ + pos + count, tail);
      adopt(block, room, size);
      return *this;
    }
    if (elements + with > data_ && elements < data_ + size_) {
      const text_store copy(elements, with);
      return replace(pos, count, copy.data_, copy.size_);
    }
    moveElements(data_ + pos + with, data_ + pos + count, tail);
    copyElements(data_ + pos, elements, with);
    setSize(size);
    return *this;
  }
  text_store& replace(size_type pos, size_type count, const text_store& other) {
    return replace(pos, count, other.data_, other.size_);
  }
  text_store& replace(size_type pos, size_type count, view_type view) {
    return replace(pos, count, view.data(), view.size());
  }
  text_store& replace(size_type pos, size_type count, const value_type* elements) {
    return replace(pos, count, elements, traits_type::length(elements));
  }
  text_store& replace(size_type pos, size_type count, size_type with, value_type element) {
    checkPosition(pos, size_);
    count = std::min(count, size_ - pos);
    if (with > max_size() - (size_ - count)) throw std::length_error("text_store::replace");
    if (size_ - count + with > capacity()) reserve(size_ - count + with);
    moveElements(data_ + pos + with, data_ + pos + count, size_ - pos - count);
    traits_type::assign(data_ + pos, with, element);
    setSize(size_ - count + with);
    return *this;
  }
  text_store& replace(const_iterator first, const_iterator last, const text_store& other) {
    return replace(static_cast<size_type>(first - data_), static_cast<size_type>(last - first), other);
  }
  text_store& replace(const_iterator first, const_iterator last, const value_type* elements, size_type with) {
    return replace(static_cast<size_type>(first - data_), static_cast<size_type>(last - first), elements, with);
  }

  void swap(text_store& other) {
    text_store held(std::move(other));
    other = std::move(*this);
    *this = std::move(held);
  }

  text_store substr(size_type pos = 0, size_type count = npos) const { return text_store(*this, pos, count); }
  size_type copy(value_type* to, size_type count, size_type pos = 0) const {
    checkPosition(pos, size_);
    count = std::min(count, size_ - pos);
    copyElements(to, data_ + pos, count);
    return count;
  }

  // ---- searches and comparison, as the view answers them
  size_type find(view_type what, size_type pos = 0) const noexcept { return view().find(what, pos); }
  size_type find(const value_type* what, size_type pos, size_type count) const { return view().find(what, pos, count); }
  size_type find(value_type element, size_type pos = 0) const noexcept { return view().find(element, pos); }
  size_type rfind(view_type what, size_type pos = npos) const noexcept { return view().rfind(what, pos); }
  size_type rfind(const value_type* what, size_type pos, size_type count) const {
    return view().rfind(what, pos, count);
  }
  size_type rfind(value_type element, size_type pos = npos) const noexcept { return view().rfind(element, pos); }
  size_type find_first_of(view_type what, size_type pos = 0) const noexcept { return view().find_first_of(what, pos); }
  size_type find_first_of(value_type element, size_type pos = 0) const noexcept { return find(element, pos); }
  size_type find_last_of(view_type what, size_type pos = npos) const noexcept { return view().find_last_of(what, pos); }
  size_type find_last_of(value_type element, size_type pos = npos) const noexcept { return rfind(element, pos); }
  size_type find_first_not_of(view_type what, size_type pos = 0) const noexcept {
    return view().find_first_not_of(what, pos);
  }
  size_type find_first_not_of(value_type element, size_type pos = 0) const noexcept {
    return view().find_first_not_of(element, pos);
  }
  size_type find_last_not_of(view_type what, size_type pos = npos) const noexcept {
    return view().find_last_not_of(what, pos);
  }
  size_type find_last_not_of(value_type element, size_type pos = npos) const noexcept {
    return view().find_last_not_of(element, pos);
  }
  int compare(view_type other) const noexcept { return view().compare(other); }
  int compare(size_type pos, size_type count, view_type other) const { return view().compare(pos, count, other); }
  int compare(size_type pos, size_type count, view_type other, size_type from, size_type with = npos) const {
    return view().compare(pos, count, other, from, with);
  }
  bool starts_with(view_type prefix) const noexcept { return view().starts_with(prefix); }
  bool ends_with(view_type suffix) const noexcept { return view().ends_with(suffix); }

  friend bool operator==(const text_store& a, const text_store& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const text_store& a, view_type b) noexcept { return a.view() == b; }
  friend auto operator<=>(const text_store& a, const text_store& b) noexcept { return a.view() <=> b.view(); }
  friend auto operator<=>(const text_store& a, view_type b) noexcept { return a.view() <=> b; }
  friend text_store operator+(const text_store& a, view_type b) {
    text_store sum;
    sum.reserve(a.size_ + b.size());
    sum.append(a.data_, a.size_);
    sum.append(b.data(), b.size());
    return sum;
  }
  friend void swap(text_store& a, text_store& b) { a.swap(b); }

  // Where the own room lies from the start of the text.
  static size_t inlineRoomAt() { return offsetof(text_store, local_); }
  // For the bytes of a text whose elements lie in its own room, copied whole
  // to another place (a raw copy of the record that holds it): points the
  // copy's first word at its own room, so that it holds the same elements
  // as a copy made by the constructor would.
  void rehomeCopiedRoom() noexcept { data_ = local_; }

 private:
  view_type view() const noexcept { return view_type(data_, size_); }

  // The traits' copies, which must not be given a null source even for no
  // elements (an empty vector's data, say).
  static void copyElements(value_type* to, const value_type* from, size_type count) noexcept {
    if (count) traits_type::copy(to, from, count);
  }
  static void moveElements(value_type* to, const value_type* from, size_type count) noexcept {
    if (count) traits_type::move(to, from, count);
  }

  static void checkPosition(size_type pos, size_type size) {
    if (pos > size) throw std::out_of_range("text_store: position past the end");
  }

  void setSize(size_type size) noexcept {
    size_ = static_cast<uint32_t>(size);
    data_[size] = value_type();
  }

  // The library string's rule: at least double the room it had.
  size_type grownCapacity(size_type wanted) const {
    if (wanted > max_size()) throw std::length_error("text_store: too long");
    const size_type doubled = 2 * capacity();
    return wanted < doubled ? std::min(doubled, max_size()) : wanted;
  }

  // A block for room elements and the zero after them.
  static value_type* allocate(size_type room) { return Alloc().allocate(room + 1); }
  static void deallocate(value_type* block, size_type room) noexcept { Alloc().deallocate(block, room + 1); }

  // Gives back the block the text owns; the room beside a holder stays
  // the holder's, and the text no longer keeps its elements there.
  void release() noexcept {
    freeBlock();
    holder_ &= kOffsetBits;
  }
  void freeBlock() noexcept {
    if (!ownsNoBlock() && data_ != nullptr) deallocate(data_, capacity_);
  }

  // The growth of every edit that outgrows the block, kept out of line so
  // that the edits themselves stay small enough to be inlined wherever
  // they are called, whatever else their unit holds.
  [[gnu::noinline]] void growTo(size_type wanted) { moveTo(grownCapacity(wanted)); }

  // The elements move to a block with room elements; the allocator may
  // hand back the old block, grown where it was.
  void moveTo(size_type room) {
    value_type* block = allocate(room);
    if (block != data_) copyElements(block, data_, size_ + 1);
    adopt(block, room, size_);
  }

  // block, with room elements, becomes the text's, holding size of them,
  // and the old block is given back (a block grown where it was is then
  // not given back: see TextGrowth).
  void adopt(value_type* block, size_type room, size_type size) {
    const bool leaves = ownsNoBlock();
    release();
    data_ = block;
    capacity_ = static_cast<uint32_t>(room);
    setSize(size);
    if (leaves) leftRoom();
  }

  void leftRoom() {
    if (const uint32_t offset = holder_ & kOffsetBits)
      textHolderOutgrown(reinterpret_cast<char*>(this) - offset, size_t{capacity_} * sizeof(value_type));
  }

  // other's elements, and other left empty; this text has no block. The
  // elements beside other's holder stay there, copied.
  void take(text_store& other) {
    if (other.ownsNoBlock()) {
      if (other.isBeside()) {
        setSize(0);
        append(other.data_, other.size_);
      } else {
        size_ = other.size_;
        copyElements(local_, other.local_, size_ + 1);
      }
      other.setSize(0);
      return;
    }
    size_ = other.size_;
    data_ = other.data_;
    capacity_ = other.capacity_;
    other.data_ = other.local_;
    other.setSize(0);
    leftRoom();
  }

  value_type* data_ = local_;
  uint32_t size_ = 0;
  uint32_t holder_ = 0;  // where the text lies in its pool object (0: in none), and the capacity beside it
  union {
    uint32_t capacity_;  // while the elements are in a block
    value_type local_[kInline + 1];
  };
};
